#pragma once

#include "TsMultiplexer.h"
#include "qrttranscode_api.h"

#include "directcdi/StreamDefinition.h"
#include "kz/Mutex.h"
#include "kz/RefCount.h"

#include <cstdint>
#include <memory>

namespace pavo_mediatransfer {

// The front of the QRT demultiplexer for the QRT-to-TS stage: configures it
// from a stream definition (PIDs, time-prefixed packets) and hands every PES
// it makes to the TS multiplexer.
//
// Threads: every operation holds the transcoder's lock, so the demultiplexer
// is used by one thread at a time: handleQrtData on the stage's worker, the
// others on the stage's selector. The PES go to the multiplexer inside
// handleQrtData.
class QrtToPesTranscoder : public Tolvane::RefCount
{
public:
    explicit QrtToPesTranscoder(TsMultiplexer* multiplexer);   // borrowed: the stage owns both

    // Transport type 3 only; false when a PID is refused.
    virtual bool configure(const pavo_rendering::StreamDefinition& definition);
    // Starts afresh with the last definition: all reassembly, time and held
    // PES state is dropped.
    virtual bool flush();
    // The bytes taken; fewer only when a PES is held back (the multiplexer
    // had no buffer for it).
    virtual int handleQrtData(const uint8_t* data, uint32_t length);

    bool updateAudioPid(uint32_t pid);
    bool updateVideoPid(uint32_t pid);

    static int audioCallbackFunction(void* context, uint16_t pid, uint8_t* pes, uint32_t length, uint64_t pts);
    static int videoCallbackFunction(void* context, uint16_t pid, uint8_t* pes, uint32_t length, uint64_t pts);

protected:
    ~QrtToPesTranscoder() override;   // only Release() deletes

private:
    TsMultiplexer* mMultiplexer;
    pavo_rendering::StreamDefinition mDefinition;
    std::unique_ptr<QrtTranscodeApi> mApi;   // large: its buffers are fixed arrays
    bool mConfigured;
    Tolvane::Mutex mLock;
};

} // namespace pavo_mediatransfer

#pragma once

#include "directcdi/ICCDataHandler.h"
#include "directcdi/StreamDefinition.h"
#include "directcdi/demux/DemuxEvents.h"

#include "kz/Mutex.h"
#include "kz/Selector.h"
#include "kz/SmartPtr.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace DirectCDI {

class Decode;
class CDIManager;
class ContigMem;
class DemuxClockFilter;
class DemuxElemFilter;
class DemuxInput;
class DemuxPsChannel;
class DemuxTPidFilter;
class DemuxTsChannel;

// The demux manager: turns a stream definition into a running pipeline
// from the input ring through a TS (or PS) channel, PID filters and
// elementary filters to the decoders, with the clock path for timestamped
// streams and the caption path where captions are filtered by PID; drives
// the decoders between play, slow and step modes; feeds stream data into
// the input and passes its ring events on; and owns the contiguous memory
// that stream buffers live in.
//
// Threads: the CDI manager opens and initialises it; the streaming service
// serialises everything else, the calls from its ring-event handlers
// included. Ring events arrive on the input's thread and reach the listener
// under the events lock, so a listener handed over is no longer called, nor
// being called, once setDemuxEvents returns.
class Demux : public DemuxEvents
{
public:
    static constexpr int32_t kStopped = -99999;
    static constexpr uint32_t kDefaultRingSize = 782080;   // whole 188- and 130-byte packets
    static constexpr uint32_t kLargeRingSize = 5991936;    // whole 188- and 192-byte packets
    static constexpr uint32_t kQrtTtsRingSize = 2006784;   // whole 134-byte packets

    explicit Demux(CDIManager* cdi);
    virtual ~Demux();

    Demux(const Demux&) = delete;
    Demux& operator=(const Demux&) = delete;

    bool open();
    bool initialize();

    bool configure(const pavo_rendering::StreamDefinition& definition);
    bool start(int32_t speed);
    bool stop();
    bool stepFrame();
    bool stepIFrame();
    bool flush();
    bool close();

    // Bytes of the stream buffer that were taken, or below 0.
    int TsData(uint32_t length, const uint8_t* data);
    bool consumeData();

    bool updateVideoPid(uint32_t pid);
    bool updateAudioSelection(uint32_t pid, pavo_rendering::AudioTypes codec);
    bool updateSubtitlePid(uint32_t pid);

    // Borrowed; null when going away. Waits for an event under way on
    // another thread, so the caller must not hold a lock the listener takes.
    void setDemuxEvents(DemuxEvents* listener);
    void setCaptionPidDataHandler(pavo_rendering::ICCDataHandler* handler);   // reference kept

    bool initContigMem(size_t size);
    void* getContigMemBuffer() const;
    size_t getContigMemSize() const;

    void dmx_lowThresholdCrossed() override;
    void dmx_bufferEmpty() override;

    // What the pipeline stands on now, for the streaming service and tests.
    DemuxInput* getInput() const { return mInput.get(); }
    int32_t getSpeed() const { return mSpeed; }
    bool isTtsPaced() const { return mTtsPaced; }
    const pavo_rendering::StreamDefinition& getDefinition() const { return mDefinition; }

    // The pacing switch: the driver's timestamp pacing, with the clock
    // sync following the clock filter (paced) or the video decoder.
    bool EnableTtsPacing(bool pacing);

private:
    bool setupDemuxPipeline();
    bool teardownDemuxPipeline();
    bool setupTsChannel();
    struct PidPath;
    bool setupPidPath(const PidPath& path);   // logged when it fails
    bool setupCaptions();
    bool setupClock();
    bool teardownTsChannel();
    bool setupPsChannel();
    bool teardownPsChannel();
    bool attachV();
    bool attachA();
    uint32_t getTsModeFromStream() const;
    uint32_t getInputPktSizeFromStream() const;
    uint32_t getInputRingSizeFromStream() const;
    uint32_t getHighestPid() const;
    bool videoToClockSync();   // logged when it fails
    // Starts the video and audio elementary filters of the PIDs in the
    // stream, and the caption one when asked; the first failure is logged
    // (captionFailure for the caption filter) and ends it.
    bool startElementaryFilters(bool captions, const char* captionFailure);
    bool wantsPacing(int32_t speed) const;
    bool restartElementaryFilters();
    void cleanup();
    // Puts the decoder into step mode of this kind (stopping, and flushing
    // when asked, on the way in); null without a decode manager.
    Decode* enterStepMode(int kind, bool flushFirst);

    CDIManager* mCDI;                                   // borrowed: it owns us
    std::unique_ptr<DemuxInput> mInput;
    std::unique_ptr<DemuxTsChannel> mTsChannel;
    std::unique_ptr<DemuxPsChannel> mPsChannel;
    std::unique_ptr<DemuxTPidFilter> mVideoTPid;
    std::unique_ptr<DemuxTPidFilter> mAudioTPid;
    std::unique_ptr<DemuxTPidFilter> mClockTPid;
    std::unique_ptr<DemuxClockFilter> mClockFilter;
    std::unique_ptr<DemuxElemFilter> mVideoFilter;
    std::unique_ptr<DemuxElemFilter> mAudioFilter;
    std::unique_ptr<DemuxTPidFilter> mCaptionTPid;      // only with PID captioning
    std::unique_ptr<DemuxElemFilter> mCaptionFilter;    // only with PID captioning
    std::unique_ptr<ContigMem> mContigMem;
    // Recursive: a listener may call back into us, hand-over included,
    // from within its event.
    Tolvane::Mutex mEventsLock;
    DemuxEvents* mDemuxEvents;                          // borrowed; under mEventsLock
    int32_t mSpeed;
    uint32_t mTsMode;                                   // of the pipeline set up last
    int mStepKind;                                      // 1 frame, 4 I-frame
    bool mStepMode;
    std::atomic<bool> mTtsPaced;                        // read on the input's thread
    bool mTtsDisabled;                                  // by the marker file, for the process
    bool mPidCaptioning;
    pavo_rendering::StreamDefinition mDefinition;
    uint32_t mSubtitlePidOverride;
    bool mCaptionFilterOpen;
    bool mCaptionPidUsable;
    bool mProgramStream;
    std::unique_ptr<Tolvane::Selector> mCaptionSelector;
    Tolvane::SmartPtr<pavo_rendering::ICCDataHandler> mCaptionHandler;
};

} // namespace DirectCDI

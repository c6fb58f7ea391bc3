#pragma once

#include "BufferDescriptor.h"
#include "TsMultiplexerListener.h"

#include "kz/Map.h"
#include "kz/Mutex.h"
#include "kz/RefCount.h"
#include "kz/SmartPtr.h"

#include <cstdint>

namespace pavo_mediatransfer {

// Cuts whole PES packets into 188-byte transport-stream packets written back
// to back into DMA output buffers that its listener lends it. Every packet
// carries an adaptation field whose PCR is the PES's own time stamp; the last
// packet of a PES is filled with adaptation-field stuffing. No PAT, PMT or
// null packets: the receiver learns the PIDs from the stream definition.
//
// Threads: every operation takes the multiplexer's recursive lock, and the
// listener is called with it held (lock order: multiplexer, then listener).
class TsMultiplexer : public Tolvane::RefCount
{
public:
    static constexpr unsigned kPacketSize = 188;
    static constexpr unsigned kPayloadSize = 176;   // after the 12-byte header and adaptation field

    TsMultiplexer();

    // Hands the current buffer on even when nothing was written, obtaining
    // one first if none is held; false when no listener or no buffer.
    virtual bool updateAndQueueOutputData(int flags);
    virtual void setOutputBuffer(BufferDescriptor* descriptor);   // holds a reference; null releases
    // Empties the current buffer and sends it on with flags 0; clears the
    // continuity counters.
    virtual bool flush();
    // Packetises one PES (or, `start` false, the rest of one) on `pid` with
    // `pts` (90 kHz, 33 bits) as PCR; `length` when all was written, else 0.
    // A PES refused halfway (no further buffer) is remembered: offered again
    // (same length, time stamp and PID; its owner retries it before anything
    // else), it resumes where it stopped, so nothing already sent downstream
    // goes twice.
    virtual int handlePesData(const uint8_t* data, uint32_t length, uint64_t pts, uint16_t pid, bool start);
    virtual void queueOutputData(int flags);   // hands the current buffer to the listener, if any
    virtual void setTsMultiplexerListener(TsMultiplexerListener* listener);   // borrowed; null allowed

protected:
    ~TsMultiplexer() override;   // only Release() deletes

private:
    // Where a PES that a missing buffer cut short stopped.
    struct Resume {
        bool pending = false;
        uint32_t length = 0;
        uint64_t pts = 0;
        uint16_t pid = 0;
        uint32_t written = 0;   // PES bytes already in packets that went downstream
        bool start = false;     // the start flag as it stood at that point
    };

    bool obtainBuffer();
    void writePacket(uint8_t* packet, const uint8_t* data, uint32_t remaining, uint64_t pts, uint16_t pid,
                     bool unitStart, bool randomAccess);
    uint8_t nextContinuityCounter(uint16_t pid);
    static bool beginsPes(const uint8_t* data, uint32_t remaining);
    static bool beginsVideoPes(const uint8_t* data, uint32_t remaining);
    static uint32_t iPictureEnd(const uint8_t* data, uint32_t length);

    Tolvane::Mutex mLock;
    Tolvane::SmartPtr<BufferDescriptor> mOutput;   // mFirst counts the bytes written
    TsMultiplexerListener* mListener;             // borrowed; the stage clears it before it lets go
    Tolvane::map<uint16_t, uint8_t> mContinuity;  // next counter per PID
    Resume mResume;
};

} // namespace pavo_mediatransfer

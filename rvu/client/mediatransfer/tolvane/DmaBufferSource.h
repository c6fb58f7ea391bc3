#pragma once

namespace pavo_rendering { class IDmaBuffer; }

namespace pavo_mediatransfer {

class DmaBufferSink;

// The output side of a stage of the media pipeline: the owner of a small pool
// of buffers that it fills and hands to the next stage, and that come back
// here after use. A source reuses a buffer only after it came back.
//
// Threads: notifyDataConsumed returns at once; setBufferSink is called while
// the player assembles the pipeline, before data flows.
// The order of the operations is the table's layout; keep it.
class DmaBufferSource
{
public:
    virtual ~DmaBufferSource() {}

    // `sink` is the stage giving the buffer back; a null sink or buffer is
    // refused with an error log.
    virtual void notifyDataConsumed(DmaBufferSink* sink, pavo_rendering::IDmaBuffer* buffer) = 0;
    virtual void setBufferSink(DmaBufferSink* sink) = 0;   // borrowed
};

} // namespace pavo_mediatransfer

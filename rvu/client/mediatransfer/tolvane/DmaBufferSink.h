#pragma once

#include <string>

namespace pavo_rendering { class IDmaBuffer; }

namespace pavo_mediatransfer {

class DmaBufferSource;

// The input side of a stage of the media pipeline: buffers come from the
// stage before and go back to it, each exactly once, through its
// DmaBufferSource::notifyDataConsumed once they are used, dropped as stale
// (their stream token is not the current one) or flushed.
//
// Threads: queueData and queueFrameMap return at once (the stage keeps the
// buffer by reference and the map by copy); flush returns once this stage and
// every one after it have dropped what they hold. setBufferSource is called
// while the player assembles the pipeline, before data flows.
// The order of the operations is the table's layout; keep it.
class DmaBufferSink
{
public:
    virtual ~DmaBufferSink() {}

    // `length` valid bytes from `offset`; a buffer of length 0 carries only
    // its flags.
    virtual void queueData(pavo_rendering::IDmaBuffer* buffer, int length, int offset) = 0;
    // The frame map of a trick-play answer, handed down to the last sink.
    virtual void queueFrameMap(const std::string& frameMap, int frameCount) = 0;
    virtual void flush() = 0;
    virtual void setBufferSource(DmaBufferSource* source) = 0;   // borrowed
};

} // namespace pavo_mediatransfer

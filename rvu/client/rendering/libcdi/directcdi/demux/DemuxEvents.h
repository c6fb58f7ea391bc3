#pragma once

namespace DirectCDI {

// What the demux input's ring tells whoever feeds it. Called on the input's
// "pavodirectcdi::demuxinput" thread.
class DemuxEvents
{
public:
    // The ring's fill level fell below half: room for more data.
    virtual void dmx_lowThresholdCrossed() = 0;
    // The ring ran empty.
    virtual void dmx_bufferEmpty() = 0;

protected:
    ~DemuxEvents() = default;   // never deleted through this interface
};

} // namespace DirectCDI

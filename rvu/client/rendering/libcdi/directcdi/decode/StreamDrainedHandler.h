#pragma once

namespace DirectCDI {

// Hears that the video decoder's rate buffer fell below its low threshold,
// the stream has run out: the streaming service.
//
// Threads: called on the decoder's "pavodirectcdi::videodecoder" thread,
// outside the decoder's lock, so the handler may call the decoder. The
// decoder holds a plain pointer; the handler's owner outlives it.
class StreamDrainedHandler
{
public:
    virtual ~StreamDrainedHandler() {}
    virtual void handleStreamDrained() = 0;
};

} // namespace DirectCDI

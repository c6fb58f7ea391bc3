#pragma once

namespace DirectCDI {

// Hears of every picture the video decoder presents while it is subscribed
// to them: the decode manager, which keeps the video blanked across a
// stream change until new pictures show.
//
// Threads: called on the decoder's "pavodirectcdi::videodecoder" thread,
// outside the decoder's lock, so the handler may call the decoder. The
// decoder holds a plain pointer; the handler's owner outlives it.
class FramePresentedHandler
{
public:
    virtual ~FramePresentedHandler() {}
    virtual void handleFramePresented() = 0;
};

} // namespace DirectCDI

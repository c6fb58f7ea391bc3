#pragma once

namespace DirectCDI {

// Hears that the decoded pictures' size, aspect, rate or scan changed: the
// video service, which reads the new parameters from the decoder.
//
// Threads: called on the decoder's "pavodirectcdi::videodecoder" thread,
// outside the decoder's lock, so the handler may call the decoder. The
// decoder holds a plain pointer; the handler's owner outlives it.
class VideoParamsHandler
{
public:
    virtual ~VideoParamsHandler() {}
    virtual void handleParamsChange() = 0;
};

} // namespace DirectCDI

#pragma once

namespace DirectCDI {

// Hears that the video decoder reached its PTS trigger (and stopped there
// when the trigger said so): the streaming service.
//
// Threads: called on the decoder's "pavodirectcdi::videodecoder" thread,
// outside the decoder's lock, so the handler may call the decoder. The
// decoder holds a plain pointer; the handler's owner outlives it.
class PtsTriggerHandler
{
public:
    virtual ~PtsTriggerHandler() {}
    virtual void handlePtsTrigger() = 0;
};

} // namespace DirectCDI

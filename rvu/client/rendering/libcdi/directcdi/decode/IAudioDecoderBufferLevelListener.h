#pragma once

namespace DirectCDI {

// Hears how full an audio decoder's rate buffer is: the audio clip decoder,
// which writes more when it runs low.
//
// Threads: called on the decoder's "pavodirectcdi::audiodecoder" thread,
// without the decoder's lock, so the listener may call the decoder. The
// decoder holds a plain pointer; the listener's owner outlives the
// registration.
class IAudioDecoderBufferLevelListener
{
public:
    virtual void audioBufferLow() = 0;     // below the low threshold
    virtual void audioBufferEmpty() = 0;   // nothing left to play
    virtual ~IAudioDecoderBufferLevelListener() {}
};

} // namespace DirectCDI

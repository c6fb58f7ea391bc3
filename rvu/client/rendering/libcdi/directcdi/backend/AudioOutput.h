#pragma once

#include "directcdi/Device.h"

namespace DirectCDI {

// The analogue audio output ("/dev/vaz/avoutput0/audiooutput0"): plays the
// audio mixer's output or one audio decoder's.
//
// Threads: any; requests hold the device lock.
class AudioOutput : public Device
{
public:
    AudioOutput();
    ~AudioOutput() override;

    // source: the audio mixer or an audio decoder, named by its node path.
    bool attach(const Device* source);
    bool mute(bool on);
};

} // namespace DirectCDI

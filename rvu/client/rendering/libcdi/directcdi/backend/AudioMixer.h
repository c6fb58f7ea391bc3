#pragma once

#include "directcdi/Device.h"

#include "cdi/cdi_audiomixer.h"

namespace DirectCDI {

// The audio mixer ("/dev/vaz/audiomixer<n>"): audio decoders attach to its
// input ports; it feeds the analogue audio output and the S/PDIF formatter.
// The presentation manager owns and opens it, the decode manager
// initialises it.
//
// Threads: any; every operation holds the device lock.
class AudioMixer : public Device
{
public:
    AudioMixer();                   // the node's index is given to open()
    ~AudioMixer() override;

    bool initialize();              // reads the capabilities
    bool getCaps(AudioMixerCaps_cdi& caps);
    // decoder: the audio decoder's device; its index names it to the mixer.
    bool attach(uint8_t port, const Device* decoder);
    // Rounded up to the next multiple of the step and capped at the maximum.
    bool setAttenuation(uint8_t port, uint8_t attenuation);

private:
    AudioMixerCaps_cdi mCaps;
};

} // namespace DirectCDI

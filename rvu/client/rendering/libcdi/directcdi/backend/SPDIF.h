#pragma once

#include "directcdi/Device.h"

#include "cdi/cdi_spdif.h"

namespace DirectCDI {

class AudioMixer;

// The S/PDIF formatter ("/dev/vaz/digitaloutput0/spdifformatter0"). Keeps
// its attachment and audio mode so that reattach() restores both after the
// node was closed and opened again.
//
// Threads: any; requests hold the device lock except
// useTranscodeDecoderOutput.
class SPDIF : public Device
{
public:
    SPDIF();
    ~SPDIF() override;

    // decoder: the audio decoder's device, or null; mixer likewise. Reopens
    // the node first.
    bool attach(const Device* decoder, const AudioMixer* mixer);
    bool reattach();
    bool setAudioMode(SPDIFAudioConfiguration& mode);
    bool mute(bool on);
    bool useTranscodeDecoderOutput(bool transcoded);

    SPDIFAttachment_cdi getAttachment() const { return mAttachment; }
    SPDIFAudioConfiguration getAudioMode() const { return mMode; }

private:
    bool sendAttachment();
    bool sendAudioMode();

    SPDIFAttachment_cdi mAttachment;
    SPDIFAudioConfiguration mMode;
};

} // namespace DirectCDI

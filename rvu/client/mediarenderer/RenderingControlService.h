#pragma once

#include <string>

#include "LocalService.h"
#include "RendererServiceSupport.h"

namespace pavo_rvu_upnp {

// The renderer's RenderingControl: mute, and the choice of the audio and
// video elementary streams of the current transport stream by PID. Each
// change goes to the media transfer and is kept in a state variable, which
// the getters answer; the picture and sound variables are declared only.
// The service sends no events after a subscriber's first one.
//
// Threads: actions run on the stack's thread; setMediaTransfer on the
// renderer's.
class RenderingControlService : public pavo_upnp::LocalService
{
public:
    RenderingControlService(pavo_upnp::LocalDevice* parent, pavo_upnp::RootDevice* root);
    ~RenderingControlService() override;

    void setMediaTransfer(pavo_mediatransfer::IMediaTransfer* mediaTransfer);

    // Actions.
    pavo_upnp::UPnPReturn ListPresets(unsigned int instanceId, std::string& presetNameList);
    pavo_upnp::UPnPReturn SelectPreset(unsigned int instanceId, std::string presetName);
    pavo_upnp::UPnPReturn GetMute(unsigned int instanceId, std::string channel, bool& currentMute);
    pavo_upnp::UPnPReturn SetMute(unsigned int instanceId, std::string channel, bool desiredMute);
    pavo_upnp::UPnPReturn X_UpdateAudioSelection(unsigned int instanceId, unsigned int audioPid,
                                                 std::string audioEncoding);
    pavo_upnp::UPnPReturn X_GetAudioSelection(unsigned int instanceId, unsigned int& audioPid,
                                              std::string& audioEncoding);
    pavo_upnp::UPnPReturn X_UpdateVideoSelection(unsigned int instanceId, unsigned int videoPid,
                                                 unsigned int videoEncoding);
    pavo_upnp::UPnPReturn X_GetVideoSelection(unsigned int instanceId, unsigned int& videoPid,
                                              unsigned int& videoEncoding);

private:
    MediaTransferHolder mMediaTransfer;
};

} // namespace pavo_rvu_upnp

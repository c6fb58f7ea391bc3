#pragma once

#include "IRvuCiaUPnPControl.h"

#include "ISubscriptionListener.h"
#include "mediarenderer/IRvuUPnPControl.h"

#include "kz/SmartPtr.h"

#include <mutex>

namespace pavo_upnp { class RemoteService; }

namespace pavo_rvu_cia_upnp {

// The image-manager control point the updater gives its update client, on
// the UPnP module ("pavo_controller", loaded as the client application
// loads it): the module's RVU control finds the servers; the selected
// server's ClientImageManager service, as the control's own stack knows it,
// takes CheckImage and the subscription to its NewImageID events. The
// control's own server selection, which belongs with the client
// application's media renderer, is left alone: the updater publishes no
// renderer.
//
// Threads: the calls block their caller (never the UPnP stack's thread);
// NewImageID events come on the stack's thread and go on to the handler
// there.
class RvuCiaUPnPControl final : public IRvuCiaUPnPControl, private pavo_upnp::ISubscriptionListener
{
public:
    // How long a subscription may take to be answered.
    static constexpr int kSubscribeWaitMs = 10000;

    explicit RvuCiaUPnPControl(pavo_rvu_upnp::IRvuUPnPControl* control);

    std::vector<RvuServer> getRvuServers() override;
    bool setServerSelection(RvuServer* server) override;
    CheckImageOutputs checkImage(const CheckImageInputs& inputs) override;
    bool subscribeToClientImageManager(pavo_rvu_cia_upnp::ICiaUpdateHandler* handler) override;
    void unsubscribeClientImageManager() override;

    // The answer of CheckImage as the server sent it, read strictly: false
    // when an out-argument is missing or not of its type.
    static bool readCheckImageAnswer(const std::string& location, const std::string& available,
                                     const std::string& type, const std::string& urgent, const std::string& major,
                                     const std::string& minor, CheckImageOutputs& out);

private:
    ~RvuCiaUPnPControl() override;   // only Release() deletes

    // pavo_upnp::ISubscriptionListener, on the stack's thread.
    void notify(const pavo_upnp::Vars& changed) override;
    void notifyFailed(Tolvane::SmartPtr<pavo_http::WebResponse> response) override;

    // The selected server's image service as the stack's cache holds it.
    Tolvane::SmartPtr<pavo_upnp::RemoteService> imageService();

    Tolvane::SmartPtr<pavo_rvu_upnp::IRvuUPnPControl> mControl;
    std::mutex mLock;
    pavo_rvu_cia_upnp::ICiaUpdateHandler* mHandler;   // borrowed; guarded by mLock
    std::string mSelected;                            // location of the selected server; guarded by mLock
    Tolvane::SmartPtr<pavo_upnp::RemoteService> mSubscribed;   // listened to; guarded by mLock
};

} // namespace pavo_rvu_cia_upnp

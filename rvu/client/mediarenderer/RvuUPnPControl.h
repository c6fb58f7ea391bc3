#pragma once

#include <string>

#include "ISearchListener.h"
#include "IUPnPErrorHandler.h"
#include "RemoteDevice.h"
#include "RemoteService.h"
#include "RvuServerCache.h"
#include "RvuServerFinder.h"
#include "RvuServerServices.h"
#include "kz/Mutex.h"
#include "kz/Selector.h"
#include "kz/SmartPtr.h"
#include "kz/Supports.h"
#include "mediarenderer/IRvuUPnPControl.h"

namespace pavo_upnp { class Controller; }
namespace pavo_rvu_upnp { class MediaRenderer; }

namespace pavo_rvu_upnp {

// The one control object of the process, registered as "pavo_controller".
// It searches for and caches RVU servers, hears the stack's discovery
// reports for them, selects one and calls its services.
//
// Threads: callers' threads; the stack's network thread for the discovery
// reports; the stack's callback thread for the selected server's events,
// whose work runs on the control's own "RvuUPnPControl" thread. The control
// mutex (recursive) guards the cache and the selection.
class RvuUPnPControl : public KZCOM::Supports<IRvuUPnPControl>, public pavo_upnp::ISearchListener
{
public:
    // Created on first use with no reference; the component manager holds
    // it once registered. After the last release the next call makes a new one.
    static RvuUPnPControl* getInstance();

    bool init(pavo::net::INetworkInterfaceMonitor* monitor, Tolvane::vector<std::string> interfaceNames,
              Tolvane::map<std::string, remoteDeviceAllowedInterfaces> policy) override;
    bool shutdown() override;
    bool addMediaRenderer(pavo_mediatransfer::IMediaTransfer* mediaTransfer, const RvuDeviceInfo& info,
                          bool withManagementDevice, bool withBookmarks) override;
    void removeMediaRenderer() override;
    void resetTransportState() override;
    Tolvane::vector<RvuServer> findRvuServers(unsigned int timeoutSeconds) override;
    std::string getCachedServerHost() override;
    bool clearKnownRvuServer() override;
    bool setKnownRvuServer() override;
    bool setServerSelection(RvuServer* server) override;
    void addUPnPErrorHandler(pavo_upnp::IUPnPErrorHandler* handler) override;
    Tolvane::URI getCompatibleUI() override;
    Tolvane::vector<RemoteUI> getCompatibleUIs() override;
    void subscribeToClientImageManager(ICiaUpdateHandler* handler) override;
    void unsubscribeClientImageManager() override;
    void subscribeToClientOverride(IClientOverrideListener* listener) override;
    void initClientOverride() override;
    void unsubscribeClientOverride(IClientOverrideListener* listener) override;
    std::string getLanguage() override;
    CCParameters getCCParameters(bool withLocalSettings) override;
    std::string getScrollingEffects() override;
    uint32_t getCurrentTime() override;
    bool updateUPnPServiceParam(std::string service, std::string key, std::string value, bool flag) override;
    void setBasicManagementListener(IBasicManagementListener* listener) override;
    void enableRvuServerCache(bool on) override;
    Tolvane::vector<RvuServer> getRvuServers() override;
    void removeFromCache(RvuServer* server) override;
    void addServerListListener(IServerListListener* listener) override;
    void removeServerListListener(IServerListListener* listener) override;

    // pavo_upnp::ISearchListener
    void notifyDevice(pavo_upnp::RemoteDevice* device) override;
    void notifyService(pavo_upnp::RemoteService*) override {}
    void notifyDeviceOffline(pavo_upnp::RemoteDevice* device) override;
    void notifyServiceOffline(pavo_upnp::RemoteService*) override {}

    static constexpr unsigned int kSearchMx = 5;
    static constexpr unsigned int kSearchPeriodSeconds = 10;

private:
    RvuUPnPControl();
    ~RvuUPnPControl() override;

    pavo_upnp::Controller* mController;
    Tolvane::Selector mThread;   // "RvuUPnPControl"
    MediaRenderer* mMediaRenderer;   // owned; null when none is published
    bool mCacheEnabled;
    int mPeriodicSearchId;
    Tolvane::Mutex mLock;
    RvuServerCache mCache;
    RvuServerFinder mFinder;
    RvuServerServices mServices;   // the selection; after the cache it looks in
};

} // namespace pavo_rvu_upnp

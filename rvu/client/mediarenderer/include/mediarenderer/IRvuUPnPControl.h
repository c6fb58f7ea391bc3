/*
 * Gives callers one table of pure virtual calls for the client's UPnP side, so they depend on this
 * table and the plain records and not on the class that implements it. Servers, remote UIs and
 * caption parameters are returned by value. The monitor, media transfer, error handler and
 * listeners go in as raw pointers to types that are only forward-declared here, so a caller
 * includes the header of the one it implements. Several calls come in pairs that add and take back
 * the same thing, such as the renderer, the image handler, the override listener and the server
 * list listener.
 */
#pragma once

#include <stdint.h>

#include <string>

#include "kz/KZCOM.h"
#include "kz/Map.h"
#include "kz/URI.h"
#include "kz/Vector.h"
#include "mediarenderer/RvuRecords.h"

namespace pavo { namespace net { class INetworkInterfaceMonitor; } }
namespace pavo_mediatransfer { class IMediaTransfer; }
namespace pavo_upnp { class IUPnPErrorHandler; }

namespace pavo_rvu_upnp {

class IBasicManagementListener;
class ICiaUpdateHandler;
class IClientOverrideListener;
class IServerListListener;

// Interface id of the "pavo_controller" service.
constexpr const char* kRvuUPnPControlIid = "RVU_UPnP_Control";
constexpr const char* kRvuUPnPControlService = "pavo_controller";

// The client's UPnP side of RVU: finding, remembering and selecting
// servers, calling the selected server's services, and the published media
// renderer. Server calls block and answer an empty result on any failure.
// The order of the operations is the table's layout; keep it.
class IRvuUPnPControl : public KZCOM::ISupports
{
public:
    // The same text as kRvuUPnPControlIid, written out a second time. The two must stay equal, or
    // a lookup by the constant would ask for another interface than the one declared here.
    KZCOM_DECLARE_IID("RVU_UPnP_Control")

    virtual bool init(pavo::net::INetworkInterfaceMonitor* monitor, Tolvane::vector<std::string> interfaceNames,
                      Tolvane::map<std::string, remoteDeviceAllowedInterfaces> policy) = 0;
    virtual bool shutdown() = 0;
    virtual bool addMediaRenderer(pavo_mediatransfer::IMediaTransfer* mediaTransfer, const RvuDeviceInfo& info,
                                  bool withManagementDevice, bool withBookmarks) = 0;
    virtual void removeMediaRenderer() = 0;
    virtual void resetTransportState() = 0;
    virtual Tolvane::vector<RvuServer> findRvuServers(unsigned int timeoutSeconds) = 0;
    virtual std::string getCachedServerHost() = 0;
    virtual bool clearKnownRvuServer() = 0;
    virtual bool setKnownRvuServer() = 0;
    virtual bool setServerSelection(RvuServer* server) = 0;
    virtual void addUPnPErrorHandler(pavo_upnp::IUPnPErrorHandler* handler) = 0;
    virtual Tolvane::URI getCompatibleUI() = 0;
    virtual Tolvane::vector<RemoteUI> getCompatibleUIs() = 0;
    // ICiaUpdateHandler has no virtual destructor, so a handler must not be deleted through this
    // pointer. The matching unsubscribe takes no argument and so cannot name a handler.
    virtual void subscribeToClientImageManager(ICiaUpdateHandler* handler) = 0;
    virtual void unsubscribeClientImageManager() = 0;
    virtual void subscribeToClientOverride(IClientOverrideListener* listener) = 0;
    virtual void initClientOverride() = 0;
    virtual void unsubscribeClientOverride(IClientOverrideListener* listener) = 0;
    virtual std::string getLanguage() = 0;
    virtual CCParameters getCCParameters(bool withLocalSettings) = 0;
    virtual std::string getScrollingEffects() = 0;
    virtual uint32_t getCurrentTime() = 0;
    virtual bool updateUPnPServiceParam(std::string service, std::string key, std::string value, bool flag) = 0;
    virtual void setBasicManagementListener(IBasicManagementListener* listener) = 0;
    virtual void enableRvuServerCache(bool on) = 0;
    virtual Tolvane::vector<RvuServer> getRvuServers() = 0;
    virtual void removeFromCache(RvuServer* server) = 0;
    // IServerListListener has no virtual destructor either; whoever created the listener has to
    // delete it through its own type.
    virtual void addServerListListener(IServerListListener* listener) = 0;
    virtual void removeServerListListener(IServerListListener* listener) = 0;
};

} // namespace pavo_rvu_upnp

#pragma once

#include <stdint.h>

#include <string>

#include "IUPnPErrorHandler.h"
#include "RemoteDevice.h"
#include "RemoteService.h"
#include "RvuServerCache.h"
#include "RvuSubscriptionListener.h"
#include "kz/Mutex.h"
#include "kz/SmartPtr.h"
#include "kz/URI.h"
#include "kz/Vector.h"
#include "mediarenderer/RvuRecords.h"

class StatusManager;

namespace pavo_rvu_upnp {

// The selected RVU server and its three services: the remote-UI server
// (the user interfaces the client may show), ClientOverride (time,
// language, caption parameters, scrolling effects and the events that
// announce their changes) and ClientImageManager (the event of a new
// software image). Every call on the server blocks its caller and answers
// an empty result on any failure, with the reason logged.
//
// Threads: callers' threads; never the stack's callback thread, on which
// the answers arrive. The selection is changed and read under the
// control's mutex; the calls themselves run without it.
class RvuServerServices
{
public:
    static constexpr const char* kRemoteUIServerDomain = "schemas-upnp-org";
    static constexpr const char* kImageManagerDomain = "schemas-rvualliance-org";
    // What the client tells GetCompatibleUIs it can show.
    static const char* const kDeviceProfile;

    // Without a status manager the process's own is asked when needed.
    RvuServerServices(Tolvane::Mutex& lock, RvuServerCache& cache, IRvuUPnPControl& control,
                      Tolvane::IEventDispatcher* thread, StatusManager* status = nullptr);
    ~RvuServerServices();

    // False, and nothing changes, for a server that is not cached; null
    // drops the selection.
    bool setServerSelection(const RvuServer* server);
    void dropSelection();
    Tolvane::SmartPtr<pavo_upnp::RemoteDevice> getSelected();

    // Every later call tells the handler of the UPnP errors it meets.
    void addUPnPErrorHandler(pavo_upnp::IUPnPErrorHandler* handler);

    Tolvane::vector<RemoteUI> getCompatibleUIs();
    Tolvane::URI getCompatibleUI();
    uint32_t getCurrentTime();
    std::string getLanguage();
    CCParameters getCCParameters(bool withLocalSettings);
    std::string getScrollingEffects();

    void subscribeToClientOverride(IClientOverrideListener* listener);
    void initClientOverride();
    void unsubscribeClientOverride();
    void subscribeToClientImageManager(ICiaUpdateHandler* handler);
    void unsubscribeClientImageManager();

    RvuSubscriptionListener& getSubscriptionListener() { return mListener; }

    // The entries of a UIListing document in document order; an unreadable
    // document gives none.
    static Tolvane::vector<RemoteUI> parseUIListing(const std::string& listing);
    // The leading decimal digits as a number; 0 without any.
    static uint32_t leadingNumber(const std::string& text);

private:
    RvuServerServices(const RvuServerServices&) = delete;
    RvuServerServices& operator=(const RvuServerServices&) = delete;

    struct Selection {
        Tolvane::SmartPtr<pavo_upnp::RemoteDevice> server;
        Tolvane::SmartPtr<pavo_upnp::RemoteService> remoteUIServer;
        Tolvane::SmartPtr<pavo_upnp::RemoteService> clientOverride;
        Tolvane::SmartPtr<pavo_upnp::RemoteService> imageManager;
    };
    Selection snapshot();
    // The selection's service `which`, to (un)subscribe while `selected`
    // keeps its server; null when there is none, with `missing` logged at
    // `missingLevel` when the server lacks it.
    static pavo_upnp::RemoteService* evented(const Selection& selected,
                                             Tolvane::SmartPtr<pavo_upnp::RemoteService> Selection::*which,
                                             int missingLevel, const char* missing);
    // Subscribes with the subscription listener listed once.
    void listen(pavo_upnp::RemoteService* service);
    // Ends what this client had on the services of a server no longer selected.
    void release(const Selection& old, const Selection& now);
    Tolvane::vector<Tolvane::SmartPtr<pavo_upnp::IUPnPErrorHandler>> errorHandlers();
    StatusManager* status();

    Tolvane::Mutex& mLock;                 // the control's; guards mSelection and mErrorHandlers
    RvuServerCache& mCache;
    StatusManager* mStatus;                // not owned
    Selection mSelection;
    Tolvane::vector<Tolvane::SmartPtr<pavo_upnp::IUPnPErrorHandler>> mErrorHandlers;
    RvuSubscriptionListener mListener;
};

} // namespace pavo_rvu_upnp

#pragma once

#include <mutex>
#include <string>

#include "ISubscriptionListener.h"
#include "kz/Event.h"
#include "kz/Vector.h"
#include "mediarenderer/ICiaUpdateHandler.h"
#include "mediarenderer/IClientOverrideListener.h"
#include "mediarenderer/IRvuUPnPControl.h"

namespace pavo_rvu_upnp {

// Hears the events of the selected server's ClientOverride and
// ClientImageManager services. A new image is told to the image handler at
// once; an override addressed to one of this client's hardware addresses
// is fetched from the server and handed to the override listener on the
// control's thread. A refused subscription is restarted after a pause that
// doubles with each refusal in a row, up to a cap.
//
// Threads: notify and notifyFailed on the stack's callback thread; the
// deferred work, and every call of the override listener, on the control's
// "RvuUPnPControl" thread, one at a time in the order posted; the setters
// from any thread.
class RvuSubscriptionListener final : public pavo_upnp::ISubscriptionListener
{
public:
    static constexpr unsigned kFirstRetryMs = 1000;
    static constexpr unsigned kMaxRetryMs = 60000;

    // control: the owner, which this listener is part of; thread: the
    // control's own.
    RvuSubscriptionListener(IRvuUPnPControl& control, Tolvane::IEventDispatcher* thread);
    ~RvuSubscriptionListener() override;

    // pavo_upnp::ISubscriptionListener
    void notify(const pavo_upnp::Vars& changed) override;
    void notifyFailed(Tolvane::SmartPtr<pavo_http::WebResponse> response) override;

    // Collects the hardware address of each interface, in order, up to the
    // first that has none.
    void setInterfaces(const Tolvane::vector<std::string>& names);
    Tolvane::vector<std::string> getHardwareAddresses();

    // Both borrowed: their owners unsubscribe before they go.
    void setOverrideListener(IClientOverrideListener* listener);
    IClientOverrideListener* getOverrideListener();
    void setCiaHandler(ICiaUpdateHandler* handler);

    // Fetches the language and the caption parameters for the override
    // listener, as if the server had announced both.
    void initAllEvents();
    // Drops the deferred work still queued, the pending restart included.
    void cancelDeferred();

    // The pause before the next restart of a refused subscription.
    unsigned nextRetryMs();

private:
    RvuSubscriptionListener(const RvuSubscriptionListener&) = delete;
    RvuSubscriptionListener& operator=(const RvuSubscriptionListener&) = delete;

    typedef void (RvuSubscriptionListener::*Deferred)();
    void sendEventMACCheck(const pavo_upnp::Vars& changed, const char* variable, Deferred operation);
    void post(Deferred operation);

    void doUpdateLanguage();
    void doUpdateScrollingEffects();
    void doUpdateCCParameters();
    void doRestartSubscription();

    IRvuUPnPControl& mControl;              // owner
    Tolvane::IEventDispatcher* mThread;     // the control's
    std::mutex mLock;                       // the fields below
    ICiaUpdateHandler* mCiaHandler;         // not owned
    IClientOverrideListener* mOverrideListener;   // not owned
    Tolvane::vector<std::string> mInterfaces;
    Tolvane::vector<std::string> mAddresses;
    unsigned mRetryMs;                      // next restart's pause
    bool mRestartPending;
};

} // namespace pavo_rvu_upnp

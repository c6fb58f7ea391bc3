#pragma once

#include "kz/Vector.h"

namespace pavo_http {
class WebRequest;
class WebSocket;
}

namespace pavo_upnp {

class LocalService;

// Routes GENA requests: SUBSCRIBE and UNSUBSCRIBE for the event path of a
// published service go to that service; event notifications for the
// stack's own subscriptions arrive here too. Every request is answered.
//
// Threads: the stack's selector thread.
class SubscriptionManager
{
public:
    // Keeps a reference to the controller's list of local services.
    explicit SubscriptionManager(Tolvane::vector<LocalService*>& services);
    virtual ~SubscriptionManager();

    // unsubscribe: UNSUBSCRIBE, else SUBSCRIBE. A path that no published
    // service serves is answered 412.
    void handleSubscription(pavo_http::WebSocket* connection, pavo_http::WebRequest* request,
                            bool unsubscribe);
    // An event for a subscription of this process. None is held, so every
    // one is answered 412, before any body is read.
    void handleSubscriptionNotify(pavo_http::WebSocket* connection, pavo_http::WebRequest* request);
    void handleTick();

private:
    SubscriptionManager(const SubscriptionManager&) = delete;
    SubscriptionManager& operator=(const SubscriptionManager&) = delete;

    Tolvane::vector<LocalService*>& mServices;   // the controller's
};

} // namespace pavo_upnp

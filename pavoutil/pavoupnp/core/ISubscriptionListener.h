#pragma once

#include "WebResponse.h"
#include "kz/SmartPtr.h"

namespace pavo_upnp {

class Vars;

// Hears the events of a subscribed remote service: the state variables one
// event changed, or the answer of a subscription request that failed.
// Called on the stack's user-callback thread.
class ISubscriptionListener
{
public:
    virtual void notify(const Vars& changed) = 0;
    virtual void notifyFailed(Tolvane::SmartPtr<pavo_http::WebResponse> response) = 0;
    virtual ~ISubscriptionListener() {}
};

} // namespace pavo_upnp

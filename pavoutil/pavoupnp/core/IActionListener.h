#pragma once

#include <string>

#include "WebResponse.h"
#include "kz/SmartPtr.h"

namespace pavo_upnp {

class Vars;

// The outcome of one asynchronous invocation: exactly one of the two calls,
// on the stack's user-callback thread. The code of handleError is the UPnP
// error code of a fault, the HTTP status of a failed exchange, or 0 for a
// local error; the response is null when none arrived.
class IActionListener
{
public:
    virtual ~IActionListener() {}
    virtual void handleComplete(const Vars& results) = 0;
    virtual void handleError(unsigned int code, const std::string& description,
                             Tolvane::SmartPtr<pavo_http::WebResponse> response) = 0;
};

} // namespace pavo_upnp

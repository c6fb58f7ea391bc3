#pragma once

#include <string>

#include "kz/Socket.h"
#include "kz/URI.h"
#include "kz/Vector.h"

namespace pavo_upnp {

// One event subscription to a local service.
struct Subscriber
{
    Subscriber() : eventKey(0), currentCallback(0), remainingTime(0), failureCount(0) {}

    std::string sid;
    unsigned int eventKey;          // SEQ of the next NOTIFY, 0 for the initial one
    unsigned int currentCallback;   // position in callbacks of the URL to send to
    unsigned int remainingTime;     // seconds
    Tolvane::vector<Tolvane::URI> callbacks;
    Tolvane::Socket::Address localAddress;   // port 0; notifications leave from it
    unsigned int failureCount;      // consecutive failed notification attempts
};

} // namespace pavo_upnp

#pragma once

#include <deque>
#include <memory>
#include <string>

#include "kz/Socket.h"
#include "kz/URI.h"
#include "kz/Vector.h"

namespace pavo_upnp {

class EventNotifier;

// One event of a subscriber waiting for delivery. The body is shared by
// every subscriber of the same round.
struct QueuedEvent
{
    unsigned int seq;
    std::shared_ptr<const std::string> body;
    bool initial;   // the first one: all evented variables
};

// One event subscription to a local service.
struct Subscriber
{
    Subscriber()
        : eventKey(0), currentCallback(0), remainingTime(0), failureCount(0), notifier(nullptr),
          refusals(0), retryPending(false)
    {
    }

    std::string sid;
    unsigned int eventKey;          // SEQ of the next event, 0 for the initial one
    unsigned int currentCallback;   // position in callbacks of the URL to send to
    unsigned int remainingTime;     // seconds
    Tolvane::vector<Tolvane::URI> callbacks;
    Tolvane::Socket::Address localAddress;   // port 0; notifications leave from it
    unsigned int failureCount;      // consecutive failed notification attempts

    // Events in SEQ order; the first is in flight while `notifier` is set.
    // One delivery at a time keeps a subscriber's events in order.
    std::deque<QueuedEvent> queue;
    EventNotifier* notifier;        // owned by the service
    unsigned int refusals;          // 412 answers to the first event
    bool retryPending;              // the first event goes out again shortly
};

} // namespace pavo_upnp

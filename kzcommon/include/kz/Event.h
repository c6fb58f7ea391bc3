#pragma once

#include "kz/RefCount.h"

namespace Tolvane {

// Something a dispatcher queues. A queued event holds one reference until it
// is delivered or removed.
class Event : public RefCount
{
public:
    Event() : mEventCode(0), mEventData(0) {}
    int mEventCode;
    int mEventData;
};

// The code every event agent carries: the dispatcher delivers such an event
// by calling it.
constexpr int kEventAgentCode = -5;

// An event that performs a captured call when delivered.
class EventAgent : public Event
{
public:
    virtual void deliver() = 0;
    // The receiver, so that every queued agent of one object can be found.
    virtual void* getDeliveryTarget() const = 0;
};

// Queue of one thread (an event thread or a selector). Times are in
// milliseconds of the monotonic clock (or of the test clock when one runs).
class IEventDispatcher
{
public:
    virtual ~IEventDispatcher() {}

    virtual void sendEvent(Event* event) = 0;                          // at the tail
    virtual void sendTimedEvent(Event* event, unsigned delayMs) = 0;   // once, after the delay
    virtual void sendPeriodicEvent(Event* event, unsigned periodMs) = 0; // every period until removed
    // Returns after the event has run; runs it at once on the dispatcher's own thread.
    virtual void sendEventSync(Event* event) = 0;
    // Drops one queued, timed or periodic event; false when it was not pending.
    // Removed events are released before the call returns; a synchronous
    // sender whose event is removed returns without its call having run.
    virtual bool removeEvent(Event* event) = 0;
    // Drops every pending agent of the receiver. From any other thread it
    // also waits for an agent of the receiver that the dispatcher's thread is
    // running, and drops what that one queued, so that the caller may free
    // the receiver once it returns. From the dispatcher's own thread the
    // agent under way is the caller itself or one it runs inside, and is not
    // waited for.
    virtual void removeAgentsByReceiver(const void* receiver) = 0;
    virtual void removeAll() = 0;
    virtual bool isThreadCurrent() const = 0;
};

} // namespace Tolvane

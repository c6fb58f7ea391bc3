#pragma once

#include "kz/Event.h"

namespace Tolvane {

// The queue and timers behind an event thread or a selector. Events run one
// after another in posting order; due timed events run in order of their due
// time. Every public call may come from any thread.
class EventDispatcher : public IEventDispatcher
{
public:
    EventDispatcher();
    ~EventDispatcher() override;   // releases every pending event

    EventDispatcher(const EventDispatcher&) = delete;
    EventDispatcher& operator=(const EventDispatcher&) = delete;

    void sendEvent(Event* event) override;
    void sendTimedEvent(Event* event, unsigned delayMs) override;
    void sendPeriodicEvent(Event* event, unsigned periodMs) override;
    void sendEventSync(Event* event) override;
    bool removeEvent(Event* event) override;
    void removeAgentsByReceiver(const void* receiver) override;
    void removeAll() override;
    bool isThreadCurrent() const override;

    EventDispatcher* getDispatcher() { return this; }

    struct Impl;

protected:
    explicit EventDispatcher(Impl* impl);   // for a thread with its own way of waiting
    Impl* mImpl;
};

// A started thread that runs one dispatcher. Destroying it stops and joins
// the thread; events still pending are released undelivered. Destroyed on its
// own thread (an event dropped its owner's last reference), it lets the
// current event finish and the thread end by itself.
class EventThread : public EventDispatcher
{
public:
    explicit EventThread(const char* name, int priority = 0);
    ~EventThread() override;

    void shutdown();   // stops and joins (from its own thread: stops after the current event); idempotent
};

} // namespace Tolvane

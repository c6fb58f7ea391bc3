#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>

#include "IStatusUpdateListener.h"
#include "StatusTypes.h"
#include "kz/EventDispatcher.h"

namespace pavocommon { class Stopwatch; }

// One registered listener: where its callbacks go and what it follows.
struct ClientListenerInfo
{
    IStatusUpdateListener* listener;        // borrowed: unregistered before it dies
    Tolvane::IEventDispatcher* dispatcher;  // borrowed; null: never called back
    StatusKeys statusKeys;                  // subscription order, no duplicates
    EventKeys eventNames;                   // subscription order, no duplicates
};

// How every process posts and reads statuses (named string values), events
// (a name and a value, not stored), named timers and named counters, and how
// components hear of status changes and events.
//
// The class is concrete: besides the interface it holds an in-process store,
// timers and counters, the registry of listeners with their subscriptions,
// and the dispatch of notifications to each listener on its own dispatcher.
// The broker proxy overrides the store's operations and feeds the broker's
// notifications into handleStatusUpdate() and handleEventUpdate(); the
// registry and the dispatch run in every process.
//
// Threads: public calls may come from any thread. Each runs at once on the
// manager's own "StatusManager" thread; from any other thread it is handed
// there through its virtual slot, so a subclass override is what runs.
// Asynchronous operations return at once and run in posting order; the
// others (marked sync) block until they have run. All state is touched on
// that thread only.
class StatusManager
{
public:
    // The process's manager, created on the first call: the stub when
    // useStub is true, else the broker proxy. Later calls return the same
    // instance whatever they pass. Never destroyed.
    static StatusManager* getInstance(bool useStub);

    virtual void updateSystemTime(uint32_t secondsSinceEpoch);      // sync
    virtual StatusMap getClientInfo();                               // sync
    virtual std::string getClientInfoValue(const std::string& key);  // sync; "" when absent
    virtual StatusMap getClientInfoValues(const StatusKeys& keys);   // sync; absent keys left out
    virtual void startTimer(std::string name);
    virtual void stopTimer(std::string name);
    virtual void resetTimer(std::string name);
    virtual void restartTimer(std::string name);
    virtual uint64_t getTimerElapsed(const std::string& name);       // sync; microseconds
    virtual uint64_t getTimerElapsedSeconds(const std::string& name);   // sync
    virtual uint64_t getTimerLastStarted(const std::string& name);   // sync; µs since the epoch
    virtual uint32_t getCounterValue(const std::string& name);       // sync
    virtual uint32_t incrementCounter(const std::string& name);      // sync; the new value
    virtual void setCounterValue(std::string name, uint32_t value);
    // The dispatcher is the thread on which the listener's callbacks run.
    virtual void registerListener(IStatusUpdateListener* listener,
                                  Tolvane::IEventDispatcher* dispatcher);
    // (sync) No callback reaches the listener once this has returned, and
    // none is running: from another thread it waits for one under way, so
    // the caller may free the listener. From the listener's own dispatcher
    // thread (inside a callback) it cannot wait for that callback. Never from
    // the manager's own thread.
    virtual void unregisterListener(IStatusUpdateListener* listener);
    virtual void registerForStatus(IStatusUpdateListener* listener, std::string key);
    // Sends one callback with the current values of the keys just added.
    virtual void registerForStatus(IStatusUpdateListener* listener, StatusKeys keys);
    virtual void unregisterForStatus(IStatusUpdateListener* listener, const std::string& key);
    virtual void unregisterForStatus(IStatusUpdateListener* listener,
                                     const StatusKeys& keys);   // sync
    virtual void postStatus(std::string key, std::string value);
    // Only values that differ from the stored ones are stored and notified.
    virtual void postStatus(StatusMap values);
    virtual void resetStatus(std::string key);
    virtual void resetStatus(StatusKeys keys);   // to the empty string
    virtual void registerForEvent(IStatusUpdateListener* listener, std::string name);
    virtual void registerForEvent(IStatusUpdateListener* listener, EventKeys names);
    virtual void unregisterForEvent(IStatusUpdateListener* listener, const std::string& name);
    virtual void unregisterForEvent(IStatusUpdateListener* listener,
                                    const EventKeys& names);   // sync
    // Delivered to the listeners subscribed at that moment; the in-process
    // store ignores the delay.
    virtual void postEvent(std::string name, std::string value, uint32_t delayMs);
    // (sync) Returns once everything handed to the manager before it has run.
    virtual bool sync(int timeoutMs);

    virtual ~StatusManager();

    StatusManager(const StatusManager&) = delete;
    StatusManager& operator=(const StatusManager&) = delete;

protected:
    StatusManager();

    // Tells the subscribed listeners of the changed values and of an event.
    // Asynchronous from other threads.
    void handleStatusUpdate(StatusMap update);
    void handleEventUpdate(std::string name, std::string value);
    // (sync) Empties the store and forgets every listener, without callbacks.
    void clearInfo();
    // On the manager's thread: find or create by name; null for an empty
    // counter name, a throw-away stopped timer for an empty timer name.
    pavocommon::Stopwatch* getTimer(std::string name);
    Counter* getCounter(std::string name);

    Tolvane::EventThread* dispatcher() { return &mThread; }

private:
    Tolvane::IEventDispatcher* unregisterListenerHelper(IStatusUpdateListener* listener);
    void doClearInfo();
    ClientListenerInfo* findListener(IStatusUpdateListener* listener);

    StatusMap mStore;
    std::deque<Counter> mCounters;                           // creation order
    std::deque<std::unique_ptr<pavocommon::Stopwatch>> mTimers;   // creation order
    std::unique_ptr<pavocommon::Stopwatch> mUnnamedTimer;    // what an empty name works on
    std::map<IStatusUpdateListener*, std::unique_ptr<ClientListenerInfo>> mListeners;
    Tolvane::EventThread mThread;   // declared last: stopped before the state goes
};

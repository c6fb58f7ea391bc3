/*
 * Holds named string statuses, timers, counters and a registry of listeners in one process, and
 * tells listeners about changed statuses and posted events. A call from another thread packs
 * itself into an agent for mThread and runs again there, so the containers need no lock.
 * postStatus and resetStatus reduce their input to real changes and pass those to
 * handleStatusUpdate, which sends interested listeners their own subset on their own dispatcher. A
 * listener has to be registered before it can subscribe to keys or event names. Timers and
 * counters come into being on first use.
 */
#include "StatusManager.h"

#include <cassert>
#include <cstring>

#include "StatusManagerStub.h"
#include "pavocommon/Stopwatch.h"
#include "kz/EventAgent.h"
#include "kz/Log.h"
#include "kz/SystemClock.h"

KZ_LOG_MODULE()

using Tolvane::AsyncEventAgent1;
using Tolvane::AsyncEventAgent2;
using Tolvane::AsyncEventAgent3;
using Tolvane::SyncEventAgent0;
using Tolvane::SyncEventAgent1;
using Tolvane::SyncEventAgent2;
using Tolvane::SyncRetEventAgent0;
using Tolvane::SyncRetEventAgent1;
using Tolvane::SyncRetEventAgent2;

// Made by the source file of the process's manager: the broker proxy in
// every delivered program.
StatusManager* createProcessStatusManager();

namespace {

// The overloaded slots, spelled out for the agents that re-post them.
typedef void (StatusManager::*MapSlot)(StatusMap);
typedef void (StatusManager::*KeysSlot)(StatusKeys);
// Serves registerForStatus and registerForEvent alike. That compiles because StatusKeys and
// EventKeys are one type: the static_cast picks an overload by its exact signature.
typedef void (StatusManager::*ListenerKeysSlot)(IStatusUpdateListener*, StatusKeys);
typedef void (StatusManager::*ListenerConstKeysSlot)(IStatusUpdateListener*, const StatusKeys&);

} // namespace

StatusManager* StatusManager::getInstance(bool useStub)
{
    // Made once, thread-safely, and never destroyed: threads that run into
    // the exit (a selector, a captions check) still post while the static
    // objects go, so no lock of its own may go with them.
    static StatusManager* const instance = useStub ? new StatusManagerStub() : createProcessStatusManager();
    return instance;
}

StatusManager::StatusManager() : mThread("StatusManager", 0)
{
}

// A subclass's own part is already gone when this runs, so a subclass has to stop whatever feeds
// the queue in its own destructor, as the proxy does through shutdown().
StatusManager::~StatusManager()
{
    // Nothing queued may run against containers that are going away.
    mThread.removeAgentsByReceiver(this);
    // Stops the thread while the maps are still whole; the member destructors run after this body.
    mThread.shutdown();
}

// ---------------------------------------------------------------------------
// Statuses

void StatusManager::updateSystemTime(uint32_t secondsSinceEpoch)
{
    // The pattern for the calls below: off the manager's thread, wrap the arguments in an agent,
    // send it and leave. The agent calls the same method through its virtual slot, and this test
    // then lets it through to the work. A synchronous agent may carry references, since the caller
    // stays blocked while they are used; asynchronous ones carry values.
    if (!mThread.isThreadCurrent()) {
        (new SyncEventAgent1<StatusManager, uint32_t>(this, &StatusManager::updateSystemTime,
                                                     secondsSinceEpoch))
            ->send(&mThread);
        return;
    }
    Tolvane::setSystemClock(secondsSinceEpoch);
}

StatusMap StatusManager::getClientInfo()
{
    if (!mThread.isThreadCurrent()) {
        return (new SyncRetEventAgent0<StatusManager, StatusMap>(this,
                                                                 &StatusManager::getClientInfo))
            ->send(&mThread);
    }
    return mStore;
}

std::string StatusManager::getClientInfoValue(const std::string& key)
{
    if (!mThread.isThreadCurrent()) {
        return (new SyncRetEventAgent1<StatusManager, std::string, const std::string&>(
                    this, &StatusManager::getClientInfoValue, key))
            ->send(&mThread);
    }
    const auto it = mStore.find(key);
    // A key that was reset and one that was never posted both read as the empty string here;
    // getClientInfoValues tells them apart, since it leaves out the absent one.
    return it == mStore.end() ? std::string() : it->second;
}

StatusMap StatusManager::getClientInfoValues(const StatusKeys& keys)
{
    if (!mThread.isThreadCurrent()) {
        return (new SyncRetEventAgent1<StatusManager, StatusMap, const StatusKeys&>(
                    this, &StatusManager::getClientInfoValues, keys))
            ->send(&mThread);
    }
    StatusMap values;
    // A key listed twice still gives one entry, as a map insert ignores a key it already holds.
    for (const std::string& key : keys) {
        const auto it = mStore.find(key);
        if (it != mStore.end())
            values.insert(*it);
    }
    return values;
}

void StatusManager::postStatus(std::string key, std::string value)
{
    StatusMap values;
    values.emplace(std::move(key), std::move(value));
    // The map overload is virtual, so a subclass that overrides just that one receives single
    // posts as well.
    postStatus(std::move(values));
}

void StatusManager::postStatus(StatusMap values)
{
    if (!mThread.isThreadCurrent()) {
        (new AsyncEventAgent1<StatusManager, StatusMap>(
             this, static_cast<MapSlot>(&StatusManager::postStatus), values))
            ->send(&mThread);
        return;
    }
    // With {a:1, b:2} stored, posting {a:1, b:3, c:""} skips a, stores b and c, and hands {b:3,
    // c:""} on: a new key counts as changed even when its value is empty.
    StatusMap changed;
    for (auto& entry : values) {
        const auto it = mStore.find(entry.first);
        if (it != mStore.end() && it->second == entry.second)
            continue;
        // The store takes a copy first, because the insert below moves the value out of entry.
        mStore[entry.first] = entry.second;
        changed.insert(std::move(entry));
    }
    handleStatusUpdate(std::move(changed));
}

void StatusManager::resetStatus(std::string key)
{
    resetStatus(StatusKeys{std::move(key)});
}

void StatusManager::resetStatus(StatusKeys keys)
{
    if (!mThread.isThreadCurrent()) {
        (new AsyncEventAgent1<StatusManager, StatusKeys>(
             this, static_cast<KeysSlot>(&StatusManager::resetStatus), keys))
            ->send(&mThread);
        return;
    }
    StatusMap changed;
    for (const std::string& key : keys) {
        const auto it = mStore.find(key);
        // An already empty value is skipped, but an absent key is not: it is created empty and
        // reported, just as a first post would be. A repeated key finds itself empty the second
        // time and is skipped.
        if (it != mStore.end() && it->second.empty())
            continue;
        mStore[key].clear();
        changed[key].clear();
    }
    handleStatusUpdate(std::move(changed));
}

// ---------------------------------------------------------------------------
// Events

void StatusManager::postEvent(std::string name, std::string value, uint32_t delayMs)
{
    if (!mThread.isThreadCurrent()) {
        // Through the manager's queue, so an event keeps its place among the
        // posts made before it.
        (new AsyncEventAgent3<StatusManager, std::string, std::string, uint32_t>(
             this, &StatusManager::postEvent, name, value, delayMs))
            ->send(&mThread);
        return;
    }
    handleEventUpdate(std::move(name), std::move(value));
}

bool StatusManager::sync(int timeoutMs)
{
    if (!mThread.isThreadCurrent()) {
        return (new SyncRetEventAgent1<StatusManager, bool, int>(this, &StatusManager::sync,
                                                                 timeoutMs))
            ->send(&mThread);
    }
    // Reaching this line is the answer: agents run in queue order, so what the caller queued
    // earlier has run by now. timeoutMs sets no limit here.
    return true;
}

// ---------------------------------------------------------------------------
// Dispatch

void StatusManager::handleStatusUpdate(StatusMap update)
{
    // Both sources of change meet here: postStatus and resetStatus call it on the manager's
    // thread, while the proxy calls it from its receive thread and so takes the agent branch.
    if (!mThread.isThreadCurrent()) {
        (new AsyncEventAgent1<StatusManager, StatusMap>(this, &StatusManager::handleStatusUpdate,
                                                        update))
            ->send(&mThread);
        return;
    }
    if (update.empty())
        return;
    for (const auto& entry : mListeners) {
        const ClientListenerInfo& info = *entry.second;
        // Such a record keeps its subscriptions but has no thread to call back on.
        if (!info.dispatcher)
            continue;
        // Each listener gets just the keys it follows: for a change of {a, b} a listener on {b, c}
        // is sent {b}, and one on {c} gets no callback.
        StatusMap subset;
        for (const std::string& key : info.statusKeys) {
            const auto it = update.find(key);
            if (it != update.end())
                subset.insert(*it);
        }
        if (subset.empty())
            continue;
        (new AsyncEventAgent1<IStatusUpdateListener, StatusMap>(
             info.listener, &IStatusUpdateListener::notifyStatusChanged, subset))
            ->send(info.dispatcher);
    }
}

void StatusManager::handleEventUpdate(std::string name, std::string value)
{
    if (!mThread.isThreadCurrent()) {
        (new AsyncEventAgent2<StatusManager, std::string, std::string>(
             this, &StatusManager::handleEventUpdate, name, value))
            ->send(&mThread);
        return;
    }
    for (const auto& entry : mListeners) {
        const ClientListenerInfo& info = *entry.second;
        if (!info.dispatcher)
            continue;
        for (const std::string& subscribed : info.eventNames) {
            if (subscribed == name) {
                (new AsyncEventAgent2<IStatusUpdateListener, std::string, std::string>(
                     info.listener, &IStatusUpdateListener::notifyEventPosted, name, value))
                    ->send(info.dispatcher);
                // One match settles it; a listener gets the event at most once.
                break;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Listeners

ClientListenerInfo* StatusManager::findListener(IStatusUpdateListener* listener)
{
    // mListeners has no lock, so this belongs on the manager's thread. The pointer stays good
    // until the record is erased or the registry cleared, whatever else is registered meanwhile.
    const auto it = mListeners.find(listener);
    return it == mListeners.end() ? nullptr : it->second.get();
}

void StatusManager::registerListener(IStatusUpdateListener* listener,
                                     Tolvane::IEventDispatcher* dispatcher)
{
    if (!mThread.isThreadCurrent()) {
        (new AsyncEventAgent2<StatusManager, IStatusUpdateListener*, Tolvane::IEventDispatcher*>(
             this, &StatusManager::registerListener, listener, dispatcher))
            ->send(&mThread);
        return;
    }
    // A second registration changes nothing, not even the dispatcher; to move a listener to
    // another thread, unregister it first.
    if (findListener(listener)) {
        KZ_LOG(6, "Listener already registered with StatusManager");
        return;
    }
    KZ_LOG(7, "Adding listener %p", static_cast<void*>(listener));
    // Starts with no subscriptions, so no callback goes out until registerForStatus or
    // registerForEvent adds some.
    mListeners[listener].reset(new ClientListenerInfo{listener, dispatcher, {}, {}});
}

void StatusManager::unregisterListener(IStatusUpdateListener* listener)
{
    // The work is split in two: the record goes on the manager's thread, the pending callbacks are
    // dropped on the caller's. The second half may wait for a running callback, which would hold
    // up the manager's thread if it were done there.
    if (mThread.isThreadCurrent()) {
        KZ_LOG(1, "StatusManager should never be calling unregisterListener from its own thread");
        return;
    }
    // Null comes back both for an unknown listener and for one registered without a dispatcher;
    // the clean-up below is then skipped.
    Tolvane::IEventDispatcher* dispatcher =
        (new SyncRetEventAgent1<StatusManager, Tolvane::IEventDispatcher*, IStatusUpdateListener*>(
             this, &StatusManager::unregisterListenerHelper, listener))
            ->send(&mThread);
    // The record is gone, so nothing new is queued for the listener; drop
    // what is still waiting on its dispatcher, and wait for a callback that
    // its thread is running: the caller frees the listener next.
    if (dispatcher)
        dispatcher->removeAgentsByReceiver(listener);
}

Tolvane::IEventDispatcher* StatusManager::unregisterListenerHelper(IStatusUpdateListener* listener)
{
    if (!mThread.isThreadCurrent()) {
        KZ_LOG(1, "unregisterListenerHelper should only be called from StatusManager's thread");
        return nullptr;
    }
    const auto it = mListeners.find(listener);
    if (it == mListeners.end()) {
        KZ_LOG(6, "Listener not registered with StatusManager");
        return nullptr;
    }
    KZ_LOG(7, "Removing listener %p", static_cast<void*>(listener));
    // Read before the erase, which destroys the record.
    Tolvane::IEventDispatcher* dispatcher = it->second->dispatcher;
    mListeners.erase(it);
    return dispatcher;
}

void StatusManager::registerForStatus(IStatusUpdateListener* listener, std::string key)
{
    registerForStatus(listener, StatusKeys{std::move(key)});
}

// Adds the keys that are new to the listener, then sends it their current values in one callback,
// so it need not ask for a starting state. Keys without a stored value are left out; the callback
// goes out even when that leaves the map empty.
void StatusManager::registerForStatus(IStatusUpdateListener* listener, StatusKeys keys)
{
    if (!mThread.isThreadCurrent()) {
        (new AsyncEventAgent2<StatusManager, IStatusUpdateListener*, StatusKeys>(
             this, static_cast<ListenerKeysSlot>(&StatusManager::registerForStatus), listener,
             keys))
            ->send(&mThread);
        return;
    }
    ClientListenerInfo* info = findListener(listener);
    if (!info) {
        KZ_LOG(2, "Cannot register for status value, listener not registered with Status Manager");
        return;
    }
    StatusKeys added;
    // Names added earlier in the same call are seen as well: {a, a} adds one a and logs the
    // second.
    for (std::string& key : keys) {
        bool present = false;
        for (const std::string& subscribed : info->statusKeys) {
            if (subscribed == key) {
                present = true;
                break;
            }
        }
        if (present) {
            KZ_LOG(6, "Listener already registered for status");
            continue;
        }
        // Copied here and moved on the next line; the other way round would subscribe to a
        // moved-from string.
        info->statusKeys.push_back(key);
        added.push_back(std::move(key));
    }

    // The current values come through slot 1: the proxy asks the broker.
    const StatusMap current = getClientInfo();
    // The record may not outlive a call out of this class; look it up again.
    info = findListener(listener);
    if (!info || !info->dispatcher)
        return;
    StatusMap initial;
    for (const std::string& key : added) {
        const auto it = current.find(key);
        if (it != current.end())
            initial.insert(*it);
    }
    (new AsyncEventAgent1<IStatusUpdateListener, StatusMap>(
         listener, &IStatusUpdateListener::notifyStatusChanged, initial))
        ->send(info->dispatcher);
}

void StatusManager::unregisterForStatus(IStatusUpdateListener* listener, const std::string& key)
{
    unregisterForStatus(listener, StatusKeys{key});
}

// Changes what later dispatches pick. A callback already queued on the listener's dispatcher may
// still bring a key removed here; unregisterListener is the call that drops queued ones.
void StatusManager::unregisterForStatus(IStatusUpdateListener* listener, const StatusKeys& keys)
{
    if (!mThread.isThreadCurrent()) {
        (new SyncEventAgent2<StatusManager, IStatusUpdateListener*, const StatusKeys&>(
             this, static_cast<ListenerConstKeysSlot>(&StatusManager::unregisterForStatus),
             listener, keys))
            ->send(&mThread);
        return;
    }
    ClientListenerInfo* info = findListener(listener);
    if (!info) {
        KZ_LOG(2,
               "Cannot unregister for status value, listener not registered with Status Manager");
        return;
    }
    for (const std::string& key : keys) {
        for (auto it = info->statusKeys.begin(); it != info->statusKeys.end(); ++it) {
            if (*it == key) {
                // The erase makes the iterator invalid, so the loop has to end here; as keys are
                // unique, there is no second match to look for.
                info->statusKeys.erase(it);
                break;
            }
        }
    }
}

void StatusManager::registerForEvent(IStatusUpdateListener* listener, std::string name)
{
    registerForEvent(listener, EventKeys{std::move(name)});
}

// Unlike registerForStatus this sends no first callback, since events are not kept.
void StatusManager::registerForEvent(IStatusUpdateListener* listener, EventKeys names)
{
    if (!mThread.isThreadCurrent()) {
        (new AsyncEventAgent2<StatusManager, IStatusUpdateListener*, EventKeys>(
             this, static_cast<ListenerKeysSlot>(&StatusManager::registerForEvent), listener,
             names))
            ->send(&mThread);
        return;
    }
    ClientListenerInfo* info = findListener(listener);
    if (!info) {
        KZ_LOG(2, "Cannot register for event, listener not registered with Status Manager");
        return;
    }
    for (std::string& name : names) {
        bool present = false;
        for (const std::string& subscribed : info->eventNames) {
            if (subscribed == name) {
                present = true;
                break;
            }
        }
        if (present) {
            KZ_LOG(6, "Listener already registered for event");
            continue;
        }
        info->eventNames.push_back(std::move(name));
    }
}

void StatusManager::unregisterForEvent(IStatusUpdateListener* listener, const std::string& name)
{
    unregisterForEvent(listener, EventKeys{name});
}

void StatusManager::unregisterForEvent(IStatusUpdateListener* listener, const EventKeys& names)
{
    if (!mThread.isThreadCurrent()) {
        (new SyncEventAgent2<StatusManager, IStatusUpdateListener*, const EventKeys&>(
             this, static_cast<ListenerConstKeysSlot>(&StatusManager::unregisterForEvent),
             listener, names))
            ->send(&mThread);
        return;
    }
    ClientListenerInfo* info = findListener(listener);
    if (!info) {
        KZ_LOG(2, "Cannot unregister for event, listener not registered with Status Manager");
        return;
    }
    for (const std::string& name : names) {
        for (auto it = info->eventNames.begin(); it != info->eventNames.end(); ++it) {
            if (*it == name) {
                info->eventNames.erase(it);
                break;
            }
        }
    }
}

void StatusManager::clearInfo()
{
    (new SyncEventAgent0<StatusManager>(this, &StatusManager::doClearInfo))->send(&mThread);
}

void StatusManager::doClearInfo()
{
    assert(mThread.isThreadCurrent());
    // Timers and counters keep their values. Listeners have to register again before they can
    // subscribe, and callbacks queued earlier on their dispatchers are not recalled.
    mStore.clear();
    mListeners.clear();
}

// ---------------------------------------------------------------------------
// Timers

pavocommon::Stopwatch* StatusManager::getTimer(std::string name)
{
    // The pointer is for use at once on this thread. Asking for an unknown name creates its timer,
    // so even a read such as getTimerElapsed adds to mTimers.
    assert(mThread.isThreadCurrent());
    if (name.empty()) {
        KZ_LOG(2, "Timer name is empty");
        // A fresh stopwatch replaces the one before, so an empty name keeps no state between
        // calls, and a pointer from an earlier such call is dead.
        mUnnamedTimer.reset(new pavocommon::Stopwatch(std::string()));
        return mUnnamedTimer.get();
    }
    for (const auto& timer : mTimers) {
        if (timer->getName() == name)
            return timer.get();
    }
    mTimers.emplace_back(new pavocommon::Stopwatch(name));
    return mTimers.back().get();
}

void StatusManager::startTimer(std::string name)
{
    if (!mThread.isThreadCurrent()) {
        (new AsyncEventAgent1<StatusManager, std::string>(this, &StatusManager::startTimer, name))
            ->send(&mThread);
        return;
    }
    // getTimer creates the timer when this is its first use, so starting one needs no set-up call.
    getTimer(std::move(name))->start();
}

void StatusManager::stopTimer(std::string name)
{
    if (!mThread.isThreadCurrent()) {
        (new AsyncEventAgent1<StatusManager, std::string>(this, &StatusManager::stopTimer, name))
            ->send(&mThread);
        return;
    }
    getTimer(std::move(name))->stop();
}

void StatusManager::resetTimer(std::string name)
{
    if (!mThread.isThreadCurrent()) {
        (new AsyncEventAgent1<StatusManager, std::string>(this, &StatusManager::resetTimer, name))
            ->send(&mThread);
        return;
    }
    getTimer(std::move(name))->reset();
}

void StatusManager::restartTimer(std::string name)
{
    if (!mThread.isThreadCurrent()) {
        (new AsyncEventAgent1<StatusManager, std::string>(this, &StatusManager::restartTimer,
                                                         name))
            ->send(&mThread);
        return;
    }
    getTimer(std::move(name))->restart();
}

uint64_t StatusManager::getTimerElapsed(const std::string& name)
{
    if (!mThread.isThreadCurrent()) {
        return (new SyncRetEventAgent1<StatusManager, uint64_t, const std::string&>(
                    this, &StatusManager::getTimerElapsed, name))
            ->send(&mThread);
    }
    return getTimer(name)->getElapsedTime();
}

uint64_t StatusManager::getTimerElapsedSeconds(const std::string& name)
{
    if (!mThread.isThreadCurrent()) {
        return (new SyncRetEventAgent1<StatusManager, uint64_t, const std::string&>(
                    this, &StatusManager::getTimerElapsedSeconds, name))
            ->send(&mThread);
    }
    // A virtual call made directly on this thread, so a subclass that overrides getTimerElapsed
    // supplies the figure. The division cuts off the fraction: 2999999 microseconds give 2.
    return getTimerElapsed(name) / 1000000u;
}

uint64_t StatusManager::getTimerLastStarted(const std::string& name)
{
    if (!mThread.isThreadCurrent()) {
        return (new SyncRetEventAgent1<StatusManager, uint64_t, const std::string&>(
                    this, &StatusManager::getTimerLastStarted, name))
            ->send(&mThread);
    }
    const auto& started = getTimer(name)->getLastStartTime();
    // Widened to 64 bits before the multiplication, as seconds since the epoch times 1000000 do
    // not fit in 32. Nanoseconds are cut to whole microseconds: 5 s and 1999 ns give 5000001.
    return static_cast<uint64_t>(started.tv_sec) * 1000000u +
           static_cast<uint64_t>(started.tv_nsec) / 1000u;
}

// ---------------------------------------------------------------------------
// Counters

Counter* StatusManager::getCounter(std::string name)
{
    // Counters are found by a linear search and made at 0 on first sight, by reads too. Callers
    // test for null, which stands for an empty name.
    assert(mThread.isThreadCurrent());
    if (name.empty()) {
        KZ_LOG(2, "Counter name is empty");
        return nullptr;
    }
    for (Counter& counter : mCounters) {
        if (counter.first == name)
            return &counter;
    }
    // Appending to a deque leaves references to its elements valid, so a Counter pointer survives
    // later additions.
    mCounters.emplace_back(std::move(name), 0u);
    return &mCounters.back();
}

uint32_t StatusManager::getCounterValue(const std::string& name)
{
    if (!mThread.isThreadCurrent()) {
        return (new SyncRetEventAgent1<StatusManager, uint32_t, const std::string&>(
                    this, &StatusManager::getCounterValue, name))
            ->send(&mThread);
    }
    const Counter* counter = getCounter(name);
    return counter ? counter->second : 0;
}

uint32_t StatusManager::incrementCounter(const std::string& name)
{
    if (!mThread.isThreadCurrent()) {
        return (new SyncRetEventAgent1<StatusManager, uint32_t, const std::string&>(
                    this, &StatusManager::incrementCounter, name))
            ->send(&mThread);
    }
    // Look-up and addition happen in one turn on the manager's thread, so increments from two
    // threads at once are both counted.
    Counter* counter = getCounter(name);
    if (!counter)
        return 0;
    return ++counter->second;   // unsigned: wraps to 0 after 4294967295
}

void StatusManager::setCounterValue(std::string name, uint32_t value)
{
    if (!mThread.isThreadCurrent()) {
        (new AsyncEventAgent2<StatusManager, std::string, uint32_t>(
             this, &StatusManager::setCounterValue, name, value))
            ->send(&mThread);
        return;
    }
    // An empty name has been logged by getCounter, and the value is dropped.
    Counter* counter = getCounter(std::move(name));
    if (counter)
        counter->second = value;
}

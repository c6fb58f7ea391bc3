#include "EventDispatcherImpl.h"

#include "kz/DispatcherTestHooks.h"

#include "kz/Clock.h"
#include "kz/Log.h"

#include <algorithm>
#include <cstring>
#include <exception>

KZ_LOG_MODULE()

namespace Tolvane {

namespace {

thread_local const EventDispatcher::Impl* tCurrent = nullptr;

// Every live dispatcher, for the test clock. Built on first use: static
// dispatchers of other libraries may come before ours.
struct Registry {
    std::mutex lock;
    std::vector<EventDispatcher::Impl*> all;
};

Registry& registry()
{
    static Registry* instance = new Registry;   // never destroyed: dispatchers may outlive static destructors
    return *instance;
}

const void* targetOf(Event* event)
{
    if (event->mEventCode != kEventAgentCode)
        return nullptr;
    return static_cast<EventAgent*>(event)->getDeliveryTarget();
}

void deliver(Event* event)
{
    if (event->mEventCode == kEventAgentCode)
        static_cast<EventAgent*>(event)->deliver();
}

// On the dispatcher's thread: a throwing call must not end the thread and
// with it every later event.
void deliverGuarded(Event* event)
{
    try {
        deliver(event);
    } catch (const std::exception& e) {
        KZ_LOG(1, "event %p threw: %s", static_cast<void*>(event), e.what());
    } catch (...) {
        KZ_LOG(1, "event %p threw", static_cast<void*>(event));
    }
}

void releaseAll(const std::vector<Event*>& events)
{
    for (Event* e : events)
        e->Release();
}

} // namespace

void wakeAllDispatchers()
{
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    for (EventDispatcher::Impl* impl : r.all) {
        std::lock_guard<std::mutex> implGuard(impl->mMutex);
        impl->wakeLocked();
    }
}

// ---------------------------------------------------------------------------
// Impl

EventDispatcher::Impl::Impl()
{
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    r.all.push_back(this);
}

EventDispatcher::Impl::~Impl()
{
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    r.all.erase(std::find(r.all.begin(), r.all.end(), this));
}

bool EventDispatcher::Impl::isCurrent() const
{
    return tCurrent == this;
}

bool EventDispatcher::Impl::startThread(const std::string& name)
{
    mName = name;
    {
        std::lock_guard<std::mutex> guard(mMutex);
        mHasThread = true;
    }
    ref();   // the thread's own
    const int err = pthread_create(&mThread, nullptr, &Impl::threadMain, this);
    if (err != 0) {
        KZ_LOG(0, "cannot start thread %s: %s", name.c_str(), strerror(err));
        std::vector<Event*> dropped;
        {
            std::lock_guard<std::mutex> guard(mMutex);
            mHasThread = false;
            mAccepting = false;
            takeAllLocked(dropped);
        }
        releaseAll(dropped);
        unref();
        return false;
    }
    std::lock_guard<std::mutex> guard(mMutex);
    mJoinable = true;
    return true;
}

void* EventDispatcher::Impl::threadMain(void* self)
{
    Impl* impl = static_cast<Impl*>(self);
    // The kernel keeps 15 characters of a thread name.
    pthread_setname_np(pthread_self(), impl->mName.substr(0, 15).c_str());
    tCurrent = impl;
    impl->loop();
    impl->finishLoop();
    tCurrent = nullptr;
    impl->unref();
    return nullptr;
}

void EventDispatcher::Impl::stopThread()
{
    bool joinable;
    {
        std::lock_guard<std::mutex> guard(mMutex);
        mStopping = true;
        wakeLocked();
        joinable = mJoinable;
        mJoinable = false;
    }
    if (!joinable)
        return;
    if (isCurrent())
        pthread_detach(mThread);   // the loop ends when the current event returns
    else
        pthread_join(mThread, nullptr);
}

void EventDispatcher::Impl::wake()
{
    mWake.notify_one();
}

void EventDispatcher::Impl::loop()
{
    std::unique_lock<std::mutex> lock(mMutex);
    while (!mStopping) {
        const long waitMs = runPending(lock, false);
        if (mStopping)
            break;
        if (waitMs == 0)
            continue;
        mSleeping = true;
        if (waitMs < 0)
            mWake.wait(lock);
        else
            mWake.wait_for(lock, std::chrono::milliseconds(waitMs));
        mSleeping = false;
    }
}

void EventDispatcher::Impl::moveDueTimersLocked(uint64_t now)
{
    while (!mTimers.empty() && mTimers.begin()->first <= now) {
        const auto first = mTimers.begin();
        const uint64_t due = first->first;
        const Timer timer = first->second;
        mTimers.erase(first);
        if (timer.periodMs != 0) {
            // A late tick is not made up for: the next one comes a full period on.
            uint64_t next = due + timer.periodMs;
            if (next <= now)
                next = now + timer.periodMs;
            timer.event->AddRef();   // the queued delivery holds its own reference
            mTimers.emplace(next, timer);
        }
        mQueue.push_back(Entry{timer.event, timer.target, nullptr});
    }
}

long EventDispatcher::Impl::runPending(std::unique_lock<std::mutex>& lock, bool batch)
{
    if (!mTimers.empty())
        moveDueTimersLocked(Clock::nowMs());
    size_t budget = batch ? mQueue.size() : SIZE_MAX;
    while (!mStopping && budget > 0 && !mQueue.empty()) {
        --budget;
        const Entry entry = mQueue.front();
        mQueue.pop_front();
        if (removingLocked(entry.target)) {
            // Queued by its receiver's agent as a removal waited for that
            // agent: dropped, as the removal would have.
            lock.unlock();
            entry.event->Release();
            lock.lock();
        } else {
            deliverUnlocked(lock, entry.event, entry.target);
        }
        if (entry.sync) {
            entry.sync->done = true;
            mSyncDone.notify_all();
        }
        if (!batch && !mTimers.empty())
            moveDueTimersLocked(Clock::nowMs());
    }
    // Time may have moved while events ran (a test clock advanced from
    // another thread wakes nobody who is not asleep): what fell due since
    // runs in the next round instead of waiting for a wake that never comes.
    if (!mTimers.empty())
        moveDueTimersLocked(Clock::nowMs());
    if (!mQueue.empty())
        return 0;
    if (mTimers.empty() || testClockInstalled())
        return -1;
    const uint64_t now = Clock::nowMs();
    const uint64_t due = mTimers.begin()->first;
    if (due <= now)
        return 0;
    const uint64_t wait = due - now;
    return wait > 24u * 3600 * 1000 ? 24L * 3600 * 1000 : static_cast<long>(wait);
}

void EventDispatcher::Impl::deliverUnlocked(std::unique_lock<std::mutex>& lock, Event* event,
                                            const void* target)
{
    mRunning = target;
    lock.unlock();
    deliverGuarded(event);
    event->Release();   // bound arguments go before a waiting removal returns
    lock.lock();
    mRunning = nullptr;
    if (!mRemoving.empty())
        mRanOut.notify_all();
}

bool EventDispatcher::Impl::runningLocked(const void* target) const
{
    return target && mRunning == target;
}

bool EventDispatcher::Impl::removingLocked(const void* target) const
{
    return target && std::find(mRemoving.begin(), mRemoving.end(), target) != mRemoving.end();
}

void EventDispatcher::Impl::takeAllLocked(std::vector<Event*>& out)
{
    bool freedSender = false;
    for (const Entry& e : mQueue) {
        out.push_back(e.event);
        if (e.sync) {
            e.sync->done = true;
            freedSender = true;
        }
    }
    mQueue.clear();
    for (const auto& t : mTimers)
        out.push_back(t.second.event);
    mTimers.clear();
    if (freedSender)
        mSyncDone.notify_all();
}

void EventDispatcher::Impl::finishLoop()
{
    std::vector<Event*> dropped;
    {
        std::lock_guard<std::mutex> guard(mMutex);
        mAccepting = false;
        mStopping = true;
        takeAllLocked(dropped);
    }
    releaseAll(dropped);
}

// ---------------------------------------------------------------------------
// EventDispatcher

EventDispatcher::EventDispatcher() : mImpl(new Impl) {}

EventDispatcher::EventDispatcher(Impl* impl) : mImpl(impl) {}

EventDispatcher::~EventDispatcher()
{
    std::vector<Event*> dropped;
    {
        std::lock_guard<std::mutex> guard(mImpl->mMutex);
        mImpl->mAccepting = false;
        mImpl->mStopping = true;
        mImpl->takeAllLocked(dropped);
        mImpl->wakeLocked();
    }
    releaseAll(dropped);
    mImpl->unref();
}

void EventDispatcher::sendEvent(Event* event)
{
    if (!event)
        return;
    const void* target = targetOf(event);
    event->AddRef();
    if (mImpl->post([&] { mImpl->mQueue.push_back(Impl::Entry{event, target, nullptr}); }))
        return;
    KZ_LOG(6, "dispatcher stopped: event %p dropped", static_cast<void*>(event));
    event->Release();
}

void EventDispatcher::sendTimedEvent(Event* event, unsigned delayMs)
{
    if (!event)
        return;
    const void* target = targetOf(event);
    event->AddRef();
    if (mImpl->post([&] { mImpl->mTimers.emplace(Clock::nowMs() + delayMs, Impl::Timer{event, target, 0}); }))
        return;
    KZ_LOG(6, "dispatcher stopped: timed event %p dropped", static_cast<void*>(event));
    event->Release();
}

void EventDispatcher::sendPeriodicEvent(Event* event, unsigned periodMs)
{
    if (!event)
        return;
    const unsigned period = periodMs ? periodMs : 1;   // a period of 0 would never let anything else run
    const void* target = targetOf(event);
    event->AddRef();
    if (mImpl->post([&] { mImpl->mTimers.emplace(Clock::nowMs() + period, Impl::Timer{event, target, period}); }))
        return;
    KZ_LOG(6, "dispatcher stopped: periodic event %p dropped", static_cast<void*>(event));
    event->Release();
}

void EventDispatcher::sendEventSync(Event* event)
{
    if (!event)
        return;
    if (isThreadCurrent()) {
        event->AddRef();
        struct Releaser {
            Event* e;
            ~Releaser() { e->Release(); }
        } releaser{event};
        deliver(event);   // a throw reaches the caller, as a direct call would
        return;
    }
    const void* target = targetOf(event);
    event->AddRef();
    Impl::SyncWait wait;
    {
        std::unique_lock<std::mutex> lock(mImpl->mMutex);
        if (mImpl->mAccepting && mImpl->mHasThread) {
            // Timers already due go first, whether or not the thread has
            // woken for them yet: a caller that moved a test clock and then
            // waits on the thread finds them run.
            if (!mImpl->mTimers.empty())
                mImpl->moveDueTimersLocked(Clock::nowMs());
            mImpl->mQueue.push_back(Impl::Entry{event, target, &wait});
            mImpl->wakeLocked();
            // Delivered, removed or dropped at shutdown: each sets done.
            mImpl->mSyncDone.wait(lock, [&wait] { return wait.done; });
            return;
        }
    }
    KZ_LOG(2, "dispatcher has no running thread: synchronous event %p dropped",
           static_cast<void*>(event));
    event->Release();
}

bool EventDispatcher::removeEvent(Event* event)
{
    if (!event)
        return false;
    std::vector<Event*> dropped;
    mImpl->removeIf([event](Event* e, const void*) { return e == event; }, dropped);
    // Released now, not at delivery: bound arguments go with the agent.
    releaseAll(dropped);
    return !dropped.empty();
}

void EventDispatcher::removeAgentsByReceiver(const void* receiver)
{
    if (!receiver)
        return;
    const auto ofReceiver = [receiver](Event*, const void* target) { return target == receiver; };
    std::vector<Event*> dropped;
    {
        std::unique_lock<std::mutex> lock(mImpl->mMutex);
        mImpl->removeIfLocked(ofReceiver, dropped);
        // From the dispatcher's own thread the agent under way is the one
        // the caller runs in: it cannot be waited for.
        if (!mImpl->isCurrent() && mImpl->runningLocked(receiver)) {
            // Meanwhile the loop drops what that agent queues for the
            // receiver instead of running it.
            auto& removing = mImpl->mRemoving;
            removing.push_back(receiver);
            const std::function<void()> hook = mImpl->mRemovalWaitHook;
            if (hook) {
                lock.unlock();
                hook();
                lock.lock();
            }
            mImpl->mRanOut.wait(lock, [&] { return !mImpl->runningLocked(receiver); });
            removing.erase(std::find(removing.begin(), removing.end(), receiver));
            mImpl->removeIfLocked(ofReceiver, dropped);
        }
    }
    releaseAll(dropped);
}

namespace {

// Reaches the inside of any dispatcher for the test hooks.
struct ImplOf : EventDispatcher {
    static Impl* get(EventDispatcher& dispatcher) { return dispatcher.*(&ImplOf::mImpl); }
};

} // namespace

void setRemovalWaitHook(EventDispatcher& dispatcher, std::function<void()> hook)
{
    EventDispatcher::Impl* impl = ImplOf::get(dispatcher);
    std::lock_guard<std::mutex> guard(impl->mMutex);
    impl->mRemovalWaitHook = std::move(hook);
}

void EventDispatcher::removeAll()
{
    std::vector<Event*> dropped;
    {
        std::lock_guard<std::mutex> guard(mImpl->mMutex);
        mImpl->takeAllLocked(dropped);
    }
    releaseAll(dropped);
}

bool EventDispatcher::isThreadCurrent() const
{
    return mImpl->isCurrent();
}

} // namespace Tolvane

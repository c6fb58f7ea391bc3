#pragma once

// Inside of the dispatcher, shared by the event thread and the selector.

#include "kz/EventDispatcher.h"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace Tolvane {

struct EventDispatcher::Impl
{
    Impl();
    virtual ~Impl();

    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    // Held by the dispatcher object and by its running thread: an owner
    // destroyed on its own thread leaves the loop a live state to end with.
    void ref() { mRefs.fetch_add(1, std::memory_order_relaxed); }
    void unref()
    {
        if (mRefs.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete this;
    }

    bool isCurrent() const;

    // Starts the thread that runs loop(). False when it could not be created.
    bool startThread(const std::string& name);
    // Asks the loop to end and joins it; from the loop's own thread the loop
    // ends after the current event and the thread is detached.
    void stopThread();

    // A caller posted something or time moved: get a sleeping loop going.
    // Called with mMutex held.
    void wakeLocked()
    {
        if (takeSleeperLocked())
            wake();
    }
    // Whether the loop sleeps and so needs a wake; the first caller to ask
    // takes that on, later ones need not. Called with mMutex held.
    bool takeSleeperLocked()
    {
        const bool sleeping = mSleeping;
        mSleeping = false;
        return sleeping;
    }
    // Gets the loop out of its wait. Callers that can do so after releasing
    // mMutex do: a loop woken while the waker still holds it wakes only to
    // wait for it.
    virtual void wake();
    // Queues an event (or a timer) and wakes a sleeping loop after mMutex is
    // released. False when the dispatcher no longer accepts events.
    template <class Queue>
    bool post(Queue queue)
    {
        bool waking = false;
        {
            std::lock_guard<std::mutex> guard(mMutex);
            if (!mAccepting)
                return false;
            queue();
            waking = takeSleeperLocked();
            if (waking)
                ref();   // the loop may deliver, end and let go of us before the wake
        }
        if (waking) {
            wake();
            unref();
        }
        return true;
    }
    // The thread body: run events until asked to stop.
    virtual void loop();

    struct SyncWait {
        bool done = false;
    };
    struct Entry {
        Event* event;
        const void* target;
        SyncWait* sync;   // null for an asynchronous event
    };
    struct Timer {
        Event* event;
        const void* target;
        unsigned periodMs;   // 0: once
    };

    // Moves the timers due now to the queue, then delivers queued events,
    // releasing mMutex around each delivery. With batch set, only what was
    // queued when it started, so a selector gets back to its descriptors.
    // Returns the milliseconds until the next timer; 0 when more is queued;
    // -1 when only a wake can bring work (nothing timed, or a test clock).
    long runPending(std::unique_lock<std::mutex>& lock, bool batch);

    // Moves the timers due by `now` to the queue, in due order. With mMutex
    // held.
    void moveDueTimersLocked(uint64_t now);

    // Takes every pending event out (their references go to `out`) and
    // frees every synchronous sender. With mMutex held.
    void takeAllLocked(std::vector<Event*>& out);
    // Takes out every pending event that matches pred(event, target); their
    // references go to `out`, their synchronous senders are freed.
    template <class Pred>
    void removeIf(Pred pred, std::vector<Event*>& out)
    {
        std::lock_guard<std::mutex> guard(mMutex);
        removeIfLocked(pred, out);
    }
    template <class Pred>
    void removeIfLocked(Pred pred, std::vector<Event*>& out)
    {
        bool freedSender = false;
        auto kept = mQueue.begin();   // one pass, keeping the order of the rest
        for (auto it = mQueue.begin(); it != mQueue.end(); ++it) {
            if (pred(it->event, it->target)) {
                out.push_back(it->event);
                if (it->sync) {
                    it->sync->done = true;
                    freedSender = true;
                }
            } else {
                *kept++ = *it;
            }
        }
        mQueue.erase(kept, mQueue.end());
        for (auto it = mTimers.begin(); it != mTimers.end();) {
            if (pred(it->second.event, it->second.target)) {
                out.push_back(it->second.event);
                it = mTimers.erase(it);
            } else {
                ++it;
            }
        }
        if (freedSender)
            mSyncDone.notify_all();
    }
    // The loop has ended: nothing is accepted any more, the rest is released.
    void finishLoop();

    // Delivers one event on the dispatcher's thread with mMutex held on entry
    // and on return, released around the call, which counts as running for
    // its target meanwhile.
    void deliverUnlocked(std::unique_lock<std::mutex>& lock, Event* event, const void* target);
    // Whether the loop delivers an agent of the target now; whether a
    // removal of its agents waits for that. With mMutex held.
    bool runningLocked(const void* target) const;
    bool removingLocked(const void* target) const;

    std::mutex mMutex;
    std::condition_variable mWake;   // the event thread sleeps here
    std::condition_variable mSyncDone;
    std::deque<Entry> mQueue;
    std::multimap<uint64_t, Timer> mTimers;   // by due time; equal times in sending order
    bool mAccepting = true;   // false once the thread has ended for good
    bool mStopping = false;
    bool mSleeping = false;
    bool mHasThread = false;  // a thread runs (or will run) this dispatcher
    // The target of the agent the loop delivers (null between events, or
    // for an event that is no agent). A synchronous send on the dispatcher's
    // own thread is a direct call of the caller's and not counted.
    const void* mRunning = nullptr;
    std::vector<const void*> mRemoving;   // receivers whose removal waits for mRunning
    std::condition_variable mRanOut;      // mRunning was cleared
    std::function<void()> mRemovalWaitHook;

private:
    static void* threadMain(void* self);

    std::atomic<int> mRefs{1};
    std::string mName;
    pthread_t mThread;
    bool mJoinable = false;
};

// Every dispatcher of the process, so that a test clock can wake them all.
void wakeAllDispatchers();
// While a test clock runs, time moves only when a test advances it.
bool testClockInstalled();

} // namespace Tolvane

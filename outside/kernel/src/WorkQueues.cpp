// Work queues: each queue is an event thread of its own that runs its items
// one after another; a delayed item is a timed event on it.

#include "Sched.h"

#include "kz/EventAgent.h"
#include "kz/Log.h"

#include <algorithm>
#include <set>
#include <vector>

KZ_LOG_MODULE()

struct kp_workqueue {
    std::string name;
    Tolvane::EventThread* thread = nullptr;
    std::set<Tolvane::Event*> pending;   // queued runs; guarded by gSched
    kp_work* running = nullptr;         // the item whose function runs; guarded by gSched
    unsigned visits = 0;                // forEachWorkDispatcher calls on thread; guarded by gSched
};

namespace kstandin {

namespace {

// Guarded by gSched.
std::vector<kp_workqueue*>& queues()
{
    static auto* all = new std::vector<kp_workqueue*>();
    return *all;
}

// One queueing of an item: the item points at it while it is pending; a
// cancelled run never touches the item.
class WorkEvent final : public Tolvane::EventAgent
{
public:
    WorkEvent(kp_workqueue* wq, kp_work* work) : mQueue(wq), mWork(work)
    {
        mEventCode = Tolvane::kEventAgentCode;
    }
    void deliver() override;
    void* getDeliveryTarget() const override { return mWork; }
    kp_work* work() const { return mWork; }

    bool cancelled = false;   // guarded by gSched

private:
    kp_workqueue* mQueue;
    kp_work* mWork;
};

void WorkEvent::deliver()
{
    kp_work_fn fn;
    {
        std::lock_guard<std::mutex> guard(gSched);
        if (cancelled)
            return;
        mWork->pending = nullptr;
        mQueue->pending.erase(this);
        mQueue->running = mWork;
        fn = mWork->fn;
        Release();   // the item's reference; the dispatcher still holds one
    }
    if (fn)
        fn(mWork);
    // The function may have freed its item: only the pointer is compared.
    std::lock_guard<std::mutex> guard(gSched);
    mQueue->running = nullptr;
    wakeLocked(&gCallbackDone);
}

bool cancelLocked(kp_work* work)
{
    auto* pending = static_cast<WorkEvent*>(work->pending);
    if (!pending)
        return false;
    pending->cancelled = true;
    work->pending = nullptr;
    work->wq->pending.erase(pending);
    work->wq->thread->removeEvent(pending);
    pending->Release();
    return true;
}

bool idle(void* work)
{
    for (kp_workqueue* wq : queues())
        if (wq->running == work)
            return false;
    return true;
}

bool unvisited(void* wq)
{
    return static_cast<kp_workqueue*>(wq)->visits == 0;
}

bool queueLocked(kp_workqueue* wq, kp_work* work, unsigned delayMs, bool delayed)
{
    if (work->pending)
        return false;
    auto* event = new WorkEvent(wq, work);
    event->AddRef();   // the item's, while pending
    work->pending = event;
    work->wq = wq;
    wq->pending.insert(event);
    if (delayed && delayMs > 0)
        wq->thread->sendTimedEvent(event, delayMs);
    else
        wq->thread->sendEvent(event);
    return true;
}

bool onQueueThread(kp_work* work)
{
    for (kp_workqueue* wq : queues())
        if (wq->running == work && wq->thread->isThreadCurrent())
            return true;
    return false;
}

} // namespace

void forEachWorkDispatcher(void (*fn)(Tolvane::EventDispatcher*, void*), void* context)
{
    // fn waits for the queue's thread, whose item may take gSched or destroy
    // another queue: it runs unlocked, with only its own queue held, and a
    // destroy waits for that. A queue destroyed before its turn is left out.
    std::vector<kp_workqueue*> all;
    {
        std::lock_guard<std::mutex> guard(gSched);
        all = queues();
    }
    for (kp_workqueue* wq : all) {
        {
            std::lock_guard<std::mutex> guard(gSched);
            // Only the address is compared: a queue made since at the same
            // one is a live queue too.
            if (std::find(queues().begin(), queues().end(), wq) == queues().end())
                continue;
            ++wq->visits;
        }
        fn(wq->thread, context);
        std::lock_guard<std::mutex> guard(gSched);
        --wq->visits;
        wakeLocked(&gCallbackDone);
    }
}

} // namespace kstandin

using namespace kstandin;

extern "C" {

struct kp_workqueue* kp_alloc_workqueue(const char* name, int flags, int maxActive)
{
    // One thread per queue runs its items in order, which every queue of
    // the modules asks for (ordered, or one item at a time per processor).
    (void)flags;
    (void)maxActive;
    if (!name || allocationFails())
        return nullptr;
    auto* wq = new kp_workqueue();
    wq->name = name;
    wq->thread = new Tolvane::EventThread(name);
    std::lock_guard<std::mutex> guard(gSched);
    queues().push_back(wq);
    return wq;
}

void kp_flush_workqueue(struct kp_workqueue* wq)
{
    if (!wq)
        return;
    // Everything queued before it has run once a run of nothing has.
    struct Nothing final : Tolvane::EventAgent {
        Nothing() { mEventCode = Tolvane::kEventAgentCode; }
        void deliver() override {}
        void* getDeliveryTarget() const override { return nullptr; }
    };
    Tolvane::Event* barrier = new Nothing();
    barrier->AddRef();
    wq->thread->sendEventSync(barrier);
    barrier->Release();
}

void kp_destroy_workqueue(struct kp_workqueue* wq)
{
    if (!wq)
        return;
    mightSleep("destroy_workqueue");
    current();   // the wait below needs our task; making one takes the task lock
    kp_flush_workqueue(wq);
    {
        std::unique_lock<std::mutex> lock(gSched);
        // Delayed items still waiting never run; their owners see them idle.
        while (!wq->pending.empty()) {
            auto* event = static_cast<WorkEvent*>(*wq->pending.begin());
            event->cancelled = true;
            event->work()->pending = nullptr;
            wq->pending.erase(wq->pending.begin());
            event->Release();
        }
        auto& all = queues();
        for (auto it = all.begin(); it != all.end(); ++it) {
            if (*it == wq) {
                all.erase(it);
                break;
            }
        }
        // A settle that took the queue before it left the list may still be
        // calling into its thread.
        waitLocked(lock, &gCallbackDone, &unvisited, wq, -1, 0);
    }
    delete wq->thread;
    delete wq;
}

void kp_init_work(struct kp_work* work, kp_work_fn fn)
{
    std::lock_guard<std::mutex> guard(gSched);
    work->fn = fn;
    work->wq = nullptr;
    work->pending = nullptr;
}

void kp_init_delayed_work(struct kp_delayed_work* work, kp_work_fn fn)
{
    kp_init_work(&work->work, fn);
}

bool kp_queue_work(struct kp_workqueue* wq, struct kp_work* work)
{
    if (!wq || !work)
        return false;
    std::lock_guard<std::mutex> guard(gSched);
    return queueLocked(wq, work, 0, false);
}

bool kp_queue_delayed_work(struct kp_workqueue* wq, struct kp_delayed_work* work, unsigned delayMs)
{
    if (!wq || !work)
        return false;
    std::lock_guard<std::mutex> guard(gSched);
    return queueLocked(wq, &work->work, delayMs, true);
}

bool kp_delayed_work_pending(struct kp_delayed_work* work)
{
    std::lock_guard<std::mutex> guard(gSched);
    return work->work.pending != nullptr;
}

bool kp_cancel_work_sync(struct kp_work* work)
{
    current();
    std::unique_lock<std::mutex> lock(gSched);
    const bool wasPending = cancelLocked(work);
    if (!onQueueThread(work))
        waitLocked(lock, &gCallbackDone, &idle, work, -1, 0);
    return wasPending;
}

bool kp_cancel_delayed_work(struct kp_delayed_work* work)
{
    std::lock_guard<std::mutex> guard(gSched);
    return cancelLocked(&work->work);
}

bool kp_cancel_delayed_work_sync(struct kp_delayed_work* work)
{
    return kp_cancel_work_sync(&work->work);
}

struct kp_delayed_work* kp_to_delayed_work(struct kp_work* work)
{
    return kp_container_of(work, struct kp_delayed_work, work);
}

} // extern "C"

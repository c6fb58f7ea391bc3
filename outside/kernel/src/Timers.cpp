// Kernel timers on the "ktimer" thread, which plays timer context.

#include "Sched.h"

#include "kz/EventAgent.h"
#include "kz/Log.h"

KZ_LOG_MODULE()

namespace kstandin {

namespace {

// One arming of a timer. The timer points at it while it is pending; a
// superseded or deleted arming is cancelled and never touches the timer.
class TimerEvent final : public Tolvane::EventAgent
{
public:
    explicit TimerEvent(kp_timer* timer) : mTimer(timer) { mEventCode = Tolvane::kEventAgentCode; }
    void deliver() override;
    void* getDeliveryTarget() const override { return mTimer; }

    bool cancelled = false;   // guarded by gSched

private:
    kp_timer* mTimer;
};

// The timer whose callback runs now; guarded by gSched.
kp_timer* gRunning = nullptr;

void TimerEvent::deliver()
{
    {
        std::lock_guard<std::mutex> guard(gSched);
        if (cancelled)
            return;
        mTimer->pending = nullptr;
        gRunning = mTimer;
        Release();   // the timer's reference; the dispatcher still holds one
    }
    void (*fn)(unsigned long) = mTimer->fn;
    const unsigned long data = mTimer->data;
    {
        AtomicScope atomic;
        if (fn)
            fn(data);
    }
    // The callback may have freed the timer: only the pointer is compared.
    std::lock_guard<std::mutex> guard(gSched);
    gRunning = nullptr;
    wakeLocked(&gCallbackDone);
}

// Takes the pending arming back; with gSched held. True when one was pending.
bool cancelLocked(kp_timer* t)
{
    auto* pending = static_cast<TimerEvent*>(t->pending);
    if (!pending)
        return false;
    pending->cancelled = true;
    t->pending = nullptr;
    timerThread()->removeEvent(pending);
    pending->Release();
    return true;
}

bool timerIdle(void* t)
{
    return gRunning != t;
}

} // namespace

Tolvane::EventDispatcher* timerThread()
{
    static Tolvane::EventThread* thread = new Tolvane::EventThread("ktimer");   // lives as long as the process
    return thread;
}

} // namespace kstandin

using namespace kstandin;

extern "C" {

void kp_setup_timer(struct kp_timer* t, void (*fn)(unsigned long), unsigned long data)
{
    std::lock_guard<std::mutex> guard(gSched);
    t->fn = fn;
    t->data = data;
    t->pending = nullptr;
}

int kp_mod_timer(struct kp_timer* t, unsigned delayMs)
{
    std::lock_guard<std::mutex> guard(gSched);
    const bool wasPending = cancelLocked(t);
    auto* event = new TimerEvent(t);
    event->AddRef();   // the timer's, while pending
    t->pending = event;
    // A timer fires at the next tick at the soonest: one due "now" again
    // from its own callback would otherwise never let time pass.
    timerThread()->sendTimedEvent(event, delayMs == 0 ? 1 : delayMs);
    return wasPending ? 1 : 0;
}

int kp_del_timer(struct kp_timer* t)
{
    std::lock_guard<std::mutex> guard(gSched);
    return cancelLocked(t) ? 1 : 0;
}

int kp_del_timer_sync(struct kp_timer* t)
{
    current();
    std::unique_lock<std::mutex> lock(gSched);
    const bool wasPending = cancelLocked(t);
    // From inside its own callback the run in progress is the caller.
    if (!timerThread()->isThreadCurrent())
        waitLocked(lock, &gCallbackDone, &timerIdle, t, -1, 0);
    return wasPending ? 1 : 0;
}

} // extern "C"

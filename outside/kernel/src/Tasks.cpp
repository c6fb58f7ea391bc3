// Tasks, sleeping and the locks built on sleeping.

#include "Sched.h"

#include "kmodhost/KernelHost.h"

#include "kz/Clock.h"
#include "kz/EventAgent.h"
#include "kz/Log.h"

#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <thread>
#include <system_error>

// Gives each thread a kp_task and puts it to sleep on that task's condition variable until a
// condition, a timeout or a signal ends the wait. waitLocked is the centre: mutexes, semaphores,
// plain sleeps and event waits are calls to it with different conditions, and wakeLocked makes
// sleepers test theirs again. Queues, owners, counts and sleep state are guarded by gSched, while
// a second lock guards the map from ids to tasks and is taken first when both are needed. A thread
// therefore calls current() before it locks gSched to sleep.
KZ_LOG_MODULE()

namespace kstandin {

std::mutex gSched;
// Shared by waiters for different callbacks, so a wake here says only that some callback ended;
// each waiter tests its own condition again.
kp_waitq gCallbackDone;

namespace {

// Every task by id, for signals. Never taken inside gSched, as current()
// takes it to make a task and callers make theirs before they sleep.
std::mutex gTasksLock;
// Guarded by gTasksLock.
std::map<int, kp_task*>& tasks()
{
    // Never destroyed, so a thread ending late in process exit can still erase its entry.
    static auto* all = new std::map<int, kp_task*>();
    return *all;
}

thread_local kp_task* tCurrent = nullptr;
// Both counts are per thread and nest; sleeping is allowed only while both are zero.
thread_local int tAtomic = 0;
thread_local int tIrqOff = 0;

// The task of a thread the stand-in did not start; ends with the thread.
struct ForeignTask {
    kp_task task;
    ForeignTask()
    {
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        task.comm = name;
        task.pid = static_cast<int>(syscall(SYS_gettid));
        std::lock_guard<std::mutex> guard(gTasksLock);
        tasks()[task.pid] = &task;
    }
    ~ForeignTask()
    {
        std::lock_guard<std::mutex> guard(gTasksLock);
        tasks().erase(task.pid);
        if (tCurrent == &task)
            tCurrent = nullptr;
    }
};

thread_local std::unique_ptr<ForeignTask> tForeign;

// Appends at the tail; gSched must be held. The queue links the caller's own waiter and allocates
// nothing, so the waiter must stay alive until it is dequeued.
void enqueueImpl(kp_waitq* q, kp_waiter* w)
{
    w->next = nullptr;
    w->prev = q->last;
    if (q->last)
        q->last->next = w;
    else
        q->first = w;
    q->last = w;
}

void dequeueImpl(kp_waitq* q, kp_waiter* w)
{
    if (w->prev)
        w->prev->next = w->next;
    else
        q->first = w->next;
    if (w->next)
        w->next->prev = w->prev;
    else
        q->last = w->prev;
    w->next = w->prev = nullptr;
}

// Ends a timed sleep: shared with the queued event, which may still be
// delivered after the sleeper has gone.
struct TimeoutState {
    // A plain pointer is enough: waitLocked clears active before it returns, and deliver() does
    // not touch the task after that.
    kp_task* task;
    bool active = true;    // guarded by gSched
    bool expired = false;  // guarded by gSched
};

class TimeoutEvent final : public Tolvane::EventAgent
{
public:
    explicit TimeoutEvent(std::shared_ptr<TimeoutState> state) : mState(std::move(state))
    {
        mEventCode = Tolvane::kEventAgentCode;
    }
    void deliver() override
    {
        std::lock_guard<std::mutex> guard(gSched);
        if (!mState->active)
            return;
        mState->expired = true;
        mState->task->cv.notify_all();
    }
    void* getDeliveryTarget() const override { return mState.get(); }

private:
    std::shared_ptr<TimeoutState> mState;
};

// The condition of a plain sleep: only the timeout, or a signal if the sleep allows one, can end
// it.
bool never(void*)
{
    return false;
}

} // namespace

// The first call on a thread not started by kp_kthread_run registers a task and takes gTasksLock.
// Made under gSched, that call could deadlock against signal(), which takes the two locks the
// other way round.
kp_task* current()
{
    if (tCurrent)
        return tCurrent;
    tForeign = std::make_unique<ForeignTask>();
    tCurrent = &tForeign->task;
    return tCurrent;
}

void mightSleep(const char* what)
{
    if (tAtomic > 0 || tIrqOff > 0) {
        KZ_LOG(0, "BUG: %s in atomic context (task %s)", what, current()->comm.c_str());
        abort();
    }
}

AtomicScope::AtomicScope()
{
    ++tAtomic;
}

AtomicScope::~AtomicScope()
{
    --tAtomic;
}

// Returns 1 when cond held, 0 on timeout, -EINTR on a signal. A negative timeoutMs waits without
// limit and 0 only tests. cond runs with gSched held and may take what it tests for, so once it
// has returned true it must not be called again.
long waitLocked(std::unique_lock<std::mutex>& lock, kp_waitq* q, bool (*cond)(void*), void* arg, long timeoutMs,
                int flags)
{
    kp_task* self = current();
    // Tested before the signal, so a free mutex is taken even with a signal pending.
    if (cond(arg))
        return 1;
    if (timeoutMs == 0)
        return 0;
    if ((flags & KP_WAIT_INTERRUPTIBLE) && self->sigpending)
        return -EINTR;
    kp_waiter waiter{nullptr, nullptr, self};
    if (q)
        enqueueImpl(q, &waiter);
    std::shared_ptr<TimeoutState> timeout;
    Tolvane::Event* timer = nullptr;
    if (timeoutMs > 0) {
        timeout = std::make_shared<TimeoutState>();
        timeout->task = self;
        timer = new TimeoutEvent(timeout);
        // Without this reference the event could be gone after delivery, and removeEvent below
        // would get a dead pointer.
        timer->AddRef();   // ours, to take it back
        timerThread()->sendTimedEvent(timer, static_cast<unsigned>(timeoutMs));
    }
    long result;
    for (;;) {
        // Looked at first on every round: a wake that arrives together with the timeout still
        // counts as success.
        if (cond(arg)) {
            result = 1;
            break;
        }
        if ((flags & KP_WAIT_INTERRUPTIBLE) && self->sigpending) {
            result = -EINTR;
            break;
        }
        if (timeout && timeout->expired) {
            result = 0;
            break;
        }
        self->sleeping = true;
        // Gives up gSched while asleep and holds it again on return. Wakers change state and
        // notify under gSched, so no wake can fall between the tests above and this wait; a
        // spurious one just goes round again.
        self->cv.wait(lock);
        self->sleeping = false;
    }
    // The waiter lives on this stack frame and must leave the queue before the return.
    if (q)
        dequeueImpl(q, &waiter);
    if (timer) {
        // The timer thread may already be in deliver(), blocked on gSched; it will then find the
        // state inactive and do nothing.
        timeout->active = false;
        timerThread()->removeEvent(timer);
        timer->Release();
    }
    return result;
}

// Wakes every waiter and hands nothing over: each tests its condition again once it gets gSched,
// and those that lose sleep on.
void wakeLocked(kp_waitq* q)
{
    for (kp_waiter* w = q->first; w; w = w->next) {
        w->task->woken = true;
        w->task->cv.notify_all();
    }
}

void enqueueLocked(kp_waitq* q, kp_waiter* w)
{
    enqueueImpl(q, w);
}

void dequeueLocked(kp_waitq* q, kp_waiter* w)
{
    dequeueImpl(q, w);
}

} // namespace kstandin

using namespace kstandin;

extern "C" {

const char* kp_current_comm(void)
{
    return current()->comm.c_str();
}

int kp_current_pid(void)
{
    return current()->pid;
}

bool kp_signal_pending(void)
{
    return current()->sigpending;
}

int kp_smp_processor_id(void)
{
    const int cpu = sched_getcpu();
    // Folds the host's processors into the range: with KP_NR_CPUS at 4, processor 5 reads as 1.
    // Threads on different processors can thus share an id.
    return cpu < 0 ? 0 : cpu % KP_NR_CPUS;
}

bool kp_in_atomic(void)
{
    return tAtomic > 0 || tIrqOff > 0;
}

bool kp_irqs_disabled(void)
{
    return tIrqOff > 0;
}

u64 kp_ktime_get_us(void)
{
    // The clock counts milliseconds, so the result moves in steps of 1000 and shorter intervals
    // read as 0.
    return Tolvane::Clock::nowMs() * 1000u;
}

unsigned long kp_jiffies(void)
{
    return static_cast<unsigned long>(Tolvane::Clock::nowMs() * KP_HZ / 1000u);
}

unsigned long kp_msecs_to_jiffies(unsigned ms)
{
    // Widened first so that the product cannot wrap at 32 bits. Rounds down: at a KP_HZ of 100, 15
    // ms gives 1 and 9 ms gives 0.
    return static_cast<unsigned long>(static_cast<u64>(ms) * KP_HZ / 1000u);
}

// cond is called under gSched, so it must not call anything that locks it, such as kp_wake_up or
// kp_mutex_is_locked.
long kp_wait_event(struct kp_waitq* q, bool (*cond)(void*), void* arg, long timeoutMs, int flags)
{
    if (!q || !cond)
        return -EINVAL;
    mightSleep("wait");
    current();
    std::unique_lock<std::mutex> lock(gSched);
    return waitLocked(lock, q, cond, arg, timeoutMs, flags);
}

void kp_wake_up(struct kp_waitq* q)
{
    if (!q)
        return;
    std::lock_guard<std::mutex> guard(gSched);
    wakeLocked(q);
}

void kp_msleep(unsigned ms)
{
    mightSleep("msleep");
    current();
    std::unique_lock<std::mutex> lock(gSched);
    // A zero would make waitLocked return at once without sleeping, so it becomes 1 ms.
    waitLocked(lock, nullptr, &never, nullptr, ms == 0 ? 1 : ms, 0);
}

// Does not call mightSleep, so it may be used with a spin lock held.
void kp_mdelay(unsigned ms)
{
    // A spin on the box; here the thread may as well give the core away.
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Returns the milliseconds left when a signal cuts the sleep short: 100 asked and a signal after
// 30 gives 70. A full sleep gives 0.
unsigned long kp_msleep_interruptible(unsigned ms)
{
    mightSleep("msleep_interruptible");
    const uint64_t until = Tolvane::Clock::nowMs() + ms;
    current();
    std::unique_lock<std::mutex> lock(gSched);
    if (waitLocked(lock, nullptr, &never, nullptr, ms == 0 ? 1 : ms, KP_WAIT_INTERRUPTIBLE) == 0)
        return 0;
    const uint64_t now = Tolvane::Clock::nowMs();
    return now >= until ? 0 : static_cast<unsigned long>(until - now);
}

// ---- mutexes and semaphores: an acquisition is a condition that takes

namespace {

// Test and take are one step because gSched is held. An owner that locks again finds itself as
// owner and waits forever.
bool takeMutex(void* m)
{
    kp_mutex* mutex = static_cast<kp_mutex*>(m);
    if (mutex->owner)
        return false;
    mutex->owner = current();
    return true;
}

bool takeSemaphore(void* s)
{
    kp_semaphore* sem = static_cast<kp_semaphore*>(s);
    if (sem->count <= 0)
        return false;
    --sem->count;
    return true;
}

} // namespace

void kp_mutex_lock(struct kp_mutex* m)
{
    mightSleep("mutex_lock");
    current();
    std::unique_lock<std::mutex> lock(gSched);
    // With no limit and no signals allowed, the wait can only end with the mutex taken, so the
    // result is not needed.
    waitLocked(lock, &m->waiters, &takeMutex, m, -1, 0);
}

int kp_mutex_lock_interruptible(struct kp_mutex* m)
{
    mightSleep("mutex_lock_interruptible");
    current();
    std::unique_lock<std::mutex> lock(gSched);
    return waitLocked(lock, &m->waiters, &takeMutex, m, -1, KP_WAIT_INTERRUPTIBLE) == 1 ? 0 : -EINTR;
}

void kp_mutex_unlock(struct kp_mutex* m)
{
    std::lock_guard<std::mutex> guard(gSched);
    if (m->owner != current()) {
        KZ_LOG(0, "BUG: mutex %p released by %s, which does not hold it", static_cast<void*>(m),
               current()->comm.c_str());
        abort();
    }
    m->owner = nullptr;
    // The mutex is free at this point, so a newcomer may take it before any of the woken waiters.
    wakeLocked(&m->waiters);
}

bool kp_mutex_is_locked(struct kp_mutex* m)
{
    std::lock_guard<std::mutex> guard(gSched);
    return m->owner != nullptr;
}

void kp_sema_init(struct kp_semaphore* s, int count)
{
    std::lock_guard<std::mutex> guard(gSched);
    s->count = count;
    // Forgets any waiters, so nobody may be sleeping on the semaphore when it is initialised.
    s->waiters.first = s->waiters.last = nullptr;
}

void kp_down(struct kp_semaphore* s)
{
    mightSleep("down");
    current();
    std::unique_lock<std::mutex> lock(gSched);
    waitLocked(lock, &s->waiters, &takeSemaphore, s, -1, 0);
}

int kp_down_interruptible(struct kp_semaphore* s)
{
    mightSleep("down_interruptible");
    current();
    std::unique_lock<std::mutex> lock(gSched);
    return waitLocked(lock, &s->waiters, &takeSemaphore, s, -1, KP_WAIT_INTERRUPTIBLE) == 1 ? 0 : -EINTR;
}

// Neither sleeps nor checks who calls, so a timer callback may use it. With two sleepers at count
// 0, the count becomes 1, both wake, one takes it and the other sleeps again.
void kp_up(struct kp_semaphore* s)
{
    std::lock_guard<std::mutex> guard(gSched);
    ++s->count;
    wakeLocked(&s->waiters);
}

// ---- spin locks: a zeroed pthread mutex is an unlocked one

static_assert(sizeof(pthread_mutex_t) <= sizeof(kp_spinlock::impl), "spin lock storage too small");

void kp_spin_lock(struct kp_spinlock* l)
{
    pthread_mutex_lock(reinterpret_cast<pthread_mutex_t*>(l->impl.bytes));
    // From here until the unlock, a call that may sleep on this thread aborts in mightSleep.
    ++tAtomic;
}

void kp_spin_unlock(struct kp_spinlock* l)
{
    --tAtomic;
    pthread_mutex_unlock(reinterpret_cast<pthread_mutex_t*>(l->impl.bytes));
}

unsigned long kp_spin_lock_irqsave(struct kp_spinlock* l)
{
    pthread_mutex_lock(reinterpret_cast<pthread_mutex_t*>(l->impl.bytes));
    ++tIrqOff;
    // The state is a count, so nested sections need nothing saved and the caller's flags carry no
    // information.
    return 0;
}

void kp_spin_unlock_irqrestore(struct kp_spinlock* l, unsigned long flags)
{
    (void)flags;
    --tIrqOff;
    pthread_mutex_unlock(reinterpret_cast<pthread_mutex_t*>(l->impl.bytes));
}

// ---- kernel threads

struct kp_task* kp_kthread_run(int (*fn)(void*), void* arg, const char* name)
{
    if (!fn || allocationFails())
        return nullptr;
    auto* task = new kp_task();
    task->comm = std::string(name ? name : "").substr(0, KP_TASK_COMM_LEN - 1);
    task->kthread = true;
    task->fn = fn;
    task->arg = arg;
    // The id is known once the thread runs; wait for it, so that a signal
    // can name the task as soon as it exists.
    std::unique_lock<std::mutex> lock(gSched);
    try {
        // gSched is held while the thread starts, so it cannot publish its pid before the wait
        // below has begun.
        task->thread = std::thread([task] {
            pthread_setname_np(pthread_self(), task->comm.c_str());
            // Set before fn runs, or current() would make a second, foreign task for this thread.
            tCurrent = task;
            const int pid = static_cast<int>(syscall(SYS_gettid));
            {
                std::lock_guard<std::mutex> guard(gTasksLock);
                tasks()[pid] = task;
            }
            {
                std::lock_guard<std::mutex> guard(gSched);
                task->pid = pid;
                task->cv.notify_all();
            }
            const int result = task->fn(task->arg);
            {
                std::lock_guard<std::mutex> guard(gTasksLock);
                // Taken out before the thread ends, so signal() cannot find a task that
                // kp_kthread_stop has deleted.
                tasks().erase(pid);
            }
            std::lock_guard<std::mutex> guard(gSched);
            task->result = result;
        });
    } catch (const std::system_error& e) {
        KZ_LOG(1, "cannot start kernel thread %s: %s", task->comm.c_str(), e.what());
        lock.unlock();
        delete task;
        return nullptr;
    }
    task->cv.wait(lock, [task] { return task->pid != 0; });
    return task;
}

// Joins the thread, returns what fn returned and frees the task, so the pointer is dead
// afterwards. A thread that has already finished still needs this call. Foreign tasks are refused,
// as they belong to their threads.
int kp_kthread_stop(struct kp_task* task)
{
    if (!task || !task->kthread)
        return -EINVAL;
    mightSleep("kthread_stop");
    {
        std::lock_guard<std::mutex> guard(gSched);
        task->shouldStop = true;
        // Only makes a sleeper test again: a wait whose condition ignores kp_kthread_should_stop
        // sleeps on, and the join below waits with it.
        task->cv.notify_all();
    }
    // Joined without gSched, which the thread needs to store its result and finish.
    task->thread.join();
    const int result = task->result;
    delete task;
    return result;
}

// Takes no lock on a kernel thread, so a wait condition may call it under gSched.
bool kp_kthread_should_stop(void)
{
    kp_task* self = current();
    return self->kthread && self->shouldStop;
}

const char* kp_task_comm(const struct kp_task* task)
{
    return task ? task->comm.c_str() : "";
}

int kp_task_pid(const struct kp_task* task)
{
    return task ? task->pid : 0;
}

} // extern "C"

namespace kmodhost {

// The flag stays set until clearSignal(), so interruptible waits keep returning -EINTR until then.
// Other waits wake, test again and sleep on.
void signal(int pid)
{
    std::lock_guard<std::mutex> tasksGuard(gTasksLock);   // keeps the task while it is signalled
    auto it = tasks().find(pid);
    if (it == tasks().end()) {
        KZ_LOG(2, "no task %d to signal", pid);
        return;
    }
    std::lock_guard<std::mutex> guard(gSched);
    it->second->sigpending = true;
    it->second->cv.notify_all();
}

void clearSignal()
{
    kp_task* self = current();
    std::lock_guard<std::mutex> guard(gSched);
    self->sigpending = false;
}

int currentPid()
{
    return current()->pid;
}

// True only for a thread inside waitLocked's wait; one blocked on a spin lock or in a join does
// not count. An unknown pid gives false.
bool isSleeping(int pid)
{
    std::lock_guard<std::mutex> tasksGuard(gTasksLock);
    auto it = tasks().find(pid);
    if (it == tasks().end())
        return false;
    std::lock_guard<std::mutex> guard(gSched);
    return it->second->sleeping;
}

} // namespace kmodhost

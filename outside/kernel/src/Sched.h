#pragma once

// Inside of the kernel stand-in: tasks, the scheduler's lock and the
// threads that play timer and work-queue context.
//
// One lock, gSched, guards every sleeping primitive (wait queues, mutexes,
// semaphores, pending timers and work items) as a uniprocessor kernel's
// run queue lock would; each task sleeps on a condition variable of its own
// under it. Time-outs are timed events on the "ktimer" thread, so they run
// on Tolvane::Clock and a test clock holds them.

#include "kprim.h"

#include "kz/EventDispatcher.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

struct kp_task {
    std::string comm;   // at most 15 characters
    int pid = 0;
    std::condition_variable cv;   // waits under gSched
    // Read without gSched too, so that a wait's condition may ask.
    std::atomic<bool> sigpending{false};
    bool woken = false;           // a wait queue it sleeps on was woken; guarded by gSched
    bool sleeping = false;        // guarded by gSched
    // Kernel threads only.
    bool kthread = false;
    std::atomic<bool> shouldStop{false};
    std::thread thread;
    int (*fn)(void*) = nullptr;
    void* arg = nullptr;
    int result = 0;
};

// A task's place on a wait queue.
struct kp_waiter {
    kp_waiter* next;
    kp_waiter* prev;
    kp_task* task;
};

namespace kstandin {

extern std::mutex gSched;

// With gSched held.
void enqueueLocked(kp_waitq* q, kp_waiter* w);
void dequeueLocked(kp_waitq* q, kp_waiter* w);

// The calling thread's task, made on first use for threads the stand-in did
// not start (named after the thread).
kp_task* current();

// Aborts when the caller may not sleep: a kernel would report scheduling
// while atomic, and a module that does so is broken on the box.
void mightSleep(const char* what);

// Timer context, for timer callbacks and what the ktimer thread runs.
struct AtomicScope {
    AtomicScope();
    ~AtomicScope();
};

// The thread of timer context. Made on first use; lives as long as the
// process.
Tolvane::EventDispatcher* timerThread();

// Sleeps on q (null: on nothing but the time-out) with gSched held in
// `lock` until cond(arg), a signal (interruptible) or the time-out.
long waitLocked(std::unique_lock<std::mutex>& lock, kp_waitq* q, bool (*cond)(void*), void* arg, long timeoutMs,
                int flags);

// Wakes every sleeper of q; with gSched held.
void wakeLocked(kp_waitq* q);

// The last call's end is awaited by del_timer_sync / cancel_work_sync:
// wakes those sleepers.
extern kp_waitq gCallbackDone;

// Whether an allocation fails now (the injected fault); counts one.
bool allocationFails();

// Every work queue's dispatcher, for settle(). fn runs without gSched; a
// destroy of the queue it is given waits for it to return (so fn must not
// destroy that queue), and a queue destroyed earlier is not given.
void forEachWorkDispatcher(void (*fn)(Tolvane::EventDispatcher*, void*), void* context);

// Host reset hooks of the parts.
void resetFiles();
void resetMtd();

} // namespace kstandin

/*
 * Wraps pthread mutexes, optionally recursive, and condition variables whose timed waits run on
 * the monotonic clock. A waiter passes in the Mutex it holds; pthread releases it during the wait
 * and takes it again before returning.
 */
#include "kz/Mutex.h"

#include <cerrno>
#include <ctime>

namespace Tolvane {

Mutex Mutex::mCriticalSection(false);

Mutex::Mutex(bool recursive)
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, recursive ? PTHREAD_MUTEX_RECURSIVE : PTHREAD_MUTEX_NORMAL);
    pthread_mutex_init(&mMutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

Mutex::Mutex(const char*, bool recursive) : Mutex(recursive) {}

Mutex::~Mutex()
{
    // The reference-count lock stays usable to the process's very end: a
    // thread that runs until then (a server's selector) still counts
    // references while the static objects are destroyed.
    if (this == &mCriticalSection)
        return;
    pthread_mutex_destroy(&mMutex);
}

Condition::Condition()
{
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    // Must be the clock Wait reads for its deadline; it also keeps changes of the wall clock from
    // stretching or cutting a wait.
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&mCond, &attr);
    pthread_condattr_destroy(&attr);
}

Condition::~Condition()
{
    pthread_cond_destroy(&mCond);
}

bool Condition::Wait(Mutex& mutex)
{
    return pthread_cond_wait(&mCond, &mutex.mMutex) == 0;
}

// False means the time ran out. True can also be a spurious wakeup, so callers recheck their
// condition; 0 ms waits without limit.
bool Condition::Wait(Mutex& mutex, unsigned ms)
{
    if (ms == 0)
        return Wait(mutex);
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += ms / 1000;
    deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    // tv_nsec must stay below one second: 2500 ms from 10.7 s gives 12 s and 1200000000 ns,
    // carried to 13 s and 200000000 ns.
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    return pthread_cond_timedwait(&mCond, &mutex.mMutex, &deadline) != ETIMEDOUT;
}

void Condition::Signal()
{
    pthread_cond_signal(&mCond);
}

void Condition::Broadcast()
{
    pthread_cond_broadcast(&mCond);
}

} // namespace Tolvane

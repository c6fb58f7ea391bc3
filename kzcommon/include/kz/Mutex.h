#pragma once

#include <pthread.h>

namespace Tolvane {

// A pthread mutex; made with true it may be locked again by the thread that
// holds it (several device and controller locks rely on that).
class Mutex
{
public:
    explicit Mutex(bool recursive = false);
    Mutex(const char* name, bool recursive);
    ~Mutex();

    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void Lock() { pthread_mutex_lock(&mMutex); }
    void Unlock() { pthread_mutex_unlock(&mMutex); }
    bool TryLock() { return pthread_mutex_trylock(&mMutex) == 0; }

    // The one process-wide lock that guards every reference count.
    static void EnterCriticalSection() { mCriticalSection.Lock(); }
    static void ExitCriticalSection() { mCriticalSection.Unlock(); }
    static Mutex mCriticalSection;

private:
    friend class Condition;
    pthread_mutex_t mMutex;
};

// Holds a mutex for the scope.
class AutoLock
{
public:
    explicit AutoLock(Mutex& mutex) : mMutex(mutex) { mMutex.Lock(); }
    explicit AutoLock(Mutex* mutex) : mMutex(*mutex) { mMutex.Lock(); }
    ~AutoLock() { mMutex.Unlock(); }

    AutoLock(const AutoLock&) = delete;
    AutoLock& operator=(const AutoLock&) = delete;

private:
    Mutex& mMutex;
};

// Waits on the monotonic clock, so a server that sets the wall clock cannot
// stretch or cut a time-out.
class Condition
{
public:
    Condition();
    ~Condition();

    Condition(const Condition&) = delete;
    Condition& operator=(const Condition&) = delete;

    // The mutex is held on entry and on return. True when signalled.
    bool Wait(Mutex& mutex);
    // ms == 0 waits without limit; false when the time ran out.
    bool Wait(Mutex& mutex, unsigned ms);
    void Signal();
    void Broadcast();

private:
    pthread_cond_t mCond;
};

} // namespace Tolvane

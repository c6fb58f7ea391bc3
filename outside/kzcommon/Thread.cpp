/*
 * Runs a subclass's Run on a pthread that can be collected and started again. mStarted says that a
 * thread still has to be joined, mRunning that its Run has not ended yet. Stop merely asks; Join
 * does the waiting.
 */
#include "kz/Thread.h"

#include "kz/Log.h"

#include <climits>
#include <cstring>

KZ_LOG_MODULE()

namespace Tolvane {

Thread::Thread(const char* name, int priority, int stackSize)
    : mName(name ? name : ""), mPriority(priority), mStackSize(stackSize), mThread(),
      mStarted(false), mRunning(false), mStopRequested(false)
{
}

Thread::~Thread()
{
    Join();
}

bool Thread::Start()
{
    if (mStarted) {
        if (mRunning) {
            KZ_LOG(2, "thread %s already runs", mName.c_str());
            return false;
        }
        Join();   // ended earlier: collect it before starting again
    }
    mStopRequested = false;
    // Set before the thread exists: set afterwards, it could overwrite the false left by a Run
    // that ended quickly.
    mRunning = true;

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // Zero or less keeps the system's default size; smaller values are raised to the minimum.
    if (mStackSize > 0)
        pthread_attr_setstacksize(&attr, mStackSize < PTHREAD_STACK_MIN ? PTHREAD_STACK_MIN
                                                                        : static_cast<size_t>(mStackSize));
    const int err = pthread_create(&mThread, &attr, &Thread::entry, this);
    pthread_attr_destroy(&attr);
    if (err != 0) {
        mRunning = false;
        KZ_LOG(0, "cannot start thread %s: %s", mName.c_str(), strerror(err));
        return false;
    }
    mStarted = true;
    return true;
}

void* Thread::entry(void* self)
{
    Thread* thread = static_cast<Thread*>(self);
    // The kernel keeps 15 characters of a thread name.
    pthread_setname_np(pthread_self(), thread->mName.substr(0, 15).c_str());
    thread->Run();
    thread->mRunning = false;
    return nullptr;
}

void Thread::Stop()
{
    // Set first, so that OnStop already finds the request in place.
    mStopRequested = true;
    OnStop();
}

void Thread::Join()
{
    if (!mStarted)
        return;
    mStarted = false;
    // A thread cannot join itself, so a Join from inside Run detaches it instead.
    if (pthread_equal(pthread_self(), mThread))
        pthread_detach(mThread);
    else
        pthread_join(mThread, nullptr);
}

} // namespace Tolvane

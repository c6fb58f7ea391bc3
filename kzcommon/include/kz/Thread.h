#pragma once

#include <pthread.h>

#include <atomic>
#include <string>

namespace Tolvane {

// A named thread. Stop() only asks: it calls OnStop() and sets a flag that
// the body polls; it interrupts no wait. The owner joins before it deletes.
class Thread
{
public:
    Thread(const char* name, int priority = 0, int stackSize = 0);
    virtual ~Thread();   // joins a thread still running

    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    bool Start();        // false when the thread could not be created or still runs
    void Stop();
    // Waits for the body to end. From the thread itself it only detaches, so
    // a body that ends its own owner does not wait for itself.
    void Join();

    bool isRunning() const { return mRunning; }
    bool isStopRequested() const { return mStopRequested; }
    const std::string& getName() const { return mName; }

protected:
    virtual void Run() = 0;      // the thread body
    virtual void OnStop() {}     // called by Stop(), on the caller's thread

private:
    static void* entry(void* self);

    std::string mName;
    [[maybe_unused]] int mPriority;   // accepted for the callers; the scheduler's default is kept
    int mStackSize;
    pthread_t mThread;
    bool mStarted;               // a thread exists that nobody joined yet
    std::atomic<bool> mRunning;
    std::atomic<bool> mStopRequested;
};

} // namespace Tolvane

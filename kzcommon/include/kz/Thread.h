#pragma once

#include <pthread.h>
#include <string>

namespace Tolvane {

// A named thread. Stop() only asks: it calls OnStop() and sets a flag that
// the body polls; it interrupts no wait.
class Thread
{
public:
    Thread(const char* name, int priority = 0, int stackSize = 0);
    virtual ~Thread();   // joins a thread still running

    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    bool Start();        // false when the thread could not be created
    void Stop();
    void Join();

    bool isRunning() const;
    bool isStopRequested() const;
    const std::string& getName() const { return mName; }

protected:
    virtual void Run() = 0;      // the thread body
    virtual void OnStop() {}     // called by Stop(), on the caller's thread

private:
    static void* entry(void* self);

    std::string mName;
    int mPriority;
    int mStackSize;
    pthread_t mThread;
    bool mStarted;
    volatile bool mRunning;
    volatile bool mStopRequested;
};

} // namespace Tolvane

#pragma once

#include "kz/Thread.h"

#include <atomic>

namespace Tolvane {

// A thread whose body is one member function of a receiver. The function
// polls isStopRequested() through the Runnable it owns and returns when it
// is set; the flag is clear again once the function has returned.
template <class T>
class Runnable : public Thread
{
public:
    typedef void (T::*Method)();

    Runnable(const char* name, T* receiver, Method method)
        : Thread(name, 0, 0), mReceiver(receiver), mMethod(method), mStopRequested(false)
    {
    }
    // The body uses the members below: it must have ended before they go.
    ~Runnable() override { Join(); }

    bool isStopRequested() const { return mStopRequested; }

protected:
    void Run() override
    {
        (mReceiver->*mMethod)();
        mStopRequested = false;
    }
    void OnStop() override { mStopRequested = true; }

private:
    T* mReceiver;
    Method mMethod;
    std::atomic<bool> mStopRequested;
};

} // namespace Tolvane

/*
 * Hands out one shared event thread, made on first request. The lock guards its pointer and the
 * shutdown flag; after shutdown getDispatcher returns null.
 */
#include "kz/TimerManager.h"

#include <mutex>

namespace Tolvane {

struct TimerManager::Impl {
    std::mutex lock;
    EventThread* thread = nullptr;
    bool shutDown = false;
};

TimerManager::TimerManager() : mImpl(new Impl) {}

TimerManager* TimerManager::getInstance()
{
    static TimerManager* instance = new TimerManager;
    return instance;
}

EventDispatcher* TimerManager::getDispatcher()
{
    std::lock_guard<std::mutex> guard(mImpl->lock);
    if (!mImpl->thread && !mImpl->shutDown)
        mImpl->thread = new EventThread("TimerManager");
    return mImpl->thread;
}

void TimerManager::shutdown()
{
    EventThread* thread;
    {
        std::lock_guard<std::mutex> guard(mImpl->lock);
        mImpl->shutDown = true;
        thread = mImpl->thread;
        mImpl->thread = nullptr;
    }
    // Deleted outside the lock, so an event still running there can call getDispatcher without
    // deadlock.
    delete thread;
}

} // namespace Tolvane

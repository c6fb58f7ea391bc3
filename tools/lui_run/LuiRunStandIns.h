#pragma once

// lui_run's stand-in for the part of the box around a factory reset: the
// updater's boot supervisor answering the download-count request.

#include "IStatusUpdateListener.h"
#include "StatusManager.h"
#include "kz/EventDispatcher.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

namespace lui_run {

// The updater's boot supervisor: answers the answerOn-th "IPC Clear Download
// Count Event" at once with "Software Download Count Cleared Event" (0:
// never), on a thread of its own as another process would.
class UpdaterStandIn final : public IStatusUpdateListener
{
public:
    static constexpr const char* kRequest = "IPC Clear Download Count Event";

    explicit UpdaterStandIn(std::function<void(const std::string&)> note)
        : mNote(std::move(note)), mThread("lui_run::upd")
    {
    }
    void listen()
    {
        StatusManager* status = StatusManager::getInstance(false);
        status->registerListener(this, &mThread);
        status->registerForEvent(this, EventKeys{kRequest});
    }
    void forget()
    {
        StatusManager* status = StatusManager::getInstance(false);
        status->unregisterForEvent(this, EventKeys{kRequest});
        status->unregisterListener(this);
    }
    void notifyEventPosted(std::string name, std::string) override
    {
        if (name != kRequest)
            return;
        int request;
        {
            std::lock_guard<std::mutex> guard(mLock);
            request = ++mRequests;
        }
        mChanged.notify_all();
        const bool answer = answerOn != 0 && request == answerOn;
        mNote("updater clear-count request " + std::to_string(request) + (answer ? ", answered" : ""));
        if (answer)
            StatusManager::getInstance(false)->postEvent("Software Download Count Cleared Event", "", 0);
    }
    // False when fewer requests came within the bound.
    bool waitForRequests(int count)
    {
        std::unique_lock<std::mutex> lock(mLock);
        return mChanged.wait_for(lock, std::chrono::seconds(10), [&] { return mRequests >= count; });
    }

    std::atomic<int> answerOn{1};

private:
    std::function<void(const std::string&)> mNote;
    std::mutex mLock;
    std::condition_variable mChanged;
    int mRequests = 0;
    Tolvane::EventThread mThread;
};

} // namespace lui_run

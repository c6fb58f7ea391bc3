#pragma once

// lui_run's stand-ins for the parts of the box around a settings push and a
// factory reset: the on-screen notice's part of a pushed refresh, and the
// updater's boot supervisor answering the download-count request.

#include "LocalUI.h"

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

// The notices' part of a pushed refresh: the refresh notice comes up on
// "Settings Refresh Started Event", the settings are applied on "Settings
// Refresh Apply Event", and the notice goes once they have been. Registered
// on the LUI thread, as the notices' provider is.
class RefreshNotice final : public IStatusUpdateListener
{
public:
    static constexpr const char* kStarted = "Settings Refresh Started Event";
    static constexpr const char* kApply = "Settings Refresh Apply Event";

    RefreshNotice(pavo_localui::LocalUI* ui, std::function<void(const std::string&)> note)
        : mUI(ui), mNote(std::move(note))
    {
    }
    void listen(Tolvane::EventThread* luiThread)
    {
        StatusManager* status = StatusManager::getInstance(false);
        status->registerListener(this, luiThread);
        status->registerForEvent(this, EventKeys{kStarted, kApply});
    }
    void forget()
    {
        StatusManager* status = StatusManager::getInstance(false);
        status->unregisterForEvent(this, EventKeys{kStarted, kApply});
        status->unregisterListener(this);
    }
    void notifyEventPosted(std::string name, std::string) override
    {
        if (name == kStarted) {
            mNote("notice refresh shown");
            mUI->handleSettingsRefreshStarted();
        } else if (name == kApply) {
            mUI->handleSettingsRefreshApply();
            mUI->handleSettingsRefreshFinished();
            mNote("notice refresh gone");
        }
    }

private:
    pavo_localui::LocalUI* mUI;
    std::function<void(const std::string&)> mNote;
};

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

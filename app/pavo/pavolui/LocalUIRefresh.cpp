// Settings pushed from outside, the factory reset and the clearing of the
// software download count.

#include "LocalUI.h"

#include "StatusManager.h"

#include "kz/EventAgent.h"
#include "kz/Log.h"
#include "pavocommon/PavoAssets.h"

#include <cassert>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <unistd.h>

KZ_LOG_MODULE()

#define PAVO_ASSERT_LUI_THREAD() assert(!mLuiThread || mLuiThread->isThreadCurrent())

namespace pavo_localui {

namespace {

const char kRefreshCompleted[] = "Settings Refresh Completed Event";
const char kRefreshError[] = "Settings Refresh Error Event";
const char kClearDownloadCount[] = "IPC Clear Download Count Event";
const char kDownloadCount[] = "Software Download Count";
const char kLastDownload[] = "Last Software Download";

constexpr int kClearTries = 3;
constexpr unsigned kClearWaitMs = 2000;

// Removes a file of the storage folder when it is there; a failure is
// logged and the reset goes on.
void removeStorageFile(const std::string& storage, const char* name, const char* what)
{
    const std::string path = storage + (storage.empty() || storage.back() == '/' ? "" : "/") + name;
    if (access(path.c_str(), F_OK) != 0)
        return;
    if (unlink(path.c_str()) != 0)
        KZ_LOG(0, "Could not delete %s %s: %s", what, path.c_str(), strerror(errno));
    else
        KZ_LOG(5, "LocalUI: removed %s", path.c_str());
}

} // namespace

// ---------------------------------------------------------------------------
// Settings refresh

void LocalUI::handleSettingsRefreshStarted()
{
    if (!mLuiThread || mLuiThread->isThreadCurrent())
        doSetSettingsRefresh(true);
    else
        (new Tolvane::SyncEventAgent1<LocalUI, bool>(this, &LocalUI::doSetSettingsRefresh, true))->send(mLuiThread);
}

void LocalUI::handleSettingsRefreshFinished()
{
    if (!mLuiThread || mLuiThread->isThreadCurrent())
        doSetSettingsRefresh(false);
    else
        (new Tolvane::SyncEventAgent1<LocalUI, bool>(this, &LocalUI::doSetSettingsRefresh, false))->send(mLuiThread);
}

void LocalUI::doSetSettingsRefresh(bool running)
{
    KZ_LOG(5, "LocalUI: settings refresh %s", running ? "running, the power key waits" : "over");
    mSettingsRefreshInProgress = running;
}

void LocalUI::handleSettingsRefreshApply()
{
    if (!mLuiThread || mLuiThread->isThreadCurrent())
        doSettingsRefreshApply();
    else
        (new Tolvane::SyncEventAgent0<LocalUI>(this, &LocalUI::doSettingsRefreshApply))->send(mLuiThread);
}

void LocalUI::doSettingsRefreshApply()
{
    PAVO_ASSERT_LUI_THREAD();
    KZ_LOG(4, "Beginning KDX setting refresh");
    doRefreshProviders(false);
    // The pusher hears "completed" only for settings that will survive a
    // restart.
    if (mSettingsManager && mSettingsManager->Save()) {
        StatusManager::getInstance(false)->postEvent(kRefreshCompleted, "", 0);
        return;
    }
    KZ_LOG(0, "LocalUI: the refreshed settings could not be saved, the refresh is reported failed");
    StatusManager::getInstance(false)->postEvent(kRefreshError, "Failed to save settings", 0);
}

void LocalUI::refreshProviders(bool reset)
{
    if (!mLuiThread || mLuiThread->isThreadCurrent())
        doRefreshProviders(reset);
    else
        (new Tolvane::SyncEventAgent1<LocalUI, bool>(this, &LocalUI::doRefreshProviders, reset))->send(mLuiThread);
}

void LocalUI::doRefreshProviders(bool reset)
{
    PAVO_ASSERT_LUI_THREAD();
    KZ_LOG(5, "LocalUI: %u providers refresh their settings%s", unsigned(mProviders.size()),
           reset ? " after a reset" : "");
    // A copy: a provider may stop elements while it refreshes.
    const std::vector<Tolvane::SmartPtr<ComponentProvider>> providers = mProviders;
    for (const auto& provider : providers)
        provider->RefreshSettings(reset);
}

void LocalUI::resetToFactoryDefaultsProviders()
{
    if (!mLuiThread || mLuiThread->isThreadCurrent())
        doResetToFactoryDefaultsProviders();
    else
        (new Tolvane::SyncEventAgent0<LocalUI>(this, &LocalUI::doResetToFactoryDefaultsProviders))->send(mLuiThread);
}

void LocalUI::doResetToFactoryDefaultsProviders()
{
    PAVO_ASSERT_LUI_THREAD();
    const std::vector<Tolvane::SmartPtr<ComponentProvider>> providers = mProviders;
    for (const auto& provider : providers)
        provider->ResetToFactoryDefaults();
}

// ---------------------------------------------------------------------------
// Factory reset

bool LocalUI::resetToFactoryDefaults()
{
    if (onLuiThread())
        return doResetToFactoryDefaults();
    return callOnLuiThread("resetToFactoryDefaults", "", [this] { return doResetToFactoryDefaults(); });
}

bool LocalUI::doResetToFactoryDefaults()
{
    PAVO_ASSERT_LUI_THREAD();
    // The shut-down releases the settings manager and the providers on this
    // thread: once it has run, a reset could only be half done.
    if (mShutDown) {
        KZ_LOG(2, "LocalUI: shut down, the factory reset is not begun");
        return false;
    }
    KZ_LOG(2, "LocalUI: resetting to factory defaults");
    if (mSettingsManager) {
        if (!mSettingsManager->Reset())
            KZ_LOG(0, "LocalUI: the settings did not go back to their defaults, the reset goes on");
        if (!mSettingsManager->Save())
            KZ_LOG(0, "LocalUI: the default settings could not be saved, the reset goes on");
    }
    doRefreshProviders(true);
    doResetToFactoryDefaultsProviders();
    const std::string storage = pavo_common::PavoAssets::getSingleton()->getStoragePath();
    KZ_LOG(6, "remove RID file: path: %s, name %s", storage.c_str(), "server_rid.dat");
    removeStorageFile(storage, "server_rid.dat", "Server RID file");
    KZ_LOG(6, "remove server info file: path: %s, name %s", storage.c_str(), "defaultserver");
    removeStorageFile(storage, "defaultserver", "server info file");
    return true;
}

// ---------------------------------------------------------------------------
// Download count

bool LocalUI::clearDownloadCount()
{
    if (mLuiThread && mLuiThread->isThreadCurrent()) {
        KZ_LOG(0, "LocalUI: the download count cannot be cleared on the LUI thread, which carries the answer");
        return false;
    }
    std::lock_guard<std::mutex> one(mDownloadCountLock);
    StatusManager* status = StatusManager::getInstance(false);
    bool answered = false;
    for (int attempt = 1; attempt <= kClearTries && !answered && !mShutDown; ++attempt) {
        std::unique_lock<std::mutex> lock(mDownloadAnswerLock);
        const uint64_t answersBefore = mDownloadAnswers;
        const uint64_t wait = ++mDownloadWaitsStarted;
        lock.unlock();
        // The wait is timed by an event of the LUI thread, on the clock the
        // rest of the local UI keeps (a test clock steps it).
        Tolvane::SmartPtr<Tolvane::AsyncEventAgent1<LocalUI, uint64_t>> timer;
        if (mLuiThread) {
            timer = new Tolvane::AsyncEventAgent1<LocalUI, uint64_t>(this, &LocalUI::downloadCountWaitExpired, wait);
            timer->sendTimed(mLuiThread, kClearWaitMs);
        }
        KZ_LOG(4, "send clear download count message");
        status->postEvent(kClearDownloadCount, "", 0);
        lock.lock();
        // An answer counts from the moment the request is sent, even one
        // that comes before the wait begins. A shut-down takes our timer off
        // the LUI thread and ends listening for the answer: nothing else
        // would end the wait.
        auto done = [&] {
            return mDownloadAnswers != answersBefore || mDownloadWaitsExpired == wait || mShutDown;
        };
        if (timer)
            mDownloadAnswered.wait(lock, done);
        else
            mDownloadAnswered.wait_for(lock, std::chrono::milliseconds(kClearWaitMs), done);
        answered = mDownloadAnswers != answersBefore;
        lock.unlock();
        if (timer && mLuiThread)
            timer->remove(mLuiThread);
    }
    if (!answered && mShutDown) {
        KZ_LOG(2, "LocalUI: shut down while clearing the download count; the statuses stay as they are");
        return false;
    }
    if (!answered) {
        KZ_LOG(2, "Did not get response trying to clear download count (tried %d times)", kClearTries);
        return false;
    }
    KZ_LOG(2, "Clearing StatusManager values for SW download count");
    status->postStatus(kDownloadCount, "0");
    status->postStatus(kLastDownload, "0x0");
    return true;
}

void LocalUI::endDownloadCountWaits()
{
    // Taken and let go so that a clearing between its test and its wait
    // cannot miss the news.
    {
        std::lock_guard<std::mutex> hold(mDownloadAnswerLock);
    }
    mDownloadAnswered.notify_all();
}

void LocalUI::downloadCountCleared()
{
    {
        std::lock_guard<std::mutex> hold(mDownloadAnswerLock);
        ++mDownloadAnswers;
    }
    KZ_LOG(5, "LocalUI: the updater cleared its download count");
    mDownloadAnswered.notify_all();
}

void LocalUI::downloadCountWaitExpired(uint64_t wait)
{
    {
        std::lock_guard<std::mutex> hold(mDownloadAnswerLock);
        mDownloadWaitsExpired = wait;
    }
    mDownloadAnswered.notify_all();
}

} // namespace pavo_localui

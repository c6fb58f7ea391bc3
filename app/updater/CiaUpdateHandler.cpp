/*
 * Asks a selected server for a newer image, offers it to the user and installs it, or installs an
 * image from a local file. Checks and the server-driven update run on mHandlerThread; status
 * callbacks arrive on mStatusThread and either queue a check or wake the offer that waits for an
 * answer. A check goes from runConnectAndCheck() through doCheckImage() to offerUpdate() or, in
 * autonomous mode, straight to performUpdate(). That update stops the client, downloads,
 * validates, flashes and ends the process, after a failed step as well. mImage carries the image
 * from validation to flashing, so validation has to come first.
 */
#include "CiaUpdateHandler.h"

#include "BootVars.h"
#include "BoxProcesses.h"
#include "ImageDownload.h"
#include "ImageManager.h"
#include "ImageManagerFactory.h"
#include "UpdateFlashManagerCallback.h"

#include "IInputDispatcher.h"
#include "IRenderingService.h"
#include "StatusManager.h"
#include "StatusNames.h"
#include "flashkeeper/FlashManager.h"
#include "kz/BoxPath.h"
#include "kz/EventDispatcher.h"
#include "kz/Log.h"
#include "pavocommon/PavoAssets.h"
#include "pavocommon/StringManager.h"
#include "pavocommon/StringParser.h"
#include "platform/Q600BcmPlatformSettings.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

KZ_LOG_MODULE()

namespace pavo_boot {

namespace {

const Tolvane::Q600BcmPlatformSettings gPlatform;

constexpr const char* kMarkerFolder = "/tmp/";
constexpr uint32_t kAutonomousRefreshes = 5;
constexpr int kLastPostWaitMs = 2000;

// Nominal seconds for the log lines, whatever the test scaling.
constexpr unsigned kDeclinedRetrySeconds = 3600;
constexpr unsigned kAutonomousRecheckSeconds = 300;
constexpr unsigned kDiscoveryRetrySeconds = 5;

// _exit() runs no exit handlers or static destructors, so threads still at work do not lose
// objects under their feet. It does not flush stdio either, hence the two flushes before it.
void endAtOnce(int status)
{
    fflush(stdout);
    fflush(stderr);
    _exit(status);
}

// Boxes that run the diagnostics daemon and the key tap beside the client
// application; an update stops them too.
bool runsKdxAndTapline()
{
    const std::string model = gPlatform.getModel();
    if (model == "Q600" || model == "Q620" || model == "Q630")
        return true;
    // These two models count only with manufacturer id 500; the three above count with any
    // manufacturer.
    return (model == "Q410" || model == "Q400") && gPlatform.getManufacturerId() == "500";
}

} // namespace

CiaUpdateHandler::CiaUpdateHandler(pavo_rvu_cia_upnp::IRvuCiaUPnPControl* control,
                                   pavo_rendering::IRenderingService* rendering, bool testMode,
                                   const UpdateTimes& times)
    : mControl(control),
      mRendering(rendering),
      mBlitter(nullptr),
      mDisplayService(nullptr),
      mGraphicsBuffer(nullptr),
      mFont(nullptr),
      mGraphicsReady(false),
      mTimes(times),
      mTestMode(testMode),
      mHasSelectedServer(false),
      mAnswered(false),
      mAccepted(false),
      mClosing(false),
      mSubscribed(false),
      mAutonomous(false),
      mUpdating(false),
      mLedOn(true),
      mRetryPending(false),
      mScheduled(false),
      mStrings(pavo_common::StringManager::getSingleton()),
      mFlash(FlashManager::getInstance()),
      mImageManager(ImageManagerFactory::createImageManager()),
      mBootVars(BootVars::getInstance()),
      mStatus(StatusManager::getInstance(false)),
      mUpdateCallback(nullptr),
      mResumeCallback(nullptr),
      mProcessEnd(&endAtOnce),
      mConnectAndCheckEvent(
          new Tolvane::AsyncEventAgent0<CiaUpdateHandler>(this, &CiaUpdateHandler::connectAndCheckImage)),
      mStatusThread("CiaUpdateStatusCallback", 0),
      mHandlerThread("CiaUpdateHandler", 0)
{
    // Both references taken here are given back at the end of the destructor, after the threads
    // that use them have been shut down.
    if (mControl)
        mControl->AddRef();
    if (mRendering)
        mRendering->AddRef();
    mServers.reserve(32);

    char make[64] = "";
    char model[64] = "";
    char mfgBuildId[64] = "";
    int major = 0;
    int minor = 0;
    // The version found here is what checkImage() later sends to the server as the box's own. When
    // none can be read, mInputs keeps its initial values and checks still run.
    if (mImageManager->getLastSuccessfulUpdateVersion(make, model, mfgBuildId, major, minor)) {
        mInputs.manufacturer = make;
        mInputs.modelName = model;
        mInputs.softwareMajorVersion = major;
        mInputs.softwareMinorVersion = minor;
    } else {
        KZ_LOG(1, "invalid current boot version");
    }

    if (!mStrings)
        KZ_LOG(2, "Could not get string manager.");
    if (mTestMode)
        KZ_LOG(5, "Starting updater in test mode.");

    // Last: from here on callbacks come.
    mStatus->registerListener(this, &mStatusThread);
    mStatus->registerForEvent(this, EventKeys{pavo_status::kIPCUpdateAcceptedEvent,
                                              pavo_status::kIPCUpdateDeclinedEvent});
    mStatus->registerForStatus(this, StatusKeys{pavo_status::kSelectedServer});
}

CiaUpdateHandler::~CiaUpdateHandler()
{
    // Whatever waits on the handler's thread gives up, so that it can end
    // (and let go of the offer mutex that status callbacks may wait for).
    mClosing = true;
    {
        // The lock is taken although only the condition is touched: a waiter that tested mClosing
        // just before it was set is then already inside Wait, so the broadcast reaches it. Without
        // the lock it could fall between the test and the Wait, and the waiter would sleep out its
        // full time.
        Tolvane::AutoLock hold(mPauseLock);
        mPauseCondition.Broadcast();
    }
    {
        Tolvane::AutoLock hold(mOfferMutex);
        mOfferCondition.Broadcast();
    }
    // Listening ends first, so that no new callbacks are queued while the two threads are being
    // shut down.
    mStatus->unregisterListener(this);
    mHandlerThread.removeAgentsByReceiver(this);
    mHandlerThread.shutdown();
    mStatusThread.shutdown();
    // The control point must not call a handler that is gone.
    if (mControl && mSubscribed)
        mControl->unsubscribeClientImageManager();
    if (mLedThread) {
        mLedThread->removeAgentsByReceiver(this);
        mLedThread->shutdown();
    }
    mConnectAndCheckEvent = nullptr;
    mLedEvent = nullptr;
    releaseGraphics();
    if (mRendering)
        mRendering->Release();
    if (mControl)
        mControl->Release();
}

// ---------------------------------------------------------------------------
// Callers' threads

void CiaUpdateHandler::handleNewImageIdReceived()
{
    KZ_LOG(5, "NewImageID received from server - invoke CheckImage");
    doCheckImage(false);
}

// Asks for a check at once, in place of one still waiting in the queue. mScheduled makes
// connectAndCheckImage() call the resume callback after its run, even if that run stopped early,
// for instance for want of a server. The mutex is held through a running check, so the caller may
// wait here for as long as that check takes, including its wait for the user's answer.
void CiaUpdateHandler::scheduleConnectAndCheckImage()
{
    Tolvane::AutoLock hold(mHandlerMutex);
    mConnectAndCheckEvent->remove(&mHandlerThread);
    mScheduled = true;
    mConnectAndCheckEvent->send(&mHandlerThread);
}

void CiaUpdateHandler::registerUpdateCallback(UpdateCallback* callback)
{
    setCallback(mUpdateCallback, callback);
}

void CiaUpdateHandler::registerResumeS2LowPowerCallback(UpdateCallback* callback)
{
    setCallback(mResumeCallback, callback);
}

void CiaUpdateHandler::setCallbackWaitHook(std::function<void()> hook)
{
    std::lock_guard<std::mutex> hold(mCallbackLock);
    mCallbackWaitHook = std::move(hook);
}

// Swaps the callback in the slot and returns when the replaced one is no longer running, so its
// owner may then free it. There is no wait when nothing was replaced, when the same callback is
// set again, when another callback is running, or when the caller is itself inside the replaced
// callback, where waiting would never end.
void CiaUpdateHandler::setCallback(UpdateCallback*& slot, UpdateCallback* callback)
{
    std::unique_lock<std::mutex> lock(mCallbackLock);
    UpdateCallback* const replaced = slot;
    slot = callback;
    // The owner of the one replaced frees it once we return: a call of it
    // under way on another thread is waited for.
    if (!replaced || replaced == callback || mCalling != replaced ||
        mCallingThread == std::this_thread::get_id())
        return;
    if (mCallbackWaitHook) {
        // The hook is copied and run without the lock, so it may register callbacks or let the
        // running one finish. The wait below tests its condition first and returns at once if the
        // call ended in the meantime.
        const std::function<void()> hook = mCallbackWaitHook;
        lock.unlock();
        hook();
        lock.lock();
    }
    mCallbackEnded.wait(lock, [&] { return mCalling != replaced; });
}

void CiaUpdateHandler::callBack(UpdateCallback*& slot)
{
    UpdateCallback* callback;
    {
        std::lock_guard<std::mutex> hold(mCallbackLock);
        callback = slot;
        if (!callback)
            return;
        // Recorded under the same lock as the read of the slot: a registration either comes first
        // and this call sees its new value, or comes later and finds mCalling set and waits.
        mCalling = callback;
        mCallingThread = std::this_thread::get_id();
    }
    // Not under the lock: the callback takes its owner's locks, which a
    // registration may hold.
    callback->callback();
    {
        std::lock_guard<std::mutex> hold(mCallbackLock);
        mCalling = nullptr;
        mCallingThread = std::thread::id();
    }
    mCallbackEnded.notify_all();
}

void CiaUpdateHandler::handleServerDisconnect()
{
    // On the handler's own thread the work is done before this returns; from other threads it is
    // only queued, so the old selection may still stand for a while after the call.
    if (mHandlerThread.isThreadCurrent()) {
        doHandleServerDisconnect();
        return;
    }
    (new Tolvane::AsyncEventAgent0<CiaUpdateHandler>(this, &CiaUpdateHandler::doHandleServerDisconnect))
        ->send(&mHandlerThread);
}

void CiaUpdateHandler::doHandleServerDisconnect()
{
    KZ_LOG(2, "Deselect RVU server and clear current list of servers...");
    if (mControl)
        mControl->unsubscribeClientImageManager();
    mHasSelectedServer = false;
    mSubscribed = false;
    if (mControl)
        mControl->setServerSelection(nullptr);
    mHandlerThread.removeAgentsByReceiver(this);
    mServers.clear();
}

bool CiaUpdateHandler::resetBootVariables()
{
    return mBootVars->putDefaults();
}

bool CiaUpdateHandler::dumpImageHdr(bool booted, char* out, uint32_t size)
{
    return mImageManager->dumpImageHeader(booted, out, size);
}

// ---------------------------------------------------------------------------
// Status-manager callbacks, on "CiaUpdateStatusCallback"

void CiaUpdateHandler::notifyStatusChanged(StatusMap values)
{
    const auto selected = values.find(pavo_status::kSelectedServer);
    if (selected == values.end())
        return;
    {
        Tolvane::AutoLock hold(mUdnLock);
        mSelectedUdn = selected->second;
    }
    // The new UDN is stored before the check is queued, so the check reads it. Removing the queued
    // check first keeps repeated selections from piling up, and also ends a timed recheck that was
    // meant for the previous selection. An empty UDN queues nothing.
    mConnectAndCheckEvent->remove(&mHandlerThread);
    if (!selected->second.empty())
        mConnectAndCheckEvent->send(&mHandlerThread);
    else
        mAutonomous = false;
}

void CiaUpdateHandler::notifyEventPosted(std::string name, std::string value)
{
    // Held through an update that has started: answers that come later wait.
    Tolvane::AutoLock hold(mOfferMutex);
    if (name == pavo_status::kIPCUpdateAcceptedEvent) {
        // The value sent with an acceptance names the language for the update's texts. A missing
        // or unusable language is only logged; the acceptance stands.
        mAccepted = true;
        if (value.empty()) {
            KZ_LOG(2, "No language information sent with response.");
        } else if (!mStrings) {
            KZ_LOG(1, "No string manager. Could not set language to %s.", value.c_str());
        } else if (!mStrings->setStringLibrary(value, pavo_common::StringParser::getStringsFromXML)) {
            KZ_LOG(1, "Could not set language to %s.", value.c_str());
        }
    } else if (name == pavo_status::kIPCUpdateDeclinedEvent) {
        mAccepted = false;
    } else {
        return;
    }
    // Reached only for the two answers. One that arrives while no offer is open does no harm to
    // the next, because offerUpdate() clears mAnswered before it posts its event.
    mAnswered = true;
    mOfferCondition.Broadcast();
}

// ---------------------------------------------------------------------------
// Checks, on "CiaUpdateHandler"

void CiaUpdateHandler::connectAndCheckImage()
{
    // The flag is taken and cleared under the mutex, but the callback runs after it is released,
    // so other threads can schedule the next check while the callback is at work.
    bool scheduled;
    {
        Tolvane::AutoLock hold(mHandlerMutex);
        runConnectAndCheck();
        scheduled = mScheduled;
        mScheduled = false;
    }
    if (scheduled)
        callBack(mResumeCallback);
}

void CiaUpdateHandler::refreshServers()
{
    mServers = mControl ? mControl->getRvuServers() : std::vector<pavo_rvu_cia_upnp::RvuServer>();
}

// Selects a server and checks it for an image. With the UDN kAutonomousSearch the first server
// found will do, no subscription is made, and the check repeats after autonomousRecheckMs. With
// any other UDN that very server is needed; it is looked for again after discoveryRetryMs until it
// shows up, and is then subscribed to, so that later image notices reach
// handleNewImageIdReceived(). Runs with mHandlerMutex held.
void CiaUpdateHandler::runConnectAndCheck()
{
    std::string udn;
    {
        Tolvane::AutoLock hold(mUdnLock);
        udn = mSelectedUdn;
    }
    if (udn.empty()) {
        KZ_LOG(6, "No server UDN specified, not starting search");
        return;
    }
    if (!mControl)
        return;   // a local-file update: no server to ask

    const pavo_rvu_cia_upnp::RvuServer* server = nullptr;
    if (udn == kAutonomousSearch) {
        mAutonomous = true;
        KZ_LOG(4, "Finding server to query avaliable image");
        // Up to five refreshes follow each other without a pause, ending with the first that finds
        // a server. A list left from an earlier check is used as it is, with no refresh.
        for (uint32_t i = 0; i < kAutonomousRefreshes && mServers.empty(); ++i)
            refreshServers();
        if (mServers.empty()) {
            KZ_LOG(4, "No servers found during autonomous image check, retrying again in %u seconds...",
                   kAutonomousRecheckSeconds);
            mConnectAndCheckEvent->sendTimed(&mHandlerThread, mTimes.autonomousRecheckMs);
            return;
        }
        server = &mServers.front();
    } else {
        mAutonomous = false;
        KZ_LOG(4, "Finding server with UDN [%s] to query avaliable image", udn.c_str());
        auto byUdn = [&]() -> const pavo_rvu_cia_upnp::RvuServer* {
            for (const pavo_rvu_cia_upnp::RvuServer& known : mServers)
                if (known.udn == udn)
                    return &known;
            return nullptr;
        };
        // The known list is tried first and refreshed once on a miss. The lookup has to be
        // repeated after that, since the refresh replaces the vector that server would point into.
        server = byUdn();
        if (!server) {
            refreshServers();
            server = byUdn();
        }
        if (!server) {
            KZ_LOG(1, "Server Discovery error. Trying again in %u seconds...", kDiscoveryRetrySeconds);
            mConnectAndCheckEvent->sendTimed(&mHandlerThread, mTimes.discoveryRetryMs);
            return;
        }
    }

    KZ_LOG(4, "Attempt to select RVU server...");
    pavo_rvu_cia_upnp::RvuServer chosen = *server;
    if (!mControl->setServerSelection(&chosen)) {
        KZ_LOG(1, "Unable to select RVU server...");
        // Emptying the list makes the next check discover the servers afresh instead of trying the
        // same entry again.
        mServers.clear();
        return;
    }
    // A copy: the list is replaced on every refresh.
    mSelectedServer = chosen;
    mHasSelectedServer = true;
    if (!mAutonomous) {
        KZ_LOG(4, "Subscribe to ClientImageManager service");
        if (!mControl->subscribeToClientImageManager(this)) {
            KZ_LOG(1, "Unable to subscribe to selected RVU server ClientImageManager");
            mControl->setServerSelection(nullptr);
            mHasSelectedServer = false;
            mServers.clear();
            return;
        }
        mSubscribed = true;
    }

    doCheckImage(false);

    // The exchange reads and clears the mode in one step. If an empty selection cleared it during
    // the check, no recheck is set. Otherwise the timed run sets the mode again when it finds the
    // search UDN still selected.
    if (mAutonomous.exchange(false)) {
        KZ_LOG(4, "Scheduling another image check in %u seconds...", kAutonomousRecheckSeconds);
        mConnectAndCheckEvent->sendTimed(&mHandlerThread, mTimes.autonomousRecheckMs);
    }
}

// Completes a location that lacks a host. One with a colon anywhere is taken as complete;
// otherwise the host and a colon go in front, so the location is expected to begin with the port:
// "8080/image" on host "box" becomes "box:8080/image".
std::string CiaUpdateHandler::formatServerUrl(const std::string& location, const std::string& serverHost)
{
    if (location.find(':') != std::string::npos)
        return location;
    return serverHost + ":" + location;
}

void CiaUpdateHandler::doCheckImage(bool retry)
{
    // Called from another thread, it queues itself and returns, so the request to the server and
    // the wait for the user's answer do not hold up the caller.
    if (!mHandlerThread.isThreadCurrent()) {
        (new Tolvane::AsyncEventAgent1<CiaUpdateHandler, bool>(this, &CiaUpdateHandler::doCheckImage, retry))
            ->send(&mHandlerThread);
        return;
    }
    if (mRetryPending && !retry && !mAutonomous) {
        KZ_LOG(5, "The user declined the last offer; the next check is the retry");
        return;
    }
    if (!mControl)
        return;

    const pavo_rvu_cia_upnp::CheckImageOutputs offer = mControl->checkImage(mInputs);
    if (!offer.updateAvailable && !mTestMode) {
        KZ_LOG(5, "No update necessary");
        return;
    }
    // Tested before the two ways part, so a version that failed twice is neither offered to the
    // user nor installed in autonomous mode.
    if (skipFailedVersion(offer.offeredMajorVersion, offer.offeredMinorVersion))
        return;

    const std::string location = formatServerUrl(offer.imageLocation.getString(),
                                                 mHasSelectedServer ? mSelectedServer.location.getHost() : "");
    if (mAutonomous) {
        KZ_LOG(4, "In autonomous mode - performing update");
        performUpdate(Tolvane::URI(location));
        return;
    }
    offerUpdate(offer, Tolvane::URI(location));
}

// The failed-twice rule: true when the offered version is skipped.
bool CiaUpdateHandler::skipFailedVersion(int major, int minor)
{
    // An offer of version 0.0 or 0.65535 is not counted: it clears the stored record, except in
    // test mode, and is let through.
    if (major == 0 && (minor == 0 || minor == 65535)) {
        if (!mTestMode)
            mImageManager->noteDownloadVersionInfo(0, 0, 0);
        return false;
    }
    int lastMajor = 0;
    int lastMinor = 0;
    int count = 0;
    if (!mImageManager->getLastDownloadVersion(lastMajor, lastMinor, count))
        return false;
    if (major == lastMajor && minor == lastMinor) {
        // With version 4.7 on record, an offer of 4.7 passes at a count of 0 or 1 and is skipped
        // from 2 on. An offer of 4.8 instead replaces the record and starts at 0, so attempts add
        // up only while the same version keeps being offered.
        if (count < 2)
            return false;
        KZ_LOG(1, "Skipping the Download of version %d.%d, that version has failed twice already", major, minor);
        mImageManager->setSoftwareDownloadIgnored(true);
        KZ_LOG(2, "possible software update is being ignored message");
        mStatus->postStatus(pavo_status::kSoftwareDownloadIgnored, "Yes");
        return true;
    }
    if (!mTestMode)
        mImageManager->noteDownloadVersionInfo(major, minor, 0);
    return false;
}

// Asks the user and acts on the answer. Only a "no" to an offer that is not urgent puts the update
// off; a "yes", any answer to an urgent offer, and silence until offerAnswerMs has passed all lead
// to performUpdate().
void CiaUpdateHandler::offerUpdate(const pavo_rvu_cia_upnp::CheckImageOutputs& offer, const Tolvane::URI& location)
{
    KZ_LOG(4, "Update available - prompting the user");
    // Held through the update, which ends the process.
    Tolvane::AutoLock hold(mOfferMutex);
    // Cleared before the event is posted and with the mutex held. notifyEventPosted() needs the
    // same mutex, which is free only during the Wait below, so even an immediate answer is neither
    // lost nor wiped out.
    mAnswered = false;
    mStatus->postEvent(offer.urgent ? pavo_status::kIPCUrgentUpdateAvaliableEvent
                                    : pavo_status::kIPCUpdateAvaliableEvent,
                       "", 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(mTimes.offerAnswerMs);
    while (!mAnswered && !mClosing) {
        // The time left is worked out anew on each turn, so a wake-up without an answer does not
        // lengthen the wait: woken after 10 of 60 seconds, it waits 50 more.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0)
            break;
        mOfferCondition.Wait(mOfferMutex, static_cast<unsigned>(left));
    }
    // Tested before the outcomes, or the destructor's wake-up would be taken for a timeout and
    // start an update.
    if (mClosing)
        return;
    if (mAnswered)
        KZ_LOG(4, "Message received: [%s]", mAccepted ? "yes" : "no");

    if (mAnswered && offer.urgent) {
        KZ_LOG(4, "Urgent update - performing");
    } else if (mAnswered && mAccepted) {
        KZ_LOG(4, "User responded 'Yes' to update - performing");
    } else if (mAnswered) {
        KZ_LOG(4, "Retrying update in [%u] seconds", kDeclinedRetrySeconds);
        mRetryPending = true;
        (new Tolvane::AsyncEventAgent1<CiaUpdateHandler, bool>(this, &CiaUpdateHandler::doCheckImage, true))
            ->sendTimed(&mHandlerThread, mTimes.declinedRetryMs);
        return;
    } else {
        KZ_LOG(4, "Timed out waiting for response - performing update");
    }
    performUpdate(location);
}

// ---------------------------------------------------------------------------
// The update, on "CiaUpdateHandler"

void CiaUpdateHandler::pause(uint32_t ms)
{
    // A sleep that the destructor can cut short: it sets mClosing and broadcasts. Callers
    // therefore cannot count on the full time having passed, and 0 ms returns at once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    Tolvane::AutoLock hold(mPauseLock);
    while (!mClosing) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return;
        mPauseCondition.Wait(mPauseLock, static_cast<unsigned>(left));
    }
}

void CiaUpdateHandler::endProcess(int status)
{
    stopLed();
    // The reboot request must have reached the broker before the process goes.
    if (!mStatus->sync(kLastPostWaitMs))
        KZ_LOG(1, "The broker did not answer; the last events may be lost");
    // Whoever watches the process learns that this end is the box's own.
    KZ_LOG(4, "The updater (process %d) ends for the reboot it asked for", static_cast<int>(getpid()));
    mProcessEnd(status);
}

void CiaUpdateHandler::killClientApplications()
{
    BoxProcesses::kill("pavo");
    if (runsKdxAndTapline()) {
        BoxProcesses::kill("kdx");
        BoxProcesses::kill("tapline");
    }
}

// Runs the whole update in fixed order: stop the client, download, validate, flash, reboot. Each
// step that fails goes to fail(), which shows its text and ends the process too. In test mode the
// download, validation and flash are replaced by pauses and no reboot event is posted, but the
// client applications are still killed.
void CiaUpdateHandler::performUpdate(const Tolvane::URI& location)
{
    mStatus->postEvent(pavo_status::kIPCStopWatchdogEvent, "", 0);
    mUpdating = true;
    // No client start begins from here on, and one under way is let get its
    // client running first, so that the kill below finds it by its name.
    mClientStarts.beginUpdate();
    callBack(mUpdateCallback);
    killClientApplications();
    pause(mTimes.killPauseMs);
    if (!save4KDetectionStatus())
        KZ_LOG(1, "Unable to save 4K Detection Status");
    callBack(mUpdateCallback);
    // Cleared after its second and last call, so the registered object is not called again for the
    // rest of the update.
    registerUpdateCallback(nullptr);

    // From here on the boot supervisor leaves the stopped client alone.
    mAutonomous = true;
    initGraphics();
    startLed();
    drawString(resolveString(kUpdateStarting));

    // Counted before the download: a version whose download itself keeps
    // failing is skipped after two tries too, instead of being tried at
    // every start of the box.
    mImageManager->countDownloadAttempt();

    std::string path;
    if (mTestMode) {
        pause(mTimes.testModeStepMs);
    } else if (!downloadImage(location.getString(), path)) {
        fail(resolveString(kDownloadFailed));
        return;
    }

    drawString(resolveString(kValidating));
    if (mTestMode) {
        pause(mTimes.testModeStepMs);
    } else {
        // The verdict is kept while the file is removed, so a rejected image does not stay behind
        // either. A mapping outlives the unlink, and the folder can go only after its file, as
        // rmdir takes empty folders only.
        const bool valid = doImageValidate(path, true);
        // The image is mapped now; its name is of no further use.
        unlink(path.c_str());
        rmdir(mDownloadFolder.c_str());
        if (!valid) {
            fail(resolveString(kValidationFailed));
            return;
        }
    }

    drawString(resolveString(kFlashing));
    if (mTestMode) {
        pause(mTimes.testModeStepMs);
    } else if (doFlashImage() != kFlashIOSuccess) {
        fail(resolveString(kFlashFailed));
        return;
    }

    stopLed();
    KZ_LOG(2, "Rebooting the system now");
    fputs("UPDATE SUCCESSFUL!\n", stderr);
    fflush(stderr);
    drawString(resolveString(kRebooting));
    pause(mTimes.successRebootPauseMs);
    if (!mTestMode)
        mStatus->postEvent(pavo_status::kIPCWatchdogRebootEvent, "", 0);
    endProcess(0);
}

// Ends an update whose download, validation or flash failed. The text stays up for
// failedRebootPauseMs before the reboot is asked for. The process ends with status 0, as after a
// success, so the two outcomes differ in the line on stderr and not in the exit status.
void CiaUpdateHandler::fail(const std::wstring& text)
{
    // As at the successful end: the LED stops before the last text shows.
    stopLed();
    fputs("UPDATE FAILED\n", stderr);
    fflush(stderr);
    drawString(text);
    pause(mTimes.failedRebootPauseMs);
    mStatus->postEvent(pavo_status::kIPCWatchdogRebootEvent, "", 0);
    endProcess(0);
}

bool CiaUpdateHandler::downloadImage(const std::string& location, std::string& path)
{
    std::string url;
    if (!ImageDownload::urlFor(location, url))
        return false;
    // A folder of our own that nobody else can have prepared: the server
    // names the image, but never where it goes on the box.
    const std::string tmp = Tolvane::boxPath("/tmp");
    // The result is not looked at because the folder normally exists already; if it is really
    // missing, mkdtemp() below fails and reports it.
    mkdir(tmp.c_str(), 01777);
    std::string pattern = tmp + "/pavo_update.XXXXXX";
    // mkdtemp() writes the unique name over the six X's in place, so pattern holds the real folder
    // afterwards. It is kept in mDownloadFolder, which performUpdate() removes after validation.
    if (!mkdtemp(&pattern[0])) {
        KZ_LOG(1, "Could not make a folder for the download under %s: %s", tmp.c_str(), strerror(errno));
        return false;
    }
    mDownloadFolder = pattern;
    path = mDownloadFolder + "/image";
    ImageDownload download(mTimes.downloadStallMs);
    if (!download.fetch(url, path)) {
        rmdir(mDownloadFolder.c_str());
        return false;
    }
    return true;
}

bool CiaUpdateHandler::doImageValidate(const std::string& path, bool own)
{
    KZ_LOG(4, "Validing image from file: [%s]", path.c_str());
    // Not blocking: a named pipe or a device at the path would otherwise hold
    // the open until a writer came; it is refused below as no regular file.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        KZ_LOG(1, "Could not open file [%s]", path.c_str());
        return false;
    }
    struct stat info;
    // A failed fstat and anything but a regular file count as length 0, so the one test below
    // refuses them along with empty files. Lengths of zero or less are ruled out before the cast
    // to unsigned, where a negative one would turn huge. A file of exactly kMaxImageBytes passes.
    const intmax_t length = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) ? static_cast<intmax_t>(info.st_size) : 0;
    if (length <= 0 || static_cast<uint64_t>(length) > ImageDownload::kMaxImageBytes) {
        KZ_LOG(1, "Invalid image file length [%jd]", length);
        close(fd);
        return false;
    }
    if (mImage.isMapped()) {
        KZ_LOG(2, "Already allocated a buffer to hold the image?");
        close(fd);
        return false;
    }
    // The own download is mapped: the check and the flash write use the page
    // cache's own pages, and the hash of the check is the only pass over the
    // bytes before the write. Any other file is read once into memory of our
    // own: mapped, a change to it after the check would be flashed unchecked,
    // and cutting it short would kill the process in the middle of the write.
    const bool held = own ? mImage.map(fd, static_cast<size_t>(length)) : mImage.copy(fd, static_cast<size_t>(length));
    // Saved before close(), which may overwrite errno. Closing is fine here, as a mapping does not
    // need its descriptor.
    const int error = errno;
    close(fd);
    if (!held) {
        KZ_LOG(1, "Could not %s file [%s] of %jd bytes: %s", own ? "map" : "read", path.c_str(), length,
               strerror(error));
        return false;
    }
    return mImageManager->validateImage(mImage.data(), mImage.length());
}

// Tests only that an image is held, not that it passed validation. Callers must come here only
// after doImageValidate() returned true, as both updates do.
int CiaUpdateHandler::doFlashImage()
{
    if (!mImage.isMapped()) {
        KZ_LOG(2, "Image buffer is NULL - must have called validateImage first");
        return kFlashIOFailed;
    }
    return mImageManager->flashImage(mImage.data(), mImage.length());
}

// Carries the marker from the temporary folder over to the storage path as an empty file: its
// presence is what counts, not its content. Without a marker there is nothing to keep, and that is
// a success.
bool CiaUpdateHandler::save4KDetectionStatus()
{
    const std::string marker = Tolvane::boxPath(std::string(kMarkerFolder) + k4KMarker);
    if (access(marker.c_str(), F_OK) != 0)
        return true;
    if (unlink(marker.c_str()) != 0)
        KZ_LOG(2, "Could not remove file [%s]", marker.c_str());
    const std::string kept = pavo_common::PavoAssets::getSingleton()->getStoragePath() + "/" + k4KMarker;
    FILE* file = fopen(kept.c_str(), "w");
    if (!file) {
        KZ_LOG(1, "Could not open %s for writing", kept.c_str());
        return false;
    }
    fclose(file);
    return true;
}

// Installs from a local file on the caller's thread and returns instead of ending the process;
// stopping the client and rebooting are left to the caller. The result is 3 when the file was
// refused, otherwise what flashImage() returned. The file is read into memory, not mapped, and is
// left in place.
int CiaUpdateHandler::performUpdate(std::string path)
{
    if (!save4KDetectionStatus())
        KZ_LOG(1, "Unable to save 4K Detection Status");
    UpdateFlashManagerCallback progress;
    mFlash->setCallback(&progress);
    int result = 3;
    if (doImageValidate(path, false)) {
        if (mBetweenCheckAndFlash)
            mBetweenCheckAndFlash();
        result = doFlashImage();
    }
    // The receiver lives only as long as this call.
    mFlash->setCallback(nullptr);
    return result;
}

} // namespace pavo_boot

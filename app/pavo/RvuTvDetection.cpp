/*
 * Collects a server identity and a television verdict from status notifications and turns them
 * into a decision at each connection attempt. notifyStatusChanged runs on the status thread,
 * compares the identity with the stored one and wakes a waiter once both inputs are known.
 * doRvuCheck waits for them for a bounded time, decides, and lets handleRvuOsd store the identity
 * and run the screen. mLock guards the inputs the two sides share and is not held during file
 * access or while the screen runs. Without init no input arrives.
 */
#include "RvuTvDetection.h"

#include "SettingsProviders.h"
#include "StatusManager.h"
#include "StatusNames.h"

#include "kz/Log.h"
#include "kz/Path.h"
#include "platform/Q600BcmPlatformSettings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

KZ_LOG_MODULE()

namespace pavoapp {

namespace {

const Tolvane::Q600BcmPlatformSettings gPlatform;

// Bound on what is read back from the file. An identity longer than this would come back cut short
// and compare as changed at each notification, so the bound must not fall below the identity's
// length.
constexpr size_t kRidReadMax = 80;

// What the broker holds for the serial number until the selected server's
// own is posted; "" should the broker ever start it empty.
std::string brokerDefault(const char* key)
{
    for (const pavo_status::DefaultStatus& row : pavo_status::kDefaultStatus)
        if (std::strcmp(row.key, key) == 0)
            return row.value;
    return "";
}

const std::string gNoServerSerial = brokerDefault(pavo_status::kServerSerialNumber);

const char* yesNo(bool value)
{
    return value ? "true" : "false";
}

} // namespace

RvuTvDetection::RvuTvDetection(unsigned waitMs)
    : mWaitMs(waitMs),
      mStatusThread(nullptr),
      mLocalUI(nullptr),
      mRidChanged(false),
      mRidNew(false),
      mRegistered(false)
{
}

RvuTvDetection::~RvuTvDetection()
{
    // Covers an owner that did not call shutdown; after an explicit call, mRegistered is false and
    // this does nothing.
    shutdown();
}

std::string RvuTvDetection::ridPath() const
{
    Tolvane::Path path(gPlatform.getStoragePath());
    path.append(kRidFile);
    return path.getString();
}

void RvuTvDetection::init(Tolvane::EventThread* statusThread, pavo_localui::LocalUI* localUI,
                          const std::string& cachedHost)
{
    mCachedHost = cachedHost;
    KZ_LOG(6, "cached host info is [%s]", mCachedHost.c_str());
    if (!gPlatform.hasRvuDetect())
        return;
    mStatusThread = statusThread;
    mLocalUI = localUI;
    StatusManager* status = StatusManager::getInstance(false);
    status->registerListener(this, statusThread);
    status->registerForStatus(this, StatusKeys{pavo_status::kServerSerialNumber, pavo_status::kRVUTVStatus});
    mRegistered = true;
}

void RvuTvDetection::shutdown()
{
    if (!mRegistered)
        return;
    StatusManager::getInstance(false)->unregisterListener(this);
    mRegistered = false;
}

// Either key may come alone, or both together. Each half stores its input and signals only if the
// other is already there: a verdict that arrives first finds mRid empty and wakes nobody, and the
// serial that follows finds the verdict and signals.
void RvuTvDetection::notifyStatusChanged(StatusMap values)
{
    // An empty value is a status reset, not an input.
    const auto verdict = values.find(pavo_status::kRVUTVStatus);
    if (verdict != values.end() && !verdict->second.empty()) {
        std::lock_guard<std::mutex> guard(mLock);
        mRvuTvStatus = verdict->second;
        KZ_LOG(5, "got RVUTVSTATUS [%s], check for RID [%s]", mRvuTvStatus.c_str(), mRid.c_str());
        if (!mRid.empty()) {
            KZ_LOG(6, "Signal RVU testing possible!");
            mInputs.notify_all();
        } else {
            KZ_LOG(5, "got RVUTVSTATUS, but no RID yet.  No RVU test.");
        }
    }

    const auto serial = values.find(pavo_status::kServerSerialNumber);
    if (serial == values.end() || serial->second.empty())
        return;
    // The broker hands out its default until the selection's post comes
    // back, and the check may run before that. Taken for an identity, it
    // would be stored, and the real server would be new once more.
    if (serial->second == gNoServerSerial) {
        KZ_LOG(5, "SERVER_SERIAL_NUMBER [%s] is the broker's default: no server's identity yet",
               serial->second.c_str());
        return;
    }
    // The file is read before mLock is taken, so slow storage does not hold up a thread that needs
    // the inputs.
    const std::string path = ridPath();
    bool fileRead = false;
    std::string stored;
    struct stat info;
    // A missing file is normal before the first identity is stored and passes without a log line;
    // one that exists but cannot be opened or read is logged. Both leave fileRead false.
    if (stat(path.c_str(), &info) == 0) {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            KZ_LOG(0, "File %s exists, but could not be opened reading", path.c_str());
        } else {
            char buffer[kRidReadMax];
            const ssize_t n = read(fd, buffer, sizeof buffer);
            close(fd);
            if (n < 0) {
                KZ_LOG(0, "File %s exists, but could not be opened reading", path.c_str());
            } else {
                stored.assign(buffer, static_cast<size_t>(n));
                fileRead = true;
            }
        }
    }
    std::lock_guard<std::mutex> guard(mLock);
    mRid = serial->second;
    KZ_LOG(5, "Received SERVER_SERIAL_NUMBER [%s], RVU Status is [%s]", mRid.c_str(), mRvuTvStatus.c_str());
    // Without a readable file the server counts as new and changed. With "A" stored, a serial "B"
    // is changed but not new, and "A" again is neither. An empty file still counts as read, so it
    // gives changed but not new.
    mRidNew = !fileRead;
    mRidChanged = !fileRead || stored != mRid;
    KZ_LOG(6, "RID is changed? %s;  new? %s", yesNo(mRidChanged), yesNo(mRidNew));
    if (!mRvuTvStatus.empty()) {
        KZ_LOG(6, "Signal RVU testing possible!");
        mInputs.notify_all();
    } else {
        KZ_LOG(5, "got RID, but no RVUTVSTATUS.  No RVU test yet.");
    }
}

void RvuTvDetection::waitForRvuCheckData()
{
    std::unique_lock<std::mutex> lock(mLock);
    KZ_LOG(5, "RID is [%s]  RVUTVSTATUS is [%s]", mRid.c_str(), mRvuTvStatus.c_str());
    auto both = [this] { return !mRid.empty() && !mRvuTvStatus.empty(); };
    if (both())
        return;
    KZ_LOG(5, "Wait for up to %u seconds for both RID and RVUTVSTATUS", mWaitMs / 1000);
    // The predicate is checked under the lock the intake signals under, so
    // an input that arrives just before the wait is not missed.
    if (!mInputs.wait_for(lock, std::chrono::milliseconds(mWaitMs), both))
        KZ_LOG(2, "Did not get both RID and RVUTVSTATUS within %u seconds", mWaitMs / 1000);
}

bool RvuTvDetection::doRvuCheck()
{
    if (!gPlatform.hasRvuDetect())
        return true;
    {
        std::lock_guard<std::mutex> guard(mLock);
        KZ_LOG(5, "Before waiting: Rid? [%s], rvutv status? [%s]", mRid.c_str(), mRvuTvStatus.c_str());
    }
    waitForRvuCheckData();
    bool show = false;
    {
        std::lock_guard<std::mutex> guard(mLock);
        KZ_LOG(5, "After waiting: Rid? %s, rvutv status? [%s]", mRid.c_str(), mRvuTvStatus.c_str());
        if (mRid.empty()) {
            KZ_LOG(6, "no server RID received, can not perform RVU tests");
        } else if (!mRidChanged) {
            KZ_LOG(6, "Got RID, but it is not new.  No RVU test.");
        } else if (!mRvuTvStatus.empty()) {
            KZ_LOG(6, "Preconditions met, display RVU detection verdict OSD");
            show = true;
        } else {
            KZ_LOG(6, "got new RID, but no RVU TV status, no RVU test.");
        }
    }
    // Done after the lock is released: handleRvuOsd takes mLock itself, and a std::mutex must not
    // be locked twice by one thread.
    if (show)
        handleRvuOsd();
    // Asked last, because the close or hibernate request may come during the wait or while the
    // screen is up. A timeout or a screen that failed does not stop the attempt.
    if (mLocalUI && (mLocalUI->wantsToClose() || mLocalUI->isInHibernate())) {
        KZ_LOG(6, "A shutdown command was given while performing RVU checks");
        return false;
    }
    return true;
}

void RvuTvDetection::handleRvuOsd()
{
    if (!gPlatform.hasRvuDetect())
        return;
    std::string rid;
    bool ridNew;
    {
        std::lock_guard<std::mutex> guard(mLock);
        KZ_LOG(6, "RID is changed? %s;  new? %s", yesNo(mRidChanged), yesNo(mRidNew));
        // rid stays empty when the identity is unchanged. The storing is then skipped and only the
        // screen runs, which matters to a caller that does not come through doRvuCheck.
        if (mRidChanged)
            rid = mRid;
        ridNew = mRidNew;
    }
    if (!rid.empty()) {
        const std::string path = ridPath();
        unlink(path.c_str());
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            KZ_LOG(0, "Could not open %s for writing", path.c_str());
            // mRidChanged is still true here, so a later check tries to store again; this attempt
            // goes on without the screen.
            return;
        }
        KZ_LOG(5, "stored RID for future in %s", path.c_str());
        const ssize_t written = write(fd, rid.data(), rid.size());
        // A write error may be reported only by close, so its result counts as well.
        const bool closed = close(fd) == 0;
        if (written != static_cast<ssize_t>(rid.size()) || !closed) {
            // Half a RID would read as another server next time: try again then.
            KZ_LOG(0, "Could not write %s (errno %d); the RID is stored again next time", path.c_str(), errno);
            unlink(path.c_str());
            return;
        }
        {
            // The lock was free during the write, so another serial may have replaced mRid. If "B"
            // arrived while "A" was being stored, the flag belongs to "B" and has to stay set.
            std::lock_guard<std::mutex> guard(mLock);
            if (mRid == rid)
                mRidChanged = false;
        }
        // A box that already knew a server but had no RID only records it.
        if (!mCachedHost.empty() && ridNew)
            return;
    }
    if (!mLocalUI)
        return;
    const char* screen = pavo_localui::HDTVProvider::kRVUTVDetect_ProviderHandle;
    KZ_LOG(7, "start RVU DETECT OSD provider");
    // The wait for the user begins only once the screen is known to be up; otherwise the attempt
    // goes on without it.
    if (!mLocalUI->startProvider(screen, pavo_rendering::InputEvent()) ||
        !mLocalUI->waitForElementStarted(screen, kScreenStartMs)) {
        KZ_LOG(2, "Couldn't start local UI for RVU Detect");
        return;
    }
    // The attempt goes on only once the user has dismissed the screen.
    mLocalUI->waitForElementClosed(screen, 0);
}

} // namespace pavoapp

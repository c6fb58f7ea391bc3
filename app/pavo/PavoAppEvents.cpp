// What the application does with the broker's events and statuses, the
// HDMI hot-plug reports and the output's resolution changes.

#include "PavoApp.h"

#include "OSDProvider.h"
#include "SettingNames.h"
#include "StatusNames.h"

#include "kz/Log.h"
#include "pavocommon/NameValuePairs.h"
#include "platform/Q600BcmPlatformSettings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

KZ_LOG_MODULE()

namespace pavoapp {

namespace {

const Tolvane::Q600BcmPlatformSettings gPlatform;

const char* trueFalse(bool value)
{
    return value ? "true" : "false";
}

// The resolutions of a 4K stream.
bool is4KResolution(uint32_t resolution)
{
    return resolution == 32 || resolution == 64;
}

} // namespace

// Copies the statuses this class needs into its cache, where the main thread and the event
// handlers read them later. A name missing from `values` keeps its last text, so a partial update
// is fine. The HDMI plug value is not in the table: the hot-plug handlers and the client loop
// write it themselves.
void PavoApp::notifyStatusChanged(StatusMap values)
{
    const std::pair<const char*, std::string*> cache[] = {
        {pavo_status::kPrimarySSID, &mPrimarySSID},
        {pavo_status::kNetworkConnectivity, &mNetworkConnectivity},
        {pavo_status::kInterfaceConnectivityEthernet, &mEthernetConnectivity},
        {pavo_status::k4KTVConnected, &m4KTvConnected},
        {pavo_status::kStreamType, &mStreamType},
        {pavo_status::kVideoResolution, &mVideoResolution},
    };
    // Held over the whole loop, so a reader that takes several values under one lock, as
    // streamingStarted does, sees an update whole or not at all.
    std::lock_guard<std::mutex> guard(mStatusCacheLock);
    for (const auto& entry : cache) {
        const auto found = values.find(entry.first);
        if (found != values.end())
            *entry.second = found->second;
    }
}

// Runs on the status thread, so a handler that blocks here holds up the events behind it. A name
// that matches no branch is ignored, and `value` matters to the key event alone.
void PavoApp::notifyEventPosted(std::string name, std::string value)
{
    if (name == pavo_status::kNewStreamEvent) {
        streamCleared();
    } else if (name == pavo_status::kVideoStreamingEvent) {
        streamingStarted();
    } else if (name == pavo_status::kIPCPingPavoEvent) {
        KZ_LOG(7, "Received IPC_PING_PAVO_EVENT, sending IPC_PAVO_ALIVE_EVENT");
        mStatusManager->postEvent(pavo_status::kIPCPavoAliveEvent, "", 0);
    } else if (name == pavo_status::kIPCTaplineHandleKeyEvent) {
        injectKey(value);
    } else if (name == pavo_status::kIPCUpdateAvaliableEvent) {
        KZ_LOG(2, "Displaying UpdateAvailable OSD");
        showUpdateNotice(pavo_localui::OSDProvider::kUpdateAvailableOSD_ProviderHandle);
    } else if (name == pavo_status::kIPCUrgentUpdateAvaliableEvent) {
        KZ_LOG(2, "Displaying UrgentUpdateAvailable OSD");
        showUpdateNotice(pavo_localui::OSDProvider::kUrgentUpdateAvailableOSD_ProviderHandle);
    } else if (name == pavo_status::kIPCEnterLowPowerResponseEvent) {
        // The flag is set under the mutex before the broadcast, so a waiter that tests it under
        // the same mutex cannot miss an answer that comes early.
        Tolvane::AutoLock hold(mLowPowerMutex);
        mLowPowerAnswered = true;
        mLowPowerCondition.Broadcast();
    } else if (name == pavo_status::kIPCWirelessFreeEvent) {
        notifyWirelessManagerFree();
    } else if (name == pavo_status::kIPCWirelessBusyEvent) {
        notifyWirelessManagerBusy();
    } else if (name == pavo_status::kExitStandbyEvent) {
        exitStandby();
    } else if (name == pavo_status::kEnterStandbyEvent) {
        enterStandby();
    }
}

// Another process presses a key: the low 12 bits name it, bit 12 says press.
void PavoApp::injectKey(const std::string& value)
{
    // Read as hexadecimal: "1041" gives key 0x041 with bit 12 set, a press (released 0), while
    // "0041" gives the same key released. Text that is no hex number gives code 0.
    const unsigned long code = strtoul(value.c_str(), nullptr, 16);
    KZ_LOG(6, "Simulating key press [0x%lx]", code);
    // The shut-down lets the dispatcher go on the main thread while this
    // runs on the status thread: hold a reference of our own.
    Tolvane::SmartPtr<pavo_rendering::IInputDispatcher> dispatcher;
    {
        Tolvane::AutoLock hold(mLocalUIMutex);
        dispatcher = mKeyDispatcher;
    }
    if (!dispatcher) {
        KZ_LOG(2, "No key dispatcher: key 0x%lx dropped", code);
        return;
    }
    pavo_rendering::InputEvent event;
    event.key = static_cast<pavo_rendering::InputEventEnums::Keys>(code & 0xFFF);
    event.released = (code & 0x1000) ? 0 : 1;
    // Delivered after mLocalUIMutex is let go, so listeners do not run with it held by this
    // thread.
    dispatcher->injectEvent(event);
}

void PavoApp::showUpdateNotice(const char* element)
{
    // Held while waiting up to kNoticeStartMs for the notice to appear, which keeps the local UI
    // from being deleted meanwhile. Standby events and the HDMI notices wait for that long too. A
    // missing local UI, a refused start and a timeout end in the same log line.
    Tolvane::AutoLock hold(mLocalUIMutex);
    if (!mLocalUI || !mLocalUI->startProvider(element, pavo_rendering::InputEvent()) ||
        !mLocalUI->waitForElementStarted(element, kNoticeStartMs))
        KZ_LOG(2, "Couldn't start local ui");
}

void PavoApp::exitStandby()
{
    Tolvane::AutoLock hold(mLocalUIMutex);
    if (!mLocalUI)
        return;
    // endClientLoop raises this flag under the same mutex, so a wake-up is either finished before
    // the loop's end goes on or dropped here.
    if (mLocalUIEnding) {
        KZ_LOG(2, "Exit Standby Event as the client loop ends: ignored");
        return;
    }
    // A hibernating box is only woken here: the main thread returns from waitForHibernationExit in
    // hibernationTurn and calls applyCec(false) itself once the services are back. A box that is
    // not hibernating gets that call below.
    if (mLocalUI->inHibernation()) {
        mLocalUI->exitHibernationMode();
        return;
    }
    applyCec(false);
}

void PavoApp::enterStandby()
{
    Tolvane::AutoLock hold(mLocalUIMutex);
    if (!mLocalUI || !mRenderingService) {
        KZ_LOG(2, "Cannot handle One Touch Standby unitl further initialized");
        return;
    }
    if (mLocalUIEnding) {
        KZ_LOG(2, "Enter Standby Event as the client loop ends: ignored");
        return;
    }
    // The standby is applied between switching the AV outputs on and off, so they are on during
    // applyCec and off afterwards. Once mLowPowerStandby is set, a repeated event skips this step.
    if (!mLowPowerStandby && gPlatform.hasCecFeatureOneTouchPlay()) {
        pavo_rendering::IOutputService* output = mRenderingService->getOutputService();
        if (output) {
            output->enableAVOutputs();
            applyCec(true);
            output->disableAVOutputs();
        }
    }
    if (!mLocalUI->inHibernation()) {
        std::string saving;
        if (mSettingsManager)
            mSettingsManager->Get(pavo_settings::kPowerSavingEnabled, saving);
        // The power-saving setting picks the kind of standby. With it on, the local UI gets false
        // as its second argument and mLowPowerStandby is set; otherwise it gets true and the flag
        // stays as it was.
        const bool lowPower = saving == pavo_settings::kPowerSavingEnabledOn;
        mLocalUI->standby(pavo_rendering::InputEvent(), !lowPower);
        if (lowPower)
            mLowPowerStandby = true;
    }
}

// Reports the height and scan of the current stream whatever they are; callers compare with 1080
// themselves. The other display settings are fetched because the call wants them and are then
// dropped. False means there is no video service, and the outputs are then left untouched, so test
// the result before reading them.
bool PavoApp::read1080pStream(pavo_rendering::RectSize& stream, bool& progressive)
{
    pavo_rendering::IVideoService* video = mRenderingService ? mRenderingService->getVideoService() : nullptr;
    if (!video)
        return false;
    pavo_rendering::Rect window = {}, source = {};
    pavo_rendering::RectSize display = {};
    bool blind = false;
    stream = {};
    progressive = false;
    video->getDisplaySettings(window, stream, progressive, display, source, blind);
    return true;
}

void PavoApp::startHdmiNotice()
{
    Tolvane::AutoLock hold(mLocalUIMutex);
    // The order of the two tests matters: hideHdmiReqOSD writes the marker when it returns false,
    // so without a local UI it must not be asked, or the interval would start with no notice
    // shown.
    if (mLocalUI && !hideHdmiReqOSD())
        mLocalUI->startProvider(pavo_localui::OSDProvider::kHDMIRequiredOSD_ProviderHandle,
                                pavo_rendering::InputEvent());
}

void PavoApp::stopHdmiNotice()
{
    Tolvane::AutoLock hold(mLocalUIMutex);
    const char* notice = pavo_localui::OSDProvider::kHDMIRequiredOSD_ProviderHandle;
    // Stops the notice just when it is up, so callers may call this without knowing whether it was
    // ever started.
    if (mLocalUI && mLocalUI->isElementActive(notice))
        mLocalUI->stopProvider(notice, pavo_rendering::InputEvent());
}

void PavoApp::handleHDMIPlugEvent()
{
    mHdmiConnected = true;
    {
        // The lock covers the assignment alone. std::mutex is not recursive and
        // notifyStatusChanged takes this one too, so posting to the broker stays outside it.
        std::lock_guard<std::mutex> guard(mStatusCacheLock);
        mHdmiPlugValue = pavo_settings::kCommonTrue;
    }
    mStatusManager->postStatus(pavo_status::kHDMIPlug, pavo_settings::kCommonTrue);
    // A newly plugged display starts without the 4K warning; streamingStarted raises it again if
    // the next stream calls for it.
    mStatusManager->postStatus(pavo_status::k4KContentOnNON4KTVOSD, pavo_settings::kCommonFalse);
    stopHdmiNotice();
    pavo_rendering::RectSize stream;
    bool progressive;
    if (read1080pStream(stream, progressive))
        KZ_LOG(7, "stream res=%u%c, hdmi connected?%s", stream.height, progressive ? 'p' : 'i',
               trueFalse(mHdmiConnected));
}

void PavoApp::handleHDMIUnplugEvent()
{
    mHdmiConnected = false;
    {
        std::lock_guard<std::mutex> guard(mStatusCacheLock);
        mHdmiPlugValue = pavo_settings::kCommonFalse;
    }
    mStatusManager->postStatus(pavo_status::kHDMIPlug, pavo_settings::kCommonFalse);
    pavo_rendering::RectSize stream;
    bool progressive;
    // The notice is for 1080p only: height 1080 with progressive scan goes on, while 1080i or 720p
    // returns here. The read comes first because a failed one leaves `stream` and `progressive`
    // unset.
    if (!read1080pStream(stream, progressive) || stream.height != 1080 || !progressive)
        return;
    KZ_LOG(5, "Resolution is (%04X) is 1080p, show HDMI_REQUIRED_OSD", mResolution.load());
    startHdmiNotice();
}

void PavoApp::handleVideoResolutionChanged(pavo_rendering::VideoResolution resolution,
                                           pavo_rendering::VideoFrameRate frameRate)
{
    char text[64];
    // This text is also the cached form that streamingStarted parses, so the "Resolution" name and
    // the ';' and '=' separators must match there. With two 10-digit numbers it takes 42
    // characters, which fits the buffer.
    snprintf(text, sizeof text, "Resolution=%u;FrameRate=%u", static_cast<unsigned>(resolution),
             static_cast<unsigned>(frameRate));
    mResolution = static_cast<uint32_t>(resolution);
    KZ_LOG(6, "new resolution=%04X [%s] hdmi?%s", static_cast<unsigned>(resolution), text,
           trueFalse(mHdmiConnected));
    {
        std::lock_guard<std::mutex> guard(mStatusCacheLock);
        mVideoResolution = text;
    }
    mStatusManager->postStatus(pavo_status::kVideoResolution, text);
}

// Takes back both warnings that streamingStarted can raise, the 4K status and the HDMI notice,
// before the next stream is judged.
void PavoApp::streamCleared()
{
    mStatusManager->postStatus(pavo_status::k4KContentOnNON4KTVOSD, pavo_settings::kCommonFalse);
    stopHdmiNotice();
}

// Judges a stream that has just started, on two separate points: 1080p without HDMI brings up the
// HDMI notice, and H265 in a 4K resolution on a television reported as not 4K raises the 4K
// status. Nothing is withdrawn here; streamCleared does that.
void PavoApp::streamingStarted()
{
    std::string videoResolution, tv4K, streamType;
    {
        // The three values are copied under one lock so that they belong together, and the slower
        // work below runs without it.
        std::lock_guard<std::mutex> guard(mStatusCacheLock);
        videoResolution = mVideoResolution;
        tv4K = m4KTvConnected;
        streamType = mStreamType;
    }
    // Starts at a value is4KResolution rejects, so the 4K warning needs a 32 or 64 read from the
    // status text.
    unsigned resolution = 2;
    NameValuePairs(videoResolution, ';', '=', false).get("Resolution", resolution);

    pavo_rendering::RectSize stream;
    bool progressive;
    if (read1080pStream(stream, progressive)) {
        // Read once, so the log line and the decision agree even if the cable is plugged in
        // between.
        const bool hdmi = mHdmiConnected;
        KZ_LOG(6, "res=%04X, mCurRes=%04X streamres=%u%c hdmi connected?%s", resolution, mResolution.load(),
               stream.height, progressive ? 'p' : 'i', trueFalse(hdmi));
        if (stream.height == 1080 && progressive && !hdmi) {
            KZ_LOG(5, "1080p and hdmi not connected, display HDMI_REQUIRED_OSD");
            startHdmiNotice();
        }
    }
    // An empty text means the status has not been reported yet, and then no warning is given. For
    // example, a television status of false, stream type "H265" and "Resolution=64;FrameRate=5"
    // post the warning; "Resolution=16" with the same two does not.
    if (!tv4K.empty() && !streamType.empty() && tv4K == pavo_settings::kCommonFalse && streamType == "H265" &&
        is4KResolution(resolution)) {
        KZ_LOG(5, "postStatus FOURK_CONTENT_ON_NON_4K_TV_OSD True");
        mStatusManager->postStatus(pavo_status::k4KContentOnNON4KTVOSD, pavo_settings::kCommonTrue);
    }
}

// Not a plain query: when it returns false it also restarts the interval, so call it just when the
// notice is about to be shown.
bool PavoApp::hideHdmiReqOSD()
{
    const std::string path = gPlatform.getStoragePath() + "/" + kHdmiNoticeMarker;
    const time_t now = time(nullptr);
    bool hide = false;
    struct stat info;
    // The age comes from the file's modification time. A marker 1,000,000 seconds old is under
    // 1,209,600 and hides the notice; one 1,300,000 seconds old, or none at all, lets it show.
    if (stat(path.c_str(), &info) == 0 && now - info.st_mtime < kHdmiNoticeIntervalS) {
        KZ_LOG(6, "[%s] age: %ld seconds", path.c_str(), static_cast<long>(now - info.st_mtime));
        hide = true;
    } else {
        KZ_LOG(6, "Update marker file [%s]", path.c_str());
        // Rewriting the file renews its modification time, which is what the age test reads; the
        // stamp inside is not read back here. If the file cannot be opened, the result is still
        // false, so the notice shows and may show again next time.
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            KZ_LOG(2, "Could not open OSD marker file [%s], errno=%d", path.c_str(), errno);
        } else {
            const uint32_t stamp = static_cast<uint32_t>(now);
            if (write(fd, &stamp, sizeof stamp) != static_cast<ssize_t>(sizeof stamp))
                KZ_LOG(2, "Could not write to OSD marker file [%s], errno=%d", path.c_str(), errno);
            if (close(fd) != 0)
                KZ_LOG(2, "Could not close OSD marker file [%s], errno=%d", path.c_str(), errno);
        }
    }
    KZ_LOG(5, "returning %s", trueFalse(hide));
    return hide;
}

// Marks the wireless manager as in use; the free event below undoes it. Both reach mWireless from
// the status thread, while waitForWirelessManager uses it on the main thread.
void PavoApp::notifyWirelessManagerBusy()
{
    mWireless.busy();
}

void PavoApp::notifyWirelessManagerFree()
{
    mWireless.free();
}

} // namespace pavoapp

/*
 * Keeps the enabled resolutions, the selected one and the picture settings consistent between the
 * stored settings, the attached television and the output. Resolutions are single bits in masks:
 * initSettings loads the enabled mask, HDMIPlugEvent adjusts it to the television, and
 * updateResolutions picks what the output is set to, then stores and reports it. Verdict files
 * remember for each television whether 1080p or 2160p passed a test. Statuses, keys and timers
 * arrive on the LUI thread and share these masks, so the constructor registers for them only after
 * settings and the first plug pass are done.
 */
#include "HDTVProvider.h"

#include "HDTVScreens.h"
#include "LocalUI.h"
#include "LocalUIScreen.h"
#include "ScreenManager.h"
#include "StatusManager.h"

#include "IRenderingService.h"
#include "IDisplayService.h"
#include "pavocommon/NameValuePairs.h"
#include "kz/Log.h"
#include "kz/Path.h"
#include "pavocommon/PavoAssets.h"
#include "pavocommon/StringManager.h"
#include "platform/Q600BcmPlatformSettings.h"

#include <cassert>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "kz/BoxPath.h"

KZ_LOG_MODULE()

#define PAVO_ASSERT_THREAD(d) assert(!(d) || (d)->isThreadCurrent())

namespace pavo_localui {

using pavo_rendering::InputEvent;
using pavo_rendering::VideoResolution;
namespace Keys = pavo_rendering::InputEventEnums;

namespace {

// Ties together the three forms of a resolution: its setting key, its bit in the masks and its
// name for logs.
struct ResolutionRow {
    const char* key;
    uint32_t bit;
    const char* name;
};

// The order from the lowest bit to the highest matters: lowestResolution returns the first match
// and resolutionToSettingKey the last. A row out of order would break both.
const ResolutionRow kResolutionTable[] = {
    {"HDTV.TVResolutions.480i", 1, "480i"},   {"HDTV.TVResolutions.480p", 2, "480p"},
    {"HDTV.TVResolutions.720p", 4, "720p"},   {"HDTV.TVResolutions.1080i", 8, "1080i"},
    {"HDTV.TVResolutions.1080p", 16, "1080p"}, {"HDTV.TVResolutions.2160p", 32, "2160p"},
    {"HDTV.TVResolutions.4320p", 64, "4320p"},
};

// The same bits as in the table above, named for use in masks; the two must stay equal.
constexpr uint32_t k480i = 1, k480p = 2, k720p = 4, k1080i = 8, k1080p = 16, k2160p = 32, k4320p = 64;

// On and Off are the values of the resolution settings and the SD override, True and False those
// of the statuses.
const char kOn[] = "Common.On";
const char kOff[] = "Common.Off";
const char kTrue[] = "Common.True";
const char kFalse[] = "Common.False";

const char kNativeKey[] = "HDTV.Video.Native";
const char kNativeOn[] = "HDTV.Video.Native.On";
const char kScreenFormatKey[] = "HDTV.Video.ScreenFormat";
const char kFormatStretch[] = "HDTV.Video.ScreenFormat.Stretch";
const char kFormatLetterbox[] = "HDTV.Video.ScreenFormat.Letterbox";
const char kFormatPillarbox[] = "HDTV.Video.ScreenFormat.Pillarbox";
const char kFormatOriginal[] = "HDTV.Video.ScreenFormat.Original";
const char kFormatCrop[] = "HDTV.Video.ScreenFormat.Crop";
const char kBarColorKey[] = "HDTV.Video.BarColor";
const char kHdmiControlKey[] = "HDTV.Video.HDMIControl";
const char kHdmiControlOn[] = "HDTV.Video.HDMIControl.On";
const char kHdmiControlOff[] = "HDTV.Video.HDMIControl.Off";
const char kAspectRatioKey[] = "HDTV.TVRatio.AspectRatio";
const char kWidescreen[] = "HDTV.TVRatio.AspectRatio.Widescreen";
const char kEncodingKey[] = "HDTV.TVRatio.Encoding";
const char kEncodingPALM[] = "HDTV.TVRatio.Encoding.PALM";
const char kEncodingNTSC[] = "HDTV.TVRatio.Encoding.NTSC";
const char kSdOverrideKey[] = "HDTV.TVResolutions.SdOverrideMode";
const char kSelectedKey[] = "HDTV.TVResolutions.SelectedResolution";
const char kPreviousKey[] = "HDTV.TVResolutions.PreviousResolution";

const char kVideoResolutionStatus[] = "Video Resolution";
const char kHdmiPlugStatus[] = "HDMI Plug";
const char kStreamTypeStatus[] = "Stream Type";
const char k4KContentStatus[] = "4K Content on NON-4K TV OSD";
const char k4KTVConnectedStatus[] = "4K TV connected";
const char kDumpPathStatus[] = "EEDID Dump File Path";
const char kCurrentResolutionStatus[] = "HDTV.TVResolutions.CurrentResolution";
const char kAbrStatus[] = "Abr.Stream.Status";
const char kUsbHotplugEvent[] = "USB Hotplug Detected Event";
const char kRefreshErrorEvent[] = "Settings Refresh Error Event";

// Used in two folders: in the runtime folder it means the notice was dealt with, in the storage
// folder it asks handle4KDetection to skip the notice once.
const char k4KMarkerName[] = "4KOsdDisplayed";
// The once-per-boot marker's folder: a runtime folder of our own, so that
// nobody else's file or link can stand in for the marker.
const char k4KMarkerFolder[] = "/tmp/pavo-hdtv";
const char kLogManagerConf[] = "/tmp/logmanager.conf";
// Limits the hash part of a dump's file name. Writing a dump and removing the previous one must
// cut alike, or the old file would not be found.
constexpr size_t kMaxHashInName = 63;

uint32_t nowMinutes()
{
    return static_cast<uint32_t>(time(nullptr) / 60);
}

std::string join(const std::string& folder, const char* name)
{
    Tolvane::Path path(folder);
    path.append(name);
    return path.getString();
}

bool exists(const std::string& path)
{
    // lstat does not follow links, so a dangling link counts as existing too.
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

// The whole of a small file; false when it cannot be read.
bool readSmallFile(const std::string& path, std::string& text, size_t limit)
{
    // Reads in 512-byte pieces until the end or until the text passes the limit, then trims. With
    // a limit of 4096, at most 4608 bytes are read and 4096 kept.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    text.clear();
    char buffer[512];
    while (in && text.size() <= limit) {
        in.read(buffer, sizeof buffer);
        text.append(buffer, static_cast<size_t>(in.gcount()));
    }
    if (text.size() > limit)
        text.resize(limit);
    return true;
}

// The hash as it may stand in a file name: hex digits only.
bool isHashText(const std::string& hash)
{
    // The hash becomes part of a file name in dumpEEDID; allowing only hex digits keeps path
    // separators out. An empty hash is refused as well.
    if (hash.empty())
        return false;
    for (char c : hash)
        if (!isxdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

} // namespace

// ---------------------------------------------------------------------------
// Construction

HDTVProvider::HDTVProvider(LocalUI* localUI)
    : ComponentProvider(kHDTV_ProviderName, localUI),
      mEnabledResolutions(0),
      mAttachedTVResolutions(0),
      mTVSupportedResolutions(0),
      mNative(false),
      mHdmiControl(true),
      mBarColor{255, 0, 0, 0},
      mScreenFormat(pavo_rendering::kScreenFormatNormal),
      mTVRatio(pavo_rendering::kAspectRatio_4_3),
      mTestResolution(static_cast<VideoResolution>(0)),
      mTestingResolution(false),
      mFinalResolutionUpgrade(false),
      mSdOverride(false),
      mKeyHandler(false),
      m4KStartupCheckDone(false)
{
    // The 4K support flag comes first, because the resolution masks and the list of verdict files
    // depend on it.
    const Tolvane::Q600BcmPlatformSettings platform;
    m4KSupport = platform.has4KSupport();
    const VideoResolution platformDefault = static_cast<VideoResolution>(platform.getDefaultResolution());
    // A starting value for all three. initSettings replaces the selected and the previous one
    // where usable settings exist, and videoResolutionChanged sets the native one.
    mSelectedResolution = mPreviousResolution = mNativeResolution = platformDefault;
    const std::string storage = pavo_common::PavoAssets::getSingleton()->getStoragePath();
    mEedidListPath = join(storage, "eedidList");
    if (m4KSupport)
        mEedidList2160pPath = join(storage, "eedidList_2160p");
    mLastHdmiIdPath = join(storage, "lasthdmiid");
    mRequiresServer = false;

    // The HDR handle and screens are listed only with HDR support, the same condition under which
    // createScreens makes them.
    const bool hdr = platform.hasHDRSupport();
    for (const char* handle : {kVideo_ProviderHandle, kTVRatio_ProviderHandle, kTVResolutions_ProviderHandle,
                               kResolutionAndFormat_ProviderHandle})
        mProviderHandles.push_back(handle);
    if (hdr)
        mProviderHandles.push_back(kHDRProviderName);
    for (const char* handle : {kTVFormat_ProviderHandle, kRVUTVDetect_ProviderHandle,
                               kResolutionUpgrade_ProviderHandle, kResolutionUpgradeFinal_ProviderHandle})
        mProviderHandles.push_back(handle);
    for (const char* name : {kVideo_ScreenName, kTVRatio_ScreenName, kTVResolutions_ScreenName})
        mScreenNames.push_back(name);
    if (hdr) {
        mScreenNames.push_back(kHDRScreenName);
        mScreenNames.push_back(kHDRTestScreenName);
    }
    for (const char* name : {kCycleTVFormat_ScreenName, kRVUTVDetect_ScreenName, kResolutionUpgrade_ScreenName,
                             kResolutionRemindMeLater_ScreenName, kCheckingSupportedResolution_ScreenName,
                             kResolutionCorrected_ScreenName, kSdOverrideToggled_ScreenName})
        mScreenNames.push_back(name);
    for (const char* name : {kResolutionChange_OsdName, k1080pYes_OsdName, k1080pNo_OsdName, k3DContent_OsdName,
                             k4KContentOnNon4KTV_OsdName, k4KDetected_OsdName})
        mOsdNames.push_back(name);

    // Must exist before the plug pass below, which schedules it.
    m4KCheckEvent = new Tolvane::AsyncEventAgent0<HDTVProvider>(this, &HDTVProvider::run4KDetection);
    // The settings are loaded before the plug pass, since that pass edits the mask of enabled
    // resolutions read here.
    initSettings();
    HDMIPlugEvent();

    std::string control;
    getSetting(kHdmiControlKey, control);
    // Only the exact "on" value enables HDMI control; a missing setting leaves it off, whatever
    // the member started with.
    mHdmiControl = control == kHdmiControlOn;
    if (pavo_rendering::IOutputService* output = outputService())
        output->setCEC(mHdmiControl);
    // One-touch play is held back while the local UI is in hibernation.
    if (platform.hasCecFeatureOneTouchPlay() && !(mLocalUI && mLocalUI->inHibernation()))
        if (pavo_rendering::IOutputService* output = outputService())
            output->activateCecOneTouchPlay();

    // Last of all: from here on statuses and keys reach us on the LUI
    // thread, so everything they touch must stand.
    mSdOverrideToggleEvent = new Tolvane::AsyncEventAgent0<HDTVProvider>(this, &HDTVProvider::toggleSdOverride);
    if (mStatusManager && mLuiThread) {
        mStatusManager->registerListener(this, mLuiThread);
        // The 4K content status is asked for only on boxes with 4K support; the warning methods it
        // leads to do nothing elsewhere.
        StatusKeys keys{kVideoResolutionStatus, kHdmiPlugStatus, kStreamTypeStatus};
        if (m4KSupport)
            keys.push_back(k4KContentStatus);
        mStatusManager->registerForStatus(this, keys);
        mStatusManager->registerForEvent(this, std::string(kUsbHotplugEvent));
    }
    if (mLocalUI) {
        mLocalUI->addInputEventHandler(this);
        mKeyHandler = true;
    }
}

HDTVProvider::~HDTVProvider()
{
    // The local UI outlives us: it must not offer keys to a provider gone.
    if (mKeyHandler)
        mLocalUI->removeInputEventHandler(this);
    // The listener goes first, then the timers, so that no status can schedule a new agent while
    // the old ones are being removed.
    if (mStatusManager)
        mStatusManager->unregisterListener(this);
    if (mLuiThread) {
        if (mSdOverrideToggleEvent)
            mSdOverrideToggleEvent->remove(mLuiThread);
        if (m4KCheckEvent)
            m4KCheckEvent->remove(mLuiThread);
        // Clears what may still be queued for this object; an agent that ran later would call into
        // freed memory.
        mLuiThread->removeAgentsByReceiver(this);
    }
    mSdOverrideToggleEvent = nullptr;
    m4KCheckEvent = nullptr;
}

// Fetched at each use. A null result is normal when the local UI or a service is absent, so
// callers check for it.
pavo_rendering::IOutputService* HDTVProvider::outputService()
{
    pavo_rendering::IRenderingService* rendering = mLocalUI ? mLocalUI->getRenderingService() : nullptr;
    return rendering ? rendering->getOutputService() : nullptr;
}

void HDTVProvider::createScreens()
{
    PAVO_ASSERT_THREAD(mLuiThread);
    if (!mScreenManager)
        return;
    // The list holds a reference to each screen until all are registered. The overlays need no
    // behaviour of their own and are plain LocalUIScreen objects that differ only by name.
    std::vector<Tolvane::SmartPtr<LocalUIScreen>> screens;
    for (const char* osd : {kResolutionChange_OsdName, k1080pYes_OsdName, k1080pNo_OsdName, k3DContent_OsdName,
                            k4KContentOnNon4KTV_OsdName, k4KDetected_OsdName})
        screens.emplace_back(new LocalUIScreen(osd, this));
    screens.emplace_back(new HDTVVideoScreen(kVideo_ScreenName, this));
    screens.emplace_back(new HDTVTVRatioScreen(kTVRatio_ScreenName, this));
    screens.emplace_back(new HDTVTVResolutionsScreen(kTVResolutions_ScreenName, this));
    if (Tolvane::Q600BcmPlatformSettings().hasHDRSupport()) {
        screens.emplace_back(new HDTVHDRScreen(kHDRScreenName, this));
        screens.emplace_back(new HDTVHDRTestScreen(kHDRTestScreenName, this));
    }
    screens.emplace_back(new HDTVCycleTVFormat(kCycleTVFormat_ScreenName, this));
    screens.emplace_back(new RVUTVDetect(kRVUTVDetect_ScreenName, this));
    screens.emplace_back(new HDTVResolutionUpgrade(kResolutionUpgrade_ScreenName, this));
    screens.emplace_back(new HDTVResolutionRemindMeLater(kResolutionRemindMeLater_ScreenName, this));
    screens.emplace_back(new HDTVCheckingSupportedResolution(kCheckingSupportedResolution_ScreenName, this));
    screens.emplace_back(new HDTVResolutionCorrected(kResolutionCorrected_ScreenName, this));
    screens.emplace_back(new HDTVSdOverrideToggled(kSdOverrideToggled_ScreenName, this));
    for (const Tolvane::SmartPtr<LocalUIScreen>& screen : screens)
        initAndRegister(screen.get());
}

// ---------------------------------------------------------------------------
// Elements

bool HDTVProvider::Start(const std::string& element, const InputEvent& event)
{
    PAVO_ASSERT_THREAD(mLuiThread);
    // Several handles may share a screen: the format handle and the resolution-and-format handle
    // both open the cycling screen. An element that matches no handle is taken as a screen name,
    // which is how toggleSdOverride opens its notice.
    std::string screen;
    if (element == kVideo_ProviderHandle)
        screen = kVideo_ScreenName;
    else if (element == kTVRatio_ProviderHandle)
        screen = kTVRatio_ScreenName;
    else if (element == kTVResolutions_ProviderHandle)
        screen = kTVResolutions_ScreenName;
    else if (element == kResolutionAndFormat_ProviderHandle || element == kTVFormat_ProviderHandle)
        screen = kCycleTVFormat_ScreenName;
    else if (element == kHDRProviderName)
        screen = kHDRScreenName;
    else if (element == kRVUTVDetect_ProviderHandle)
        screen = kRVUTVDetect_ScreenName;
    else if (element == kResolutionUpgrade_ProviderHandle || element == kResolutionUpgradeFinal_ProviderHandle) {
        // The upgrade screen is refused when there is nothing to upgrade, so callers see a failed
        // start instead of an empty offer.
        if (!isResolutionUpgradable()) {
            KZ_LOG(4, "Resolution upgrade not required or avaliable");
            return false;
        }
        // Both upgrade handles open the same screen; this flag records which of them was used.
        mFinalResolutionUpgrade = element == kResolutionUpgradeFinal_ProviderHandle;
        screen = kResolutionUpgrade_ScreenName;
    } else
        screen = element;
    if (!ComponentProvider::Start(screen, event))
        return false;
    // Keeps the element as asked for, so it may be a handle or a screen name. The 4K warning
    // methods compare against both for that reason.
    mCurrentElement = element;
    return true;
}

bool HDTVProvider::Stop(const std::string& element, const InputEvent& event)
{
    PAVO_ASSERT_THREAD(mLuiThread);
    // Leaving the resolutions element in the middle of a test counts as a rejection. It is applied
    // at once, so the output gets its enabled resolutions back instead of staying on the one under
    // test.
    if (element == kTVResolutions_ProviderHandle && mTestingResolution)
        rejectTestResolution(true);
    mTestingResolution = false;
    // A held Exit ends here; a queued 4K check is not ours to drop, its
    // television is still attached.
    if (mLuiThread && mSdOverrideToggleEvent)
        mSdOverrideToggleEvent->remove(mLuiThread);
    ComponentProvider::Stop(element, event);
    return true;
}

bool HDTVProvider::isScreensaverDismissable(const std::string& element)
{
    return element != kRVUTVDetect_ProviderHandle;
}

// ---------------------------------------------------------------------------
// Settings

bool HDTVProvider::getSetting(const std::string& key, std::string& value)
{
    // False both without a settings manager and when the key cannot be read; callers then keep the
    // value they hold.
    return mSettingsManager && mSettingsManager->Get(key, value);
}

// Hands over a single value without saving, so callers can set several and call save() once. A
// refusal is logged and otherwise ignored.
void HDTVProvider::setSetting(const std::string& key, const std::string& value)
{
    if (mSettingsManager && !mSettingsManager->Set(key, value))
        KZ_LOG(2, "HDTVProvider: the settings refused %s=%s", key.c_str(), value.c_str());
}

void HDTVProvider::save()
{
    if (mSettingsManager)
        mSettingsManager->Save();
}

uint32_t HDTVProvider::getEssentialResolutionMask() const
{
    // At least one of these must stay enabled. With 4K support that means 720p or 1080i, mask 4 +
    // 8 = 12.
    return m4KSupport ? (k720p | k1080i) : kStandardResolutions;
}

uint32_t HDTVProvider::getRestrictedResolutionMask() const
{
    // Resolutions the platform does not offer for normal use. With 4K support these are 480i, 480p
    // and 4320p, mask 1 + 2 + 64 = 67; without it 2160p and 4320p, mask 32 + 64 = 96.
    return m4KSupport ? (k480i | k480p | k4320p) : (k2160p | k4320p);
}

// Rebuilds the held state from the settings, correcting combinations the platform does not allow
// and writing the corrections back. It returns false only for an encoding that is neither of the
// two known values. It does not set the output resolution; callers follow it with a plug pass or
// updateResolutions.
bool HDTVProvider::initSettings()
{
    const Tolvane::Q600BcmPlatformSettings platform;
    mEnabledResolutions = 0;
    for (const ResolutionRow& row : kResolutionTable) {
        std::string value;
        if (!getSetting(row.key, value) || value != kOn)
            continue;
        // A restricted resolution is also switched off in the settings, so the same complaint does
        // not come back at the next load.
        if (row.bit & getRestrictedResolutionMask()) {
            KZ_LOG(2, "Platform restricts normal usage of resolution [%s], not loading it as enabled.", row.name);
            if (mStatusManager)
                mStatusManager->postEvent(kRefreshErrorEvent, "Platform restricted resolution set to enabled", 0);
            setSetting(row.key, kOff);
        } else {
            mEnabledResolutions |= row.bit;
        }
    }
    // Without one essential resolution there would be nothing to fall back on, so the platform's
    // default is switched on in the mask and in the settings.
    if (!(mEnabledResolutions & getEssentialResolutionMask())) {
        const uint32_t fallback = static_cast<uint32_t>(platform.getDefaultResolution());
        KZ_LOG(2, "Failed to detect at least one of %s as enabled by settings, setting default resolution [%s] as enabled",
               getResolutionMaskString(getEssentialResolutionMask()).c_str(), resolutionToString(fallback).c_str());
        if (mStatusManager)
            mStatusManager->postEvent(kRefreshErrorEvent, "At least one valid Non-UHD resolution must be enabled", 0);
        mEnabledResolutions |= fallback;
        setSetting(resolutionToSettingKey(fallback), kOn);
    }

    // The previous and the selected resolution must both be essential and enabled. The previous
    // one is settled first, because the selected one falls back on it.
    const uint32_t usable = getEssentialResolutionMask() & mEnabledResolutions;
    std::string value;
    if (getSetting(kPreviousKey, value))
        mPreviousResolution = static_cast<VideoResolution>(settingKeyToResolution(value));
    if (!(mPreviousResolution & usable)) {
        uint32_t highest = 0;
        // Searched from the top down, so the best enabled one wins: with 720p and 1080p enabled
        // the result is 720p, as 1080p is not a candidate.
        for (uint32_t bit : {k1080i, k720p, k480p, k480i})
            if (mEnabledResolutions & bit) {
                highest = bit;
                break;
            }
        mPreviousResolution = static_cast<VideoResolution>(highest);
        setSetting(kPreviousKey, resolutionToSettingKey(highest));
    }
    if (getSetting(kSelectedKey, value))
        mSelectedResolution = static_cast<VideoResolution>(settingKeyToResolution(value));
    if (!(mSelectedResolution & usable)) {
        mSelectedResolution = mPreviousResolution;
        setSetting(kSelectedKey, resolutionToSettingKey(mSelectedResolution));
    }

    if (getSetting(kNativeKey, value))
        mNative = value == kNativeOn;
    pavo_rendering::IRenderingService* rendering = mLocalUI ? mLocalUI->getRenderingService() : nullptr;
    pavo_rendering::IVideoService* video = rendering ? rendering->getVideoService() : nullptr;
    // The ratio is read before the screen format, because validateScreenFormat judges the format
    // against it.
    if (getSetting(kAspectRatioKey, value)) {
        mTVRatio = settingValueToAspectRatio(value);
        if (video)
            video->setAspectRatio(static_cast<pavo_rendering::AspectRatios>(mTVRatio));
    }
    if (getSetting(kScreenFormatKey, value)) {
        mScreenFormatValue = value;
        mScreenFormat = settingValueToScreenFormat(value);
        validateScreenFormat();
        if (video)
            video->setScreenFormat(static_cast<pavo_rendering::ScreenFormats>(mScreenFormat));
    }
    if (getSetting(kBarColorKey, value))
        setBarColor(kBarColorKey, value);
    if (getSetting(kEncodingKey, value)) {
        if (value == kEncodingPALM || value == kEncodingNTSC) {
            pavo_rendering::IOutputService* output = outputService();
            const auto standard = static_cast<pavo_rendering::AnalogStandard>(value == kEncodingPALM ? 2 : 5);
            if (!output || !output->setAnalogStandard(standard))
                KZ_LOG(0, "Couldn't set encoding %s", value.c_str());
        } else {
            KZ_LOG(0, "Invalid encoding %s", value.c_str());
            return false;
        }
    }
    if (getSetting(kSdOverrideKey, value))
        mSdOverride = value == kOn;
    return true;
}

// Sends a changed setting to the method that applies it, then saves once. A resolution key goes in
// with testing on, so enabling one starts a test and its setting is written only when the test
// ends. 4320p and unknown keys are refused without saving.
void HDTVProvider::updateValue(const std::string& key, const std::string& value)
{
    if (key == kNativeKey)
        setNative(key, value);
    else if (key == kScreenFormatKey)
        setScreenFormat(key, value);
    else if (key == kBarColorKey)
        setBarColor(key, value);
    else if (key == kHdmiControlKey)
        setHdmiControl(key, value);
    else if (key == kAspectRatioKey)
        setTVRatio(key, value);
    else if (key == kEncodingKey)
        setTVencoding(key, value);
    else if (settingKeyToResolution(key) && settingKeyToResolution(key) != k4320p)
        setTVResolution(key, value, true, true);
    else {
        KZ_LOG(2, "HDTVProvider: no setting %s, nothing stored", key.c_str());
        return;
    }
    save();
}

void HDTVProvider::setNative(const std::string& key, const std::string& value)
{
    // The member must be set before updateResolutions runs, as that is where native mode decides
    // the resolution.
    mNative = value == kNativeOn;
    setSetting(key, value);
    updateResolutions();
}

void HDTVProvider::setScreenFormat(const std::string& key, const std::string& value)
{
    mScreenFormatValue = value;
    mScreenFormat = settingValueToScreenFormat(value);
    pavo_rendering::IRenderingService* rendering = mLocalUI ? mLocalUI->getRenderingService() : nullptr;
    pavo_rendering::IVideoService* video = rendering ? rendering->getVideoService() : nullptr;
    // While the output is in 3D the picture stays as it is; the new format is held and stored, and
    // updateResolutions uses it once 3D has ended.
    if (!isNative3D() && video)
        video->setScreenFormat(static_cast<pavo_rendering::ScreenFormats>(mScreenFormat));
    setSetting(key, value);
}

bool HDTVProvider::setBarColor(const std::string& key, const std::string& value)
{
    mBarColor = barColorFromSettingValue(value);
    pavo_rendering::IRenderingService* rendering = mLocalUI ? mLocalUI->getRenderingService() : nullptr;
    pavo_rendering::IDisplayService* display = rendering ? rendering->getDisplayService() : nullptr;
    // The setting is stored only when the display took the colour. initSettings comes through here
    // as well and then writes back the value it has just read.
    if (!display || !display->setBackgroundColor(mBarColor)) {
        KZ_LOG(0, "Couldn't set background color");
        return false;
    }
    setSetting(key, value);
    return true;
}

void HDTVProvider::setHdmiControl(const std::string& key, const std::string& value)
{
    mHdmiControl = value == kHdmiControlOn;
    setSetting(key, value);
    if (pavo_rendering::IOutputService* output = outputService())
        output->setCEC(mHdmiControl);
}

void HDTVProvider::setTVRatio(const std::string& key, const std::string& value)
{
    mTVRatio = settingValueToAspectRatio(value);
    pavo_rendering::IRenderingService* rendering = mLocalUI ? mLocalUI->getRenderingService() : nullptr;
    if (pavo_rendering::IVideoService* video = rendering ? rendering->getVideoService() : nullptr)
        video->setAspectRatio(static_cast<pavo_rendering::AspectRatios>(mTVRatio));
    setSetting(key, value);
    // A new ratio can make the stored format name wrong, for example pillarbox after a change to
    // 4:3, so it is checked again.
    validateScreenFormat();
}

// Stores the encoding only after the output accepted it; an unknown value or a refusal leaves the
// setting as it was.
void HDTVProvider::setTVencoding(const std::string& key, const std::string& value)
{
    if (value != kEncodingPALM && value != kEncodingNTSC) {
        KZ_LOG(0, "Invalid encoding %s", value.c_str());
        return;
    }
    pavo_rendering::IOutputService* output = outputService();
    const auto standard = static_cast<pavo_rendering::AnalogStandard>(value == kEncodingPALM ? 2 : 5);
    if (!output || !output->setAnalogStandard(standard)) {
        KZ_LOG(0, "Couldn't set encoding %s", value.c_str());
        return;
    }
    setSetting(key, value);
}

// Bars at the sides belong to 16:9 and bars above and below to 4:3, so the name is swapped when it
// does not fit the ratio. mScreenFormat needs no change, because settingValueToScreenFormat maps
// both names to 2.
void HDTVProvider::validateScreenFormat()
{
    std::string corrected;
    if (mTVRatio == pavo_rendering::kAspectRatio_4_3 && mScreenFormatValue == kFormatPillarbox)
        corrected = kFormatLetterbox;
    else if (mTVRatio == pavo_rendering::kAspectRatio_16_9 && mScreenFormatValue == kFormatLetterbox)
        corrected = kFormatPillarbox;
    if (corrected.empty())
        return;
    mScreenFormatValue = corrected;
    setSetting(kScreenFormatKey, corrected);
}

// ---------------------------------------------------------------------------
// Resolutions

bool HDTVProvider::isNative3D()
{
    pavo_rendering::IOutputService* output = outputService();
    return output && output->is3DTVEnabled();
}

bool HDTVProvider::isNative()
{
    // An enabled 3D output counts as native even when the user's setting is off.
    return mNative || isNative3D();
}

bool HDTVProvider::isResolutionUpgradable() const
{
    // True while the SD override holds, or when neither 720p nor 1080i is enabled though the
    // television supports one. Enabled 480p (2) and supported 2 + 4 + 8 = 14 give 2 & 12 = 0 and
    // 14 & 12 = 12, so an upgrade is offered.
    return mSdOverride ||
           (!(mEnabledResolutions & (k720p | k1080i)) && (mTVSupportedResolutions & (k720p | k1080i)));
}

// Chooses the resolution from the held state, sets the output to it, then reports and saves.
// Callers must have brought the masks and modes up to date. It returns whether the output took the
// resolution, or true when an ABR stream keeps it from being changed.
bool HDTVProvider::updateResolutions()
{
    setSetting(kSelectedKey, resolutionToSettingKey(mSelectedResolution));
    setSetting(kPreviousKey, resolutionToSettingKey(mPreviousResolution));

    pavo_rendering::IRenderingService* rendering = mLocalUI ? mLocalUI->getRenderingService() : nullptr;
    pavo_rendering::IVideoService* video = rendering ? rendering->getVideoService() : nullptr;
    pavo_rendering::IOutputService* output = outputService();
    if (video) {
        // In 3D the full format is used without touching mScreenFormat, so the user's format comes
        // back when 3D ends.
        video->setScreenFormat(isNative3D() ? pavo_rendering::kScreenFormatFull
                                            : static_cast<pavo_rendering::ScreenFormats>(mScreenFormat));
        if (video->isFullscreen())
            video->configureFullscreen();
    }
    // While ABR is set the resolution is left alone, but the values set above are still saved.
    if (mStatusManager && mStatusManager->getClientInfoValue(kAbrStatus) == "Abr.Set") {
        KZ_LOG(2, "ABR configured. Ignore resolution change");
        save();
        return true;
    }

    VideoResolution chosen;
    bool userChoice;
    // The order gives the precedence: the SD override beats native mode, and native mode beats the
    // selected resolution.
    if (mSdOverride) {
        // The output's supported set is narrowed to 480p here. setSdOverride(false) widens it
        // again, so the override must be ended through that method.
        if (output)
            output->setSupportedResolutions(k480p);
        chosen = pavo_rendering::kVideoResolution_480p;
        userChoice = true;
        KZ_LOG(4, "SD override mode, force resolution to 480p");
    } else if (isNative() || isNativeOverrideResolution(mNativeResolution)) {
        chosen = mNativeResolution;
        userChoice = false;
        // True when only the native resolution itself forces this branch. The user's selected
        // resolution is then kept; real native mode overwrites it.
        const bool overrideOnly = !isNative();
        KZ_LOG(4, "%s mode, set resolution to %s", overrideOnly ? "HD native override" : "native",
               resolutionToString(chosen).c_str());
        if (!overrideOnly) {
            mSelectedResolution = chosen;
            setSetting(kSelectedKey, resolutionToSettingKey(chosen));
        }
    } else {
        chosen = mSelectedResolution;
        userChoice = true;
    }
    const bool ok = output && output->setResolution(chosen, userChoice);
    if (!ok) {
        KZ_LOG(2, "setResolution failed!");
        if (mStatusManager)
            mStatusManager->postEvent(kRefreshErrorEvent, "Applying resolution failed", 0);
    }
    // Read back from the output, so the status tells what is in force, not what was asked for.
    // Without an output it is 0.
    const uint32_t current = output ? static_cast<uint32_t>(output->getResolution()) : 0u;
    if (mStatusManager) {
        mStatusManager->postStatus(kCurrentResolutionStatus, resolutionToSettingKey(current));
        // Warns when an H265 stream plays while the output is at neither 2160p nor 4320p.
        const bool warn = mStreamType == "H265" && current != k2160p && current != k4320p;
        mStatusManager->postStatus(k4KContentStatus, warn ? kTrue : kFalse);
    }
    notifyScreen(kHide4KWarningEvent);
    save();
    return ok;
}

// Takes the reported resolution as the native one. It reaches the output only in native mode or
// when it is one that overrides the selection.
void HDTVProvider::videoResolutionChanged(VideoResolution resolution)
{
    mNativeResolution = resolution;
    updateResolutions();
}

bool HDTVProvider::setTVResolution(const std::string& key, const std::string& value, bool test, bool apply)
{
    // Resolutions cannot be switched on or off while the output is in 3D.
    if (isNative3D())
        return false;
    const uint32_t r = settingKeyToResolution(key);
    if (!r) {
        KZ_LOG(2, "No matching resolution found for %s", key.c_str());
        return false;
    }
    pavo_rendering::IOutputService* output = outputService();
    // Only 1080p, and 2160p on boxes with 4K support, have a verdict file. In these files "2"
    // stands for accepted, "1" for rejected and "0" for undecided.
    const bool cached = r == k1080p || (r == k2160p && m4KSupport);
    if (value == kOn) {
        // A test limits the output to this one resolution and shows it. Neither the mask nor the
        // setting changes until acceptTestResolution or rejectTestResolution is called.
        if (test) {
            mTestingResolution = true;
            mTestResolution = static_cast<VideoResolution>(r);
            if (output) {
                output->setSupportedResolutions(r);
                output->setResolution(static_cast<VideoResolution>(r), true);
            }
            notifyScreen(kResolutionTestEvent);
            return true;
        }
        setSetting(key, kOn);
        std::string verdict;
        // Only the return value of getEEDIDStatus matters here: it is true when a television is
        // attached and its verdict file exists. The verdict and age it fills in are not used.
        uint32_t age = 0;
        if (cached && getEEDIDStatus(r, verdict, age))
            saveEEDIDStatus(r, "2");
        mEnabledResolutions |= r;
        if (apply) {
            if (output)
                output->setSupportedResolutions(mEnabledResolutions);
            updateResolutions();
        }
        return true;
    }
    // Refuses when no standard resolution would be left. If r is the only standard bit set,
    // masking it out gives 0.
    if (!((mEnabledResolutions & kStandardResolutions) & ~r)) {
        KZ_LOG(0, "Cannot disable only enabled standard resolution!");
        return false;
    }
    if (cached)
        saveEEDIDStatus(r, "1");
    // Cleared before cycleSelectedResolution runs, so the search for a replacement cannot land on
    // the resolution being switched off.
    mEnabledResolutions &= ~r;
    if (output)
        output->setSupportedResolutions(mEnabledResolutions);
    if (r == mSelectedResolution)
        cycleSelectedResolution();
    setSetting(key, value);
    updateResolutions();
    return true;
}

void HDTVProvider::acceptTestResolution(bool apply)
{
    endResolutionTest(true, apply);
}

void HDTVProvider::rejectTestResolution(bool apply)
{
    endResolutionTest(false, apply);
}

// Settles a test: writes the setting, records the verdict where a file for it exists, and updates
// the mask. With apply false the output keeps the tested resolution and the test stays marked as
// running, which leaves the rest to the caller.
void HDTVProvider::endResolutionTest(bool accepted, bool apply)
{
    KZ_LOG(4, accepted ? "Resolution verification test passed" : "Resolution verification test failed");
    const uint32_t r = mTestResolution;
    setSetting(resolutionToSettingKey(r), accepted ? kOn : kOff);
    std::string verdict;
    uint32_t age = 0;
    if ((r == k1080p || (r == k2160p && m4KSupport)) && getEEDIDStatus(r, verdict, age))
        saveEEDIDStatus(r, accepted ? "2" : "1");
    if (accepted) {
        mEnabledResolutions |= r;
        // The bits grow with the resolution, so a plain comparison finds the better one: 1080p
        // (16) accepted while 1080i (8) is selected becomes the selection. In native mode the
        // selection is left alone.
        if (r > mSelectedResolution && !mNative && !isNativeOverrideResolution(r))
            mSelectedResolution = mTestResolution;
    } else {
        mEnabledResolutions &= ~r;
    }
    if (apply) {
        mTestingResolution = false;
        if (pavo_rendering::IOutputService* output = outputService())
            output->setSupportedResolutions(mEnabledResolutions);
        updateResolutions();
    }
}

// An unknown key gives 0, a value that cycleSelectedResolution recognises as no selection.
void HDTVProvider::setSelectedResolution(const std::string& key, bool apply)
{
    mSelectedResolution = static_cast<VideoResolution>(settingKeyToResolution(key));
    if (apply)
        updateResolutions();
}

// Moves the selection to the next higher enabled standard resolution and wraps round to the
// lowest. It changes only the member; callers apply and store it through updateResolutions.
void HDTVProvider::cycleSelectedResolution()
{
    const uint32_t s = mEnabledResolutions & kStandardResolutions;
    if (!s) {
        KZ_LOG(0, "Enabled resolutions mask has no enabled standard resolutions, cannot cycle selected resolution!");
        return;
    }
    // Zero needs its own case, because shifting it would give zero again and the loop below would
    // not end.
    if (!mSelectedResolution) {
        KZ_LOG(0, "Currently selected resolution is invalid, resetting to lowest enabled resolution!");
        mSelectedResolution = static_cast<VideoResolution>(lowestResolution(s));
        return;
    }
    uint32_t next = mSelectedResolution;
    // With s = 12 (720p and 1080i), 4 moves to 8, and 8 shifts to 16, which exceeds 12 and wraps
    // to 4. The wrap lands on a set bit, so the loop ends as long as s is not 0.
    do {
        next <<= 1;
        if (next > s)
            next = lowestResolution(s);
    } while (!(next & s));
    mSelectedResolution = static_cast<VideoResolution>(next);
}

void HDTVProvider::cycleTVFormatAndResolution()
{
    // Formats are single bits, so the cycle runs 1, 2, 4, 8 and back to 1. A format of 0, as left
    // by an unknown setting, also starts at 1.
    mScreenFormat = mScreenFormat >= pavo_rendering::kScreenFormatCrop || mScreenFormat == 0 ? 1 : mScreenFormat << 1;
    // The resolution advances only when the formats have gone round once, so repeated presses
    // visit each format at each resolution. Native mode and the SD override fix the resolution,
    // and then only the format cycles.
    if (mScreenFormat == pavo_rendering::kScreenFormatNormal && !mNative &&
        !isNativeOverrideResolution(mNativeResolution) && !mSdOverride)
        cycleSelectedResolution();
    mScreenFormatValue = screenFormatToSettingValue(mScreenFormat, mTVRatio);
    setSetting(kScreenFormatKey, mScreenFormatValue);
    updateResolutions();
}

// Describes what the output shows now, which may differ from the selected resolution. An unknown
// resolution gives an empty string.
std::string HDTVProvider::getTVFormatString()
{
    pavo_rendering::IOutputService* output = outputService();
    const uint32_t current = output ? static_cast<uint32_t>(output->getResolution()) : 0u;
    std::string resolution;
    for (const ResolutionRow& row : kResolutionTable)
        if (row.bit == current && mStringManager) {
            resolution = mStringManager->requestString(row.key);
            break;
        }
    // Also ends the method when there is no string manager, since the loop then finds no text; the
    // uses of mStringManager below depend on that.
    if (resolution.empty() || resolution == pavo_common::StringManager::NO_STRING) {
        KZ_LOG(2, "Unknown resolution [%x]", current);
        return std::string();
    }
    const char* formatKey = nullptr;
    switch (mScreenFormat) {
    case pavo_rendering::kScreenFormatNormal: formatKey = kFormatStretch; break;
    case pavo_rendering::kScreenFormatLetterbox:
        // Both names stand for the same format value; the television's ratio decides which one the
        // user reads.
        formatKey = mTVRatio == pavo_rendering::kAspectRatio_16_9 ? kFormatPillarbox : kFormatLetterbox;
        break;
    case pavo_rendering::kScreenFormatFull: formatKey = kFormatOriginal; break;
    case pavo_rendering::kScreenFormatCrop: formatKey = kFormatCrop; break;
    default: break;
    }
    const std::string format = formatKey ? mStringManager->requestString(formatKey) : std::string();
    return resolution + " " + mStringManager->requestString("HDTV.TVFormat.ResolutionPlus") + " " + format;
}

// Not a plain getter: it advances the format first and returns the text for the new state.
std::string HDTVProvider::getCycleTVFormatString()
{
    cycleTVFormatAndResolution();
    return getTVFormatString();
}

// Only records the mode and, when ending it, gives the output back its full set of enabled
// resolutions. The output changes resolution in updateResolutions, which the caller must run
// afterwards.
void HDTVProvider::setSdOverride(bool on)
{
    mSdOverride = on;
    if (!on)
        if (pavo_rendering::IOutputService* output = outputService())
            output->setSupportedResolutions(mEnabledResolutions);
    setSetting(kSdOverrideKey, on ? kOn : kOff);
    save();
}

// Runs from the timer that handleEvent starts while Exit is held. The new mode is applied before
// the notice about it opens.
void HDTVProvider::toggleSdOverride()
{
    PAVO_ASSERT_THREAD(mLuiThread);
    setSdOverride(!mSdOverride);
    updateResolutions();
    if (mLocalUI)
        mLocalUI->startProvider(kSdOverrideToggled_ScreenName, InputEvent());
}

// ---------------------------------------------------------------------------
// HDMI

void HDTVProvider::HDMIPlugEvent()
{
    // Adjusts the enabled resolutions to the television: reads what it supports, drops what the
    // platform restricts, settles each row by verdict or by whether the television is new, and
    // makes sure an essential one remains. The output then gets the new mask and updateResolutions
    // the last word. The constructor also calls this directly, so it must cope with nothing being
    // connected.
    const Tolvane::Q600BcmPlatformSettings platform;
    pavo_rendering::IOutputService* output = outputService();
    bool connected = false;
    uint32_t deviceId = 0;
    mAttachedTVResolutions = 0;
    const bool edidRead = output && output->checkHDMI(connected, mAttachedTVResolutions, deviceId);
    if (!edidRead)
        KZ_LOG(6, "Unable check obtain EEDID information");

    // Nothing attached: 1080p is switched off in the mask and the settings, while the other
    // enabled resolutions stay for the next television.
    if (!connected) {
        if (mEnabledResolutions & k1080p) {
            mEnabledResolutions &= ~k1080p;
            setSetting("HDTV.TVResolutions.1080p", kOff);
        }
        if (output)
            output->setSupportedResolutions(mEnabledResolutions);
        mTVSupportedResolutions = 0;
        notifyScreen(kHotplugEvent);
        updateResolutions();
        return;
    }

    dumpEEDID(false);
    // On a box with 4K support, a television offering 480p, 720p and 1080p (2 + 4 + 16 = 22) has
    // 22 & 67 = 2 restricted, which leaves 20.
    const uint32_t restricted = mAttachedTVResolutions & getRestrictedResolutionMask();
    if (restricted) {
        KZ_LOG(4, "Resolutions %s supported by EEDID are restricted on this platform, ignoring support for these resolutions.",
               getResolutionMaskString(restricted).c_str());
        mAttachedTVResolutions &= ~restricted;
    }
    // With no essential resolution reported, the platform's default is treated as supported, so
    // the loop below does not switch everything off.
    if (!(mAttachedTVResolutions & getEssentialResolutionMask())) {
        const uint32_t fallback = static_cast<uint32_t>(platform.getDefaultResolution());
        mAttachedTVResolutions |= fallback;
        KZ_LOG(2, "Failed to detect at least one of %s as supported, adding default resolution [%s] as supported",
               getResolutionMaskString(getEssentialResolutionMask()).c_str(), resolutionToString(fallback).c_str());
        if (mStatusManager)
            mStatusManager->postEvent(kRefreshErrorEvent, "EEDID reports no essential resolutions supported", 0);
    }
    pavo_rendering::HdmiVersion version = pavo_rendering::kHdmiVersion_1_x;
    const bool hdmi2 = edidRead && output->getSinkHDMIVersion(version) && version == pavo_rendering::kHdmiVersion_2_0;

    // A television whose E-EDID could not be read has no id of its own: it
    // must not take the place of the last one nor pass for a new one.
    const bool newTV = edidRead && deviceId != 0 && isNewHdmiId(deviceId);
    // Rows the television lacks are switched off. 1080p and 2160p follow their verdict when a file
    // for them can be used. The remaining rows are switched on for a new television and left as
    // the user set them for a known one.
    for (const ResolutionRow& row : kResolutionTable) {
        std::string value = kOff;
        if (!(row.bit & mAttachedTVResolutions)) {
            mEnabledResolutions &= ~row.bit;
            KZ_LOG(6, "Resolution %s is not supported", row.name);
            setSetting(row.key, kOff);
            continue;
        }
        std::string verdict;
        uint32_t age = 0;
        if (row.bit == k1080p && getEEDIDStatus(row.bit, verdict, age)) {
            // "1" keeps 1080p off. "2" and "0" switch it on, and "0" is then stored as "2", so a
            // television without a verdict is accepted at its first plug.
            if (verdict == "1") {
                mEnabledResolutions &= ~row.bit;
            } else {
                mEnabledResolutions |= row.bit;
                value = kOn;
                if (verdict == "0")
                    saveEEDIDStatus(row.bit, "2");
            }
            setSetting(row.key, value);
            continue;
        }
        if (row.bit == k2160p && m4KSupport && getEEDIDStatus(row.bit, verdict, age)) {
            // 2160p is offered only over HDMI 2.0. Its verdict stays in the file, so it applies
            // again as soon as the link reports 2.0.
            if (!hdmi2) {
                KZ_LOG(4, "EDID supports 2160p but HDMI 2.0 is not currently enabled, disabling 2160p without modifying cached setting");
                mEnabledResolutions &= ~row.bit;
            } else if (verdict == "1") {
                mEnabledResolutions &= ~row.bit;
            } else {
                mEnabledResolutions |= row.bit;
                value = kOn;
                if (verdict == "0")
                    saveEEDIDStatus(row.bit, "2");
            }
            setSetting(row.key, value);
            continue;
        }
        if (newTV) {
            mEnabledResolutions |= row.bit;
            setSetting(row.key, kOn);
        }
    }
    // Written after newTV was worked out; earlier, each television would have matched its own id.
    if (edidRead && deviceId != 0)
        writeHdmiId(deviceId);

    // A known television may come back with its only shared essential resolution switched off by
    // the user. The lowest supported one is then enabled.
    if (!(mEnabledResolutions & getEssentialResolutionMask()) &&
        (mAttachedTVResolutions & getEssentialResolutionMask())) {
        const uint32_t lowest = lowestResolution(mAttachedTVResolutions);
        KZ_LOG(2, "At least one of %s must be enabled if supported by TV, enabling the lowest supported resolution: [%s]",
               getResolutionMaskString(getEssentialResolutionMask()).c_str(), resolutionToString(lowest).c_str());
        mEnabledResolutions |= lowest;
        setSetting(resolutionToSettingKey(lowest), kOn);
    }
    if (output)
        output->setSupportedResolutions(mEnabledResolutions);
    mTVSupportedResolutions = mAttachedTVResolutions;
    notifyScreen(kHotplugEvent);
    // The selection may have been switched off above, and then moves on to an enabled standard
    // resolution.
    if (!(mSelectedResolution & mEnabledResolutions))
        cycleSelectedResolution();
    if (mStatusManager)
        mStatusManager->postStatus(k4KTVConnectedStatus, (mAttachedTVResolutions & k2160p) ? kTrue : kFalse);
    if (platform.has4KDetection()) {
        // The notice waits for its element: never on the caller's thread,
        // always as its own turn of the LUI thread. The start-up pass runs
        // while the application is still registering its providers (ours
        // among them), so the first check waits until they all stand.
        if (mLuiThread && m4KCheckEvent) {
            // Dropping a check still waiting makes several plugs in quick succession end in one
            // notice.
            m4KCheckEvent->remove(mLuiThread);
            if (m4KStartupCheckDone)
                m4KCheckEvent->send(mLuiThread);
            else
                m4KCheckEvent->sendTimed(mLuiThread, k4KStartupCheckDelayMs);
        } else {
            // Without a thread or an agent to queue on, the check runs directly.
            handle4KDetection();
        }
    }
    updateResolutions();
}

void HDTVProvider::HDMIUnplugEvent()
{
    // Like the unconnected branch of HDMIPlugEvent, but without asking the output for its state:
    // the status has already said that the television is gone.
    mAttachedTVResolutions = 0;
    if (mEnabledResolutions & k1080p) {
        mEnabledResolutions &= ~k1080p;
        setSetting("HDTV.TVResolutions.1080p", kOff);
        if (pavo_rendering::IOutputService* output = outputService())
            output->setSupportedResolutions(mEnabledResolutions);
    }
    mTVSupportedResolutions = 0;
    notifyScreen(kHotplugEvent);
    updateResolutions();
}

// The file holds the id as four raw bytes in the box's own byte order. A missing file or a short
// read counts as a new television.
bool HDTVProvider::isNewHdmiId(const uint32_t& id)
{
    FILE* file = fopen(mLastHdmiIdPath.c_str(), "rb");
    if (!file) {
        KZ_LOG(0, "Could not open file %s for reading, assuming HDMI id is new", mLastHdmiIdPath.c_str());
        return true;
    }
    uint32_t stored = 0;
    const size_t got = fread(&stored, 1, sizeof stored, file);
    fclose(file);
    return got != sizeof stored || stored != id;
}

void HDTVProvider::writeHdmiId(const uint32_t& id)
{
    // Replaced in one step, so that a power cut leaves the old id or the new
    // one, never a torn one.
    std::string temporary = mLastHdmiIdPath + ".XXXXXX";
    // mkostemp replaces the six X's in place, hence the writable buffer. The file lies in the
    // target's folder, so that rename can swap it in.
    const int fd = mkostemp(&temporary[0], O_CLOEXEC);
    if (fd < 0) {
        KZ_LOG(0, "Could not open file %s for writing", mLastHdmiIdPath.c_str());
        return;
    }
    // mkostemp creates the file readable by its owner only; this opens it for reading by others.
    fchmod(fd, 0644);
    const ssize_t wrote = write(fd, &id, sizeof id);
    bool ok = wrote == static_cast<ssize_t>(sizeof id);
    if (!ok)
        KZ_LOG(0, "Failed to completely write HDMI id %u", id);
    // The data must be on the disk before the rename, or a power cut could leave the final name on
    // an empty file.
    if (ok && fsync(fd) != 0) {
        KZ_LOG(0, "Could not flush %s: %s", temporary.c_str(), strerror(errno));
        ok = false;
    }
    close(fd);
    if (ok && rename(temporary.c_str(), mLastHdmiIdPath.c_str()) != 0) {
        KZ_LOG(0, "Could not replace %s: %s", mLastHdmiIdPath.c_str(), strerror(errno));
        ok = false;
    }
    // Reached after any failure above, so no temporary file is left behind; the old id then stays.
    if (!ok)
        unlink(temporary.c_str());
}

// The verdict file of a resolution and the attached TV's id in it (its
// device id, or its E-EDID hash for 2160p); false, logged, without a TV or
// a file for that resolution.
bool HDTVProvider::verdictFileFor(uint32_t resolution, std::string& path, std::string& tv)
{
    pavo_rendering::IOutputService* output = outputService();
    bool connected = false;
    uint32_t resolutions = 0, deviceId = 0;
    if (!output || !output->checkHDMI(connected, resolutions, deviceId)) {
        KZ_LOG(2, "Unable to check HDMI status");
        return false;
    }
    // A device id of 0 means that the television could not be identified, so no verdict can be
    // tied to it.
    if (!connected || deviceId == 0) {
        KZ_LOG(2, "HDMI not connected or in invalid state");
        return false;
    }
    char id[16];
    // Upper-case hex without leading zeros: 0x1A2B becomes "1A2B". Eight digits and the terminator
    // are the longest case, well within the buffer.
    snprintf(id, sizeof id, "%X", deviceId);
    tv = id;
    if (resolution == k1080p) {
        path = mEedidListPath;
    } else if (resolution == k2160p && m4KSupport) {
        path = mEedidList2160pPath;
        // This hash may be empty; saveEEDIDStatus then refuses to store, while a lookup finds no
        // entry.
        tv = output->getEEDIDHash();
    } else {
        KZ_LOG(0, "No resolution cache file defined for [%s] on this platform", resolutionToString(resolution).c_str());
        return false;
    }
    return true;
}

// The result tells whether a television is attached and its file exists, not whether it has an
// entry. A television without one gives true with verdict "0", which HDMIPlugEvent relies on to
// accept it.
bool HDTVProvider::getEEDIDStatus(uint32_t resolution, std::string& verdict, uint32_t& ageMinutes)
{
    verdict = "0";
    ageMinutes = 0;
    std::string path, tv;
    if (!verdictFileFor(resolution, path, tv))
        return false;
    if (!exists(path)) {
        KZ_LOG(2, "HDMI connected, but unable to find EEDID list file, returning undefined EDID status");
        return false;
    }
    const NameValuePairs pairs = NameValuePairs::readFromFile(path.c_str(), ';', '=');
    std::string stored;
    unsigned int stamp = 0;
    // The timestamp belongs to the whole file and is renewed with each write, so the age counts
    // from the last change for any television, not from this one's verdict.
    if (pairs.get(tv, stored) && pairs.get("timestamp", stamp)) {
        // Text other than the three known verdicts is read as undecided.
        verdict = stored == "2" || stored == "1" || stored == "0" ? stored : "0";
        ageMinutes = nowMinutes() - stamp;
    } else {
        KZ_LOG(6, "No EEDID timestamp for this found");
    }
    return true;
}

bool HDTVProvider::saveEEDIDStatus(uint32_t resolution, const std::string& verdict)
{
    std::string path, tv;
    if (!verdictFileFor(resolution, path, tv))
        return false;
    // The separators of the file may not occur in an id, or the line could not be split again when
    // read.
    if (tv.empty() || tv.find_first_of(";=") != std::string::npos) {
        KZ_LOG(0, "HDTVProvider: no usable id for the attached TV, verdict %s not kept", verdict.c_str());
        return false;
    }
    const bool present = exists(path);
    const NameValuePairs old =
        present ? NameValuePairs::readFromFile(path.c_str(), ';', '=') : NameValuePairs("", ';', '=', false);
    std::string stored;
    // An unchanged verdict is not written again, which also leaves the timestamp alone. "0" is the
    // exception and renews it.
    if (old.get(tv, stored) && old.contains("timestamp") && stored == verdict && verdict != "0") {
        KZ_LOG(2, "Already saved this HDMI enabled TV with status [%s]", stored.c_str());
        return true;
    }
    std::string text;
    // Copies the entries of other televisions and appends the new one. "A1=2;timestamp=100;" with
    // verdict "1" for B2 at minute 200 becomes "A1=2;B2=1;timestamp=200;".
    for (unsigned int i = 0; i < old.size(); ++i)
        if (old.getName(i) != tv && old.getName(i) != "timestamp")
            text += old.getName(i) + "=" + old.getValue(i) + ";";
    text += tv + "=" + verdict + ";";
    text += "timestamp=" + std::to_string(nowMinutes()) + ";";
    // dumpToFile replaces the file in one step: the old verdicts stay until
    // the new ones are on the disk.
    NameValuePairs(text, ';', '=', false).dumpToFile(path.c_str(), ';', '=');
    return true;
}

// Takes the folder out of the path named in the log manager's file, trailing separator included:
// "/var/log/box.log" gives "/var/log/". Without a file or a separator the result is empty, and
// dumpEEDID stays with the platform's log folder.
std::string HDTVProvider::getLogDirPath()
{
    const std::string conf = Tolvane::boxPath(kLogManagerConf);
    std::string text;
    if (!readSmallFile(conf, text, PATH_MAX)) {
        KZ_LOG(0, "Could not find file %s for reading", conf.c_str());
        return std::string();
    }
    const size_t slash = text.find_last_of("/\\");
    if (slash == std::string::npos)
        return std::string();
    std::string dir = text.substr(0, slash + 1);
    KZ_LOG(4, "New log path is %s", dir.c_str());
    return dir;
}

void HDTVProvider::dumpEEDID(bool force)
{
    const Tolvane::Q600BcmPlatformSettings platform;
    if (!platform.supportsDumpingEEDID())
        return;
    pavo_rendering::IOutputService* output = outputService();
    const std::string hash = output ? output->getEEDIDHash() : std::string();
    if (hash.empty()) {
        KZ_LOG(2, "Unable to obtain md5 hash for EDID");
        return;
    }
    // The same television is dumped once; a USB hotplug passes force to get the dump again.
    if (hash == mLastDumpedEEDIDHash && !force)
        return;
    if (!isHashText(hash)) {
        KZ_LOG(0, "HDTVProvider: E-EDID hash is no hash text, nothing dumped");
        return;
    }

    // The dump goes to the box's log folder; the log manager's folder is
    // taken only when it really lies inside it (no link leads out).
    char resolved[PATH_MAX];
    std::string logFolder = platform.getLogPath();
    // Links are resolved on both sides, because the test below compares paths as text.
    if (realpath(logFolder.c_str(), resolved))
        logFolder = resolved;
    std::string dir = logFolder + "/";
    const std::string named = getLogDirPath();
    if (!named.empty()) {
        const std::string candidate = named[0] == '/' ? Tolvane::boxPath(named) : named;
        // The slash in the prefix matters: without it, "/log2" would pass as lying inside "/log".
        if (realpath(candidate.c_str(), resolved) &&
            (std::string(resolved) == logFolder || std::string(resolved).rfind(logFolder + "/", 0) == 0))
            dir = std::string(resolved) + "/";
        else
            KZ_LOG(2, "HDTVProvider: log folder %s lies outside %s, the dump goes to %s", named.c_str(),
                   logFolder.c_str(), dir.c_str());
    }
    // Removes the previous dump, so the ones written here do not pile up as televisions change. It
    // needs the folder remembered then, since the log folder may have moved.
    if (!mLastDumpedEEDIDHash.empty() && !mLastDumpDir.empty()) {
        const std::string old = mLastDumpDir + "EEDID-" + mLastDumpedEEDIDHash.substr(0, kMaxHashInName) + ".bin";
        if (exists(old) && unlink(old.c_str()) != 0)
            KZ_LOG(2, "Could not remove file [%s]", old.c_str());
    }
    mLastDumpedEEDIDHash = hash;
    mLastDumpDir = dir;
    const std::string path = dir + "EEDID-" + hash.substr(0, kMaxHashInName) + ".bin";
    if (output->dumpEEDID(path)) {
        KZ_LOG(4, "Successfully dumped EEDID to file!");
        if (mStatusManager)
            mStatusManager->postStatus(kDumpPathStatus, path);
    } else {
        KZ_LOG(0, "Failed to dump new EEDID to file!");
    }
}

// Runs as its own turn of the LUI thread. Once it has run, later plugs queue the check without the
// start-up delay.
void HDTVProvider::run4KDetection()
{
    m4KStartupCheckDone = true;
    handle4KDetection();
}

// Shows the 4K notice once, with a marker file as its memory. It returns true when nothing is left
// to do, and false when the notice could not be shown or the marker could not be made.
bool HDTVProvider::handle4KDetection()
{
    if (!(mAttachedTVResolutions & k2160p))
        return true;
    const std::string folder = Tolvane::boxPath(k4KMarkerFolder);
    // A folder that already exists is fine here; whether it is a real folder of our own is checked
    // next.
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        KZ_LOG(0, "Could not make %s: %s", folder.c_str(), strerror(errno));
        return false;
    }
    struct stat info;
    // lstat looks at the entry itself, so a link in place of the folder fails the directory test.
    if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid()) {
        KZ_LOG(0, "HDTVProvider: %s is not our folder, no 4K notice", folder.c_str());
        return false;
    }
    const std::string marker = join(folder, k4KMarkerName);
    auto createMarker = [&]() {
        // O_EXCL creates the file or reports that it exists, and both mean the marker stands;
        // other errors fail.
        const int fd = open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) {
            KZ_LOG(0, "Could not open %s for writing", marker.c_str());
            return false;
        }
        if (fd >= 0)
            close(fd);
        return true;
    };
    const std::string stored = join(pavo_common::PavoAssets::getSingleton()->getStoragePath(), k4KMarkerName);
    // A marker in the storage folder suppresses one notice: it is removed and the runtime marker
    // set in its place, so the check below finds the notice as already shown.
    if (exists(stored)) {
        if (unlink(stored.c_str()) != 0) {
            KZ_LOG(2, "Could not remove file [%s]", stored.c_str());
            return false;
        }
        if (!createMarker())
            return false;
    }
    if (exists(marker)) {
        KZ_LOG(6, "4K Detection has already occurred, doing nothing");
        return true;
    }
    if (!mLocalUI || !mLocalUI->startProvider(k4KDetected_OsdName, InputEvent())) {
        KZ_LOG(2, "Unable to display element [%s]", "4KDetection");
        return false;
    }
    mLocalUI->initBackground();
    if (!mLocalUI->waitForElementStarted(k4KDetected_OsdName, 4000)) {
        KZ_LOG(2, "Unable to start element [%s]", "4KDetection");
        return false;
    }
    // The marker is set only after the element has really started, so a notice that failed to
    // appear is tried again at the next check.
    return createMarker();
}

// ---------------------------------------------------------------------------
// Screens, keys, statuses

void HDTVProvider::notifyScreen(const char* event)
{
    if (mScreenManager)
        mScreenManager->notifyScreenEvent(event, false);
}

void HDTVProvider::enable4KContentOnNon4KTVOsd()
{
    // The warning belongs to the resolutions screen alone, which may have been started by its
    // handle or by its screen name.
    if (m4KSupport && (mCurrentElement == kTVResolutions_ProviderHandle || mCurrentElement == kTVResolutions_ScreenName))
        notifyScreen(kShow4KWarningEvent);
}

void HDTVProvider::disable4KContentOnNon4KTVOsd()
{
    if (m4KSupport && (mCurrentElement == kTVResolutions_ProviderHandle || mCurrentElement == kTVResolutions_ScreenName))
        notifyScreen(kHide4KWarningEvent);
}

// Offered each key by the local UI, but acts only while no element is open and no settings refresh
// is running.
bool HDTVProvider::handleEvent(InputEvent event)
{
    PAVO_ASSERT_THREAD(mLuiThread);
    if (!mLocalUI || mLocalUI->isSettingRefreshInProgress() || !mLocalUI->getElement().empty())
        return false;
    if (event.key == Keys::kKeyExit) {
        if (mLuiThread && mSdOverrideToggleEvent) {
            // Holding Exit toggles the SD override: a press starts the timer, a release removes
            // it, and a further press event starts it afresh. The result is false, so Exit keeps
            // its usual effect.
            mSdOverrideToggleEvent->remove(mLuiThread);
            if (!event.released)
                mSdOverrideToggleEvent->sendTimed(mLuiThread, kSdOverrideHoldMs);
        }
        return false;
    }
    if (event.key == Keys::kKeyFormat && !event.released) {
        pavo_rendering::IRenderingService* rendering = mLocalUI->getRenderingService();
        pavo_rendering::IVideoService* video = rendering ? rendering->getVideoService() : nullptr;
        pavo_rendering::IOutputService* output = outputService();
        if (!video || !output)
            return false;
        const pavo_rendering::RectSize size = output->getOutputSize();
        pavo_rendering::Rect window{0, 0, 0, 0}, source{0, 0, 0, 0};
        pavo_rendering::RectSize stream{0, 0}, display{0, 0};
        bool progressive = false, blind = false;
        if (!video->getDisplaySettings(window, stream, progressive, display, source, blind))
            return false;
        // Refused only when the picture fills neither the width nor the height of the output. At
        // 1920x1080, a 1440x1080 window passes because the height matches, while 640x360 does not.
        if ((window.width != size.width && window.height != size.height) || isNative3D())
            return false;
        return mLocalUI->startProvider(kResolutionAndFormat_ProviderHandle, event);
    }
    return false;
}

// Takes up the values present in the batch in a fixed order: the new native resolution first, then
// plug or unplug, so a plug pass already works with that resolution.
void HDTVProvider::notifyStatusChanged(StatusMap values)
{
    PAVO_ASSERT_THREAD(mLuiThread);
    auto found = values.find(kVideoResolutionStatus);
    if (found != values.end()) {
        // The status is a list of pairs such as "Resolution=8;"; one without a readable number is
        // ignored.
        const NameValuePairs pairs(found->second, ';', '=', false);
        unsigned int resolution = 0;
        if (pairs.get("Resolution", resolution))
            videoResolutionChanged(static_cast<VideoResolution>(resolution));
    }
    found = values.find(kHdmiPlugStatus);
    if (found != values.end()) {
        if (found->second == kTrue)
            HDMIPlugEvent();
        else if (Tolvane::Q600BcmPlatformSettings().getModel() != "Q610")
            HDMIUnplugEvent();
    }
    found = values.find(k4KContentStatus);
    if (found != values.end()) {
        if (found->second == kTrue)
            enable4KContentOnNon4KTVOsd();
        else if (found->second == kFalse)
            disable4KContentOnNon4KTVOsd();
        else
            KZ_LOG(0, "HDTVProvider: %s has no meaning for %s, ignored", found->second.c_str(), k4KContentStatus);
    }
    found = values.find(kStreamTypeStatus);
    if (found != values.end())
        mStreamType = found->second;
}

// A USB hotplug writes the dump again even for the same television, and the payload of the event
// is not used.
void HDTVProvider::notifyEventPosted(std::string name, std::string)
{
    if (name == kUsbHotplugEvent)
        dumpEEDID(true);
}

// ---------------------------------------------------------------------------
// Reset and refresh

void HDTVProvider::removeFile(const std::string& path, const char* what)
{
    // Having no path or no file is success; the 2160p path, for one, is empty without 4K support.
    if (path.empty() || !exists(path))
        return;
    // "what" is used as the log format, so it must be a literal with exactly one "%s" for the
    // path.
    if (unlink(path.c_str()) != 0)
        KZ_LOG(0, what, path.c_str());
}

// Gives the attached television an undecided entry and creates the file if need be. Without a
// television saveEEDIDStatus writes nothing.
void HDTVProvider::seedVerdictCaches()
{
    saveEEDIDStatus(k1080p, "0");
    if (m4KSupport)
        saveEEDIDStatus(k2160p, "0");
}

void HDTVProvider::ResetToFactoryDefaults()
{
    removeFile(mEedidListPath, "Could not delete 1080p cache file: %s");
    if (m4KSupport)
        removeFile(mEedidList2160pPath, "Could not delete 2160p cache file: %s");
    // Without the last id the next plug treats its television as new and switches on what it
    // supports, subject to the verdicts.
    removeFile(mLastHdmiIdPath, "Could not delete last HDMI id file: %s");
    // The controller ran the reset's refresh, which gave the attached TV its
    // "no verdict" entry, before this. A verdict is only ever written into
    // an existing cache, and only a reset starts one: deleting it here for
    // good would leave the box without verdicts for ever. Every other TV is
    // forgotten; the attached one starts again with no verdict.
    seedVerdictCaches();
}

void HDTVProvider::RefreshSettings(bool afterReset)
{
    if (afterReset) {
        // Only after a reset: the attached television's verdicts return to undecided, and its
        // forgotten id makes it count as new at the next plug.
        seedVerdictCaches();
        removeFile(mLastHdmiIdPath, "Could not delete last HDMI id file: %s");
    }
    // Loading comes before applying, because updateResolutions writes the selected and previous
    // resolutions back and would otherwise store the old ones.
    initSettings();
    updateResolutions();
    std::string control;
    if (getSetting(kHdmiControlKey, control) && control == kHdmiControlOff)
        mHdmiControl = false;
    if (pavo_rendering::IOutputService* output = outputService())
        output->setCEC(mHdmiControl);
}

// ---------------------------------------------------------------------------
// Conversions

std::string HDTVProvider::getResolutionMaskString(uint32_t mask)
{
    // Builds the list for the logs in table order: 12 gives "[720p, 1080i]" and 0 gives "[]".
    std::string text;
    for (const ResolutionRow& row : kResolutionTable)
        if (mask & row.bit)
            text += (text.empty() ? "" : ", ") + std::string(row.name);
    return "[" + text + "]";
}

std::string HDTVProvider::resolutionToString(uint32_t resolution)
{
    // Needs exactly one bit; a mask of several, 0 or 4320p gives "unknown".
    for (const ResolutionRow& row : kResolutionTable)
        if (row.bit == resolution && row.bit != k4320p)
            return row.name;
    return "unknown";
}

std::string HDTVProvider::resolutionToSettingKey(uint32_t mask)
{
    // The last match wins, so a mask gives the key of its highest bit: 12 yields the 1080i key. A
    // mask of 0 yields the first row, 480i.
    const char* key = kResolutionTable[0].key;
    for (const ResolutionRow& row : kResolutionTable)
        if (mask & row.bit)
            key = row.key;
    return key;
}

uint32_t HDTVProvider::settingKeyToResolution(const std::string& key)
{
    // Returns 0 for a key that is no resolution; updateValue uses that to tell resolution keys
    // from others.
    for (const ResolutionRow& row : kResolutionTable)
        if (key == row.key)
            return row.bit;
    return 0;
}

std::string HDTVProvider::settingKeyToResolutionName(const std::string& key)
{
    for (const ResolutionRow& row : kResolutionTable)
        if (key == row.key)
            return row.name;
    return "unknown";
}

uint32_t HDTVProvider::lowestResolution(uint32_t mask)
{
    // The first match is the lowest bit, as the table is in rising order: 16 + 4 = 20 gives 4.
    for (const ResolutionRow& row : kResolutionTable)
        if (mask & row.bit)
            return row.bit;
    return 0;
}

// Letterbox and pillarbox share the value 2, so the name cannot be recovered from the number
// alone. An unknown value gives 0.
uint32_t HDTVProvider::settingValueToScreenFormat(const std::string& value)
{
    if (value == kFormatStretch)
        return 1;
    if (value == kFormatLetterbox || value == kFormatPillarbox)
        return 2;
    if (value == kFormatOriginal)
        return 4;
    if (value == kFormatCrop)
        return 8;
    return 0;
}

std::string HDTVProvider::screenFormatToSettingValue(uint32_t format, int ratio)
{
    // Inverse of settingValueToScreenFormat; the ratio settles which of the two names 2 stands
    // for. A number that is no format gives an empty string.
    switch (format) {
    case 1: return kFormatStretch;
    case 2: return ratio == pavo_rendering::kAspectRatio_16_9 ? kFormatPillarbox : kFormatLetterbox;
    case 4: return kFormatOriginal;
    case 8: return kFormatCrop;
    default: return std::string();
    }
}

int HDTVProvider::settingValueToAspectRatio(const std::string& value)
{
    // Anything but the widescreen value, unknown text included, counts as 4:3.
    return value == kWidescreen ? pavo_rendering::kAspectRatio_16_9 : pavo_rendering::kAspectRatio_4_3;
}

pavo_rendering::Color HDTVProvider::barColorFromSettingValue(const std::string& value)
{
    if (value == "HDTV.Video.BarColor.Gray")
        return pavo_rendering::Color{255, 153, 153, 153};
    if (value == "HDTV.Video.BarColor.DarkGray")
        return pavo_rendering::Color{255, 128, 128, 128};
    // Unknown values end up here with the colour that the constructor also starts from.
    return pavo_rendering::Color{255, 0, 0, 0};
}

} // namespace pavo_localui

#include "OSDProvider.h"

#include "OSDScreens.h"

#include "LocalUIScreen.h"
#include "ScreenManager.h"
#include "SettingNames.h"
#include "StatusManager.h"
#include "StatusNames.h"

#include "kz/Log.h"
#include "platform/Q600BcmPlatformSettings.h"

#include <cassert>
#include <csignal>

KZ_LOG_MODULE()

#define PAVO_ASSERT_THREAD(d) assert(!(d) || (d)->isThreadCurrent())

namespace pavo_localui {

namespace {

const char kStartRefreshTimer[] = "Start Refresh Timer";
const char kCancelRefreshTimer[] = "Cancel Refresh Timer";

struct Notice {
    const char* element;
    const char* screen;
};

// In the order the screens are made; the 4K notice only on 4K platforms.
const Notice kNotices[] = {
    {OSDProvider::kTooManyClientsActiveOSD_ProviderHandle, OSDProvider::kTooManyClientsActiveOSD_ScreenName},
    {OSDProvider::kUpdateAvailableOSD_ProviderHandle, OSDProvider::kUpdateAvailableOSD_ScreenName},
    {OSDProvider::kUrgentUpdateAvailableOSD_ProviderHandle, OSDProvider::kUrgentUpdateAvailableOSD_ScreenName},
    {OSDProvider::kReplaceHDMIOSD_ProviderHandle, OSDProvider::kReplaceHDMIOSD_ScreenName},
    {OSDProvider::kTempExceededOSD_ProviderHandle, OSDProvider::kTempExceededOSD_ScreenName},
    {OSDProvider::kHDMIRequiredOSD_ProviderHandle, OSDProvider::kHDMIRequiredOSD_ScreenName},
    {OSDProvider::kSettingRefresh_ProviderHandle, OSDProvider::kSettingRefresh_ScreenName},
    {OSDProvider::kFourKContentOnNon4KTV_ProviderHandle, OSDProvider::kFourKContentOnNon4KTV_ScreenName},
};
constexpr size_t kSettingRefreshIndex = 6;
constexpr size_t k4KIndex = 7;

// Starts and stops of our own, not a key's.
pavo_rendering::InputEvent noKey()
{
    return pavo_rendering::InputEvent();
}

} // namespace

OSDProvider::OSDProvider(LocalUI* localUI)
    : ComponentProvider(kOSD_ProviderName, localUI),
      m4KSupport(Tolvane::Q600BcmPlatformSettings().has4KSupport()),
      mListening(false),
      mWatchingTemp(false),
      mStackListener(false),
      mLowPowerAction([] { raise(SIGUSR2); }),
      mWatchTempEvent(new Tolvane::AsyncEventAgent0<OSDProvider>(this, &OSDProvider::watchTempNotice)),
      mLowPowerEvent(new Tolvane::AsyncEventAgent0<OSDProvider>(this, &OSDProvider::enterLowPower))
{
    for (size_t i = 0; i < sizeof kNotices / sizeof kNotices[0]; ++i) {
        if (i == k4KIndex && !m4KSupport)
            continue;
        // "SettingRefresh" is its own screen name: it is found by that list.
        if (i != kSettingRefreshIndex)
            mProviderHandles.push_back(kNotices[i].element);
        mScreenNames.push_back(kNotices[i].screen);
    }
    if (mStatusManager && mLuiThread) {
        mStatusManager->registerListener(this, mLuiThread);
        if (m4KSupport)
            mStatusManager->registerForStatus(this, StatusKeys{pavo_status::k4KContentOnNON4KTVOSD});
        mStatusManager->registerForEvent(
            this, EventKeys{pavo_status::kSettingsRefreshStartedEvent, pavo_status::kSettingsRefreshApplyEvent});
        mListening = true;
    }
}

OSDProvider::~OSDProvider()
{
    if (mListening)
        mStatusManager->unregisterListener(this);
    if (mLuiThread) {
        mWatchTempEvent->remove(mLuiThread);
        mLowPowerEvent->remove(mLuiThread);
        mLuiThread->removeAgentsByReceiver(this);
    }
    if (mStackListener && mLocalUI)
        mLocalUI->removeProviderStackListener(this);
}

std::string OSDProvider::screenNameOf(const std::string& element)
{
    for (const Notice& notice : kNotices)
        if (element == notice.element)
            return notice.screen;
    return element;
}

void OSDProvider::createScreens()
{
    Tolvane::SmartPtr<LocalUIScreen> made[] = {
        new TooManyClientsActiveOSDScreen(kTooManyClientsActiveOSD_ScreenName, this),
        new UpdateAvailableOSDScreen(kUpdateAvailableOSD_ScreenName, this),
        new UrgentUpdateAvailableOSDScreen(kUrgentUpdateAvailableOSD_ScreenName, this),
        new ReplaceHDMIOSDScreen(kReplaceHDMIOSD_ScreenName, this),
        new TempExceededOSDScreen(kTempExceededOSD_ScreenName, this),
        new HDMIRequiredOSDScreen(kHDMIRequiredOSD_ScreenName, this),
        new SettingRefreshOSDScreen(kSettingRefresh_ScreenName, this),
        m4KSupport ? new FourKContentOnNon4KTVScreen(kFourKContentOnNon4KTV_ScreenName, this) : nullptr,
    };
    for (size_t i = 0; i < sizeof made / sizeof made[0]; ++i) {
        // initAndRegister logs a screen that fails and leaves it out.
        if (made[i] && initAndRegister(made[i].get()))
            mScreens[i] = made[i];
    }
}

bool OSDProvider::Start(const std::string& element, const pavo_rendering::InputEvent& event)
{
    mCurrentElement = element;
    if (!ComponentProvider::Start(screenNameOf(element), event))
        return false;
    mCurrentElement = element;
    return true;
}

bool OSDProvider::isScreensaverDismissable(const std::string& element)
{
    // The notices that tell of something the viewer must fix stay.
    for (const char* name :
         {kReplaceHDMIOSD_ProviderHandle, kReplaceHDMIOSD_ScreenName, kTooManyClientsActiveOSD_ProviderHandle,
          kTooManyClientsActiveOSD_ScreenName, kHDMIRequiredOSD_ProviderHandle, kHDMIRequiredOSD_ScreenName})
        if (element == name)
            return false;
    return true;
}

// ---------------------------------------------------------------------------
// Statuses and events (LUI thread)

void OSDProvider::notifyStatusChanged(StatusMap values)
{
    PAVO_ASSERT_THREAD(mLuiThread);
    const auto found = values.find(pavo_status::k4KContentOnNON4KTVOSD);
    if (found == values.end())
        return;
    if (found->second == kStatusTrue)
        enable4KContentOnNon4KTVOsd();
    else if (found->second == kStatusFalse)
        disable4KContentOnNon4KTVOsd();
    else
        KZ_LOG(0, "OSDProvider: unexpected value [%s] of %s, ignored", found->second.c_str(),
               pavo_status::k4KContentOnNON4KTVOSD);
}

void OSDProvider::notifyEventPosted(std::string name, std::string)
{
    PAVO_ASSERT_THREAD(mLuiThread);
    if (!mLocalUI)
        return;
    if (name == pavo_status::kSettingsRefreshStartedEvent) {
        if (mScreenManager && mScreenManager->getCurrentScreen() == kSettingRefresh_ScreenName) {
            // A second push while the first is still shown: keep the notice
            // up and let the coming apply start its close again.
            mScreenManager->notifyScreenEvent(kCancelRefreshTimer, false);
            return;
        }
        mLocalUI->StopAllProviders();
        mLocalUI->startProvider(kSettingRefresh_ProviderHandle, noKey());
    } else if (name == pavo_status::kSettingsRefreshApplyEvent) {
        mLocalUI->handleSettingsRefreshApply();
        // Only the refresh notice acts on it, and only when it is on top.
        if (mScreenManager)
            mScreenManager->notifyScreenEvent(kStartRefreshTimer, false);
    }
}

void OSDProvider::enable4KContentOnNon4KTVOsd()
{
    if (!has4K() || !mLocalUI || mLocalUI->isElementActive(kFourKContentOnNon4KTV_ProviderHandle))
        return;
    KZ_LOG(4, "Starting FourKContentOnNon4KTV OSD");
    mLocalUI->startProvider(kFourKContentOnNon4KTV_ProviderHandle, noKey());
}

void OSDProvider::disable4KContentOnNon4KTVOsd()
{
    if (!has4K() || !mLocalUI || !mLocalUI->isElementActive(kFourKContentOnNon4KTV_ProviderHandle))
        return;
    KZ_LOG(4, "Stopping FourKContentOnNon4KTV OSD");
    mLocalUI->stopProvider(kFourKContentOnNon4KTV_ProviderHandle, noKey());
}

// ---------------------------------------------------------------------------
// The update offer (LUI thread, from the notices' keys)

bool OSDProvider::stopCurrentElement()
{
    const std::string element = mCurrentElement;
    return mLocalUI && mLocalUI->stopProvider(element, noKey());
}

bool OSDProvider::doUpdate()
{
    KZ_LOG(2, "-- PERFORMING UPDATE --");
    // The updater draws its progress in the viewer's language; an unset
    // language goes as the empty text and the updater keeps its own.
    std::string language;
    if (!mSettingsManager || !mSettingsManager->Get(pavo_settings::kLanguage, language))
        language.clear();
    if (mStatusManager)
        mStatusManager->postEvent(pavo_status::kIPCUpdateAcceptedEvent, language, 0);
    return stopCurrentElement();
}

bool OSDProvider::delayUpdate()
{
    KZ_LOG(4, "Update declined");
    if (mStatusManager)
        mStatusManager->postEvent(pavo_status::kIPCUpdateDeclinedEvent, "", 0);
    return stopCurrentElement();
}

// ---------------------------------------------------------------------------
// The server's refusal (UPnP stack's thread)

void OSDProvider::handleUPnPError(uint32_t code)
{
    if (code != 800) {
        KZ_LOG(2, "Detected UPnP error [%d], but there's no OSD to handle it", int(code));
        return;
    }
    if (!mLocalUI)
        return;
    KZ_LOG(4, "UPnP error 800: the server has too many clients");
    // Hibernating or closing, the local UI starts nothing: there is no
    // notice to wait for, and the UPnP thread goes back to its work.
    if (mLocalUI->isExiting()) {
        KZ_LOG(4, "The local UI is leaving: no too-many-clients notice");
        return;
    }
    // The client loop waits for this notice to close before it tries the
    // server again, so it must be up before the failed call returns.
    if (!mLocalUI->startProvider(kTooManyClientsActiveOSD_ProviderHandle, noKey())) {
        KZ_LOG(2, "The too-many-clients notice could not be started");
        return;
    }
    if (!mLocalUI->waitForElementStarted(kTooManyClientsActiveOSD_ProviderHandle, kNoticeStartWaitMs))
        KZ_LOG(2, "The too-many-clients notice did not start within %d ms", int(kNoticeStartWaitMs));
}

// ---------------------------------------------------------------------------
// Temperature (rendering service's thread; the watch on the LUI thread)

void OSDProvider::handleWarnTemp()
{
    KZ_LOG(2, "Temperature Exceeded OSD starting.");
    if (mLocalUI)
        mLocalUI->startProvider(kTempExceededOSD_ProviderHandle, noKey());
}

void OSDProvider::handleTempExceeded()
{
    KZ_LOG(2, "Temperature Exceeded OSD starting.");
    if (!mLocalUI || !mLuiThread) {
        mLowPowerAction();
        return;
    }
    mLocalUI->startProvider(kTempExceededOSD_ProviderHandle, noKey());
    // The sensor's thread goes back to the sensor; the wait is on the LUI
    // thread, queued behind the start.
    mWatchTempEvent->send(mLuiThread);
}

void OSDProvider::handleSafeTemp()
{
    KZ_LOG(2, "Temperature Exceeded OSD stopping.");
    if (mLocalUI)
        mLocalUI->stopProvider(kTempExceededOSD_ProviderHandle, noKey());
}

void OSDProvider::handleShutdownTemp()
{
    KZ_LOG(0, "Shutdown threshold crossed, entering low power");
    // The sensor calls us holding no lock, so the signal's handler may run
    // here.
    mLowPowerAction();
}

void OSDProvider::watchTempNotice()
{
    PAVO_ASSERT_THREAD(mLuiThread);
    // A later alarm while one waits keeps the first deadline.
    if (mWatchingTemp)
        return;
    mWatchingTemp = true;
    if (!mLocalUI->isElementActive(kTempExceededOSD_ProviderHandle)) {
        // Refused (hibernating, closing) or without a screen: nothing to wait for.
        enterLowPower();
        return;
    }
    if (!mStackListener) {
        mLocalUI->addProviderStackListener(this);
        mStackListener = true;
    }
    mLowPowerEvent->sendTimed(mLuiThread, kTempNoticeMs);
    KZ_LOG(4, "Temperature notice up: low power when it closes, at the latest in %u ms", kTempNoticeMs);
}

void OSDProvider::providerPopped(const std::string& element)
{
    // Called under the local UI's element lock: the signal is raised from
    // an event of its own, where this thread holds nothing.
    if (!mWatchingTemp || element != kTempExceededOSD_ProviderHandle)
        return;
    mLowPowerEvent->remove(mLuiThread);
    mLowPowerEvent->send(mLuiThread);
}

void OSDProvider::stopWatchingTempNotice()
{
    mLowPowerEvent->remove(mLuiThread);
    if (mStackListener) {
        mLocalUI->removeProviderStackListener(this);
        mStackListener = false;
    }
    mWatchingTemp = false;
}

void OSDProvider::enterLowPower()
{
    PAVO_ASSERT_THREAD(mLuiThread);
    if (!mWatchingTemp)
        return;
    stopWatchingTempNotice();
    KZ_LOG(2, "Temperature Exceeded OSD timed out, entering low power");
    mLowPowerAction();
}

} // namespace pavo_localui

/*
 * Opens the client information screens, either on request by element or after a long press of
 * Select. Each key event passes through handleEvent, which cancels the pending timer and starts it
 * again only for a fresh press of Select. When the timer fires, startInstallerInfoScreen asks the
 * local UI to start this provider by its handle, which leads back into Start. The input handler
 * and the timer both point at this object, so both are taken down before it goes.
 */
#include "ClientInfoProvider.h"

#include "ClientInfoScreens.h"
#include "LocalUI.h"
#include "ScreenManager.h"

#include "kz/Log.h"

KZ_LOG_MODULE()

namespace pavo_localui {

namespace {

// The over-temperature notice: a long press never covers it.
constexpr char kTempExceededElement[] = "com.vexacom.OSDTempExceeded";

} // namespace

// Without a local UI the provider is still set up but gets no keys. mHandlingKeys records whether
// the handler was added, so shutdown removes it once at most.
ClientInfoProvider::ClientInfoProvider(LocalUI* localUI)
    : ComponentProvider(kClientInfo_ProviderName, localUI),
      mLongPressTimer(
          new Tolvane::AsyncEventAgent0<ClientInfoProvider>(this, &ClientInfoProvider::startInstallerInfoScreen)),
      mHandlingKeys(false)
{
    mRequiresServer = false;
    mScreensaverDismissable = false;
    mAssetsLoaded = false;
    mActive = false;
    mProviderHandles.push_back(kClientInfo_ProviderHandle);
    mScreenNames.push_back(kInstallerInfo_ScreenName);
    mScreenNames.push_back(kDebugInfo_ScreenName);
    if (mLocalUI) {
        mLocalUI->addInputEventHandler(this);
        mHandlingKeys = true;
    }
}

// A timer still pending would call a method of a destroyed object, so the long press and any other
// agents aimed at this object are removed from the thread.
ClientInfoProvider::~ClientInfoProvider()
{
    shutdown();
    if (mLuiThread) {
        mLongPressTimer->remove(mLuiThread);
        mLuiThread->removeAgentsByReceiver(this);
    }
}

void ClientInfoProvider::shutdown()
{
    if (mHandlingKeys)
        mLocalUI->removeInputEventHandler(this);
    mHandlingKeys = false;
}

bool ClientInfoProvider::settingRefreshInProgress() const
{
    return mLocalUI && mLocalUI->isSettingRefreshInProgress();
}

bool ClientInfoProvider::Start(const std::string& element, const pavo_rendering::InputEvent& event)
{
    // The handle stands for the installer screen; any other element is taken as a screen name.
    // mCurrentElement keeps the element as asked for, and only once the start has succeeded.
    const std::string screen = element == kClientInfo_ProviderHandle ? kInstallerInfo_ScreenName : element;
    if (!ComponentProvider::Start(screen, event)) {
        KZ_LOG(2, "%s: start of %s failed", mName.c_str(), element.c_str());
        return false;
    }
    mCurrentElement = element;
    return true;
}

bool ClientInfoProvider::isScreensaverDismissable(const std::string&)
{
    return false;
}

void ClientInfoProvider::createScreens()
{
    const Tolvane::SmartPtr<LocalUIScreen> screens[] = {
        new InstallerInfoScreen(kInstallerInfo_ScreenName, this),
        new DebugInfoScreen(kDebugInfo_ScreenName, this),
    };
    // A screen that fails to initialise is left out of mScreens, which is how hasScreen can tell
    // that it must not be opened.
    for (const Tolvane::SmartPtr<LocalUIScreen>& screen : screens)
        if (initAndRegister(screen.get()))
            mScreens.push_back(screen);
}

bool ClientInfoProvider::hasScreen(const std::string& name) const
{
    for (const Tolvane::SmartPtr<LocalUIScreen>& screen : mScreens)
        if (screen->getScreenName() == name)
            return true;
    return false;
}

bool ClientInfoProvider::handleEvent(pavo_rendering::InputEvent event)
{
    // Any key event, the release of the held key included, ends a long press.
    if (mLuiThread)
        mLongPressTimer->remove(mLuiThread);
    // Runs after the timer was cancelled, so a release or another key ends the wait and starts no
    // new one.
    if (settingRefreshInProgress() || event.released || event.key != pavo_rendering::InputEventEnums::kKeySelect)
        return false;
    if (mLocalUI && mLocalUI->getElement() == kTempExceededElement)
        return false;
    if (mLuiThread)
        mLongPressTimer->sendTimed(mLuiThread, kLongPressMs);
    return false;
}

void ClientInfoProvider::startInstallerInfoScreen()
{
    if (!mLocalUI)
        return;
    // Checked again although handleEvent did so, because a refresh may have begun during the 8
    // seconds.
    if (settingRefreshInProgress()) {
        KZ_LOG(3, "%s: Select held for %u ms during a settings refresh, %s stays closed", mName.c_str(), kLongPressMs,
               kClientInfo_ProviderHandle);
        return;
    }
    // The screen may be open under either name, the handle or its own; starting it again would be
    // pointless.
    const std::string current = mLocalUI->getElement();
    if (current == kClientInfo_ProviderHandle || current == kInstallerInfo_ScreenName)
        return;
    KZ_LOG(3, "%s: Select held for %u ms, opening %s", mName.c_str(), kLongPressMs, kClientInfo_ProviderHandle);
    // No real key belongs to this start, so the event is a press with no key code.
    pavo_rendering::InputEvent event;
    event.rawCode = 0;
    event.key = pavo_rendering::InputEventEnums::kKeyNone;
    event.released = 0;
    event.source = pavo_rendering::InputEventEnums::kInputSourceRemote;
    event.pairedDeviceId = -1;
    mLocalUI->startProvider(kClientInfo_ProviderHandle, event);
}

} // namespace pavo_localui

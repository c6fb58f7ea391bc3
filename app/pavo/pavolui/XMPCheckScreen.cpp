/*
 * Steers the remote check with two flags that decide who gets a key. With neither set, Select goes
 * back or puts up the low-battery notice; with the notice up, keys go to its two buttons; while a
 * battery test runs, only the release of Exit has an effect here. The key handlers rely on the
 * widgets found by storeForegroundRefs, so that lookup must have succeeded first. Enabling and
 * disabling the screen both clear the flags.
 */
#include "XMPCheckScreen.h"

#include "XMPRCSProvider.h"

#include "InputEventEnums.h"

namespace pavo_localui {

namespace Keys = pavo_rendering::InputEventEnums;
using kz_widgets::GridContainer;

XMPCheckScreen::XMPCheckScreen(std::string screenName, XMPRCSProvider* provider)
    : XMPScreen(std::move(screenName), provider), mLowBatteryShown(false), mBatteryTestRunning(false)
{
}

XMPCheckScreen::~XMPCheckScreen() = default;

bool XMPCheckScreen::storeForegroundRefs()
{
    mLowBatteryOsd = findNotice(XMPRCSProvider::kLowBattery_OsdName);
    if (!mLowBatteryOsd)
        return false;
    mOsdMenu = findNamed<GridContainer>(mLowBatteryOsd.get(), "SmallOptionOSDButtons");
    if (!mOsdMenu)
        return false;
    mOsdFirstButton = findCell<kz_widgets::Button>(mOsdMenu.get(), 0, 0);
    if (!mOsdFirstButton)
        return false;
    mOsdSecondButton = findCell<kz_widgets::Button>(mOsdMenu.get(), 1, 0);
    return mOsdSecondButton != nullptr;
}

void XMPCheckScreen::screenEnabled()
{
    mLowBatteryShown = false;
    mBatteryTestRunning = false;
}

void XMPCheckScreen::screenDisabled()
{
    // The notice is removed whether or not it was put up, so no flag has to be right for it to go.
    if (mLowBatteryOsd)
        mForeground->removeWidget(mLowBatteryOsd.get());
    mLowBatteryShown = false;
    mBatteryTestRunning = false;
}

void XMPCheckScreen::handleScreenEvent(const std::string& event)
{
    if (event == XMPRCSProvider::kLowBatteryStateCleared)
        Back();
}

bool XMPCheckScreen::handleUIKey(pavo_rendering::InputEvent event, bool flag)
{
    // Comes before the test branch, which would otherwise swallow the low-battery key the test is
    // listening for.
    if (passLowBatteryKey(event))
        return true;
    if (mBatteryTestRunning) {
        // During a test Exit acts on its release; outside one, releases are dropped below and keys
        // act on the press.
        if (event.released && event.key == Keys::kKeyExit)
            Exit();
        return true;
    }
    if (event.released)
        return true;
    if (mLowBatteryShown)
        return handleLowBatteryUIKeys(event, flag);
    if (event.key != Keys::kKeySelect)
        return LocalUIScreen::handleUIKey(event, flag);
    if (!mXMPProvider->isLowBatteryDetected()) {
        Back();
        return true;
    }
    mForeground->addWidget(mLowBatteryOsd.get());
    mForeground->setFocus(mLowBatteryOsd.get());
    // The second button may still be selected from an earlier showing, so it is cleared before the
    // first is chosen.
    mOsdSecondButton->deselect();
    mOsdMenu->selectAndFocusWidget(mOsdFirstButton.get());
    mLowBatteryShown = true;
    redraw();
    return true;
}

bool XMPCheckScreen::handleLowBatteryUIKeys(pavo_rendering::InputEvent event, bool flag)
{
    switch (event.key) {
    case Keys::kKeyChannelUp:
    case Keys::kKeyUp:
        mOsdSecondButton->deselect();
        mOsdMenu->selectAndFocusWidget(mOsdFirstButton.get());
        redraw();
        return true;
    case Keys::kKeyChannelDown:
    case Keys::kKeyDown:
        mOsdFirstButton->deselect();
        mOsdMenu->selectAndFocusWidget(mOsdSecondButton.get());
        redraw();
        return true;
    case Keys::kKeyBack:
    case Keys::kKeyLeft:
        Exit();
        return true;
    case Keys::kKeySelect:
        // The battery state is asked again at the press: if it has cleared since the notice came
        // up, the first button goes back just as the second does.
        if (mOsdMenu->getCurrentFocus() == mOsdFirstButton.get() && mXMPProvider->isLowBatteryDetected()) {
            mBatteryTestRunning = true;
            mXMPProvider->startBatteryTest();
        } else {
            Back();
        }
        return true;
    default:
        return LocalUIScreen::handleUIKey(event, flag);
    }
}

} // namespace pavo_localui

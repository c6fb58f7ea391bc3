/*
 * Runs the wireless setup and signal-lost screens: each finds its widgets, turns keys into focus
 * moves or screen changes, and asks the provider for anything that touches the link. The survey
 * leads to WPS pairing or the instructions, and a failed pairing to a screen that offers the
 * survey again; the signal-lost notice leads to further information and from there to the reset.
 * Delayed work runs as timed events on the LUI thread. A screen that uses them removes its pending
 * event when it is disabled and when it is destroyed, so none fires on a screen that has gone.
 */
#include "WifiScreens.h"

#include "FillText.h"
#include "WifiProvider.h"

#include "LocalUI.h"
#include "ScreenManager.h"
#include "SettingNames.h"
#include "StatusManager.h"
#include "StatusNames.h"

#include "InputEventEnums.h"
#include "kz/Clock.h"
#include "kz/Log.h"
#include "pavocommon/StringManager.h"

#include <algorithm>
#include <cstdio>

KZ_LOG_MODULE()

namespace pavo_localui {

using kz_widgets::GridContainer;
using pavo_rendering::InputEvent;
namespace Keys = pavo_rendering::InputEventEnums;

namespace {

// A widget that cannot be found under its name makes the screen's storeForegroundRefs() return
// false.
const char kLayoutContainerOne[] = "LayoutContainerOne";
const char kLayoutContainerTwo[] = "LayoutContainerTwo";
const char kWifiLabelGrid[] = "WifiLabelGrid";
const char kWifiSurveySignalIcon[] = "WifiSurveySignalIcon";
const char kTwoOptionWifiButtons[] = "TwoOptionWifiButtons";
const char kWifiInstructions[] = "WifiInstructions";
const char kLargeOptionOSDButtons[] = "LargeOptionOSDButtons";
const char kWifiScrollArea[] = "WifiScrollArea";
const char kConfirmationPanelButton[] = "ConfirmationPanelButton";

// The connectivity status may hold neither text, for instance when there is no status manager and
// status() returns an empty string. "Not connected" is therefore not the same test as "other than
// connected", and the screens below choose between them on purpose.
const char kNetworkConnected[] = "Network Connected";
const char kNetworkNotConnected[] = "Network Not Connected";
const char kCommonYes[] = "Common.Yes";
const char kCommonNo[] = "Common.No";
const char kWpsText[] = "WirelessInfo.TNQWPSModeText";
// The filled instruction text fits this many bytes.
constexpr size_t kWpsTextBytes = 255;

// A named widget of the given class, or null with the error logged.
template <class T>
bool lookUp(kz_widgets::Container* tree, const char* name, Tolvane::SmartPtr<T>& out)
{
    // No tree, no widget of that name and a widget of another class all end as null, so callers
    // have one failure to handle.
    out = tree ? dynamic_cast<T*>(tree->findWidget(name)) : nullptr;
    if (!out)
        KZ_LOG(1, "Unable to obtain reference to %s Widget!", name);
    return out;
}

// The two buttons of a button grid, at rows 0 and 1 of column 0.
bool lookUpButtons(kz_widgets::Container* tree, const char* name, Tolvane::SmartPtr<GridContainer>& grid,
                   Tolvane::SmartPtr<kz_widgets::Button> (&buttons)[2])
{
    if (!lookUp(tree, name, grid))
        return false;
    for (uint32_t row = 0; row < 2; ++row) {
        buttons[row] = dynamic_cast<kz_widgets::Button*>(grid->getWidgetAtRowColumn(row, 0));
        if (!buttons[row]) {
            KZ_LOG(1, "Unable to obtain reference to Widget at row %u col %u!", row, 0u);
            return false;
        }
    }
    return true;
}

// Both screens with a scroll area get their animation here, so they scroll alike. It is set up
// completely before the first key reaches scroll().
Tolvane::SmartPtr<kz_widgets::ScrollAreaAnimation> makeScrollAnimation(kz_widgets::ScrollArea* area)
{
    Tolvane::SmartPtr<kz_widgets::ScrollAreaAnimation> animation(
        new kz_widgets::ScrollAreaAnimation(pavo_rendering::RectSizeI{1920, 1080}));
    animation->setWidget(area);
    animation->mLineStep = 76;
    animation->mTimePerStep = 600;
    animation->mPageLines = 7;
    return animation;
}

// The screens that scroll test for these keys before they discard releases, because the animation
// needs the release as well.
bool isScrollKey(uint32_t key)
{
    return key == Keys::kKeyUp || key == Keys::kKeyDown || key == Keys::kKeyChannelUp || key == Keys::kKeyChannelDown;
}

// Relies on the ten numeric key codes being consecutive and ascending, as readCode() does when it
// turns a character into a key.
bool isDigit(uint32_t key)
{
    return key >= Keys::kKeyNumeric0 && key <= Keys::kKeyNumeric9;
}

} // namespace

// --- base --------------------------------------------------------------------

WifiScreen::WifiScreen(std::string screenName, WifiProvider* provider)
    : LocalUIScreen(std::move(screenName), provider), mWifiProvider(provider)
{
}

WifiScreen::~WifiScreen() = default;

// The empty string returned without a status manager equals neither connectivity text and reads as
// having no SSID.
std::string WifiScreen::status(const char* key)
{
    return mStatusManager ? mStatusManager->getClientInfoValue(key) : std::string();
}

void WifiScreen::redraw()
{
    if (mScreenManager)
        mScreenManager->update();
}

// --- survey ------------------------------------------------------------------

WirelessTNQSurveyModeScreen::WirelessTNQSurveyModeScreen(std::string screenName, WifiProvider* provider)
    : WifiScreen(std::move(screenName), provider),
      mSurveyEvent(new Tolvane::AsyncEventAgent0<WirelessTNQSurveyModeScreen>(
          this, &WirelessTNQSurveyModeScreen::tnqSurvey))
{
}

// The event holds a plain pointer to this screen, so one still queued must go before the screen
// does.
WirelessTNQSurveyModeScreen::~WirelessTNQSurveyModeScreen()
{
    if (mLuiThread)
        mSurveyEvent->remove(mLuiThread);
}

bool WirelessTNQSurveyModeScreen::storeForegroundRefs()
{
    // The label grid is searched inside the first layout, so that layout has to be found before
    // it. The first widget that is missing ends the lookup.
    kz_widgets::Container* root = mForeground.get();
    Tolvane::SmartPtr<GridContainer> labels;
    if (!lookUp(root, kLayoutContainerOne, mLayoutOne) || !lookUp(mLayoutOne.get(), kWifiLabelGrid, labels))
        return false;
    mQuality = dynamic_cast<kz_widgets::TextBox*>(labels->getWidgetAtRowColumn(2, 1));
    if (!mQuality) {
        KZ_LOG(1, "Unable to obtain reference to Widget at row %u col %u!", 2u, 1u);
        return false;
    }
    return lookUp(root, kWifiSurveySignalIcon, mSignalIcon) && lookUp(root, kLayoutContainerTwo, mLayoutTwo) &&
           lookUpButtons(root, kTwoOptionWifiButtons, mButtons, mButton);
}

void WirelessTNQSurveyModeScreen::screenEnabled()
{
    LocalUIScreen::screenEnabled();
    // The survey starts without a level: an old one would show a bridge
    // that may be gone.
    if (mStatusManager)
        mStatusManager->postStatus(pavo_status::kRSSIOfStrongestSecondarySSID, "0");
    // Draws with the level the provider holds now. The posted 0 gets to the provider as a status
    // change, and if it differs from that level the scan update event draws the screen again.
    updateScreen();
    if (mLuiThread) {
        // Removing before sending keeps a single survey start pending, even if the screen is
        // enabled twice in a row.
        mSurveyEvent->remove(mLuiThread);
        mSurveyEvent->sendTimed(mLuiThread, kSurveyDelayMs);
    }
}

void WirelessTNQSurveyModeScreen::screenDisabled()
{
    // Leaving before the delay is over means that no survey starts behind another screen.
    if (mLuiThread)
        mSurveyEvent->remove(mLuiThread);
    LocalUIScreen::screenDisabled();
}

// Runs once per showing, after the delay. The forced flag is only logged and cleared; whether a
// survey starts depends on the connectivity status alone.
void WirelessTNQSurveyModeScreen::tnqSurvey()
{
    if (mWifiProvider->getSetupForced()) {
        KZ_LOG(2, "TNQ survey forced");
        mWifiProvider->resetSetupForced();
    }
    // Only the exact "not connected" text starts a survey. Any other value, an empty one included,
    // closes the element.
    if (status(pavo_status::kNetworkConnectivity) == kNetworkNotConnected) {
        if (mStatusManager)
            mStatusManager->postStatus(pavo_status::kWirelessSurveyMode, kCommonYes);
        mWifiProvider->startSurvey();
        updateScreen();
        redraw();
    } else {
        KZ_LOG(2, "CONNECTED, exiting to live TV");
        mWifiProvider->exitSurvey();
    }
}

// Switches between two views by whether a bridge is heard. At level 3 the first layout and button
// 0 show, with the label "WirelessInfo.Good" and image 3; at level 0 the second layout and button
// 1 show, with the label "Common.Waiting".
void WirelessTNQSurveyModeScreen::updateScreen()
{
    if (!mButtons)
        return;
    const int level = mWifiProvider->getCurrentRSSI();
    const bool heard = level != 0;
    (heard ? mLayoutTwo : mLayoutOne)->hide();
    mButton[heard ? 1 : 0]->hide();
    (heard ? mLayoutOne : mLayoutTwo)->expose();
    mButton[heard ? 0 : 1]->expose();
    // The focus follows the button just exposed, since at level 0 Select decides by focus where to
    // go.
    mButtons->setFocus(mButton[heard ? 0 : 1].get());
    KZ_LOG(2, "RSSI = %d", level);
    static const char* const kQuality[] = {"WirelessInfo.Poor", "WirelessInfo.Fair", "WirelessInfo.Good",
                                           "WirelessInfo.Excellent"};
    // Levels start at 1 and the table at 0, so level 4 reads entry 3, "WirelessInfo.Excellent".
    // The range test keeps any other level from indexing outside the table.
    mQuality->setLabel(level >= 1 && level <= 4 ? kQuality[level - 1] : "Common.Waiting", "", "");
    // At level 0 the icon keeps its last image, and the test also keeps a negative level from
    // turning into a huge unsigned number.
    if (level >= 1)
        mSignalIcon->setCurrentImageNum(static_cast<uint32_t>(level));
}

// The provider has stored the new level before it sends this event, so updateScreen() reads the
// current one.
void WirelessTNQSurveyModeScreen::handleScreenEvent(const std::string& event)
{
    if (event == WifiProvider::kWifiScanUpdateEvent) {
        updateScreen();
        redraw();
    }
}

bool WirelessTNQSurveyModeScreen::handleUIKey(InputEvent event, bool flag)
{
    mLastKey = event;
    if (event.released)
        return true;
    const int level = mWifiProvider->getCurrentRSSI();
    switch (event.key) {
    case Keys::kKeyUp:
    case Keys::kKeyDown:
    case Keys::kKeyChannelUp:
    case Keys::kKeyChannelDown: {
        // With a bridge heard the arrows are swallowed and the focus stays on button 0. At level 0
        // they move in the grid, the channel keys asking for its top and bottom instead of a
        // single step.
        if (level != 0 || !mButtons)
            return true;
        const GridContainer::GridDirection direction =
            event.key == Keys::kKeyUp     ? GridContainer::kUp
            : event.key == Keys::kKeyDown ? GridContainer::kDown
            : event.key == Keys::kKeyChannelUp ? GridContainer::kTop
                                               : GridContainer::kBottom;
        handleGridNavDirection(mButtons.get(), direction);
        redraw();
        return true;
    }
    case Keys::kKeySelect:
        if (mScreenManager) {
            // A heard bridge leads to pairing whatever has the focus. At level 0 only button 0
            // does; button 1, which updateScreen() focuses in that case, opens the instructions.
            const bool wps = level != 0 || (mButtons && mButtons->getCurrentFocus() == mButton[0].get());
            mScreenManager->pushScreen(wps ? WifiProvider::kWirelessTNQWPSMode_ScreenName
                                           : WifiProvider::kWirelessSetupInstructions_ScreenName);
        }
        return true;
    case Keys::kKeyBack:
    case Keys::kKeyLeft:
        // The result is that of stopping the element, so without a local UI the key is reported as
        // not handled.
        return mWifiProvider->exitSurvey();
    default:
        return LocalUIScreen::handleUIKey(event, flag);
    }
}

// --- WPS -----------------------------------------------------------------------

WirelessTNQWPSModeScreen::WirelessTNQWPSModeScreen(std::string screenName, WifiProvider* provider)
    : WifiScreen(std::move(screenName), provider),
      mSecondsLeft(kCountdownSeconds),
      mTickEvent(new Tolvane::AsyncEventAgent0<WirelessTNQWPSModeScreen>(
          this, &WirelessTNQWPSModeScreen::handleTimeoutUpdate))
{
}

WirelessTNQWPSModeScreen::~WirelessTNQWPSModeScreen()
{
    dropTick();
}

bool WirelessTNQWPSModeScreen::storeForegroundRefs()
{
    return lookUp(mForeground.get(), kWifiInstructions, mInstructions);
}

// Called before a new tick is sent and on every way out, so two countdowns do not run side by
// side.
void WirelessTNQWPSModeScreen::dropTick()
{
    if (mLuiThread)
        mTickEvent->remove(mLuiThread);
}

// Each showing begins a new pairing with the full countdown.
void WirelessTNQWPSModeScreen::screenEnabled()
{
    LocalUIScreen::screenEnabled();
    connect();
}

void WirelessTNQWPSModeScreen::screenDisabled()
{
    // Only the countdown stops here. The pairing itself is cancelled by the keys in handleUIKey(),
    // so a screen that closes after success does not cancel anything.
    dropTick();
    LocalUIScreen::screenDisabled();
}

// Starts the countdown and the pairing together. No result comes back from the call: success shows
// in the connectivity status read at each tick, or in the attempt event that handleAttempt()
// answers.
void WirelessTNQWPSModeScreen::connect()
{
    mSecondsLeft = kCountdownSeconds;
    if (mLuiThread) {
        dropTick();
        mTickEvent->sendTimed(mLuiThread, 1000);
    }
    KZ_LOG(2, "Connecting to network");
    mWifiProvider->connectToNetwork();
    updateTimer();
}

void WirelessTNQWPSModeScreen::updateTimer()
{
    if (!mInstructions)
        return;
    // Capped below ten minutes, so one minute digit always fits.
    const int seconds = std::min(std::max(mSecondsLeft, 0), kMaxCountdownSeconds);
    char time[16];
    // 125 seconds give 125 / 60 = 2 and 125 % 60 = 5, shown as "2:05"; a negative count was raised
    // to 0 above and shows "0:00".
    snprintf(time, sizeof time, "%1d:%02d", seconds / 60, seconds % 60);
    const std::string text = mStringManager ? mStringManager->requestString(kWpsText) : std::string();
    mInstructions->setText(fillText(text, {time}, kWpsTextBytes));
}

// A tick fires once and has to send the next one itself, so every return without a send ends the
// countdown. Starting from 2, the ticks show "0:01" and "0:00", and the third takes the count to
// -1 and reports the failure.
void WirelessTNQWPSModeScreen::handleTimeoutUpdate()
{
    --mSecondsLeft;
    // Tested before the count, so a connection made in the last second still counts as success.
    if (status(pavo_status::kNetworkConnectivity) == kNetworkConnected) {
        mWifiProvider->exitSurvey();
        return;
    }
    if (mSecondsLeft > kMaxCountdownSeconds)
        mSecondsLeft = kMaxCountdownSeconds;
    if (mSecondsLeft >= 0) {
        updateTimer();
        redraw();
        // Only the exact "not connected" text keeps the ticks going. With any other value the
        // count stays at the figure just drawn, and no timeout follows from it.
        if (status(pavo_status::kNetworkConnectivity) == kNetworkNotConnected) {
            if (mLuiThread)
                mTickEvent->sendTimed(mLuiThread, 1000);
        } else {
            KZ_LOG(2, "CONNECTED");
        }
        return;
    }
    connectFailed();
}

void WirelessTNQWPSModeScreen::handleScreenEvent(const std::string& event)
{
    if (event == WifiProvider::kWifiConnectAttemptEvent)
        handleAttempt();
}

// The event says that a signal is there, not that pairing worked; a non-empty primary SSID decides
// that.
void WirelessTNQWPSModeScreen::handleAttempt()
{
    const std::string ssid = status(pavo_status::kPrimarySSID);
    if (!ssid.empty()) {
        KZ_LOG(4, "Connected to ssid [%s]", ssid.c_str());
        // Dropped before the element closes, so that no tick can start a second exit.
        dropTick();
        mWifiProvider->exitSurvey();
    } else {
        KZ_LOG(0, "NOT connected to primary SSID");
        connectFailed();
        dropTick();
    }
}

// Reached when the countdown runs out and when an attempt ends without an SSID. The tick goes
// first because the screen is about to be replaced.
void WirelessTNQWPSModeScreen::connectFailed()
{
    dropTick();
    if (status(pavo_status::kNetworkConnectivity) != kNetworkNotConnected && !status(pavo_status::kPrimarySSID).empty())
        mWifiProvider->exitSurvey();
    if (mStatusManager)
        mStatusManager->postStatus(pavo_status::kWirelessSurveyMode, kCommonNo);
    // Replaced, not pushed, so the finished pairing does not stay beneath the failure screen.
    if (mScreenManager)
        mScreenManager->replaceScreen(WifiProvider::kTNQConnectionFailed_ScreenName);
}

bool WirelessTNQWPSModeScreen::handleUIKey(InputEvent event, bool flag)
{
    mLastKey = event;
    if (event.released)
        return true;
    switch (event.key) {
    // Select does the same as Back here: the pairing is cancelled first, then the screen is left.
    case Keys::kKeyBack:
    case Keys::kKeyLeft:
    case Keys::kKeySelect:
        mWifiProvider->cancelConnection();
        Back();
        return true;
    default:
        return LocalUIScreen::handleUIKey(event, flag);
    }
}

// --- failure -------------------------------------------------------------------

TNQConnectionFailedScreen::TNQConnectionFailedScreen(std::string screenName, WifiProvider* provider)
    : WifiScreen(std::move(screenName), provider)
{
}

TNQConnectionFailedScreen::~TNQConnectionFailedScreen() = default;

bool TNQConnectionFailedScreen::storeForegroundRefs()
{
    return lookUpButtons(mForeground.get(), kLargeOptionOSDButtons, mButtons, mButton);
}

void TNQConnectionFailedScreen::screenEnabled()
{
    LocalUIScreen::screenEnabled();
    // Button 0, which starts the survey again, is preselected at each showing.
    if (mButtons)
        mButtons->setFocus(mButton[0].get());
}

bool TNQConnectionFailedScreen::handleUIKey(InputEvent event, bool flag)
{
    mLastKey = event;
    if (event.released)
        return true;
    switch (event.key) {
    case Keys::kKeyUp:
    case Keys::kKeyChannelUp:
    case Keys::kKeyDown:
    case Keys::kKeyChannelDown: {
        // With two buttons a direction names its target outright: up is button 0, down is button
        // 1. Pressing up on the first button leaves the focus where it is, without wrapping round.
        const bool first = event.key == Keys::kKeyUp || event.key == Keys::kKeyChannelUp;
        if (mButtons)
            mButtons->setFocus(mButton[first ? 0 : 1].get());
        redraw();
        return true;
    }
    case Keys::kKeySelect:
        if (mScreenManager && mButtons) {
            // Replacing this screen with the survey enables that screen afresh, which posts level
            // 0 and schedules a new survey.
            const bool again = mButtons->getCurrentFocus() == mButton[0].get();
            mScreenManager->replaceScreen(again ? WifiProvider::kWirelessTNQSurveyMode_ScreenName
                                                : WifiProvider::kWirelessSetupInstructions_ScreenName);
        }
        return true;
    case Keys::kKeyBack:
    case Keys::kKeyLeft:
        // Back goes to a new survey, not to the pairing that failed, which was replaced by this
        // screen.
        if (mScreenManager)
            mScreenManager->replaceScreen(WifiProvider::kWirelessTNQSurveyMode_ScreenName);
        return true;
    default:
        return LocalUIScreen::handleUIKey(event, flag);
    }
}

// --- instructions ----------------------------------------------------------------

WirelessSetupInstructionsScreen::WirelessSetupInstructionsScreen(std::string screenName, WifiProvider* provider)
    : WifiScreen(std::move(screenName), provider)
{
}

WirelessSetupInstructionsScreen::~WirelessSetupInstructionsScreen() = default;

bool WirelessSetupInstructionsScreen::storeForegroundRefs()
{
    if (!lookUp(mForeground.get(), kWifiScrollArea, mScrollArea) ||
        !lookUp(mForeground.get(), kConfirmationPanelButton, mConfirm))
        return false;
    // Built only once the scroll area is known; until then the animation stays null, and the key
    // handler tests for that.
    mScrollAnimation = makeScrollAnimation(mScrollArea.get());
    return true;
}

// Exactly one of the two is meant to be selected, and the button comes first. Left and Right in
// handleUIKey() hand the selection over, and the scroll keys have an effect only while the text
// has it.
void WirelessSetupInstructionsScreen::screenEnabled()
{
    LocalUIScreen::screenEnabled();
    if (mScrollArea)
        mScrollArea->deselect();
    if (mConfirm)
        mConfirm->select();
}

bool WirelessSetupInstructionsScreen::handleUIKey(InputEvent event, bool flag)
{
    mLastKey = event;
    const bool scrolling = mScrollArea && mScrollArea->isSelected();
    // Handled before releases are discarded, since scroll() must see them. scroll() also comes
    // before hasStarted() in the condition, so a running animation still receives the key and is
    // merely not added a second time. With the button selected the key is swallowed.
    if (isScrollKey(event.key)) {
        // The release ends a held scroll.
        if (scrolling && mScrollAnimation && mScrollAnimation->scroll(event) && !mScrollAnimation->hasStarted() &&
            mScreenManager) {
            mScreenManager->addAnimation(mScrollAnimation.get());
            mScreenManager->startAnimations(true);
        }
        return true;
    }
    if (event.released)
        return true;
    switch (event.key) {
    case Keys::kKeyLeft:
        // The test for the current holder makes a repeated Left harmless: the text already has the
        // selection and nothing is redrawn.
        if (mConfirm && mConfirm->isSelected()) {
            mConfirm->deselect();
            mScrollArea->select();
            redraw();
        }
        return true;
    case Keys::kKeyRight:
        if (scrolling) {
            mScrollArea->deselect();
            mConfirm->select();
            redraw();
        }
        return true;
    case Keys::kKeySelect:
        Back();
        return true;
    default:
        return LocalUIScreen::handleUIKey(event, flag);
    }
}

// --- signal lost -------------------------------------------------------------------

WirelessVideoSignalLostScreen::WirelessVideoSignalLostScreen(std::string screenName, WifiProvider* provider)
    : WifiScreen(std::move(screenName), provider)
{
}

WirelessVideoSignalLostScreen::~WirelessVideoSignalLostScreen() = default;

// One of two ways the notice goes away by itself; the other is the provider stopping the element
// when the signal quality recovers.
void WirelessVideoSignalLostScreen::handleScreenEvent(const std::string& event)
{
    if (event == WifiProvider::kWifiConnectedEvent)
        Exit();
}

bool WirelessVideoSignalLostScreen::handleUIKey(InputEvent event, bool flag)
{
    mLastKey = event;
    if (event.released)
        return true;
    switch (event.key) {
    case Keys::kKeySelect:
        // The two signal-lost screens replace each other in both directions, so going back and
        // forth does not pile them up.
        if (mScreenManager)
            mScreenManager->replaceScreen(WifiProvider::kWirelessVideoSignalLostMoreInfo_ScreenName);
        return true;
    case Keys::kKeyBack:
    case Keys::kKeyLeft:
        if (mScreenManager)
            mScreenManager->replaceScreen(WifiProvider::kWirelessVideoSignalLost_ScreenName);
        return true;
    default:
        return LocalUIScreen::handleUIKey(event, flag);
    }
}

// --- further information ---------------------------------------------------------------

WirelessVideoSignalLostMoreInfoScreen::WirelessVideoSignalLostMoreInfoScreen(std::string screenName,
                                                                             WifiProvider* provider)
    : WifiScreen(std::move(screenName), provider), mCurrentButton(nullptr)
{
}

WirelessVideoSignalLostMoreInfoScreen::~WirelessVideoSignalLostMoreInfoScreen() = default;

bool WirelessVideoSignalLostMoreInfoScreen::storeForegroundRefs()
{
    if (!lookUp(mForeground.get(), kWifiScrollArea, mScrollArea) ||
        !lookUpButtons(mForeground.get(), kTwoOptionWifiButtons, mButtons, mButton))
        return false;
    // Reached only when the scroll area and both buttons were found.
    mScrollAnimation = makeScrollAnimation(mScrollArea.get());
    return true;
}

void WirelessVideoSignalLostMoreInfoScreen::screenEnabled()
{
    LocalUIScreen::screenEnabled();
    if (!mButtons)
        return;
    mScrollArea->deselect();
    // The reset screen is pushed on top of this one, so on the return button 1 may still be
    // selected and then keeps its place. In other cases the focus starts on button 0.
    if (!mButton[1]->isSelected()) {
        mButtons->setFocus(mButton[0].get());
        mCurrentButton = mButton[0].get();
    }
}

// The selected side gets the key. The text passes presses and releases to the animation, which
// reads the direction from the event itself; the buttons move on presses only and use the
// direction argument.
bool WirelessVideoSignalLostMoreInfoScreen::scrollOrMove(InputEvent event,
                                                         GridContainer::GridDirection direction)
{
    if (mScrollArea->isSelected()) {
        if (mScrollAnimation && mScrollAnimation->scroll(event) && !mScrollAnimation->hasStarted() &&
            mScreenManager) {
            mScreenManager->addAnimation(mScrollAnimation.get());
            mScreenManager->startAnimations(true);
        }
    } else if (!event.released) {
        handleGridNavDirection(mButtons.get(), direction);
        // Remembered so that Right can bring the focus back to this button after a visit to the
        // text.
        mCurrentButton = mButtons->getCurrentFocus();
    }
    if (!event.released)
        redraw();
    return true;
}

bool WirelessVideoSignalLostMoreInfoScreen::handleUIKey(InputEvent event, bool flag)
{
    mLastKey = event;
    // The scroll area is looked up before the buttons, so a non-null mButtons also means that
    // mScrollArea was found; the code below uses it without another test.
    if (!mButtons)
        return LocalUIScreen::handleUIKey(event, flag);
    if (isScrollKey(event.key)) {
        // The channel keys count as plain up and down here, unlike on the survey screen, where
        // they jump to the ends of the grid.
        const bool up = event.key == Keys::kKeyUp || event.key == Keys::kKeyChannelUp;
        return scrollOrMove(event, up ? GridContainer::kUp : GridContainer::kDown);
    }
    if (event.released)
        return true;
    switch (event.key) {
    case Keys::kKeyLeft:
        if (mCurrentButton && mCurrentButton->isSelected()) {
            // Only the selection is taken away; mCurrentButton keeps pointing to the button for
            // the way back.
            mCurrentButton->deselect();
            mScrollArea->select();
            redraw();
        }
        return true;
    case Keys::kKeyRight:
        if (mScrollArea->isSelected()) {
            mScrollArea->deselect();
            if (mCurrentButton)
                mButtons->setFocus(mCurrentButton);
            redraw();
        }
        return true;
    case Keys::kKeySelect:
        if (mScreenManager) {
            if (mButton[0]->isSelected())
                mScreenManager->replaceScreen(WifiProvider::kWirelessVideoSignalLost_ScreenName);
            else
                mScreenManager->pushScreen(WifiProvider::kResetWirelessConnection_ScreenName);
        }
        return true;
    case Keys::kKeyBack:
        if (mScreenManager)
            mScreenManager->replaceScreen(WifiProvider::kWirelessVideoSignalLost_ScreenName);
        return true;
    default:
        return LocalUIScreen::handleUIKey(event, flag);
    }
}

// --- wireless reset ----------------------------------------------------------------

ResetWirelessConnectionScreen::ResetWirelessConnectionScreen(std::string screenName, WifiProvider* provider)
    : WifiScreen(std::move(screenName), provider),
      mResetInProgress(false),
      mDigitsSinceWrong(0),
      mWrongEntries(0),
      mLockouts(0),
      mLockedUntilMs(0),
      mResetEvent(new Tolvane::AsyncEventAgent0<ResetWirelessConnectionScreen>(
          this, &ResetWirelessConnectionScreen::handleReset))
{
}

// Turns the setting's digits into key codes, so that entered keys can be compared directly: the
// character '7' becomes kKeyNumeric0 + 7. An empty mCode stands for "no usable code", and
// handleNumericKey() then ignores every digit.
void ResetWirelessConnectionScreen::readCode()
{
    std::string digits;
    ISettingsManager* settings = mLocalUI ? mLocalUI->getSettingsManager() : nullptr;
    // A failed read may leave something in digits; clearing it makes the failure look like an
    // unset code, which is not logged.
    if (!settings || !settings->Get(pavo_settings::kWifiResetCode, digits))
        digits.clear();
    mCode.clear();
    for (char c : digits)
        if (c >= '0' && c <= '9')
            mCode.push_back(Keys::kKeyNumeric0 + static_cast<uint32_t>(c - '0'));
    // Both sizes are needed. Other characters are skipped above, so a text with the right number
    // of digits and a dash between them passes the first test and fails only the second. The log
    // names the expected length and not the setting's content.
    if (mCode.size() != kCodeLength || digits.size() != kCodeLength) {
        if (!digits.empty())
            KZ_LOG(0, "The wireless reset code setting holds no %zu digits; the reset cannot be confirmed",
                   kCodeLength);
        mCode.clear();
    }
}

ResetWirelessConnectionScreen::~ResetWirelessConnectionScreen()
{
    if (mLuiThread)
        mResetEvent->remove(mLuiThread);
}

void ResetWirelessConnectionScreen::screenEnabled()
{
    LocalUIScreen::screenEnabled();
    // Read each time the screen opens: the setting may have changed since.
    readCode();
    // Only the digits typed so far are forgotten. The counts of wrong entries and lockouts and the
    // end of a running pause stay, so closing and reopening the screen does not shorten the pause.
    mEntered.clear();
    mDigitsSinceWrong = 0;
}

void ResetWirelessConnectionScreen::screenDisabled()
{
    // Leaving during the delay calls the reset off, and clearing the flag lets the screen take
    // keys again when it is next shown.
    if (mLuiThread)
        mResetEvent->remove(mLuiThread);
    mResetInProgress = false;
    LocalUIScreen::screenDisabled();
}

bool ResetWirelessConnectionScreen::handleUIKey(InputEvent event, bool flag)
{
    mLastKey = event;
    // Between the accepted code and the reset every key is swallowed, Back included, so a key
    // press cannot call it off.
    if (mResetInProgress) {
        KZ_LOG(7, "Reset in progress, blocking user input");
        return true;
    }
    if (isDigit(event.key)) {
        if (!event.released)
            handleNumericKey(event.key);
        return true;
    }
    return LocalUIScreen::handleUIKey(event, flag);
}

// Compares the last kCodeLength digits with the code, so no start or confirm key is needed. If the
// length were 4 and the code 1 2 3 4, the keys 9 1 2 3 4 would count one wrong entry at the fourth
// key and match at the fifth.
void ResetWirelessConnectionScreen::handleNumericKey(uint32_t key)
{
    if (mCode.empty()) {
        KZ_LOG(2, "No secret code configured");
        return;
    }
    const uint64_t now = Tolvane::Clock::nowMs();
    // Digits pressed during the pause are neither stored nor counted, so they do not lengthen it.
    // From the exact end time on they count again.
    if (now < mLockedUntilMs) {
        KZ_LOG(7, "Too many wrong codes, digits ignored for another %llu ms",
               static_cast<unsigned long long>(mLockedUntilMs - now));
        return;
    }
    // The oldest digit makes room first, so mEntered never grows longer than the code.
    if (mEntered.size() >= kCodeLength)
        mEntered.erase(mEntered.begin());
    mEntered.push_back(key);
    ++mDigitsSinceWrong;
    if (mEntered != mCode) {
        KZ_LOG(7, "Incorrect code, do not reset");
        // Every full code's worth of digits that did not end in the code is
        // one wrong entry.
        if (mDigitsSinceWrong >= kCodeLength) {
            mDigitsSinceWrong = 0;
            if (++mWrongEntries >= kMaxWrongEntries) {
                // Each lockout lasts twice as long as the one before: kLockoutMs for the first, 2
                // times that for the second, 8 times for the fourth. The limit of 16 stops the
                // growth at 65536 times and keeps the shift small.
                const uint64_t lockMs = kLockoutMs << std::min(mLockouts, 16u);
                ++mLockouts;
                // After the pause the user has a full set of tries again, and digits from before
                // it cannot become part of a new entry.
                mWrongEntries = 0;
                mEntered.clear();
                mLockedUntilMs = now + lockMs;
                KZ_LOG(2, "%u wrong reset codes in a row, digits ignored for %llu ms", kMaxWrongEntries,
                       static_cast<unsigned long long>(lockMs));
            }
        }
        return;
    }
    KZ_LOG(4, "Valid code entered, scheduling reset");
    // A correct code wipes the history, so a later lockout starts from the shortest pause again.
    mWrongEntries = 0;
    mLockouts = 0;
    // Set before the event is sent, so the digits that follow are already blocked while the reset
    // is pending.
    mResetInProgress = true;
    if (mLuiThread) {
        mResetEvent->remove(mLuiThread);
        mResetEvent->sendTimed(mLuiThread, kResetDelayMs);
    }
}

// The flag stays set during the reset; screenDisabled() clears it when the provider closes the
// element.
void ResetWirelessConnectionScreen::handleReset()
{
    mWifiProvider->resetWirelessConnection();
}

} // namespace pavo_localui

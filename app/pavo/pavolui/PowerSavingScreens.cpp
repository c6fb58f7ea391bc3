/*
 * Runs the power-saving on/off menu and the two-button standby notices. Each screen's
 * storeForegroundRefs looks up widgets by name and grid cell, and the focus and key code then
 * works through those stored pointers. On the settings screen the provider holds the setting:
 * opening the screen copies it into the buttons, and Select writes to the provider first and
 * changes the buttons only if the write succeeds. A notice leaves the setting alone; it closes, or
 * asks the screen manager to replace it with the settings screen.
 */
#include "PowerSavingScreens.h"

#include "PowerSavingProvider.h"
#include "ScreenManager.h"

#include "Icon.h"

#include "kz/Log.h"
#include "platform/Q600BcmPlatformSettings.h"

KZ_LOG_MODULE()

namespace pavo_localui {

using kz_widgets::ActivationIcon;
using kz_widgets::GridContainer;
using pavo_rendering::InputEvent;
namespace Keys = pavo_rendering::InputEventEnums;

namespace {

// The first component is the alpha, so {255, 145, 145, 145} is an opaque grey.
const pavo_rendering::Color kFocusedLabel{255, 255, 255, 255};
const pavo_rendering::Color kOtherLabel{255, 145, 145, 145};

} // namespace

PowerSavingScreen::PowerSavingScreen(std::string screenName, PowerSavingProvider* provider)
    : LocalUIScreen(std::move(screenName), provider), mPowerSavingProvider(provider)
{
}

PowerSavingScreen::~PowerSavingScreen() = default;

// ---------------------------------------------------------------------------
// Settings

const char PowerSavingSettingsScreen::kRadioMenuName[] = "KezLUIBg2RadioButtonMenu";
const char PowerSavingSettingsScreen::kLabelMenuName[] = "KezLUIBg2RadioLabelMenu";

PowerSavingSettingsScreen::PowerSavingSettingsScreen(std::string screenName, PowerSavingProvider* provider)
    : PowerSavingScreen(std::move(screenName), provider), mPowerSaving(false)
{
}

PowerSavingSettingsScreen::~PowerSavingSettingsScreen() = default;

// Fails at the first widget that is absent or of another type, since dynamic_cast turns both cases
// into null. The grid positions are fixed here: column 0, row 0 for on and row 1 for off, in the
// button grid and the label grid alike.
bool PowerSavingSettingsScreen::storeForegroundRefs()
{
    mRadioMenu = mForeground ? dynamic_cast<GridContainer*>(mForeground->findWidget(kRadioMenuName)) : nullptr;
    if (!mRadioMenu) {
        KZ_LOG(0, "Unable to obtain reference to %s Widget!", kRadioMenuName);
        return false;
    }
    mOnButton = dynamic_cast<ActivationIcon*>(mRadioMenu->getWidgetAtRowColumn(0, 0));
    mOffButton = dynamic_cast<ActivationIcon*>(mRadioMenu->getWidgetAtRowColumn(1, 0));
    // Both lookups are done before this check, and the row in the log tells which one failed: 0
    // for the on button, 1 for the off button.
    for (uint32_t row = 0; row < 2; ++row) {
        if (!(row == 0 ? mOnButton : mOffButton)) {
            KZ_LOG(0, "Unable to obtain reference to Widget at row %u col %u!", row, 0u);
            return false;
        }
    }
    // mForeground needs no second null test: a null one leaves mRadioMenu null, and the method has
    // returned by now.
    mLabelMenu = dynamic_cast<GridContainer*>(mForeground->findWidget(kLabelMenuName));
    if (!mLabelMenu) {
        KZ_LOG(0, "Unable to obtain reference to %s Widget!", kLabelMenuName);
        return false;
    }
    mOnLabel = dynamic_cast<kz_widgets::TextBox*>(mLabelMenu->getWidgetAtRowColumn(0, 0));
    mOffLabel = dynamic_cast<kz_widgets::TextBox*>(mLabelMenu->getWidgetAtRowColumn(1, 0));
    for (uint32_t row = 0; row < 2; ++row) {
        if (!(row == 0 ? mOnLabel : mOffLabel)) {
            KZ_LOG(0, "Unable to obtain reference to Widget at row %u col %u!", row, 0u);
            return false;
        }
    }
    return true;
}

// Compares the grid's focused widget with the two buttons by address, so at most one label is
// white; with the focus on neither, both are grey. The focus decides the colour, not the stored
// setting, so call this after every focus move. It needs the menu and both labels to be bound.
void PowerSavingSettingsScreen::colourLabels()
{
    kz_widgets::Widget* focused = mRadioMenu->getCurrentFocus();
    mOnLabel->setFontColor(focused == mOnButton.get() ? kFocusedLabel : kOtherLabel);
    mOffLabel->setFontColor(focused == mOffButton.get() ? kFocusedLabel : kOtherLabel);
}

// A missing provider counts as a refused write. mPowerSaving changes only after the provider has
// accepted the value, so a false return leaves it as it was, and the Select handler then leaves
// the buttons alone too.
bool PowerSavingSettingsScreen::enablePowerSaving(bool on)
{
    if (!mPowerSavingProvider || !mPowerSavingProvider->SetPowerSaving(on))
        return false;
    mPowerSaving = on;
    return true;
}

// Reads the provider again instead of relying on mPowerSaving, and sets both buttons from that one
// value, so exactly one is active. With a stored false, the off button becomes active and the on
// button inactive. The focus goes to kTop whatever the setting is, and the labels are coloured
// last because they follow the focus.
void PowerSavingSettingsScreen::refreshPowerSavingSettingFocus()
{
    if (!mRadioMenu || !mPowerSavingProvider)
        return;
    const bool on = mPowerSavingProvider->GetPowerSaving();
    mPowerSaving = on;
    mOffButton->setActive(!on);
    mOnButton->setActive(on);
    mRadioMenu->selectAndGetNextWidget(GridContainer::kTop, true, false);
    colourLabels();
}

void PowerSavingSettingsScreen::screenEnabled()
{
    startClock();
    // The result is ignored on purpose of order: the refresh below reads the provider once more,
    // so the buttons show what it holds even if this write was refused.
    if (mPowerSavingProvider)
        enablePowerSaving(mPowerSavingProvider->GetPowerSaving());
    refreshPowerSavingSettingFocus();
}

bool PowerSavingSettingsScreen::handleUIKey(InputEvent event, bool flag)
{
    mLastKey = event;
    // Releases are consumed so that one key press acts once. mLastKey is set before this test and
    // so records releases as well.
    if (event.released)
        return true;
    if (!mRadioMenu)
        return LocalUIScreen::handleUIKey(event, flag);
    switch (event.key) {
    case Keys::kKeyChannelUp:
    case Keys::kKeyUp:
    case Keys::kKeyChannelDown:
    case Keys::kKeyDown: {
        // The channel keys move one row here, just like the arrows; in StandbyNoticeScreen they
        // ask for the top or bottom instead.
        const bool up = event.key == Keys::kKeyChannelUp || event.key == Keys::kKeyUp;
        mRadioMenu->selectAndGetNextWidget(up ? GridContainer::kUp : GridContainer::kDown, true, false);
        colourLabels();
        if (mScreenManager)
            mScreenManager->update();
        return true;
    }
    case Keys::kKeyBack:
    case Keys::kKeyLeft:
        Exit();
        return true;
    // Consumed without effect, so LocalUIScreen does not get this key.
    case Keys::kKeyRight:
        return true;
    case Keys::kKeySelect: {
        kz_widgets::Widget* focused = mRadioMenu->getCurrentFocus();
        bool changed = false;
        // Select on the button that is already active matches neither branch, so nothing is
        // written or redrawn. With the setting on and the focus on the off row, the first branch
        // stores false, and the two toggles below make off active and on inactive.
        if (focused == mOffButton.get() && !mOffButton->isActive())
            changed = enablePowerSaving(false);
        else if (focused == mOnButton.get() && !mOnButton->isActive())
            changed = enablePowerSaving(true);
        if (changed) {
            // Toggling both is right only while exactly one is active, which
            // refreshPowerSavingSettingFocus sets up and this pair of calls preserves. Never
            // toggle just one.
            mOffButton->toggle();
            mOnButton->toggle();
            if (mScreenManager)
                mScreenManager->update();
        }
        return true;
    }
    default:
        return LocalUIScreen::handleUIKey(event, flag);
    }
}

// ---------------------------------------------------------------------------
// Notices

const char StandbyNoticeScreen::kButtonsName[] = "SmallOptionOSDButtons";
const char StandbyNoticeScreen::kLogoName[] = "EnergyStarLogo";

// Only the pointer is kept, so the text must outlive the screen; the subclasses below pass string
// literals.
StandbyNoticeScreen::StandbyNoticeScreen(std::string screenName, PowerSavingProvider* provider, const char* what)
    : PowerSavingScreen(std::move(screenName), provider), mWhat(what)
{
}

StandbyNoticeScreen::~StandbyNoticeScreen() = default;

// Binds row 0 and row 1 of column 0. The key handler tells the buttons apart by address, so the
// index in mButton must stay equal to the grid row.
bool StandbyNoticeScreen::storeForegroundRefs()
{
    mButtons = mForeground ? dynamic_cast<GridContainer*>(mForeground->findWidget(kButtonsName)) : nullptr;
    if (!mButtons) {
        KZ_LOG(0, "Unable to obtain reference to %s Widget!", kButtonsName);
        return false;
    }
    for (uint32_t row = 0; row < 2; ++row) {
        mButton[row] = dynamic_cast<kz_widgets::Button*>(mButtons->getWidgetAtRowColumn(row, 0));
        if (!mButton[row]) {
            KZ_LOG(0, "Unable to obtain reference to Widget at row %u col %u!", row, 0u);
            return false;
        }
    }
    return true;
}

// The logo widget must exist even on a platform where it will be hidden; without it the result is
// false. The pointer is used only within this call and is not stored.
bool StandbyNoticeScreen::modifyBackground(kz_widgets::Container* background)
{
    kz_widgets::Icon* logo = background ? dynamic_cast<kz_widgets::Icon*>(background->findWidget(kLogoName)) : nullptr;
    if (!logo) {
        KZ_LOG(0, "Unable to obtain reference to %s Widget!", kLogoName);
        return false;
    }
    if (!Tolvane::Q600BcmPlatformSettings().hasEnergyStar())
        logo->hide();
    return true;
}

void StandbyNoticeScreen::screenEnabled()
{
    KZ_LOG(6, "%s: shown", mWhat);
    // Starting at the top puts the focus on the dismissing button, so an immediate Select closes
    // the notice and does not open the settings.
    if (mButtons)
        mButtons->selectAndGetNextWidget(GridContainer::kTop, true, false);
}

bool StandbyNoticeScreen::handleUIKey(InputEvent event, bool flag)
{
    mLastKey = event;
    if (event.released)
        return true;
    if (!mButtons)
        return LocalUIScreen::handleUIKey(event, flag);
    // Has no initial value: the four navigation cases set it, and the others return inside the
    // switch. A new case that breaks out must set it too, as the move below the switch reads it.
    GridContainer::GridDirection direction;
    switch (event.key) {
    case Keys::kKeyChannelUp:
        direction = GridContainer::kTop;
        break;
    case Keys::kKeyChannelDown:
        direction = GridContainer::kBottom;
        break;
    case Keys::kKeyUp:
        direction = GridContainer::kUp;
        break;
    case Keys::kKeyDown:
        direction = GridContainer::kDown;
        break;
    case Keys::kKeyBack:
    case Keys::kKeyLeft:
        Exit();
        return true;
    case Keys::kKeySelect:
        // Only the first button dismisses; a focus on anything else takes the other branch.
        if (mButtons->getCurrentFocus() == mButton[0].get()) {
            KZ_LOG(5, "%s: dismissed", mWhat);
            Exit();
        } else {
            KZ_LOG(5, "%s: opening the power-saving settings", mWhat);
            if (mScreenManager)
                mScreenManager->replaceScreen(PowerSavingProvider::kPowerSavingSettings_ScreenName, false);
        }
        return true;
    default:
        return LocalUIScreen::handleUIKey(event, flag);
    }
    mButtons->selectAndGetNextWidget(direction, true, false);
    if (mScreenManager)
        mScreenManager->update();
    return true;
}

EnterStandbyOsd::EnterStandbyOsd(std::string screenName, PowerSavingProvider* provider)
    : StandbyNoticeScreen(std::move(screenName), provider, "EnterStandbyOsd")
{
}

EnterStandbyOsd::~EnterStandbyOsd() = default;

ExitStandbyOsd::ExitStandbyOsd(std::string screenName, PowerSavingProvider* provider)
    : StandbyNoticeScreen(std::move(screenName), provider, "ExitStandbyOsd")
{
}

ExitStandbyOsd::~ExitStandbyOsd() = default;

} // namespace pavo_localui

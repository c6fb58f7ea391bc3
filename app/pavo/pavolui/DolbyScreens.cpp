/*
 * Shows the Dolby formats as a radio menu and turns key presses into calls on the provider.
 * storeForegroundRefs must succeed first: it ties the rows of the layout to the button and label
 * members that the other methods use. Select in handleUIKey applies a format through the provider,
 * marks it as the user's and then calls refreshDolbySettingFocus, which draws the menu from the
 * provider's state rather than from the key pressed. Enabling the screen and an HDMI hotplug event
 * lead to that same refresh.
 */
#include "DolbyScreens.h"

#include "DolbyProvider.h"
#include "ScreenManager.h"

#include "kz/Log.h"
#include "pavocommon/StringManager.h"
#include "platform/Q600BcmPlatformSettings.h"

KZ_LOG_MODULE()

namespace pavo_localui {

using kz_widgets::ActivationIcon;
using kz_widgets::GridContainer;
using pavo_rendering::InputEvent;
namespace Keys = pavo_rendering::InputEventEnums;

namespace {

// Where the two menus sit when they hold three rows.
const int32_t kRadioMenuYWithPlus = 458;
const int32_t kLabelMenuYWithPlus = 448;

// Decides between the two layouts: three rows with Dolby Digital Plus, or two rows without it.
// Each place that asks must get the same answer, or rows and members would no longer match.
bool hasHDRSupport()
{
    return Tolvane::Q600BcmPlatformSettings().hasHDRSupport();
}

} // namespace

DolbyScreen::DolbyScreen(std::string screenName, DolbyProvider* provider)
    : LocalUIScreen(std::move(screenName), provider), mDolbyProvider(provider)
{
}

DolbyScreen::~DolbyScreen() = default;

// These names are looked up in the layouts by findWidget. Renaming a widget there makes
// storeForegroundRefs or modifyBackground return false.
const char DolbySettingsScreen::kRadioMenuName[] = "LeftBarRadioButtonMenu";
const char DolbySettingsScreen::kLabelMenuName[] = "LeftBarRadioLabelMenu";
const char DolbySettingsScreen::kDirectionsName[] = "LeftBarScreenDirections";

DolbySettingsScreen::DolbySettingsScreen(std::string screenName, DolbyProvider* provider)
    : DolbyScreen(std::move(screenName), provider)
{
}

DolbySettingsScreen::~DolbySettingsScreen() = default;

// Fills the widget members from the foreground and returns false at the first one missing or of
// the wrong type. Members found before that point stay set, so mRadioMenu alone does not prove
// that the buttons are there.
bool DolbySettingsScreen::storeForegroundRefs()
{
    mRadioMenu = mForeground ? dynamic_cast<GridContainer*>(mForeground->findWidget(kRadioMenuName)) : nullptr;
    if (!mRadioMenu) {
        KZ_LOG(0, "Unable to obtain reference to %s Widget!", kRadioMenuName);
        return false;
    }
    // mForeground needs no second check: a null one would have left mRadioMenu null and ended the
    // method above.
    mLabelMenu = dynamic_cast<GridContainer*>(mForeground->findWidget(kLabelMenuName));
    if (!mLabelMenu) {
        KZ_LOG(0, "Unable to obtain reference to %s Widget!", kLabelMenuName);
        return false;
    }
    const bool hdr = hasHDRSupport();
    // Rows top down: with HDR Plus, Dolby, off; without, off, Dolby, Plus.
    Tolvane::SmartPtr<ActivationIcon>* buttons[3] = {&mDolbyPlusButton, &mDolbyButton, &mOffButton};
    Tolvane::SmartPtr<kz_widgets::TextBox>* labels[3] = {&mDolbyPlusLabel, &mDolbyLabel, &mOffLabel};
    // Swapping the outer entries turns the order round while Dolby stays in the middle: without
    // HDR, row 0 is off, row 1 Dolby and row 2 Plus.
    if (!hdr) {
        std::swap(buttons[0], buttons[2]);
        std::swap(labels[0], labels[2]);
    }
    for (uint32_t row = 0; row < 3; ++row) {
        *buttons[row] = dynamic_cast<ActivationIcon*>(mRadioMenu->getWidgetAtRowColumn(row, 0));
        *labels[row] = dynamic_cast<kz_widgets::TextBox*>(mLabelMenu->getWidgetAtRowColumn(row, 0));
        if (!*buttons[row] || !*labels[row]) {
            KZ_LOG(0, "Unable to obtain reference to Widget at row %u col %u!", row, 0u);
            return false;
        }
    }
    // Only the vertical position changes to make room for the third row; the x of each menu is
    // kept from the layout.
    if (hdr) {
        const kz_widgets::PointI radio = mRadioMenu->getParentOrigin();
        const kz_widgets::PointI label = mLabelMenu->getParentOrigin();
        mRadioMenu->setParentOrigin(kz_widgets::PointI{radio.x, kRadioMenuYWithPlus});
        mLabelMenu->setParentOrigin(kz_widgets::PointI{label.x, kLabelMenuYWithPlus});
    } else {
        mOffLabel->setLabel("Audio.Dolby.DolbyDigital.Off", "", "");
        mDolbyLabel->setLabel("Audio.Dolby.DolbyDigital.On", "", "");
        // Hidden but still referenced, because showActive and the refresh go through all three
        // buttons in either layout.
        mDolbyPlusButton->hide();
        mDolbyPlusLabel->hide();
    }
    mRadioMenu->selectAndGetNextWidget(GridContainer::kTop, true, false);
    return true;
}

// Only the layout without HDR support gets other directions; with it, the text of the background
// stays. A missing directions widget fails in both cases.
bool DolbySettingsScreen::modifyBackground(kz_widgets::Container* background)
{
    kz_widgets::TextBox* directions =
        background ? dynamic_cast<kz_widgets::TextBox*>(background->findWidget(kDirectionsName)) : nullptr;
    if (!directions) {
        KZ_LOG(0, "Unable to obtain reference to %s Widget!", kDirectionsName);
        return false;
    }
    if (!hasHDRSupport())
        directions->setLabel("Audio.Dolby.Directions", "", "");
    return true;
}

// Expects one of the three buttons. All are deselected before the focus is set, so no earlier row
// keeps its selection.
void DolbySettingsScreen::showActive(ActivationIcon* active)
{
    for (ActivationIcon* button : {mDolbyPlusButton.get(), mDolbyButton.get(), mOffButton.get()}) {
        button->deselect();
        button->setActive(button == active);
    }
    mRadioMenu->selectAndFocusWidget(active);
}

void DolbySettingsScreen::refreshDolbySettingFocus()
{
    if (!mDolbyProvider) {
        KZ_LOG(0, "DolbyScreen was unable to cast its provider to DolbyProvider!");
        return;
    }
    if (!mRadioMenu)
        return;
    // GetDolby reads the settings while GetDolbyPlus returns the held value. If both are on, Plus
    // is shown, matching the precedence in DolbyProvider::RefreshSettings.
    const bool dolby = mDolbyProvider->GetDolby();
    const bool plus = mDolbyProvider->GetDolbyPlus();
    showActive(plus ? mDolbyPlusButton.get() : dolby ? mDolbyButton.get() : mOffButton.get());
    // Asked on each refresh, since a hotplug may have brought a television with other abilities.
    // Without an output service the answer is false and the Plus row is disabled.
    if (mDolbyProvider->sinkSupportsEAC3()) {
        mDolbyPlusLabel->enableWidget();
        mDolbyPlusButton->enableWidget();
    } else {
        mDolbyPlusLabel->disableWidget();
        mDolbyPlusButton->disableWidget();
    }
    if (hasHDRSupport() && mStringManager) {
        const std::string plusText = mStringManager->requestString("Audio.Dolby.DolbyDigitalPlus");
        const std::string dolbyText = mStringManager->requestString("Audio.Dolby.DolbyDigital");
        const std::string suffix = " " + mStringManager->requestString("Audio.Dolby.AutoDetect");
        const bool automatic = mDolbyProvider->GetDolbyAutoOverride();
        // The suffix marks the format that was chosen automatically. Automatic with Plus on gives
        // Plus the suffix and leaves Dolby plain; a user's choice leaves both plain. Automatic
        // with both formats off skips the block, so the labels keep their present text.
        if (!automatic || plus || dolby) {
            const bool plusAuto = automatic && plus;
            const bool dolbyAuto = automatic && !plus && dolby;
            mDolbyPlusLabel->setLabel("", "", "");
            mDolbyPlusLabel->setText(plusText + (plusAuto ? suffix : ""));
            mDolbyLabel->setLabel("", "", "");
            mDolbyLabel->setText(dolbyText + (dolbyAuto ? suffix : ""));
        }
    }
    if (mScreenManager)
        mScreenManager->update();
}

// The result of SetDolby is not passed on. The refresh that follows in handleUIKey shows what the
// provider then holds, so a refused change leaves the old row active.
void DolbySettingsScreen::enableDolby(bool on)
{
    if (!mDolbyProvider) {
        KZ_LOG(0, "DolbyScreen was unable to cast its provider to DolbyProvider!");
        return;
    }
    mDolbyProvider->SetDolby(on);
}

void DolbySettingsScreen::enableDolbyPlus(bool on)
{
    // Without HDR support the Plus row is hidden, and a request for it does nothing.
    if (!hasHDRSupport())
        return;
    if (!mDolbyProvider) {
        KZ_LOG(0, "DolbyScreen was unable to cast its provider to DolbyProvider!");
        return;
    }
    mDolbyProvider->SetDolbyPlus(on);
}

void DolbySettingsScreen::screenEnabled()
{
    startClock();
    // A starting focus only; the refresh below moves it to the active format.
    if (mRadioMenu && mDolbyButton)
        mRadioMenu->selectAndFocusWidget(mDolbyButton.get());
    refreshDolbySettingFocus();
}

void DolbySettingsScreen::handleScreenEvent(const std::string& event)
{
    if (event == "HDMI Hotplug")
        refreshDolbySettingFocus();
}

// Moving through the menu changes only the focus; a format is applied by Select alone. Keys not
// used here go to the base class.
bool DolbySettingsScreen::handleUIKey(InputEvent event, bool flag)
{
    mLastKey = event;
    if (!mDolbyProvider) {
        KZ_LOG(0, "DolbyScreen was unable to cast its provider to DolbyProvider!");
        return false;
    }
    // Releases are consumed, so a key acts once, on its press.
    if (event.released)
        return true;
    if (!mRadioMenu)
        return LocalUIScreen::handleUIKey(event, flag);
    switch (event.key) {
    case Keys::kKeyChannelUp:
    case Keys::kKeyUp:
        mRadioMenu->selectAndGetNextWidget(GridContainer::kUp, true, false);
        if (mScreenManager)
            mScreenManager->update();
        return true;
    case Keys::kKeyChannelDown:
    case Keys::kKeyDown:
        mRadioMenu->selectAndGetNextWidget(GridContainer::kDown, true, false);
        if (mScreenManager)
            mScreenManager->update();
        return true;
    case Keys::kKeySelect: {
        kz_widgets::Widget* focused = mRadioMenu->getCurrentFocus();
        bool chosen = true;
        // A button counts only when it is focused and not yet active. Select on the active row
        // therefore falls through to the base class and does not turn an automatic choice into the
        // user's.
        if (focused == mDolbyButton.get() && !mDolbyButton->isActive())
            enableDolby(true);
        else if (focused == mDolbyPlusButton.get() && !mDolbyPlusButton->isActive())
            enableDolbyPlus(true);
        else if (focused == mOffButton.get() && !mOffButton->isActive())
            enableDolby(false);
        else
            chosen = false;
        if (chosen) {
            // Recorded before the refresh, which reads the override to decide whether a label
            // carries the automatic suffix.
            mDolbyProvider->SetDolbyOverride(true);
            refreshDolbySettingFocus();
            return true;
        }
        KZ_LOG(2, "Unknown button selected");
        return LocalUIScreen::handleUIKey(event, flag);
    }
    default:
        return LocalUIScreen::handleUIKey(event, flag);
    }
}

} // namespace pavo_localui

#pragma once

#include "LocalUIScreen.h"

#include "ActivationIcon.h"
#include "Button.h"
#include "GridContainer.h"
#include "TextBox.h"

#include "kz/SmartPtr.h"

#include <string>

namespace pavo_localui {

class PowerSavingProvider;

// The screens of the power-saving provider.
class PowerSavingScreen : public LocalUIScreen
{
public:
    PowerSavingScreen(std::string screenName, PowerSavingProvider* provider);   // borrowed: it owns us

protected:
    ~PowerSavingScreen() override;

    PowerSavingProvider* mPowerSavingProvider;   // borrowed
};

// Automatic standby on or off: a radio menu ("KezLUIBg2RadioButtonMenu",
// on in row 0, off in row 1) beside its labels ("KezLUIBg2RadioLabelMenu").
// Select on the button that is not active stores the choice; a refused
// write keeps the old one. The focused row's label is white, the other
// grey. Opening the screen writes the held state back, so an absent
// setting becomes off.
//
// Threads: the LUI thread.
class PowerSavingSettingsScreen final : public PowerSavingScreen
{
public:
    static const char kRadioMenuName[];   // "KezLUIBg2RadioButtonMenu"
    static const char kLabelMenuName[];   // "KezLUIBg2RadioLabelMenu"

    PowerSavingSettingsScreen(std::string screenName, PowerSavingProvider* provider);   // borrowed

    void screenEnabled() override;
    bool storeForegroundRefs() override;
    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;

    bool enablePowerSaving(bool on);   // false when the provider could not store it
    void refreshPowerSavingSettingFocus();

    kz_widgets::GridContainer* getRadioMenu() const { return mRadioMenu.get(); }
    kz_widgets::ActivationIcon* getOnButton() const { return mOnButton.get(); }
    kz_widgets::ActivationIcon* getOffButton() const { return mOffButton.get(); }
    kz_widgets::TextBox* getOnLabel() const { return mOnLabel.get(); }
    kz_widgets::TextBox* getOffLabel() const { return mOffLabel.get(); }

private:
    ~PowerSavingSettingsScreen() override;

    void colourLabels();

    Tolvane::SmartPtr<kz_widgets::GridContainer> mRadioMenu;
    Tolvane::SmartPtr<kz_widgets::ActivationIcon> mOffButton;
    Tolvane::SmartPtr<kz_widgets::ActivationIcon> mOnButton;
    Tolvane::SmartPtr<kz_widgets::GridContainer> mLabelMenu;
    Tolvane::SmartPtr<kz_widgets::TextBox> mOnLabel;
    Tolvane::SmartPtr<kz_widgets::TextBox> mOffLabel;
    bool mPowerSaving;
};

// A standby notice: two buttons in "SmallOptionOSDButtons", row 0 dismisses
// the notice, row 1 opens the power-saving settings in its place. The
// background's "EnergyStarLogo" shows only on platforms that carry the mark.
//
// Threads: the LUI thread.
class StandbyNoticeScreen : public PowerSavingScreen
{
public:
    static const char kButtonsName[];   // "SmallOptionOSDButtons"
    static const char kLogoName[];      // "EnergyStarLogo"

    void screenEnabled() override;
    bool modifyBackground(kz_widgets::Container* background) override;
    bool storeForegroundRefs() override;
    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;

    kz_widgets::GridContainer* getButtons() const { return mButtons.get(); }
    kz_widgets::Button* getButton(uint32_t row) const { return row < 2 ? mButton[row].get() : nullptr; }

protected:
    StandbyNoticeScreen(std::string screenName, PowerSavingProvider* provider, const char* what);
    ~StandbyNoticeScreen() override;

private:
    const char* mWhat;   // for the log
    Tolvane::SmartPtr<kz_widgets::GridContainer> mButtons;
    Tolvane::SmartPtr<kz_widgets::Button> mButton[2];
};

// Shown two minutes before an automatic standby.
class EnterStandbyOsd final : public StandbyNoticeScreen
{
public:
    EnterStandbyOsd(std::string screenName, PowerSavingProvider* provider);   // borrowed

private:
    ~EnterStandbyOsd() override;
};

// Shown after the restart that followed an automatic standby.
class ExitStandbyOsd final : public StandbyNoticeScreen
{
public:
    ExitStandbyOsd(std::string screenName, PowerSavingProvider* provider);   // borrowed

private:
    ~ExitStandbyOsd() override;
};

} // namespace pavo_localui

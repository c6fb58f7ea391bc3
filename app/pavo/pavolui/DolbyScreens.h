#pragma once

#include "LocalUIScreen.h"

#include "ActivationIcon.h"
#include "GridContainer.h"
#include "TextBox.h"

#include "kz/SmartPtr.h"

#include <string>

namespace pavo_localui {

class DolbyProvider;

// The screens of the Dolby provider.
class DolbyScreen : public LocalUIScreen
{
public:
    DolbyScreen(std::string screenName, DolbyProvider* provider);   // borrowed: it owns us

protected:
    ~DolbyScreen() override;

    DolbyProvider* mDolbyProvider;   // borrowed
};

// The audio format: a radio menu ("LeftBarRadioButtonMenu") beside a label
// menu ("LeftBarRadioLabelMenu"). With HDR support its three rows are Dolby
// Digital Plus, Dolby Digital and off; without, two rows, off and Dolby
// Digital, the Dolby Digital Plus row hidden. Select on a row that is not
// active applies that format and makes it the user's choice; the active
// button always shows what is stored. The Dolby Digital Plus row is
// disabled while the television does not take E-AC-3.
//
// Threads: the LUI thread.
class DolbySettingsScreen final : public DolbyScreen
{
public:
    static const char kRadioMenuName[];   // "LeftBarRadioButtonMenu"
    static const char kLabelMenuName[];   // "LeftBarRadioLabelMenu"
    static const char kDirectionsName[];  // "LeftBarScreenDirections"

    DolbySettingsScreen(std::string screenName, DolbyProvider* provider);   // borrowed: it owns us

    void screenEnabled() override;
    void handleScreenEvent(const std::string& event) override;
    bool modifyBackground(kz_widgets::Container* background) override;
    bool storeForegroundRefs() override;
    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;

    void enableDolby(bool on);
    void enableDolbyPlus(bool on);
    void refreshDolbySettingFocus();

    kz_widgets::GridContainer* getRadioMenu() const { return mRadioMenu.get(); }
    kz_widgets::GridContainer* getLabelMenu() const { return mLabelMenu.get(); }
    kz_widgets::ActivationIcon* getDolbyButton() const { return mDolbyButton.get(); }
    kz_widgets::ActivationIcon* getDolbyPlusButton() const { return mDolbyPlusButton.get(); }
    kz_widgets::ActivationIcon* getOffButton() const { return mOffButton.get(); }
    kz_widgets::TextBox* getDolbyPlusLabel() const { return mDolbyPlusLabel.get(); }
    kz_widgets::TextBox* getDolbyLabel() const { return mDolbyLabel.get(); }
    kz_widgets::TextBox* getOffLabel() const { return mOffLabel.get(); }

private:
    ~DolbySettingsScreen() override;

    // The focus on that button, which alone is active.
    void showActive(kz_widgets::ActivationIcon* active);

    Tolvane::SmartPtr<kz_widgets::GridContainer> mRadioMenu;
    Tolvane::SmartPtr<kz_widgets::ActivationIcon> mDolbyButton;
    Tolvane::SmartPtr<kz_widgets::ActivationIcon> mDolbyPlusButton;
    Tolvane::SmartPtr<kz_widgets::ActivationIcon> mOffButton;
    Tolvane::SmartPtr<kz_widgets::GridContainer> mLabelMenu;
    Tolvane::SmartPtr<kz_widgets::TextBox> mDolbyPlusLabel;
    Tolvane::SmartPtr<kz_widgets::TextBox> mDolbyLabel;
    Tolvane::SmartPtr<kz_widgets::TextBox> mOffLabel;
};

} // namespace pavo_localui

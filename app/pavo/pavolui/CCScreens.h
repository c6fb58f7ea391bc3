#pragma once

#include "LocalUIScreen.h"

#include "Button.h"
#include "TextBox.h"
#include "TextMenu.h"

#include "kz/SmartPtr.h"

#include <string>

namespace pavo_localui {

class CCProvider;

// The screens of the caption provider.
class CCScreen : public LocalUIScreen
{
public:
    CCScreen(std::string screenName, CCProvider* provider);   // borrowed: it owns us

protected:
    ~CCScreen() override;

    CCProvider* mCCProvider;   // borrowed
};

// The caption settings: a drop-down menu ("LeftBarLabelDropdownMenu") whose
// text rows each hold a setting key in column 0 and its value in column 1,
// the value cell's list holding the values allowed. Select opens a row's
// list and, pressed again, stores the value chosen; Left or Right with a
// list open closes it and shows the stored value again. The screen does not
// read the keys or values: it moves whatever pair the focused row holds.
// Below the seven rows shown, an overflow button says more rows follow.
//
// Threads: the LUI thread.
class CCSettingsScreen final : public CCScreen
{
public:
    static const char kMenuName[];   // "LeftBarLabelDropdownMenu"
    static const uint32_t kLabelRows = 7;

    CCSettingsScreen(std::string screenName, CCProvider* provider);   // borrowed: it owns us

    void screenEnabled() override;
    void resetFocus() override;
    bool storeForegroundRefs() override;
    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;

    // Every row shows the stored value of its key.
    void restoreCCSettings();
    // Stores the focused row's value; a refused write shows the stored one.
    void setCCSetting();
    void updateLabelFontColor();
    void updateOverflowVisiblity();

    kz_widgets::TextMenu* getMenu() const { return mMenu.get(); }
    kz_widgets::TextBox* getLabel(uint32_t row) const { return row < kLabelRows ? mLabels[row].get() : nullptr; }
    kz_widgets::Button* getOverflowButton() const { return mOverflowButton.get(); }

private:
    ~CCSettingsScreen() override;

    Tolvane::SmartPtr<kz_widgets::TextMenu> mMenu;
    Tolvane::SmartPtr<kz_widgets::TextBox> mLabels[kLabelRows];
    Tolvane::SmartPtr<kz_widgets::Button> mOverflowButton;
    Tolvane::SmartPtr<kz_widgets::Widget> mHomeFocus;
    Tolvane::SmartPtr<kz_widgets::Widget> mCurrentFocus;
};

} // namespace pavo_localui

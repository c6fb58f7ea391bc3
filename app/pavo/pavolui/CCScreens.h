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
    // Stores the focused row's value; after a refused write the row shows
    // the stored value, or, for a key the store does not hold, what it
    // showed before the choice.
    void setCCSetting();
    void updateLabelFontColor();
    void updateOverflowVisiblity();

    kz_widgets::TextMenu* getMenu() const { return mMenu.get(); }
    kz_widgets::TextBox* getLabel(uint32_t row) const { return row < kLabelRows ? mLabels[row].get() : nullptr; }
    kz_widgets::Button* getOverflowButton() const { return mOverflowButton.get(); }

private:
    ~CCSettingsScreen() override;

    // Before a list closes: what the focused row shows, for undoChoice.
    void rememberShownValue();
    // The row shows what it showed before, then every row its stored value.
    void undoChoice();

    Tolvane::SmartPtr<kz_widgets::TextMenu> mMenu;
    Tolvane::SmartPtr<kz_widgets::TextBox> mLabels[kLabelRows];
    Tolvane::SmartPtr<kz_widgets::Button> mOverflowButton;
    Tolvane::SmartPtr<kz_widgets::Widget> mHomeFocus;
    Tolvane::SmartPtr<kz_widgets::Widget> mCurrentFocus;

    // What the focused row showed before the choice its open list is about
    // to commit: the store may refuse the choice and hold nothing to show.
    struct Shown {
        bool valid = false;
        uint32_t row = 0;
        std::string value;
        bool useLabel = false;
        std::string preLabel;
        std::string postLabel;
    };
    Shown mBeforeChoice;
};

} // namespace pavo_localui

#pragma once

#include "Button.h"
#include "TextMenu.h"

#include "kz/SmartPtr.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace kz_widgets { class ScreenManager; }

namespace pavo_localui {

// The one-row drop-down and Continue button of the receiver-mode,
// multi-box and IR/RF screens, with the focus moves and list keys they share.
//
// Threads: the LUI thread, like the screen that owns it.
class RCSDropDown
{
public:
    // What a key came to.
    enum Outcome {
        kHandled,    // consumed here
        kGoBack,     // Left on the closed list: the screen goes back
        kNotMine,    // Select and other keys: the screen decides
    };

    // One entry of a list whose cells show a string key for a code.
    struct Choice {
        const char* code;
        const char* text;
    };

    // The string key for a code, and the code for a string key. Stored and
    // sent values come from outside the list, so an unknown one gives the
    // first entry's, with a warning naming what was looked up
    // (e.g. "receiver mode").
    template <size_t N>
    static std::string textFor(const Choice (&choices)[N], const std::string& code, const char* what)
    {
        return textFor(choices, N, code, what);
    }
    template <size_t N>
    static std::string codeFor(const Choice (&choices)[N], const std::string& text, const char* what)
    {
        return codeFor(choices, N, text, what);
    }
    static std::string textFor(const Choice* choices, size_t count, const std::string& code, const char* what);
    static std::string codeFor(const Choice* choices, size_t count, const std::string& text, const char* what);

    // Finds the list and the button and focuses the button; false, logged,
    // when either is missing.
    bool find(kz_widgets::Container* foreground, const char* menuName = "RcsCodesLabelButtonDropdownMenu");

    // The arrows and channel keys, by which of the two has the focus.
    // currentId: what the cell shows again when an open list is closed
    // without a choice.
    Outcome handleKey(uint32_t key, const std::string& currentId, kz_widgets::ScreenManager* screens);

    void collapse();                      // closes an open list
    void toggle();
    bool isExpanded() const { return mMenu && mMenu->isExpanded(); }
    void show(const std::string& id);     // the cell's value, as a label
    std::string chosen();                 // the cell's value
    void focusDropDown();
    void focusContinue();
    bool dropDownFocused() const { return mFocused && mFocused.get() == mMenu.get(); }
    bool continueFocused() const { return mFocused && mFocused.get() == mContinue.get(); }

private:
    Tolvane::SmartPtr<kz_widgets::Container> mForeground;
    Tolvane::SmartPtr<kz_widgets::TextMenu> mMenu;
    Tolvane::SmartPtr<kz_widgets::Button> mContinue;
    Tolvane::SmartPtr<kz_widgets::Widget> mFocused;
};

} // namespace pavo_localui

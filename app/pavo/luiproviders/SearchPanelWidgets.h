#pragma once

#include "Container.h"
#include "GridContainer.h"
#include "SearchPanel.h"
#include "TextBox.h"
#include "TextGrid.h"

#include "kz/SmartPtr.h"

#include <cstdint>

namespace pavo_localui {

// The search panel's widgets on a brand or model screen and the keys that
// move among them: the on-screen keyboard, its action row, the search text
// box and the results list, which the screen rebuilds for every list it
// shows. What the list holds and what choosing a row does stay the
// screen's, through Owner.
//
// Threads: the LUI thread, like the screen that owns it.
class SearchPanelWidgets
{
public:
    class Owner
    {
    public:
        virtual void updateSearch() = 0;      // the list follows the search text
        virtual void selectListRow() = 0;     // Select on a list row
        virtual void armTapTimeout() = 0;     // (re)start the pause that commits a letter
        virtual void cancelTapTimeout() = 0;
        virtual uint64_t nowMs() = 0;

    protected:
        ~Owner() = default;
    };

    explicit SearchPanelWidgets(Owner* owner) : mOwner(owner) {}

    // Looks the panel's widgets up; false, logged, when one is missing.
    bool find(kz_widgets::Container* foreground);

    // The new list takes the old one's place (null: the screen has none,
    // and keys that address it are refused). rows is the number of list rows.
    void replaceList(kz_widgets::TextGrid* list, uint32_t rows);
    kz_widgets::TextGrid* list() const { return mList.get(); }
    uint32_t listRows() const { return mListRows; }
    // Shows the rows that hold an entry and hides the others.
    void showEntryRows();

    // What a key press did.
    enum KeyResult {
        kRedraw,      // handled; the screen redraws
        kConsumed,    // handled, nothing to draw
        kBack,        // the screen steps back
        kRefused,     // handled with the rejected-key sound
        kNotOurs,     // the base handling
    };
    KeyResult handleKey(uint32_t key);

    // Back to an empty search, every list row shown and the top-left key focused.
    void resetFocus();
    // The screen is shown again at nowMs: the last digit is forgotten and
    // typing no longer counts as begun on a list row.
    void reopen(uint64_t nowMs);
    // The search text, with the cursor once no letter is pending.
    void showText(bool cursor);
    // The pause after a digit is over: the letter stands.
    void tapTimedOut();

    SearchPanel& panel() { return mPanel; }
    kz_widgets::Widget* focus() const { return mFocus.get(); }
    kz_widgets::GridContainer* keyboard() const { return mKeyboard.get(); }

private:
    SearchPanel::Place place() const;
    void moveTo(kz_widgets::Widget* widget, bool keyboardSide);
    KeyResult apply(SearchPanel::Target target);
    KeyResult digit(uint32_t key);
    KeyResult textBoxKey(uint32_t key);
    KeyResult listKey(uint32_t key);
    void intoList();
    void backToKeyboard();
    void pageUp();
    void pageDown();
    void edit(const std::string& operation);

    Owner* mOwner;
    SearchPanel mPanel;
    Tolvane::SmartPtr<kz_widgets::Container> mPanelContainer;
    Tolvane::SmartPtr<kz_widgets::GridContainer> mKeyboard;
    Tolvane::SmartPtr<kz_widgets::GridContainer> mActions;
    Tolvane::SmartPtr<kz_widgets::Widget> mActionCells[3];
    Tolvane::SmartPtr<kz_widgets::TextBox> mTextBox;
    Tolvane::SmartPtr<kz_widgets::TextGrid> mList;
    uint32_t mListRows = 0;
    Tolvane::SmartPtr<kz_widgets::Widget> mFocus;
    Tolvane::SmartPtr<kz_widgets::Widget> mKeyboardFocus;
    Tolvane::SmartPtr<kz_widgets::Widget> mResultsFocus;
    bool mResultsTyping = false;
};

} // namespace pavo_localui

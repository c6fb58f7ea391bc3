/*
 * Carries out the search panel's keys on the real widgets. handleKey sends digits to the text box,
 * and otherwise asks place() which part has the focus and lets that part's handler or
 * SearchPanel::navigate decide. mFocus is the focused widget, mKeyboardFocus the key or action to
 * come back to, and mResultsFocus the list cell that typing started from. Text changes reach the
 * list through the owner's updateSearch, and a KeyResult tells the screen what to do next. find
 * must succeed first, since several handlers use the widgets unchecked.
 */
#include "SearchPanelWidgets.h"

#include "BrandList.h"
#include "RCSButtonMenu.h"

#include "InputEventEnums.h"

#include "kz/Log.h"

#include <algorithm>

KZ_LOG_MODULE()

namespace pavo_localui {

namespace {

namespace Keys = pavo_rendering::InputEventEnums;
using kz_widgets::GridContainer;

const char* const kActionNames[3] = {"CLR", "SPC", "DEL"};

} // namespace

bool SearchPanelWidgets::find(kz_widgets::Container* foreground)
{
    mPanelContainer = findRCSWidget<kz_widgets::Container>(foreground, "RcsAlphaNumericPanel_Foreground");
    mKeyboard = findRCSWidget<GridContainer>(foreground, "RcsAlphaNumericPad");
    mActions = findRCSWidget<GridContainer>(foreground, "RcsAlphaNumericActions");
    mTextBox = findRCSWidget<kz_widgets::TextBox>(foreground, "RcsSearchString");
    mList = findRCSWidget<kz_widgets::TextGrid>(foreground, "RcsSearchResults");
    if (!mPanelContainer || !mKeyboard || !mActions || !mTextBox || !mList)
        return false;
    // The cells are kept in the order of kActionNames, so that apply can go from an action's name
    // to its cell by index.
    for (uint32_t column = 0; column < 3; ++column) {
        mActionCells[column] = mActions->getWidgetAtRowColumn(0, column);
        if (!mActionCells[column]) {
            logMissingRCSCell(0, column);
            return false;
        }
    }
    return true;
}

void SearchPanelWidgets::replaceList(kz_widgets::TextGrid* list, uint32_t rows)
{
    // This is asked while the old list is still in place; once mList changes, the focused cell can
    // no longer be recognized as a list cell.
    const bool hadFocus = mFocus && mList && mList->isWidgetInGrid(mFocus.get());
    if (mList && mPanelContainer)
        mPanelContainer->removeWidget(mList.get());
    mList = list;
    // mListRows counts the entries, not the rows on screen; paging depends on the difference.
    mListRows = list ? rows : 0;
    // A focus inside the old list would point at a removed widget, so it returns to the keyboard.
    // resetFocus also clears the search text.
    if (hadFocus || !mList)
        resetFocus();
    if (mList && mPanelContainer) {
        mPanelContainer->addWidget(mList.get());
        mPanelContainer->setFocus(mList.get());
    }
}

void SearchPanelWidgets::showEntryRows()
{
    BrandList::showEntryRows(mList.get(), mListRows);
}

void SearchPanelWidgets::showText(bool cursor)
{
    if (mTextBox)
        mTextBox->setText(cursor ? mPanel.textWithCursor() : mPanel.text());
}

void SearchPanelWidgets::resetFocus()
{
    mPanel.clear();
    // Cells hidden past the last entry are shown again, so that the next contents can use every
    // row.
    if (mList) {
        for (uint32_t row = 0; row < mList->getRowCount(); ++row)
            if (kz_widgets::Widget* cell = mList->getWidgetAtRowColumn(row, 0))
                cell->expose();
    }
    if (mFocus)
        mFocus->deselect();
    if (mActions) {
        // Going home selects the action it lands on. That is undone at once, because the focus is
        // about to go to the keyboard.
        if (kz_widgets::Widget* action = mActions->selectAndGetNextWidget(GridContainer::kHome, true, false))
            action->deselect();
    }
    if (!mKeyboard)
        return;
    mKeyboard->selectAndGetNextWidget(GridContainer::kHome, true, false);
    kz_widgets::Widget* key = mKeyboard->selectAndGetNextWidget(GridContainer::kTop, true, false);
    // When the move yields no widget, the first key is taken directly.
    if (!key)
        key = mKeyboard->getWidgetAtRowColumn(0, 0);
    if (key)
        mKeyboard->selectAndFocusWidget(key);
    mFocus = key;
    mKeyboardFocus = key;
}

void SearchPanelWidgets::reopen(uint64_t nowMs)
{
    // The search text stays; what is forgotten is the pending tap and the way back into the list.
    mPanel.restartTaps(nowMs);
    mResultsTyping = false;
    mResultsFocus = nullptr;
}

SearchPanel::Place SearchPanelWidgets::place() const
{
    uint32_t row = 0, column = 0;
    kz_widgets::Widget* focus = mFocus.get();
    // The text box and the list report row and column 0, since their key handlers do not use the
    // position.
    if (focus && focus == mTextBox.get())
        return {SearchPanel::Part::TextBox, 0, 0};
    if (focus && mList && mList->isWidgetInGrid(focus))
        return {SearchPanel::Part::Results, 0, 0};
    if (focus && mActions && mActions->getWidgetRowAndColumn(focus, row, column))
        return {SearchPanel::Part::Action, row, column};
    if (focus && mKeyboard && mKeyboard->getWidgetRowAndColumn(focus, row, column))
        return {SearchPanel::Part::Keyboard, row, column};
    // With no focus, or one outside the panel's parts, keys act as from the first key: Up does
    // nothing and Left steps back.
    return {SearchPanel::Part::Keyboard, 0, 0};
}

void SearchPanelWidgets::moveTo(kz_widgets::Widget* widget, bool keyboardSide)
{
    if (mFocus && mFocus.get() != widget)
        mFocus->deselect();
    mFocus = widget;
    if (widget) {
        // Selecting a cell moves only its row's focus; the grid's own row
        // and column, which the next arrow moves from, must follow too.
        for (GridContainer* grid : {mKeyboard.get(), mActions.get()})
            if (grid && grid->isWidgetInGrid(widget))
                grid->setFocus(widget);
        widget->select();
    }
    if (keyboardSide)
        mKeyboardFocus = widget;
}

SearchPanelWidgets::KeyResult SearchPanelWidgets::apply(SearchPanel::Target target)
{
    const SearchPanel::Place from = place();
    switch (target.move) {
    case SearchPanel::Move::None:
        return kConsumed;
    case SearchPanel::Move::Unhandled:
        return kNotOurs;
    case SearchPanel::Move::Back:
        return kBack;
    case SearchPanel::Move::Direction: {
        // Direction moves come from the keyboard or the action row, so whatever is not the action
        // row uses the keyboard.
        GridContainer* grid = from.part == SearchPanel::Part::Action ? mActions.get() : mKeyboard.get();
        kz_widgets::Widget* next =
            grid->selectAndGetNextWidget(GridContainer::GridDirection(target.direction), true, false);
        // No widget means that there was nowhere to go, and the focus stays. The grid has already
        // moved the selection itself, so just the two focus records are updated here.
        if (next) {
            mFocus = next;
            mKeyboardFocus = next;
        }
        return kRedraw;
    }
    case SearchPanel::Move::ToKey:
    case SearchPanel::Move::ToAction: {
        kz_widgets::Widget* widget = nullptr;
        if (target.move == SearchPanel::Move::ToKey) {
            widget = mKeyboard->findWidget(target.name);
        } else {
            // The names are compared as text, because target.name points into another file's
            // table.
            for (int i = 0; i < 3; ++i)
                if (std::string(kActionNames[i]) == target.name)
                    widget = mActionCells[i].get();
        }
        if (!widget) {
            KZ_LOG(0, "Failed to find widget for %s key!", target.name);
            return kConsumed;
        }
        moveTo(widget, true);
        return kRedraw;
    }
    case SearchPanel::Move::IntoResults:
        if (!mList)
            return kRefused;
        intoList();
        return kRedraw;
    }
    return kNotOurs;
}

SearchPanelWidgets::KeyResult SearchPanelWidgets::handleKey(uint32_t key)
{
    // Digits come before the split by part, so they type from anywhere, the list included.
    if (key >= Keys::kKeyNumeric0 && key <= Keys::kKeyNumeric9)
        return digit(key);
    const SearchPanel::Place from = place();
    switch (from.part) {
    case SearchPanel::Part::TextBox:
        return textBoxKey(key);
    case SearchPanel::Part::Results:
        return listKey(key);
    case SearchPanel::Part::Keyboard:
    case SearchPanel::Part::Action:
        break;
    }
    if (key == Keys::kKeySelect) {
        // The name of the focused key or action is the operation: a key named "A" types A, and
        // "DEL" deletes.
        if (mFocus)
            edit(mFocus->getName());
        return kRedraw;
    }
    return apply(SearchPanel::navigate(from, key));
}

SearchPanelWidgets::KeyResult SearchPanelWidgets::digit(uint32_t key)
{
    // The list cell is noted before the focus moves to the text box, so that Left on an empty text
    // can return to it.
    if (place().part == SearchPanel::Part::Results) {
        mResultsTyping = true;
        mResultsFocus = mFocus;
    }
    const uint64_t now = mOwner->nowMs();
    if (mFocus)
        mFocus->deselect();
    mFocus = mTextBox.get();
    mTextBox->select();
    mPanel.tripleTap(SearchPanel::convertKeyToNumber(key), now);
    // Each digit restarts the pause. Until it ends the letter may still change, so the text is
    // shown without a cursor and the search is not updated.
    mOwner->armTapTimeout();
    showText(false);
    return kRedraw;
}

void SearchPanelWidgets::tapTimedOut()
{
    // The cursor's return shows that the letter is settled and the next tap begins a new one.
    showText(true);
    mOwner->updateSearch();
}

void SearchPanelWidgets::edit(const std::string& operation)
{
    if (!mPanel.edit(operation))
        return;
    showText(true);
    mOwner->updateSearch();
    // The search is already up to date, so a timeout still pending from a digit would just repeat
    // it.
    mOwner->cancelTapTimeout();
}

SearchPanelWidgets::KeyResult SearchPanelWidgets::textBoxKey(uint32_t key)
{
    if (key == Keys::kKeyDown) {
        // Down settles a pending letter at once instead of waiting for the pause. The search may
        // replace the list, so mList is checked and its first cell fetched afterwards.
        showText(true);
        mOwner->updateSearch();
        mOwner->cancelTapTimeout();
        mResultsTyping = false;
        if (!mList)
            return kRefused;
        if (mFocus)
            mFocus->deselect();
        kz_widgets::Widget* first = mList->getWidgetAtRowColumn(0, 0);
        if (first)
            mList->selectAndFocusWidget(first);
        mFocus = first;
        return kRedraw;
    }
    if (key == Keys::kKeyLeft) {
        // Left deletes as long as there is text and leaves the box after that: with "AB", two
        // presses delete and the third moves the focus.
        if (!mPanel.text().empty()) {
            edit("DEL");
            return kRedraw;
        }
        if (mFocus)
            mFocus->deselect();
        // The noted cell is used only if it still belongs to the current list, since a search may
        // have replaced the list in the meantime.
        if (mResultsTyping && mResultsFocus && mList && mList->isWidgetInGrid(mResultsFocus.get())) {
            mResultsTyping = false;
            mFocus = mResultsFocus;
            mFocus->select();
            return kRedraw;
        }
        mResultsTyping = false;
        mFocus = mKeyboardFocus;
        if (mFocus)
            mFocus->select();
        return kRedraw;
    }
    // These keys do nothing in the text box, but are consumed so that the base handling does not
    // act on them.
    if (key == Keys::kKeyChannelUp || key == Keys::kKeyChannelDown || key == Keys::kKeyUp ||
        key == Keys::kKeyRight || key == Keys::kKeySelect)
        return kRedraw;
    return kNotOurs;
}

void SearchPanelWidgets::intoList()
{
    if (mFocus)
        mFocus->deselect();
    // Entering from the keyboard resumes at the list's current cell, or at the first row if there
    // is none. Down from the text box starts at the first row instead.
    mFocus = mList->getCurrentFocus();
    if (!mFocus)
        mFocus = mList->getWidgetAtRowColumn(0, 0);
    if (mFocus)
        mList->selectAndFocusWidget(mFocus.get());
}

void SearchPanelWidgets::backToKeyboard()
{
    if (mFocus)
        mFocus->deselect();
    // This may be an action as well as a key, because moves in the action row are recorded here
    // too.
    mFocus = mKeyboardFocus;
    if (mFocus)
        mFocus->select();
}

SearchPanelWidgets::KeyResult SearchPanelWidgets::listKey(uint32_t key)
{
    if (!mList)
        return kRefused;
    switch (key) {
    case Keys::kKeyChannelUp:
        pageUp();
        return kRedraw;
    case Keys::kKeyChannelDown:
        pageDown();
        return kRedraw;
    case Keys::kKeyUp: {
        const uint32_t rows = mList->getRowCount();
        const uint32_t top = mList->getRowOffset();
        // Going up from the top row scrolls by one, and the last entry moves down into a blank row
        // that must be shown again. With 12 entries, 5 rows and top 9, entries 9 to 11 fill rows 0
        // to 2; after the scroll entry 11 is in row 3, which is 12 - 9.
        if (mList->getFocusedRowWithoutOffset() == 0 && mListRows > rows && mListRows - rows < top)
            if (kz_widgets::Widget* cell = mList->getWidgetAtRowColumn(mListRows - top, 0))
                cell->expose();
        if (kz_widgets::Widget* next = mList->selectAndGetNextWidget(GridContainer::kUp, true))
            mFocus = next;
        return kRedraw;
    }
    case Keys::kKeyDown:
        // An empty text in the next row marks the end of the entries, so the focus stops on the
        // last one.
        if (!mList->getTextValue(mList->getFocusedRow() + 1, 0).empty())
            if (kz_widgets::Widget* next = mList->selectAndGetNextWidget(GridContainer::kDown, true))
                mFocus = next;
        return kRedraw;
    case Keys::kKeyLeft:
        backToKeyboard();
        return kRedraw;
    case Keys::kKeyRight:
        return kRedraw;
    case Keys::kKeySelect:
        mOwner->selectListRow();
        return kRedraw;
    default:
        return kNotOurs;
    }
}

void SearchPanelWidgets::pageUp()
{
    const uint32_t rows = mList->getRowCount();
    const uint32_t top = mList->getRowOffset();
    if (mFocus)
        mFocus->deselect();
    // Rows past the last entry are blank when the top lies beyond the last full page. Paging up
    // may fill them, so all cells are shown first.
    if (mListRows > rows && top > mListRows - rows) {
        for (uint32_t row = 0; row < rows; ++row) {
            KZ_LOG(7, "Unhiding widget at row %u", row);
            if (kz_widgets::Widget* cell = mList->getWidgetAtRowColumn(row, 0))
                cell->expose();
        }
    }
    // A full step is one row less than the page, which keeps the old top entry in view. With 5
    // rows and top 9 the step is 4, the new top is 5, and the focused bottom row holds entry 9.
    // Near the start the step shrinks to what is left, and at top 0 the focus goes to the first
    // row.
    const uint32_t step = rows > 1 ? std::min(rows - 1, top) : 0;
    uint32_t focusRow = 0;
    if (step > 0) {
        mList->scrollText(GridContainer::kUp, step);
        focusRow = rows - 1;
    } else {
        mList->scrollText(GridContainer::kTop, 0);
    }
    mFocus = mList->getWidgetAtRowColumn(focusRow, 0);
    if (mFocus)
        mList->selectAndFocusWidget(mFocus.get());
}

void SearchPanelWidgets::pageDown()
{
    // With no entries there is nothing to focus, and mListRows - 1 below would wrap around.
    if (mListRows == 0)
        return;
    const uint32_t rows = mList->getRowCount();
    const uint32_t top = mList->getRowOffset();
    // This is the last top that still fills the page: 12 entries in 5 rows give 7.
    const uint32_t last = mListRows > rows ? mListRows - rows : 0;
    if (mFocus)
        mFocus->deselect();
    uint32_t focusRow = 0;
    if (top >= last) {
        // There is no further page, so the focus goes to the last entry: with 12 entries and top 9
        // that is row 2.
        focusRow = mListRows - 1 - top;
    } else {
        const uint32_t n = std::min(last - top, rows > 1 ? rows - 1 : 0);
        if (n > 0)
            mList->scrollText(GridContainer::kDown, n);
        // The focus lands on the entry that was in the bottom row. With 12 entries and 5 rows, top
        // 0 scrolls by 4 and focuses row 0, entry 4; top 5 scrolls by just 2 and focuses row 2,
        // entry 9.
        focusRow = rows - n - 1;
    }
    // If the list shows no rows, the subtraction above wraps to a huge number; the limit brings it
    // back to 0.
    mFocus = mList->getWidgetAtRowColumn(std::min(focusRow, rows ? rows - 1 : 0), 0);
    if (mFocus)
        mList->selectAndFocusWidget(mFocus.get());
}

} // namespace pavo_localui

/*
 * Keeps the focus on either a one-row drop-down or the Continue button, and turns arrow and
 * channel keys into list and focus moves. find() has to succeed first, because toggle(), show(),
 * chosen() and the focus calls use the widget pointers unchecked. mFocused records which of the
 * two widgets has the focus and handleKey() branches on it, so a focus move must change it
 * together with the widgets. textFor() and codeFor() are static lookups that use none of this
 * state.
 */
#include "RCSDropDown.h"

#include "RCSButtonMenu.h"
#include "ScreenManager.h"

#include "InputEventEnums.h"
#include "kz/Log.h"

KZ_LOG_MODULE()

namespace pavo_localui {

namespace Keys = pavo_rendering::InputEventEnums;
using kz_widgets::GridContainer;

// Scans in list order for an exact match, so the first of two equal codes wins. The fallback reads
// choices[0], so count must be at least 1.
std::string RCSDropDown::textFor(const Choice* choices, size_t count, const std::string& code, const char* what)
{
    for (size_t i = 0; i < count; ++i)
        if (code == choices[i].code)
            return choices[i].text;
    KZ_LOG(2, "Unrecognised %s [%s], returning default text value [%s]", what, code.c_str(), choices[0].text);
    return choices[0].text;
}

// The reverse scan: entries that share a text give the code of the first one, so texts must differ
// for a code to survive the round trip.
std::string RCSDropDown::codeFor(const Choice* choices, size_t count, const std::string& text, const char* what)
{
    for (size_t i = 0; i < count; ++i)
        if (text == choices[i].text)
            return choices[i].code;
    KZ_LOG(2, "Unrecognised text value [%s], returning default %s [%s]", text.c_str(), what, choices[0].code);
    return choices[0].code;
}

bool RCSDropDown::find(kz_widgets::Container* foreground, const char* menuName)
{
    mForeground = foreground;
    mMenu = findRCSWidget<kz_widgets::TextMenu>(foreground, menuName);
    if (!mMenu)
        return false;
    mContinue = findRCSWidget<kz_widgets::Button>(foreground, "InfoScreenButton");
    if (!mContinue)
        return false;
    // The widget focus and mFocused are set together, so the first key already finds
    // continueFocused() true.
    foreground->selectAndFocusWidget(mContinue.get());
    mFocused = mContinue.get();
    return true;
}

void RCSDropDown::collapse()
{
    if (mMenu && mMenu->isExpanded())
        mMenu->toggleExpandCollapseCell();
}

void RCSDropDown::toggle()
{
    mMenu->toggleExpandCollapseCell();
}

void RCSDropDown::show(const std::string& id)
{
    // Row 0, column 1 is the cell chosen() reads back; both must name the same one.
    mMenu->setTextValue(0, 1, id, true, "", "");
}

std::string RCSDropDown::chosen()
{
    return mMenu->getTextValue(0, 1);
}

void RCSDropDown::focusDropDown()
{
    // Continue loses its highlight before the list takes the focus, so the two don't look selected
    // at once.
    mContinue->deselect();
    if (kz_widgets::Widget* item = mMenu->getCurrentFocus())
        mMenu->selectAndFocusWidget(item);
    mForeground->setFocus(mMenu.get());
    mFocused = mMenu.get();
}

void RCSDropDown::focusContinue()
{
    if (kz_widgets::Widget* item = mMenu->getCurrentFocus())
        item->deselect();
    mForeground->selectAndFocusWidget(mContinue.get());
    mFocused = mContinue.get();
}

RCSDropDown::Outcome RCSDropDown::handleKey(uint32_t key, const std::string& currentId,
                                            kz_widgets::ScreenManager* screens)
{
    const bool up = key == Keys::kKeyChannelUp || key == Keys::kKeyUp;
    const bool down = key == Keys::kKeyChannelDown || key == Keys::kKeyDown;
    const bool side = key == Keys::kKeyLeft || key == Keys::kKeyRight;
    if (!up && !down && !side)
        return kNotMine;
    // An open list takes the keys before any focus move: Left or Right closes it and puts
    // currentId back in the cell, dropping the scrolled-to entry, while up and down keys stay
    // inside it.
    if (dropDownFocused() && mMenu->isExpanded()) {
        if (side) {
            KZ_LOG(6, "Dropdown expanded, closing and refreshing");
            mMenu->toggleExpandCollapseCell();
            show(currentId);
        } else {
            KZ_LOG(6, "Dropdown expanded, select next item");
            const GridContainer::GridDirection direction = up ? GridContainer::kUp : GridContainer::kDown;
            if (key == Keys::kKeyChannelUp || key == Keys::kKeyChannelDown)
                mMenu->scrollTextByPage(direction);
            else
                mMenu->selectAndGetNextWidget(direction, true);
        }
    } else if (dropDownFocused()) {
        if (up) {
            KZ_LOG(6, "Dropdown is closed, do nothing");
            return kHandled;
        }
        // Up has returned already, so Left leaves the screen and what remains, Down, Channel Down
        // or Right, moves on to Continue.
        if (key == Keys::kKeyLeft) {
            KZ_LOG(6, "Dropdown not expanded, exiting screen");
            return kGoBack;
        }
        KZ_LOG(6, "Dropdown is closed, focus continue");
        focusContinue();
    } else if (continueFocused()) {
        if (up) {
            KZ_LOG(6, "Continue is focus, select dropdown");
            focusDropDown();
        } else if (key == Keys::kKeyLeft) {
            focusDropDown();
        } else {
            KZ_LOG(6, "Continue is focus, do nothing");
            return kHandled;
        }
    } else {
        return kHandled;
    }
    // Reached after a change to the list or the focus; the branches that change nothing return
    // earlier and skip the redraw.
    if (screens)
        screens->update();
    return kHandled;
}

} // namespace pavo_localui

/*
 * Connects the search panel to a screen, its timer and its clock. handleUIKey passes a press to
 * mPanel and turns the result into a redraw, a step back, a refusal sound or the base handling. In
 * the other direction mPanel calls armTapTimeout, cancelTapTimeout and nowMs through its owner
 * interface. The timer's agent is made in storeForegroundRefs; until then, arming and cancelling
 * do nothing.
 */
#pragma once

// The members of SearchPanelScreen, for the files that make it over a base:
// the other screens' library cannot be seen from here.

#include "SearchPanelScreen.h"

#include "BrandList.h"
#include "LocalUI.h"
#include "ScreenManager.h"

#include "kz/Clock.h"
#include "kz/EventDispatcher.h"

namespace pavo_localui {

template <class Base>
SearchPanelScreen<Base>::~SearchPanelScreen()
{
    // The agent was made with a pointer to this screen, so a pending timeout is removed before the
    // screen is gone.
    cancelTapTimeout();
}

template <class Base>
bool SearchPanelScreen<Base>::storeForegroundRefs()
{
    mTapTimeout = new Tolvane::AsyncEventAgent0<Self>(this, &Self::tripleTapTimedOut);
    return mPanel.find(this->getForeground());
}

template <class Base>
void SearchPanelScreen<Base>::screenDisabled()
{
    cancelTapTimeout();
}

template <class Base>
void SearchPanelScreen<Base>::resetFocus()
{
    mPanel.resetFocus();
}

template <class Base>
bool SearchPanelScreen<Base>::handleUIKey(pavo_rendering::InputEvent event, bool flag)
{
    if (event.released)
        return true;
    switch (mPanel.handleKey(event.key)) {
    case SearchPanelWidgets::kRedraw:
        if (this->mScreenManager)
            this->mScreenManager->update();
        return true;
    case SearchPanelWidgets::kConsumed:
        return true;
    case SearchPanelWidgets::kBack:
        this->Back();
        return true;
    case SearchPanelWidgets::kRefused:
        if (this->mLocalUI)
            this->mLocalUI->Bonk();
        return true;
    case SearchPanelWidgets::kNotOurs:
        break;
    }
    // The qualified call goes straight to LocalUIScreen, past any override in Base.
    return LocalUIScreen::handleUIKey(event, flag);
}

template <class Base>
void SearchPanelScreen<Base>::tripleTapTimedOut()
{
    // The panel's text and widgets belong to the LUI thread, so a call from another thread is
    // handed over there. The agent runs tapTimedOutHere, which needs no second thread check.
    if (this->mLuiThread && !this->mLuiThread->isThreadCurrent()) {
        (new Tolvane::SyncEventAgent0<Self>(this, &Self::tapTimedOutHere))->send(this->mLuiThread);
        return;
    }
    tapTimedOutHere();
}

template <class Base>
void SearchPanelScreen<Base>::tapTimedOutHere()
{
    mPanel.tapTimedOut();
    // A timeout is not a key press, so no handleUIKey result asks for this redraw.
    if (this->mScreenManager)
        this->mScreenManager->update();
}

template <class Base>
void SearchPanelScreen<Base>::armTapTimeout()
{
    if (!mTapTimeout || !this->mLuiThread)
        return;
    // Removing the pending timeout first restarts the pause: taps at 0 and 2000 ms leave one
    // timeout, due at 5000 ms.
    mTapTimeout->remove(this->mLuiThread);
    mTapTimeout->sendTimed(this->mLuiThread, unsigned(SearchPanel::kTripleTapMs));
}

template <class Base>
void SearchPanelScreen<Base>::cancelTapTimeout()
{
    if (mTapTimeout && this->mLuiThread)
        mTapTimeout->remove(this->mLuiThread);
}

template <class Base>
uint64_t SearchPanelScreen<Base>::nowMs()
{
    return Tolvane::Clock::nowMs();
}

template <class Base>
kz_widgets::TextGrid* SearchPanelScreen<Base>::buildList(uint32_t listRows)
{
    // The rows the current list shows stay ahead of the entries, so that the
    // last entry can scroll up to the top row.
    const uint32_t shownRows = mPanel.list() ? mPanel.list()->getRowCount() : 0;
    return BrandList::buildList(this->fetchAuxWidgetDef("RcsSearchResults"), this->mWidgetBuilder, shownRows,
                                listRows);
}

} // namespace pavo_localui

#include "RF4CEBrandSelectionScreen.h"

#include "BrandList.h"
#include "KZWidgetBuilder.h"
#include "RF4CERCSProvider.h"
#include "LocalUI.h"
#include "RCS.h"
#include "RCSButtonMenu.h"
#include "ScreenManager.h"

#include "pavocommon/StringManager.h"

#include "kz/Clock.h"
#include "kz/EventDispatcher.h"
#include "kz/Log.h"

KZ_LOG_MODULE()

namespace pavo_localui {

RF4CEBrandSelectionScreen::RF4CEBrandSelectionScreen(std::string screenName, RF4CERCSProvider* provider)
    : RF4CEScreen(std::move(screenName), provider), mPanel(this)
{
}

RF4CEBrandSelectionScreen::~RF4CEBrandSelectionScreen()
{
    cancelTapTimeout();
}

bool RF4CEBrandSelectionScreen::storeForegroundRefs()
{
    mTapTimeout = new Tolvane::AsyncEventAgent0<RF4CEBrandSelectionScreen>(
        this, &RF4CEBrandSelectionScreen::tripleTapTimedOut);
    return mPanel.find(getForeground());
}

void RF4CEBrandSelectionScreen::screenEnabled()
{
    populateBrandList();
    mPanel.panel().restartTaps(nowMs());
    mPanel.showText(true);
    updateSearch();
    resetFocus();
    // No list row looks chosen until the user moves into the list.
    if (kz_widgets::TextGrid* list = mPanel.list())
        if (kz_widgets::Widget* first = list->getWidgetAtRowColumn(0, 0))
            first->deselect();
}

void RF4CEBrandSelectionScreen::screenDisabled()
{
    cancelTapTimeout();
}

void RF4CEBrandSelectionScreen::resetFocus()
{
    mPanel.resetFocus();
}

bool RF4CEBrandSelectionScreen::modifyBackground(kz_widgets::Container* background)
{
    auto* header = findRCSWidget<kz_widgets::TextBox>(background, "RcsHeader");
    if (!header)
        return false;
    const std::string title = mStringManager ? mStringManager->requestString("RCS.BrandSelection.Title") : "";
    header->setText(mRCSProvider->getModeTypeString() + ": " + title);
    return true;
}

void RF4CEBrandSelectionScreen::populateBrandList()
{
    pavo_rcs::RCS* rcs = mLocalUI ? mLocalUI->getRemoteControlService() : nullptr;
    const bool allowedOnly = mRCSProvider->getProgramState() == pavo_rcs::RCS::kBrandLimitReached;
    const uint32_t shownRows = mPanel.list() ? mPanel.list()->getRowCount() : 0;
    BrandList::loadBrands(rcs, allowedOnly, mBrands);
    Tolvane::SmartPtr<kz_widgets::TextGrid> grid(BrandList::buildList(this, mWidgetBuilder, shownRows, mBrands, 0));
    for (size_t i = 0; grid && i < mBrands.size(); ++i)
        grid->setTextValue(uint32_t(i), 0, mBrands[i], false, "", "");
    mPanel.replaceList(grid.get(), uint32_t(mBrands.size()));
}

void RF4CEBrandSelectionScreen::updateSearch()
{
    SearchPanel& panel = mPanel.panel();
    const size_t position = BrandList::findSearchPosition(mBrands, panel.searchPosition(), panel.text());
    panel.setSearchPosition(position);
    BrandList::scrollTo(mPanel.list(), uint32_t(position));
    mPanel.showEntryRows();
    if (kz_widgets::TextGrid* list = mPanel.list())
        list->setFocus(list->getWidgetAtRowColumn(0, 0));
}

void RF4CEBrandSelectionScreen::selectListRow()
{
    kz_widgets::TextGrid* list = mPanel.list();
    const std::string name = list->getTextValue(list->getFocusedRow(), 0);
    KZ_LOG(6, "Brand [%s] selected!", name.c_str());
    mRCSProvider->selectBrand(name);
    if (mScreenManager)
        mScreenManager->pushScreen("RF4CE_ModelSelection", false);
}

bool RF4CEBrandSelectionScreen::handleUIKey(pavo_rendering::InputEvent event, bool flag)
{
    if (event.released)
        return true;
    switch (mPanel.handleKey(event.key)) {
    case SearchPanelWidgets::kRedraw:
        if (mScreenManager)
            mScreenManager->update();
        return true;
    case SearchPanelWidgets::kConsumed:
        return true;
    case SearchPanelWidgets::kBack:
        Back();
        return true;
    case SearchPanelWidgets::kRefused:
        if (mLocalUI)
            mLocalUI->Bonk();
        return true;
    case SearchPanelWidgets::kNotOurs:
        break;
    }
    return LocalUIScreen::handleUIKey(event, flag);
}

void RF4CEBrandSelectionScreen::tripleTapTimedOut()
{
    mPanel.tapTimedOut();
    if (mScreenManager)
        mScreenManager->update();
}

void RF4CEBrandSelectionScreen::armTapTimeout()
{
    if (!mTapTimeout || !mLuiThread)
        return;
    mTapTimeout->remove(mLuiThread);
    mTapTimeout->sendTimed(mLuiThread, unsigned(SearchPanel::kTripleTapMs));
}

void RF4CEBrandSelectionScreen::cancelTapTimeout()
{
    if (mTapTimeout && mLuiThread)
        mTapTimeout->remove(mLuiThread);
}

uint64_t RF4CEBrandSelectionScreen::nowMs()
{
    return Tolvane::Clock::nowMs();
}

} // namespace pavo_localui

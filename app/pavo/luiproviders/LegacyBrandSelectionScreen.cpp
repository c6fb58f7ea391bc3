#include "LegacyBrandSelectionScreen.h"

#include "BrandList.h"
#include "KZWidgetBuilder.h"
#include "LegacyRCSProvider.h"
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

LegacyBrandSelectionScreen::LegacyBrandSelectionScreen(std::string screenName, LegacyRCSProvider* provider)
    : LegacyRCSScreen(std::move(screenName), provider), mPanel(this)
{
}

LegacyBrandSelectionScreen::~LegacyBrandSelectionScreen()
{
    cancelTapTimeout();
}

bool LegacyBrandSelectionScreen::storeForegroundRefs()
{
    mTapTimeout = new Tolvane::AsyncEventAgent0<LegacyBrandSelectionScreen>(
        this, &LegacyBrandSelectionScreen::tripleTapTimedOut);
    return mPanel.find(getForeground());
}

void LegacyBrandSelectionScreen::screenEnabled()
{
    populateBrandList();
    mPanel.panel().restartTaps(nowMs());
    mPanel.showText(true);
    updateSearch();
    resetFocus();
}

void LegacyBrandSelectionScreen::screenDisabled()
{
    cancelTapTimeout();
}

void LegacyBrandSelectionScreen::resetFocus()
{
    mPanel.resetFocus();
}

bool LegacyBrandSelectionScreen::modifyBackground(kz_widgets::Container* background)
{
    auto* header = findRCSWidget<kz_widgets::TextBox>(background, "RcsHeader");
    if (!header)
        return false;
    const std::string title = mStringManager ? mStringManager->requestString("RCS.BrandSelection.Title") : "";
    header->setText(mRCSProvider->getModeTypeString() + ": " + title);
    return true;
}

void LegacyBrandSelectionScreen::populateBrandList()
{
    pavo_rcs::RCS* rcs = mLocalUI ? mLocalUI->getRemoteControlService() : nullptr;
    const bool allowedOnly = rcs && rcs->getProgramState() == pavo_rcs::RCS::kBrandLimitReached;
    const uint32_t shownRows = mPanel.list() ? mPanel.list()->getRowCount() : 0;
    BrandList::loadBrands(rcs, allowedOnly, mBrands);
    Tolvane::SmartPtr<kz_widgets::TextGrid> grid(BrandList::buildList(this, mWidgetBuilder, shownRows, mBrands, 0));
    for (size_t i = 0; grid && i < mBrands.size(); ++i)
        grid->setTextValue(uint32_t(i), 0, mBrands[i], false, "", "");
    mPanel.replaceList(grid.get(), uint32_t(mBrands.size()));
}

void LegacyBrandSelectionScreen::updateSearch()
{
    SearchPanel& panel = mPanel.panel();
    const size_t position = BrandList::findSearchPosition(mBrands, panel.searchPosition(), panel.text());
    panel.setSearchPosition(position);
    BrandList::scrollTo(mPanel.list(), uint32_t(position));
    mPanel.showEntryRows();
    if (kz_widgets::TextGrid* list = mPanel.list())
        list->setFocus(list->getWidgetAtRowColumn(0, 0));
}

void LegacyBrandSelectionScreen::selectListRow()
{
    kz_widgets::TextGrid* list = mPanel.list();
    const std::string name = list->getTextValue(list->getFocusedRow(), 0);
    KZ_LOG(6, "Brand [%s] selected!", name.c_str());
    mRCSProvider->selectBrand(name);
    if (mScreenManager)
        mScreenManager->pushScreen("Legacy_RemoteControlCodes", false);
}

bool LegacyBrandSelectionScreen::handleUIKey(pavo_rendering::InputEvent event, bool flag)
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

void LegacyBrandSelectionScreen::tripleTapTimedOut()
{
    mPanel.tapTimedOut();
    if (mScreenManager)
        mScreenManager->update();
}

void LegacyBrandSelectionScreen::armTapTimeout()
{
    if (!mTapTimeout || !mLuiThread)
        return;
    mTapTimeout->remove(mLuiThread);
    mTapTimeout->sendTimed(mLuiThread, unsigned(SearchPanel::kTripleTapMs));
}

void LegacyBrandSelectionScreen::cancelTapTimeout()
{
    if (mTapTimeout && mLuiThread)
        mTapTimeout->remove(mLuiThread);
}

uint64_t LegacyBrandSelectionScreen::nowMs()
{
    return Tolvane::Clock::nowMs();
}

} // namespace pavo_localui

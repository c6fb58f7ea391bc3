#include "XMPBrandSelectionScreen.h"

#include "BrandList.h"
#include "LocalUI.h"
#include "RCS.h"
#include "RCSButtonMenu.h"
#include "ScreenManager.h"
#include "XMPRCSProvider.h"

#include "InputEventEnums.h"
#include "pavocommon/StringManager.h"

#include "kz/Clock.h"
#include "kz/EventDispatcher.h"
#include "kz/Log.h"

KZ_LOG_MODULE()

namespace pavo_localui {

namespace Keys = pavo_rendering::InputEventEnums;

XMPBrandSelectionScreen::XMPBrandSelectionScreen(std::string screenName, XMPRCSProvider* provider)
    : XMPScreen(std::move(screenName), provider), mPanel(this)
{
}

XMPBrandSelectionScreen::~XMPBrandSelectionScreen()
{
    cancelTapTimeout();
}

bool XMPBrandSelectionScreen::storeForegroundRefs()
{
    mTripleTapTimeout =
        new Tolvane::AsyncEventAgent0<XMPBrandSelectionScreen>(this, &XMPBrandSelectionScreen::tripleTapTimedOut);
    return mPanel.find(getForeground());
}

bool XMPBrandSelectionScreen::modifyBackground(kz_widgets::Container* background)
{
    auto* header = findNamed<kz_widgets::TextBox>(background, "RcsHeader");
    if (!header)
        return false;
    const std::string title = mStringManager ? mStringManager->requestString("RCS.BrandSelection.Title") : "";
    header->setText(mXMPProvider->getDevTypeString() + ": " + title);
    return true;
}

void XMPBrandSelectionScreen::screenEnabled()
{
    populateBrandList();
    mPanel.reopen(nowMs());
    mPanel.showText(true);
    updateSearch();
    resetFocus();
    // No brand looks chosen until the user moves into the list.
    if (kz_widgets::TextGrid* list = mPanel.list())
        if (kz_widgets::Widget* first = list->getWidgetAtRowColumn(0, 0))
            first->deselect();
}

void XMPBrandSelectionScreen::screenDisabled()
{
    // A letter still pending is dropped with the screen, not committed.
    cancelTapTimeout();
}

void XMPBrandSelectionScreen::resetFocus()
{
    mPanel.resetFocus();
}

void XMPBrandSelectionScreen::populateBrandList()
{
    pavo_rcs::RCS* service = rcs();
    const bool allowedOnly = service && service->getProgramState() == pavo_rcs::RCS::kBrandLimitReached;
    const uint32_t shownRows = mPanel.list() ? mPanel.list()->getRowCount() : 0;
    BrandList::loadBrands(service, allowedOnly, mBrandList);
    Tolvane::SmartPtr<kz_widgets::TextGrid> grid(BrandList::buildList(
        fetchAuxWidgetDef("RcsSearchResults"), mWidgetBuilder, shownRows, uint32_t(mBrandList.size())));
    BrandList::fillList(grid.get(), mBrandList, 0);
    mPanel.replaceList(grid.get(), uint32_t(mBrandList.size()));
}

void XMPBrandSelectionScreen::updateSearch()
{
    SearchPanel& panel = mPanel.panel();
    const size_t position = BrandList::findSearchPosition(mBrandList, panel.searchPosition(), panel.text());
    panel.setSearchPosition(position);
    BrandList::scrollTo(mPanel.list(), uint32_t(position));
    mPanel.showEntryRows();
    if (kz_widgets::TextGrid* list = mPanel.list())
        list->setFocus(list->getWidgetAtRowColumn(0, 0));
}

void XMPBrandSelectionScreen::selectListRow()
{
    kz_widgets::TextGrid* list = mPanel.list();
    const std::string name = list->getTextValue(list->getFocusedRow(), 0);
    // The rows below the last brand are empty: nothing to choose there.
    if (name.empty())
        return;
    KZ_LOG(6, "Brand [%s] selected!", name.c_str());
    mXMPProvider->selectBrand(name);
    push(XMPRCSProvider::kModelSelection_ScreenName);
}

bool XMPBrandSelectionScreen::handleUIKey(pavo_rendering::InputEvent event, bool flag)
{
    if (passLowBatteryKey(event))
        return true;
    if (event.released)
        return true;
    switch (mPanel.handleKey(event.key)) {
    case SearchPanelWidgets::kRedraw:
        redraw();
        return true;
    case SearchPanelWidgets::kConsumed:
        return true;
    case SearchPanelWidgets::kBack:
        Back();
        return true;
    case SearchPanelWidgets::kRefused:
        Bonk();
        return true;
    case SearchPanelWidgets::kNotOurs:
        break;
    }
    return LocalUIScreen::handleUIKey(event, flag);
}

void XMPBrandSelectionScreen::tripleTapTimedOut()
{
    if (mLuiThread && !mLuiThread->isThreadCurrent()) {
        (new Tolvane::SyncEventAgent0<XMPBrandSelectionScreen>(this, &XMPBrandSelectionScreen::commitTap))
            ->send(mLuiThread);
        return;
    }
    commitTap();
}

void XMPBrandSelectionScreen::commitTap()
{
    mPanel.tapTimedOut();
    redraw();
}

void XMPBrandSelectionScreen::armTapTimeout()
{
    if (!mTripleTapTimeout || !mLuiThread)
        return;
    mTripleTapTimeout->remove(mLuiThread);
    mTripleTapTimeout->sendTimed(mLuiThread, unsigned(SearchPanel::kTripleTapMs));
}

void XMPBrandSelectionScreen::cancelTapTimeout()
{
    if (mTripleTapTimeout && mLuiThread)
        mTripleTapTimeout->remove(mLuiThread);
}

uint64_t XMPBrandSelectionScreen::nowMs()
{
    return Tolvane::Clock::nowMs();
}

} // namespace pavo_localui

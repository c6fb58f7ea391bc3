/*
 * Offers the brands for the device type in hand and lets the user choose one from the list or by
 * typing. Each time the screen is enabled the list is loaded afresh and handed to the search
 * panel, so nothing is carried over from the last visit's list. A search finds its position in
 * mBrandList and scrolls the grid to that same position. The name read from the focused row goes
 * to the provider, and the model screen is pushed on top.
 */
#include "XMPBrandSelectionScreen.h"

#include "BrandList.h"
#include "LocalUI.h"
#include "RCS.h"
#include "RCSButtonMenu.h"
#include "ScreenManager.h"
#include "XMPRCSProvider.h"

#include "InputEventEnums.h"
#include "pavocommon/StringManager.h"

#include "kz/Log.h"

KZ_LOG_MODULE()

namespace pavo_localui {

XMPBrandSelectionScreen::XMPBrandSelectionScreen(std::string screenName, XMPRCSProvider* provider)
    : XMPSearchPanelScreen(std::move(screenName), provider)
{
}

XMPBrandSelectionScreen::~XMPBrandSelectionScreen() = default;

bool XMPBrandSelectionScreen::modifyBackground(kz_widgets::Container* background)
{
    auto* header = findNamed<kz_widgets::TextBox>(background, "RcsHeader");
    if (!header)
        return false;
    // Without a string manager the title is empty and the header ends after the colon and space.
    const std::string title = mStringManager ? mStringManager->requestString("RCS.BrandSelection.Title") : "";
    header->setText(mXMPProvider->getDevTypeString() + ": " + title);
    return true;
}

// The list has to be filled before updateSearch looks through it. updateSearch also focuses the
// first cell, so the deselect must come last or it would be undone.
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

void XMPBrandSelectionScreen::populateBrandList()
{
    pavo_rcs::RCS* service = rcs();
    // With no service the flag is false, so the load is not narrowed.
    const bool allowedOnly = service && service->getProgramState() == pavo_rcs::RCS::kBrandLimitReached;
    BrandList::loadBrands(service, allowedOnly, mBrandList);
    Tolvane::SmartPtr<kz_widgets::TextGrid> grid(buildList(uint32_t(mBrandList.size())));
    BrandList::fillList(grid.get(), mBrandList, 0);
    mPanel.replaceList(grid.get(), uint32_t(mBrandList.size()));
}

void XMPBrandSelectionScreen::updateSearch()
{
    SearchPanel& panel = mPanel.panel();
    // The last position goes in with the text and the result is stored back for the next search.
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
    // The provider learns the brand before the push, so the model screen opens with the choice
    // already made.
    mXMPProvider->selectBrand(name);
    push(XMPRCSProvider::kModelSelection_ScreenName);
}

bool XMPBrandSelectionScreen::handleUIKey(pavo_rendering::InputEvent event, bool flag)
{
    if (passLowBatteryKey(event))
        return true;
    return XMPSearchPanelScreen::handleUIKey(event, flag);
}

} // namespace pavo_localui

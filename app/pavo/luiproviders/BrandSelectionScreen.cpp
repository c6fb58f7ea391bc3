/*
 * Builds the brand list anew whenever the screen is enabled and moves it to where the search text
 * lands. The vector and the grid number their rows alike, so a position found in one is the scroll
 * position in the other. A chosen row's text goes to the provider before the next screen is
 * pushed. Both remote families are instantiated at the end.
 */
#include "BrandSelectionScreen.h"

#include "BrandList.h"
#include "LegacyRCSProvider.h"
#include "LocalUI.h"
#include "RCS.h"
#include "RCSButtonMenu.h"
#include "RF4CERCSProvider.h"
#include "ScreenManager.h"

#include "pavocommon/StringManager.h"

#include "kz/Log.h"

KZ_LOG_MODULE()

namespace pavo_localui {

template <class Base>
void BrandSelectionScreen<Base>::screenEnabled()
{
    // Must come first: updateSearch scrolls and focuses the list that this puts into the panel.
    populateBrandList();
    this->mPanel.reopen(this->nowMs());
    this->mPanel.showText(true);
    updateSearch();
    this->resetFocus();
}

template <class Base>
bool BrandSelectionScreen<Base>::modifyBackground(kz_widgets::Container* background)
{
    auto* header = findRCSWidget<kz_widgets::TextBox>(background, "RcsHeader");
    if (!header)
        return false;
    const std::string title =
        this->mStringManager ? this->mStringManager->requestString("RCS.BrandSelection.Title") : "";
    header->setText(this->mRCSProvider->getModeTypeString() + ": " + title);
    return true;
}

template <class Base>
void BrandSelectionScreen<Base>::populateBrandList()
{
    pavo_rcs::RCS* rcs = this->mLocalUI ? this->mLocalUI->getRemoteControlService() : nullptr;
    // On failure mBrands is left empty, so the panel gets no entries rather than those of an
    // earlier visit.
    BrandList::loadBrands(rcs, brandLimitReached(), mBrands);
    Tolvane::SmartPtr<kz_widgets::TextGrid> grid(this->buildList(uint32_t(mBrands.size())));
    BrandList::fillList(grid.get(), mBrands, 0);
    this->mPanel.replaceList(grid.get(), uint32_t(mBrands.size()));
}

template <class Base>
void BrandSelectionScreen<Base>::updateSearch()
{
    SearchPanel& panel = this->mPanel.panel();
    // The walk starts at the panel's stored position and its result becomes the next start;
    // nothing in this method moves it backwards.
    const size_t position = BrandList::findSearchPosition(mBrands, panel.searchPosition(), panel.text());
    panel.setSearchPosition(position);
    BrandList::scrollTo(this->mPanel.list(), uint32_t(position));
    this->mPanel.showEntryRows();
    // The match has been scrolled to the top, so grid row 0 is the found brand.
    if (kz_widgets::TextGrid* list = this->mPanel.list())
        list->setFocus(list->getWidgetAtRowColumn(0, 0));
}

template <class Base>
void BrandSelectionScreen<Base>::selectListRow()
{
    kz_widgets::TextGrid* list = this->mPanel.list();
    const std::string name = list->getTextValue(list->getFocusedRow(), 0);
    KZ_LOG(6, "Brand [%s] selected!", name.c_str());
    this->mRCSProvider->selectBrand(name);
    if (this->mScreenManager)
        this->mScreenManager->pushScreen(nextScreen(), false);
}

template class BrandSelectionScreen<LegacyRCSScreen>;
template class BrandSelectionScreen<RF4CEScreen>;

} // namespace pavo_localui

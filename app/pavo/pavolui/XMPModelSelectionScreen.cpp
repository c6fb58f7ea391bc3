#include "XMPModelSelectionScreen.h"

#include "BrandList.h"
#include "FillText.h"
#include "LocalUI.h"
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

namespace {

namespace Keys = pavo_rendering::InputEventEnums;

const size_t kTitleBytes = 255;   // what a 256-byte buffer holds

} // namespace

const char XMPModelSelectionScreen::kDontKnow[] = "RCS.ModelSelection.DontKnow";
const char XMPModelSelectionScreen::kNotInList[] = "RCS.ModelSelection.NotInList";

XMPModelSelectionScreen::XMPModelSelectionScreen(std::string screenName, XMPRCSProvider* provider)
    : XMPScreen(std::move(screenName), provider), mPanel(this)
{
}

XMPModelSelectionScreen::~XMPModelSelectionScreen()
{
    cancelTapTimeout();
}

bool XMPModelSelectionScreen::storeForegroundRefs()
{
    mTripleTapTimeout =
        new Tolvane::AsyncEventAgent0<XMPModelSelectionScreen>(this, &XMPModelSelectionScreen::tripleTapTimedOut);
    return mPanel.find(getForeground());
}

bool XMPModelSelectionScreen::modifyBackground(kz_widgets::Container* background)
{
    auto* header = findNamed<kz_widgets::TextBox>(background, "RcsHeader");
    if (!header)
        return false;
    const std::string format = mStringManager ? mStringManager->requestString("RCS.ModelSelection.Title") : "";
    header->setText(
        fillText(format, {mXMPProvider->getSelectedBrand(), mXMPProvider->getDevTypeString()}, kTitleBytes));
    return true;
}

void XMPModelSelectionScreen::screenEnabled()
{
    mPanel.reopen(nowMs());
    mPanel.showText(true);
    updateSearch();
    resetFocus();
    if (kz_widgets::TextGrid* list = mPanel.list())
        if (kz_widgets::Widget* first = list->getWidgetAtRowColumn(0, 0))
            first->deselect();
}

void XMPModelSelectionScreen::screenDisabled()
{
    cancelTapTimeout();
}

void XMPModelSelectionScreen::resetFocus()
{
    mPanel.resetFocus();
}

bool XMPModelSelectionScreen::populateModelList(const std::string& prefix)
{
    const uint32_t shownRows = mPanel.list() ? mPanel.list()->getRowCount() : 0;
    pavo_rcs::RCS* service = rcs();
    BrandList::loadModels(service, prefix, mModelList);
    const uint32_t count = uint32_t(mModelList.size());
    Tolvane::SmartPtr<kz_widgets::TextGrid> grid(
        BrandList::buildList(fetchAuxWidgetDef("RcsSearchResults"), mWidgetBuilder, shownRows, count + 2));
    if (grid) {
        grid->setTextValue(0, 0, kDontKnow, true, "", "");
        BrandList::fillList(grid.get(), mModelList, 1);
        grid->setTextValue(count + 1, 0, kNotInList, true, "", "");
    }
    mPanel.replaceList(grid.get(), uint32_t(mModelList.size() + 2));
    return grid;
}

void XMPModelSelectionScreen::updateSearch()
{
    // The service filters by the typed text, so the list is asked for anew.
    populateModelList(mPanel.panel().text());
    if (kz_widgets::TextGrid* list = mPanel.list()) {
        const uint32_t rows = list->getRowCount();
        KZ_LOG(2, "currentOffset=%u", list->getRowOffset());
        KZ_LOG(2, "gridRowCount=%u", rows);
        KZ_LOG(2, "maxOffset=%u", mPanel.listRows() > rows ? mPanel.listRows() - rows : 0u);
    }
    mPanel.showEntryRows();
}

void XMPModelSelectionScreen::selectListRow()
{
    kz_widgets::TextGrid* list = mPanel.list();
    const std::string text = list->getTextValue(list->getFocusedRow(), 0);
    if (text.empty())
        return;
    if (text == kDontKnow || text == kNotInList) {
        mXMPProvider->prepareProgramRemoteSequence();
    } else {
        KZ_LOG(5, "Model [%s] selected!", text.c_str());
        mXMPProvider->selectModel(text);
        mXMPProvider->prepareProgramRemoteCode();
    }
    push(XMPRCSProvider::kSetupInstructions_ScreenName);
}

bool XMPModelSelectionScreen::handleUIKey(pavo_rendering::InputEvent event, bool flag)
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

void XMPModelSelectionScreen::tripleTapTimedOut()
{
    if (mLuiThread && !mLuiThread->isThreadCurrent()) {
        (new Tolvane::SyncEventAgent0<XMPModelSelectionScreen>(this, &XMPModelSelectionScreen::commitTap))
            ->send(mLuiThread);
        return;
    }
    commitTap();
}

void XMPModelSelectionScreen::commitTap()
{
    mPanel.tapTimedOut();
    redraw();
}

void XMPModelSelectionScreen::armTapTimeout()
{
    if (!mTripleTapTimeout || !mLuiThread)
        return;
    mTripleTapTimeout->remove(mLuiThread);
    mTripleTapTimeout->sendTimed(mLuiThread, unsigned(SearchPanel::kTripleTapMs));
}

void XMPModelSelectionScreen::cancelTapTimeout()
{
    if (mTripleTapTimeout && mLuiThread)
        mTripleTapTimeout->remove(mLuiThread);
}

uint64_t XMPModelSelectionScreen::nowMs()
{
    return Tolvane::Clock::nowMs();
}

} // namespace pavo_localui

/*
 * Offers the models that match the typed text and turns the row picked into a programming plan in
 * the provider. updateSearch rebuilds the list from the panel's text, and selectListRow prepares
 * either a run through the code sets or one model's code before it pushes the instructions. Brand
 * and device type must be set in the provider beforehand, as the title is made from them.
 */
#include "XMPModelSelectionScreen.h"

#include "BrandList.h"
#include "FillText.h"
#include "LocalUI.h"
#include "RCSButtonMenu.h"
#include "ScreenManager.h"
#include "XMPRCSProvider.h"

#include "InputEventEnums.h"
#include "pavocommon/StringManager.h"

#include "kz/Log.h"

KZ_LOG_MODULE()

namespace pavo_localui {

namespace {

const size_t kTitleBytes = 255;   // what a 256-byte buffer holds

} // namespace

const char XMPModelSelectionScreen::kDontKnow[] = "RCS.ModelSelection.DontKnow";
const char XMPModelSelectionScreen::kNotInList[] = "RCS.ModelSelection.NotInList";

XMPModelSelectionScreen::XMPModelSelectionScreen(std::string screenName, XMPRCSProvider* provider)
    : XMPSearchPanelScreen(std::move(screenName), provider)
{
}

XMPModelSelectionScreen::~XMPModelSelectionScreen() = default;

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
    // The panel is reopened before the search because updateSearch reads its text. The first cell
    // is deselected last, since updateSearch puts a new grid in place.
    mPanel.reopen(nowMs());
    mPanel.showText(true);
    updateSearch();
    resetFocus();
    if (kz_widgets::TextGrid* list = mPanel.list())
        if (kz_widgets::Widget* first = list->getWidgetAtRowColumn(0, 0))
            first->deselect();
}

bool XMPModelSelectionScreen::populateModelList(const std::string& prefix)
{
    pavo_rcs::RCS* service = rcs();
    BrandList::loadModels(service, prefix, mModelList);
    const uint32_t count = uint32_t(mModelList.size());
    // Two rows are added for the fixed entries: three models give five rows, with kDontKnow in row
    // 0, the models in rows 1 to 3 and kNotInList in row 4.
    Tolvane::SmartPtr<kz_widgets::TextGrid> grid(buildList(count + 2));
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
        // The comparison guards an unsigned subtraction: 12 list rows against 7 grid rows log 5,
        // while 4 against 7 would wrap around and log 0 instead.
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
    // The fixed rows are known by the same string keys that populateModelList wrote into them.
    if (text == kDontKnow || text == kNotInList) {
        mXMPProvider->prepareProgramRemoteSequence();
    } else {
        KZ_LOG(5, "Model [%s] selected!", text.c_str());
        // The model goes to the service first, because programRemote later calls
        // programModeAndModel, which takes no argument to name it.
        mXMPProvider->selectModel(text);
        mXMPProvider->prepareProgramRemoteCode();
    }
    push(XMPRCSProvider::kSetupInstructions_ScreenName);
}

bool XMPModelSelectionScreen::handleUIKey(pavo_rendering::InputEvent event, bool flag)
{
    if (passLowBatteryKey(event))
        return true;
    return XMPSearchPanelScreen::handleUIKey(event, flag);
}

} // namespace pavo_localui

/*
 * Lists the models that match the search text and turns a chosen row into a programming run.
 * updateSearch() and selectListRow() override hooks of the search panel: the first rebuilds the
 * list, the second fills and shows the notice and has the provider send one model's code or run
 * through the brand's. The outcome arrives as a screen event that pushes the result screen. Keys
 * are ignored while the notice is shown, and disabling the screen hides it.
 */
#include "RF4CEModelSelectionScreen.h"

#include "BrandList.h"
#include "FillText.h"
#include "KZWidgetBuilder.h"
#include "LocalUI.h"
#include "RCS.h"
#include "RCSButtonMenu.h"
#include "RF4CERCSProvider.h"
#include "ScreenManager.h"

#include "pavocommon/StringManager.h"

#include "kz/Log.h"

KZ_LOG_MODULE()

namespace pavo_localui {

namespace {

const char kNoticeName[] = "OSD_RF4CE_AcquireCode";
// These two keys are also the text of the fixed rows: selectListRow() compares the focused row
// with them to tell them from a model.
const char kDontKnow[] = "RCS.ModelSelection.DontKnow";
const char kNotInList[] = "RCS.ModelSelection.NotInList";
const size_t kTextBytes = 255;

} // namespace

RF4CEModelSelectionScreen::RF4CEModelSelectionScreen(std::string screenName, RF4CERCSProvider* provider)
    : SearchPanelScreen(std::move(screenName), provider)
{
}

bool RF4CEModelSelectionScreen::storeForegroundRefs()
{
    if (!SearchPanelScreen::storeForegroundRefs())
        return false;
    return mNotice.attach(findRCSNotice(mScreenManager, kNoticeName), true);
}

void RF4CEModelSelectionScreen::screenEnabled()
{
    mPanel.reopen(nowMs());
    mPanel.showText(true);
    updateSearch();
    resetFocus();
    // updateSearch() has just replaced the list, so its first cell can be looked up and deselected
    // only after that.
    if (kz_widgets::TextGrid* list = mPanel.list())
        if (kz_widgets::Widget* first = list->getWidgetAtRowColumn(0, 0))
            first->deselect();
}

void RF4CEModelSelectionScreen::screenDisabled()
{
    mNotice.hide(mScreenManager, getForeground(), mPanel.keyboard());
    SearchPanelScreen::screenDisabled();
}

bool RF4CEModelSelectionScreen::modifyBackground(kz_widgets::Container* background)
{
    auto* header = findRCSWidget<kz_widgets::TextBox>(background, "RcsHeader");
    if (!header)
        return false;
    const std::string format = mStringManager ? mStringManager->requestString("RCS.ModelSelection.Title") : "";
    header->setText(fillText(format, {mRCSProvider->getSelectedBrand(), mRCSProvider->getModeTypeString()}, kTextBytes));
    return true;
}

bool RF4CEModelSelectionScreen::populateModelList(const std::string& search)
{
    pavo_rcs::RCS* rcs = mLocalUI ? mLocalUI->getRemoteControlService() : nullptr;
    BrandList::loadModels(rcs, search, mModels);
    const uint32_t n = uint32_t(mModels.size());
    // Two rows are added for the fixed entries. Three matches give five rows: "don't know" in row
    // 0, models in rows 1 to 3, "not listed" in row 4. With no match the two fixed rows remain, so
    // the brand's codes can still be tried.
    Tolvane::SmartPtr<kz_widgets::TextGrid> grid(buildList(n + 2));
    if (grid) {
        grid->setTextValue(0, 0, kDontKnow, true, "", "");
        BrandList::fillList(grid.get(), mModels, 1);
        grid->setTextValue(n + 1, 0, kNotInList, true, "", "");
    }
    mPanel.replaceList(grid.get(), uint32_t(mModels.size() + 2));
    return grid;
}

void RF4CEModelSelectionScreen::updateSearch()
{
    populateModelList(mPanel.panel().text());
    if (kz_widgets::TextGrid* list = mPanel.list()) {
        KZ_LOG(7, "currentOffset=%u", list->getRowOffset());
        KZ_LOG(7, "gridRowCount=%u", list->getRowCount());
        // The comparison guards an unsigned subtraction: 12 list rows against a grid row count of
        // 5 give 7, while 4 against 5 give 0 instead of wrapping round.
        KZ_LOG(7, "maxOffset=%u", mPanel.listRows() > list->getRowCount() ? mPanel.listRows() - list->getRowCount() : 0u);
    }
    mPanel.showEntryRows();
}

bool RF4CEModelSelectionScreen::updateAcquireCodeLabel(bool modelChosen)
{
    // A chosen model counts as one code; otherwise the notice gets the size of the brand's code
    // set, and a size below 1 is refused before the text is touched.
    int codes = 1;
    if (!modelChosen) {
        codes = mRCSProvider->getCodeSetSize();
        if (codes < 1) {
            KZ_LOG(0, "No remote code found for selected brand!");
            return false;
        }
    }
    pavo_rcs::RCS* rcs = mLocalUI ? mLocalUI->getRemoteControlService() : nullptr;
    const std::string format = mStringManager ? mStringManager->requestString("AcquireCode.Textbox") : "";
    mNotice.text()->setText(BrandList::acquireCodeText(format, rcs ? rcs->getSelectedBrandName() : "",
                                                       rcs ? rcs->getSelectedDeviceType() : "", codes));
    return true;
}

void RF4CEModelSelectionScreen::selectListRow()
{
    pavo_rcs::RCS* rcs = mLocalUI ? mLocalUI->getRemoteControlService() : nullptr;
    if (rcs)
        rcs->enableAutoPoll();
    kz_widgets::TextGrid* list = mPanel.list();
    const std::string text = list->getTextValue(list->getFocusedRow(), 0);
    const bool modelChosen = text != kDontKnow && text != kNotInList;
    if (modelChosen) {
        KZ_LOG(6, "Model [%s] selected!", text.c_str());
        if (rcs)
            rcs->selectModel(text);
    } else {
        KZ_LOG(6, "No model selected, doing brand code blast...");
    }
    // The text is filled before the notice is shown. If there is nothing to send, the auto poll
    // enabled above is switched off again and neither notice nor programming starts.
    if (!updateAcquireCodeLabel(modelChosen)) {
        if (rcs)
            rcs->disableAutoPoll();
        KZ_LOG(6, "Out of codes to program!");
        if (mScreenManager)
            mScreenManager->pushScreen("RF4CE_NoCodeAvailable", false);
        return;
    }
    mNotice.show(mScreenManager, getForeground());
    // mLastKey is the press that handleUIKey() stored, since this hook isn't given the event.
    mRCSProvider->loadInputKeyState(mLastKey);
    if (modelChosen)
        mRCSProvider->startProgramRemoteCode();
    else
        mRCSProvider->startProgramRemoteSequence();
}

void RF4CEModelSelectionScreen::handleScreenEvent(const std::string& event)
{
    if (event == "Codeset Attempt Success")
        KZ_LOG(5, "Codeset programming was successful");
    else if (event == "Codeset Attempt Failure")
        KZ_LOG(5, "Codeset programming was unsuccessful");
    else
        return;
    // Success and failure lead to the same screen; other events have returned above. It is pushed,
    // so the model list stays beneath it.
    if (mScreenManager)
        mScreenManager->pushScreen("RF4CE_CodeTransmitResult", false);
}

bool RF4CEModelSelectionScreen::handleUIKey(pavo_rendering::InputEvent event, bool flag)
{
    if (mNotice.shown()) {
        KZ_LOG(6, "Acquire Code active, ignoring input!");
        return true;
    }
    // Stored before the base class handles the key, because selectListRow() reads it.
    if (!event.released)
        mLastKey = event;
    return SearchPanelScreen::handleUIKey(event, flag);
}

} // namespace pavo_localui

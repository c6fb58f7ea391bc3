/*
 * Drives the caption menu on screen: finds its widgets, fills the value column from the store,
 * follows the remote's keys and writes a confirmed choice back. storeForegroundRefs has to find
 * the menu first, since the key handling and the refreshes work on it. Closing a list takes two
 * steps: the row's shown value is remembered while the list is still open, then the list is
 * toggled shut and the new cell value is either stored or undone. Label colours and the overflow
 * button are derived from the menu's own state, so they are updated after the menu has changed,
 * not before.
 */
#include "CCScreens.h"

#include "CCProvider.h"
#include "ScreenManager.h"

#include "kz/Log.h"
#include "platform/Q600BcmPlatformSettings.h"

KZ_LOG_MODULE()

namespace pavo_localui {

using kz_widgets::GridContainer;
using kz_widgets::TextGrid;
using pavo_rendering::InputEvent;
namespace Keys = pavo_rendering::InputEventEnums;

namespace {

// The first component is the alpha, so all three colours are opaque. The open row has the same
// white as a normal one; it stands out only because the others turn dark grey.
const pavo_rendering::Color kLabelNormal{255, 255, 255, 255};
const pavo_rendering::Color kLabelOpenRow{255, 255, 255, 255};
const pavo_rendering::Color kLabelDimmed{255, 50, 50, 50};

// The rows of column 0 whose label follows the open drop-down.
const uint32_t kDropDownRows = 6;

} // namespace

CCScreen::CCScreen(std::string screenName, CCProvider* provider)
    : LocalUIScreen(std::move(screenName), provider), mCCProvider(provider)
{
}

CCScreen::~CCScreen() = default;

const char CCSettingsScreen::kMenuName[] = "LeftBarLabelDropdownMenu";

CCSettingsScreen::CCSettingsScreen(std::string screenName, CCProvider* provider)
    : CCScreen(std::move(screenName), provider)
{
}

CCSettingsScreen::~CCSettingsScreen() = default;

// Fails at the first widget that is absent or of another type, with the missing one logged. The
// labels come from column 0 of the seven rows shown; the overflow button sits in column 1 of the
// last of them.
bool CCSettingsScreen::storeForegroundRefs()
{
    mMenu = mForeground ? dynamic_cast<kz_widgets::TextMenu*>(mForeground->findWidget(kMenuName)) : nullptr;
    if (!mMenu) {
        KZ_LOG(0, "Unable to obtain reference to %s Widget!", kMenuName);
        return false;
    }
    for (uint32_t row = 0; row < kLabelRows; ++row) {
        mLabels[row] = dynamic_cast<kz_widgets::TextBox*>(mMenu->getWidgetAtRowColumn(row, 0));
        if (!mLabels[row]) {
            KZ_LOG(0, "Unable to obtain reference to Widget at row %u col %u!", row, 0u);
            return false;
        }
    }
    mOverflowButton = dynamic_cast<kz_widgets::Button*>(mMenu->getWidgetAtRowColumn(kLabelRows - 1, 1));
    if (!mOverflowButton) {
        KZ_LOG(0, "Unable to obtain reference to Widget at row %u col %u!", kLabelRows - 1, 1u);
        return false;
    }
    // The cell focused when the menu is loaded becomes home, the place resetFocus returns to each
    // time the screen is enabled.
    mHomeFocus = mMenu->getCurrentFocus();
    mMenu->selectAndFocusWidget(mHomeFocus.get());
    // The list moves under the second row, so the row below the focus
    // always shows what comes next.
    mMenu->setPageScrollMode(TextGrid::kSecondRowSelectPageScroll);
    mCurrentFocus = mHomeFocus;
    return true;
}

void CCSettingsScreen::restoreCCSettings()
{
    if (!mMenu || !mCCProvider)
        return;
    // Counts all text rows, scrolled out of view or not. The test row + 1 < rows also copes with 0
    // rows, where an unsigned rows - 1 would wrap round. With 10 rows, rows 0 to 8 are refreshed.
    const uint32_t rows = mMenu->getNumTextRows();
    // The last text row is the overflow row, never a setting.
    for (uint32_t row = 0; row + 1 < rows; ++row) {
        const std::string key = mMenu->getTextValue(row, 0);
        const std::string value = mCCProvider->GetCCSetting(key);
        mMenu->setTextValue(row, 1, value, true, "", "");
    }
}

// Runs after the list has closed, because only then does column 1 hold the new choice. The row is
// the absolute one, offset included, so the pair is right on a scrolled menu too.
void CCSettingsScreen::setCCSetting()
{
    if (!mMenu || !mCCProvider)
        return;
    const uint32_t row = mMenu->getFocusedRow();
    const std::string key = mMenu->getTextValue(row, 0);
    const std::string value = mMenu->getTextValue(row, 1);
    KZ_LOG(4, "Setting setting key [%s] to value [%s]", key.c_str(), value.c_str());
    if (!mCCProvider->SetCCSetting(key, value)) {
        KZ_LOG(2, "CCSettings: [%s] keeps its stored value; the menu shows it again", key.c_str());
        undoChoice();
    }
    // The choice is settled either way. A snapshot left valid would be put back into its row by a
    // later undoChoice.
    mBeforeChoice.valid = false;
}

// Has to run before the toggle, while the cell still holds its old value. With no list open it
// only marks the snapshot invalid, so the Select that opens a list leaves nothing to undo.
void CCSettingsScreen::rememberShownValue()
{
    mBeforeChoice.valid = mMenu->isExpanded();
    if (!mBeforeChoice.valid)
        return;
    mBeforeChoice.row = mMenu->getFocusedRow();
    mBeforeChoice.value = mMenu->getTextValue(mBeforeChoice.row, 1);
    mMenu->getTextValueAttributes(mBeforeChoice.row, 1, mBeforeChoice.useLabel, mBeforeChoice.preLabel,
                                  mBeforeChoice.postLabel);
}

void CCSettingsScreen::undoChoice()
{
    // A key the store does not hold has no value to show again: its row
    // goes back to what it showed before the choice.
    if (mBeforeChoice.valid)
        mMenu->setTextValue(mBeforeChoice.row, 1, mBeforeChoice.value, mBeforeChoice.useLabel,
                            mBeforeChoice.preLabel, mBeforeChoice.postLabel);
    mBeforeChoice.valid = false;
    restoreCCSettings();
}

// Call it after the toggle, since it reads whether a list is open now. With PID captioning support
// only the first label is touched. Otherwise, with the list of shown row 2 open, label 2 stays
// white and labels 0, 1, 3, 4, 5 and 6 turn grey.
void CCSettingsScreen::updateLabelFontColor()
{
    if (!mMenu)
        return;
    const Tolvane::Q600BcmPlatformSettings platform;
    if (platform.hasPidCaptioningSupport()) {
        mLabels[0]->setFontColor(mMenu->isExpanded() ? kLabelOpenRow : kLabelNormal);
        return;
    }
    if (mMenu->isExpanded()) {
        // The row without the scroll offset, because mLabels is indexed by position on screen.
        // Position 6 belongs to the overflow row, so a value of 6 or more is logged and the
        // colours stay as they were.
        const uint32_t open = mMenu->getFocusedRowWithoutOffset();
        if (open >= kDropDownRows) {
            KZ_LOG(0, "Unknown dropdown focus row %u!", open);
            return;
        }
        for (uint32_t row = 0; row < kDropDownRows; ++row)
            mLabels[row]->setFontColor(row == open ? kLabelOpenRow : kLabelDimmed);
        mLabels[kLabelRows - 1]->setFontColor(kLabelDimmed);
        return;
    }
    for (uint32_t row = 0; row < kLabelRows; ++row)
        mLabels[row]->setFontColor(kLabelNormal);
}

void CCSettingsScreen::updateOverflowVisiblity()
{
    if (!mMenu || !mOverflowButton)
        return;
    // The offset at which the last page is reached. With 10 text rows and a row count of 7 it is
    // 3: offset 3 hides the button, offsets 0 to 2 show it. The subtraction is signed, so fewer
    // text rows than that give a negative number.
    const int64_t lastPage = int64_t(mMenu->getNumTextRows()) - int64_t(mMenu->getRowCount());
    if (int64_t(mMenu->getRowOffset()) == lastPage)
        mOverflowButton->hide();
    else
        mOverflowButton->expose();
}

// A list left open when the screen was last shown is closed without storing its choice. undoChoice
// runs even when none was open: it then just reloads the stored values. The overflow button comes
// last because resetFocus may change the scroll offset it depends on.
void CCSettingsScreen::screenEnabled()
{
    startClock();
    if (mMenu && mMenu->isExpanded()) {
        rememberShownValue();
        mMenu->toggleExpandCollapseCell();
    }
    updateLabelFontColor();
    if (mMenu)
        undoChoice();
    resetFocus();
    // Back at the top: the button says again that more rows follow.
    updateOverflowVisiblity();
}

void CCSettingsScreen::resetFocus()
{
    if (!mMenu)
        return;
    if (mCurrentFocus)
        mCurrentFocus->deselect();
    mMenu->selectAndFocusWidget(mHomeFocus.get());
    mCurrentFocus = mHomeFocus;
    // The home cell is focused by its place on screen, so its absolute row tells how far the menu
    // is scrolled. If home is the top shown row and the offset is 4, the row is 4 and the menu
    // scrolls up by 4.
    const uint32_t row = mMenu->getFocusedRow();
    if (row > 0)
        mMenu->scrollText(GridContainer::kUp, row);
}

bool CCSettingsScreen::handleUIKey(InputEvent event, bool flag)
{
    mLastKey = event;
    // Releases are consumed here, so each press acts once.
    if (event.released)
        return true;
    if (!mMenu)
        return LocalUIScreen::handleUIKey(event, flag);
    switch (event.key) {
    case Keys::kKeyChannelUp:
    case Keys::kKeyChannelDown:
        mMenu->scrollTextByPage(event.key == Keys::kKeyChannelUp ? GridContainer::kUp : GridContainer::kDown);
        // With a list open, the remembered focus and the overflow button are left alone; they
        // follow the menu's rows, not the entries of a list.
        if (!mMenu->isExpanded()) {
            mCurrentFocus = mMenu->getCurrentFocus();
            updateOverflowVisiblity();
        }
        if (mScreenManager)
            mScreenManager->update();
        return true;
    case Keys::kKeyUp:
    case Keys::kKeyDown: {
        kz_widgets::Widget* next =
            mMenu->selectAndGetNextWidget(event.key == Keys::kKeyUp ? GridContainer::kUp : GridContainer::kDown, true);
        if (!mMenu->isExpanded()) {
            // Without a next widget the remembered focus stays on the old one, so resetFocus still
            // has something to deselect.
            if (next)
                mCurrentFocus = next;
            updateOverflowVisiblity();
        }
        KZ_LOG(6, "New focus is local(row[%u] col[%u]) abs(row[%u] col[%u])", mMenu->getFocusedRowWithoutOffset(),
               mMenu->getFocusedColumnWithoutOffset(), mMenu->getFocusedRow(), mMenu->getFocusedColumn());
        if (mScreenManager)
            mScreenManager->update();
        return true;
    }
    case Keys::kKeyLeft:
    case Keys::kKeyRight:
        if (mMenu->isExpanded()) {
            KZ_LOG(5, "Dropdown expanded, closing and refreshing");
            // The value chosen in the open list is dropped: the row shows
            // the stored one again.
            rememberShownValue();
            mMenu->toggleExpandCollapseCell();
            updateLabelFontColor();
            undoChoice();
            if (mScreenManager)
                mScreenManager->update();
        } else if (event.key == Keys::kKeyLeft) {
            KZ_LOG(5, "Dropdown not expanded, exiting provider");
            Exit();
        } else {
            KZ_LOG(6, "Dropdown not expanded, do nothing");
        }
        return true;
    // One key both opens and commits. The first press opens the list; the second closes it, and
    // only that one finds the menu collapsed and stores the value.
    case Keys::kKeySelect:
        rememberShownValue();
        mMenu->toggleExpandCollapseCell();
        updateLabelFontColor();
        if (!mMenu->isExpanded())
            setCCSetting();
        KZ_LOG(6, "Toggled cell expansion!");
        if (mScreenManager)
            mScreenManager->update();
        return true;
    default:
        return LocalUIScreen::handleUIKey(event, flag);
    }
}

} // namespace pavo_localui

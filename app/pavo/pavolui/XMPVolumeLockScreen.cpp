/*
 * Lets the user pick the device for the volume lock from a column of radio rows, next to a column
 * of two buttons. The row index ties together the name in kDevices, the icon, the label and the
 * service's mode number, so all of them must keep the same order. screenEnabled shows the
 * programmed rows and marks the current mode, Select on a row marks another, and the first button
 * pushes the setup instructions. mFocus follows the focused widget across both grids and has to be
 * updated with every move.
 */
#include "XMPVolumeLockScreen.h"

#include "RCS.h"
#include "ScreenManager.h"
#include "XMPRCSProvider.h"

#include "InputEventEnums.h"

namespace pavo_localui {

namespace Keys = pavo_rendering::InputEventEnums;
using kz_widgets::GridContainer;

namespace {

// By row: the choice's device, as the provider and the service's modes 0-3 know it.
const char* const kDevices[] = {"TV", "AV1", "AV2", "Disable"};

} // namespace

XMPVolumeLockScreen::XMPVolumeLockScreen(std::string screenName, XMPRCSProvider* provider)
    : XMPScreen(std::move(screenName), provider)
{
}

XMPVolumeLockScreen::~XMPVolumeLockScreen() = default;

// Looks up the widgets the other methods use and stops with false at the first one missing, which
// is why the later code uses them without null checks.
bool XMPVolumeLockScreen::storeForegroundRefs()
{
    mRadioMenu = findNamed<kz_widgets::DynamicGridContainer>(mForeground.get(), "RcsDynamicRadioButtonMenu");
    if (!mRadioMenu)
        return false;
    for (uint32_t row = 0; row < kChoices; ++row) {
        mRadioIcons[row] = findCell<kz_widgets::ActivationIcon>(mRadioMenu.get(), row, 0);
        if (!mRadioIcons[row])
            return false;
    }
    mLabelMenu = findNamed<kz_widgets::DynamicGridContainer>(mForeground.get(), "RcsDynamicRadioLabelMenu");
    if (!mLabelMenu)
        return false;
    // Only the rows whose text comes from the provider need a label reference, so this loop ends
    // at kLabelledChoices and not at kChoices.
    for (uint32_t row = 0; row < kLabelledChoices; ++row) {
        mLabels[row] = findCell<kz_widgets::TextBox>(mLabelMenu.get(), row, 0);
        if (!mLabels[row])
            return false;
    }
    mButtonMenu = findNamed<GridContainer>(mForeground.get(), "RcsButtonMenu");
    if (!mButtonMenu)
        return false;
    mFirstButton = findCell<kz_widgets::Button>(mButtonMenu.get(), 0, 0);
    if (!mFirstButton)
        return false;
    mSecondButton = findCell<kz_widgets::Button>(mButtonMenu.get(), 1, 0);
    if (!mSecondButton)
        return false;
    mDefaultFocus = mFirstButton.get();
    mButtonMenu->selectAndFocusWidget(mDefaultFocus.get());
    mFocus = mDefaultFocus;
    return true;
}

void XMPVolumeLockScreen::screenEnabled()
{
    // Same order as kDevices, because one row number picks the text, the icon and the label.
    const std::string* infos[kLabelledChoices] = {&mXMPProvider->mProgrammedTVInfo,
                                                  &mXMPProvider->mProgrammedAV1Info,
                                                  &mXMPProvider->mProgrammedAV2Info};
    for (int row = 0; row < kLabelledChoices; ++row) {
        // A mode that is not programmed has no device to lock the volume to.
        const bool programmed = !infos[row]->empty();
        // Both grids get the same visibility, so that a radio icon and its label appear or vanish
        // together. If mProgrammedAV1Info is empty, for example, row 1 is hidden in both; the
        // Disable row is not touched here.
        mRadioMenu->setRowWithWidgetVisibility(mRadioIcons[row].get(), programmed);
        mLabelMenu->setRowWithWidgetVisibility(mLabels[row].get(), programmed);
        mLabels[row]->setText(*infos[row]);
    }
    pavo_rcs::RCS* service = rcs();
    const int mode = service ? service->getVolumeLockMode() : pavo_rcs::RCS::kModeDisable;
    // A mode outside the range would index past kDevices, so it becomes kModeDisable. Mode 1 marks
    // AV1, while -1 or a value equal to kChoices marks Disable.
    markChoice(mode >= 0 && mode < kChoices ? mode : pavo_rcs::RCS::kModeDisable);
    resetFocus();
}

void XMPVolumeLockScreen::resetFocus()
{
    // Puts the radio grid's selection on its top available row and takes the highlight off again,
    // because the focus belongs to the first button.
    if (kz_widgets::Widget* first = mRadioMenu->selectAndGetNextWidget(GridContainer::kTop, true, false))
        first->deselect();
    // The old focus is deselected before the default button is selected. In the other order, with
    // both being the same button, it would end up deselected.
    if (mFocus)
        mFocus->deselect();
    mButtonMenu->selectAndFocusWidget(mDefaultFocus.get());
    mFocus = mDefaultFocus;
}

// Tells the provider as well as the icons, also when called from screenEnabled, so the provider
// holds the marked device even if the user goes on without choosing. The choice must be from 0 to
// kChoices - 1, since it indexes kDevices unchecked.
void XMPVolumeLockScreen::markChoice(int choice)
{
    mXMPProvider->setVolumeLock(kDevices[choice]);
    for (int row = 0; row < kChoices; ++row)
        mRadioIcons[row]->setActive(row == choice);
}

// Moves the focus only; the marked choice stays until Select calls markChoice.
void XMPVolumeLockScreen::moveInRadioMenu(GridContainer::GridDirection direction)
{
    mFocus = mRadioMenu->selectAndGetNextWidget(direction, true, false);
}

void XMPVolumeLockScreen::moveInButtonMenu(GridContainer::GridDirection direction)
{
    mFocus = mButtonMenu->selectAndGetNextWidget(direction, true, false);
}

bool XMPVolumeLockScreen::handleUIKey(pavo_rendering::InputEvent event, bool flag)
{
    if (event.released)
        return true;
    // Read before any move, because the branches below change which grid has the focus.
    const bool radioFocused = mRadioMenu->isFocused();
    // Channel Up reaches the buttons by the cell that has the focus, so
    // that it still moves there while the grid itself is not focused.
    const bool buttonsFocused = event.key == Keys::kKeyChannelUp ? mButtonMenu->isWidgetInGrid(mFocus.get())
                                                                 : mButtonMenu->isFocused();
    GridContainer::GridDirection direction;
    switch (event.key) {
    case Keys::kKeyChannelUp:
        direction = GridContainer::kTop;
        break;
    case Keys::kKeyChannelDown:
        direction = GridContainer::kBottom;
        break;
    case Keys::kKeyUp:
        direction = GridContainer::kUp;
        break;
    case Keys::kKeyDown:
        direction = GridContainer::kDown;
        break;
    case Keys::kKeyLeft:
        mLastKey = event;
        // Left goes back only from the radio column; from the buttons it crosses to the radio
        // column.
        if (radioFocused) {
            Back();
        } else if (buttonsFocused) {
            // The button is deselected while mFocus still points to it; once mFocus is
            // overwritten, nothing here would clear its highlight.
            if (mFocus)
                mFocus->deselect();
            mFocus = mRadioMenu->getCurrentFocus();
            mRadioMenu->selectAndFocusWidget(mFocus.get());
            redraw();
        }
        return true;
    case Keys::kKeyRight:
        mLastKey = event;
        // The mirror of Left, with the same order of steps; Right from the buttons is consumed
        // without effect.
        if (radioFocused) {
            if (mFocus)
                mFocus->deselect();
            mFocus = mButtonMenu->getCurrentFocus();
            mButtonMenu->selectAndFocusWidget(mFocus.get());
            redraw();
        }
        return true;
    case Keys::kKeySelect:
        mLastKey = event;
        if (radioFocused) {
            // The row of the focused icon is the choice, so it is found by asking each icon; when
            // none has the focus, the choice stays as it was.
            for (int row = 0; row < kChoices; ++row) {
                if (mRadioIcons[row]->isFocused()) {
                    markChoice(row);
                    break;
                }
            }
            redraw();
        } else if (buttonsFocused) {
            if (mSecondButton->isFocused())
                Back();
            else if (mFirstButton->isFocused())
                push(XMPRCSProvider::kSetupInstructions_ScreenName);
        }
        return true;
    default:
        return LocalUIScreen::handleUIKey(event, flag);
    }
    // Only the four direction keys get this far, the other cases having returned, so direction is
    // set here.
    mLastKey = event;
    if (radioFocused)
        moveInRadioMenu(direction);
    else if (buttonsFocused)
        moveInButtonMenu(direction);
    redraw();
    return true;
}

} // namespace pavo_localui

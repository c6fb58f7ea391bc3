/*
 * Fits one two-button menu to the flow the provider reports. storeForegroundRefs finds the menu
 * and checks its grid type, screenEnabled then labels the first button and shows or hides the
 * second row, and handleUIKey acts on the focused row. The flow is read again from the provider
 * when it is needed, not stored here.
 */
#include "RF4CERFSetupSuccessScreen.h"

#include "RF4CERCSProvider.h"
#include "ScreenManager.h"

#include "DynamicGridContainer.h"
#include "InputEventEnums.h"

namespace pavo_localui {

namespace Keys = pavo_rendering::InputEventEnums;

RF4CERFSetupSuccessScreen::RF4CERFSetupSuccessScreen(std::string screenName, RF4CERCSProvider* provider)
    : RF4CEScreen(std::move(screenName), provider)
{
}

RF4CERFSetupSuccessScreen::~RF4CERFSetupSuccessScreen() = default;

bool RF4CERFSetupSuccessScreen::storeForegroundRefs()
{
    if (!mMenu.find(mForeground.get(), "RcsDynamicButtonMenu", 2))
        return false;
    // screenEnabled casts the grid without checking, so a grid of another type has to be refused
    // here.
    if (!dynamic_cast<kz_widgets::DynamicGridContainer*>(mMenu.grid())) {
        logMissingRCSWidget("RcsDynamicButtonMenu");
        return false;
    }
    mMenu.resetFocus();
    return true;
}

void RF4CERFSetupSuccessScreen::screenEnabled()
{
    auto* grid = static_cast<kz_widgets::DynamicGridContainer*>(mMenu.grid());
    if (mRCSProvider->isGuided()) {
        mMenu.button(0)->setLabel("RCS.RemoteSetup.ProgramRemote", "", "");
        grid->exposeRowWithWidget(mMenu.button(1));
    } else {
        mMenu.button(0)->setLabel(mRCSProvider->isSimplePairing() ? "Common.OK" : "Common.Continue", "", "");
        grid->hideRowWithWidget(mMenu.button(1));
    }
    // After the rows have changed, as focus may have been on the row just hidden.
    resetFocus();
}

void RF4CERFSetupSuccessScreen::resetFocus()
{
    mMenu.resetFocus();
}

bool RF4CERFSetupSuccessScreen::handleUIKey(pavo_rendering::InputEvent event, bool flag)
{
    if (event.released)
        return true;
    mLastKey = event;
    kz_widgets::GridContainer::GridDirection direction;
    if (RCSButtonMenu::direction(event.key, direction)) {
        // One button outside guided setup: nothing to move to.
        if (mRCSProvider->isGuided())
            mMenu.navigate(event.key, nullptr);
        if (mScreenManager)
            mScreenManager->update();
        return true;
    }
    if (event.key != Keys::kKeySelect)
        return LocalUIScreen::handleUIKey(event, flag);
    mRCSProvider->loadInputKeyState(event);
    const int row = mMenu.focusedRow();
    if (row == 0) {
        // Simple pairing ends the setup here; otherwise programming takes this screen's place.
        if (mRCSProvider->isSimplePairing())
            Exit();
        else if (mScreenManager)
            mScreenManager->replaceScreen("RF4CE_ProgramRemote", false);
    } else if (row == 1) {
        // Row 1 is hidden outside guided setup, so this is the guided choice to leave.
        Exit();
    }
    return true;
}

} // namespace pavo_localui

/*
 * Runs a four-row menu in which Select opens the screen belonging to the focused row.
 * storeForegroundRefs binds the rows to their buttons and sets the first focus; after that mFocus
 * follows each move, and Select compares it with the buttons by address. screenEnabled switches
 * the volume row on or off from the provider's programmed-device data.
 */
#include "XMPAdvancedScreen.h"

#include "RCS.h"
#include "XMPRCSProvider.h"

#include "InputEventEnums.h"

namespace pavo_localui {

namespace Keys = pavo_rendering::InputEventEnums;
using kz_widgets::GridContainer;

XMPAdvancedScreen::XMPAdvancedScreen(std::string screenName, XMPRCSProvider* provider)
    : XMPScreen(std::move(screenName), provider)
{
}

XMPAdvancedScreen::~XMPAdvancedScreen() = default;

bool XMPAdvancedScreen::storeForegroundRefs()
{
    mButtonMenu = findNamed<GridContainer>(mForeground.get(), "RcsButtonMenu");
    if (!mButtonMenu)
        return false;
    // The position in this array is the grid row, so row 2 must hold the receiver mode button. A
    // reordered layout needs the same order here, and a new row needs a larger loop bound.
    Tolvane::SmartPtr<kz_widgets::Button>* const cells[] = {&mIrRfButton, &mVolumeLockButton, &mReceiverModeButton,
                                                           &mMultiBoxButton};
    for (uint32_t row = 0; row < 4; ++row) {
        *cells[row] = findCell<kz_widgets::Button>(mButtonMenu.get(), row, 0);
        if (!*cells[row])
            return false;
    }
    mDefaultFocus = mIrRfButton.get();
    mButtonMenu->selectAndFocusWidget(mDefaultFocus.get());
    mFocus = mDefaultFocus;
    return true;
}

// One non-empty entry among the three is enough to enable the volume row. The normal and the
// highlight colour are set together, so the row looks the same kind of disabled with or without
// the focus. The focus itself is not touched.
void XMPAdvancedScreen::screenEnabled()
{
    const bool anyProgrammed = !mXMPProvider->mProgrammedAV1Info.empty() ||
                               !mXMPProvider->mProgrammedAV2Info.empty() ||
                               !mXMPProvider->mProgrammedTVInfo.empty();
    const pavo_rendering::Color colour = anyProgrammed ? kEnabledText : kDisabledText;
    if (anyProgrammed)
        mVolumeLockButton->enableWidget();
    else
        mVolumeLockButton->disableWidget();
    mVolumeLockButton->setHighlightFontColor(colour);
    mVolumeLockButton->setFontColor(colour);
}

void XMPAdvancedScreen::resetFocus()
{
    // Clears the old row before the first one is selected; a null mFocus has nothing to clear.
    if (mFocus)
        mFocus->deselect();
    mButtonMenu->selectAndFocusWidget(mDefaultFocus.get());
    mFocus = mDefaultFocus;
}

bool XMPAdvancedScreen::handleUIKey(pavo_rendering::InputEvent event, bool flag)
{
    // passLowBatteryKey is asked first and therefore sees releases too; a key it takes goes no
    // further.
    if (passLowBatteryKey(event) || event.released)
        return true;
    switch (event.key) {
    case Keys::kKeyChannelUp:
    case Keys::kKeyChannelDown:
    case Keys::kKeyUp:
    case Keys::kKeyDown:
        mFocus = moveFocus(mButtonMenu.get(), event.key);
        return true;
    case Keys::kKeyBack:
    case Keys::kKeyLeft:
        Back();
        return true;
    case Keys::kKeySelect: {
        kz_widgets::Widget* focused = mFocus.get();
        // With nothing focused, Select is consumed without opening a screen.
        if (!focused)
            return true;
        if (focused == mIrRfButton.get()) {
            push(XMPRCSProvider::kIRRFSetup_ScreenName);
        } else if (focused == mVolumeLockButton.get()) {
            push(XMPRCSProvider::kVolumeLock_ScreenName);
        } else if (focused == mReceiverModeButton.get()) {
            pavo_rcs::RCS* service = rcs();
            // The confirmation screen comes up only when the service exists and reports multi-box
            // mode as active. Without a service the receiver mode screen opens directly.
            push(service && service->isMultiboxActivated() ? XMPRCSProvider::kReceiverModeConfirm_ScreenName
                                                          : XMPRCSProvider::kReceiverMode_ScreenName);
        } else if (focused == mMultiBoxButton.get()) {
            push(XMPRCSProvider::kMultiBoxConfirm_ScreenName);
        }
        return true;
    }
    default:
        return LocalUIScreen::handleUIKey(event, flag);
    }
}

} // namespace pavo_localui

/*
 * Runs a two-button menu and the notice that covers it while a code is being acquired.
 * mAcquireActive switches between the two: showAcquireNotice sets it and moves the focus to the
 * notice, and hideAcquireNotice reverses both. While it is set, handleUIKey keeps keys from the
 * menu. storeForegroundRefs must succeed before the other methods are used, as they work on the
 * widgets it binds.
 */
#include "XMPAcquireCodeScreen.h"

#include "FillText.h"
#include "XMPRCSProvider.h"

#include "InputEventEnums.h"
#include "kz/Log.h"
#include "pavocommon/PavoUtil.h"
#include "pavocommon/StringManager.h"

KZ_LOG_MODULE()

namespace pavo_localui {

namespace Keys = pavo_rendering::InputEventEnums;
using kz_widgets::GridContainer;

namespace {

constexpr size_t kNoticeBytes = 255;   // the formatting buffer's room, its terminating byte left out

} // namespace

XMPAcquireCodeScreen::XMPAcquireCodeScreen(std::string screenName, XMPRCSProvider* provider)
    : XMPScreen(std::move(screenName), provider), mAcquireActive(false)
{
}

XMPAcquireCodeScreen::~XMPAcquireCodeScreen() = default;

bool XMPAcquireCodeScreen::storeForegroundRefs()
{
    mButtonMenu = findNamed<GridContainer>(mForeground.get(), "RcsButtonMenu");
    if (!mButtonMenu)
        return false;
    mFirstButton = findCell<kz_widgets::Button>(mButtonMenu.get(), 0, 0);
    if (!mFirstButton)
        return false;
    mSecondButton = findCell<kz_widgets::Button>(mButtonMenu.get(), 1, 0);
    if (!mSecondButton)
        return false;
    mAcquireOsd = findNotice(XMPRCSProvider::kAcquireCode_OsdName);
    if (!mAcquireOsd)
        return false;
    // Searched for inside the notice itself, because showAcquireNotice adds the notice to
    // mForeground only later.
    mAcquireText = findNamed<kz_widgets::TextBox>(mAcquireOsd.get(), "SmallOptionOSDDirections");
    if (!mAcquireText)
        return false;
    mDefaultFocus = mFirstButton.get();
    mButtonMenu->selectAndFocusWidget(mDefaultFocus.get());
    mFocus = mDefaultFocus;
    return true;
}

// The old focus is deselected first, as it may be the second button; otherwise two buttons could
// look selected.
void XMPAcquireCodeScreen::resetFocus()
{
    if (mFocus)
        mFocus->deselect();
    mButtonMenu->selectAndFocusWidget(mDefaultFocus.get());
    mFocus = mDefaultFocus;
}

void XMPAcquireCodeScreen::showAcquireNotice()
{
    mForeground->addWidget(mAcquireOsd.get());
    mForeground->setFocus(mAcquireOsd.get());
    mAcquireActive = true;
    // The text is filled in before the redraw so that the notice appears with it.
    updateAcquireCodeLabel();
    redraw();
}

// Gives the focus back to the menu but leaves mFocus alone, so the selected row is remembered.
// Unlike showAcquireNotice it does not redraw.
void XMPAcquireCodeScreen::hideAcquireNotice()
{
    if (!mAcquireActive)
        return;
    mAcquireActive = false;
    mForeground->removeWidget(mAcquireOsd.get());
    mForeground->setFocus(mButtonMenu.get());
}

void XMPAcquireCodeScreen::updateAcquireCodeLabel()
{
    // Without a string manager the template is empty. Both values filled into it are always "1".
    const std::string text = mStringManager ? mStringManager->requestString("RCS.SI.CodeBlast") : std::string();
    mAcquireText->setText(fillText(text, {pavo_util::toString(1), pavo_util::toString(1)}, kNoticeBytes));
}

bool XMPAcquireCodeScreen::handleUIKey(pavo_rendering::InputEvent event, bool flag)
{
    if (event.released)
        return true;
    // Stands before the switch so that Select cannot start the work a second time. Ignored keys do
    // not change mLastKey.
    if (mAcquireActive) {
        // A result that never comes must not trap the user: Exit still leaves.
        if (event.key == Keys::kKeyExit)
            return LocalUIScreen::handleUIKey(event, flag);
        KZ_LOG(6, "Acquire Code active, ignoring input!");
        return true;
    }
    switch (event.key) {
    case Keys::kKeyChannelUp:
    case Keys::kKeyChannelDown:
    case Keys::kKeyUp:
    case Keys::kKeyDown:
        mLastKey = event;
        // Keeps mFocus in step with the grid, since resetFocus deselects whatever mFocus holds.
        mFocus = moveFocus(mButtonMenu.get(), event.key);
        return true;
    case Keys::kKeySelect:
        mLastKey = event;
        selectPressed();
        return true;
    default:
        return LocalUIScreen::handleUIKey(event, flag);
    }
}

} // namespace pavo_localui

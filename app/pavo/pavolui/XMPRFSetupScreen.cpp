/*
 * Asks the service for a provisional RF type when shown and arms one timer on the LUI thread.
 * Back, Left or Select stores the settings and goes on to programming, while the timer running out
 * sets IR and pushes the IR directions. Disabling or destroying the screen drops the timer.
 */
#include "XMPRFSetupScreen.h"

#include "RCS.h"
#include "TextBox.h"
#include "XMPRCSProvider.h"

#include "InputEventEnums.h"
#include "LegacyRFSetupScreen.h"
#include "pavocommon/StringManager.h"

namespace pavo_localui {

namespace Keys = pavo_rendering::InputEventEnums;

XMPRFSetupScreen::XMPRFSetupScreen(std::string screenName, XMPRCSProvider* provider)
    : XMPScreen(std::move(screenName), provider),
      mRFTimeout(new Tolvane::AsyncEventAgent0<XMPRFSetupScreen>(this, &XMPRFSetupScreen::handleRFTimeout))
{
}

XMPRFSetupScreen::~XMPRFSetupScreen()
{
    // The agent was given a bare pointer to this screen, so a timeout still queued must not
    // outlive it.
    dropTimeout();
}

void XMPRFSetupScreen::dropTimeout()
{
    if (mRFTimeout && mLuiThread)
        mRFTimeout->remove(mLuiThread);
}

void XMPRFSetupScreen::screenEnabled()
{
    if (pavo_rcs::RCS* service = rcs())
        service->setTempRemoteType("RF");
    // Dropping first keeps one timeout pending, so a return to the screen gets the full 120000 ms,
    // two minutes.
    dropTimeout();
    if (mLuiThread)
        mRFTimeout->sendTimed(mLuiThread, kRFTimeoutMs);
}

void XMPRFSetupScreen::screenDisabled()
{
    dropTimeout();
}

void XMPRFSetupScreen::handleRFTimeout()
{
    if (pavo_rcs::RCS* service = rcs())
        service->setRemoteType("IR");
    push(XMPRCSProvider::kIRSetup_ScreenName);
}

bool XMPRFSetupScreen::modifyBackground(kz_widgets::Container* background)
{
    kz_widgets::TextBox* directions = findNamed<kz_widgets::TextBox>(background, "RcsDirections");
    if (!directions)
        return false;
    // The same directions as the other families' RF setup: no placeholder
    // word in place of a code the user never gets.
    directions->setText(pavo_localui::LegacyRFSetupScreen::directionsText(mStringManager));
    return true;
}

bool XMPRFSetupScreen::handleUIKey(pavo_rendering::InputEvent event, bool flag)
{
    if (passLowBatteryKey(event) || event.released)
        return true;
    switch (event.key) {
    // Back and Left confirm RF just as Select does; none of them goes to the previous screen.
    case Keys::kKeyBack:
    case Keys::kKeyLeft:
    case Keys::kKeySelect:
        if (pavo_rcs::RCS* service = rcs())
            service->storeSettings();
        dropTimeout();
        push(XMPRCSProvider::kProgramRemote_ScreenName);
        return true;
    default:
        return LocalUIScreen::handleUIKey(event, flag);
    }
}

} // namespace pavo_localui

#include "XMPResetReceiverModeScreen.h"

#include "RCS.h"
#include "XMPRCSProvider.h"

#include "InputEventEnums.h"

namespace pavo_localui {

namespace Keys = pavo_rendering::InputEventEnums;

XMPResetReceiverModeScreen::XMPResetReceiverModeScreen(std::string screenName, XMPRCSProvider* provider)
    : XMPScreen(std::move(screenName), provider)
{
}

XMPResetReceiverModeScreen::~XMPResetReceiverModeScreen() = default;

void XMPResetReceiverModeScreen::screenEnabled()
{
    mXMPProvider->resetMultiBoxMode();
    if (pavo_rcs::RCS* service = rcs()) {
        service->setRemoteType("IR");
        // The service's reset changes the settings without saving them, and
        // the type saves only when it changes: without this store a remote
        // already on IR would come back in multi-box mode after a restart,
        // its keys filtered out.
        service->storeSettings();
    }
}

bool XMPResetReceiverModeScreen::handleUIKey(pavo_rendering::InputEvent event, bool flag)
{
    if (passLowBatteryKey(event))
        return true;
    if (event.released)
        return true;
    switch (event.key) {
    case Keys::kKeyBack:
    case Keys::kKeyLeft:
    case Keys::kKeySelect:
        mLastKey = event;
        Back();
        return true;
    default:
        return LocalUIScreen::handleUIKey(event, flag);
    }
}

} // namespace pavo_localui

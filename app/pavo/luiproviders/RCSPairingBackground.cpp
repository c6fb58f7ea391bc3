/*
 * Adapts a pairing background to whether the platform reports a low remote battery, by changing
 * texts or hiding widgets. The widgets are all looked up before the first change, so a failed call
 * leaves the background as it was.
 */
#include "RCSPairingBackground.h"

#include "RCSButtonMenu.h"

#include "Icon.h"
#include "TextBox.h"
#include "platform/Q600BcmPlatformSettings.h"

namespace pavo_localui {

bool modifyRCSPairingBackground(kz_widgets::Container* background, const char* lowBatteryTitle,
                                const char* lowBatteryDirections)
{
    // Looked up in order and stopped at the first gap, so only that one is logged.
    kz_widgets::TextBox* header = findRCSWidget<kz_widgets::TextBox>(background, "RcsHeader");
    kz_widgets::TextBox* help = header ? findRCSWidget<kz_widgets::TextBox>(background, "RcsHelp") : nullptr;
    kz_widgets::TextBox* directions = help ? findRCSWidget<kz_widgets::TextBox>(background, "RcsDirections") : nullptr;
    kz_widgets::TextBox* bottom =
        directions ? findRCSWidget<kz_widgets::TextBox>(background, "RcsBottomDirections") : nullptr;
    kz_widgets::Icon* warning = bottom ? findRCSWidget<kz_widgets::Icon>(background, "RcsWarningIcon") : nullptr;
    // Each lookup depends on the one before, so a warning icon found here proves that the other
    // four pointers are set too.
    if (!warning)
        return false;
    if (Tolvane::Q600BcmPlatformSettings().hasRF4CELowBattery()) {
        header->setLabel(lowBatteryTitle, "", "");
        directions->setLabel(lowBatteryDirections, "", "");
    } else {
        help->hide();
        bottom->hide();
        warning->hide();
    }
    return true;
}

} // namespace pavo_localui

/*
 * Offers a menu of device types and, on Select, gives the chosen one to the provider, then has the
 * notices act on the program state. A key goes first to a notice that is up, otherwise to the
 * menu, and what they leave goes to the base screen. storeForegroundRefs must have succeeded
 * before, as it finds the menu and the notices that the other methods use.
 */
#include "LegacyDeviceSelectionScreen.h"

#include "DynamicGridContainer.h"
#include "FillText.h"
#include "LegacyRCSProvider.h"
#include "LocalUI.h"
#include "RCS.h"
#include "ScreenManager.h"

#include "InputEventEnums.h"
#include "pavocommon/StringManager.h"

namespace pavo_localui {

namespace {

namespace Keys = pavo_rendering::InputEventEnums;

// Indexed by menu row, so the order must match the buttons. Rows 0 and 2 are hidden but keep their
// entries: the default row 1 is "Audio Equipment" and row 3 is "TV".
const char* const kDevices[] = {"DVD", "Audio Equipment", "VCR", "TV"};
const uint32_t kRows = 4;
const uint32_t kDefaultRow = 1;
const size_t kTextBytes = 255;

} // namespace

LegacyDeviceSelectionScreen::LegacyDeviceSelectionScreen(std::string screenName, LegacyRCSProvider* provider)
    : LegacyRCSScreen(std::move(screenName), provider)
{
}

LegacyDeviceSelectionScreen::~LegacyDeviceSelectionScreen() = default;

bool LegacyDeviceSelectionScreen::storeForegroundRefs()
{
    if (!mMenu.find(getForeground(), "RcsDynamicButtonMenu", kRows))
        return false;
    // Hiding rows needs this kind of grid; any other is reported as a missing widget.
    auto* grid = dynamic_cast<kz_widgets::DynamicGridContainer*>(mMenu.grid());
    if (!grid) {
        logMissingRCSWidget("RcsDynamicButtonMenu");
        return false;
    }
    if (!mNotices.find(mScreenManager, "OSD_Legacy_OneBrandAway", "OSD_Legacy_OverBrandLimit",
                       "Legacy_BrandSelection"))
        return false;
    // The remote's AV keys only drive audio equipment or a TV here.
    grid->hideRowWithWidget(mMenu.button(0));
    grid->hideRowWithWidget(mMenu.button(2));
    // Set after the hiding, on a row that stays visible.
    mMenu.focus(kDefaultRow);
    return true;
}

bool LegacyDeviceSelectionScreen::modifyBackground(kz_widgets::Container* background)
{
    auto* header = findRCSWidget<kz_widgets::TextBox>(background, "RcsHeader");
    auto* directions = findRCSWidget<kz_widgets::TextBox>(background, "RcsDirections");
    if (!header || !directions)
        return false;
    const std::string mode = mRCSProvider->getModeTypeString();
    // Without a string manager each text is empty, and the header shows just the mode and a colon.
    auto text = [&](const char* key) { return mStringManager ? mStringManager->requestString(key) : std::string(); };
    header->setText(mode + ": " + text("RCS.DeviceSelection.Title"));
    directions->setText(fillText(text("RCS.DeviceSelection.Directions"), {mode}, kTextBytes));
    return true;
}

void LegacyDeviceSelectionScreen::resetFocus()
{
    mMenu.focus(kDefaultRow);
}

void LegacyDeviceSelectionScreen::screenDisabled()
{
    // Focus goes back to the grid after the notice is hidden, so it does not stay on a notice.
    mNotices.hide(getForeground());
    if (getForeground())
        getForeground()->setFocus(mMenu.grid());
}

bool LegacyDeviceSelectionScreen::handleUIKey(pavo_rendering::InputEvent event, bool flag)
{
    if (event.released)
        return true;
    if (mNotices.shown() && mNotices.handleKey(event.key, getForeground(), mMenu))
        return true;
    // A key the notice did not take skips the menu, so the rows behind it cannot move or be
    // selected.
    if (mNotices.shown())
        return LocalUIScreen::handleUIKey(event, flag);
    if (mMenu.navigate(event.key, mScreenManager))
        return true;
    if (event.key != Keys::kKeySelect)
        return LocalUIScreen::handleUIKey(event, flag);
    const int row = mMenu.focusedRow();
    // A negative row must not index kDevices.
    if (row >= 0)
        mRCSProvider->setRemoteDevice(kDevices[row]);
    mNotices.showOrOpenBrands(programState(), getForeground(), 6);
    return true;
}

} // namespace pavo_localui

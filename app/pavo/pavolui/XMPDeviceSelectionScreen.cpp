/*
 * Lets the user pick what kind of device the current mode will control and tells the provider by
 * name. Select records the device first and then passes the service's program state to mNotices,
 * which decides between a brand-limit notice and the brand list. While a notice is up it gets the
 * keys first and the device menu gets none. mFocus follows the highlighted button and survives
 * from visit to visit until resetFocus returns it to the first row.
 */
#include "XMPDeviceSelectionScreen.h"

#include "FillText.h"
#include "LocalUI.h"
#include "RCS.h"
#include "RCSButtonMenu.h"
#include "ScreenManager.h"
#include "XMPRCSProvider.h"

#include "InputEventEnums.h"
#include "pavocommon/StringManager.h"

#include "kz/Log.h"

KZ_LOG_MODULE()

namespace pavo_localui {

namespace {

namespace Keys = pavo_rendering::InputEventEnums;

const char kMenuName[] = "RcsDynamicButtonMenu";
// What the provider calls each button's device, by row.
const char* const kDeviceNames[] = {"DVD", "Audio Equipment", "VCR", "TV"};
const size_t kTextBytes = 255;   // what a 256-byte buffer holds

} // namespace

XMPDeviceSelectionScreen::XMPDeviceSelectionScreen(std::string screenName, XMPRCSProvider* provider)
    : XMPScreen(std::move(screenName), provider)
{
}

XMPDeviceSelectionScreen::~XMPDeviceSelectionScreen() = default;

bool XMPDeviceSelectionScreen::storeForegroundRefs()
{
    mMenu = findNamed<kz_widgets::GridContainer>(getForeground(), kMenuName);
    if (!mMenu)
        return false;
    for (uint32_t row = 0; row < kDevices; ++row) {
        // Only the row number ties a button to its entry in kDeviceNames, so the layout and that
        // array must keep the same order; row 2, for instance, is the VCR.
        mButtons[row] = dynamic_cast<kz_widgets::Button*>(mMenu->getWidgetAtRowColumn(row, 0));
        if (!mButtons[row]) {
            logMissingRCSCell(row, 0);
            return false;
        }
    }
    if (!mNotices.find(mScreenManager, XMPRCSProvider::kOneBrandAway_OsdName, XMPRCSProvider::kOverBrandLimit_OsdName,
                       XMPRCSProvider::kBrandSelection_ScreenName))
        return false;
    mDefaultFocus = mButtons[0].get();
    mMenu->selectAndFocusWidget(mDefaultFocus.get());
    mFocus = mDefaultFocus;
    return true;
}

bool XMPDeviceSelectionScreen::modifyBackground(kz_widgets::Container* background)
{
    auto* header = findNamed<kz_widgets::TextBox>(background, "RcsHeader");
    if (!header)
        return false;
    auto* directions = findNamed<kz_widgets::TextBox>(background, "RcsDirections");
    if (!directions)
        return false;
    const std::string mode = mXMPProvider->getModeTypeString();
    // Without a string manager both texts are empty, and the header is left with the mode, a colon
    // and a space.
    auto text = [&](const char* key) { return mStringManager ? mStringManager->requestString(key) : std::string(); };
    header->setText(mode + ": " + text("RCS.DeviceSelection.Title"));
    directions->setText(fillText(text("RCS.DeviceSelection.Directions"), {mode}, kTextBytes));
    return true;
}

void XMPDeviceSelectionScreen::screenEnabled()
{
    // The focus stays on the device chosen last time.
    mNotices.hide(getForeground());
}

void XMPDeviceSelectionScreen::screenDisabled()
{
    mNotices.hide(getForeground());
    // Keys may have been going to a notice, so the menu gets the focus back for the next visit.
    if (getForeground())
        getForeground()->setFocus(mMenu.get());
}

void XMPDeviceSelectionScreen::resetFocus()
{
    // A reset may come before the menu has been found, and then there is nothing to do.
    if (!mMenu)
        return;
    if (mFocus)
        mFocus->deselect();
    mMenu->selectAndFocusWidget(mDefaultFocus.get());
    mFocus = mDefaultFocus;
}

bool XMPDeviceSelectionScreen::handleUIKey(pavo_rendering::InputEvent event, bool flag)
{
    // Tested ahead of the release check, so that the low-battery key is passed on for releases as
    // well as presses.
    if (passLowBatteryKey(event))
        return true;
    if (event.released)
        return true;
    if (mNotices.shown()) {
        if (mNotices.handleKey(event.key, getForeground(), mMenu.get(), mFocus.get()))
            return true;
        // A key the notice does not take goes to the base handling and not to the menu underneath.
        return LocalUIScreen::handleUIKey(event, flag);
    }
    kz_widgets::GridContainer::GridDirection direction;
    if (mMenu && RCSButtonMenu::direction(event.key, direction)) {
        // When there is no button to move to, the result is null and mFocus stays put.
        if (kz_widgets::Widget* next = mMenu->selectAndGetNextWidget(direction, true, false))
            mFocus = next;
        redraw();
        return true;
    }
    if (event.key != Keys::kKeySelect)
        return LocalUIScreen::handleUIKey(event, flag);
    // The device has to be set before the call below, because the brand screen may open from it
    // and loads its list as soon as it is enabled.
    for (uint32_t row = 0; row < kDevices; ++row)
        if (mFocus && mFocus.get() == mButtons[row].get())
            mXMPProvider->setRemoteDevice(kDeviceNames[row]);
    pavo_rcs::RCS* service = rcs();
    // With no service the state is passed as 0.
    mNotices.showOrOpenBrands(service ? int(service->getProgramState()) : 0, getForeground(), 2);
    return true;
}

} // namespace pavo_localui

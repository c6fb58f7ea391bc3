/*
 * Gives the XMP screens their common way to the remote service, the screen manager and the grids.
 * The helpers check the provider, grid or screen manager pointer before using it, so a call
 * without one does nothing or yields null. A derived key handler that uses passLowBatteryKey calls
 * it first and stops when it returns true.
 */
#include "XMPScreen.h"

#include "LocalUI.h"
#include "RCS.h"
#include "ScreenManager.h"
#include "XMPRCSProvider.h"

#include "InputEventEnums.h"
#include "kz/Log.h"

KZ_LOG_MODULE()

namespace pavo_localui {

namespace Keys = pavo_rendering::InputEventEnums;
using kz_widgets::GridContainer;

const pavo_rendering::Color XMPScreen::kEnabledText{255, 235, 235, 235};
const pavo_rendering::Color XMPScreen::kDisabledText{255, 48, 48, 48};

XMPScreen::XMPScreen(std::string screenName, XMPRCSProvider* provider)
    : LocalUIScreen(std::move(screenName), provider), mXMPProvider(provider)
{
}

XMPScreen::~XMPScreen() = default;

pavo_rcs::RCS* XMPScreen::rcs() const
{
    return mXMPProvider ? mXMPProvider->getRCS() : nullptr;
}

bool XMPScreen::passLowBatteryKey(const pavo_rendering::InputEvent& event)
{
    if (event.key != Keys::kKeyLowBattery)
        return false;
    if (mXMPProvider)
        mXMPProvider->lowBatteryDetected(event);
    // Consumed even without a provider, so the caller stops handling the key either way.
    return true;
}

kz_widgets::Widget* XMPScreen::moveFocus(GridContainer* grid, uint32_t key)
{
    GridContainer::GridDirection direction;
    switch (key) {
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
    default:
        // Any other key leaves before the grid is touched and without a redraw. A missing grid
        // also gives null, so null alone does not tell the caller that the key was no direction.
        return nullptr;
    }
    if (!grid)
        return nullptr;
    kz_widgets::Widget* focused = grid->selectAndGetNextWidget(direction, true, false);
    redraw();
    return focused;
}

kz_widgets::Container* XMPScreen::findNotice(const char* osdName)
{
    kz_widgets::Container* notice = mScreenManager ? mScreenManager->getScreenForeground(osdName) : nullptr;
    if (!notice)
        KZ_LOG(1, "Failed to find %s OSD!", osdName);
    return notice;
}

void XMPScreen::redraw()
{
    if (mScreenManager)
        mScreenManager->update();
}

void XMPScreen::push(const char* screenName)
{
    if (mScreenManager)
        mScreenManager->pushScreen(screenName, false);
}

} // namespace pavo_localui

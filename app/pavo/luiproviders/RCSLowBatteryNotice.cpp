/*
 * Lays a two-button notice over a screen's foreground and moves the focus between its buttons.
 * find() must succeed before show(), since it fetches both the notice and the buttons that show()
 * uses. The notice's parent tells where it really lies, while mShown records this object's last
 * show() or remove(), so the two can differ.
 */
#include "RCSLowBatteryNotice.h"

#include "ScreenManager.h"

#include "InputEventEnums.h"
#include "kz/Log.h"

KZ_LOG_MODULE()

namespace pavo_localui {

namespace Keys = pavo_rendering::InputEventEnums;

const char RCSLowBatteryNotice::kNoticeName[] = "OSD_RF4CE_LowBattery";

bool RCSLowBatteryNotice::find(kz_widgets::ScreenManager* screens)
{
    mNotice = screens ? screens->getScreenForeground(kNoticeName) : nullptr;
    if (!mNotice) {
        KZ_LOG(1, "Failed to find %s OSD!", kNoticeName);
        return false;
    }
    return mMenu.find(mNotice.get(), "SmallOptionOSDButtons", 2);
}

void RCSLowBatteryNotice::show(kz_widgets::Container* foreground)
{
    if (!mNotice || !foreground)
        return;
    // Showing the notice twice over one foreground must not add it twice; the focus is still reset
    // to button 0.
    if (mNotice->getParent() != foreground)
        foreground->addWidget(mNotice.get());
    foreground->setFocus(mNotice.get());
    mMenu.button(1)->deselect();
    mMenu.grid()->selectAndFocusWidget(mMenu.button(0));
    mMenu.setFocused(mMenu.button(0));
    mShown = true;
}

void RCSLowBatteryNotice::remove(kz_widgets::Container* foreground)
{
    // Another screen may hold the notice now: only our own copy comes off.
    if (mNotice && foreground && mNotice->getParent() == foreground)
        foreground->removeWidget(mNotice.get());
    // Cleared even when the notice lies over another foreground and so stays there.
    mShown = false;
}

bool RCSLowBatteryNotice::isOn(const kz_widgets::Container* foreground) const
{
    return mNotice && foreground && mNotice->getParent() == foreground;
}

bool RCSLowBatteryNotice::move(uint32_t key)
{
    if (!mNotice)
        return false;
    switch (key) {
    case Keys::kKeyUp:
    case Keys::kKeyChannelUp:
        // The other button is deselected first, so one highlight remains; pressing Up on button 0
        // simply focuses it again.
        mMenu.button(1)->deselect();
        mMenu.focus(0);
        return true;
    case Keys::kKeyDown:
    case Keys::kKeyChannelDown:
        mMenu.button(0)->deselect();
        mMenu.focus(1);
        return true;
    default:
        return false;
    }
}

} // namespace pavo_localui

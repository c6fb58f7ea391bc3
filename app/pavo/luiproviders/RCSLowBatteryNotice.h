#pragma once

#include "RCSButtonMenu.h"

#include "kz/SmartPtr.h"

namespace kz_widgets {
class Container;
class ScreenManager;
}

namespace pavo_localui {

// The RF4CE low-battery notice ("OSD_RF4CE_LowBattery") laid over the
// screen that shows it: its two buttons (dismiss, more battery information),
// whether it is shown, and the moves between the buttons.
//
// Threads: the LUI thread, like the screen that owns it.
class RCSLowBatteryNotice
{
public:
    static const char kNoticeName[];   // "OSD_RF4CE_LowBattery"

    // Finds the notice's foreground and its buttons; false, logged, when
    // any is missing.
    bool find(kz_widgets::ScreenManager* screens);

    // Over the screen's foreground with the dismiss button focused.
    void show(kz_widgets::Container* foreground);
    // Off the screen's foreground, when it is there.
    void remove(kz_widgets::Container* foreground);
    bool isShown() const { return mShown; }
    // Laid over this foreground, whatever isShown() says.
    bool isOn(const kz_widgets::Container* foreground) const;

    // Up and Channel Up focus the dismiss button, Down and Channel Down the
    // other; false for other keys.
    bool move(uint32_t key);
    int focusedRow() const { return mMenu.focusedRow(); }

private:
    Tolvane::SmartPtr<kz_widgets::Container> mNotice;
    RCSButtonMenu mMenu;
    bool mShown = false;
};

} // namespace pavo_localui

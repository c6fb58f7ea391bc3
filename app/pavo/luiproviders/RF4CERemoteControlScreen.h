#pragma once

#include "RCSButtonMenu.h"
#include "RCSLowBatteryNotice.h"
#include "RF4CEScreen.h"

#include "TextBox.h"

#include "kz/EventAgent.h"

namespace pavo_localui {

// The RF4CE remote-setup menu: program the remote, IR/RF setup, copy the
// settings into a newly paired remote, reset it. Before the remote is
// programmed it asks the remote for its battery; a weak battery opens the
// low-battery notice over the menu instead of the chosen entry.
//
// Threads: the LUI thread. The battery answer comes back as a screen event;
// until then keys are ignored, so the local UI never waits for the remote.
class RF4CERemoteControlScreen final : public RF4CEScreen
{
public:
    RF4CERemoteControlScreen(std::string screenName, RF4CERCSProvider* provider);

    bool storeForegroundRefs() override;
    bool modifyBackground(kz_widgets::Container* background) override;
    void screenEnabled() override;
    void screenDisabled() override;
    void resetFocus() override;
    void handleScreenEvent(const std::string& event) override;
    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;

    void displayDirectionsForCurrentFocus();
    bool handleLowBatteryUIKeys(pavo_rendering::InputEvent event, bool flag);
    void handleLowBatteryOSDClose(pavo_rendering::InputEvent event, bool flag);

    bool isCopyAvailable() const { return mCopyAvailable; }
    bool isNoticeShown() const { return mNotice.isShown(); }

protected:
    ~RF4CERemoteControlScreen() override;

private:
    typedef Tolvane::AsyncEventAgent2<RF4CERemoteControlScreen, pavo_rendering::InputEvent, bool> CloseEvent;

    bool isBatteryRelevant(int row) const;
    void batteryAnswered(int status);
    // What Select does once the battery is known (or not asked).
    void selectRow(int row);
    void showNotice();
    void forgetPendingClose();

    RCSButtonMenu mMenu;
    Tolvane::SmartPtr<kz_widgets::TextBox> mDirections;
    Tolvane::SmartPtr<kz_widgets::TextBox> mBottomDirections;
    RCSLowBatteryNotice mNotice;
    Tolvane::SmartPtr<CloseEvent> mPendingClose;   // queued on the LUI thread; null when none
    int mAwaitedRow;                               // the row whose Select waits for the battery; -1 none
    bool mCopyAvailable;
    bool mShowLowBattery;
};

} // namespace pavo_localui

#pragma once

#include "Container.h"
#include "RCSButtonMenu.h"

#include "kz/SmartPtr.h"

#include <cstdint>

namespace kz_widgets { class ScreenManager; }

namespace pavo_localui {

// The one-brand-away and over-the-limit notices that a screen lays over its
// menu before a brand is chosen, while the remote-control service counts
// four or five brands programmed within 30 days, and the way on from them
// to the family's brand screen. At most one is shown.
//
// Threads: the LUI thread, like the screen that owns it.
class RCSBrandLimitNotices
{
public:
    // Finds both notices' foregrounds; false, logged, when either is
    // missing. brandScreen is what a choice leads on to.
    bool find(kz_widgets::ScreenManager* screens, const char* oneBrandAway, const char* overLimit,
              const char* brandScreen);

    // For program state 1 or 2 lays that notice over the foreground and
    // redraws; with state 0 opens the brand screen.
    void showOrOpenBrands(int programState, kz_widgets::Container* foreground, int logLevel);
    bool shown() const { return mShown >= 0; }
    // Takes the shown notice off the foreground; false when none was shown.
    bool hide(kz_widgets::Container* foreground);

    // A key while a notice is shown: Left and Back close it and give the
    // menu its focus back; Select opens the brand screen, the notice
    // staying until the screen is covered. False for any other key, which
    // is the base handling's.
    bool handleKey(uint32_t key, kz_widgets::Container* foreground, const RCSButtonMenu& menu);
    // The same for a menu kept without an RCSButtonMenu: lastFocused is the
    // cell that gets the focus back, if any.
    bool handleKey(uint32_t key, kz_widgets::Container* foreground, kz_widgets::GridContainer* menu,
                   kz_widgets::Widget* lastFocused);

private:
    kz_widgets::ScreenManager* mScreens = nullptr;   // borrowed: the local UI's
    const char* mBrandScreen = "";
    Tolvane::SmartPtr<kz_widgets::Container> mNotices[2];
    int mShown = -1;   // index of the notice shown, -1 for none
};

} // namespace pavo_localui

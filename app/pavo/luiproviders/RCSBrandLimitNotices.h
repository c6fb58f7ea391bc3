#pragma once

#include "Container.h"

#include "kz/SmartPtr.h"

#include <cstdint>

namespace kz_widgets { class ScreenManager; }

namespace pavo_localui {

// The one-brand-away and over-the-limit notices that a screen lays over its
// menu before a brand is chosen, while the remote-control service counts
// four or five brands programmed within 30 days. At most one is shown.
//
// Threads: the LUI thread, like the screen that owns it.
class RCSBrandLimitNotices
{
public:
    // Finds both notices' foregrounds; false, logged, when either is missing.
    bool find(kz_widgets::ScreenManager* screens, const char* oneBrandAway, const char* overLimit);

    // For program state 1 or 2 lays that notice over the foreground and
    // returns true; state 0 shows nothing and returns false.
    bool show(int programState, kz_widgets::Container* foreground, int logLevel);
    bool shown() const { return mShown >= 0; }
    // Takes the shown notice off the foreground; false when none was shown.
    bool hide(kz_widgets::Container* foreground);

    // A key while a notice is shown: Left and Back close it (true, then the
    // caller gives the menu its focus back); Select is the caller's
    // (kSelect); anything else is the base handling (kOther).
    enum KeyResult { kClosed, kSelect, kOther };
    KeyResult handleKey(uint32_t key, kz_widgets::Container* foreground);

private:
    Tolvane::SmartPtr<kz_widgets::Container> mNotices[2];
    int mShown = -1;   // index of the notice shown, -1 for none
};

} // namespace pavo_localui

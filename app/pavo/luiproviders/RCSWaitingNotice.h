#pragma once

#include "Container.h"
#include "Icon.h"
#include "TextBox.h"

#include "kz/SmartPtr.h"

namespace kz_widgets { class ScreenManager; }

namespace pavo_localui {

// The notice a remote-setup screen lays over its menu while the service
// talks to the remote: a think bar that slides until the screen's
// animations stop and, on the acquire-code notice, a text saying what is
// sent. The notice's layout is borrowed from its own screen description.
//
// Threads: the LUI thread, like the screen that owns it.
class RCSWaitingNotice
{
public:
    // Takes the notice's foreground (null: false, the caller has logged
    // it), finds its think bar and, when withText, its text box, and keeps
    // the bar's resting place; false, logged, when one is missing.
    bool attach(kz_widgets::Container* notice, bool withText);

    // Lays the notice over the foreground with the focus and starts its bar.
    void show(kz_widgets::ScreenManager* screens, kz_widgets::Container* foreground);
    // Takes a shown notice off: the animations stop and the focus goes to
    // focus. False when none was shown.
    bool hide(kz_widgets::ScreenManager* screens, kz_widgets::Container* foreground, kz_widgets::Widget* focus);
    bool shown() const { return mShown; }

    kz_widgets::Container* notice() const { return mNotice.get(); }
    kz_widgets::TextBox* text() const { return mText.get(); }   // null without a text

private:
    Tolvane::SmartPtr<kz_widgets::Container> mNotice;
    Tolvane::SmartPtr<kz_widgets::TextBox> mText;
    Tolvane::SmartPtr<kz_widgets::Icon> mThinkBar;
    pavo_rendering::PointI mThinkBarOrigin{0, 0};
    bool mShown = false;
};

// The foreground of a notice's layout, or null with "Failed to find %s OSD!" logged.
kz_widgets::Container* findRCSNotice(kz_widgets::ScreenManager* screens, const char* name);

} // namespace pavo_localui

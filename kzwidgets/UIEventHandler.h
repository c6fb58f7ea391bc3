#pragma once

#include "InputEvent.h"

namespace kz_widgets {

// Something that takes keys: a screen, and through it the widgets it hands
// them to.
//
// Threads: the local UI's event thread.
class UIEventHandler
{
public:
    virtual ~UIEventHandler() {}

    // True consumes the key. The flag is passed on as the caller got it.
    virtual bool handleUIKey(pavo_rendering::InputEvent event, bool flag) = 0;
    // Kept for receivers that want a second look at a key; nobody answers
    // true yet.
    virtual bool handleUnconsumedKey(pavo_rendering::InputEvent) { return false; }
};

} // namespace kz_widgets

#pragma once

#include "IGraphicsBuffer.h"

namespace kz_widgets {

// What the screen manager runs once the local UI has been idle for the
// screen time-out.
//
// Threads: called on the screen manager's thread only.
class IScreenSaver
{
public:
    virtual ~IScreenSaver() {}

    // The screen time-out ran out on a screen without its own: true starts
    // the screen saver.
    virtual bool handleScreenTimeout() = 0;
    // A key or the controller stopped it; the screens are drawn again.
    virtual void handleScreenSaverStopped() = 0;
    // Every 3 s while it runs, and once when it starts: draw into the
    // foreground layer, which was erased before the call.
    virtual void handleScreenSaverTick(pavo_rendering::IGraphicsBuffer* foregroundLayer) = 0;
};

} // namespace kz_widgets

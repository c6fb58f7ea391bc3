#pragma once

namespace pavo_windowmanager {

// Told when the window manager has refreshed the screen on its own; the
// listener must not draw in the call.
//
// Threads: the thread that refreshed the screen.
class IWindowRefreshListener
{
public:
    virtual ~IWindowRefreshListener() {}
    virtual void onWindowRefresh() = 0;
};

} // namespace pavo_windowmanager

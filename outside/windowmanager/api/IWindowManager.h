#pragma once

#include "IWindow.h"
#include "RenderingTypes.h"

#include "kz/KZCOM.h"

#include <string>
#include <vector>

namespace pavo_windowmanager {

// The screen's windows over the rendering service's display service
// (service "WindowManager" of libpavo_wm.so). The rendering service must be
// registered and initialised before init.
//
// Threads: any.
class IWindowManager : public KZCOM::ISupports
{
public:
    KZCOM_DECLARE_IID("IWindowManager")

    // (sync) Finds the display service and the blitter; false without them.
    virtual bool init() = 0;
    // A new, visible, transparent window of that size at (0, 0), with a
    // reference count of 0 (the caller takes the first); null before init,
    // after shutdown, for an empty size or when no buffer could be had.
    // The native display handle is not used on this platform.
    virtual IWindow* createWindow(void* nativeDisplay, const pavo_rendering::RectSize& size,
                                  const std::string& name) = 0;
    // (sync) Lets go of the display service; windows that live on fail
    // their updates.
    virtual void shutdown() = 0;

    // The window calls made since init, window creations included, oldest
    // first, one line each: "CCWindow.createWindow(1280x720)",
    // "CCWindow.show(LuiForeground)", "RUIWindow.setZOrder(1)", with
    // " refused" after a call that failed. The last kCallLogLines are kept.
    static constexpr size_t kCallLogLines = 1000;
    virtual std::vector<std::string> getCallLog() = 0;
};

} // namespace pavo_windowmanager

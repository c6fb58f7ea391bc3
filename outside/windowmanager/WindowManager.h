#pragma once

#include "IWindowManager.h"
#include "Screen.h"

#include "kz/SmartPtr.h"
#include "kz/Supports.h"

#include <mutex>

namespace pavo_windowmanager {

// The service "WindowManager": makes windows on the rendering service's
// display plane.
//
// Threads: any; init, createWindow and shutdown are serialised.
class WindowManager final : public KZCOM::Supports<IWindowManager>
{
public:
    bool init() override;
    IWindow* createWindow(void* nativeDisplay, const pavo_rendering::RectSize& size,
                          const std::string& name) override;
    void shutdown() override;
    std::vector<std::string> getCallLog() override;

private:
    ~WindowManager() override;   // only Release() deletes

    std::mutex mLock;
    // Null before init; detached from the display service after shutdown,
    // kept for its call log.
    Tolvane::SmartPtr<Screen> mScreen;
};

} // namespace pavo_windowmanager

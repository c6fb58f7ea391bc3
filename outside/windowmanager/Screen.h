#pragma once

#include "IBlitter.h"
#include "IDisplayService.h"

#include "kz/RefCount.h"
#include "kz/SmartPtr.h"

#include <mutex>
#include <vector>

namespace pavo_windowmanager {

class Window;

// What the windows of one manager share: the display service's plane they
// are composed on, the blitter that composes them, the list of windows and
// the lock that serialises every window call.
//
// Threads: any; callers hold lock() around every call but lock() itself.
class Screen final : public Tolvane::RefCount
{
public:
    Screen(pavo_rendering::IDisplayService* display, pavo_rendering::IBlitter* blitter);

    std::mutex& lock() { return mLock; }
    pavo_rendering::IDisplayService* display() { return mDisplay.get(); }   // null once detached
    void add(Window* window);
    void remove(Window* window);
    // Composes the visible windows in their order onto the cleared plane
    // and presents it.
    bool present();
    void detach();

private:
    ~Screen() override = default;   // only Release() deletes

    std::mutex mLock;
    Tolvane::SmartPtr<pavo_rendering::IDisplayService> mDisplay;
    Tolvane::SmartPtr<pavo_rendering::IBlitter> mBlitter;
    std::vector<Window*> mWindows;   // borrowed: each window leaves in its destructor
    std::vector<Window*> mDrawn;     // present()'s visible windows, kept for their storage
};

} // namespace pavo_windowmanager

#pragma once

#include "IBlitter.h"
#include "IDisplayService.h"

#include "kz/RefCount.h"
#include "kz/SmartPtr.h"

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace pavo_windowmanager {

class Window;

// What the windows of one manager share: the display service's plane they
// are composed on, the blitter that composes them, the list of windows, the
// log of their calls and the lock that serialises every window call.
//
// The visible windows are composed bottom to top (by stack, then z-order,
// then creation), each window's shown layers over its own picture when that
// is shown, source over, onto a clear plane; a visible window shown as a
// screen keeps the stacks under its own off. A window whose place on the
// plane is not its buffer's size is scaled, and so is each layer whose
// buffer is not that size.
//
// An update composes only what changed since the last one, as a compositor
// with a hardware blitter does: the parts of windows their owners said they
// drew, the area of every visible window whose buffer was drawn otherwise
// (the buffer's dirty flag, which the screen reads and clears), and the
// areas that windows left or took by being shown, hidden, moved, resized,
// restacked or destroyed. All of it is one damaged rectangle; the rest of
// the plane keeps its picture. The whole plane is composed again when the
// plane was drawn by someone else, is another buffer than last time, or the
// last update failed.
//
// A scaled window samples its buffer's nearest pixel: plane pixel i of its
// place shows buffer pixel i * buffer / place (rounded down). Composing a
// piece of it from the matching piece of the buffer gives the same pixels
// only where both pieces start on a whole step of that ratio, so the
// damaged rectangle grows to such steps wherever it meets a scaled window
// or layer.
//
// Threads: any; callers hold lock() around every call but lock() itself.
class Screen final : public Tolvane::RefCount
{
public:
    Screen(pavo_rendering::IDisplayService* display, pavo_rendering::IBlitter* blitter);

    std::mutex& lock() { return mLock; }
    pavo_rendering::IDisplayService* display() { return mDisplay.get(); }   // null once detached
    void add(Window* window);
    void remove(Window* window);   // damages the window's area when it was shown
    // The area the window covers now changes on the next present (any part
    // off the plane is ignored); with wholePlane, all of the plane does.
    void damage(Window* window, bool wholePlane);
    // The part of one of the window's buffers (its own or a layer's) drawn,
    // in that buffer's pixels, changes on the next present, where it shows
    // on the plane.
    void damage(Window* window, pavo_rendering::IGraphicsBuffer* buffer, const pavo_rendering::Rect& drawn);
    void record(std::string call);
    std::vector<std::string> callLog() const;
    // Composes the damaged area from the visible windows in their order and
    // presents the plane.
    bool present();
    void detach();

private:
    ~Screen() override = default;   // only Release() deletes

    // The damaged rectangle, edges in 64 bits so that no sum wraps; empty
    // when left >= right or top >= bottom.
    struct Area {
        int64_t left = 0, top = 0, right = 0, bottom = 0;
        bool empty() const { return left >= right || top >= bottom; }
        void add(const Area& other);
        Area within(const Area& other) const;
        bool covers(const Area& other) const;
    };
    static Area areaOf(const pavo_rendering::Point& at, const pavo_rendering::RectSize& size);
    // Where the window shows on the plane.
    Area placeOf(Window* window) const;
    // The damaged area grown to whole sampling steps of every scaled window
    // or layer it meets.
    Area alignedToScaled(Area damaged) const;
    bool compose(pavo_rendering::IGraphicsBuffer* plane, Area damaged);
    bool draw(pavo_rendering::IGraphicsBuffer* plane, Window* window, pavo_rendering::IGraphicsBuffer* buffer,
              const Area& damaged, bool copy);

    std::mutex mLock;
    Tolvane::SmartPtr<pavo_rendering::IDisplayService> mDisplay;
    Tolvane::SmartPtr<pavo_rendering::IBlitter> mBlitter;
    std::vector<Window*> mWindows;   // borrowed: each window leaves in its destructor
    std::vector<Window*> mDrawn;     // compose()'s windows, kept for their storage
    Area mDamage;                    // what changed since the last present
    bool mWhole = true;              // the next present composes the whole plane
    const pavo_rendering::IGraphicsBuffer* mLastPlane = nullptr;   // identity only, never used
    pavo_rendering::RectSize mPlaneSize{0, 0};                      // as of the last present
    std::deque<std::string> mCalls;
};

} // namespace pavo_windowmanager

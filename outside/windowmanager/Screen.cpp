#include "Screen.h"

#include "Window.h"

#include "kz/Log.h"

#include <algorithm>

KZ_LOG_MODULE()

using namespace pavo_rendering;

namespace pavo_windowmanager {

Screen::Screen(IDisplayService* display, IBlitter* blitter) : mDisplay(display), mBlitter(blitter) {}

void Screen::add(Window* window)
{
    mWindows.push_back(window);
}

void Screen::remove(Window* window)
{
    mWindows.erase(std::remove(mWindows.begin(), mWindows.end(), window), mWindows.end());
}

void Screen::detach()
{
    mDisplay = nullptr;
    mBlitter = nullptr;
}

bool Screen::present()
{
    if (!mDisplay || !mBlitter) {
        KZ_LOG(2, "Screen: no display service (shut down), %zu windows not shown", mWindows.size());
        return false;
    }
    IGraphicsBuffer* plane = mDisplay->getDisplay();
    if (!plane) {
        KZ_LOG(1, "Screen: the display plane could not be had, screen not updated");
        return false;
    }
    const RectSize planeSize = plane->getSize();

    // Stable: equal orders keep the order of creation. The list is kept
    // between updates so that composing allocates nothing.
    mDrawn.clear();
    for (Window* window : mWindows)
        if (window->visible())
            mDrawn.push_back(window);
    std::stable_sort(mDrawn.begin(), mDrawn.end(),
                     [](Window* a, Window* b) { return a->order() < b->order(); });

    // A bottom window that covers the whole plane is copied instead of
    // blended onto a cleared plane: blending over transparent black gives
    // the window's own pixels, and the copy spares a pass over the plane
    // and a read of it, which is most of an update's cost.
    bool covered = false;
    if (!mDrawn.empty()) {
        const Point at = mDrawn.front()->position();
        const RectSize size = mDrawn.front()->buffer()->getSize();
        covered = at.x <= 0 && at.y <= 0 && int64_t(at.x) + size.width >= int64_t(planeSize.width) &&
                  int64_t(at.y) + size.height >= int64_t(planeSize.height);
    }
    if (!covered && !plane->clear()) {
        KZ_LOG(1, "Screen: the display plane could not be cleared, screen not updated");
        return false;
    }

    bool ok = true;
    for (Window* window : mDrawn) {
        IGraphicsBuffer* buffer = window->buffer();
        const RectSize size = buffer->getSize();
        const Point at = window->position();
        // Only the part on the plane is drawn; 64-bit edges so that no sum wraps.
        const int64_t left = std::max<int64_t>(at.x, 0);
        const int64_t top = std::max<int64_t>(at.y, 0);
        const int64_t right = std::min<int64_t>(int64_t(at.x) + size.width, planeSize.width);
        const int64_t bottom = std::min<int64_t>(int64_t(at.y) + size.height, planeSize.height);
        if (left >= right || top >= bottom)
            continue;
        const Rect source{int32_t(left - at.x), int32_t(top - at.y), uint32_t(right - left),
                          uint32_t(bottom - top)};
        const Point to{int32_t(left), int32_t(top)};
        const bool drawn = covered && window == mDrawn.front()
                               ? mBlitter->copyBlit(plane, to, buffer, source)
                               : mBlitter->blendBlit(plane, to, buffer, source, kBlitSourceOver);
        if (!drawn) {
            KZ_LOG(1, "Screen: window %s (%ux%u at %d,%d) could not be drawn, the others still are",
                   window->getName().c_str(), size.width, size.height, at.x, at.y);
            ok = false;
        }
    }
    if (!mDisplay->update(nullptr)) {
        KZ_LOG(1, "Screen: the display service could not show the plane (%zu windows)", mDrawn.size());
        return false;
    }
    return ok;
}

} // namespace pavo_windowmanager

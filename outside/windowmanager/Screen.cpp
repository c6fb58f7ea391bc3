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
    if (!plane || !plane->clear()) {
        KZ_LOG(1, "Screen: the display plane could not be had or cleared, screen not updated");
        return false;
    }
    const RectSize planeSize = plane->getSize();

    // Stable: equal orders keep the order of creation.
    std::vector<Window*> drawn;
    for (Window* window : mWindows)
        if (window->visible())
            drawn.push_back(window);
    std::stable_sort(drawn.begin(), drawn.end(),
                     [](Window* a, Window* b) { return a->order() < b->order(); });

    bool ok = true;
    for (Window* window : drawn) {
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
        if (!mBlitter->blendBlit(plane, Point{int32_t(left), int32_t(top)}, buffer, source, kBlitSourceOver)) {
            KZ_LOG(1, "Screen: window %s (%ux%u at %d,%d) could not be drawn, the others still are",
                   window->getName().c_str(), size.width, size.height, at.x, at.y);
            ok = false;
        }
    }
    if (!mDisplay->update(nullptr)) {
        KZ_LOG(1, "Screen: the display service could not show the plane (%zu windows)", drawn.size());
        return false;
    }
    return ok;
}

} // namespace pavo_windowmanager

#include "Screen.h"

#include "Window.h"

#include "kz/Log.h"

#include <algorithm>

KZ_LOG_MODULE()

using namespace pavo_rendering;

namespace pavo_windowmanager {

void Screen::Area::add(const Area& other)
{
    if (other.empty())
        return;
    if (empty()) {
        *this = other;
        return;
    }
    left = std::min(left, other.left);
    top = std::min(top, other.top);
    right = std::max(right, other.right);
    bottom = std::max(bottom, other.bottom);
}

Screen::Area Screen::Area::within(const Area& other) const
{
    return Area{std::max(left, other.left), std::max(top, other.top), std::min(right, other.right),
                std::min(bottom, other.bottom)};
}

bool Screen::Area::covers(const Area& other) const
{
    return left <= other.left && top <= other.top && right >= other.right && bottom >= other.bottom;
}

Screen::Area Screen::areaOf(const Point& at, const RectSize& size)
{
    return Area{at.x, at.y, int64_t(at.x) + size.width, int64_t(at.y) + size.height};
}

Screen::Screen(IDisplayService* display, IBlitter* blitter) : mDisplay(display), mBlitter(blitter) {}

void Screen::add(Window* window)
{
    mWindows.push_back(window);
}

void Screen::remove(Window* window)
{
    mWindows.erase(std::remove(mWindows.begin(), mWindows.end(), window), mWindows.end());
    if (window->visible())
        damage(window->position(), window->buffer()->getSize());
}

void Screen::damage(const Point& at, const RectSize& size)
{
    mDamage.add(areaOf(at, size));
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
    const Area whole{0, 0, planeSize.width, planeSize.height};

    // A plane that someone else drew on, or another plane than last time
    // (a display service that swaps its buffers), keeps nothing we can
    // build on.
    if (plane != mLastPlane || plane->isDirty())
        mWhole = true;
    Area damaged = mDamage;
    for (Window* window : mWindows) {
        IGraphicsBuffer* buffer = window->buffer();
        if (!window->visible() || !buffer->isDirty())
            continue;
        damaged.add(areaOf(window->position(), buffer->getSize()));
        // Cleared before composing, so that a window drawn while we compose
        // is composed again on the next update.
        buffer->setDirty(false);
    }
    damaged = (mWhole ? whole : damaged).within(whole);
    mDamage = Area{};
    mWhole = false;
    mLastPlane = plane;

    const bool composed = damaged.empty() || compose(plane, damaged);
    plane->setDirty(false);   // our own drawing
    if (!mDisplay->update(nullptr)) {
        KZ_LOG(1, "Screen: the display service could not show the plane (%zu windows), the next update "
                  "composes it whole",
               mWindows.size());
        mWhole = true;
        return false;
    }
    if (!composed)
        mWhole = true;
    return composed;
}

bool Screen::compose(IGraphicsBuffer* plane, const Area& damaged)
{
    // Stable: equal orders keep the order of creation. The list is kept
    // between updates so that composing allocates nothing.
    mDrawn.clear();
    for (Window* window : mWindows)
        if (window->visible() && !areaOf(window->position(), window->buffer()->getSize()).within(damaged).empty())
            mDrawn.push_back(window);
    std::stable_sort(mDrawn.begin(), mDrawn.end(),
                     [](Window* a, Window* b) { return a->order() < b->order(); });

    // A bottom window that covers the damaged area is copied instead of
    // blended onto a cleared one: blending over transparent black gives the
    // window's own pixels, and the copy spares a pass over the area and a
    // read of it, which is most of an update's cost.
    const bool covered =
        !mDrawn.empty() && areaOf(mDrawn.front()->position(), mDrawn.front()->buffer()->getSize()).covers(damaged);
    const Rect area{int32_t(damaged.left), int32_t(damaged.top), uint32_t(damaged.right - damaged.left),
                    uint32_t(damaged.bottom - damaged.top)};
    if (!covered && !mBlitter->fillBlit(plane, area, Color{0, 0, 0, 0})) {
        KZ_LOG(1, "Screen: the plane's %ux%u at %d,%d could not be cleared, screen not updated", area.width,
               area.height, area.x, area.y);
        return false;
    }

    bool ok = true;
    for (Window* window : mDrawn) {
        IGraphicsBuffer* buffer = window->buffer();
        const Point at = window->position();
        // Only the part in the damaged area is drawn.
        const Area part = areaOf(at, buffer->getSize()).within(damaged);
        const Rect source{int32_t(part.left - at.x), int32_t(part.top - at.y), uint32_t(part.right - part.left),
                          uint32_t(part.bottom - part.top)};
        const Point to{int32_t(part.left), int32_t(part.top)};
        const bool drawn = covered && window == mDrawn.front()
                               ? mBlitter->copyBlit(plane, to, buffer, source)
                               : mBlitter->blendBlit(plane, to, buffer, source, kBlitSourceOver);
        if (!drawn) {
            KZ_LOG(1, "Screen: window %s (%ux%u of it at %d,%d) could not be drawn, the others still are",
                   window->getName().c_str(), source.width, source.height, to.x, to.y);
            ok = false;
        }
    }
    return ok;
}

} // namespace pavo_windowmanager

#include "Screen.h"

#include "IWindowManager.h"
#include "Window.h"

#include "kz/Log.h"

#include <algorithm>
#include <numeric>
#include <utility>

KZ_LOG_MODULE()

using namespace pavo_rendering;

namespace pavo_windowmanager {

namespace {

bool isScaled(int64_t width, int64_t height, const RectSize& size)
{
    return width != size.width || height != size.height;
}

// The first pixel of a place `to` long that samples buffer pixel `at` of a
// buffer `from` long, or one after it: at * to / from, rounded up.
int64_t firstSampling(int64_t at, int64_t from, int64_t to)
{
    return (at * to + from - 1) / from;
}

// Grows [lo, hi), where it meets the place [first, last) of a window scaled
// from `source` buffer pixels, to whole sampling steps: every step of the
// place samples the same number of buffer pixels from a whole pixel on.
void alignToSteps(int64_t& lo, int64_t& hi, int64_t first, int64_t last, int64_t source)
{
    const int64_t length = last - first;
    const int64_t step = length / std::gcd(length, source);
    const int64_t from = std::max(lo, first) - first, to = std::min(hi, last) - first;
    if (from >= to)
        return;
    lo = std::min(lo, first + from / step * step);
    hi = std::max(hi, first + std::min(length, (to + step - 1) / step * step));
}

} // namespace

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

Screen::Area Screen::placeOf(Window* window) const
{
    if (window->fillsPlane())
        return Area{0, 0, mPlaneSize.width, mPlaneSize.height};
    return areaOf(window->position(), window->buffer()->getSize());
}

void Screen::remove(Window* window)
{
    if (window->visible())
        damage(window, window->screenMode());
    mWindows.erase(std::remove(mWindows.begin(), mWindows.end(), window), mWindows.end());
}

void Screen::damage(Window* window, bool wholePlane)
{
    if (wholePlane)
        mWhole = true;
    else
        mDamage.add(placeOf(window));
}

void Screen::damage(Window* window, IGraphicsBuffer* buffer, const Rect& drawn)
{
    const RectSize size = buffer->getSize();
    const Area part = Area{drawn.x, drawn.y, int64_t(drawn.x) + drawn.width, int64_t(drawn.y) + drawn.height}.within(
        Area{0, 0, size.width, size.height});
    if (part.empty())
        return;
    const Area place = placeOf(window);
    const int64_t width = place.right - place.left, height = place.bottom - place.top;
    mDamage.add(Area{place.left + firstSampling(part.left, size.width, width),
                     place.top + firstSampling(part.top, size.height, height),
                     place.left + firstSampling(part.right, size.width, width),
                     place.top + firstSampling(part.bottom, size.height, height)});
}

Screen::Area Screen::alignedToScaled(Area damaged) const
{
    // A step of one window can reach into a step of another; the area only
    // grows, and never past the windows' places, so this ends.
    for (;;) {
        const Area before = damaged;
        for (Window* window : mDrawn) {
            const Area place = placeOf(window);
            if (place.within(damaged).empty())
                continue;
            for (const Window::Layer& layer : window->layers()) {
                const RectSize size = layer.buffer->getSize();
                if (!layer.visible || !isScaled(place.right - place.left, place.bottom - place.top, size))
                    continue;
                alignToSteps(damaged.left, damaged.right, place.left, place.right, size.width);
                alignToSteps(damaged.top, damaged.bottom, place.top, place.bottom, size.height);
            }
        }
        if (damaged.left == before.left && damaged.top == before.top && damaged.right == before.right &&
            damaged.bottom == before.bottom)
            return damaged;
    }
}

void Screen::record(std::string call)
{
    if (mCalls.size() >= IWindowManager::kCallLogLines)
        mCalls.pop_front();
    mCalls.push_back(std::move(call));
}

std::vector<std::string> Screen::callLog() const
{
    return std::vector<std::string>(mCalls.begin(), mCalls.end());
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

    // A plane that someone else drew on, another plane than last time (a
    // display service that swaps its buffers) or one of another size keeps
    // nothing we can build on.
    if (plane != mLastPlane || plane->isDirty() || planeSize.width != mPlaneSize.width ||
        planeSize.height != mPlaneSize.height)
        mWhole = true;
    mPlaneSize = planeSize;
    Area damaged = mDamage;
    for (Window* window : mWindows) {
        if (!window->visible())
            continue;
        bool drawn = false;
        for (const Window::Layer& layer : window->layers()) {
            if (!layer.visible || !layer.buffer->isDirty())
                continue;
            drawn = true;
            // Cleared before composing, so that a window drawn while we
            // compose is composed again on the next update.
            layer.buffer->setDirty(false);
        }
        if (drawn)
            damaged.add(placeOf(window));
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

bool Screen::draw(IGraphicsBuffer* plane, Window* window, IGraphicsBuffer* buffer, const Area& damaged, bool copy)
{
    const Area place = placeOf(window);
    const RectSize size = buffer->getSize();
    // Only the part in the damaged area is drawn, from the part of the
    // buffer that shows there; compose() made a scaled window's part start
    // and end on whole sampling steps, so it comes out as in a whole compose.
    const Area part = place.within(damaged);
    const int64_t width = place.right - place.left, height = place.bottom - place.top;
    const int64_t left = (part.left - place.left) * size.width / width;
    const int64_t top = (part.top - place.top) * size.height / height;
    const Rect source{int32_t(left), int32_t(top), uint32_t((part.right - place.left) * size.width / width - left),
                      uint32_t((part.bottom - place.top) * size.height / height - top)};
    const Rect to{int32_t(part.left), int32_t(part.top), uint32_t(part.right - part.left),
                  uint32_t(part.bottom - part.top)};
    if (isScaled(width, height, size))
        return copy ? mBlitter->resizeBlit(plane, to, buffer, source)
                    : mBlitter->resizeAndBlendBlit(plane, to, buffer, source, kBlitSourceOver, 255);
    return copy ? mBlitter->copyBlit(plane, Point{to.x, to.y}, buffer, source)
                : mBlitter->blendBlit(plane, Point{to.x, to.y}, buffer, source, kBlitSourceOver);
}

bool Screen::compose(IGraphicsBuffer* plane, Area damaged)
{
    // Stable: equal places keep the order of creation. The list is kept
    // between updates so that composing allocates nothing.
    mDrawn.clear();
    for (Window* window : mWindows)
        if (window->visible())
            mDrawn.push_back(window);
    std::stable_sort(mDrawn.begin(), mDrawn.end(), [](Window* a, Window* b) {
        return a->band() != b->band() ? a->band() < b->band() : a->order() < b->order();
    });
    // A window shown as a screen keeps the stacks under its own off (the
    // remote UI's windows under the local UI's).
    int lowestKept = 0;
    for (Window* window : mDrawn)
        if (window->screenMode()) {
            lowestKept = window->band();
            break;
        }
    mDrawn.erase(std::remove_if(mDrawn.begin(), mDrawn.end(),
                                [lowestKept](Window* window) { return window->band() < lowestKept; }),
                 mDrawn.end());
    damaged = alignedToScaled(damaged).within(Area{0, 0, mPlaneSize.width, mPlaneSize.height});
    mDrawn.erase(std::remove_if(mDrawn.begin(), mDrawn.end(),
                                [&](Window* window) { return placeOf(window).within(damaged).empty(); }),
                 mDrawn.end());

    // A bottom window that covers the damaged area is copied instead of
    // blended onto a cleared one: blending over transparent black gives the
    // window's own pixels, and the copy spares a pass over the area and a
    // read of it, which is most of an update's cost. Its first shown picture
    // is the one copied: every layer fills the window's place.
    const bool covered = !mDrawn.empty() && placeOf(mDrawn.front()).covers(damaged);
    const Rect area{int32_t(damaged.left), int32_t(damaged.top), uint32_t(damaged.right - damaged.left),
                    uint32_t(damaged.bottom - damaged.top)};
    if (!covered && !mBlitter->fillBlit(plane, area, Color{0, 0, 0, 0})) {
        KZ_LOG(1, "Screen: the plane's %ux%u at %d,%d could not be cleared, screen not updated", area.width,
               area.height, area.x, area.y);
        return false;
    }

    bool ok = true;
    bool first = true;
    for (Window* window : mDrawn) {
        for (const Window::Layer& layer : window->layers()) {
            if (!layer.visible)
                continue;
            const bool copy = covered && first;
            first = false;
            if (!draw(plane, window, layer.buffer.get(), damaged, copy)) {
                KZ_LOG(1, "Screen: window %s, layer \"%s\", could not be drawn in %ux%u at %d,%d; the others still are",
                       window->getName().c_str(), layer.name.c_str(), area.width, area.height, area.x, area.y);
                ok = false;
            }
        }
    }
    return ok;
}

} // namespace pavo_windowmanager

/*
 * Draws subtitle regions into the graphics buffer of a caption window. A region comes with a
 * position on the display its stream was authored for; the position is scaled to the plane, the
 * part of the window drawn on, and the pixels are copied or shrunk into the buffer, which
 * updateDisplay then passes on. Most entry points run their do method at once when already on the
 * application thread and otherwise post it there; calls that return a result or borrow a buffer
 * wait for it. Drawing needs a window, so setWindow comes first, and it also sizes the plane from
 * the output.
 */
#include "GCRenderer.h"

#include "IBlitter.h"
#include "IDisplayService.h"
#include "IGraphicsBuffer.h"
#include "IOutputService.h"
#include "IRenderingService.h"
#include "IWindow.h"

#include "kz/EventAgent.h"
#include "kz/EventDispatcher.h"
#include "kz/Log.h"
#include "platform/Q600BcmPlatformSettings.h"

#include <algorithm>

KZ_LOG_MODULE()

using namespace pavo_rendering;

namespace pavo_cc {

namespace {

const Tolvane::Q600BcmPlatformSettings gPlatform;

} // namespace

// Upper limits of the plane, chosen in doSetResolution by the platform's HD UI setting. Each side
// is clamped on its own, so 1920 x 1080 under the smaller limit becomes 1280 x 720.
const RectSize GCRenderer::MAX_SD_RESOLUTION{1280, 720};
const RectSize GCRenderer::MAX_HD_RESOLUTION{1920, 1080};
const RectSize GCRenderer::kDefaultDisplaySize{720, 576};

// A missing service ends construction early and leaves the members after it null. The object can
// still be called: the blit methods test mBlitter and report failure without it.
GCRenderer::GCRenderer(Tolvane::EventThread* applicationThread, IRenderingService* renderingService)
    : mRenderingService(renderingService), mThread(applicationThread)
{
    if (!renderingService) {
        KZ_LOG(1, "Rendering Service is NULL in GCRenderer");
        return;
    }
    mDisplayService = renderingService->getDisplayService();
    if (!mDisplayService) {
        KZ_LOG(1, "failed to obtain display service");
        return;
    }
    mBlitter = renderingService->getBlitter();
    if (!mBlitter) {
        KZ_LOG(1, "failed to obtain blitter");
        return;
    }
    // No window is set yet, so run in place this finds no buffer and does nothing. When posted, it
    // clears whatever window is set by the time it runs.
    cleanScreen();
}

// Without a thread nothing was ever posted, so there is nothing to take back or wait for.
GCRenderer::~GCRenderer()
{
    if (!mThread)
        return;
    // Queued calls are dropped first, so that at most one already running is left to wait for.
    mThread->removeAgentsByReceiver(this);
    // A call of ours may be running on the thread as the last reference goes
    // elsewhere: the thread passes a call behind it before we are gone.
    if (!mThread->isThreadCurrent())
        (new Tolvane::SyncEventAgent0<GCRenderer>(this, &GCRenderer::threadPassed))->send(mThread);
}

// A null thread counts as being on it: every call then runs in place, and no agent is sent to a
// null thread.
bool GCRenderer::onThread() const
{
    return !mThread || mThread->isThreadCurrent();
}

// Hands out a counted copy, so the window stays alive for the caller even if setWindow replaces it
// meanwhile, and the lock is not held during calls into the window.
Tolvane::SmartPtr<pavo_windowmanager::IWindow> GCRenderer::window()
{
    Tolvane::AutoLock hold(mWindowLock);
    return mCCWindow;
}

void GCRenderer::show()
{
    if (onThread())
        doShow();
    else
        (new Tolvane::AsyncEventAgent0<GCRenderer>(this, &GCRenderer::doShow))->send(mThread);
}

void GCRenderer::doShow()
{
    Tolvane::SmartPtr<pavo_windowmanager::IWindow> w = window();
    if (!w) {
        KZ_LOG(1, "mCCWindow == NULL, can not display captioning");
        return;
    }
    w->update("", nullptr);
    w->show("");
}

// Runs on the caller's thread, whichever that is, with no post; window() makes reading mCCWindow
// possible from there.
void GCRenderer::hide()
{
    Tolvane::SmartPtr<pavo_windowmanager::IWindow> w = window();
    if (!w) {
        KZ_LOG(2, "mCCWindow == NULL");
        return;
    }
    w->hide("");
}

void GCRenderer::updateDisplay()
{
    if (onThread())
        doUpdateDisplay();
    else
        (new Tolvane::AsyncEventAgent0<GCRenderer>(this, &GCRenderer::doUpdateDisplay))->send(mThread);
}

void GCRenderer::doUpdateDisplay()
{
    Tolvane::SmartPtr<pavo_windowmanager::IWindow> w = window();
    if (!w) {
        KZ_LOG(1, "Can not update display, mCCWindow == NULL - aborting");
        return;
    }
    if (!w->update("", nullptr))
        KZ_LOG(2, "Could not update display");
}

void GCRenderer::cleanScreen()
{
    if (onThread())
        doCleanScreen();
    else
        (new Tolvane::AsyncEventAgent0<GCRenderer>(this, &GCRenderer::doCleanScreen))->send(mThread);
}

// Clears the buffer over the plane's size and does not update the window; doRedraw adds that step.
// A missing window is no error here, since the constructor calls this before one can be set.
void GCRenderer::doCleanScreen()
{
    Tolvane::SmartPtr<pavo_windowmanager::IWindow> w = window();
    IGraphicsBuffer* buffer = w ? w->getGraphicsBuffer("") : nullptr;
    if (!buffer)
        return;
    threadSafeFillBlit(buffer, Rect{0, 0, mWidth, mHeight}, Color{0, 0, 0, 0});
}

// Keeps the window, the plane size and the display size; only the drawn content goes.
void GCRenderer::reset()
{
    cleanScreen();
}

void GCRenderer::redraw()
{
    if (onThread())
        doRedraw();
    else
        (new Tolvane::AsyncEventAgent0<GCRenderer>(this, &GCRenderer::doRedraw))->send(mThread);
}

// Leaves an empty window: placed regions are not remembered, so their owner has to add them again.
void GCRenderer::doRedraw()
{
    if (!window()) {
        KZ_LOG(1, "mCCWindow == NULL");
        return;
    }
    doCleanScreen();
    doUpdateDisplay();
}

void GCRenderer::setResolution(uint32_t width, uint32_t height)
{
    if (onThread())
        doSetResolution(width, height);
    else
        (new Tolvane::AsyncEventAgent2<GCRenderer, uint32_t, uint32_t>(this, &GCRenderer::doSetResolution, width,
                                                                        height))
            ->send(mThread);
}

void GCRenderer::doSetResolution(uint32_t width, uint32_t height)
{
    Tolvane::SmartPtr<pavo_windowmanager::IWindow> w = window();
    // The plane starts at a size the window need not have (it comes at the
    // window manager's size), and the text renderer may have sized the
    // same window since: the plane's own size is only settled when the
    // window has it too.
    if (width == mWidth && height == mHeight) {
        if (!w)
            return;
        const Rect bounds = w->getBounds();
        if (bounds.width == mWidth && bounds.height == mHeight)
            return;
    }
    // A size that arrives before the window is dropped, not stored. Nothing is lost, as
    // doSetWindow asks the output for its size once a window comes.
    if (!w) {
        KZ_LOG(1, "Can not setResolution, mCCWindow == NULL");
        return;
    }
    const RectSize max = gPlatform.hasWidgetsHDUI() ? MAX_HD_RESOLUTION : MAX_SD_RESOLUTION;
    mWidth = std::min(width, max.width);
    mHeight = std::min(height, max.height);
    // The new plane size is stored before this, because the clear in doRedraw fills exactly mWidth
    // x mHeight.
    w->setBounds(Rect{0, 0, mWidth, mHeight}, "");
    doRedraw();
}

void GCRenderer::setDisplaySize(uint32_t width, uint32_t height)
{
    if (onThread())
        doSetDisplaySize(width, height);
    else
        (new Tolvane::AsyncEventAgent2<GCRenderer, uint32_t, uint32_t>(this, &GCRenderer::doSetDisplaySize, width,
                                                                        height))
            ->send(mThread);
}

void GCRenderer::doSetDisplaySize(uint32_t width, uint32_t height)
{
    // A display of no size would place every region nowhere: the default
    // display is what a stream without a display definition means.
    if (width == 0 || height == 0) {
        KZ_LOG(2, "Display of %u x %u ignored, regions stay placed on %u x %u", width, height, mDisplayWidth,
               mDisplayHeight);
        return;
    }
    // Applies to regions added from now on; those already drawn stay where they are. placeSide
    // divides by both values, so neither may ever be zero.
    mDisplayWidth = width;
    mDisplayHeight = height;
}

// The posted call carries the window in a SmartPtr, which keeps it alive until the call has run.
// Null detaches the current window.
void GCRenderer::setWindow(pavo_windowmanager::IWindow* window)
{
    if (onThread()) {
        doSetWindow(window);
        return;
    }
    (new Tolvane::AsyncCastableEventAgent1<GCRenderer, pavo_windowmanager::IWindow*,
                                           Tolvane::SmartPtr<pavo_windowmanager::IWindow>>(
         this, &GCRenderer::doSetWindow, window))
        ->send(mThread);
}

void GCRenderer::doSetWindow(pavo_windowmanager::IWindow* window)
{
    {
        // The inner scope releases the lock before doSetResolution, whose window() call takes it
        // again.
        Tolvane::AutoLock hold(mWindowLock);
        mCCWindow = window;
    }
    if (!window || !mRenderingService)
        return;
    IOutputService* output = mRenderingService->getOutputService();
    if (!output)
        return;
    const RectSize size = output->getOutputSize();
    doSetResolution(size.width, size.height);
}

// Waits for the copy even from another thread, because the region is passed as a plain pointer;
// the caller may reuse it after the return. The result shows only after updateDisplay.
void GCRenderer::addRegionViaGraphicsBuffer(IGraphicsBuffer* region, uint16_t x, uint16_t y, uint16_t width,
                                            uint16_t height)
{
    if (!region) {
        KZ_LOG(1, "GraphicsBuffer is NULL in addRegionViaGraphicsBuffer");
        return;
    }
    const Rect area{x, y, width, height};
    bool placed;
    if (onThread())
        placed = placeRegion(region, area);
    else
        placed = (new Tolvane::SyncRetEventAgent2<GCRenderer, bool, IGraphicsBuffer*, Rect>(
                      this, &GCRenderer::placeRegion, region, area))
                     ->send(mThread);
    if (!placed)
        KZ_LOG(1, "copyblit failed");
}

namespace {

// One side of a region on the plane. Its start is scaled like any
// position. Its length stays where the plane holds the display, since
// subtitles authored for a smaller picture read best at their own size;
// from a larger picture it is scaled with the start, or the page would
// run off the plane.
void placeSide(uint32_t plane, uint32_t display, uint32_t at, uint32_t length, int32_t& outAt, uint32_t& outLength)
{
    // Multiplied in 64 bits before dividing, so the product cannot overflow. At 90 on a 720 wide
    // display, a 1920 wide plane gives 1920 * 90 / 720 = 240.
    const uint64_t start = uint64_t(plane) * at / display;
    outAt = int32_t(start);
    outLength = length;
    if (display > plane && length > 0) {
        // The end is scaled, not the length, so regions that touch still touch after rounding.
        // From 1920 to 1280, a region at 300 of length 301 starts at 200 and ends at 400; its
        // neighbour at 601 starts at 400 too.
        const uint64_t end = uint64_t(plane) * (uint64_t(at) + length) / display;
        // At 9 with length 1, start and end both round to 6, and the maximum keeps one pixel.
        outLength = uint32_t(std::max<uint64_t>(end - start, 1));   // a thin line stays a line
    }
}

} // namespace

// Each axis decides for itself, so a region can shrink in one direction and keep its size in the
// other.
Rect GCRenderer::onPlane(Rect area) const
{
    Rect to{};
    placeSide(mWidth, mDisplayWidth, uint32_t(area.x), area.width, to.x, to.width);
    placeSide(mHeight, mDisplayHeight, uint32_t(area.y), area.height, to.y, to.height);
    return to;
}

// Runs on the application thread only, which is why mScaler needs no lock.
bool GCRenderer::placeRegion(IGraphicsBuffer* region, Rect area)
{
    Tolvane::SmartPtr<pavo_windowmanager::IWindow> w = window();
    IGraphicsBuffer* buffer = w ? w->getGraphicsBuffer("") : nullptr;
    if (!buffer)
        return true;   // nothing to place it on: not a failed copy
    const Rect to = onPlane(area);
    const Rect whole{0, 0, area.width, area.height};
    // Equal sizes, as whenever the plane holds the display, need only a plain copy to the scaled
    // position.
    if (to.width == area.width && to.height == area.height)
        return doCopyBlit(buffer, Point{to.x, to.y}, region, whole);
    if (IGraphicsBuffer* shrunk = mScaler.shrink(mDisplayService.get(), region, whole, RectSize{to.width, to.height}))
        return doCopyBlit(buffer, Point{to.x, to.y}, shrunk, Rect{0, 0, to.width, to.height});
    // Not a colour-table region, or no memory to shrink it in: picked
    // pixels are coarser but still show the page whole.
    if (!mBlitter) {
        KZ_LOG(1, "mBlitter is NULL");
        return false;
    }
    return mBlitter->resizeBlit(buffer, to, region, whole, false, false);
}

// The caller blocks until the fill is done, so the buffer pointer need not outlive the call.
bool GCRenderer::threadSafeFillBlit(IGraphicsBuffer* buffer, Rect rect, Color color)
{
    if (onThread())
        return doFillBlit(buffer, rect, color);
    return (new Tolvane::SyncRetEventAgent3<GCRenderer, bool, IGraphicsBuffer*, Rect, Color>(
                this, &GCRenderer::doFillBlit, buffer, rect, color))
        ->send(mThread);
}

bool GCRenderer::doFillBlit(IGraphicsBuffer* buffer, Rect rect, Color color)
{
    if (!mBlitter) {
        KZ_LOG(1, "mBlitter is NULL");
        return false;
    }
    return mBlitter->fillBlit(buffer, rect, color, false, false);
}

bool GCRenderer::threadSafeCopyBlit(IGraphicsBuffer* destination, Point point, IGraphicsBuffer* source, Rect rect)
{
    if (onThread())
        return doCopyBlit(destination, point, source, rect);
    return (new Tolvane::SyncRetEventAgent4<GCRenderer, bool, IGraphicsBuffer*, Point, IGraphicsBuffer*, Rect>(
                this, &GCRenderer::doCopyBlit, destination, point, source, rect))
        ->send(mThread);
}

// The point is the top left corner in the destination, while the rect selects the part of the
// source to copy.
bool GCRenderer::doCopyBlit(IGraphicsBuffer* destination, Point point, IGraphicsBuffer* source, Rect rect)
{
    if (!mBlitter) {
        KZ_LOG(1, "mBlitter is NULL");
        return false;
    }
    return mBlitter->copyBlit(destination, point, source, rect, false, false);
}

} // namespace pavo_cc

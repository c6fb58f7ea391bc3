#pragma once

#include "RegionScaler.h"
#include "RenderingTypes.h"

#include "kz/Mutex.h"
#include "kz/RefCount.h"
#include "kz/SmartPtr.h"

#include <cstdint>

namespace Tolvane {
class EventThread;
}
namespace pavo_rendering {
class IBlitter;
class IDisplayService;
class IGraphicsBuffer;
class IRenderingService;
} // namespace pavo_rendering
namespace pavo_windowmanager {
class IWindow;
}

namespace pavo_cc {

// Puts finished subtitle pictures into the caption window: the region
// buffers a bitmap decoder has decoded and coloured. It draws no text and
// keeps nothing but the size of its plane and of the display being drawn.
//
// Region positions are given in the display's own pixels (its display
// definition, or 720 x 576 without one) and scaled to the plane. Where the
// plane holds the display, region pixels are copied at their own size;
// along a side where the display is larger than the plane, regions shrink
// with their positions, so the page shows whole.
//
// Threads: all drawing and window calls run on the renderer thread (the
// application's "pavo::rvu"). Calls from elsewhere are posted there in call
// order and return at once, except the blits (and region placing, which is
// one), whose caller waits for the renderer thread to run them. The
// renderer thread itself never waits for anybody.
class GCRenderer final : public Tolvane::RefCount
{
public:
    static const pavo_rendering::RectSize MAX_SD_RESOLUTION;   // 1280 x 720
    static const pavo_rendering::RectSize MAX_HD_RESOLUTION;   // 1920 x 1080
    static const pavo_rendering::RectSize kDefaultDisplaySize;  // 720 x 576

    // Both borrowed for the call; a reference is kept to the service.
    GCRenderer(Tolvane::EventThread* applicationThread, pavo_rendering::IRenderingService* renderingService);

    void show();            // updates, then shows the window
    void hide();            // on the caller's thread
    void updateDisplay();   // puts the window's drawing on screen
    void cleanScreen();     // the plane transparent
    void reset();           // cleanScreen
    void redraw();          // cleanScreen and updateDisplay
    // The plane: the output's size, limited to the platform's maximum; a new
    // size, or a window not of the plane's size, moves the window's bounds
    // and wipes the plane.
    void setResolution(uint32_t width, uint32_t height);
    // The size of the display whose regions come next.
    void setDisplaySize(uint32_t width, uint32_t height);
    // Keeps the window (null lets it go) and takes the output's size.
    void setWindow(pavo_windowmanager::IWindow* window);
    // Copies a region buffer to (x, y) of the display, placed (and, from a
    // display larger than the plane, shrunk) on the plane. Waits for the
    // renderer thread.
    void addRegionViaGraphicsBuffer(pavo_rendering::IGraphicsBuffer* region, uint16_t x, uint16_t y,
                                    uint16_t width, uint16_t height);
    // The blitter's fill and copy on the renderer thread; the caller waits
    // for the result.
    bool threadSafeFillBlit(pavo_rendering::IGraphicsBuffer* buffer, pavo_rendering::Rect rect,
                            pavo_rendering::Color color);
    bool threadSafeCopyBlit(pavo_rendering::IGraphicsBuffer* destination, pavo_rendering::Point point,
                            pavo_rendering::IGraphicsBuffer* source, pavo_rendering::Rect rect);

    // For tests and tools: the plane's size (read on the renderer thread,
    // or once the calls before it have run there).
    pavo_rendering::RectSize getPlaneSize() const { return pavo_rendering::RectSize{mWidth, mHeight}; }

private:
    ~GCRenderer() override;   // only Release() deletes
    void threadPassed() {}

    bool onThread() const;
    Tolvane::SmartPtr<pavo_windowmanager::IWindow> window();
    void doShow();
    void doUpdateDisplay();
    void doCleanScreen();
    void doRedraw();
    void doSetResolution(uint32_t width, uint32_t height);
    void doSetDisplaySize(uint32_t width, uint32_t height);
    void doSetWindow(pavo_windowmanager::IWindow* window);
    bool placeRegion(pavo_rendering::IGraphicsBuffer* region, pavo_rendering::Rect area);
    pavo_rendering::Rect onPlane(pavo_rendering::Rect area) const;
    bool doFillBlit(pavo_rendering::IGraphicsBuffer* buffer, pavo_rendering::Rect rect,
                    pavo_rendering::Color color);
    bool doCopyBlit(pavo_rendering::IGraphicsBuffer* destination, pavo_rendering::Point point,
                    pavo_rendering::IGraphicsBuffer* source, pavo_rendering::Rect rect);

    Tolvane::SmartPtr<pavo_rendering::IBlitter> mBlitter;
    Tolvane::SmartPtr<pavo_rendering::IDisplayService> mDisplayService;
    Tolvane::SmartPtr<pavo_rendering::IRenderingService> mRenderingService;
    // Changed on the renderer thread; hide reads it on its caller's.
    Tolvane::Mutex mWindowLock;
    Tolvane::SmartPtr<pavo_windowmanager::IWindow> mCCWindow;
    Tolvane::EventThread* mThread;   // borrowed: the application's
    uint32_t mWidth = 720;           // the plane, on the renderer thread
    uint32_t mHeight = 480;
    uint32_t mDisplayWidth = 720;    // what region positions are given in
    uint32_t mDisplayHeight = 576;
    RegionScaler mScaler;            // on the renderer thread
};

} // namespace pavo_cc

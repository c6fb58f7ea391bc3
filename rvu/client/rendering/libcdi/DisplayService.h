#pragma once

#include "GraphicsBuffer.h"
#include "IDisplayService.h"
#include "IOutputService.h"

#include "kz/EventDispatcher.h"
#include "kz/Mutex.h"
#include "kz/SmartPtr.h"
#include "kz/Vector.h"

#include <memory>

namespace DirectCDI {
class CDIManager;
class Decode;
class Presentation;
} // namespace DirectCDI

namespace pavo_rendering {

class RenderingService;

// Owns the on-screen planes and presents them: the HD plane (surface 1),
// its back buffer (surface 2) where the box double-buffers, and the 720x480
// SD plane (surface 3), each a graphics buffer over an on-screen graphics
// object. Clients draw into getDisplay() and call update(); with double
// buffering the two HD planes then swap, and the HD blender's z-list is
// rewritten on the "displayservice" thread so that the plane just drawn is
// the one shown.
//
// Threads: any caller; the planes are guarded by one recursive lock. With
// double buffering getDisplay and update wait (releasing the lock) until the
// last swap has reached the blender, so nobody draws into the plane on show.
class DisplayService final : public IDisplayService
{
public:
    DisplayService();

    // Once, by the rendering service, after its output service exists. Both
    // are borrowed and outlive this service.
    bool Init(RenderingService* renderingService, IOutputService* outputService);

    IGraphicsBuffer* getDisplay() override;
    IGraphicsBuffer* getSdDisplay() override;
    bool setDisplayPos(const Point& origin) override;
    bool configureDisplay(const RectSize& canvas, const RectSize& display,
                          PixelFormatEnum::PixelFormat format) override;
    bool update(const Rect* rect) override;
    bool setBackgroundColor(Color color) override;
    Color getBackgroundColor() override;
    IGraphicsBuffer* allocateGfxBuffer(const RectSize& size,
                                       PixelFormatEnum::PixelFormat format) override;
    bool waitVSync(int count) override;
    void* getNativeDisplay() override { return nullptr; }
    bool getGraphicsCapabilities(uint32_t& blitOps, uint32_t& clutClutBlits,
                                 uint32_t& videoInputFormats, uint32_t& videoDisplayFormats,
                                 uint32_t& videoStreamCount, uint32_t& clutDestBlits,
                                 std::string& structures3D, bool& setZListSupported) override;
    bool getZList(Tolvane::vector<uint32_t>& list) override;
    bool setZList(const Tolvane::vector<uint32_t>& list) override;
    bool getGraphicsMemoryInfo(uint32_t& total, uint32_t& free) override;
    void setRui3DStructure(uint32_t structure) override;
    void startFrameTracking() override;
    uint32_t stopFrameTracking() override;

private:
    ~DisplayService() override;   // only Release() deletes

    // One plane: its graphics buffer (none when it could not be made) and
    // the surface it lies on.
    class DisplayBuffer final : public Tolvane::RefCount
    {
    public:
        DisplayBuffer(GraphicsBuffer* buffer, uint32_t surface) : mBuffer(buffer), mSurface(surface) {}
        GraphicsBuffer* buffer() const { return mBuffer.get(); }
        uint32_t surface() const { return mSurface; }
        void present() const;   // pushes the plane's pixels to the hardware

    private:
        ~DisplayBuffer() override {}
        Tolvane::SmartPtr<GraphicsBuffer> mBuffer;
        uint32_t mSurface;
    };

    Tolvane::SmartPtr<DisplayBuffer> createCDIGraphicsBuffer(const RectSize& size, uint32_t surface);
    // Surface number of the HD plane on show.
    uint32_t currentDisplaySurfaceLocked() const;
    // Waits, releasing the lock, until the last swap is on show.
    void waitBufferReadyLocked();
    // On the "displayservice" thread: shows the plane update() just swapped in.
    void updateZList();

    RenderingService* mRenderingService;         // borrowed
    IOutputService* mOutputService;              // borrowed
    DirectCDI::CDIManager* mCDIManager;          // borrowed from the rendering service
    DirectCDI::Decode* mDecode;                  // borrowed
    DirectCDI::Presentation* mPresentation;      // borrowed
    Tolvane::SmartPtr<DisplayBuffer> mDisplay;
    Tolvane::SmartPtr<DisplayBuffer> mBackBuffer;   // double buffering only
    Tolvane::SmartPtr<DisplayBuffer> mSdDisplay;
    Point mDisplayOrigin;                        // recorded only
    RectSize mDisplaySize;                       // recorded only
    Tolvane::Mutex mMutex;                       // recursive
    uint32_t mRui3DStructure;
    Tolvane::vector<uint32_t> mZList;            // the last setZList, for the swaps
    Color mBackgroundColor;
    bool mFrameTracking;
    uint32_t mFrameCount;
    bool mBufferReady;                           // false from a swap until it is on show
    Tolvane::Condition mBufferReadyChanged;
    const bool mDoubleBuffering;
    std::unique_ptr<Tolvane::EventThread> mThread;   // "displayservice"; double buffering only
};

} // namespace pavo_rendering

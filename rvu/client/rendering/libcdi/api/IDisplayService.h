#pragma once

#include "IGraphicsBuffer.h"
#include "RenderingTypes.h"

#include "kz/RefCount.h"
#include "kz/Vector.h"

#include <cstdint>
#include <string>

namespace pavo_rendering {

// Z-list entries that name a plane by its role rather than by its surface:
// whichever HD plane is shown at the moment, and the video surface.
enum DisplayZListEntry : uint32_t {
    kZListCurrentDisplay = 0x7FFFFFFF,
    kZListVideo = 0x7FFFFFFE,
};

// The on-screen graphics planes and how they are presented: the HD plane
// (with its back buffer where the box double-buffers), the 720x480 SD plane,
// off-screen buffers, the blenders' background colour and plane order, and
// vertical sync. The window manager, the remote-UI client, the local UI, the
// captions and the still decoder draw through it.
//
// Threads: any caller; every call that touches the planes takes the
// service's lock. With double buffering getDisplay and update block until
// the last swap has been made visible on the service's "displayservice"
// thread, so a client never draws into the plane being shown.
class IDisplayService : public Tolvane::RefCount
{
public:
    // The buffer to draw into (the back buffer with double buffering); null
    // when the plane could not be made. No reference is added.
    virtual IGraphicsBuffer* getDisplay() = 0;
    virtual IGraphicsBuffer* getSdDisplay() = 0;
    virtual bool setDisplayPos(const Point& origin) = 0;
    // Makes the planes that do not exist yet at the output size; planes are
    // never resized here. display and format are not used.
    virtual bool configureDisplay(const RectSize& canvas, const RectSize& display,
                                  PixelFormatEnum::PixelFormat format) = 0;
    // Presents whole planes; the rectangle is not used.
    virtual bool update(const Rect* rect) = 0;
    virtual bool setBackgroundColor(Color color) = 0;
    virtual Color getBackgroundColor() = 0;
    // A new off-screen buffer with a reference count of 0 (the caller takes
    // the first), or null.
    virtual IGraphicsBuffer* allocateGfxBuffer(const RectSize& size,
                                               PixelFormatEnum::PixelFormat format) = 0;
    // Waits for count vertical syncs; 0 returns at once.
    virtual bool waitVSync(int count) = 0;
    // The platform display handle the window manager creates windows on;
    // none on this platform.
    virtual void* getNativeDisplay() = 0;
    virtual bool getGraphicsCapabilities(uint32_t& blitOps, uint32_t& clutClutBlits,
                                         uint32_t& videoInputFormats,
                                         uint32_t& videoDisplayFormats,
                                         uint32_t& videoStreamCount, uint32_t& clutDestBlits,
                                         std::string& structures3D,
                                         bool& setZListSupported) = 0;
    // Plane order as surface numbers or DisplayZListEntry values, in the
    // order the blenders' driver defines.
    virtual bool getZList(Tolvane::vector<uint32_t>& list) = 0;
    virtual bool setZList(const Tolvane::vector<uint32_t>& list) = 0;
    // Total and free bytes of the graphics memory.
    virtual bool getGraphicsMemoryInfo(uint32_t& total, uint32_t& free) = 0;
    // 255: none. Kept for the remote UI; the service does not use it.
    virtual void setRui3DStructure(uint32_t structure) = 0;
    virtual void startFrameTracking() = 0;
    // The number of updates since startFrameTracking.
    virtual uint32_t stopFrameTracking() = 0;
};

} // namespace pavo_rendering

/*
 * Gives the DVB decoder something to draw with when there is no screen. DvbMemoryRendering creates
 * one blitter, one display service and one streaming service in its constructor and lends them out
 * through its getters. Pixels exist only in the buffers MemoryDisplay allocates, so the page
 * update test copies them out in its display observer. That test also sets the streaming member's
 * pts before it feeds each display set.
 */
#pragma once

// A rendering service in plain memory for the DVB decoder where no box
// runs (fuzzing, benchmark): the software blitter, graphics buffers in
// memory and a video clock the caller sets; nothing else.

#include "MemoryBuffer.h"
#include "NullRendering.h"
#include "SetPtsStreaming.h"

#include "BlitterBase.h"
#include "IDisplayService.h"
#include "IRenderingService.h"

#include "kz/SmartPtr.h"
#include "kz/Supports.h"

namespace cc_test {

class MemoryDisplay final : public pavo_rendering::IDisplayService
{
public:
    IGraphicsBuffer* getDisplay() override { return nullptr; }
    IGraphicsBuffer* getSdDisplay() override { return nullptr; }
    bool setDisplayPos(const Point&) override { return false; }
    bool configureDisplay(const RectSize&, const RectSize&, PixelFormatEnum::PixelFormat) override { return false; }
    // Reports success though nothing is shown, so a caller that checks the result carries on.
    bool update(const Rect*) override { return true; }
    bool setBackgroundColor(Color) override { return false; }
    Color getBackgroundColor() override { return Color{0, 0, 0, 0}; }
    IGraphicsBuffer* allocateGfxBuffer(const RectSize& size, PixelFormatEnum::PixelFormat format) override
    {
        ++allocated;
        return new pavo_rendering::testing::MemoryBuffer(size.width, size.height, format);
    }
    bool waitVSync(int) override { return true; }
    void* getNativeDisplay() override { return nullptr; }
    // False comes back with the output arguments untouched, so they hold nothing to read.
    bool getGraphicsCapabilities(uint32_t&, uint32_t&, uint32_t&, uint32_t&, uint32_t&, uint32_t&, std::string&,
                                 bool&) override
    {
        return false;
    }
    bool getZList(Tolvane::vector<uint32_t>&) override { return false; }
    bool setZList(const Tolvane::vector<uint32_t>&) override { return false; }
    bool getGraphicsMemoryInfo(uint32_t&, uint32_t&) override { return false; }
    void setRui3DStructure(uint32_t) override {}
    void startFrameTracking() override {}
    uint32_t stopFrameTracking() override { return 0; }

    // Counts allocation requests, not live buffers: nothing here lowers it when a buffer is
    // released.
    uint64_t allocated = 0;

private:
    // Private, so the object cannot sit on the stack or be deleted directly; it is held through a
    // SmartPtr.
    ~MemoryDisplay() override {}
};

class DvbMemoryRendering final : public pavo_rendering::testing::NullRendering
{
public:
    DvbMemoryRendering()
        : blitter(new pavo_rendering::BlitterBase()), display(new MemoryDisplay()), streaming(new SetPtsStreaming())
    {
    }

    IBlitter* getBlitter() override { return blitter.get(); }
    IDisplayService* getDisplayService() override { return display.get(); }
    IStreamingService* getStreamingService() override { return streaming.get(); }

    Tolvane::SmartPtr<IBlitter> blitter;
    // Kept as the concrete type so that a caller can read the allocation count, which the
    // interface pointer from getDisplayService does not offer.
    Tolvane::SmartPtr<MemoryDisplay> display;
    Tolvane::SmartPtr<SetPtsStreaming> streaming;

private:
    ~DvbMemoryRendering() override {}
};

} // namespace cc_test

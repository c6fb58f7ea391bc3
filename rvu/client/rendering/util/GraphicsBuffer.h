#pragma once

#include "CdiGraphics.h"
#include "CdiGraphicsSource.h"
#include "IBlitter.h"
#include "IGraphicsBuffer.h"

#include <atomic>

namespace pavo_rendering {

// A graphics buffer over one graphics object of the presentation layer: a
// display plane, an off-screen buffer or an I-frame surface. The creator
// initialises it once with exactly one of the Init operations and destroys
// it when that fails.
//
// Threads: one user at a time, the buffer's owner; no lock is held. The
// dirty flag is the exception: a window's buffer is drawn on its owner's
// thread while the screen, updated from any window's thread, reads and
// clears it.
class GraphicsBuffer final : public IGraphicsBuffer
{
public:
    GraphicsBuffer();

    RectSize getSize() override;
    PixelFormatEnum::PixelFormat getPixelFormat() override;
    bool setCLUT(CLUT& clut) override;
    const CLUT& getCLUT() override;                      // always mCLUT, refreshed
    bool lockBuffer(uint8_t*& buffer, uint32_t& pitch) override;
    void unlockBuffer() override;                        // flushes the CPU cache
    bool clear() override;                               // through the shared blitter
    // Release and acquire: whoever sees the flag a drawer set after drawing
    // also sees what it drew.
    void setDirty(bool dirty) override { mDirty.store(dirty, std::memory_order_release); }
    bool isDirty() override { return mDirty.load(std::memory_order_acquire); }

    // A display plane whose on-screen graphics object is already configured.
    bool InitDisplay(DirectCDI::GraphicsSource* source, DirectCDI::Graphics* graphics);
    // An off-screen buffer; RGBA-32 has no graphics format and is refused.
    bool InitMemory(DirectCDI::GraphicsSource* source, const RectSize& size,
                    PixelFormatEnum::PixelFormat format);
    // A still picture on a free I-frame surface.
    bool InitIFrame(DirectCDI::GraphicsSource* source, const RectSize& size);
    // Gives the I-frame surface back early; the buffer is unusable afterwards.
    void releaseIFrameGraphics();

    // The graphics object the hardware blitter is handed for this buffer;
    // null before initialisation.
    DirectCDI::Graphics* getGraphics() const { return mGraphics; }

    // Whole-buffer hardware copy between buffers of one size.
    static bool copyGraphicsBuffer(GraphicsBuffer* src, GraphicsBuffer* dst);

    // The blitter that clear() fills through: the rendering service's shared
    // one, set when the service starts and reset to null when it stops.
    static void setSharedBlitter(IBlitter* blitter);

private:
    ~GraphicsBuffer() override;                          // only Release() deletes

    bool bigEndian() const;

    DirectCDI::Graphics* mGraphics;                      // owned: given back to mSource
    DirectCDI::GraphicsSource* mSource;                  // borrowed: the presentation manager
    CLUT mCLUT;
    std::atomic<bool> mDirty;                            // drawn since its reader last cleared it
};

} // namespace pavo_rendering

#pragma once

#include "CdiGraphics.h"

#include "kz/Mutex.h"

namespace Tolvane {
class BestFitAllocator;
}

namespace DirectCDI {

class ContigMem;

// A buffer in the presentation manager's contiguous memory, drawn by the
// processor and the blitter alike. Its memory comes from the manager's
// best-fit allocator and goes back to it on reconfiguration and
// destruction; a CLUT-8 buffer keeps its colour table in the object.
//
// Threads: any; operations hold the object's lock.
class OffscreenGraphics : public Graphics
{
public:
    // Both borrowed from the presentation manager, which outlives its
    // graphics objects.
    OffscreenGraphics(Tolvane::BestFitAllocator* allocator, ContigMem* contigMem);
    ~OffscreenGraphics() override;

    bool configure(uint32_t width, uint32_t height, uint32_t format) override;
    bool update() override { return true; }
    bool flush() override;                  // the contiguous memory's caches
    uint32_t getWidth() override;
    uint32_t getHeight() override;
    uint32_t getPitch() override;
    uint32_t getBPP() override;
    uint32_t getFormat() override;
    bool setFormat(uint32_t format) override;
    uint32_t getCLUTFormat() override;
    bool setCLUTFormat(uint32_t format) override;
    void* getBuffer() override;
    uint32_t* getCLUT() override;
    bool setCLUT(uint32_t first, Tolvane::vector<unsigned int>& entries) override;
    int getType() override { return kGraphicsOffscreen; }

private:
    void releaseBufferLocked();

    uint32_t mWidth;
    uint32_t mHeight;
    uint32_t mFormat;
    uint32_t mClutFormat;
    void* mBuffer;                          // from mAllocator
    Tolvane::BestFitAllocator* mAllocator;
    uint32_t* mCLUT;                        // owned, 256 entries; CLUT-8 only
    Tolvane::Mutex mLock;
    ContigMem* mContigMem;
};

} // namespace DirectCDI

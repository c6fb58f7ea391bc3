#pragma once

// What composing the screen costs and shows: the pixels the shared blitter
// draws meanwhile, and the display plane's bytes.

#include "IBlitter.h"
#include "IGraphicsBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

// Sums the pixels of every blit the shared blitter runs while it listens.
class PixelCounter final : public pavo_rendering::IBlitStatListener
{
public:
    void handleBlitStats(pavo_rendering::BlitType, uint32_t, uint32_t pixels, bool, bool, bool) override
    {
        count += pixels;
    }
    uint64_t count = 0;
};

// The plane's pixel bytes, row after row, into `bytes`; the read marks it
// drawn on, as any lock does, so the next update composes it whole. A test
// that reads the plane round after round hands the same vector each time:
// a fresh one costs a page-faulting, zeroed allocation per read, which under
// the sanitizers is more than the copy.
inline void planeBytes(pavo_rendering::IGraphicsBuffer* plane, std::vector<uint8_t>& bytes)
{
    uint8_t* memory = nullptr;
    uint32_t pitch = 0;
    EXPECT_TRUE(plane->lockBuffer(memory, pitch));
    const pavo_rendering::RectSize size = plane->getSize();
    const size_t row = size_t(size.width) * 4;
    bytes.resize(memory ? row * size.height : 0);
    // Whole rows with memcpy: the plane is read twice a round in some tests.
    for (uint32_t y = 0; memory && y < size.height; ++y)
        memcpy(bytes.data() + row * y, memory + size_t(y) * pitch, row);
    plane->unlockBuffer();
}

inline std::vector<uint8_t> planeBytes(pavo_rendering::IGraphicsBuffer* plane)
{
    std::vector<uint8_t> bytes;
    planeBytes(plane, bytes);
    return bytes;
}

#pragma once

// What composing the screen costs and shows: the pixels the shared blitter
// draws meanwhile, and the display plane's bytes.

#include "IBlitter.h"
#include "IGraphicsBuffer.h"

#include <gtest/gtest.h>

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

// The plane's pixel bytes, row after row; the read marks it drawn on, as any
// lock does, so the next update composes it whole.
inline std::vector<uint8_t> planeBytes(pavo_rendering::IGraphicsBuffer* plane)
{
    uint8_t* memory = nullptr;
    uint32_t pitch = 0;
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(plane->lockBuffer(memory, pitch));
    const pavo_rendering::RectSize size = plane->getSize();
    for (uint32_t y = 0; memory && y < size.height; ++y)
        bytes.insert(bytes.end(), memory + size_t(y) * pitch, memory + size_t(y) * pitch + size.width * 4);
    plane->unlockBuffer();
    return bytes;
}

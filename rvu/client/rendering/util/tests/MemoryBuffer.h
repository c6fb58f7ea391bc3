#pragma once

#include "IGraphicsBuffer.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace pavo_rendering {
namespace testing {

// A graphics buffer over plain memory, for the blitter's tests and
// benchmark: no presentation layer behind it. Rows are padded to whole
// words, as the presentation layer's are not, so that a loop that reads
// past its row shows up as a wrong pixel rather than going unnoticed.
class MemoryBuffer final : public IGraphicsBuffer
{
public:
    MemoryBuffer(uint32_t width, uint32_t height, PixelFormatEnum::PixelFormat format,
                 uint32_t padBytes = 4)
        : mWidth(width), mHeight(height), mFormat(format)
    {
        mPitch = (width * bytesPerPixel(format) + padBytes + 3) & ~3u;
        mPixels.assign(size_t(mPitch) * height + 1, 0);   // never empty: data() stays valid
        std::memset(&mClut, 0, sizeof mClut);
    }
    ~MemoryBuffer() override {}

    RectSize getSize() override { return RectSize{mWidth, mHeight}; }
    PixelFormatEnum::PixelFormat getPixelFormat() override { return mFormat; }
    bool setCLUT(CLUT& clut) override
    {
        mClut = clut;
        return true;
    }
    const CLUT& getCLUT() override { return mClut; }
    bool lockBuffer(uint8_t*& buffer, uint32_t& pitch) override
    {
        ++locks;
        if (failLock)
            return false;
        buffer = mPixels.data();
        pitch = mPitch;
        return true;
    }
    void unlockBuffer() override { ++unlocks; }
    bool clear() override
    {
        std::fill(mPixels.begin(), mPixels.end(), 0);
        return true;
    }
    void setDirty(bool dirty) override { mDirty = dirty; }
    bool isDirty() override { return mDirty; }

    uint8_t* pixel(uint32_t x, uint32_t y)
    {
        return mPixels.data() + size_t(y) * mPitch + size_t(x) * bytesPerPixel(mFormat);
    }
    uint8_t* data() { return mPixels.data(); }
    uint32_t pitch() const { return mPitch; }
    uint32_t width() const { return mWidth; }
    uint32_t height() const { return mHeight; }
    PixelFormatEnum::PixelFormat format() const { return mFormat; }
    CLUT& clut() { return mClut; }
    const std::vector<uint8_t>& bytes() const { return mPixels; }

    int locks = 0;
    int unlocks = 0;
    bool failLock = false;

private:
    uint32_t mWidth;
    uint32_t mHeight;
    PixelFormatEnum::PixelFormat mFormat;
    uint32_t mPitch;
    std::vector<uint8_t> mPixels;
    CLUT mClut;
    bool mDirty = false;
};

} // namespace testing
} // namespace pavo_rendering

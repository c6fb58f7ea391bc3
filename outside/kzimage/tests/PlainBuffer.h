/*
 * Gives decoder tests a picture whose bytes they can inspect. The static allocator hands
 * decodeBytes a heap object, the decoder writes through the pointer and pitch from lockBuffer, and
 * the test reads single pixels back with at.
 */
#pragma once

// A graphics buffer over plain memory for the decoder's tests, with rows
// padded so that a decoder writing past its row shows as a wrong pixel.

#include "IGraphicsBuffer.h"

#include <cstring>
#include <vector>

class PlainBuffer final : public pavo_rendering::IGraphicsBuffer
{
public:
    // Width 10 gives a pitch of 48, 40 pixel bytes and 8 of padding. The fill of 0xAB marks bytes
    // nobody wrote, and the extra byte keeps the vector non-empty for height 0.
    PlainBuffer(uint32_t width, uint32_t height)
        : mWidth(width), mHeight(height), mPitch(width * 4 + 8), mPixels(size_t(mPitch) * height + 1, 0xAB)
    {
        memset(&mClut, 0, sizeof mClut);
    }

    // For KZImageDecoder::decodeBytes.
    static pavo_rendering::IGraphicsBuffer* allocate(void*, uint32_t width, uint32_t height)
    {
        return new PlainBuffer(width, height);
    }

    pavo_rendering::RectSize getSize() override { return pavo_rendering::RectSize{mWidth, mHeight}; }
    pavo_rendering::PixelFormatEnum::PixelFormat getPixelFormat() override
    {
        return pavo_rendering::PixelFormatEnum::kPixelFormatARGB32;
    }
    bool setCLUT(pavo_rendering::CLUT& clut) override
    {
        mClut = clut;
        return true;
    }
    const pavo_rendering::CLUT& getCLUT() override { return mClut; }
    bool lockBuffer(uint8_t*& buffer, uint32_t& pitch) override
    {
        buffer = mPixels.data();
        pitch = mPitch;
        return true;
    }
    void unlockBuffer() override {}
    bool clear() override
    {
        std::fill(mPixels.begin(), mPixels.end(), 0);
        return true;
    }

    const uint8_t* at(uint32_t x, uint32_t y) const { return mPixels.data() + size_t(y) * mPitch + x * 4; }

private:
    // The constructor sizes mPixels from mPitch, so mPitch must stay declared first.
    uint32_t mWidth, mHeight, mPitch;
    std::vector<uint8_t> mPixels;
    pavo_rendering::CLUT mClut;
};

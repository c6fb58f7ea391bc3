/*
 * Lends a plain byte vector to a decoder as its picture memory. A test names the decoder node with
 * attach and sizes the memory with configure, in either order, and the decoder then draws through
 * the pointer that decodePictureLocked hands out. The simulator's mutex guards all of this:
 * attach, configure and pixels take it themselves, so call them without holding it, while
 * decodePictureLocked leaves that to its caller.
 */
#pragma once

#include "cdisim/DecodeTarget.h"
#include "cdisim/Simulator.h"

#include <mutex>
#include <string>
#include <vector>

// Pixel memory that a decoder can be attached to, standing in for a
// surface: tests read back what the decoder drew. Formats of 4 bytes a
// pixel, or 3 for RGB24 (0x200).
class PictureTargetStub : public cdisim::DecodeTarget
{
public:
    void attach(const std::string& decoderNode)
    {
        std::lock_guard<std::mutex> guard(cdisim::Simulator::instance().mutex());
        mDecoder = decoderNode;
    }

    void configure(uint32_t width, uint32_t height, uint32_t format, bool bigEndian = false)
    {
        std::lock_guard<std::mutex> guard(cdisim::Simulator::instance().mutex());
        mWidth = width;
        mHeight = height;
        mFormat = format;
        mBigEndian = bigEndian;
        // bytesPerPixel reads mFormat, so the format must be stored first. A 4 by 2 picture takes
        // 24 bytes at 0x200 and 32 otherwise.
        mPixels.assign(size_t(width) * height * bytesPerPixel(), 0);
        mStamp = nextStamp();
    }

    std::vector<uint8_t> pixels() const
    {
        std::lock_guard<std::mutex> guard(cdisim::Simulator::instance().mutex());
        return mPixels;
    }

    uint32_t bytesPerPixel() const { return mFormat == 0x200 ? 3 : 4; }

    bool decodePictureLocked(const std::string& decoderNode, cdisim::DecodePicture& picture) override
    {
        if (decoderNode != mDecoder || mPixels.empty())
            return false;
        // This pointer goes stale at the next configure, which may reallocate the vector.
        picture.data = mPixels.data();
        picture.pitch = mWidth * bytesPerPixel();
        picture.width = mWidth;
        picture.height = mHeight;
        picture.layout = layoutOf(mFormat, mBigEndian);
        picture.stamp = mStamp;
        return true;
    }

private:
    std::string mDecoder;
    uint32_t mWidth = 0;
    uint32_t mHeight = 0;
    uint32_t mFormat = 0;
    bool mBigEndian = false;
    uint64_t mStamp = 0;
    std::vector<uint8_t> mPixels;
};

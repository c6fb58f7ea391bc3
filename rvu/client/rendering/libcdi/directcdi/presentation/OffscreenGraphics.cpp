/*
 * Keeps a picture buffer in contiguous memory and, for CLUT-8, a 256-entry colour table on the
 * heap. configure() does the allocating: it takes bytes per pixel from Surface::allocationBytes,
 * gets the block from the borrowed allocator and records size and format once everything has
 * succeeded. Until then getBuffer() gives null and width and height are 0. The later setters
 * change how the same memory is read, not how much there is. flush() goes to the contiguous memory
 * as a whole rather than to this one buffer.
 */
#include "directcdi/presentation/OffscreenGraphics.h"

#include "directcdi/ContigMem.h"
#include "directcdi/presentation/OnscreenGraphics.h"
#include "directcdi/presentation/Surface.h"

#include "kz/BestFitAllocator.h"
#include "kz/Log.h"

#include <cstring>

KZ_LOG_MODULE()

namespace DirectCDI {

OffscreenGraphics::OffscreenGraphics(Tolvane::BestFitAllocator* allocator, ContigMem* contigMem)
    : mWidth(0),
      mHeight(0),
      mFormat(kGraphicsFormat0x4000),
      mClutFormat(kGraphicsFormat0x4000),
      mBuffer(nullptr),
      mAllocator(allocator),
      mCLUT(nullptr),
      mLock(true),
      mContigMem(contigMem)
{
}

OffscreenGraphics::~OffscreenGraphics()
{
    delete[] mCLUT;
    releaseBufferLocked();
}

// Run with mLock held, or from the destructor, when no other user may be left. Clearing mBuffer
// makes a second call do nothing.
void OffscreenGraphics::releaseBufferLocked()
{
    if (mBuffer && mAllocator)
        mAllocator->free(mBuffer);
    mBuffer = nullptr;
}

bool OffscreenGraphics::configure(uint32_t width, uint32_t height, uint32_t format)
{
    Tolvane::AutoLock lock(mLock);
    const uint32_t bytes = Surface::allocationBytes(format);
    // The same size at the same bytes per pixel keeps the block and its pixels: 0x4000 to 0x200000
    // is 4 bytes both times. A change to CLUT-8 goes from 4 bytes to 1 and allocates anew, so this
    // path cannot leave a CLUT-8 buffer without its table.
    if (mBuffer && width == mWidth && height == mHeight && bytes == Surface::allocationBytes(mFormat)) {
        mFormat = format;
        return true;
    }
    // The old block goes back first so that its space can serve the new one; a failure from here
    // on leaves no buffer and a size of 0 by 0.
    releaseBufferLocked();
    mWidth = 0;
    mHeight = 0;
    // A size that does not fit in memory at all is refused like one the
    // allocator cannot place.
    const uint64_t size = uint64_t(width) * height * bytes;
    if (mAllocator && size > 0 && size <= SIZE_MAX / 2)
        mBuffer = mAllocator->allocate(static_cast<size_t>(size));
    if (!mBuffer) {
        KZ_LOG(2, "Couldn't allocate memory");
        return false;
    }
    delete[] mCLUT;
    mCLUT = nullptr;
    if (format == kGraphicsFormatCLUT8) {
        mCLUT = newColourTable();
        if (!mCLUT) {
            releaseBufferLocked();
            return false;
        }
    }
    mWidth = width;
    mHeight = height;
    mFormat = format;
    return true;
}

bool OffscreenGraphics::flush()
{
    return mContigMem && mContigMem->flush();
}

uint32_t OffscreenGraphics::getWidth()
{
    Tolvane::AutoLock lock(mLock);
    return mWidth;
}

uint32_t OffscreenGraphics::getHeight()
{
    Tolvane::AutoLock lock(mLock);
    return mHeight;
}

// getFormat() takes mLock again underneath getBPP(), so the mutex has to be recursive.
uint32_t OffscreenGraphics::getPitch()
{
    Tolvane::AutoLock lock(mLock);
    return mWidth * getBPP();
}

uint32_t OffscreenGraphics::getBPP()
{
    return graphicsBytesPerPixel(getFormat());
}

uint32_t OffscreenGraphics::getFormat()
{
    Tolvane::AutoLock lock(mLock);
    return mFormat;
}

bool OffscreenGraphics::setFormat(uint32_t format)
{
    Tolvane::AutoLock lock(mLock);
    if (!isSamePitchFormatSwitch(mFormat, format))
        return false;
    mFormat = format;
    return true;
}

uint32_t OffscreenGraphics::getCLUTFormat()
{
    Tolvane::AutoLock lock(mLock);
    return mClutFormat;
}

bool OffscreenGraphics::setCLUTFormat(uint32_t format)
{
    Tolvane::AutoLock lock(mLock);
    if (!isCLUTFormat(format)) {
        KZ_LOG(2, "Unsupported format");
        return false;
    }
    mClutFormat = format;
    return true;
}

void* OffscreenGraphics::getBuffer()
{
    Tolvane::AutoLock lock(mLock);
    return mBuffer;
}

uint32_t* OffscreenGraphics::getCLUT()
{
    Tolvane::AutoLock lock(mLock);
    return mCLUT;
}

bool OffscreenGraphics::setCLUT(uint32_t first, Tolvane::vector<unsigned int>& entries)
{
    Tolvane::AutoLock lock(mLock);
    if (mFormat != kGraphicsFormatCLUT8 || !mCLUT) {
        KZ_LOG(2, "Pixel format of buffer is not of type CLUT");
        return false;
    }
    // The sum is made in 64 bits: first 250 with 6 entries reaches 256 and fits, with 7 it reaches
    // 257 and is refused.
    if (uint64_t(first) + entries.size() > 256) {
        KZ_LOG(2, "Number of entries is too large to add [(%u + %zu) > %u]", first, size_t(entries.size()),
               256u);
        return false;
    }
    if (!entries.empty())
        std::memcpy(mCLUT + first, entries.begin(), entries.size() * sizeof(uint32_t));
    return true;
}

} // namespace DirectCDI

/*
 * Puts the Graphics interface over a borrowed Surface, forwarding size, format, pixels and updates
 * to it under this object's own lock. With no surface, the getters answer 0 or null and the
 * operations fail. The colour table is the one piece of picture state held here: setCLUT() writes
 * the local copy and then passes the same range to the surface. Calls take this object's lock
 * first and the surface's second. The two helpers at the top also serve off-screen buffers.
 */
#include "directcdi/presentation/OnscreenGraphics.h"

#include "directcdi/presentation/Surface.h"

#include "kz/Log.h"

#include <cstring>
#include <new>

KZ_LOG_MODULE()

namespace DirectCDI {

uint32_t graphicsBytesPerPixel(uint32_t format)
{
    const uint32_t bytes = graphicsFormatBytes(format);
    if (bytes == 0)
        KZ_LOG(2, "Unknown format");
    return bytes;
}

uint32_t* newColourTable()
{
    // The empty parentheses zero the entries; nothrow turns a shortage into the null that callers
    // test for.
    uint32_t* table = new (std::nothrow) uint32_t[256]();
    if (!table)
        KZ_LOG(2, "Couldn't allocate memory for CLUT");
    return table;
}

OnscreenGraphics::OnscreenGraphics(Surface* surface) : mSurface(surface), mCLUT(nullptr), mLock(true) {}

OnscreenGraphics::~OnscreenGraphics()
{
    delete[] mCLUT;
}

bool OnscreenGraphics::configure(uint32_t width, uint32_t height, uint32_t format)
{
    Tolvane::AutoLock lock(mLock);
    // The table is made before the surface is touched, so a shortage of memory leaves the
    // surface's configuration as it was. A CLUT-8 configuration starts again from a zeroed table.
    if (format == kGraphicsFormatCLUT8) {
        delete[] mCLUT;
        mCLUT = newColourTable();
        if (!mCLUT)
            return false;
    }
    return mSurface && mSurface->configure(width, height, format);
}

bool OnscreenGraphics::update()
{
    Tolvane::AutoLock lock(mLock);
    return mSurface && mSurface->update();
}

uint32_t OnscreenGraphics::getWidth()
{
    Tolvane::AutoLock lock(mLock);
    return mSurface ? mSurface->getWidth() : 0;
}

uint32_t OnscreenGraphics::getHeight()
{
    Tolvane::AutoLock lock(mLock);
    return mSurface ? mSurface->getHeight() : 0;
}

// Takes the recursive lock again through getWidth() and getFormat(), so width and format belong
// together. 720 pixels of 4 bytes give 2880.
uint32_t OnscreenGraphics::getPitch()
{
    Tolvane::AutoLock lock(mLock);
    return getWidth() * getBPP();
}

uint32_t OnscreenGraphics::getBPP()
{
    return graphicsBytesPerPixel(getFormat());
}

uint32_t OnscreenGraphics::getFormat()
{
    Tolvane::AutoLock lock(mLock);
    return mSurface ? mSurface->getFormat() : 0;
}

bool OnscreenGraphics::setFormat(uint32_t format)
{
    Tolvane::AutoLock lock(mLock);
    return mSurface && mSurface->setFormat(format);
}

uint32_t OnscreenGraphics::getCLUTFormat()
{
    Tolvane::AutoLock lock(mLock);
    return mSurface ? mSurface->getCLUTFormat() : 0;
}

bool OnscreenGraphics::setCLUTFormat(uint32_t format)
{
    Tolvane::AutoLock lock(mLock);
    return mSurface && mSurface->setCLUTFormat(format);
}

void* OnscreenGraphics::getBuffer()
{
    Tolvane::AutoLock lock(mLock);
    return mSurface ? mSurface->getBuffer() : nullptr;
}

uint32_t* OnscreenGraphics::getCLUT()
{
    Tolvane::AutoLock lock(mLock);
    return mCLUT;
}

bool OnscreenGraphics::setCLUT(uint32_t first, Tolvane::vector<unsigned int>& entries)
{
    Tolvane::AutoLock lock(mLock);
    // Both tests are needed: a table from an earlier CLUT-8 configuration outlives a change to
    // another format.
    if (getFormat() != kGraphicsFormatCLUT8 || !mCLUT) {
        KZ_LOG(2, "Pixel format of buffer is not of type CLUT");
        return false;
    }
    // Summed wide, so that a huge first index cannot wrap around.
    if (uint64_t(first) + entries.size() > 256) {
        KZ_LOG(2, "Number of entries is too large to add");
        return false;
    }
    if (!entries.empty())
        std::memcpy(mCLUT + first, entries.begin(), entries.size() * sizeof(uint32_t));
    return mSurface && mSurface->setCLUT(first, entries);
}

} // namespace DirectCDI

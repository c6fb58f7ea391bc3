/*
 * Presents a borrowed Surface through the Graphics interface. Size, configuration and decoder
 * attachment are passed on to the surface, while the pixel format is kept here and decides bytes
 * per pixel and pitch. Without a surface the sizes read as 0 and configuring fails.
 */
#include "directcdi/presentation/IFrameGraphics.h"

#include "directcdi/presentation/OnscreenGraphics.h"
#include "directcdi/presentation/Surface.h"

namespace DirectCDI {

IFrameGraphics::IFrameGraphics(Surface* surface)
    : mSurface(surface), mFormat(kGraphicsFormat0x4000), mLock(true), mDecoderAttached(false)
{
}

IFrameGraphics::~IFrameGraphics() = default;

bool IFrameGraphics::configure(uint32_t width, uint32_t height, uint32_t format)
{
    Tolvane::AutoLock lock(mLock);
    mFormat = format;
    return mSurface && mSurface->configure(width, height, format);
}

uint32_t IFrameGraphics::getWidth()
{
    Tolvane::AutoLock lock(mLock);
    return mSurface ? mSurface->getWidth() : 0;
}

uint32_t IFrameGraphics::getHeight()
{
    Tolvane::AutoLock lock(mLock);
    return mSurface ? mSurface->getHeight() : 0;
}

// Computed, not asked from the surface: a width of 720 at 4 bytes per pixel gives 2880.
uint32_t IFrameGraphics::getPitch()
{
    return getWidth() * getBPP();
}

uint32_t IFrameGraphics::getBPP()
{
    return graphicsBytesPerPixel(getFormat());
}

uint32_t IFrameGraphics::getFormat()
{
    Tolvane::AutoLock lock(mLock);
    return mFormat;
}

// Changes only the stored format; the surface itself gets a format through configure().
bool IFrameGraphics::setFormat(uint32_t format)
{
    Tolvane::AutoLock lock(mLock);
    mFormat = format;
    return true;
}

bool IFrameGraphics::isDecoderAttached()
{
    Tolvane::AutoLock lock(mLock);
    return mDecoderAttached;
}

bool IFrameGraphics::attachDecoder(const char* path)
{
    Tolvane::AutoLock lock(mLock);
    mDecoderAttached = true;
    return mSurface && mSurface->attachDecoder(path);
}

} // namespace DirectCDI

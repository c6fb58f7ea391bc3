/*
 * Drives the blender through driver requests: output canvas, background colour, z-list and 3D
 * modes. The capabilities must be read by initialize() first, because they set the length that
 * setZList() pads to and the value getMaxZListEntries() returns. A copy of the z-list is kept
 * here, so getZList() answers from memory without asking the driver.
 */
#include "directcdi/presentation/Blender.h"

#include "cdi/cdi_surface.h"
#include "kz/Log.h"

KZ_LOG_MODULE()

namespace DirectCDI {

Blender::Blender() : Device(CDI_NODE_BLENDER, -1), mZList(32), mCaps() {}

Blender::~Blender()
{
    close();
}

// The setters called at the end take mLock again while this method holds it, so the lock has to be
// recursive. They run in order and stop at the first failure.
bool Blender::initialize()
{
    Tolvane::AutoLock lock(mLock);
    if (request(BLENDER_GET_CAPS, &mCaps) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    Tolvane::vector<unsigned char> list;
    list.push_back(1);
    return setCanvasDimensions(720, 480) && setZList(list) && setBackgroundColor(0);
}

bool Blender::setCanvasDimensions(uint32_t width, uint32_t height)
{
    Tolvane::AutoLock lock(mLock);
    BlenderCanvas_cdi canvas{width, height};
    if (request(BLENDER_SET_CANVAS, &canvas) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    return true;
}

bool Blender::setBackgroundColor(uint32_t colour)
{
    Tolvane::AutoLock lock(mLock);
    BlenderBackground_cdi background{CDI_FORMAT_ARGB32_NPM, colour};
    if (request(BLENDER_SET_BACKGROUND, &background) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    return true;
}

// The request passes a bare pointer with no length, so the list is padded to the full maximum.
// With a maximum of 4, {1} becomes {1, 255, 255, 255}. Until the capabilities are read the maximum
// is 0 and only an empty list passes.
bool Blender::setZList(const Tolvane::vector<unsigned char>& list)
{
    Tolvane::AutoLock lock(mLock);
    const unsigned maximum = mCaps.maxZListEntries;
    if (list.size() > maximum) {
        KZ_LOG(2, "ZList is too large");
        return false;
    }
    mZList.clear();
    for (unsigned i = 0; i < maximum; ++i)
        mZList.push_back(i < list.size() ? list[i] : BLENDER_ZLIST_UNUSED);
    if (request(BLENDER_SET_ZLIST, maximum > 0 ? mZList.begin() : nullptr) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    return true;
}

bool Blender::getZList(Tolvane::vector<unsigned char>& list)
{
    Tolvane::AutoLock lock(mLock);
    list = mZList;
    return true;
}

bool Blender::waitVSync(int value)
{
    if (requestValue(BLENDER_WAIT_VSYNC, static_cast<uint32_t>(value)) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    return true;
}

// Shared by both 3D setters, which supply the request code and upper bound. Mode 0 is refused
// before the lock is taken.
bool Blender::set3DMode(unsigned long code, uint32_t mode, uint32_t highest)
{
    if (mode < 1 || mode > highest)
        return false;
    Tolvane::AutoLock lock(mLock);
    Blender3DMode_cdi record{mode};
    if (request(code, &record) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    return true;
}

bool Blender::set3DVideoMode(uint32_t mode)
{
    return set3DMode(BLENDER_SET_3D_VIDEO_MODE, mode, 64);
}

bool Blender::set3DGraphicMode(uint32_t mode)
{
    return set3DMode(BLENDER_SET_3D_GRAPHIC_MODE, mode, 4);
}

uint8_t Blender::getMaxZListEntries() const
{
    Tolvane::AutoLock lock(mLock);
    return mCaps.maxZListEntries;
}

} // namespace DirectCDI

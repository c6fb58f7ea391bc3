/*
 * Drives one display surface node by ioctl and keeps its pixels mapped into the process. Opening
 * reads the capabilities, and configure() uses them to decide whether to map, so it has to come
 * after open(). A null mMapped means that there is no mapping, whatever mMappedSize holds.
 * update() pushes the mapped pixels out, while setFormat() and setCLUTFormat() change just the
 * recorded format, with no request to the driver. The format checks at the top are shared with
 * off-screen buffers.
 */
#include "directcdi/presentation/Surface.h"

#include "cdi/cdi_sys.h"
#include "kz/Log.h"

#include <fcntl.h>
#include <sys/mman.h>

#include <string>

KZ_LOG_MODULE()

namespace DirectCDI {

namespace {

// Formats in the same non-zero group can replace each other over the same pixels; 0 marks a format
// that cannot take part in a switch at all, so even CLUT-8 to CLUT-8 is refused.
int pitchGroup(uint32_t format)
{
    if (format == CDI_FORMAT_ARGB32_NPM || format == CDI_FORMAT_ARGB32)
        return 1;
    if (format == CDI_FORMAT_BGRA32_NPM || format == CDI_FORMAT_BGRA32)
        return 2;
    return 0;
}

} // namespace

bool isSamePitchFormatSwitch(uint32_t from, uint32_t to)
{
    const int a = pitchGroup(from);
    const int b = pitchGroup(to);
    if (a == 0 || b == 0) {
        KZ_LOG(2, "Unsupported format switch");
        return false;
    }
    if (a != b) {
        KZ_LOG(2, "New format does not have the same pitch as old format");
        return false;
    }
    return true;
}

bool isCLUTFormat(uint32_t format)
{
    return format == CDI_FORMAT_ARGB32_NPM || format == CDI_FORMAT_ARGB32 ||
           format == CDI_FORMAT_BGRA32_NPM || format == CDI_FORMAT_BGRA32;
}

Surface::Surface()
    : Device(CDI_NODE_SURFACE, -1),
      mCaps(),
      mWidth(0),
      mHeight(0),
      mFormat(CDI_FORMAT_ARGB32),
      mClutFormat(CDI_FORMAT_ARGB32),
      mMappedSize(0),
      mMapped(nullptr)
{
}

// Closed here and not left to the base class: once this destructor has ended, a virtual call no
// longer reaches Surface::onClose() and the mapping would stay.
Surface::~Surface()
{
    close();
}

void Surface::onOpen()
{
    Tolvane::AutoLock lock(mLock);
    if (request(SURFACE_GET_CAPS, &mCaps) < 0)
        KZ_LOG(3, "ioctl failed");
}

void Surface::onClose()
{
    Tolvane::AutoLock lock(mLock);
    unmapLocked();
    mWidth = 0;
    mHeight = 0;
    mFormat = CDI_FORMAT_ARGB32;
}

// Needs the device lock. On failure mMapped is kept, so the pixels stay reachable and a later call
// can try again.
bool Surface::unmapLocked()
{
    if (!mMapped)
        return true;
    if (cdi_munmap(mMapped, mMappedSize) != 0) {
        KZ_LOG(2, "Surface munmap failed");
        return false;
    }
    mMapped = nullptr;
    return true;
}

// Asks the driver afresh into the caller's structure and leaves mCaps alone. The flag names are
// put together only when level 7 is logged: 0xC0 reads " READ WRITE".
bool Surface::getSurfaceCapsEx(SurfaceCaps_cdi& caps)
{
    Tolvane::AutoLock lock(mLock);
    if (request(SURFACE_GET_CAPS, &caps) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    if (KZ_LOG_ON(7)) {
        static const char* const kNames[] = {" VIDEO", " IFRAME", " INPUT", " OUTPUT", " BLENDER",
                                             " WINDOW", " READ", " WRITE", " GLOBAL", " INVALIDATE"};
        std::string names;
        for (unsigned bit = 0; bit < 10; ++bit)
            if (caps.flags & (1u << bit))
                names += kNames[bit];
        KZ_LOG(7, "SURFACE_CAPS[0x%8.8x]: %s", caps.flags, names.c_str());
    }
    return true;
}

bool Surface::attachDecoder(const char* path)
{
    Tolvane::AutoLock lock(mLock);
    if (!path)
        return false;
    // The length counts the terminating zero, so a path of 20 characters is sent as 21.
    CDIAttachSource_cdi source{path, static_cast<uint32_t>(std::char_traits<char>::length(path) + 1)};
    if (request(SURFACE_ATTACH_DECODER, &source) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    return true;
}

bool Surface::configure(uint32_t width, uint32_t height, uint32_t format)
{
    Tolvane::AutoLock lock(mLock);
    if (!unmapLocked())
        return false;
    // Set only after the old mapping is gone, because munmap needs the old length. 720 by 480
    // takes 1382400 bytes at 4 per pixel and 345600 in CLUT-8.
    mMappedSize = size_t(width) * height * allocationBytes(format);
    KZ_LOG(5, "Surface Config: width=%d, height=%d, format=%08X, clutfmt=%08X, pixfmt=%08X", width, height,
           format, CDI_FORMAT_ARGB32, format);
    SurfaceConfiguration_cdi config{format, CDI_FORMAT_ARGB32, width, height};
    if (request(SURFACE_CONFIGURE, &config) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    // Recorded once the driver has accepted; a refusal leaves the previous size and format, but
    // the old mapping is already gone.
    mWidth = width;
    mHeight = height;
    mFormat = format;
    // Surface 4, and any surface that can be neither read nor written, is configured without a
    // mapping. That counts as success, yet getBuffer() stays null and update() fails.
    if (mIndex == 4 || (mCaps.flags & (SURFACE_CAP_READ | SURFACE_CAP_WRITE)) == 0)
        return true;
    void* mapped = cdi_mmap(nullptr, mMappedSize, PROT_READ | PROT_WRITE, MAP_SHARED, mFd, 0);
    // mmap reports failure with MAP_FAILED, which is not null, so the result is checked before it
    // reaches mMapped.
    if (mapped == MAP_FAILED) {
        KZ_LOG(3, "Couldn't memory map surface %d", mIndex);
        return false;
    }
    mMapped = mapped;
    return true;
}

bool Surface::setCLUT(uint32_t first, const Tolvane::vector<unsigned int>& entries)
{
    Tolvane::AutoLock lock(mLock);
    // The second field is the end of the range, one past the last entry: 4 entries from 16 give 16
    // and 20.
    SurfaceCLUT_cdi table{first, first + entries.size(), entries.empty() ? nullptr : entries.begin()};
    if (request(SURFACE_SET_CLUT, &table) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    return true;
}

bool Surface::setWindows(SurfaceWindows_cdi& windows)
{
    Tolvane::AutoLock lock(mLock);
    if (request(SURFACE_SET_WINDOWS, &windows) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    return true;
}

bool Surface::blankVideo(bool blank)
{
    Tolvane::AutoLock lock(mLock);
    if (requestValue(SURFACE_BLANK_VIDEO, blank ? 1 : 0) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    return true;
}

bool Surface::update()
{
    Tolvane::AutoLock lock(mLock);
    if (!mMapped) {
        KZ_LOG(2, "Surface is not mapped");
        return false;
    }
    if (cdi_msync(mMapped, mMappedSize, MS_SYNC) != 0) {
        KZ_LOG(2, "Couldn't update Surface");
        return false;
    }
    return true;
}

bool Surface::setFormat(uint32_t format)
{
    Tolvane::AutoLock lock(mLock);
    if (!isSamePitchFormatSwitch(mFormat, format))
        return false;
    mFormat = format;
    return true;
}

bool Surface::setCLUTFormat(uint32_t format)
{
    Tolvane::AutoLock lock(mLock);
    if (!isCLUTFormat(format)) {
        KZ_LOG(2, "Unsupported format");
        return false;
    }
    mClutFormat = format;
    return true;
}

uint32_t Surface::getWidth() const
{
    Tolvane::AutoLock lock(mLock);
    return mWidth;
}

uint32_t Surface::getHeight() const
{
    Tolvane::AutoLock lock(mLock);
    return mHeight;
}

uint32_t Surface::getFormat() const
{
    Tolvane::AutoLock lock(mLock);
    return mFormat;
}

uint32_t Surface::getCLUTFormat() const
{
    Tolvane::AutoLock lock(mLock);
    return mClutFormat;
}

void* Surface::getBuffer() const
{
    Tolvane::AutoLock lock(mLock);
    return mMapped;
}

// The size is computed even for a surface that is not mapped, so 0 is given until there is a
// mapping.
size_t Surface::getMappedSize() const
{
    Tolvane::AutoLock lock(mLock);
    return mMapped ? mMappedSize : 0;
}

} // namespace DirectCDI

#pragma once

#include "directcdi/Device.h"

#include "cdi/cdi_surface.h"
#include "kz/Vector.h"

#include <cstddef>

namespace DirectCDI {

// One display surface ("/dev/vaz/surface<n>"): a graphics plane, the video
// surface or an I-frame surface. Opening it reads its capabilities;
// configuring it sets size and pixel format and maps its pixels when the
// surface can be read or written, so that its graphics objects draw straight
// into the shared mapping. Closing unmaps.
//
// Threads: any; every operation holds the device lock.
class Surface : public Device
{
public:
    Surface();                       // the node's index is given to open()
    ~Surface() override;

    void onOpen() override;          // reads the capabilities (a failure is only logged)
    void onClose() override;         // unmaps and forgets the configuration

    bool getSurfaceCapsEx(SurfaceCaps_cdi& caps);
    const SurfaceCaps_cdi& getCaps() const { return mCaps; }
    bool attachDecoder(const char* path);
    bool configure(uint32_t width, uint32_t height, uint32_t format);
    bool setCLUT(uint32_t first, const Tolvane::vector<unsigned int>& entries);
    bool setWindows(SurfaceWindows_cdi& windows);
    bool blankVideo(bool blank);
    bool update();                   // pushes the mapped pixels (msync)
    // Only within one same-pitch group: 0x2 with 0x4000, 0x100000 with 0x200000.
    bool setFormat(uint32_t format);
    bool setCLUTFormat(uint32_t format);

    uint32_t getWidth() const;
    uint32_t getHeight() const;
    uint32_t getFormat() const;
    uint32_t getCLUTFormat() const;
    void* getBuffer() const;         // null while not mapped
    size_t getMappedSize() const;

    // Bytes a surface or buffer of this format takes per pixel when memory
    // is set aside for it: 1 for CLUT-8, 4 for every other format.
    static uint32_t allocationBytes(uint32_t format) { return format == CDI_FORMAT_CLUT8 ? 1 : 4; }

private:
    bool unmapLocked();

    SurfaceCaps_cdi mCaps;
    uint32_t mWidth;
    uint32_t mHeight;
    uint32_t mFormat;
    uint32_t mClutFormat;
    size_t mMappedSize;
    void* mMapped;
};

// Whether a format switch keeps the pitch: within {0x2, 0x4000} or
// {0x100000, 0x200000}. Logs the refusal ("New format does not have the same
// pitch as old format" or "Unsupported format switch") when not.
bool isSamePitchFormatSwitch(uint32_t from, uint32_t to);
// The colour-table formats a graphics object accepts.
bool isCLUTFormat(uint32_t format);

} // namespace DirectCDI

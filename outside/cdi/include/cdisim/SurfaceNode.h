#pragma once

#include "cdi/cdi_surface.h"
#include "cdisim/DecodeTarget.h"
#include "cdisim/GraphicsPixels.h"
#include "cdisim/NodeModel.h"
#include "cdisim/SharedMemory.h"

#include <string>
#include <vector>

namespace cdisim {

// One display surface "/dev/vaz/surface<n>": the video surface (0), a
// graphics plane (1 to 3) or an I-frame surface (4 to 6). Configuring it
// gives it pixel memory, which the caller maps when the surface can be read
// or written, and which the blenders and the blitter reach directly; a
// reconfigured surface gets fresh, cleared memory. Its colour table, video
// windows, blanking and attached decoder are kept as the driver was told; a
// decoder attached to an I-frame surface draws its pictures into its
// memory, while the video surface's pictures are the video decoder's, which
// the blenders place by the windows (BlenderNode).
class SurfaceNode : public NodeModel, public DecodeTarget
{
public:
    // Three I-frame surfaces follow the four display surfaces.
    static constexpr unsigned kSurfaces = 7;
    static constexpr uint32_t kMaxSide = 8192;

    SurfaceNode(unsigned index, const SurfaceCaps_cdi& caps);

    // What a surface of this index reports on a fresh box.
    static SurfaceCaps_cdi defaultCaps(unsigned index);

    // --- control (each takes the simulator's lock)
    void setCaps(const SurfaceCaps_cdi& caps);
    SurfaceConfiguration_cdi configuration() const;   // zero size until configured
    std::vector<uint8_t> pixels() const;              // a copy of the pixel memory
    std::vector<uint32_t> clut() const;
    SurfaceWindows_cdi windows() const;
    bool videoBlanked() const;
    std::string decoder() const;                      // "" until attached
    // Writes a pixel as the hardware would (tests that play a decoder).
    bool setPixel(uint32_t x, uint32_t y, const Argb& premultiplied);

    // --- for the other graphics models (the simulator's lock held): the
    // surface's memory, false while it has none
    bool bufferLocked(PixelBuffer& buffer);
    unsigned index() const { return mIndex; }
    // A video surface: where the attached decoder's pictures show. False
    // for any other surface.
    struct VideoPlane {
        std::string decoder;            // "" while none is attached
        SurfaceWindows_cdi windows{};   // as the driver was told
        bool blanked = false;
    };
    bool videoPlaneLocked(VideoPlane& plane) const;

    // --- for the decoders (the simulator's lock held)
    bool decodePictureLocked(const std::string& decoderNode, DecodePicture& picture) override;

    // --- driver hooks
    int ioctl(OpenFile& file, uint32_t request, void* argument) override;
    int mmap(OpenFile& file, size_t length, int prot, int flags, off_t offset,
             void** address) override;

private:
    int configureLocked(const SurfaceConfiguration_cdi& config);

    const unsigned mIndex;
    SurfaceCaps_cdi mCaps;
    SurfaceConfiguration_cdi mConfig{};
    SharedMemory mMemory;
    std::vector<uint32_t> mClut;
    SurfaceWindows_cdi mWindows{};
    bool mBlanked = false;
    std::string mDecoder;
    uint64_t mStamp = 0;   // of the last configuration
};

} // namespace cdisim

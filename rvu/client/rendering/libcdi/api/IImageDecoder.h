#pragma once

#include "kz/KZCOM.h"

namespace Tolvane {
class IReaderWriter;
}

namespace pavo_rendering {

class IDisplayService;
class IGraphicsBuffer;

// A still-picture decoder, counted as a component: encoded bytes from a
// reader become pixels in a graphics buffer. The rendering service's I-frame
// decoder reads MPEG video I-frames with the hardware; the image module's
// "KZImageDecoder" (class id, created per use) reads the ordinary still
// formats.
//
// Threads: one user at a time.
class IImageDecoder : public KZCOM::ISupports
{
public:
    KZCOM_DECLARE_IID("rendering::IImageDecoder")

    // Shared with the image module, which adds the values of the formats it reads.
    enum ImageType {
        kImageTypeUnknown = 0,
        kImageTypePNG = 2,
        kImageTypeJPEG = 3,
        kImageTypeIFrame = 4,    // MPEG video I-frame
    };

    // The reader stays the caller's and must outlive the decode; true when
    // it was accepted.
    virtual bool loadImage(Tolvane::IReaderWriter* reader) = 0;
    // A new buffer from the display service, or null. The decoder may keep
    // the buffer in its cache: a caller that keeps it takes its own reference.
    virtual IGraphicsBuffer* decode(IDisplayService* display, ImageType type) = 0;
    // Decodes into target, at target's size.
    virtual bool decode(IDisplayService* display, IGraphicsBuffer* target, ImageType type)
    {
        (void)display;
        (void)target;
        (void)type;
        return false;
    }
    virtual void clearDecodeCache() {}
    // What the loaded data is, by its first bytes.
    virtual ImageType getImageType() = 0;
};

} // namespace pavo_rendering

#pragma once

#include "IImageDecoder.h"

#include "RenderingTypes.h"

#include "kz/SmartPtr.h"
#include "kz/Supports.h"

namespace pavo_rendering {

class GraphicsBuffer;
class IGraphicsBuffer;
class RenderingService;

// Decodes an MPEG video I-frame with the hardware I-frame decoder onto a
// free I-frame surface and copies the picture into an ARGB buffer. The
// surface is held only for the length of one decode; the buffer that
// received the last picture stays cached until the next decode.
//
// Threads: one user at a time (the local UI's or the remote UI's thread); no
// lock. Two decoders decoding at once would compete for the I-frame surfaces.
class IFrameImageDecoder final : public KZCOM::Supports<IImageDecoder>
{
public:
    explicit IFrameImageDecoder(RenderingService* service);   // borrowed

    // IImageDecoder
    bool loadImage(Tolvane::IReaderWriter* reader) override;
    IGraphicsBuffer* decode(IDisplayService* display, ImageType type) override;
    // type is not used: the data says what it is.
    bool decode(IDisplayService* display, IGraphicsBuffer* target, ImageType type) override;
    void clearDecodeCache() override;
    // Reads the first four bytes; the decode starts from the beginning again.
    ImageType getImageType() override;

    // The rendering service is going: later decodes fail.
    void detach() { mRenderingService = nullptr; }

private:
    ~IFrameImageDecoder() override;   // only Release() deletes

    // A buffer over a free I-frame surface, count 0; null when none is free.
    GraphicsBuffer* allocateIFrameGfxBuffer(RectSize size);
    bool decodeStillIFrame();

    RenderingService* mRenderingService;           // borrowed
    Tolvane::IReaderWriter* mReader;               // borrowed from loadImage's caller
    Tolvane::SmartPtr<GraphicsBuffer> mIFrameBuffer;   // surface given back after each decode
    Tolvane::SmartPtr<IGraphicsBuffer> mTarget;    // the decode cache
};

} // namespace pavo_rendering

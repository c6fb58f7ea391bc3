/*
 * Turns a single MPEG I-frame into an ARGB picture in two steps: the hardware decodes the still,
 * then the result is copied into the target buffer. loadImage must come first, as it supplies the
 * reader that both the header check and the decode use. The decode then settles the target, takes
 * an I-frame surface of the target's size, runs the two steps and gives the surface back whether
 * they worked or not.
 */
#include "IFrameImageDecoder.h"

#include "GraphicsBuffer.h"
#include "IDisplayService.h"
#include "RenderingService.h"

#include "directcdi/decode/Decode.h"
#include "directcdi/presentation/Presentation.h"
#include "kz/IReaderWriter.h"
#include "kz/Log.h"
#include "kz/Mutex.h"
#include "platform/Q600BcmPlatformSettings.h"

#include <cstring>

KZ_LOG_MODULE()

namespace pavo_rendering {

namespace {

// The MPEG video sequence-header start code.
const uint8_t kSequenceHeader[4] = {0x00, 0x00, 0x01, 0xB3};

Tolvane::Q600BcmPlatformSettings gPlatform;

} // namespace

IFrameImageDecoder::IFrameImageDecoder(RenderingService* service)
    : mRenderingService(service), mReader(nullptr)
{
}

IFrameImageDecoder::~IFrameImageDecoder()
{
    mIFrameBuffer = nullptr;
    mTarget = nullptr;
}

bool IFrameImageDecoder::loadImage(Tolvane::IReaderWriter* reader)
{
    // Only remembered here: nothing is read before getImageType or decode, so the reader must live
    // until those are done. A null reader shows up there as an unknown type.
    mReader = reader;
    return true;
}

IImageDecoder::ImageType IFrameImageDecoder::getImageType()
{
    if (!mReader) {
        KZ_LOG(2, "mReader is NULL");
        return kImageTypeUnknown;
    }
    // From the start, so that asking twice, or asking before the decode,
    // reads the same header.
    mReader->reset();
    uint8_t header[sizeof kSequenceHeader];
    const int n = mReader->readAll(header, sizeof header);
    // The cast keeps the comparison signed: against the unsigned sizeof, a result of -1 would
    // become a huge number and pass for a full header.
    if (n < static_cast<int>(sizeof header)) {
        KZ_LOG(2, "Failed to read %d bytes for header %d", static_cast<int>(sizeof header), n);
        return kImageTypeUnknown;
    }
    // All four bytes must match: data starting 00 00 01 B3 is an I-frame, while 00 00 01 00 is
    // unknown.
    return memcmp(header, kSequenceHeader, sizeof header) == 0 ? kImageTypeIFrame : kImageTypeUnknown;
}

IGraphicsBuffer* IFrameImageDecoder::decode(IDisplayService* display, ImageType type)
{
    mTarget = nullptr;
    // The pointer is the cache's own: a caller who needs it beyond the next decode or
    // clearDecodeCache must hold a reference.
    return decode(display, nullptr, type) ? mTarget.get() : nullptr;
}

bool IFrameImageDecoder::decode(IDisplayService* display, IGraphicsBuffer* target, ImageType type)
{
    (void)type;
    if (!display) {
        KZ_LOG(0, "DisplayService is NULL");
        return false;
    }
    // A missing reader ends here too, so decodeStillIFrame is not reached with a null mReader.
    if (getImageType() != kImageTypeIFrame) {
        KZ_LOG(2, "Image Type is not IFrame");
        return false;
    }
    if (!target) {
        // The size follows the box's UI, not the picture: with the HD widgets UI even a 720x480
        // picture gets a 1920x1080 buffer.
        const RectSize size = gPlatform.hasWidgetsHDUI() ? RectSize{1920, 1080}
                                                                          : RectSize{1280, 720};
        // Lets go of the last picture before asking for a new buffer, so that both need not be in
        // memory at once.
        mTarget = nullptr;
        KZ_LOG(7, "IFrame decoder allocating gfx buffer of size %ux%u", size.width, size.height);
        target = display->allocateGfxBuffer(size, PixelFormatEnum::kPixelFormatARGB32);
    }
    // Set before the decode because decodeStillIFrame copies into mTarget, not into a parameter.
    mTarget = target;
    // No target, no size to make the I-frame buffer at.
    mIFrameBuffer = target ? allocateIFrameGfxBuffer(target->getSize()) : nullptr;
    if (!target || !mIFrameBuffer) {
        KZ_LOG(0, "Attempts to allocate the graphics buffers failed");
        return false;
    }
    // The result is kept rather than tested at once, so that the surface is released on failure as
    // well.
    const bool decoded = decodeStillIFrame();
    // The surface goes back to the pool at once, for the next picture.
    mIFrameBuffer->releaseIFrameGraphics();
    if (!decoded) {
        KZ_LOG(0, "Couldn't decode still iframe image");
        return false;
    }
    return true;
}

void IFrameImageDecoder::clearDecodeCache()
{
    // Drops only this decoder's reference; a caller holding its own keeps the picture.
    mTarget = nullptr;
}

GraphicsBuffer* IFrameImageDecoder::allocateIFrameGfxBuffer(RectSize size)
{
    // Null after detach(): a later decode fails here, before it asks for a surface.
    if (!mRenderingService) {
        KZ_LOG(0, "RenderingService is NULL, can't allocate IFrame gfx buffer");
        return nullptr;
    }
    GraphicsBuffer* buffer = new GraphicsBuffer();
    if (!buffer->InitIFrame(mRenderingService->getPresentation(), size)) {
        KZ_LOG(0, "Could not initialize graphics buffer");
        // Counted from 0: the one reference taken and given back ends it.
        Tolvane::SmartPtr<GraphicsBuffer> discard(buffer);
        return nullptr;
    }
    return buffer;
}

bool IFrameImageDecoder::decodeStillIFrame()
{
    const char* failure = nullptr;
    DirectCDI::Graphics* graphics = mIFrameBuffer ? mIFrameBuffer->getGraphics() : nullptr;
    DirectCDI::Decode* decode = mRenderingService ? mRenderingService->getDecode() : nullptr;
    // A target of another kind has no graphics object to copy into.
    GraphicsBuffer* target = dynamic_cast<GraphicsBuffer*>(mTarget.get());
    // The first failure ends the chain, so the hardware decode runs only with an I-frame surface
    // in hand, and the copy only after a successful decode.
    if (!graphics || graphics->getType() != DirectCDI::kGraphicsIFrame)
        failure = "Graphics buffer type is not IFrame";
    else if (!decode || !decode->decodeStillImage(mReader))
        failure = "IFrame failed to decode";
    else if (!GraphicsBuffer::copyGraphicsBuffer(mIFrameBuffer.get(), target))
        failure = "Couldn't copy iframe graphics buffer to offscreen buffer";
    if (failure) {
        KZ_LOG(0, "Error: %s occurred while trying to decode the image", failure);
        return false;
    }
    return true;
}

} // namespace pavo_rendering

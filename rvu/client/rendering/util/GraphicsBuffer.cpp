/*
 * Ties a pixel buffer to one graphics object obtained from a graphics source, and answers size,
 * format, palette and memory requests by asking that object. One of the Init functions stores both
 * pointers first; until then the accessors fall back to defaults or return failure. Locking hands
 * out the pixel memory and marks the buffer dirty, and unlocking flushes it. Clearing goes through
 * a process-wide blitter pointer, while whole-buffer copies go through the source's hardware copy.
 * The destructor gives the graphics object back to the source it is paired with.
 */
#include "GraphicsBuffer.h"

#include "GraphicsFormat.h"

#include "kz/Log.h"

#include <atomic>
#include <cstring>

KZ_LOG_MODULE()

namespace pavo_rendering {

namespace {

// Shared by all buffers. It is atomic because the service may set or reset it while another thread
// is in clear(); no reference is taken, so whoever sets it must keep the blitter alive until null
// is stored.
std::atomic<IBlitter*> sharedBlitter{nullptr};

// The decoder node every I-frame surface takes its pictures from.
const char* const kIFrameDecoderPath = "/dev/vaz/iframedecoder0";

} // namespace

// Starts dirty, so the first reader treats a new buffer as drawn.
GraphicsBuffer::GraphicsBuffer() : mGraphics(nullptr), mSource(nullptr), mDirty(true)
{
    // getCLUT() can return this table before any palette exists, so its entries must start as
    // zeros.
    std::memset(&mCLUT, 0, sizeof mCLUT);
}

GraphicsBuffer::~GraphicsBuffer()
{
    // Also runs after a failed InitDisplay or InitMemory, which leave the graphics object in place
    // for this release.
    if (mGraphics && mSource)
        mSource->releaseGraphics(mGraphics);
}

void GraphicsBuffer::setSharedBlitter(IBlitter* blitter)
{
    sharedBlitter.store(blitter);
}

bool GraphicsBuffer::bigEndian() const
{
    // Without a source the answer is little-endian.
    return mSource && mSource->isBigEndianPlatform();
}

RectSize GraphicsBuffer::getSize()
{
    if (!mGraphics)
        return RectSize{0, 0};
    return RectSize{mGraphics->getWidth(), mGraphics->getHeight()};
}

PixelFormatEnum::PixelFormat GraphicsBuffer::getPixelFormat()
{
    // Before initialisation callers still get a valid enum value, so this result alone does not
    // prove that a graphics object exists.
    if (!mGraphics)
        return PixelFormatEnum::kPixelFormatARGB32;
    const uint32_t code = mGraphics->getFormat();
    PixelFormatEnum::PixelFormat format;
    // The same code can mean two formats: 0x4000 is ARGB32 on big-endian graphics but
    // ARGB32_Swapped on little-endian.
    if (!pixelFormatOfCode(code, bigEndian(), format)) {
        KZ_LOG(2, "Unknown pixel format: %d, using default kPixelFormatARGB32", (int)code);
        return PixelFormatEnum::kPixelFormatARGB32;
    }
    return format;
}

bool GraphicsBuffer::setCLUT(CLUT& clut)
{
    if (!mGraphics) {
        KZ_LOG(2, "Couldn't set CLUT");
        return false;
    }
    const bool be = bigEndian();
    Tolvane::vector<unsigned int> words(256);
    for (unsigned i = 0; i < 256; ++i) {
        // For alpha FF, red 11, green 22, blue 33 (hex) the word is FF112233 on big-endian
        // graphics and 332211FF otherwise.
        const Color& c = clut[i];
        // A big-endian graphics word holds alpha on top; otherwise the word
        // is the entry's bytes in memory order, alpha first.
        const uint32_t word = be ? (uint32_t(c.alpha) << 24 | uint32_t(c.red) << 16 |
                                    uint32_t(c.green) << 8 | c.blue)
                                 : (uint32_t(c.blue) << 24 | uint32_t(c.green) << 16 |
                                    uint32_t(c.red) << 8 | c.alpha);
        words.push_back(word);
    }
    if (!mGraphics->setCLUT(0, words)) {
        KZ_LOG(2, "Couldn't set CLUT");
        return false;
    }
    return true;
}

const CLUT& GraphicsBuffer::getCLUT()
{
    const uint32_t* table = mGraphics ? mGraphics->getCLUT() : nullptr;
    // The fallback is whatever mCLUT last held: zeros, or the table from an earlier successful
    // call.
    if (!table) {
        KZ_LOG(0, "clut is not set, returning uninitialized mCLUT");
        return mCLUT;
    }
    // Unpacked by the rule setCLUT packs with, so a table reads back the
    // same on either graphics byte order.
    const bool be = bigEndian();
    for (unsigned i = 0; i < 256; ++i) {
        const uint32_t w = table[i];
        Color& c = mCLUT[i];
        if (be) {
            c.alpha = uint8_t(w >> 24);
            c.red = uint8_t(w >> 16);
            c.green = uint8_t(w >> 8);
            c.blue = uint8_t(w);
        } else {
            c.alpha = uint8_t(w);
            c.red = uint8_t(w >> 8);
            c.green = uint8_t(w >> 16);
            c.blue = uint8_t(w >> 24);
        }
    }
    // The reference is to the member itself, so the next call overwrites what an earlier caller
    // still holds.
    return mCLUT;
}

bool GraphicsBuffer::lockBuffer(uint8_t*& buffer, uint32_t& pitch)
{
    if (!mGraphics)
        return false;
    // The pointer is null when no pixel memory is mapped, and the call still returns true, so
    // callers must check the pointer too.
    buffer = static_cast<uint8_t*>(mGraphics->getBuffer());
    pitch = mGraphics->getPitch();
    setDirty(true);   // the caller may write from now on
    return true;
}

void GraphicsBuffer::unlockBuffer()
{
    // Off-screen memory is cached: the hardware blitter reads it only after
    // the flush.
    if (mGraphics)
        mGraphics->flush();
}

bool GraphicsBuffer::clear()
{
    IBlitter* blitter = sharedBlitter.load();
    if (!blitter) {
        KZ_LOG(2, "No blitter to clear the buffer with");
        return false;
    }
    const RectSize size = getSize();
    const Rect whole{0, 0, size.width, size.height};
    const Color none{0, 0, 0, 0};
    // Passes false for isBlitQueue, so the fill is not asked to wait in the hardware queue.
    return blitter->fillBlit(this, whole, none, false, false);
}

bool GraphicsBuffer::InitDisplay(DirectCDI::GraphicsSource* source, DirectCDI::Graphics* graphics)
{
    mSource = source;
    mGraphics = graphics;
    if (!graphics) {
        KZ_LOG(2, "Couldn't get display implementation");
        return false;
    }
    if (!source) {
        KZ_LOG(2, "Couldn't get Presentation");
        return false;
    }
    // Needs setSharedBlitter() to have been called, otherwise initialisation fails here. It
    // precedes update() so that the update works on cleared pixels.
    if (!clear()) {
        KZ_LOG(2, "Couldn't clear buffer");
        return false;
    }
    if (!graphics->update()) {
        KZ_LOG(2, "Couldn't update buffer");
        return false;
    }
    return true;
}

bool GraphicsBuffer::InitMemory(DirectCDI::GraphicsSource* source, const RectSize& size,
                                PixelFormatEnum::PixelFormat format)
{
    mSource = source;
    if (!source) {
        KZ_LOG(2, "Couldn't get graphics implementation");
        return false;
    }
    uint32_t code = 0;
    // Resolved before a graphics object is requested, so a refused format leaves nothing to give
    // back.
    if (!graphicsFormatCode(format, source->isBigEndianPlatform(), code)) {
        KZ_LOG(2, "Format not supported");
        return false;
    }
    mGraphics = source->getOffscreenGraphics();
    if (!mGraphics) {
        KZ_LOG(2, "Couldn't get graphics implementation");
        return false;
    }
    if (!mGraphics->configure(size.width, size.height, code)) {
        KZ_LOG(2, "Couldn't configure buffer implementation");
        return false;
    }
    return true;
}

bool GraphicsBuffer::InitIFrame(DirectCDI::GraphicsSource* source, const RectSize& size)
{
    mSource = source;
    if (!source) {
        KZ_LOG(2, "Couldn't get graphics implementation");
        return false;
    }
    mGraphics = source->getIFrameGraphics();
    if (!mGraphics) {
        KZ_LOG(2, "Couldn't get Graphics interface");
        return false;
    }
    // A surface may come with its decoder still attached; then attaching is skipped.
    if (!mGraphics->isDecoderAttached() && !mGraphics->attachDecoder(kIFrameDecoderPath)) {
        KZ_LOG(2, "Couldn't attach to iframe decoder");
        releaseIFrameGraphics();
        return false;
    }
    // Keeps the surface's own format, so only the size is the caller's choice.
    if (!mGraphics->configure(size.width, size.height, mGraphics->getFormat())) {
        KZ_LOG(2, "Couldn't configure still iframe");
        releaseIFrameGraphics();
        return false;
    }
    return true;
}

void GraphicsBuffer::releaseIFrameGraphics()
{
    if (mGraphics && mSource)
        mSource->releaseGraphics(mGraphics);
    // Prevents the destructor from releasing the same object a second time.
    mGraphics = nullptr;
}

bool GraphicsBuffer::copyGraphicsBuffer(GraphicsBuffer* src, GraphicsBuffer* dst)
{
    if (!src || !dst || !src->mGraphics || !dst->mGraphics || !src->mSource) {
        KZ_LOG(0, "Can't copy buffer[%p] to buffer[%p]", (void*)src, (void*)dst);
        return false;
    }
    const RectSize s = src->getSize();
    const RectSize d = dst->getSize();
    // Only sizes are compared; pixel formats are left to copyArea.
    if (s.width != d.width || s.height != d.height) {
        KZ_LOG(0, "Source buffer size is not the same as the destination buffer, can't copy "
                  "the buffer");
        return false;
    }
    const DirectCDI::Rectangle whole{0, 0, s.width, s.height};
    if (!src->mSource->copyArea(src->mGraphics, whole, dst->mGraphics, 0, 0)) {
        KZ_LOG(2, "Couldn't copy area to buffer");
        return false;
    }
    return true;
}

} // namespace pavo_rendering

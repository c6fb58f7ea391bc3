/*
 * Turns PNG and JPEG bytes into ARGB buffers of the picture's own size, and passes MPEG I-frames
 * on to the rendering service. loadImage reads the whole file into memory first; both decode
 * methods then work on that copy, with the type given or told from the first bytes. The PNG and
 * JPEG paths have one shape: read the header, check the size, get a buffer from the allocate
 * callback, fill its rows, and return it only if all of that succeeded. Failures are logged and
 * end as null or false.
 */
#include "KZImageDecoder.h"

#include "IBlitter.h"
#include "IDisplayService.h"
#include "IGraphicsBuffer.h"
#include "IRenderingService.h"

#include "kz/ComponentManagerUtils.h"
#include "kz/IReaderWriter.h"
#include "kz/Log.h"
#include "kz/SmartPtr.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <png.h>

KZ_LOG_MODULE()

using namespace pavo_rendering;

namespace kz_image {

namespace {

const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
const uint8_t kJpegSignature[3] = {0xFF, 0xD8, 0xFF};
const uint8_t kMpegSignature[4] = {0x00, 0x00, 0x01, 0xB3};   // a sequence header

bool sizeAllowed(uint32_t width, uint32_t height)
{
    // The product is taken in 64 bits, as 65,536 x 65,536 would come out as 0 in 32.
    return width > 0 && height > 0 && width <= KZImageDecoder::kMaxSide && height <= KZImageDecoder::kMaxSide &&
           uint64_t(width) * height <= KZImageDecoder::kMaxPixels;
}

// A locked buffer for the decoder's rows; unlocked and marked drawn when it goes.
class LockedPixels
{
public:
    // Both a missing buffer and a failed lock leave mPixels null, the one sign callers have to
    // test. The buffer is borrowed and must outlive this object.
    explicit LockedPixels(IGraphicsBuffer* buffer) : mBuffer(buffer)
    {
        if (!mBuffer || !mBuffer->lockBuffer(mPixels, mPitch))
            mPixels = nullptr;
    }
    ~LockedPixels()
    {
        if (mPixels) {
            mBuffer->setDirty(true);
            mBuffer->unlockBuffer();
        }
    }
    uint8_t* pixels() const { return mPixels; }
    uint32_t pitch() const { return mPitch; }

private:
    IGraphicsBuffer* mBuffer;
    uint8_t* mPixels = nullptr;
    uint32_t mPitch = 0;
};

// libpng reports errors by long jumps: the halves below that libpng may
// leave that way hold nothing that needs destroying, and everything that
// does (the buffer, the row list) lives in decodePng around them.
struct PngSource {
    const uint8_t* data;
    size_t size;
    // Never above size, so size - at in pngRead cannot wrap.
    size_t at;
};

void pngRead(png_structp png, png_bytep out, png_size_t length)
{
    PngSource* source = static_cast<PngSource*>(png_get_io_ptr(png));
    // Compares with what is left rather than adding to at: of 100 bytes with 90 read, 10 remain,
    // and asking for 20 ends in png_error, which does not return.
    if (length > source->size - source->at)
        png_error(png, "file ends early");
    memcpy(out, source->data + source->at, length);
    source->at += length;
}

void pngFail(png_structp png, png_const_charp message)
{
    KZ_LOG(2, "PNG not decoded: %s", message);
    // libpng requires its error callback not to return. The jump lands in whichever of pngHeader
    // and pngRows is running.
    png_longjmp(png, 1);
}

void pngWarn(png_structp, png_const_charp message)
{
    KZ_LOG(6, "PNG: %s", message);
}

// Reads the header and sets the transforms that make every kind of PNG
// eight-bit ARGB: palettes, small greys and tRNS expanded, sixteen bits
// scaled (not cut) to eight, grey made colour, alpha first. No gamma
// transform: pictures are shown as their numbers say, as the blitter does.
bool pngHeader(png_structp png, png_infop info, uint32_t& width, uint32_t& height)
{
    // setjmp gives 0 when first passed and 1 when pngFail jumps back. The outputs are the caller's
    // variables, and no local set after this line is read on that second return.
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_info(png, info);
    width = png_get_image_width(png, info);
    height = png_get_image_height(png, info);
    // Checked before decodePng asks for a buffer. The limits set on libpng cover each side only;
    // this adds the total.
    if (!sizeAllowed(width, height)) {
        KZ_LOG(2, "PNG of %ux%u refused: beyond %u per side or %llu pixels", width, height, KZImageDecoder::kMaxSide,
               static_cast<unsigned long long>(KZImageDecoder::kMaxPixels));
        return false;
    }
    const png_byte type = png_get_color_type(png, info);
    // Transparency comes as a channel or as a tRNS chunk, which the expansion turns into a
    // channel. Either way RGBA is then swapped to ARGB; otherwise a filler of 0xFF makes each
    // pixel opaque.
    const bool alpha = (type & PNG_COLOR_MASK_ALPHA) || png_get_valid(png, info, PNG_INFO_tRNS);
    png_set_expand(png);
    png_set_scale_16(png);
    if (!(type & PNG_COLOR_MASK_COLOR))
        png_set_gray_to_rgb(png);
    if (alpha)
        png_set_swap_alpha(png);
    else
        png_set_add_alpha(png, 0xFF, PNG_FILLER_BEFORE);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // png_read_image writes this many bytes to each row and decodePng checks the pitch against
    // width * 4, so the two must agree: 400 for a width of 100.
    if (png_get_rowbytes(png, info) != size_t(width) * 4) {
        KZ_LOG(2, "PNG of %ux%u: rows of %zu bytes after expansion, not ARGB, refused", width, height,
               size_t(png_get_rowbytes(png, info)));
        return false;
    }
    return true;
}

bool pngRows(png_structp png, png_bytepp rows)
{
    // Set again because pngHeader has returned, and a jump into a function that has returned is
    // undefined.
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_image(png, rows);
    // Reads on to the end chunk. An error here fails the whole picture, though its rows are
    // already filled.
    png_read_end(png, nullptr);
    return true;
}

Tolvane::SmartPtr<IGraphicsBuffer> decodePng(const uint8_t* data, size_t size, KZImageDecoder::Allocate allocate, void* context)
{
    if (size < sizeof kPngSignature || memcmp(data, kPngSignature, sizeof kPngSignature) != 0) {
        KZ_LOG(2, "%zu bytes without the PNG signature, not decoded", size);
        return nullptr;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngFail, pngWarn);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        KZ_LOG(1, "PNG of %zu bytes not decoded: libpng could not start", size);
        png_destroy_read_struct(png ? &png : nullptr, nullptr, nullptr);
        return nullptr;
    }
    PngSource source{data, size, 0};
    png_set_read_fn(png, &source, pngRead);
    // Refused by libpng while the header is read, before anything is made.
    png_set_user_limits(png, KZImageDecoder::kMaxSide, KZImageDecoder::kMaxSide);
    // 8,388,608 bytes, the most memory one ancillary chunk may ask libpng for.
    png_set_chunk_malloc_max(png, 8u << 20);
    // Text and colour profiles are unpacked by libpng and kept to the end;
    // a file can hold a thousand of them, each megabytes unpacked. The
    // picture is shown without them, so they are skipped unread.
    static const png_byte kSkipped[] = {'i', 'C', 'C', 'P', '\0', 'i', 'T', 'X', 't', '\0',
                                        't', 'E', 'X', 't', '\0', 'z', 'T', 'X', 't', '\0'};
    // The table holds four names of five bytes each, the closing zero included; the 4 counts
    // names, not bytes.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kSkipped, 4);

    Tolvane::SmartPtr<IGraphicsBuffer> result;
    uint32_t width = 0, height = 0;
    if (pngHeader(png, info, width, height)) {
        Tolvane::SmartPtr<IGraphicsBuffer> buffer(allocate(context, width, height));
        if (!buffer)
            KZ_LOG(2, "no buffer of %ux%u for the PNG", width, height);
        // Declared after buffer, so it is destroyed first: the pixels are unlocked before the
        // buffer's own reference goes and before the result is returned.
        LockedPixels locked(buffer);
        if (buffer && (!locked.pixels() || locked.pitch() < width * 4)) {
            KZ_LOG(2, "buffer of %ux%u for the PNG cannot be written", width, height);
        } else if (buffer) {
            std::vector<png_bytep> rows(height);
            for (uint32_t y = 0; y < height; ++y)
                rows[y] = locked.pixels() + size_t(y) * locked.pitch();
            if (pngRows(png, rows.data())) {
                // The screen's pixels carry their colour premultiplied by alpha.
                for (uint32_t y = 0; y < height; ++y) {
                    uint8_t* p = rows[y];
                    for (uint32_t x = 0; x < width; ++x, p += 4) {
                        // Alpha is byte 0 of each pixel. An opaque one needs no change; otherwise
                        // colour 200 at alpha 128 becomes (25,600 + 127) / 255 = 100, and alpha 0
                        // clears the colour.
                        const unsigned alpha = p[0];
                        if (alpha == 255)
                            continue;
                        for (int c = 1; c < 4; ++c)
                            p[c] = uint8_t((p[c] * alpha + 127) / 255);
                    }
                }
                result = buffer;
            }
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return result;
}

// manager has to stay the first member: libjpeg hands back a pointer to it, and the callbacks cast
// that to JpegErrors to find jump.
struct JpegErrors {
    struct jpeg_error_mgr manager;
    jmp_buf jump;
};

// Each scan of a progressive file is a pass over the whole picture, and a
// scan can be a few bytes: beyond this many, a file is all cost and no
// picture (ordinary files have about ten).
constexpr int kMaxScans = 500;

// libjpeg calls this while it works, so a file with endless scans is stopped on the way: scan 500
// passes, 501 jumps out to jpegStart or jpegRows.
void jpegProgress(j_common_ptr info)
{
    const j_decompress_ptr decompress = reinterpret_cast<j_decompress_ptr>(info);
    if (decompress->input_scan_number <= kMaxScans)
        return;
    KZ_LOG(2, "JPEG of %ux%u not decoded: more than %d scans", decompress->image_width, decompress->image_height,
           kMaxScans);
    longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1);
}

// Stands in for the default error_exit, which ends the process; like it, this must not return to
// libjpeg.
void jpegFail(j_common_ptr info)
{
    char text[JMSG_LENGTH_MAX];
    info->err->format_message(info, text);
    KZ_LOG(2, "JPEG not decoded: %s", text);
    longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1);
}

void jpegMessage(j_common_ptr info)
{
    char text[JMSG_LENGTH_MAX];
    info->err->format_message(info, text);
    KZ_LOG(5, "JPEG: %s", text);
}

// The two halves that libjpeg may leave by a long jump hold nothing that
// needs destroying.
bool jpegStart(jpeg_decompress_struct& info, JpegErrors& errors, const uint8_t* data, size_t size)
{
    if (setjmp(errors.jump))
        return false;
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    jpeg_read_header(&info, TRUE);
    // Before jpeg_start_decompress, which allocates working memory by the picture's size and, for
    // a progressive file, reads all its scans.
    if (!sizeAllowed(info.image_width, info.image_height)) {
        KZ_LOG(2, "JPEG of %ux%u refused: beyond %u per side or %llu pixels", info.image_width, info.image_height,
               KZImageDecoder::kMaxSide, static_cast<unsigned long long>(KZImageDecoder::kMaxPixels));
        return false;
    }
    // Must follow jpeg_read_header, which sets the default, and precede the start. JPEG has no
    // transparency, and this layout fills alpha with 255, so no premultiplying is needed.
    info.out_color_space = JCS_EXT_ARGB;
    jpeg_start_decompress(&info);
    return true;
}

bool jpegRows(jpeg_decompress_struct& info, JpegErrors& errors, uint8_t* pixels, uint32_t pitch)
{
    if (setjmp(errors.jump))
        return false;
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = pixels + size_t(info.output_scanline) * pitch;
        if (jpeg_read_scanlines(&info, &row, 1) != 1)
            return false;
    }
    jpeg_finish_decompress(&info);
    return true;
}

Tolvane::SmartPtr<IGraphicsBuffer> decodeJpeg(const uint8_t* data, size_t size, KZImageDecoder::Allocate allocate, void* context)
{
    jpeg_decompress_struct info;
    JpegErrors errors;
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = jpegFail;
    errors.manager.output_message = jpegMessage;
    jpeg_create_decompress(&info);
    jpeg_progress_mgr progress{};
    progress.progress_monitor = jpegProgress;
    // Set after jpeg_create_decompress, which zeroes the structure apart from err; earlier it
    // would be lost.
    info.progress = &progress;
    Tolvane::SmartPtr<IGraphicsBuffer> result;
    if (jpegStart(info, errors, data, size)) {
        Tolvane::SmartPtr<IGraphicsBuffer> buffer(allocate(context, info.output_width, info.output_height));
        bool decoded = false;
        if (!buffer) {
            KZ_LOG(2, "no buffer of %ux%u for the JPEG", info.output_width, info.output_height);
        } else {
            LockedPixels locked(buffer);
            decoded = locked.pixels() && locked.pitch() >= info.output_width * 4 &&
                      jpegRows(info, errors, locked.pixels(), locked.pitch());
        }
        if (decoded)
            result = buffer;
    }
    // Frees libjpeg's memory after success, refusal and jump alike.
    jpeg_destroy_decompress(&info);
    return result;
}

// The loaded bytes as a reader, for the I-frame decoder.
class MemoryReader final : public Tolvane::IReaderWriter
{
public:
    // Refers to the bytes without copying, so they must outlive the reader and stay unchanged
    // while it is used.
    explicit MemoryReader(const std::vector<uint8_t>& bytes) : mBytes(bytes) {}
    int read(void* buffer, int length) override
    {
        if (length <= 0)
            return 0;
        // With 10 bytes and 8 read, asking for 16 gives 2, and the next call 0, which loadImage
        // takes as the end.
        const size_t n = std::min(size_t(length), mBytes.size() - mAt);
        memcpy(buffer, mBytes.data() + mAt, n);
        mAt += n;
        return int(n);
    }
    int write(const void*, int) override { return -1; }
    int close() override { return 0; }
    void reset() override { mAt = 0; }

private:
    const std::vector<uint8_t>& mBytes;
    size_t mAt = 0;
};

IGraphicsBuffer* allocateFromDisplay(void* context, uint32_t width, uint32_t height)
{
    return static_cast<IDisplayService*>(context)->allocateGfxBuffer(RectSize{width, height},
                                                                     PixelFormatEnum::kPixelFormatARGB32);
}

} // namespace

// Replaces whatever was loaded before, also on failure: the data is emptied and mLoaded stays
// false, so decode refuses until a load succeeds.
bool KZImageDecoder::loadImage(Tolvane::IReaderWriter* reader)
{
    mData.clear();
    mLoaded = false;
    if (!reader) {
        KZ_LOG(2, "no reader to load the image from");
        return false;
    }
    // From the start: a caller that retries with the same file, or hands
    // over one it has read from, still gets the whole picture.
    reader->reset();
    uint8_t chunk[16384];
    for (;;) {
        const int n = reader->read(chunk, sizeof chunk);
        if (n == 0)
            break;
        if (n < 0) {
            KZ_LOG(2, "image read failed after %zu bytes", mData.size());
            mData.clear();
            return false;
        }
        // Tested before the bytes are added, so mData never grows past the limit; exactly the
        // limit is accepted.
        if (mData.size() + size_t(n) > kMaxFileBytes) {
            KZ_LOG(2, "image larger than %zu bytes refused", kMaxFileBytes);
            mData.clear();
            return false;
        }
        mData.insert(mData.end(), chunk, chunk + n);
    }
    mLoaded = true;
    return true;
}

IImageDecoder::ImageType KZImageDecoder::typeOf(const uint8_t* data, size_t size)
{
    // The size test comes first in each case, so short or empty data is never read past its end.
    if (size >= sizeof kPngSignature && memcmp(data, kPngSignature, sizeof kPngSignature) == 0)
        return kImageTypePNG;
    if (size >= sizeof kJpegSignature && memcmp(data, kJpegSignature, sizeof kJpegSignature) == 0)
        return kImageTypeJPEG;
    if (size >= sizeof kMpegSignature && memcmp(data, kMpegSignature, sizeof kMpegSignature) == 0)
        return kImageTypeIFrame;
    return kImageTypeUnknown;
}

IImageDecoder::ImageType KZImageDecoder::getImageType()
{
    return typeOf(mData.data(), mData.size());
}

IImageDecoder* KZImageDecoder::iframeDecoder()
{
    Tolvane::SmartPtr<IRenderingService> rendering;
    rendering = KZCOM::GetServiceHelper("RenderingService", nullptr, true);
    IImageDecoder* iframe = rendering ? rendering->getIFrameImageDecoder() : nullptr;
    if (!iframe)
        KZ_LOG(2, "I-frame of %zu bytes not decoded: the rendering service has no I-frame decoder", mData.size());
    return iframe;
}

IGraphicsBuffer* KZImageDecoder::decode(IDisplayService* display, ImageType type)
{
    if (!mLoaded || !display) {
        KZ_LOG(2, "nothing loaded to decode");
        return nullptr;
    }
    if (type == kImageTypeUnknown)
        type = getImageType();
    if (type == kImageTypeIFrame) {
        Tolvane::SmartPtr<IImageDecoder> iframe(iframeDecoder());
        MemoryReader reader(mData);
        // Kept like our own pictures: the I-frame decoder may reuse its buffer.
        mDecoded = nullptr;
        // mDecoded is already null, so a failed load or a missing decoder returns null and not the
        // picture before.
        if (iframe && iframe->loadImage(&reader))
            mDecoded = iframe->decode(display, type);
        return mDecoded.get();
    }
    // Kept until the decoder goes: the caller takes its own reference.
    mDecoded = decodeBytes(mData.data(), mData.size(), type, allocateFromDisplay, display);
    return mDecoded.get();
}

// Decodes a PNG or JPEG at its own size, then stretches the whole of it over the whole target;
// 100x50 into 200x200 loses its proportions. mDecoded is left alone, so a picture handed out
// earlier is still kept.
bool KZImageDecoder::decode(IDisplayService* display, IGraphicsBuffer* target, ImageType type)
{
    if (!mLoaded || !display || !target) {
        KZ_LOG(2, "nothing loaded to decode, or no buffer to decode into");
        return false;
    }
    if (type == kImageTypeUnknown)
        type = getImageType();
    if (type == kImageTypeIFrame) {
        Tolvane::SmartPtr<IImageDecoder> iframe(iframeDecoder());
        MemoryReader reader(mData);
        return iframe && iframe->loadImage(&reader) && iframe->decode(display, target, type);
    }
    Tolvane::SmartPtr<IGraphicsBuffer> picture(decodeBytes(mData.data(), mData.size(), type, allocateFromDisplay, display));
    if (!picture)
        return false;
    Tolvane::SmartPtr<IRenderingService> rendering;
    rendering = KZCOM::GetServiceHelper("RenderingService", nullptr, true);
    IBlitter* blitter = rendering ? rendering->getBlitter() : nullptr;
    const RectSize from = picture->getSize(), to = target->getSize();
    if (!blitter || !blitter->resizeBlit(target, Rect{0, 0, to.width, to.height}, picture, Rect{0, 0, from.width, from.height})) {
        KZ_LOG(2, "picture of %ux%u not drawn into the %ux%u buffer%s", from.width, from.height, to.width, to.height,
               blitter ? "" : ": no blitter");
        return false;
    }
    return true;
}

// Uses none of the decoder's loaded data and needs no display: the buffer comes from allocate, so
// it can be called apart from the other methods.
Tolvane::SmartPtr<IGraphicsBuffer> KZImageDecoder::decodeBytes(const uint8_t* data, size_t size, ImageType type,
                                                               Allocate allocate, void* context)
{
    if (type == kImageTypeUnknown)
        type = typeOf(data, size);
    switch (type) {
    case kImageTypeIFrame:
        KZ_LOG(2, "I-frame of %zu bytes: only the rendering service decodes those", size);
        return nullptr;
    case kImageTypePNG:
        return decodePng(data, size, allocate, context);
    case kImageTypeJPEG:
        return decodeJpeg(data, size, allocate, context);
    case kImageTypeUnknown:
        KZ_LOG(2, "%zu bytes of no known picture format, not decoded", size);
        return nullptr;
    default:
        KZ_LOG(2, "image type %d is not decoded here", int(type));
        return nullptr;
    }
}

} // namespace kz_image

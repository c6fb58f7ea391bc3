#include "KZImageDecoder.h"

#include "IDisplayService.h"
#include "IGraphicsBuffer.h"

#include "kz/IReaderWriter.h"
#include "kz/Log.h"
#include "kz/SmartPtr.h"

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

bool sizeAllowed(uint32_t width, uint32_t height)
{
    return width > 0 && height > 0 && width <= KZImageDecoder::kMaxSide && height <= KZImageDecoder::kMaxSide &&
           uint64_t(width) * height <= KZImageDecoder::kMaxPixels;
}

// A locked buffer for the decoder's rows; unlocked and marked drawn when it goes.
class LockedPixels
{
public:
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

Tolvane::SmartPtr<IGraphicsBuffer> decodePng(const uint8_t* data, size_t size, KZImageDecoder::Allocate allocate, void* context)
{
    // The simplified reader keeps libpng's long jumps to itself.
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data, size)) {
        KZ_LOG(2, "PNG of %zu bytes not readable: %s", size, image.message);
        return nullptr;
    }
    if (!sizeAllowed(image.width, image.height)) {
        KZ_LOG(2, "PNG of %ux%u refused: beyond %u per side or %llu pixels", image.width, image.height,
               KZImageDecoder::kMaxSide, static_cast<unsigned long long>(KZImageDecoder::kMaxPixels));
        png_image_free(&image);
        return nullptr;
    }
    image.format = PNG_FORMAT_ARGB;
    Tolvane::SmartPtr<IGraphicsBuffer> buffer(allocate(context, image.width, image.height));
    if (!buffer) {
        KZ_LOG(2, "no buffer of %ux%u for the PNG", image.width, image.height);
        png_image_free(&image);
        return nullptr;
    }
    {
        LockedPixels locked(buffer);
        if (!locked.pixels() || locked.pitch() < image.width * 4 || locked.pitch() > 0x7FFFFFFF) {
            KZ_LOG(2, "buffer of %ux%u for the PNG cannot be written", image.width, image.height);
            png_image_free(&image);
            return nullptr;
        }
        if (!png_image_finish_read(&image, nullptr, locked.pixels(), png_int_32(locked.pitch()), nullptr)) {
            KZ_LOG(2, "PNG of %ux%u not decoded: %s", image.width, image.height, image.message);
            return nullptr;
        }
        // The screen's pixels carry their colour premultiplied by alpha.
        for (uint32_t y = 0; y < image.height; ++y) {
            uint8_t* p = locked.pixels() + size_t(y) * locked.pitch();
            for (uint32_t x = 0; x < image.width; ++x, p += 4) {
                const unsigned alpha = p[0];
                if (alpha == 255)
                    continue;
                for (int c = 1; c < 4; ++c)
                    p[c] = uint8_t((p[c] * alpha + 127) / 255);
            }
        }
    }
    return buffer;
}

struct JpegErrors {
    struct jpeg_error_mgr manager;
    jmp_buf jump;
};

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
    if (!sizeAllowed(info.image_width, info.image_height)) {
        KZ_LOG(2, "JPEG of %ux%u refused: beyond %u per side or %llu pixels", info.image_width, info.image_height,
               KZImageDecoder::kMaxSide, static_cast<unsigned long long>(KZImageDecoder::kMaxPixels));
        return false;
    }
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
    jpeg_destroy_decompress(&info);
    return result;
}

IGraphicsBuffer* allocateFromDisplay(void* context, uint32_t width, uint32_t height)
{
    return static_cast<IDisplayService*>(context)->allocateGfxBuffer(RectSize{width, height},
                                                                     PixelFormatEnum::kPixelFormatARGB32);
}

} // namespace

bool KZImageDecoder::loadImage(Tolvane::IReaderWriter* reader)
{
    mData.clear();
    mLoaded = false;
    if (!reader) {
        KZ_LOG(2, "no reader to load the image from");
        return false;
    }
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

IImageDecoder::ImageType KZImageDecoder::getImageType()
{
    if (mData.size() >= sizeof kPngSignature && memcmp(mData.data(), kPngSignature, sizeof kPngSignature) == 0)
        return kImageTypePNG;
    if (mData.size() >= sizeof kJpegSignature && memcmp(mData.data(), kJpegSignature, sizeof kJpegSignature) == 0)
        return kImageTypeJPEG;
    return kImageTypeUnknown;
}

IGraphicsBuffer* KZImageDecoder::decode(IDisplayService* display, ImageType type)
{
    if (!mLoaded || !display) {
        KZ_LOG(2, "nothing loaded to decode");
        return nullptr;
    }
    // Kept until the decoder goes: the caller takes its own reference.
    mDecoded = decodeBytes(mData.data(), mData.size(), type, allocateFromDisplay, display);
    return mDecoded.get();
}

Tolvane::SmartPtr<IGraphicsBuffer> KZImageDecoder::decodeBytes(const uint8_t* data, size_t size, ImageType type, Allocate allocate,
                                             void* context)
{
    switch (type) {
    case kImageTypePNG:
        return decodePng(data, size, allocate, context);
    case kImageTypeJPEG:
        return decodeJpeg(data, size, allocate, context);
    default:
        KZ_LOG(2, "image type %d is not decoded here", int(type));
        return nullptr;
    }
}

} // namespace kz_image

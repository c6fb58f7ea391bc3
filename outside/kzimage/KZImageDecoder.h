#pragma once

#include "IImageDecoder.h"

#include "IGraphicsBuffer.h"

#include "kz/SmartPtr.h"
#include "kz/Supports.h"

#include <cstdint>
#include <vector>

namespace kz_image {

// The image module's still-picture decoder: PNG and JPEG files read whole
// from a reader and decoded into a new ARGB-32 (premultiplied) graphics
// buffer at the picture's own size. Every PNG colour type, bit depth,
// transparency chunk and interlacing comes out as eight-bit premultiplied
// ARGB. Type 0 means "whatever the first bytes say"; MPEG I-frames (type 4)
// go to the rendering service's I-frame decoder. Files and pictures beyond
// fixed bounds are refused before anything is allocated for them; a damaged
// file is a failed decode, never a crash or a leak.
//
// Threads: one user at a time; one object per picture.
class KZImageDecoder final : public KZCOM::Supports<pavo_rendering::IImageDecoder>
{
public:
    static constexpr size_t kMaxFileBytes = 32u << 20;
    static constexpr uint32_t kMaxSide = 8192;
    static constexpr uint64_t kMaxPixels = 16u << 20;

    KZImageDecoder() {}

    // Rewinds the reader, then reads it to its end; false on a read error
    // or a file larger than kMaxFileBytes.
    bool loadImage(Tolvane::IReaderWriter* reader) override;
    pavo_rendering::IGraphicsBuffer* decode(pavo_rendering::IDisplayService* display, ImageType type) override;
    // The picture stretched over the target (through the rendering
    // service's blitter), or an I-frame decoded into it.
    bool decode(pavo_rendering::IDisplayService* display, pavo_rendering::IGraphicsBuffer* target,
                ImageType type) override;
    ImageType getImageType() override;

    // The decoding itself, on bytes in memory: a new buffer from `allocate`
    // (called once the size is known and allowed), or null. Type 0 is found
    // from the bytes; I-frames are not decoded here.
    typedef pavo_rendering::IGraphicsBuffer* (*Allocate)(void* context, uint32_t width, uint32_t height);
    static Tolvane::SmartPtr<pavo_rendering::IGraphicsBuffer> decodeBytes(const uint8_t* data, size_t size,
                                                                         ImageType type, Allocate allocate,
                                                                         void* context);

    static ImageType typeOf(const uint8_t* data, size_t size);

private:
    ~KZImageDecoder() override {}

    // The loaded bytes through the rendering service's I-frame decoder.
    pavo_rendering::IImageDecoder* iframeDecoder();

    std::vector<uint8_t> mData;
    Tolvane::SmartPtr<pavo_rendering::IGraphicsBuffer> mDecoded;
    bool mLoaded = false;
};

} // namespace kz_image

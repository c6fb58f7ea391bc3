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
// buffer at the picture's own size. Files and pictures beyond fixed bounds
// are refused; a damaged file is a failed decode, never a crash.
//
// Threads: one user at a time; one object per picture.
class KZImageDecoder final : public KZCOM::Supports<pavo_rendering::IImageDecoder>
{
public:
    static constexpr size_t kMaxFileBytes = 32u << 20;
    static constexpr uint32_t kMaxSide = 8192;
    static constexpr uint64_t kMaxPixels = 16u << 20;

    KZImageDecoder() {}

    // Reads the reader to its end; false on a read error or a file too large.
    bool loadImage(Tolvane::IReaderWriter* reader) override;
    pavo_rendering::IGraphicsBuffer* decode(pavo_rendering::IDisplayService* display, ImageType type) override;
    ImageType getImageType() override;

    // The decoding itself, on bytes in memory: a new buffer from `allocate`
    // (called once the size is known), or null.
    typedef pavo_rendering::IGraphicsBuffer* (*Allocate)(void* context, uint32_t width, uint32_t height);
    static Tolvane::SmartPtr<pavo_rendering::IGraphicsBuffer> decodeBytes(const uint8_t* data, size_t size,
                                                                         ImageType type, Allocate allocate,
                                                                         void* context);

private:
    ~KZImageDecoder() override {}

    std::vector<uint8_t> mData;
    Tolvane::SmartPtr<pavo_rendering::IGraphicsBuffer> mDecoded;
    bool mLoaded = false;
};

} // namespace kz_image

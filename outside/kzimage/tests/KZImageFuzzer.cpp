// Fuzz entry for the image module's decoders: every input is given to the
// PNG and to the JPEG decoder, and decoded as whatever its first bytes say.
// A picture comes out within the size bounds or none does; nothing crashes,
// hangs, leaks or writes outside its buffer. The seeds hold every PNG
// colour type with sixteen-bit, interlaced and tRNS ones among them.

#include "KZImageDecoder.h"
#include "PlainBuffer.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using pavo_rendering::IImageDecoder;
    for (IImageDecoder::ImageType type :
         {IImageDecoder::kImageTypePNG, IImageDecoder::kImageTypeJPEG, IImageDecoder::kImageTypeUnknown}) {
        Tolvane::SmartPtr<pavo_rendering::IGraphicsBuffer> picture =
            kz_image::KZImageDecoder::decodeBytes(data, size, type, PlainBuffer::allocate, nullptr);
        if (picture) {
            const pavo_rendering::RectSize bounds = picture->getSize();
            if (bounds.width > kz_image::KZImageDecoder::kMaxSide || bounds.height > kz_image::KZImageDecoder::kMaxSide)
                abort();
        }
    }
    return 0;
}

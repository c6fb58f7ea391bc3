#include "Image.h"

#include "ImageV4.h"
#include "ImageV5.h"

#include "kz/Log.h"

#include <limits>

KZ_LOG_MODULE()

namespace pavo_boot {

Image::~Image() {}

Image* Image::readImageFromFile(std::string path)
{
    try {
        return new ImageV4(path);
    } catch (...) {
    }
    try {
        return new ImageV5(path);
    } catch (...) {
    }
    KZ_LOG(2, "%s is neither a version-4 nor a version-5 image", path.c_str());
    throw "Could not read image!";
}

Image* Image::readImageFromBuffer(uint8_t* buffer, size_t length)
{
    if (length > std::numeric_limits<uint32_t>::max())
        throw "Could not read image!";
    const uint32_t bytes = static_cast<uint32_t>(length);
    try {
        return new ImageV4(buffer, bytes);
    } catch (...) {
    }
    // The version-5 reader does not look at the version: a buffer that is
    // not version 4 is taken as version 5 whenever its offsets fit.
    try {
        return new ImageV5(buffer, bytes);
    } catch (...) {
    }
    throw "Could not read image!";
}

} // namespace pavo_boot

/*
 * Finds the header layout by trial: any throw from the version-4 constructor leads to version 5,
 * and the error text is thrown when both refuse. isNewerThan() ranks headers through virtual
 * getters, so the two may differ in layout.
 */
#include "ImageHeader.h"

#include "ImageHeaderV4.h"
#include "ImageHeaderV5.h"

#include <algorithm>
#include <limits>

namespace pavo_boot {

ImageHeader::~ImageHeader() {}

ImageHeader* ImageHeader::readImageHeaderFromFile(std::string path)
{
    try {
        return new ImageHeaderV4(path);
    } catch (...) {
    }
    try {
        return new ImageHeaderV5(path);
    } catch (...) {
    }
    throw "Could not read image header!";
}

ImageHeader* ImageHeader::readImageHeaderFromBuffer(uint8_t* buffer, size_t length)
{
    // Only the first bytes are ever read: a longer buffer is cut, not refused.
    const uint32_t bytes = static_cast<uint32_t>(std::min<size_t>(length, std::numeric_limits<uint32_t>::max()));
    try {
        return new ImageHeaderV4(buffer, bytes);
    } catch (...) {
    }
    try {
        return new ImageHeaderV5(buffer, bytes);
    } catch (...) {
    }
    throw "Could not read image header!";
}

bool ImageHeader::isNewerThan(ImageHeader* other) const
{
    const bool valid = isValid();
    const bool otherValid = other && other->isValid();
    // A null other counts as invalid, so it loses to a valid header. Past this point both are
    // valid or both invalid.
    if (valid != otherValid)
        return valid;
    if (!other)
        return false;
    if (getSoftwareMajorVersion() != other->getSoftwareMajorVersion())
        return getSoftwareMajorVersion() > other->getSoftwareMajorVersion();
    // Reached only with equal major versions: 3.1 beats 2.9 without its minor being looked at. The
    // date decides last, and its text sorts by time because it runs from year to second.
    if (getSoftwareMinorVersion() != other->getSoftwareMinorVersion())
        return getSoftwareMinorVersion() > other->getSoftwareMinorVersion();
    // std::string compares bytes as unsigned values.
    return getSoftwareBuildDate().compare(other->getSoftwareBuildDate()) > 0;
}

} // namespace pavo_boot

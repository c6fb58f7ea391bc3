#pragma once

#include "ImageHeader.h"
#include "kz_image_v5.h"

#include <vector>

namespace pavo_boot {

// A version-5 header in host order with the BSS headers read with it. The
// header names no maker: an image is for this box when one of its BSS
// sections is, and the maker getters answer for the platform.
class ImageHeaderV5 : public ImageHeader
{
public:
    ImageHeaderV5();   // every byte zero, no BSS header
    // The fixed header at the start of the file, without its BSS headers;
    // throws "Cannot read image from file!" when the file cannot be read or
    // holds no version-5 header.
    explicit ImageHeaderV5(std::string path);
    // The header and its BSS headers; throws a Tolvane::Exception when the
    // buffer does not hold them all or the header is not version 5.
    ImageHeaderV5(uint8_t* buffer, uint32_t length);

    bool isValid() const override;
    void dumpToLog(const char* label) const override;
    bool dumpToString(uint32_t imageNumber, std::string& out) const override;

    uint32_t getSoftwareMajorVersion() const override;
    uint32_t getSoftwareMinorVersion() const override;
    std::string getSoftwareBuildDate() const override;
    std::string getSoftwareBuildId() const override;
    std::string getModel() const override;
    std::string getManufacturer() const override;
    std::string getManufacturerBuildId() const override;

private:
    V5::kz_image_header_t mHeader;
    std::vector<V5::kz_bss_header_t> mBssHeaders;
};

} // namespace pavo_boot

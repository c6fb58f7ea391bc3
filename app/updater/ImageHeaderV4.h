#pragma once

#include "ImageHeader.h"
#include "kz_image_v4.h"

namespace pavo_boot {

// A version-4 header in host order. It names the maker and model the image
// was built for.
class ImageHeaderV4 : public ImageHeader
{
public:
    ImageHeaderV4();   // every byte zero
    // The header at the start of the file; throws "Cannot read image from
    // file!" when the file cannot be read or holds no version-4 header.
    explicit ImageHeaderV4(std::string path);
    // Throws a Tolvane::Exception when the buffer is shorter than a header
    // or the header is not version 4.
    ImageHeaderV4(uint8_t* buffer, uint32_t length);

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
    V4::kz_image_header_t mHeader;
};

} // namespace pavo_boot

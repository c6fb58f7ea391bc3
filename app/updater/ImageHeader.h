#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace pavo_boot {

// The header of a firmware image of either layout, without the image: whether
// the image is for this box, whether it is newer than another, and its dumps.
//
// Threads: a plain value; any thread once made.
class ImageHeader
{
public:
    virtual ~ImageHeader();

    // Version 4 first, then version 5; the caller deletes the header. Throw
    // "Could not read image header!" when neither reads it.
    static ImageHeader* readImageHeaderFromFile(std::string path);
    static ImageHeader* readImageHeaderFromBuffer(uint8_t* buffer, size_t length);

    // A valid header is newer than an invalid one; otherwise the higher major
    // version, then minor version, then the later build date wins. Equal
    // headers are not newer than each other.
    virtual bool isNewerThan(ImageHeader* other) const;
    // Made for this box's maker and model, with sizes in bounds; the first
    // rule that fails is logged.
    virtual bool isValid() const = 0;
    // Every field, at information level, when this file logs at that level.
    virtual void dumpToLog(const char* label) const = 0;
    // "name:value" lines for a valid header; false and empty otherwise.
    virtual bool dumpToString(uint32_t imageNumber, std::string& out) const = 0;

    virtual uint32_t getSoftwareMajorVersion() const = 0;
    virtual uint32_t getSoftwareMinorVersion() const = 0;
    // "%Y:%m:%d-%H:%M:%S" in the builder's local time: the year at 0-3, month
    // 5-6, day 8-9, hour 11-12, minute 14-15.
    virtual std::string getSoftwareBuildDate() const = 0;
    virtual std::string getSoftwareBuildId() const = 0;
    virtual std::string getModel() const = 0;
    virtual std::string getManufacturer() const = 0;
    virtual std::string getManufacturerBuildId() const = 0;

protected:
    ImageHeader() = default;
};

} // namespace pavo_boot

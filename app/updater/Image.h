#pragma once

#include "kz_dsa.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pavo_boot {

// A whole firmware image in memory, of either layout: read, written, signed,
// verified, and the parts the image managers flash.
//
// Failures throw a C string ("Cannot read image from file!", "Cannot sign
// image!", ...); what a layout does not offer throws "Not Implemented!"
// (version 5: "V5:<method> Not Implemented!"). An image made from a caller's
// buffer points into it and must not outlive it; one read from a file owns
// what it read.
//
// Threads: one at a time.
class Image
{
public:
    virtual ~Image();

    // Version 4 first, then version 5; the caller deletes the image. Throws
    // "Could not read image!" when neither reads it.
    static Image* readImageFromFile(std::string path);
    static Image* readImageFromBuffer(uint8_t* buffer, size_t length);

    virtual void printHeaders() = 0;
    virtual void writeImageToFile(std::string path) = 0;
    virtual void signImage(kz_dsa_key_t& key) = 0;
    // The second signature, over the whole image.
    virtual bool isImageSignatureValid(kz_dsa_key_t& key) = 0;
    virtual void addKernel(std::vector<uint8_t> kernel) = 0;
    virtual uint8_t* getKernel() = 0;
    virtual void addRootFS(std::vector<uint8_t> rootfs) = 0;
    virtual uint8_t* getRootFS() = 0;
    virtual void addBSS(std::vector<uint8_t> bss) = 0;
    virtual uint8_t* getBSS(int index) = 0;
    // The bytes in front of the root file system's part of the image, and
    // the length of that part.
    virtual uint32_t getBssLength() = 0;
    virtual uint32_t getRootfsSize() = 0;
    virtual void setManufacturer(std::string value) = 0;
    virtual std::string getManufacturer() = 0;
    virtual void setModel(std::string value) = 0;
    virtual std::string getModel() = 0;
    virtual void setManufacturerBuildId(std::string value) = 0;
    virtual std::string getManufacturerBuildId() = 0;
    virtual void setSoftwareBuildId(std::string value) = 0;
    virtual std::string getSoftwareBuildId() = 0;
    virtual void setSoftwareBuildDate(std::string value) = 0;
    virtual std::string getSoftwareBuildDate() = 0;
    virtual void setSoftwareMajorVersion(int value) = 0;
    virtual int getSoftwareMajorVersion() = 0;
    virtual void setSoftwareMinorVersion(int value) = 0;
    virtual int getSoftwareMinorVersion() = 0;

protected:
    Image() = default;
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
};

} // namespace pavo_boot

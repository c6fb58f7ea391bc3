#include "ImageV5.h"

// The layout has these parts in several places or not at all.
#define V5_NOT_IMPLEMENTED(method) throw "V5:" #method " Not Implemented!"

namespace pavo_boot {

ImageV5::ImageV5(std::string path)
{
    readImageFromFile(path);
}

ImageV5::ImageV5(uint8_t* buffer, uint32_t length)
{
    readImageFromBuffer(buffer, length);
}

ImageV5::~ImageV5()
{
    V5::kz_image_destroy_image(&mImage);
}

void ImageV5::readImageFromFile(std::string path)
{
    V5::kz_image_t read;
    if (V5::kz_image_read_image_from_file(&read, path.c_str()) != 0)
        throw "Cannot read image from file!";
    V5::kz_image_destroy_image(&mImage);
    mImage = std::move(read);
}

void ImageV5::readImageFromBuffer(uint8_t* buffer, uint32_t length)
{
    V5::kz_image_t read;
    if (V5::kz_image_read_image_from_buffer(&read, buffer, length) != 0)
        throw "Cannot read image from file!";
    V5::kz_image_destroy_image(&mImage);
    mImage = std::move(read);
}

void ImageV5::printHeaders()
{
    V5::kz_image_print_headers(&mImage);
}

void ImageV5::writeImageToFile(std::string path)
{
    if (V5::kz_image_write_image_to_file(&mImage, path.c_str()) != 0)
        throw "Cannot write image from file!";
}

void ImageV5::signImage(kz_dsa_key_t& key)
{
    if (V5::kz_image_sign_image(&mImage, &key) != 0)
        throw "Cannot sign image!";
}

bool ImageV5::isImageSignatureValid(kz_dsa_key_t& key)
{
    return V5::kz_image_validate_image_signature(&mImage, &key) == 0;
}

uint8_t* ImageV5::getRootFS()
{
    return mImage.rootfs.data;
}

uint32_t ImageV5::getBssLength()
{
    return mImage.rootfs.offset;
}

uint32_t ImageV5::getRootfsSize()
{
    return mImage.buffer_length - mImage.rootfs.offset;
}

void ImageV5::setSoftwareMajorVersion(int value)
{
    mImage.header.sw_major_version = static_cast<uint32_t>(value);
    mImage.sw_major_version = static_cast<uint32_t>(value);
}

int ImageV5::getSoftwareMajorVersion()
{
    return static_cast<int>(mImage.header.sw_major_version);
}

void ImageV5::setSoftwareMinorVersion(int value)
{
    mImage.header.sw_minor_version = static_cast<uint32_t>(value);
    mImage.sw_minor_version = static_cast<uint32_t>(value);
}

int ImageV5::getSoftwareMinorVersion()
{
    return static_cast<int>(mImage.header.sw_minor_version);
}

void ImageV5::addKernel(std::vector<uint8_t>) { V5_NOT_IMPLEMENTED(addKernel); }
uint8_t* ImageV5::getKernel() { V5_NOT_IMPLEMENTED(getKernel); }
void ImageV5::addRootFS(std::vector<uint8_t>) { V5_NOT_IMPLEMENTED(addRootFS); }
void ImageV5::addBSS(std::vector<uint8_t>) { V5_NOT_IMPLEMENTED(addBSS); }
uint8_t* ImageV5::getBSS(int) { V5_NOT_IMPLEMENTED(getBSS); }
void ImageV5::setManufacturer(std::string) { V5_NOT_IMPLEMENTED(setManufacturer); }
std::string ImageV5::getManufacturer() { V5_NOT_IMPLEMENTED(getManufacturer); }
void ImageV5::setModel(std::string) { V5_NOT_IMPLEMENTED(setModel); }
std::string ImageV5::getModel() { V5_NOT_IMPLEMENTED(getModel); }
void ImageV5::setManufacturerBuildId(std::string) { V5_NOT_IMPLEMENTED(setManufacturerBuildId); }
std::string ImageV5::getManufacturerBuildId() { V5_NOT_IMPLEMENTED(getManufacturerBuildId); }
void ImageV5::setSoftwareBuildId(std::string) { V5_NOT_IMPLEMENTED(setSoftwareBuildId); }
std::string ImageV5::getSoftwareBuildId() { V5_NOT_IMPLEMENTED(getSoftwareBuildId); }
void ImageV5::setSoftwareBuildDate(std::string) { V5_NOT_IMPLEMENTED(setSoftwareBuildDate); }
std::string ImageV5::getSoftwareBuildDate() { V5_NOT_IMPLEMENTED(getSoftwareBuildDate); }

} // namespace pavo_boot

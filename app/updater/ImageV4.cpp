#include "ImageV4.h"

namespace pavo_boot {

namespace {

// The image managers need none of these of this layout.
[[noreturn]] void notImplemented()
{
    throw "Not Implemented!";
}

} // namespace

ImageV4::ImageV4(std::string path)
{
    readImageFromFile(path);
}

ImageV4::ImageV4(uint8_t* buffer, uint32_t length)
{
    readImageFromBuffer(buffer, length);
}

ImageV4::~ImageV4()
{
    V4::kz_image_destroy_image(&mImage);
}

void ImageV4::readImageFromFile(std::string path)
{
    V4::kz_image_t read;
    if (V4::kz_image_read_image_from_file(&read, path.c_str()) != 0)
        throw "Cannot read image from file!";
    V4::kz_image_destroy_image(&mImage);
    mImage = read;
}

void ImageV4::readImageFromBuffer(uint8_t* buffer, uint32_t length)
{
    V4::kz_image_t read;
    if (V4::kz_image_read_image_from_buffer(&read, buffer, length) != 0)
        throw "Cannot read image from file!";
    V4::kz_image_destroy_image(&mImage);
    mImage = read;
}

void ImageV4::printHeaders()
{
    V4::kz_image_print_headers(&mImage);
}

void ImageV4::writeImageToFile(std::string path)
{
    if (V4::kz_image_write_image_to_file(&mImage, path.c_str()) != 0)
        throw "Cannot write image from file!";
}

void ImageV4::signImage(kz_dsa_key_t& key)
{
    if (V4::kz_image_sign_image(&mImage, &key) != 0)
        throw "Cannot sign image!";
}

bool ImageV4::isImageSignatureValid(kz_dsa_key_t& key)
{
    return V4::kz_image_validate_image_signature(&mImage, &key) == 0;
}

uint8_t* ImageV4::getRootFS()
{
    return mImage.rootfs.data;
}

uint32_t ImageV4::getBssLength()
{
    return mImage.first_signed_length + kz_signature_block_size;
}

uint32_t ImageV4::getRootfsSize()
{
    return mImage.rootfs.length;
}

void ImageV4::setSoftwareMajorVersion(int value)
{
    mImage.header.sw_major_version = static_cast<uint32_t>(value);
}

int ImageV4::getSoftwareMajorVersion()
{
    return static_cast<int>(mImage.header.sw_major_version);
}

void ImageV4::setSoftwareMinorVersion(int value)
{
    mImage.header.sw_minor_version = static_cast<uint32_t>(value);
}

int ImageV4::getSoftwareMinorVersion()
{
    return static_cast<int>(mImage.header.sw_minor_version);
}

void ImageV4::addKernel(std::vector<uint8_t>) { notImplemented(); }
uint8_t* ImageV4::getKernel() { notImplemented(); }
void ImageV4::addRootFS(std::vector<uint8_t>) { notImplemented(); }
void ImageV4::addBSS(std::vector<uint8_t>) { notImplemented(); }
uint8_t* ImageV4::getBSS(int) { notImplemented(); }
void ImageV4::setManufacturer(std::string) { notImplemented(); }
std::string ImageV4::getManufacturer() { notImplemented(); }
void ImageV4::setModel(std::string) { notImplemented(); }
std::string ImageV4::getModel() { notImplemented(); }
void ImageV4::setManufacturerBuildId(std::string) { notImplemented(); }
std::string ImageV4::getManufacturerBuildId() { notImplemented(); }
void ImageV4::setSoftwareBuildId(std::string) { notImplemented(); }
std::string ImageV4::getSoftwareBuildId() { notImplemented(); }
void ImageV4::setSoftwareBuildDate(std::string) { notImplemented(); }
std::string ImageV4::getSoftwareBuildDate() { notImplemented(); }

} // namespace pavo_boot

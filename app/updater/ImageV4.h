#pragma once

#include "Image.h"
#include "kz_image_v4.h"

namespace pavo_boot {

// A version-4 image behind the Image interface.
//
// getBssLength is everything up to and including the first signature block;
// getRootfsSize the root file system's length.
class ImageV4 : public Image
{
public:
    explicit ImageV4(std::string path);
    ImageV4(uint8_t* buffer, uint32_t length);
    ~ImageV4() override;

    // Replace the image held; on failure throw "Cannot read image from file!"
    // and keep it.
    void readImageFromFile(std::string path);
    void readImageFromBuffer(uint8_t* buffer, uint32_t length);

    void printHeaders() override;
    void writeImageToFile(std::string path) override;
    void signImage(kz_dsa_key_t& key) override;
    bool isImageSignatureValid(kz_dsa_key_t& key) override;
    void addKernel(std::vector<uint8_t> kernel) override;
    uint8_t* getKernel() override;
    void addRootFS(std::vector<uint8_t> rootfs) override;
    uint8_t* getRootFS() override;
    void addBSS(std::vector<uint8_t> bss) override;
    uint8_t* getBSS(int index) override;
    uint32_t getBssLength() override;
    uint32_t getRootfsSize() override;
    void setManufacturer(std::string value) override;
    std::string getManufacturer() override;
    void setModel(std::string value) override;
    std::string getModel() override;
    void setManufacturerBuildId(std::string value) override;
    std::string getManufacturerBuildId() override;
    void setSoftwareBuildId(std::string value) override;
    std::string getSoftwareBuildId() override;
    void setSoftwareBuildDate(std::string value) override;
    std::string getSoftwareBuildDate() override;
    void setSoftwareMajorVersion(int value) override;
    int getSoftwareMajorVersion() override;
    void setSoftwareMinorVersion(int value) override;
    int getSoftwareMinorVersion() override;

private:
    V4::kz_image_t mImage;
};

} // namespace pavo_boot

#pragma once

#include "Image.h"
#include "kz_image_v5.h"

namespace pavo_boot {

// A version-5 image behind the Image interface.
//
// getBssLength is everything in front of the root file system; getRootfsSize
// the rest: the root file system, the second signature block and whatever
// follows. Setting a version also sets the value the headers are generated
// from when the image is signed.
class ImageV5 : public Image
{
public:
    explicit ImageV5(std::string path);
    ImageV5(uint8_t* buffer, uint32_t length);
    ~ImageV5() override;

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
    V5::kz_image_t mImage;
};

} // namespace pavo_boot

#pragma once

#include "ImageManager.h"

namespace pavo_boot {

// The Q500 and Q610: each slot is one partition, "image0" or "image1", that
// holds the whole image. The boot-variable block changes only after the
// image was written, read back and both slots' headers were read.
class Q500BroadcomImageManager : public ImageManager
{
public:
    int getBootedImage() override;
    bool getBootedImageHeader(ImageHeader*& header) override;
    bool dumpImageHeader(bool booted, char* out, uint32_t size) override;
    FlashIOResults flashImage(uint8_t* image, uint32_t length) override;
    bool getLastSuccessfulUpdateVersion(char* make, char* model, char* mfgBuildId, int& major, int& minor) override;
};

} // namespace pavo_boot

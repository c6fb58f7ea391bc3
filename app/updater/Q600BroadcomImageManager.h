#pragma once

#include "ImageManager.h"

namespace pavo_boot {

// The Q600 and Q620: a slot is two partitions, "image%d" for the image up to
// its root file system (header, BSS data, kernel, first signature) and
// "squashfs%d" for the root file system. The boot-variable block says
// "not booted, flash cleared" before anything is written, so a write that
// stops half-way never leaves the bootloader a slot marked good.
class Q600BroadcomImageManager : public ImageManager
{
public:
    int getBootedImage() override;
    bool getBootedImageHeader(ImageHeader*& header) override;
    bool dumpImageHeader(bool booted, char* out, uint32_t size) override;
    FlashIOResults flashImage(uint8_t* image, uint32_t length) override;
    bool getLastSuccessfulUpdateVersion(char* make, char* model, char* mfgBuildId, int& major, int& minor) override;
};

} // namespace pavo_boot

#pragma once

#include "ImageManager.h"

namespace pavo_boot {

// Models without flash slots of their own: every slot operation is refused;
// the download bookkeeping still works.
class NullImageManager : public ImageManager
{
public:
    int getBootedImage() override;                                      // -1
    bool getBootedImageHeader(ImageHeader*& header) override;           // false
    bool dumpImageHeader(bool booted, char* out, uint32_t size) override;
    FlashIOResults flashImage(uint8_t* image, uint32_t length) override;   // kFlashIOFailed
    bool getLastSuccessfulUpdateVersion(char* make, char* model, char* mfgBuildId, int& major, int& minor) override;
};

} // namespace pavo_boot

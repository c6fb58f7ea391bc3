/*
 * Writes an image into the slot the box did not boot from, then records the result in the boot
 * variables. The booted slot decides the target, and the headers read from both slots afterwards
 * decide which image counts as newer. A failed step ends the flashing at once.
 */
#include "Q500BroadcomImageManager.h"

#include "BootVars.h"
#include "Image.h"

#include "flashkeeper/FlashManager.h"

#include "kz/Log.h"

#include <memory>

KZ_LOG_MODULE()

namespace pavo_boot {

int Q500BroadcomImageManager::getBootedImage()
{
    return bootedSlotFromCommandLine();
}

bool Q500BroadcomImageManager::getBootedImageHeader(ImageHeader*& header)
{
    const int slot = getBootedImage();
    return slot >= 0 && readSlotHeader(slot, header);
}

bool Q500BroadcomImageManager::dumpImageHeader(bool booted, char* out, uint32_t size)
{
    return dumpSlotHeader(booted, out, size);
}

FlashIOResults Q500BroadcomImageManager::flashImage(uint8_t* buffer, uint32_t length)
{
    KZ_LOG(2, "WRITING THE IMAGE");
    // Parsing is only a check here: the bytes written below are the caller's raw buffer.
    const std::unique_ptr<Image> image(parseImage(buffer, length));
    if (!image)
        return kFlashIOBadImage;
    const int booted = getBootedImage();
    if (booted < 0)
        return kFlashIOFailed;
    const int target = otherSlot(booted);

    const std::string partition = slotPartition("image%d", target);
    const int handle = mFlash->getMtdByName(partition.c_str());
    if (handle < 0) {
        KZ_LOG(1, "Could not get MTD of writeable image!");
        return kFlashIOFailed;
    }
    if (!writePart(handle, partition, buffer, length))
        return kFlashIOFailed;

    ImageHeader* read = nullptr;
    if (!readSlotHeader(booted, read) || !read)
        return kFlashIOFailed;
    const std::unique_ptr<ImageHeader> bootedHeader(read);
    // Cleared because bootedHeader now owns the old pointer; left in place, it could pass the null
    // test below and be freed twice.
    read = nullptr;
    if (!readSlotHeader(target, read) || !read)
        return kFlashIOFailed;
    const std::unique_ptr<ImageHeader> writtenHeader(read);

    // Becomes 1 when the running image is newer than the one just written, as after a downgrade,
    // else 0.
    const uint32_t newer = bootedHeader->isNewerThan(writtenHeader.get()) ? 1 : 0;
    const bool stored = mBootVars->update([newer](kz_boot_variables& vars) {
        vars.booted = 0;
        vars.flash_cleared_word = 0;
        vars.booted_image_newer = newer;
    });
    return stored ? kFlashIOSuccess : kFlashIOFailed;
}

bool Q500BroadcomImageManager::getLastSuccessfulUpdateVersion(char* make, char* model, char* mfgBuildId, int& major,
                                                              int& minor)
{
    return readBootedIdentity(make, model, mfgBuildId, major, minor);
}

} // namespace pavo_boot

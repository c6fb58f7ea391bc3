/*
 * Flashes an image in two parts, the front and the root file system, into the two partitions of
 * the slot that is not running. flashImage takes both ranges from the parsed image and marks the
 * boot variables before the first write. It then writes the parts, reads both slots' headers and
 * updates the boot variables again with the comparison. The booted slot is only read.
 */
#include "Q600BroadcomImageManager.h"

#include "BootVars.h"
#include "Image.h"

#include "flashkeeper/FlashManager.h"

#include "kz/Log.h"

#include <memory>

KZ_LOG_MODULE()

namespace pavo_boot {

int Q600BroadcomImageManager::getBootedImage()
{
    return bootedSlotFromCommandLine();
}

bool Q600BroadcomImageManager::getBootedImageHeader(ImageHeader*& header)
{
    const int slot = getBootedImage();
    // A negative slot means the booted one is unknown, and header is then left untouched.
    return slot >= 0 && readSlotHeader(slot, header);
}

bool Q600BroadcomImageManager::dumpImageHeader(bool booted, char* out, uint32_t size)
{
    return dumpSlotHeader(booted, out, size);
}

FlashIOResults Q600BroadcomImageManager::flashImage(uint8_t* buffer, uint32_t length)
{
    KZ_LOG(2, "WRITING THE IMAGE");
    const std::unique_ptr<Image> image(parseImage(buffer, length));
    if (!image)
        return kFlashIOBadImage;
    const int booted = getBootedImage();
    if (booted < 0) {
        KZ_LOG(1, "Could not get booted image number!");
        return kFlashIOFailed;
    }
    const int target = otherSlot(booted);

    uint32_t firstLength = 0;
    uint8_t* rootfs = nullptr;
    uint32_t rootfsLength = 0;
    // The image's accessors may throw. Catching here, before flash or boot variables change, turns
    // that into a bad-image result instead of an exception reaching the caller.
    try {
        firstLength = image->getBssLength();
        rootfs = image->getRootFS();
        rootfsLength = image->getRootfsSize();
    } catch (...) {
        KZ_LOG(1, "Could not read image!");
        return kFlashIOBadImage;
    }
    // The first write starts at the buffer's beginning, so its length may equal the buffer's but
    // not exceed it.
    if (firstLength > length) {
        KZ_LOG(1, "Image size is incorrect!");
        return kFlashIOBadImage;
    }

    const std::string imagePartition = slotPartition("image%d", target);
    const int imageHandle = mFlash->getMtdByName(imagePartition.c_str());
    if (imageHandle < 0) {
        KZ_LOG(1, "Could not get MTD of writeable image!");
        return kFlashIOFailed;
    }

    // If this update fails, no partition has been touched. booted_image_newer is left alone, since
    // the target's new header cannot be compared yet.
    if (!mBootVars->update([](kz_boot_variables& vars) {
            vars.booted = 0;
            vars.flash_cleared_word = 0;
        })) {
        KZ_LOG(1, "Could not write boot vars");
        return kFlashIOFailed;
    }

    KZ_LOG(1, "Writing to NOR\n");
    if (!writePart(imageHandle, imagePartition, buffer, firstLength))
        return kFlashIOFailed;

    KZ_LOG(1, "Writing to NAND\n");
    if (!rootfs) {
        KZ_LOG(1, "Could not get rootfs buffer");
        return kFlashIOFailed;
    }
    const std::string rootfsPartition = slotPartition("squashfs%d", target);
    const int rootfsHandle = mFlash->getMtdByName(rootfsPartition.c_str());
    if (rootfsHandle < 0) {
        KZ_LOG(1, "Flash write of the image was not successful");
        return kFlashIOFailed;
    }
    // The pointer was obtained from image, which therefore has to stay alive until this write is
    // done.
    if (!writePart(rootfsHandle, rootfsPartition, rootfs, rootfsLength))
        return kFlashIOFailed;

    ImageHeader* read = nullptr;
    if (!readSlotHeader(booted, read) || !read) {
        KZ_LOG(1, "Could not get booted image header");
        return kFlashIOFailed;
    }
    const std::unique_ptr<ImageHeader> bootedHeader(read);
    // The first header belongs to bootedHeader by now; a stale pointer here could pass the null
    // test and gain a second owner.
    read = nullptr;
    if (!readSlotHeader(target, read) || !read) {
        KZ_LOG(1, "Could not get written image header");
        return kFlashIOFailed;
    }
    const std::unique_ptr<ImageHeader> writtenHeader(read);

    // Compares what flash now holds, not the caller's buffer: 1 if the running image is newer than
    // the written one, otherwise 0.
    const uint32_t newer = bootedHeader->isNewerThan(writtenHeader.get()) ? 1 : 0;
    // The new image's whole record again, so that the block ends as the
    // flashing leaves it even when another writer changed it meanwhile.
    if (!mBootVars->update([newer](kz_boot_variables& vars) {
            vars.booted = 0;
            vars.flash_cleared_word = 0;
            vars.booted_image_newer = newer;
        })) {
        KZ_LOG(1, "Could not write boot vars");
        return kFlashIOFailed;
    }
    return kFlashIOSuccess;
}

bool Q600BroadcomImageManager::getLastSuccessfulUpdateVersion(char* make, char* model, char* mfgBuildId, int& major,
                                                              int& minor)
{
    return readBootedIdentity(make, model, mfgBuildId, major, minor);
}

} // namespace pavo_boot

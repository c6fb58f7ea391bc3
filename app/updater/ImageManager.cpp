#include "ImageManager.h"

#include "BootVars.h"
#include "Image.h"
#include "kz_dsa.h"

#include "flashkeeper/FlashManager.h"

#include "kz/BoxPath.h"
#include "kz/Log.h"
#include "pavocommon/NameValuePairs.h"
#include "platform/Q600BcmPlatformSettings.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

KZ_LOG_MODULE()

namespace pavo_boot {

namespace {

const Tolvane::Q600BcmPlatformSettings gPlatform;

// Reads the key's file from the box; false leaves the key unusable.
bool importKey(const char* boxFile, kz_dsa_key_t& key)
{
    const std::string path = Tolvane::boxPath(boxFile);
    return kz_dsa_import_key_from_file(path.c_str(), &key) == 0;
}

void copyIdentity(char* out, const std::string& text, uint32_t size)
{
    if (out)
        snprintf(out, size, "%s", text.c_str());
}

} // namespace

// Kept out of the header: the key record drags the crypto library's headers
// into every user of the manager.
struct ImageManager::PublicKeys {
    kz_dsa_key_t development{};
    kz_dsa_key_t production{};
    bool developmentUsable = false;
    bool productionUsable = false;

    ~PublicKeys()
    {
        kz_dsa_destroy_key(&development);
        kz_dsa_destroy_key(&production);
    }
};

ImageManager::ImageManager()
    : mFlash(FlashManager::getInstance()),
      mBootVars(BootVars::getInstance()),
      mSoftwareDownloadIgnored(false),
      mKeys(new PublicKeys())
{
    mKeys->developmentUsable = importKey(kDevelopmentKeyFile, mKeys->development);
    if (!mKeys->developmentUsable)
        KZ_LOG(1, "Could not import Development Public Key!");
    mKeys->productionUsable = importKey(kProductionKeyFile, mKeys->production);
    if (!mKeys->productionUsable)
        KZ_LOG(1, "Could not import Production Public Key!");
}

ImageManager::~ImageManager()
{
    delete mKeys;
}

int ImageManager::getBootedImage()
{
    KZ_LOG(2, "Not implemented.");
    return 0;
}

bool ImageManager::getBootedImageHeader(ImageHeader*&)
{
    KZ_LOG(2, "Not implemented.");
    return false;
}

bool ImageManager::getImageHeader(const char* partition, ImageHeader*& header)
{
    const int handle = mFlash->getMtdByName(partition);
    if (handle < 0) {
        KZ_LOG(1, "Could not get MTD ID '%s'!", partition ? partition : "(null)");
        return false;
    }
    std::vector<uint8_t> bytes(kHeaderReadLength);
    if (mFlash->read(handle, bytes.data(), static_cast<int>(bytes.size()), 0) != static_cast<int>(bytes.size())) {
        KZ_LOG(1, "Could not read image header!");
        return false;
    }
    try {
        header = ImageHeader::readImageHeaderFromBuffer(bytes.data(), bytes.size());
    } catch (...) {
        return false;
    }
    return true;
}

bool ImageManager::dumpImageHeader(bool, char*, uint32_t)
{
    KZ_LOG(2, "Not implemented.");
    return false;
}

bool ImageManager::validateImage(uint8_t* image, uint32_t length)
{
    std::unique_ptr<ImageHeader> header;
    if (image) {
        try {
            header.reset(ImageHeader::readImageHeaderFromBuffer(image, length));
        } catch (...) {
        }
    }
    if (!header || !header->isValid()) {
        KZ_LOG(1, "Image header is invalid!");
        return false;
    }
    header->dumpToLog("validateImage");

    const std::unique_ptr<Image> whole(parseImage(image, length));
    if (!whole)
        return false;
    // Without the key nothing can be trusted; asking the crypto library to
    // verify against an empty key would crash the updater instead.
    bool valid = false;
    if (!mKeys->productionUsable) {
        KZ_LOG(1, "No Production Public Key to check the image with");
    } else {
        try {
            valid = whole->isImageSignatureValid(mKeys->production);
        } catch (...) {
        }
    }
    if (!valid) {
        KZ_LOG(1, "Image signature is INVALID for Production!");
        return false;
    }
    KZ_LOG(1, "Image signature is VALID for Production!");
    return true;
}

FlashIOResults ImageManager::flashImage(uint8_t*, uint32_t)
{
    KZ_LOG(2, "Not implemented.");
    return kFlashIOFailed;
}

bool ImageManager::noteSuccessfulBoot()
{
    const bool stored = mBootVars->update([](kz_boot_variables& vars) { vars.booted = 1; });
    if (!stored)
        KZ_LOG(1, "Failed to update boot variable 'booted'");
    return stored;
}

bool ImageManager::logClientInfo()
{
    ImageHeader* read = nullptr;
    if (!getBootedImageHeader(read) || !read)
        return false;
    const std::unique_ptr<ImageHeader> header(read);
    const std::string stars(57, '*');
    KZ_LOG(2, "%s", stars.c_str());
    KZ_LOG(2, "%s Client Application", gPlatform.getModel().c_str());
    KZ_LOG(2, " ");
    KZ_LOG(2, "BUILD_ID: %s", header->getSoftwareBuildId().c_str());
    KZ_LOG(2, "VERSION:  %d.%d", static_cast<int>(header->getSoftwareMajorVersion()),
           static_cast<int>(header->getSoftwareMinorVersion()));
    KZ_LOG(2, "DATE:     %s", header->getSoftwareBuildDate().c_str());
    KZ_LOG(2, "%s", stars.c_str());
    return true;
}

void ImageManager::noteDownloadVersionInfo(int major, int minor, int count)
{
    const bool stored = mBootVars->update([&](kz_boot_variables& vars) {
        vars.last_download_major = static_cast<uint32_t>(major);
        vars.last_download_minor = static_cast<uint32_t>(minor);
        vars.last_download_count = static_cast<uint32_t>(count);
    });
    // The count is what keeps a failing version from being fetched forever;
    // a lost write must at least show in the log.
    if (!stored)
        KZ_LOG(1, "Could not record download %d.%d (attempt %d) in the boot vars", major, minor, count);
}

void ImageManager::countDownloadAttempt()
{
    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t count = 0;
    const bool stored = mBootVars->update([&](kz_boot_variables& vars) {
        if (vars.last_download_major != 0 || vars.last_download_minor != 0)
            ++vars.last_download_count;
        major = vars.last_download_major;
        minor = vars.last_download_minor;
        count = vars.last_download_count;
    });
    if (!stored)
        KZ_LOG(1, "Could not record download %u.%u (attempt %u) in the boot vars", major, minor, count);
}

bool ImageManager::getLastSuccessfulUpdateVersion(char*, char*, char*, int&, int&)
{
    KZ_LOG(2, "Not implemented.");
    return false;
}

bool ImageManager::getLastDownloadVersion(int& major, int& minor, int& count)
{
    const kz_boot_variables vars = mBootVars->get();
    major = static_cast<int>(vars.last_download_major);
    minor = static_cast<int>(vars.last_download_minor);
    count = static_cast<int>(vars.last_download_count);
    return true;
}

void ImageManager::setSoftwareDownloadIgnored(bool ignored)
{
    mSoftwareDownloadIgnored = ignored;
}

bool ImageManager::getSoftwareDownloadIgnored()
{
    return mSoftwareDownloadIgnored;
}

int ImageManager::bootedSlotFromCommandLine()
{
    FILE* file = fopen(Tolvane::boxPath("/proc/cmdline").c_str(), "r");
    if (!file) {
        KZ_LOG(1, "Couldn't open /proc/cmdline!\n");
        return -1;
    }
    char* line = nullptr;
    size_t capacity = 0;
    const ssize_t got = getline(&line, &capacity, file);
    fclose(file);
    if (got < 0) {
        free(line);
        KZ_LOG(1, "Couldn't read /proc/cmdline!\n");
        return -1;
    }
    std::string text(line, static_cast<size_t>(got));
    free(line);
    if (!text.empty() && text.back() == '\n')
        text.pop_back();

    const NameValuePairs pairs(text, ' ', '=', true);
    pairs.dump("cmdline");
    int slot = -1;
    if (!pairs.get("image", slot)) {
        KZ_LOG(1, "Couldn't identify booted image!\n");
        return -1;
    }
    // The other slot is the one written; a value naming neither slot gives
    // no safe choice of which one is not running.
    if (slot != 0 && slot != 1) {
        KZ_LOG(1, "Couldn't identify booted image!\n");
        KZ_LOG(1, "the kernel command line names slot %d; the box has slots 0 and 1", slot);
        return -1;
    }
    return slot;
}

std::string ImageManager::slotPartition(const char* format, int slot)
{
    char name[32];
    snprintf(name, sizeof name, format, slot);
    return name;
}

bool ImageManager::readSlotHeader(int slot, ImageHeader*& header)
{
    return getImageHeader(slotPartition("image%d", slot).c_str(), header);
}

Image* ImageManager::parseImage(uint8_t* image, uint32_t length)
{
    if (image) {
        try {
            return Image::readImageFromBuffer(image, length);
        } catch (...) {
        }
    }
    KZ_LOG(1, "Could not read image!");
    return nullptr;
}

bool ImageManager::dumpSlotHeader(bool booted, char* out, uint32_t size)
{
    const int bootedSlot = getBootedImage();
    if (bootedSlot < 0 || !out || size == 0)
        return false;
    const int slot = booted ? bootedSlot : otherSlot(bootedSlot);
    ImageHeader* read = nullptr;
    if (!readSlotHeader(slot, read) || !read)
        return false;
    const std::unique_ptr<ImageHeader> header(read);
    std::string text;
    if (!header->dumpToString(static_cast<uint32_t>(slot), text))
        return false;
    snprintf(out, size, "%s", text.c_str());
    return true;
}

bool ImageManager::readBootedIdentity(char* make, char* model, char* mfgBuildId, int& major, int& minor)
{
    const int slot = getBootedImage();
    if (slot < 0)
        return false;
    ImageHeader* read = nullptr;
    if (!readSlotHeader(slot, read) || !read)
        return false;
    const std::unique_ptr<ImageHeader> header(read);
    header->dumpToLog("Image Header:");
    // A text may fill its whole 64-byte field; the caller's buffer of the
    // same size then keeps 63 characters and the terminating zero.
    copyIdentity(make, header->getManufacturer(), kIdentityLength);
    copyIdentity(model, header->getModel(), kIdentityLength);
    copyIdentity(mfgBuildId, header->getManufacturerBuildId(), kIdentityLength);
    major = static_cast<int>(header->getSoftwareMajorVersion());
    minor = static_cast<int>(header->getSoftwareMinorVersion());
    return true;
}

bool ImageManager::writePart(int handle, const std::string& partition, const uint8_t* data, uint32_t length)
{
    if (length > static_cast<uint32_t>(INT_MAX) ||
        mFlash->write(handle, const_cast<uint8_t*>(data), static_cast<int>(length), 0) != static_cast<int>(length)) {
        KZ_LOG(1, "Flash write of the image was not successful");
        return false;
    }
    // The byte count alone would record a slot the bootloader then boots
    // even when the flash kept other bytes; compare what is really there.
    constexpr uint32_t kChunk = 64 * 1024;
    std::vector<uint8_t> back(kChunk);
    for (uint32_t at = 0; at < length; at += kChunk) {
        const uint32_t step = std::min(kChunk, length - at);
        if (mFlash->read(handle, back.data(), static_cast<int>(step), at) != static_cast<int>(step) ||
            memcmp(back.data(), data + at, step) != 0) {
            KZ_LOG(1, "Flash verify of %s failed at byte %u", partition.c_str(), at);
            return false;
        }
    }
    return true;
}

} // namespace pavo_boot

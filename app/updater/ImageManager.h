#pragma once

#include "ImageHeader.h"
#include "ImageManagerFactory.h"

#include <cstdint>
#include <string>

namespace pavo_boot {

class BootVars;
class FlashManager;
class Image;

// The outcome of flashImage.
enum FlashIOResults {
    kFlashIOSuccess = 0,    // written and recorded in the boot-variable block
    kFlashIOFailed = 1,     // a flash, partition, header or boot-variable step failed
    kFlashIOBadImage = 3,   // the image cannot be read or is shorter than its first flash part
};

// How the box's flash holds its two firmware slots: which slot was booted
// (the "image" key of the kernel command line), the header of each slot's
// image, validating a downloaded image, writing it into the other slot and
// recording the outcome and the download bookkeeping in the boot-variable
// block. Each model has its manager (ImageManagerFactory); this base class
// answers the slot operations with "Not implemented.".
//
// The keys images are checked with are configuration files of the box
// (kProductionKeyFile, kDevelopmentKeyFile: public DSA keys in DER). A key
// that cannot be imported is logged and then verifies nothing.
//
// Every failure of the image and header classes is caught here and answered
// as false, kFlashIOFailed or kFlashIOBadImage. Headers handed out through a
// reference belong to the caller.
//
// Threads: not thread-safe; one user calls from one thread. The operations
// on the boot-variable block (noteSuccessfulBoot, the download bookkeeping,
// the record flashImage makes) may come from any thread: the block keeps its
// own lock, and each of them is one change of it.
class ImageManager
{
public:
    static constexpr const char* kProductionKeyFile = "/etc/pavo/keys/production.der";   // in the box root
    static constexpr const char* kDevelopmentKeyFile = "/etc/pavo/keys/development.der";

    ImageManager();
    virtual ~ImageManager();

    ImageManager(const ImageManager&) = delete;
    ImageManager& operator=(const ImageManager&) = delete;

    // The booted slot, 0 or 1; -1 when it is not known.
    virtual int getBootedImage();
    virtual bool getBootedImageHeader(ImageHeader*& header);
    // The header at the start of a named partition.
    virtual bool getImageHeader(const char* partition, ImageHeader*& header);
    // The header dump of the booted slot (booted true) or the other one,
    // into out: at most size bytes with the terminating zero.
    virtual bool dumpImageHeader(bool booted, char* out, uint32_t size);
    // A header for this box and a whole-image signature made with the
    // production key. Downgrades are allowed: only the signature decides.
    virtual bool validateImage(uint8_t* image, uint32_t length);
    // Writes the image into the other slot, reads each part back, and
    // records the new image in the boot-variable block.
    virtual FlashIOResults flashImage(uint8_t* image, uint32_t length);
    virtual bool noteSuccessfulBoot();
    // The running image's identity in the log.
    virtual bool logClientInfo();
    virtual void noteDownloadVersionInfo(int major, int minor, int count);
    // One more attempt at the recorded version, none when no version is
    // recorded: read and counted in one change, so that a clear of the
    // record at the same moment is not undone by the count.
    void countDownloadAttempt();
    // The booted image's maker, model and maker's build id, each into a
    // 64-byte buffer of the caller (always terminated), and its versions.
    virtual bool getLastSuccessfulUpdateVersion(char* make, char* model, char* mfgBuildId, int& major, int& minor);
    virtual bool getLastDownloadVersion(int& major, int& minor, int& count);
    virtual void setSoftwareDownloadIgnored(bool ignored);
    virtual bool getSoftwareDownloadIgnored();

protected:
    static constexpr uint32_t kHeaderReadLength = 4096;
    static constexpr uint32_t kIdentityLength = 64;

    // What the slot managers share: the booted slot from the kernel command
    // line, a slot's partitions and header, the dumps, and one flash part
    // written and read back.
    int bootedSlotFromCommandLine();
    static int otherSlot(int slot) { return (slot + 1) % 2; }
    static std::string slotPartition(const char* format, int slot);
    bool readSlotHeader(int slot, ImageHeader*& header);
    // The whole image over the caller's buffer (the caller deletes it);
    // null, with "Could not read image!" logged, when it cannot be read.
    static Image* parseImage(uint8_t* image, uint32_t length);
    bool dumpSlotHeader(bool booted, char* out, uint32_t size);
    bool readBootedIdentity(char* make, char* model, char* mfgBuildId, int& major, int& minor);
    // Logs "Flash write of the image was not successful" for a short write
    // and a verify message when the bytes read back differ.
    bool writePart(int handle, const std::string& partition, const uint8_t* data, uint32_t length);

    FlashManager* mFlash;   // process-wide
    BootVars* mBootVars;    // process-wide

private:
    struct PublicKeys;

    bool mSoftwareDownloadIgnored;
    PublicKeys* mKeys;      // owned
};

} // namespace pavo_boot

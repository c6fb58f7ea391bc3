#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

namespace pavo_boot {

class FlashManager;

// The 36-byte record at the start of the partition "kz_boot_vars" through
// which the updater and the bootloader share the state of the two firmware
// slots. Every field is a 32-bit word in the box's own (little-endian) order.
struct kz_boot_variables {
    uint32_t magic;                // kMagic; another value belongs to another bootloader
    uint32_t length;               // 36
    uint32_t booted;               // 1 once the running image came up; 0 when the other slot was written
    uint32_t booted_image_newer;   // after a flash: the running image is newer than the one written
    uint32_t flash_cleared_word;   // 0 whenever a new image is written
    uint32_t last_download_major;
    uint32_t last_download_minor;
    uint32_t last_download_count;  // attempts at that version
    uint32_t crc;                  // CRC-32 (zlib's, started at 0) of the 32 bytes before it
};
static_assert(sizeof(kz_boot_variables) == 36, "the block is 36 bytes on flash");

// The process's copy of the boot-variable block. It is read once, when the
// instance is made; a block that is missing, short, of another magic or with
// a wrong CRC gives the defaults in memory and stays as it is on flash until
// the next write. Callers change fields through update(), which writes only
// when the block then differs from what the flash holds.
//
// Threads: any. The boot supervisor's loop and status threads and the update
// client's thread all change the block; each change, its comparison with the
// flash and its write run whole under one lock, so no writer's change is
// undone by another's older copy, and a caller's change is on flash (or its
// write has failed) when update() returns.
class BootVars
{
public:
    static constexpr uint32_t kMagic = 0x56789ABF;
    static constexpr uint32_t kLength = sizeof(kz_boot_variables);
    static constexpr const char* kPartition = "kz_boot_vars";

    static BootVars* getInstance();   // made on the first call, never destroyed

    // A copy of the block as the last change left it.
    kz_boot_variables get() const;
    // Applies change to the block and stores it (magic, length and CRC set)
    // when it then differs from the flash copy; true when nothing needed
    // writing or the write was whole. After a failed write memory keeps the
    // new values for the next try. change runs under the lock: it must not
    // call back into BootVars.
    bool update(const std::function<void(kz_boot_variables&)>& change);
    // Stores what is pending from an earlier failed write.
    bool put();
    // The defaults in memory only: magic, length, zeros, CRC.
    void resetToDefaults();
    bool putDefaults();

    static uint32_t calc_crc(uint8_t* block);   // over its first 32 bytes

private:
    BootVars();
    ~BootVars() = delete;

    // load and the Locked ones run with mLock held, or before the instance
    // is handed out.
    void load();
    void resetToDefaultsLocked();
    void resetToDefaultsQuietly();
    bool putLocked();

    FlashManager* mFlash;
    mutable std::mutex mLock;   // held from a change to the end of its write
    kz_boot_variables mVars;    // guarded by mLock
};

} // namespace pavo_boot

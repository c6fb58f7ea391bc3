#pragma once

#include <cstdint>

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
// the next put(). Callers change fields through get() and then put(), which
// writes only when the block differs from what the flash holds.
//
// Threads: none of its own and no lock; one caller at a time.
class BootVars
{
public:
    static constexpr uint32_t kMagic = 0x56789ABF;
    static constexpr uint32_t kLength = sizeof(kz_boot_variables);
    static constexpr const char* kPartition = "kz_boot_vars";

    static BootVars* getInstance();   // made on the first call, never destroyed

    kz_boot_variables& get() { return mVars; }
    // Stores the block (magic, length and CRC set) when it differs from the
    // flash copy; true when nothing needed writing or the write was whole.
    // After a failed write memory keeps the new values for the next try.
    bool put();
    // The defaults in memory only: magic, length, zeros, CRC.
    void resetToDefaults();
    bool putDefaults();

    static uint32_t calc_crc(uint8_t* block);   // over its first 32 bytes

private:
    BootVars();
    ~BootVars() = delete;

    void load();
    void resetToDefaultsQuietly();

    FlashManager* mFlash;
    kz_boot_variables mVars;
};

} // namespace pavo_boot

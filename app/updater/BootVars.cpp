/*
 * Keeps one copy of the boot variables block in memory and mirrors it to a flash partition.
 * Construction fills the copy with defaults, then replaces it with the stored block if that passes
 * its checks. Readers get a copy by value, while changes are made under mLock and then written
 * out, with the write skipped when flash already holds the same bytes.
 */
#include "BootVars.h"

#include "flashkeeper/FlashManager.h"

#include "kz/Log.h"

#include <zlib.h>

#include <cstring>

KZ_LOG_MODULE()

namespace pavo_boot {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the block is stored in the box's little-endian order");

BootVars* BootVars::getInstance()
{
    static BootVars* instance = new BootVars();
    return instance;
}

BootVars::BootVars() : mFlash(FlashManager::getInstance())
{
    // Defaults go in first because load() returns without touching mVars when the partition is
    // missing.
    resetToDefaultsQuietly();
    load();
}

void BootVars::load()
{
    const int handle = mFlash->getMtdByName(kPartition);
    if (handle < 0) {
        KZ_LOG(1, "Could not find MTD device '%s'!\n", kPartition);
        return;
    }
    kz_boot_variables read;
    // Zeroed so that a short read leaves zeros, not stack garbage, for the magic test below.
    memset(&read, 0, sizeof read);
    const int got = mFlash->read(handle, reinterpret_cast<uint8_t*>(&read), kLength, 0);
    const bool whole = got == static_cast<int>(kLength);
    if (!whole)
        KZ_LOG(1, "Could not read boot vars from flash");
    if (read.magic != kMagic) {
        KZ_LOG(1, "Invalid boot var version: [0x%X] expected [0x%X]. This image is mismatched with the current CFE.",
               read.magic, kMagic);
        resetToDefaultsLocked();
        return;
    }
    // A short read can still carry the right magic, so it is rejected here, before the checksum.
    if (!whole) {
        resetToDefaultsLocked();
        return;
    }
    const uint32_t crc = calc_crc(reinterpret_cast<uint8_t*>(&read));
    if (crc != read.crc) {
        KZ_LOG(1, "Invalid calc CRC =0x%X, BV CRC=0x%X", crc, read.crc);
        // Only the copy in memory is reset; flash keeps its block until a later put.
        resetToDefaultsLocked();
        return;
    }
    mVars = read;
}

kz_boot_variables BootVars::get() const
{
    std::lock_guard<std::mutex> hold(mLock);
    return mVars;
}

// The callback runs with mLock held and must not call get(), put() or update(), since std::mutex
// is not recursive. If the write fails, the change stays in memory and a later put() tries it
// again.
bool BootVars::update(const std::function<void(kz_boot_variables&)>& change)
{
    std::lock_guard<std::mutex> hold(mLock);
    change(mVars);
    return putLocked();
}

bool BootVars::put()
{
    std::lock_guard<std::mutex> hold(mLock);
    return putLocked();
}

bool BootVars::putLocked()
{
    const int handle = mFlash->getMtdByName(kPartition);
    if (handle < 0) {
        KZ_LOG(1, "Could not find MTD device '%s'!\n", kPartition);
        return false;
    }
    kz_boot_variables stored;
    if (mFlash->read(handle, reinterpret_cast<uint8_t*>(&stored), kLength, 0) == static_cast<int>(kLength) &&
        memcmp(&stored, &mVars, kLength) == 0) {
        KZ_LOG(7, "No boot vars changed, do not write back");
        return true;
    }
    // The header is refreshed only once a write is due.
    mVars.magic = kMagic;
    mVars.length = kLength;
    mVars.crc = calc_crc(reinterpret_cast<uint8_t*>(&mVars));
    kz_boot_variables out = mVars;
    if (mFlash->write(handle, reinterpret_cast<uint8_t*>(&out), kLength, 0) != static_cast<int>(kLength)) {
        KZ_LOG(1, "could not write boot variables back to flash");
        return false;
    }
    return true;
}

void BootVars::resetToDefaults()
{
    std::lock_guard<std::mutex> hold(mLock);
    resetToDefaultsLocked();
}

void BootVars::resetToDefaultsLocked()
{
    KZ_LOG(1, "Resetting Boot Vars to Defaults!");
    resetToDefaultsQuietly();
}

void BootVars::resetToDefaultsQuietly()
{
    memset(&mVars, 0, sizeof mVars);
    mVars.magic = kMagic;
    mVars.length = kLength;
    mVars.crc = calc_crc(reinterpret_cast<uint8_t*>(&mVars));
}

bool BootVars::putDefaults()
{
    std::lock_guard<std::mutex> hold(mLock);
    resetToDefaultsLocked();
    return putLocked();
}

uint32_t BootVars::calc_crc(uint8_t* block)
{
    // Covers the first 32 bytes only, whatever kLength is.
    return static_cast<uint32_t>(crc32(0L, block, 32));
}

} // namespace pavo_boot

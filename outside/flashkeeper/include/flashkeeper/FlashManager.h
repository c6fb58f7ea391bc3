#pragma once

#include <cstdint>
#include <mutex>

namespace pavo_boot {

// Receives the progress of the flash writes that follow its registration.
class FlashManagerCallback
{
public:
    virtual ~FlashManagerCallback() = default;
    virtual void callback(int percent) = 0;   // 0 at a write's start, 100 at its end
};

// The box's flash partitions by name: look one up, read it, write it.
//
// A partition is reached through the handle getMtdByName gives; every read
// and write names its handle, a byte count and an offset into the partition.
// A write first erases the erase blocks it covers to 0xFF and then stores
// the bytes, so the partition holds exactly the new bytes from the offset
// on; a write that stops early leaves the rest of those blocks erased.
//
// On a development machine the partitions live under the box root, as the
// kernel shows them: the table "/proc/mtd" ("mtd3: 00400000 00010000
// "image0"": index, size and erase size in hexadecimal, then the name; what
// follows the name describes the chip for the kernel's view, FlashTable.h)
// and the partition with index N in the file "/dev/mtdN". The table is read at
// every lookup and every call, so a test may lay out a new box at any time.
//
// Threads: any; calls do not share state beyond the progress receiver.
class FlashManager
{
public:
    static FlashManager* getInstance();   // never null; lives as long as the process

    // A handle, or -1 when no partition has that name.
    int getMtdByName(const char* name);
    // The number of bytes read (fewer at the partition's end), or -1 on a
    // bad handle or a failed read.
    int read(int handle, uint8_t* buf, int len, uint32_t offset);
    // The number of bytes written, len on success, or -1 when nothing could
    // be written (a bad handle, bytes beyond the partition's end). Progress
    // goes to the receiver registered last.
    int write(int handle, uint8_t* buf, int len, uint32_t offset);
    // Borrowed: the receiver must stay alive until it is replaced or null.
    void setCallback(FlashManagerCallback* callback);

private:
    FlashManager() = default;
    ~FlashManager() = delete;

    void reportProgress(int percent);

    std::mutex mLock;
    FlashManagerCallback* mCallback = nullptr;   // guarded by mLock
};

} // namespace pavo_boot

#pragma once

// The flash of a simulated box, as tests and tools lay it out and break it.
// Nothing of the box's own software uses this header: it talks to the flash
// only through pavo_boot::FlashManager.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace flashkeeper {

class FlashSim
{
public:
    struct Partition {
        Partition(std::string partitionName, uint32_t partitionSize)
            : name(std::move(partitionName)), size(partitionSize)
        {
        }

        std::string name;
        uint32_t size;   // bytes; a multiple of the erase size reads best, any size works
        // What the kernel's MTD view adds (FlashTable.h); the updater's
        // FlashManager reads none of it.
        uint32_t eraseSize = kEraseSize;
        bool nand = false;
        uint16_t cfiMaker = 0;             // with cfiDevice: a whole chip's CFI ids; both 0 for none
        uint16_t cfiDevice = 0;
        uint32_t otpSize = 0;              // one-time programmable area, bytes
        std::vector<uint32_t> badBlocks;   // NAND erase blocks delivered bad
    };

    static constexpr uint32_t kEraseSize = 0x10000;
    static constexpr const char* kTableFile = "/proc/mtd";   // in the box root

    // Writes the partition table under root and every partition erased
    // (0xFF), replacing what was there; false when a file cannot be written.
    static bool format(const std::string& root, const std::vector<Partition>& partitions);
    // The file that holds a partition of the box at root; "" when the table
    // has no partition of that name.
    static std::string partitionFile(const std::string& root, const std::string& name);

    // Faults of this process; a forked child inherits the ones set before
    // the fork. They hold until clearFaults().
    static void hidePartition(const std::string& name);          // lookups answer -1
    static void limitReads(const std::string& name, int bytes);  // reads give at most this many bytes
    static void limitWrites(const std::string& name, int bytes); // writes store and report at most this many
    // The process is killed (SIGKILL, as a power cut ends it) once this many
    // more bytes were stored, in the middle of the write that reaches the
    // count; a count reached exactly at a write's end kills the process when
    // the next write starts, before it erases anything.
    static void cutPowerAfter(uint64_t bytes);
    static void clearFaults();
};

} // namespace flashkeeper

#pragma once

// The box's flash as the kernel's MTD layer sees it: the partitions that
// flashkeeper keeps as files under the box root ("<root>/dev/mtdN", sized by
// "<root>/proc/mtd"), with the behaviour of the chips behind them.
//
// - Erasing sets whole erase blocks to 0xFF; writing only clears bits (the
//   stored byte becomes old AND new), so a write over unerased bytes leaves
//   both patterns' zeros. Every erase of a block is counted.
// - NAND partitions take writes in whole 2048-byte pages and refuse to erase
//   or write the blocks the table lists as bad.
// - Each erase block has a lock bit (lock, unlock) and a protection bit that
//   only a new layout clears (lockUserProt); either refuses erases and writes.
// - The one-time programmable area ("otp=" in the table) reads and writes
//   like flash that is never erased; its 32-byte regions lock one by one.
//
// Protection bits and the programmable area live beside the partition in
// "<root>/dev/mtdN.chip", so they survive the process; lock bits, erase
// counts and the faults below belong to the process, as on a chip they end
// with the power.
//
// Results are 0 or a negative errno value, as the MTD layer gives them.
// Threads: any; calls on one partition are serialised inside.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace storage {

struct MtdInfo {
    int index = -1;
    std::string name;
    uint64_t size = 0;
    uint32_t eraseSize = 0;
    uint32_t writeSize = 1;   // NOR 1, NAND a page
    bool nand = false;
    bool hasCfi = false;
    uint16_t cfiMaker = 0;
    uint16_t cfiDevice = 0;
    uint32_t otpSize = 0;
    std::vector<uint32_t> badBlocks;
};

// One entry of the protection information: an erase block and its
// protection bit.
struct ProtEntry {
    uint32_t start;
    uint32_t length;
    uint32_t locked;
};

class MtdDevice
{
public:
    static constexpr uint32_t kNandPage = 2048;
    static constexpr uint32_t kOtpRegion = 32;

    // The partitions of the box at root, in table order; false when the
    // table cannot be read.
    static bool list(const std::string& root, std::vector<MtdInfo>& out);
    // The partition with that MTD number; false when there is none.
    static bool find(const std::string& root, int index, MtdInfo& out);

    MtdDevice(std::string root, MtdInfo info);

    const MtdInfo& info() const { return mInfo; }
    std::string file() const;

    int read(uint64_t from, size_t length, size_t* retlen, uint8_t* buffer) const;
    // Erases [addr, addr + length), whole blocks only. On a failure the
    // blocks before the failing one are erased and failAddr names it.
    int erase(uint64_t addr, uint64_t length, uint64_t* failAddr);
    int write(uint64_t to, size_t length, size_t* retlen, const uint8_t* buffer);

    int lock(uint64_t offset, uint64_t length);
    int unlock(uint64_t offset, uint64_t length);
    int isLocked(uint64_t offset, uint64_t length) const;   // 1 when any block is locked or protected
    int lockUserProt(uint64_t offset, uint64_t length);      // sets the blocks' protection bits
    // One entry per erase block, in address order.
    int userProtInfo(std::vector<ProtEntry>& entries) const;

    int otpRead(uint64_t from, size_t length, size_t* retlen, uint8_t* buffer) const;
    int otpWrite(uint64_t to, size_t length, size_t* retlen, const uint8_t* buffer);
    int otpLock(uint64_t from, size_t length);

    bool isBad(uint32_t block) const;
    uint32_t eraseCount(uint32_t block) const;

    // Lock bits and erase counts of every partition back to power-on.
    static void powerCycle();

private:
    int setLockBits(uint64_t offset, uint64_t length, uint8_t locked);
    uint32_t blockCount() const;   // erase blocks of the partition, the last maybe partial
    bool blockRange(uint64_t offset, uint64_t length, uint32_t& first, uint32_t& end) const;

    std::string mRoot;
    MtdInfo mInfo;
};

// Faults a test sets in this process, by partition name; they hold until
// clear(). A failing erase leaves its block as it was; a failing write
// stores nothing of the block it fails in.
class MtdFaults
{
public:
    static void failErase(const std::string& name, uint32_t block);
    static void failWrite(const std::string& name, uint32_t block);
    static void failRead(const std::string& name, uint32_t block);
    static void clear();
};

} // namespace storage

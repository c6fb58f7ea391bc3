/*
 * Lays out a simulated box's flash on disk and sets the faults that flash calls in this process
 * then meet. format writes the partition table and one erased file per partition, in the form
 * readMtdTable and mtdFile expect. The fault setters change the shared FlashFaults under its lock,
 * and their settings last until they are replaced or clearFaults runs; format does not reset them.
 */
#include "flashkeeper/FlashSim.h"

#include "FlashFaults.h"
#include "flashkeeper/FlashTable.h"

#include <filesystem>
#include <fstream>
#include <vector>

namespace flashkeeper {

FlashFaults& FlashFaults::instance()
{
    static FlashFaults* faults = new FlashFaults();   // also read while the process ends
    return *faults;
}

bool FlashSim::format(const std::string& root, const std::vector<Partition>& partitions)
{
    std::error_code error;
    std::filesystem::create_directories(root + "/proc", error);
    std::filesystem::create_directories(root + "/dev", error);
    std::ofstream table(root + kTableFile, std::ios::trunc);
    table << "dev:    size   erasesize  name  kind  chip\n";
    for (size_t i = 0; i < partitions.size(); ++i) {
        const Partition& from = partitions[i];
        MtdPartition p;
        // The position in the list becomes the index, and so the handle and the file number: the
        // first partition is /dev/mtd0.
        p.index = static_cast<int>(i);
        p.size = from.size;
        // A zero erase size would keep the fill loop below from advancing, and readMtdTable skips
        // such lines.
        p.eraseSize = from.eraseSize ? from.eraseSize : kEraseSize;
        p.name = from.name;
        p.nand = from.nand;
        p.hasCfi = from.cfiMaker != 0 || from.cfiDevice != 0;
        p.cfiMaker = from.cfiMaker;
        p.cfiDevice = from.cfiDevice;
        p.otpSize = from.otpSize;
        p.badBlocks = from.badBlocks;
        table << mtdTableLine(p) << '\n';
        const std::vector<char> erased(p.eraseSize, '\xff');
        std::ofstream file(mtdFile(root, p.index), std::ios::binary | std::ios::trunc);
        // The last piece may be shorter: 0x28000 bytes with 0x10000-byte blocks are written as
        // 0x10000, 0x10000 and 0x8000.
        for (uint32_t at = 0; at < p.size; at += p.eraseSize)
            file.write(erased.data(), std::min<uint32_t>(p.eraseSize, p.size - at));
        if (!file)
            return false;
        // The chip's side state (protection bits, the one-time programmable
        // area) of an earlier layout does not belong to the new one.
        std::filesystem::remove(mtdFile(root, p.index) + ".chip", error);
    }
    // Flushed before the result is taken, so that a failure to write out the buffered lines is
    // reported.
    return static_cast<bool>(table.flush());
}

// Does not consult the hidden names, so a test can still inspect a hidden partition's bytes.
std::string FlashSim::partitionFile(const std::string& root, const std::string& name)
{
    std::vector<MtdPartition> table;
    if (!readMtdTable(root, table))
        return "";
    for (const MtdPartition& p : table)
        if (p.name == name)
            return mtdFile(root, p.index);
    return "";
}

void FlashSim::hidePartition(const std::string& name)
{
    FlashFaults& f = FlashFaults::instance();
    std::lock_guard<std::mutex> guard(f.lock);
    f.hidden.insert(name);
}

void FlashSim::limitReads(const std::string& name, int bytes)
{
    FlashFaults& f = FlashFaults::instance();
    std::lock_guard<std::mutex> guard(f.lock);
    f.readLimits[name] = bytes;
}

void FlashSim::limitWrites(const std::string& name, int bytes)
{
    FlashFaults& f = FlashFaults::instance();
    std::lock_guard<std::mutex> guard(f.lock);
    f.writeLimits[name] = bytes;
}

// One budget is shared by all partitions, and a new call replaces what was left. With 0, the next
// write that has bytes to store ends the process before erasing.
void FlashSim::cutPowerAfter(uint64_t bytes)
{
    FlashFaults& f = FlashFaults::instance();
    std::lock_guard<std::mutex> guard(f.lock);
    f.powerBudget = static_cast<int64_t>(bytes);
}

void FlashSim::clearFaults()
{
    FlashFaults& f = FlashFaults::instance();
    std::lock_guard<std::mutex> guard(f.lock);
    f.hidden.clear();
    f.readLimits.clear();
    f.writeLimits.clear();
    // Must be negative, since 0 would mean that the power is already out.
    f.powerBudget = -1;
}

} // namespace flashkeeper

#include "flashkeeper/FlashSim.h"

#include "FlashFaults.h"
#include "FlashTable.h"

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
    table << "dev:    size   erasesize  name\n";
    const std::vector<char> erased(kEraseSize, '\xff');
    for (size_t i = 0; i < partitions.size(); ++i) {
        char line[160];
        snprintf(line, sizeof line, "mtd%zu: %08x %08x \"%s\"\n", i, partitions[i].size, kEraseSize,
                 partitions[i].name.c_str());
        table << line;
        std::ofstream file(mtdFile(root, static_cast<int>(i)), std::ios::binary | std::ios::trunc);
        for (uint32_t at = 0; at < partitions[i].size; at += kEraseSize)
            file.write(erased.data(), std::min<uint32_t>(kEraseSize, partitions[i].size - at));
        if (!file)
            return false;
    }
    return static_cast<bool>(table.flush());
}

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
    f.powerBudget = -1;
}

} // namespace flashkeeper

#pragma once

// The partition table of the simulated box and where each partition's bytes
// are kept.

#include <cstdint>
#include <string>
#include <vector>

namespace flashkeeper {

struct MtdPartition {
    int index;
    uint32_t size;
    uint32_t eraseSize;
    std::string name;
};

// The table under root, in its file's order; false when it cannot be read.
// Lines that are not partitions (the heading, damage) are skipped.
bool readMtdTable(const std::string& root, std::vector<MtdPartition>& table);
std::string mtdFile(const std::string& root, int index);

} // namespace flashkeeper

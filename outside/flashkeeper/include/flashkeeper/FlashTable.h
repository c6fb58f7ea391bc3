#pragma once

// The partition table of the simulated box and where each partition's bytes
// are kept.
//
// "<root>/proc/mtd" has the kernel's columns (index, size and erase size in
// hexadecimal, the quoted name) and, after the name, what the kernel's MTD
// layer knows of the chip behind each partition, which the kernel modules
// and the self test read:
//
//   mtd4: 00100000 00010000 "all" nor cfi=0001:227e otp=100
//   mtd5: 00800000 00020000 "data" nand bad=3,11
//
// the kind ("nor" or "nand"; "nor" when absent), the CFI probe's maker and
// device ids (whole-chip devices only), the size of the one-time
// programmable area in hexadecimal, and the erase blocks a NAND chip was
// delivered with bad. Readers that only want the kernel's columns ignore the
// rest of the line.

#include <cstdint>
#include <string>
#include <vector>

namespace flashkeeper {

struct MtdPartition {
    int index;
    uint32_t size;
    uint32_t eraseSize;
    std::string name;
    bool nand = false;
    bool hasCfi = false;
    uint16_t cfiMaker = 0;
    uint16_t cfiDevice = 0;
    uint32_t otpSize = 0;
    std::vector<uint32_t> badBlocks;   // erase block numbers, in the table's order
};

// The table under root, in its file's order; false when it cannot be read.
// Lines that are not partitions (the heading, damage) are skipped; a column
// after the name that cannot be read leaves its default.
bool readMtdTable(const std::string& root, std::vector<MtdPartition>& table);
std::string mtdFile(const std::string& root, int index);
// One table line (without the newline) as readMtdTable reads it back.
std::string mtdTableLine(const MtdPartition& partition);

} // namespace flashkeeper

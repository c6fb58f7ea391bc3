/*
 * Translates between MtdPartition records and the text lines of the partition table, and names the
 * file that holds each partition's bytes. readMtdTable takes the fixed columns with sscanf and
 * hands the rest of the line to readExtras, while mtdTableLine writes the same form back. Numbers
 * are hexadecimal in both directions, apart from the decimal index.
 */
#include "flashkeeper/FlashTable.h"

#include "flashkeeper/FlashSim.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace flashkeeper {

namespace {

// Eight digits at most, so a value fits 32 bits. The whole text must be a number, and out is left
// alone on failure.
bool hexNumber(const std::string& text, unsigned long max, unsigned long& out)
{
    if (text.empty() || text.size() > 8)
        return false;
    char* end = nullptr;
    const unsigned long value = strtoul(text.c_str(), &end, 16);
    if (*end != '\0' || value > max)
        return false;
    out = value;
    return true;
}

// The columns after the name; one that does not read is skipped whole.
void readExtras(const std::string& rest, MtdPartition& p)
{
    std::istringstream words(rest);
    std::string word;
    while (words >> word) {
        unsigned long value = 0;
        if (word == "nor") {
            p.nand = false;
        } else if (word == "nand") {
            p.nand = true;
        } else if (word.rfind("otp=", 0) == 0) {
            if (hexNumber(word.substr(4), 0x100000, value))
                p.otpSize = static_cast<uint32_t>(value);
        } else if (word.rfind("cfi=", 0) == 0) {
            // The search starts after "cfi=". For "cfi=1:2" the colon is at 5, giving maker 1 and
            // device 2; both must parse before either is stored.
            const size_t colon = word.find(':', 4);
            unsigned long maker = 0, device = 0;
            if (colon != std::string::npos && hexNumber(word.substr(4, colon - 4), 0xFFFF, maker) &&
                hexNumber(word.substr(colon + 1), 0xFFFF, device)) {
                p.hasCfi = true;
                p.cfiMaker = static_cast<uint16_t>(maker);
                p.cfiDevice = static_cast<uint16_t>(device);
            }
        } else if (word.rfind("bad=", 0) == 0) {
            std::vector<uint32_t> blocks;
            std::istringstream list(word.substr(4));
            std::string item;
            bool ok = true;
            // One bad item drops the whole list: "bad=1f,20" gives blocks 31 and 32, while
            // "bad=3,x" leaves badBlocks as it was.
            while (ok && std::getline(list, item, ','))
                ok = hexNumber(item, 0xFFFFFFFFul, value) && (blocks.push_back(static_cast<uint32_t>(value)), true);
            if (ok)
                p.badBlocks = blocks;
        }
    }
}

} // namespace

bool readMtdTable(const std::string& root, std::vector<MtdPartition>& table)
{
    std::ifstream in(root + FlashSim::kTableFile);
    if (!in)
        return false;
    // Cleared only once the file is open, so a failed read leaves the caller's table as it was.
    table.clear();
    std::string line;
    while (std::getline(in, line)) {
        MtdPartition p;
        unsigned size = 0, eraseSize = 0;
        char name[128] = {};
        int consumed = 0;
        // %n is not counted among the 4 conversions and is reached only after the closing quote,
        // so consumed stays 0 when that quote is missing. The name must have 1 to 127 characters,
        // which leaves room for the terminator.
        if (sscanf(line.c_str(), "mtd%d: %x %x \"%127[^\"]\"%n", &p.index, &size, &eraseSize, name, &consumed) != 4 ||
            p.index < 0 || eraseSize == 0 || consumed == 0)
            continue;
        p.size = size;
        p.eraseSize = eraseSize;
        p.name = name;
        readExtras(line.substr(static_cast<size_t>(consumed)), p);
        table.push_back(p);
    }
    return true;
}

std::string mtdFile(const std::string& root, int index)
{
    return root + "/dev/mtd" + std::to_string(index);
}

std::string mtdTableLine(const MtdPartition& p)
{
    // Large enough for the longest name readMtdTable accepts together with the other columns.
    char head[192];
    snprintf(head, sizeof head, "mtd%d: %08x %08x \"%s\" %s", p.index, p.size, p.eraseSize, p.name.c_str(),
             p.nand ? "nand" : "nor");
    std::string line = head;
    char word[32];
    if (p.hasCfi) {
        snprintf(word, sizeof word, " cfi=%04x:%04x", p.cfiMaker, p.cfiDevice);
        line += word;
    }
    if (p.otpSize) {
        snprintf(word, sizeof word, " otp=%x", p.otpSize);
        line += word;
    }
    for (size_t i = 0; i < p.badBlocks.size(); ++i) {
        // The first block opens the word and later ones are joined by commas without spaces,
        // because readExtras splits at whitespace: blocks 3 and 31 give " bad=3,1f".
        snprintf(word, sizeof word, "%s%x", i == 0 ? " bad=" : ",", p.badBlocks[i]);
        line += word;
    }
    return line;
}

} // namespace flashkeeper

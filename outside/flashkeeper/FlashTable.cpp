#include "FlashTable.h"

#include "flashkeeper/FlashSim.h"

#include <cstdio>
#include <fstream>

namespace flashkeeper {

bool readMtdTable(const std::string& root, std::vector<MtdPartition>& table)
{
    std::ifstream in(root + FlashSim::kTableFile);
    if (!in)
        return false;
    table.clear();
    std::string line;
    while (std::getline(in, line)) {
        MtdPartition p;
        unsigned size = 0, eraseSize = 0;
        char name[128] = {};
        if (sscanf(line.c_str(), "mtd%d: %x %x \"%127[^\"]\"", &p.index, &size, &eraseSize, name) != 4 ||
            p.index < 0 || eraseSize == 0)
            continue;
        p.size = size;
        p.eraseSize = eraseSize;
        p.name = name;
        table.push_back(p);
    }
    return true;
}

std::string mtdFile(const std::string& root, int index)
{
    return root + "/dev/mtd" + std::to_string(index);
}

} // namespace flashkeeper

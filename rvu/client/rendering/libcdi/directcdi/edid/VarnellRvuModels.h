#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace DirectCDI {

// One maker's TV models that carry their own RVU client, by product code in
// the E-EDID's own byte order (byte 11 high). The models change with every
// year's range, so they are kept as data beside the assets, not in the code:
//
//   {"rvu": ["0x1234", ...], "maybe": ["0x5678", ...]}
//
// "maybe" models have an RVU client in some firmware versions only.
struct VarnellRvuModels
{
    std::vector<uint16_t> rvu;
    std::vector<uint16_t> maybe;

    // Reads the lists; a missing or malformed file is logged and gives
    // empty lists.
    static VarnellRvuModels load(const std::string& path);
};

} // namespace DirectCDI

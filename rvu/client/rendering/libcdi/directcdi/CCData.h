#pragma once

#include <cstdint>

namespace pavo_rendering {

// The caption byte triplets the video decoder found in one picture's user
// data. Triplet i of a kind is element i of its Type, Data1 and Data2;
// elements beyond the count are zero.
struct CCData {
    static constexpr unsigned kMax608 = 32;
    static constexpr unsigned kMax708 = 4;

    uint64_t Pts;
    uint8_t Cc608Count;   // 0 to 32
    uint8_t Cc608Type[kMax608];
    uint8_t Cc608Data1[kMax608];
    uint8_t Cc608Data2[kMax608];
    uint8_t Cc708Count;   // 0 to 4
    uint8_t Cc708Type[kMax708];
    uint8_t Cc708Data1[kMax708];
    uint8_t Cc708Data2[kMax708];
};

} // namespace pavo_rendering

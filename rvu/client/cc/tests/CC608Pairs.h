#pragma once

// CEA-608 byte pairs as the code tables give them, seven bits each, and
// their delivery to a decoder: parity bits added, in records as the video
// decoder makes them.

#include "CC608.h"

#include "directcdi/CCData.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace cc_test {

struct Pair {
    uint8_t b1, b2;
};
using Pairs = std::vector<Pair>;

inline Pairs operator+(Pairs a, const Pairs& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Control codes of data channel 1 in field 1.
constexpr Pair RCL{0x14, 0x20}, BS{0x14, 0x21}, DER{0x14, 0x24}, RU2{0x14, 0x25}, RU3{0x14, 0x26},
    RU4{0x14, 0x27}, RDC{0x14, 0x29}, TR{0x14, 0x2A}, RTD{0x14, 0x2B}, EDM{0x14, 0x2C}, CR{0x14, 0x2D},
    ENM{0x14, 0x2E}, EOC{0x14, 0x2F}, TO1{0x17, 0x21}, TO2{0x17, 0x22}, TO3{0x17, 0x23}, NUL{0x00, 0x00};

// Standard characters two to a pair, the last padded with a null byte.
inline Pairs chars(const std::string& text)
{
    Pairs pairs;
    for (size_t i = 0; i < text.size(); i += 2)
        pairs.push_back(Pair{uint8_t(text[i]), uint8_t(i + 1 < text.size() ? text[i + 1] : 0)});
    return pairs;
}

inline uint8_t withParity(uint8_t byte)
{
    return __builtin_parity(byte & 0x7F) ? byte & 0x7F : uint8_t(byte | 0x80);
}

// The pairs of one field in records of at most 32, parity added.
inline void sendPairs(pavo_cc::CC608& decoder, const Pairs& pairs, uint8_t field = 1)
{
    for (size_t start = 0; start < pairs.size(); start += pavo_rendering::CCData::kMax608) {
        pavo_rendering::CCData record;
        memset(&record, 0, sizeof record);
        for (size_t i = start; i < pairs.size() && i - start < pavo_rendering::CCData::kMax608; ++i) {
            const size_t n = record.Cc608Count++;
            record.Cc608Type[n] = uint8_t(0x04 | (field - 1));
            record.Cc608Data1[n] = withParity(pairs[i].b1);
            record.Cc608Data2[n] = withParity(pairs[i].b2);
        }
        decoder.processCCData(record);
    }
}

} // namespace cc_test

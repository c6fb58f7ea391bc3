#pragma once

// CEA-708 caption-channel packets written from the standard's tables, and
// their delivery to a decoder as the video decoder's triplets: the first
// pair of a packet marked as its start, the rest as packet data.

#include "directcdi/CCData.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace cc_test {

using Bytes = std::vector<uint8_t>;

inline Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline Bytes text(const char* characters)
{
    return Bytes(characters, characters + strlen(characters));
}

// Service blocks: each its header, for services 7 and up the extended
// service byte, then up to 31 bytes of the data.
inline Bytes block(int service, const Bytes& data)
{
    Bytes out;
    for (size_t at = 0; at < data.size() || (at == 0 && data.empty()); at += 31) {
        const Bytes part(data.begin() + long(at), data.begin() + long(std::min(data.size(), at + 31)));
        if (service < 7)
            out = out + Bytes{uint8_t(service << 5 | part.size())} + part;
        else
            out = out + Bytes{uint8_t(0xE0 | part.size()), uint8_t(service)} + part;
        if (data.empty())
            break;
    }
    return out;
}

// A packet: the header with its sequence number and the size code of the
// content, padded with a zero byte to an even length.
inline Bytes packet(int sequence, Bytes content)
{
    if (content.size() % 2 == 0)
        content.push_back(0);
    const size_t size = (content.size() + 1) / 2;
    return Bytes{uint8_t(sequence << 6 | (size & 0x3F))} + content;
}

// The triplets of packets: start (0x07), then data (0x06), two bytes each.
struct Triplet {
    uint8_t info, b1, b2;
};

inline std::vector<Triplet> triplets(const Bytes& packetBytes)
{
    std::vector<Triplet> out;
    for (size_t i = 0; i < packetBytes.size(); i += 2)
        out.push_back(Triplet{uint8_t(i == 0 ? 0x07 : 0x06), packetBytes[i],
                              i + 1 < packetBytes.size() ? packetBytes[i + 1] : uint8_t(0)});
    return out;
}

// Records of at most 32 triplets in the first group, as the rendering
// handler hands them to the CEA-708 decoders.
template <class Decoder>
void sendTriplets(Decoder& decoder, const std::vector<Triplet>& all)
{
    for (size_t start = 0; start < all.size(); start += pavo_rendering::CCData::kMax608) {
        pavo_rendering::CCData record;
        memset(&record, 0, sizeof record);
        for (size_t i = start; i < all.size() && i - start < pavo_rendering::CCData::kMax608; ++i) {
            const size_t n = record.Cc608Count++;
            record.Cc608Type[n] = all[i].info;
            record.Cc608Data1[n] = all[i].b1;
            record.Cc608Data2[n] = all[i].b2;
        }
        decoder.processCCData(record);
    }
}

template <class Decoder>
void sendPackets(Decoder& decoder, const std::vector<Bytes>& packets)
{
    std::vector<Triplet> all;
    for (const Bytes& p : packets)
        for (const Triplet& t : triplets(p))
            all.push_back(t);
    sendTriplets(decoder, all);
}

// Commands of the caption-channel code set.
inline Bytes defineWindow(int id, int anchorPoint, int rowCount, int columnCount, bool visible = true,
                          int vertical = 0, int horizontal = 0, bool relative = false)
{
    return Bytes{uint8_t(0x98 + id), uint8_t(visible ? 0x20 : 0), uint8_t((relative ? 0x80 : 0) | vertical),
                 uint8_t(horizontal), uint8_t(anchorPoint << 4 | rowCount), uint8_t(columnCount), 0x00};
}
inline Bytes setCurrentWindow(int id)
{
    return Bytes{uint8_t(0x80 + id)};
}
inline Bytes penLocation(int row, int column)
{
    return Bytes{0x92, uint8_t(row), uint8_t(column)};
}
const uint8_t kCR = 0x0D, kETX = 0x03, kFF = 0x0C, kHCR = 0x0E, kBS = 0x08;

} // namespace cc_test

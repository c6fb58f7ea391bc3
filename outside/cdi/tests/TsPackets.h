#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Transport-stream packets for the demux tests.
namespace tspackets {

constexpr size_t kPacket = 188;
constexpr size_t kPayload = 184;

// One packet of pid carrying payload (at most 184 bytes); a shorter payload
// follows adaptation-field stuffing, as a multiplexer sends it.
inline std::vector<uint8_t> packet(uint16_t pid, bool unitStart, const std::vector<uint8_t>& payload,
                                   uint8_t counter = 0)
{
    std::vector<uint8_t> p(kPacket, 0xFF);
    const size_t n = payload.size() < kPayload ? payload.size() : kPayload;
    p[0] = 0x47;
    p[1] = static_cast<uint8_t>((unitStart ? 0x40 : 0) | ((pid >> 8) & 0x1F));
    p[2] = static_cast<uint8_t>(pid);
    size_t at = 4;
    if (n < kPayload) {
        p[3] = static_cast<uint8_t>(0x30 | (counter & 0xF));
        const size_t adaptation = kPayload - n - 1;
        p[4] = static_cast<uint8_t>(adaptation);
        if (adaptation > 0)
            p[5] = 0x00;
        at = 5 + adaptation;
    } else {
        p[3] = static_cast<uint8_t>(0x10 | (counter & 0xF));
    }
    for (size_t i = 0; i < n; ++i)
        p[at + i] = payload[i];
    return p;
}

// A PES packet of streamId: a header with a PTS, then data.
inline std::vector<uint8_t> pes(uint8_t streamId, const std::vector<uint8_t>& data)
{
    const size_t length = 3 + 5 + data.size();
    std::vector<uint8_t> p = {0x00, 0x00, 0x01, streamId, static_cast<uint8_t>(length >> 8),
                              static_cast<uint8_t>(length), 0x80, 0x80, 0x05, 0x21, 0x00, 0x01, 0x00, 0x01};
    p.insert(p.end(), data.begin(), data.end());
    return p;
}

// A PES packet cut into the packets of pid.
inline std::vector<uint8_t> packetize(uint16_t pid, const std::vector<uint8_t>& pesPacket, uint8_t counter = 0)
{
    std::vector<uint8_t> stream;
    for (size_t at = 0; at < pesPacket.size(); at += kPayload) {
        const size_t n = pesPacket.size() - at < kPayload ? pesPacket.size() - at : kPayload;
        const std::vector<uint8_t> piece(pesPacket.begin() + at, pesPacket.begin() + at + n);
        const std::vector<uint8_t> p = packet(pid, at == 0, piece, counter++);
        stream.insert(stream.end(), p.begin(), p.end());
    }
    return stream;
}

// The packets with a 4-byte timestamp before each (192-byte packets).
inline std::vector<uint8_t> timestamped(const std::vector<uint8_t>& packets)
{
    std::vector<uint8_t> stream;
    for (size_t at = 0; at + kPacket <= packets.size(); at += kPacket) {
        const uint32_t stamp = static_cast<uint32_t>(at);
        for (int i = 3; i >= 0; --i)
            stream.push_back(static_cast<uint8_t>(stamp >> (8 * i)));
        stream.insert(stream.end(), packets.begin() + at, packets.begin() + at + kPacket);
    }
    return stream;
}

inline std::vector<uint8_t> counting(size_t length, uint8_t first = 0)
{
    std::vector<uint8_t> bytes(length);
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<uint8_t>(first + i);
    return bytes;
}

} // namespace tspackets

#include "../src/PesReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

using cdisim::PesReader;

namespace {

std::vector<uint8_t> pes(uint8_t id, const std::vector<uint8_t>& payload, int64_t pts, bool bounded)
{
    std::vector<uint8_t> p = {0x00, 0x00, 0x01, id, 0, 0, 0x80, uint8_t(pts >= 0 ? 0x80 : 0x00),
                              uint8_t(pts >= 0 ? 5 : 0)};
    if (pts >= 0) {
        p.push_back(uint8_t(0x21 | ((pts >> 29) & 0x0E)));
        p.push_back(uint8_t(pts >> 22));
        p.push_back(uint8_t(0x01 | ((pts >> 14) & 0xFE)));
        p.push_back(uint8_t(pts >> 7));
        p.push_back(uint8_t(0x01 | ((pts << 1) & 0xFE)));
    }
    p.insert(p.end(), payload.begin(), payload.end());
    if (bounded) {
        const size_t length = p.size() - 6;
        p[4] = uint8_t(length >> 8);
        p[5] = uint8_t(length);
    }
    return p;
}

// What a reader hands on: the payload, and the PTS of each packet with the
// payload offset it came with.
struct Collected {
    std::vector<uint8_t> bytes;
    std::vector<std::pair<size_t, int64_t>> pts;
};

Collected feedInPieces(const std::vector<uint8_t>& stream, const std::vector<size_t>& starts, size_t piece,
                       bool markStarts)
{
    PesReader reader([](uint8_t id) { return (id & 0xF0) == 0xE0; });
    Collected c;
    auto out = [&c](const uint8_t* data, size_t length, int64_t pts) {
        if (pts >= 0)
            c.pts.emplace_back(c.bytes.size(), pts);
        c.bytes.insert(c.bytes.end(), data, data + length);
    };
    size_t next = 0;
    for (size_t at = 0; at < stream.size();) {
        // Pieces never cross a packet start, like transport payloads.
        size_t end = std::min(stream.size(), at + piece);
        while (next < starts.size() && starts[next] <= at)
            ++next;
        if (next < starts.size() && starts[next] < end)
            end = starts[next];
        const bool start = std::find(starts.begin(), starts.end(), at) != starts.end();
        reader.feed(stream.data() + at, end - at, start && markStarts, out);
        at = end;
    }
    reader.flush(out);
    return c;
}

} // namespace

TEST(PesReader, PayloadAndPtsSurviveEverySplit)
{
    // Video payload full of zero runs and start codes a video stream has
    // (sequence 0xB3, picture 0x00, slice 0x01), never a PES stream id.
    std::vector<uint8_t> a = {0x00, 0x00, 0x01, 0xB3, 0x12, 0x00, 0x00, 0x00, 0x01, 0x00, 0x55};
    std::vector<uint8_t> b = {0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00};
    std::vector<uint8_t> c = {0x42, 0x00, 0x00, 0x01, 0xB8, 0x00};
    std::vector<uint8_t> stream;
    std::vector<size_t> starts;
    auto add = [&](const std::vector<uint8_t>& packet) {
        starts.push_back(stream.size());
        stream.insert(stream.end(), packet.begin(), packet.end());
    };
    add(pes(0xE0, a, 900000, false));           // unbounded, as video in TS
    add(pes(0xBE, {0xFF, 0xFF, 0xFF}, -1, true)); // padding: dropped
    add(pes(0xC0, {0x01, 0x02}, 5, true));       // another stream: dropped
    add(pes(0xE0, b, (int64_t(1) << 33) - 1, true));
    add(pes(0xE0, c, -1, false));

    std::vector<uint8_t> payload = a;
    payload.insert(payload.end(), b.begin(), b.end());
    payload.insert(payload.end(), c.begin(), c.end());
    const std::vector<std::pair<size_t, int64_t>> pts = {{0, 900000}, {a.size(), (int64_t(1) << 33) - 1}};

    // With the packet starts marked, as the demux knows them, and without:
    // then the reader finds them by their lengths and start codes.
    for (bool marked : {true, false}) {
        for (size_t piece : {1, 2, 3, 5, 7, 1000}) {
            SCOPED_TRACE(std::to_string(piece) + (marked ? " marked" : " unmarked"));
            const Collected got = feedInPieces(stream, starts, piece, marked);
            EXPECT_EQ(payload, got.bytes);
            EXPECT_EQ(pts, got.pts);
        }
    }
}

TEST(PesReader, ReadsMpeg1HeadersAndSurvivesGarbage)
{
    // MPEG-1 form: stuffing, a buffer-size field, PTS and DTS.
    std::vector<uint8_t> packet = {0x00, 0x00, 0x01, 0xE0, 0x00, 0x00, 0xFF, 0xFF, 0x40, 0x20,
                                   0x31, 0x00, 0x01, 0x00, 0x03,   // PTS 1
                                   0x11, 0x00, 0x01, 0x00, 0x01,   // DTS 0
                                   0xAA, 0xBB};
    packet[5] = uint8_t(packet.size() - 6);
    PesReader reader;
    std::vector<uint8_t> got;
    int64_t firstPts = -1;
    auto out = [&](const uint8_t* data, size_t length, int64_t pts) {
        if (pts >= 0 && firstPts < 0)
            firstPts = pts;
        got.insert(got.end(), data, data + length);
    };
    reader.feed(packet.data(), packet.size(), true, out);
    EXPECT_EQ((std::vector<uint8_t>{0xAA, 0xBB}), got);
    EXPECT_EQ(1, firstPts);

    // Random bytes with the odd start code: no crash, the reader keeps
    // going and finds the next good packet.
    std::mt19937 random(7);
    std::vector<uint8_t> noise(1 << 16);
    for (uint8_t& byte : noise)
        byte = uint8_t(random() % 4 == 0 ? random() : random() % 2);
    for (size_t i = 0; i + 4 < noise.size(); i += 997)
        noise[i] = 0, noise[i + 1] = 0, noise[i + 2] = 1, noise[i + 3] = 0xE0;
    reader.feed(noise.data(), noise.size(), false, out);
    got.clear();
    reader.feed(packet.data(), packet.size(), true, out);
    EXPECT_EQ((std::vector<uint8_t>{0xAA, 0xBB}), got);
}

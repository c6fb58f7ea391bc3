// The TS multiplexer on PES packets made in the test: packet layout,
// stuffing, continuity counters, PCR bytes, random access and what happens
// at the edge of an output buffer.

#include "TestSink.h"
#include "TsMultiplexer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <vector>

using mediatransfer_test::HeapDmaBuffer;
using pavo_mediatransfer::BufferDescriptor;
using pavo_mediatransfer::TsMultiplexer;

namespace {

typedef std::vector<uint8_t> Bytes;

// Lends the multiplexer buffers of a chosen size, up to a budget, and keeps
// what comes back: every sent buffer's bytes with its flags.
class PoolListener final : public pavo_mediatransfer::TsMultiplexerListener
{
public:
    PoolListener(TsMultiplexer* mux, size_t bufferSize, int budget)
        : mMux(mux), mSize(bufferSize), mBudget(budget)
    {
    }

    void queueOutputData(BufferDescriptor* descriptor, int flags) override
    {
        const uint8_t* data = descriptor->mBuffer->getBuffer();
        sent.push_back(Bytes(data, data + descriptor->mFirst));
        sentFlags.push_back(flags);
    }
    bool updateOutputBuffer() override
    {
        if (mBudget == 0)
            return false;
        --mBudget;
        Tolvane::SmartPtr<pavo_rendering::IDmaBuffer> buffer(new HeapDmaBuffer(mSize));
        mMux->setOutputBuffer(new BufferDescriptor(buffer, 0, 0));
        return true;
    }
    void allow(int buffers) { mBudget += buffers; }

    // All bytes sent, in order, as 188-byte packets.
    std::vector<Bytes> packets() const
    {
        std::vector<Bytes> out;
        for (const Bytes& b : sent)
            for (size_t at = 0; at + 188 <= b.size(); at += 188)
                out.push_back(Bytes(b.begin() + at, b.begin() + at + 188));
        return out;
    }

    std::vector<Bytes> sent;
    std::vector<int> sentFlags;

private:
    TsMultiplexer* mMux;
    size_t mSize;
    int mBudget;
};

struct Fixture {
    explicit Fixture(size_t bufferSize = 98343, int budget = 100)
        : mux(new TsMultiplexer()), listener(mux, bufferSize, budget)
    {
        mux->setTsMultiplexerListener(&listener);
    }
    ~Fixture() { mux->setTsMultiplexerListener(nullptr); }
    std::vector<Bytes> send()
    {
        mux->queueOutputData(0);
        return listener.packets();
    }
    Tolvane::SmartPtr<TsMultiplexer> mux;
    PoolListener listener;
};

Bytes pes(uint8_t streamId, size_t length)
{
    Bytes p(length, 0xAB);
    for (size_t i = 0; i < length; ++i)
        p[i] = static_cast<uint8_t>(0x10 + i % 200);
    if (length >= 4) {
        p[0] = 0;
        p[1] = 0;
        p[2] = 1;
        p[3] = streamId;
    }
    return p;
}

// The PES bytes carried by packets, stuffing skipped.
Bytes payloadOf(const std::vector<Bytes>& packets)
{
    Bytes out;
    for (const Bytes& p : packets)
        out.insert(out.end(), p.begin() + 5 + p[4], p.end());
    return out;
}

unsigned pidOf(const Bytes& p) { return ((p[1] & 0x1F) << 8) | p[2]; }

TEST(TsMultiplexerTest, PesLengthsGivePacketsAndStuffing)
{
    struct Case {
        size_t length;
        size_t packets;
        unsigned lastAdaptationLength;   // 7 + stuffing
    };
    const Case cases[] = {
        {176, 1, 7},
        {177, 2, 7 + 175},
        {1, 1, 7 + 175},
        {352, 2, 7},
        {353, 3, 7 + 175},
        {1000, 6, 7 + (176 * 6 - 1000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        Fixture f;
        const Bytes data = pes(0xC0, c.length);
        ASSERT_EQ(static_cast<int>(c.length), f.mux->handlePesData(data.data(), data.size(), 90000, 0x44, true));
        const std::vector<Bytes> packets = f.send();
        ASSERT_EQ(c.packets, packets.size());
        for (size_t i = 0; i < packets.size(); ++i) {
            const Bytes& p = packets[i];
            EXPECT_EQ(0x47, p[0]);
            EXPECT_EQ(0x44u, pidOf(p));
            EXPECT_EQ(0x30, p[3] & 0xF0);   // adaptation field and payload, always
            EXPECT_EQ(i == 0 && c.length >= 5 ? 0x40 : 0x00, p[1] & 0x40);
            EXPECT_EQ(i + 1 == packets.size() ? c.lastAdaptationLength : 7u, p[4]);
            for (unsigned s = 12; s < 5u + p[4]; ++s)
                ASSERT_EQ(0xFF, p[s]);
        }
        EXPECT_EQ(data, payloadOf(packets));
    }
}

TEST(TsMultiplexerTest, ContinuityCountersRunPerPidWrapAtSixteenAndRestartAfterFlush)
{
    Fixture f;
    const Bytes one = pes(0xC0, 100);
    for (int i = 0; i < 17; ++i)
        f.mux->handlePesData(one.data(), one.size(), 0, 0x100, true);
    f.mux->handlePesData(one.data(), one.size(), 0, 0x200, true);
    std::vector<Bytes> packets = f.send();
    ASSERT_EQ(18u, packets.size());
    for (int i = 0; i < 17; ++i)
        EXPECT_EQ(i % 16, packets[i][3] & 0x0F) << i;
    EXPECT_EQ(0x200u, pidOf(packets[17]));
    EXPECT_EQ(0, packets[17][3] & 0x0F);

    f.mux->handlePesData(one.data(), one.size(), 0, 0x100, true);
    f.mux->flush();
    const size_t before = f.listener.packets().size();
    f.mux->handlePesData(one.data(), one.size(), 0, 0x100, true);
    packets = f.send();
    ASSERT_EQ(before + 1, packets.size());
    EXPECT_EQ(0, packets.back()[3] & 0x0F);
}

TEST(TsMultiplexerTest, PcrIsThePesTimeStampOnEveryPacket)
{
    struct Case {
        uint64_t pts;
        uint8_t bytes[6];
    };
    const Case cases[] = {
        {0x1FFFFFFFFull, {0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0x00}},
        {0x3FFFFFFFFull, {0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0x00}},   // bits above 32 ignored
        {0, {0x00, 0x00, 0x00, 0x00, 0x7E, 0x00}},
        {1, {0x00, 0x00, 0x00, 0x00, 0xFE, 0x00}},
        {0x100000000ull, {0x80, 0x00, 0x00, 0x00, 0x7E, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pts);
        Fixture f;
        const Bytes data = pes(0xC0, 400);
        f.mux->handlePesData(data.data(), data.size(), c.pts, 0x44, true);
        for (const Bytes& p : f.send()) {
            EXPECT_EQ(0x10, p[5]);
            EXPECT_EQ(Bytes(c.bytes, c.bytes + 6), Bytes(p.begin() + 6, p.begin() + 12));
        }
    }
}

TEST(TsMultiplexerTest, RandomAccessOnlyOnVideoPesWithAnIPicture)
{
    struct Case {
        const char* name;
        uint8_t streamId;
        uint8_t codingType;
        bool startCode;
        uint8_t flags;
    };
    const Case cases[] = {
        {"I picture", 0xE0, 1, true, 0x50},
        {"P picture", 0xE0, 2, true, 0x10},
        {"audio", 0xC0, 1, true, 0x10},
        {"no start code", 0xE0, 1, false, 0x10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        Bytes data = pes(c.streamId, 400);
        // Picture start code at byte 14, its coding type two bytes after.
        const uint8_t picture[] = {0, 0, 1, 0, 0x00, static_cast<uint8_t>(c.codingType << 3)};
        std::copy(picture, picture + 6, data.begin() + 14);
        if (!c.startCode)
            data[2] = 2;
        f.mux->handlePesData(data.data(), data.size(), 0, 0x31, true);
        const std::vector<Bytes> packets = f.send();
        ASSERT_EQ(3u, packets.size());
        EXPECT_EQ(c.flags, packets[0][5]);
        EXPECT_EQ(c.startCode ? 0x40 : 0, packets[0][1] & 0x40);
        EXPECT_EQ(0x10, packets[1][5]);
    }
}

TEST(TsMultiplexerTest, AFullBufferGoesOnAndThePesContinuesInTheNext)
{
    // Room for exactly two packets per buffer.
    Fixture f(2 * 188 + 100);
    const Bytes first = pes(0xC0, 176);
    const Bytes second = pes(0xC0, 400);   // 3 packets
    f.mux->handlePesData(first.data(), first.size(), 0, 0x44, true);
    f.mux->handlePesData(second.data(), second.size(), 0, 0x44, true);
    const std::vector<Bytes> packets = f.send();
    ASSERT_EQ(2u, f.listener.sent.size());
    EXPECT_EQ(2u * 188, f.listener.sent[0].size());
    ASSERT_EQ(4u, packets.size());
    EXPECT_EQ(0x40, packets[1][1] & 0x40);
    EXPECT_EQ(0x00, packets[2][1] & 0x40);   // continues in the next buffer
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(i, packets[i][3] & 0x0F);

    // A PES meeting a buffer with less than a packet free starts in the next one.
    Fixture g(188 + 100);
    g.mux->handlePesData(first.data(), first.size(), 0, 0x44, true);
    g.mux->handlePesData(first.data(), first.size(), 0, 0x44, true);
    const std::vector<Bytes> more = g.send();
    ASSERT_EQ(2u, g.listener.sent.size());
    EXPECT_EQ(0x40, more[1][1] & 0x40);
}

TEST(TsMultiplexerTest, ARetriedPesResumesWhereTheMissingBufferStoppedIt)
{
    Fixture f(2 * 188, 1);
    const Bytes data = pes(0xE0, 176 * 5);
    // Two packets fit, then no buffer comes.
    EXPECT_EQ(0, f.mux->handlePesData(data.data(), data.size(), 0, 0x31, true));
    EXPECT_EQ(0, f.mux->handlePesData(data.data(), data.size(), 0, 0x31, true));
    f.listener.allow(2);
    EXPECT_EQ(static_cast<int>(data.size()), f.mux->handlePesData(data.data(), data.size(), 0, 0x31, true));
    const std::vector<Bytes> packets = f.send();
    ASSERT_EQ(5u, packets.size());
    EXPECT_EQ(data, payloadOf(packets));
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(i, packets[i][3] & 0x0F);
        EXPECT_EQ(i == 0 ? 0x40 : 0, packets[i][1] & 0x40);
    }
    // Nothing at all written: the retry starts from the beginning.
    Fixture g(2 * 188, 0);
    EXPECT_EQ(0, g.mux->handlePesData(data.data(), data.size(), 0, 0x31, true));
    g.listener.allow(3);
    EXPECT_EQ(static_cast<int>(data.size()), g.mux->handlePesData(data.data(), data.size(), 0, 0x31, true));
    EXPECT_EQ(data, payloadOf(g.send()));
}

TEST(TsMultiplexerTest, UpdateAndQueueSendsAnEmptyBufferWithFlags)
{
    Fixture f;
    EXPECT_TRUE(f.mux->updateAndQueueOutputData(1));
    ASSERT_EQ(1u, f.listener.sent.size());
    EXPECT_TRUE(f.listener.sent[0].empty());
    EXPECT_EQ(1, f.listener.sentFlags[0]);

    Fixture none(98343, 0);
    EXPECT_FALSE(none.mux->updateAndQueueOutputData(1));
    EXPECT_TRUE(none.listener.sent.empty());
}

// Video data that looks like a PES header at every packet's cursor: each
// packet is judged on the data from its cursor on, an I-picture anywhere
// after counting, and a PES of the largest frame size is cut at once.
TEST(TsMultiplexerTest, RandomAccessIsJudgedFromEachPacketsCursorOnALargePes)
{
    struct Case {
        const char* name;
        size_t length;
        size_t pictureAt;   // where the picture start code goes; 0 for none
    };
    const Case cases[] = {
        {"I picture in the last packet", 176 * 40, 176 * 39 + 30},
        {"I picture in the middle", 176 * 40, 176 * 20 + 100},
        {"no I picture", 176 * 40, 0},
        {"largest frame, no I picture", 512000, 0},
        {"largest frame, I picture at its end", 512000, 512000 - 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        Bytes data = pes(0xE0, c.length);
        for (size_t at = 0; at + 4 <= c.length; at += 176) {
            data[at] = 0;
            data[at + 1] = 0;
            data[at + 2] = 1;
            data[at + 3] = 0xE1;
        }
        if (c.pictureAt) {
            const uint8_t picture[] = {0, 0, 1, 0, 0x00, 1 << 3};
            std::copy(picture, picture + 6, data.begin() + c.pictureAt);
        }
        ASSERT_EQ(static_cast<int>(data.size()), f.mux->handlePesData(data.data(), data.size(), 0, 0x31, true));
        const std::vector<Bytes> packets = f.send();
        ASSERT_EQ((c.length + 175) / 176, packets.size());
        for (size_t i = 0; i < packets.size(); ++i) {
            const size_t cursor = i * 176;
            // The picture's coding-type byte must lie 19 or more bytes past the cursor.
            const bool expected = c.pictureAt && c.length - cursor > 20 && c.pictureAt + 5 >= cursor + 19;
            ASSERT_EQ(expected ? 0x50 : 0x10, packets[i][5]) << "packet " << i;
        }
    }
}

// The last I-picture start code of a PES counts, found from the PES's end:
// past a P picture behind it, among 0x01 bytes that begin no start code, with
// its coding type in the PES's last byte; one cut off by the end does not.
TEST(TsMultiplexerTest, TheLastWholeIPictureStartCodeCounts)
{
    constexpr size_t kLength = 176 * 12;
    const uint8_t iPicture[] = {0, 0, 1, 0, 0x00, 1 << 3};
    const uint8_t pPicture[] = {0, 0, 1, 0, 0x00, 2 << 3};
    struct Case {
        const char* name;
        size_t iAt;            // a whole I-picture start code; 0 for none
        size_t pAt;            // a P-picture start code; 0 for none
        bool ones;             // 0x01 in every other byte
        bool cutAtEnd;         // an I-picture start code missing its last byte at the end
        size_t end;            // one past the coding-type byte that counts; 0 for none
    };
    const Case cases[] = {
        {"I, then a P behind it", 176 * 4 + 30, 176 * 9 + 30, false, false, 176 * 4 + 36},
        {"among 0x01 bytes", 176 * 4 + 30, 0, true, false, 176 * 4 + 36},
        {"coding type in the last byte", kLength - 6, 0, true, false, kLength},
        {"cut by the end", 0, 0, true, true, 0},
        {"cut by the end, an I before it", 176 * 2 + 7, 0, false, true, 176 * 2 + 13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        Bytes data = pes(0xE0, kLength);
        if (c.ones)
            std::fill(data.begin() + 4, data.end(), 0x01);
        // Every packet's cursor looks like a video PES, so each is judged.
        for (size_t at = 0; at < kLength; at += 176) {
            const uint8_t start[] = {0, 0, 1, 0xE1};
            std::copy(start, start + 4, data.begin() + at);
        }
        if (c.iAt)
            std::copy(iPicture, iPicture + 6, data.begin() + c.iAt);
        if (c.pAt)
            std::copy(pPicture, pPicture + 6, data.begin() + c.pAt);
        if (c.cutAtEnd)
            std::copy(iPicture, iPicture + 5, data.end() - 5);
        ASSERT_EQ(static_cast<int>(kLength), f.mux->handlePesData(data.data(), data.size(), 0, 0x31, true));
        const std::vector<Bytes> packets = f.send();
        ASSERT_EQ(kLength / 176, packets.size());
        for (size_t i = 0; i < packets.size(); ++i) {
            const size_t cursor = i * 176;
            const bool expected = c.end && c.end >= cursor + 20;
            EXPECT_EQ(expected ? 0x50 : 0x10, packets[i][5]) << "packet " << i;
        }
    }
}

} // namespace

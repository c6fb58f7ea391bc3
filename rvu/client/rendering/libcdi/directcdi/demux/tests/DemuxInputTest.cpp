#include "CdiTest.h"

#include "directcdi/ContigMem.h"
#include "directcdi/demux/DemuxEvents.h"
#include "directcdi/demux/DemuxInput.h"

#include "cdi/cdi_demux.h"
#include "cdi/cdi_gpdma.h"
#include "cdisim/DemuxInputNode.h"
#include "cdisim/GpDmaNode.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <random>

namespace {

constexpr size_t kMemory = 256 * 1024;

class RingEvents : public DirectCDI::DemuxEvents
{
public:
    void dmx_lowThresholdCrossed() override { calls.note("low"); }
    void dmx_bufferEmpty() override { calls.note("empty"); }

    Waiter calls;
};

// Packets whose every byte says which packet and where in it it is, so a
// byte out of place shows.
std::vector<uint8_t> numberedPackets(size_t count, size_t size)
{
    std::vector<uint8_t> bytes(count * size);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i / size * 7 + i % size);
    return bytes;
}

} // namespace

class DemuxInputTest : public CdiTest
{
protected:
    void SetUp() override
    {
        CdiTest::SetUp();
        ASSERT_TRUE(mMemory.open(1, O_RDWR));
        ASSERT_TRUE(mMemory.configure(kMemory, true));
        ASSERT_TRUE(mInput.open(0, O_RDWR));
        mNode = sim().model<cdisim::DemuxInputNode>("demux0/input0");
        mDma = sim().model<cdisim::GpDmaNode>("gpdma0/channel1");
        ASSERT_NE(nullptr, mNode);
        ASSERT_NE(nullptr, mDma);
        mNode->setAutoConsume(false);   // the ring keeps what it was given
    }

    void size(uint32_t ring, uint32_t packet)
    {
        ASSERT_TRUE(mInput.setBufferSize(ring, packet));
        ASSERT_TRUE(mInput.configureDma(&mMemory));
    }

    uint8_t* memory() { return static_cast<uint8_t*>(mMemory.getAddress()); }

    // Puts bytes at an offset of the stream memory and offers them.
    int offer(const std::vector<uint8_t>& bytes, size_t from, size_t length, size_t at = 0)
    {
        memcpy(memory() + at, bytes.data() + from, length);
        return mInput.write(memory() + at, static_cast<uint32_t>(length));
    }

    size_t inputRequests() { return traced("ioctl", "demux0/input0").size(); }

    DirectCDI::ContigMem mMemory;
    DirectCDI::DemuxInput mInput;
    cdisim::DemuxInputNode* mNode = nullptr;
    cdisim::GpDmaNode* mDma = nullptr;
};

TEST_F(DemuxInputTest, APacketCutByTheWriteIsHeldUntilItsRestArrives)
{
    size(782080, 188);
    const std::vector<uint8_t> stream = numberedPackets(3, 188);

    // 400 bytes: two packets by DMA, 24 held.
    EXPECT_EQ(400, offer(stream, 0, 400));
    EXPECT_EQ(376u, mNode->received());
    ASSERT_EQ(1u, mDma->completed().size());
    EXPECT_EQ(376u, mDma->completed()[0][0].length);

    // 100 more only join the held bytes: the driver hears nothing.
    const size_t before = inputRequests();
    EXPECT_EQ(100, offer(stream, 400, 100, 400));
    EXPECT_EQ(before, inputRequests());

    // The last 64 complete the packet, copied by the CPU.
    EXPECT_EQ(64, offer(stream, 500, 64, 500));
    EXPECT_EQ(564u, mNode->received());
    EXPECT_EQ(1u, mDma->completed().size());
    EXPECT_EQ(stream, mNode->ringBytes(0, 564));
    EXPECT_EQ(564u, mInput.getStatistics().totalWritten);
}

TEST_F(DemuxInputTest, AFullRingTakesWholePacketsOnlyAndWrapsInTwoBlocks)
{
    const uint32_t ring = 188 * 10;
    size(ring, 188);
    const std::vector<uint8_t> stream = numberedPackets(24, 188);

    // Larger than the free space: exactly the free space is moved.
    EXPECT_EQ(static_cast<int>(ring), offer(stream, 0, 188 * 12));
    EXPECT_EQ(ring, mNode->fillLevel());
    EXPECT_EQ(0, offer(stream, ring, 188));

    // The demux takes 3.5 packets: the free space ends inside a packet, and
    // only the three whole ones fit.
    EXPECT_EQ(658u, mNode->consume(658));
    EXPECT_EQ(564, offer(stream, ring, 188 * 5, ring));
    ASSERT_EQ(2u, mDma->completed().size());
    const auto last = mDma->completed().back();
    ASSERT_EQ(1u, last.size());
    EXPECT_EQ(0u, last[0].destinationOffset);   // from the ring's start
    EXPECT_EQ(564u, last[0].length);
    EXPECT_EQ(0u, mNode->received() % 188);

    // Free space that runs over the ring's end goes in two blocks, the
    // second to the ring's start.
    EXPECT_EQ(1410u, mNode->consume(1410));
    EXPECT_EQ(1504, offer(stream, ring + 564, 1504, ring + 564));
    const auto wrapped = mDma->completed().back();
    ASSERT_EQ(2u, wrapped.size());
    EXPECT_EQ(564u, wrapped[0].destinationOffset);
    EXPECT_EQ(1316u, wrapped[0].length);
    EXPECT_EQ(0u, wrapped[1].destinationOffset);
    EXPECT_EQ(188u, wrapped[1].length);
    EXPECT_EQ(std::vector<uint8_t>(stream.begin() + 3760, stream.begin() + 3948), mNode->ringBytes(0, 188));
}

// Whatever the sizes of the writes and of what the demux takes at a time,
// the ring receives the stream in order and in whole packets only.
TEST_F(DemuxInputTest, RandomWritesAndWrappingChunksPutOnlyWholePacketsIntoTheRing)
{
    struct Case { uint32_t packet; uint32_t ring; };
    const Case cases[] = {{188, 188 * 37}, {192, 192 * 29}, {130, 130 * 41}, {134, 134 * 23}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.packet);
        size(c.ring, c.packet);
        const std::vector<uint8_t> stream = numberedPackets(2000, c.packet);
        std::mt19937 random(c.packet);
        std::uniform_int_distribution<size_t> writes(1, 3 * c.packet + 50);
        std::uniform_int_distribution<size_t> takes(1, c.ring);
        std::vector<uint8_t> out;
        size_t at = 0, read = 0, offset = 0;
        for (int round = 0; at < stream.size() && round < 100000; ++round) {
            const size_t n = std::min(writes(random), stream.size() - at);
            if (offset + n > kMemory)
                offset = 0;
            const int taken = offer(stream, at, n, offset);
            ASSERT_GE(taken, 0);
            at += static_cast<size_t>(taken);
            offset += static_cast<size_t>(taken);
            ASSERT_EQ(0u, mNode->received() % c.packet) << "after " << at;
            // The demux takes a random amount, often ending inside a packet.
            const size_t k = std::min(takes(random), mNode->fillLevel());
            for (size_t done = 0; done < k;) {
                const size_t piece = std::min(k - done, size_t(c.ring) - read);
                const std::vector<uint8_t> bytes = mNode->ringBytes(read, piece);
                out.insert(out.end(), bytes.begin(), bytes.end());
                read = (read + piece) % c.ring;
                done += piece;
            }
            ASSERT_EQ(k, mNode->consume(k));
        }
        ASSERT_EQ(stream.size(), at);
        const size_t rest = mNode->fillLevel();
        for (size_t done = 0; done < rest;) {
            const size_t piece = std::min(rest - done, size_t(c.ring) - read);
            const std::vector<uint8_t> bytes = mNode->ringBytes(read, piece);
            out.insert(out.end(), bytes.begin(), bytes.end());
            read = (read + piece) % c.ring;
            done += piece;
        }
        mNode->consume(rest);
        EXPECT_EQ(stream.size(), out.size());
        EXPECT_TRUE(stream == out) << "the ring's bytes differ from the stream";
        EXPECT_TRUE(mInput.flushBuffer());
    }
}

// A write that fails takes nothing, also when it had already completed a
// held packet by CPU copy: the caller offers the same bytes again, and the
// ring must then hold the stream exactly once.
TEST_F(DemuxInputTest, AFailedWriteRetriedLeavesTheRingEqualToTheStream)
{
    struct Case { const char* node; uint32_t request; uint32_t second; };
    const Case cases[] = {
        {"gpdma0/channel1", GPDMA_TRANSFER, 400},          // held packet, then whole ones by DMA
        {"demux0/input0", DEMUX_INPUT_CHUNK_READY, 400},   // the same, reported in vain
        {"demux0/input0", DEMUX_INPUT_CHUNK_READY, 176},   // exactly the held packet's rest
        {"demux0/input0", DEMUX_INPUT_CHUNK_READY, 200},   // its rest and a new tail
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.node) + " " + std::to_string(c.second));
        size(782080, 188);
        const std::vector<uint8_t> stream = numberedPackets(20, 188);
        ASSERT_EQ(200, offer(stream, 0, 200, 0));   // 12 bytes of the second packet held
        sim().failRequest(c.node, cdisim::Op::Ioctl, c.request, EIO);
        EXPECT_EQ(-1, offer(stream, 200, c.second, 200));
        size_t at = 200;
        for (int round = 0; at < stream.size() && round < 1000; ++round) {
            const size_t n = at == 200 ? c.second : std::min<size_t>(300, stream.size() - at);
            const int taken = offer(stream, at, n, at);
            ASSERT_GE(taken, 0);
            at += static_cast<size_t>(taken);
        }
        ASSERT_EQ(stream.size(), at);
        EXPECT_EQ(stream.size(), mNode->received());
        EXPECT_TRUE(stream == mNode->ringBytes(0, stream.size())) << "the ring's bytes differ from the stream";
        mNode->consume(mNode->fillLevel());
    }
}

TEST_F(DemuxInputTest, AByteStreamGoesWhollyByDma)
{
    size(782080, 1);
    const std::vector<uint8_t> stream = numberedPackets(10, 77);
    EXPECT_EQ(500, offer(stream, 0, 500));
    EXPECT_EQ(270, offer(stream, 500, 270, 500));
    EXPECT_EQ(770u, mNode->received());
    EXPECT_EQ(770u, mDma->bytesCopied());
    EXPECT_EQ(stream, mNode->ringBytes(0, 770));
}

TEST_F(DemuxInputTest, WritesSyncOnlyWhatTheDmaReads)
{
    size(782080, 188);
    const std::vector<uint8_t> stream = numberedPackets(40, 188);
    const size_t at = 100000;   // inside a page, well past the memory's start
    sim().clearTrace();
    EXPECT_EQ(188 * 40, offer(stream, 0, 188 * 40, at));
    const std::vector<std::string> syncs = traced("msync");
    ASSERT_EQ(1u, syncs.size());
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t begin = at / page * page;
    EXPECT_NE(std::string::npos, syncs[0].find(" " + std::to_string(at + 188 * 40 - begin) + " MS_SYNC")) << syncs[0];
}

TEST_F(DemuxInputTest, FlushingForgetsTheHeldPartOfAPacket)
{
    size(782080, 188);
    const std::vector<uint8_t> stream = numberedPackets(3, 188);
    EXPECT_EQ(200, offer(stream, 0, 200));   // 12 bytes of the second packet held
    EXPECT_TRUE(mInput.flushBuffer());
    EXPECT_TRUE(mInput.isFlushed());
    EXPECT_EQ(188, offer(stream, 376, 188, 376));
    EXPECT_FALSE(mInput.isFlushed());
    // The ring starts again after the flush at the packet's position.
    const size_t start = 188;
    EXPECT_EQ(std::vector<uint8_t>(stream.begin() + 376, stream.end()), mNode->ringBytes(start, 188));
}

TEST_F(DemuxInputTest, DataOutsideTheStreamMemoryIsRefused)
{
    size(782080, 188);
    std::vector<uint8_t> elsewhere(188 * 2, 0x47);
    EXPECT_EQ(-1, mInput.write(elsewhere.data(), static_cast<uint32_t>(elsewhere.size())));
    EXPECT_TRUE(logged(1, "pdata out of dma buffer bounds"));
    EXPECT_EQ(-1, mInput.write(memory() + kMemory - 100, 188));
    EXPECT_EQ(0u, mNode->received());
    EXPECT_EQ(0u, mDma->bytesCopied());
}

TEST_F(DemuxInputTest, BothRingEventsPendingDeliverOnlyTheEmptyOne)
{
    size(782080, 188);
    RingEvents events;
    mInput.setDemuxEvents(&events);
    mNode->raise(DEMUX_EVENT_LOW_THRESHOLD_CROSSED | DEMUX_EVENT_BUFFER_EMPTY);
    ASSERT_TRUE(events.calls.waitFor(1));
    mNode->raise(DEMUX_EVENT_LOW_THRESHOLD_CROSSED);
    ASSERT_TRUE(events.calls.waitFor(2));
    EXPECT_EQ((std::vector<std::string>{"empty", "low"}), events.calls.notes());
    mInput.setDemuxEvents(nullptr);
}

/*
 * Runs the wrappers for contiguous memory, the DMA engine and the demux filters against a
 * simulated driver, and checks the driver calls in the trace, the bytes in the models and the log
 * lines. For captions, feed() writes transport packets into the mapped input ring. They pass the
 * TS channel, TPID filter 3 and the elementary filter, and RecordingHandler gathers what comes
 * out. Deliveries come in on their own time, so a test waits on the handler's waiter before it
 * looks at them. Tests that compare a trace clear it just before the calls in question. A listener
 * is taken away before its selector is shut down.
 */
#include "CdiTest.h"
#include "TsPackets.h"

#include "directcdi/ContigMem.h"
#include "directcdi/ICCDataHandler.h"
#include "directcdi/demux/DemuxChannels.h"
#include "directcdi/demux/DemuxElemFilter.h"
#include "directcdi/demux/GpDma.h"

#include "cdi/cdi_contigmem.h"
#include "cdi/cdi_demux.h"
#include "cdi/cdi_gpdma.h"
#include "cdi/cdi_sys.h"
#include "cdisim/ContigMemNode.h"
#include "cdisim/DemuxElemFilterNode.h"
#include "cdisim/DemuxInputNode.h"
#include "cdisim/GpDmaNode.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

using cdisim::Op;

namespace {

// Differs from 0x100, the PID of the foreign packet in the caption test, so that packet has to be
// filtered out.
constexpr uint16_t kCaptionPid = 0x300;
// Holds 4160 whole packets of 188 bytes. The same value serves for the buffer size, the mapping
// and the unmapping, and the wrap-around offsets of the DMA test are counted from it.
constexpr size_t kRingSize = 782080;

// Keeps every caption delivery, and releases each buffer as the contract asks.
class RecordingHandler : public pavo_rendering::ICCDataHandler
{
public:
    // The length is kept next to the bytes because a failed read is delivered with length -1 and
    // no bytes, which an empty vector alone could not tell from an empty read.
    struct Delivery {
        std::vector<uint8_t> bytes;
        int length;
        uint8_t generation;
    };

    void configure(const pavo_rendering::StreamDefinition&) override {}
    void handleCCData(pavo_rendering::CCData*) override {}
    void reset() override {}
    // Owns the buffer from the moment of the call: it copies the bytes out, frees the buffer,
    // stores the copy and only then wakes the waiting test.
    void handleESData(uint8_t* data, int length, uint8_t generation) override
    {
        // The length goes in as given, so a test can see the -1 of a failed read.
        Delivery d{{}, length, generation};
        // With a length of -1 the range would end before it starts, so only a positive length is
        // copied.
        if (length > 0)
            d.bytes.assign(data, data + length);
        // Freed on the failure path too, since the buffer is handed over even when the read gave
        // nothing. The array form means the buffer must come from new[].
        delete[] data;
        {
            // The lock covers just the push, because deliveries() may copy the list from the
            // test's thread at the same moment.
            std::lock_guard<std::mutex> guard(mLock);
            mDeliveries.push_back(std::move(d));
        }
        // Noted after the push and outside the lock: once waitFor(n) returns, the first n
        // deliveries can be read.
        waiter.note("delivery");
    }

    // Returns a copy, so the caller can walk through it without the lock while further deliveries
    // come in.
    std::vector<Delivery> deliveries()
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mDeliveries;
    }

    // Every delivered byte, in order.
    std::vector<uint8_t> bytes()
    {
        // Joins one snapshot of the deliveries. The borders between them are lost on purpose, so a
        // comparison does not depend on how the reads split the stream.
        std::vector<uint8_t> all;
        for (const Delivery& d : deliveries())
            all.insert(all.end(), d.bytes.begin(), d.bytes.end());
        return all;
    }

    // Public, since the tests wait on it directly: waitFor(2) means two deliveries since the
    // handler was made, not two more.
    Waiter waiter;

private:
    std::mutex mLock;
    std::vector<Delivery> mDeliveries;
};

} // namespace

// Holds one device for each stage of the caption path. A test opens just those it needs, and
// TearDown copes with the rest being unopened.
class CdiDemuxDevicesTest : public CdiTest
{
protected:
    // Takes the path down from its end to its start: the ring mapping first, while the input is
    // still open, then the captions, the TPID filter, the channel and the input. The base class
    // comes last, after the devices have made their closing calls.
    void TearDown() override
    {
        // Null when the test never opened the input, or when the mapping failed.
        if (mRing)
            cdi_munmap(mRing, kRingSize);
        mRing = nullptr;
        mCaptions.close();
        mTPid.close();
        mChannel.close();
        mInput.close();
        CdiTest::TearDown();
    }

    // The simulated side of mInput, which openInput() opens with index 0. Its ringBytes() shows
    // what really landed in the ring, apart from the test's own mapping.
    static cdisim::DemuxInputNode* inputNode() { return sim().model<cdisim::DemuxInputNode>("demux0/input0"); }

    // The input ring, sized and mapped as the demux input sizes and maps it.
    void openInput()
    {
        // A fatal assertion leaves just this helper and not the calling test, and it needs a
        // function that returns void.
        ASSERT_TRUE(mInput.open(0, O_RDWR));
        size_t size = kRingSize;
        ASSERT_TRUE(mInput.setBufferSize(&size));
        // Failure is reported as MAP_FAILED and not as null. The result goes into mRing only after
        // the check, so TearDown never unmaps a failed mapping.
        void* ring = cdi_mmap(nullptr, kRingSize, PROT_READ | PROT_WRITE, MAP_SHARED, mInput.getFd(), 0);
        ASSERT_NE(MAP_FAILED, ring);
        mRing = static_cast<uint8_t*>(ring);
    }

    // Stream bytes into the ring by the chunk protocol, copied by hand.
    void feed(const std::vector<uint8_t>& bytes)
    {
        // Filled by the driver with the free space in two pieces: length bytes from offset on, and
        // auxLength bytes at the start of the ring.
        DemuxBufferChunk_cdi chunk{};
        ASSERT_EQ(0, cdi_ioctl(mInput.getFd(), DEMUX_INPUT_NEXT_CHUNK, &chunk));
        // The bytes must fit into both pieces together, since feed() does not wait for space or
        // split its input over several chunks.
        ASSERT_LE(bytes.size(), static_cast<size_t>(chunk.length) + chunk.auxLength);
        // With 376 bytes and a chunk length of 100, first is 100 and the other 276 go to the start
        // of the ring. When everything fits, first is the full size and the second copy has length
        // 0.
        const size_t first = bytes.size() < chunk.length ? bytes.size() : chunk.length;
        memcpy(mRing + chunk.offset, bytes.data(), first);
        memcpy(mRing, bytes.data() + first, bytes.size() - first);
        // One count for both pieces. The data must be in the ring before this call hands it to the
        // demux.
        uint32_t written = static_cast<uint32_t>(bytes.size());
        ASSERT_EQ(0, cdi_ioctl(mInput.getFd(), DEMUX_INPUT_CHUNK_READY, &written));
    }

    // The caption path: input, TS channel, TPID filter 3 and the caption
    // elementary filter, set up as the demux manager sets it up.
    void captionPipeline(size_t highThreshold = 7)
    {
        // Each stage is opened before the next one attaches to it, starting with the input, whose
        // name the channel needs.
        openInput();
        ASSERT_TRUE(mChannel.open(0, O_RDWR));
        ASSERT_TRUE(mChannel.setTsMode(DEMUX_TS_MODE_TS));
        ASSERT_TRUE(mChannel.attachSource(mInput.getDeviceName()));
        // Index 3 is the number the elementary filter passes to attachTPidFilter() below; the two
        // must stay the same.
        ASSERT_TRUE(mTPid.open(3, O_RDWR));
        ASSERT_TRUE(mTPid.attachTsChannel(0));
        ASSERT_TRUE(mTPid.setTPid(kCaptionPid));
        ASSERT_TRUE(mCaptions.open(-1, O_RDWR));
        size_t size = DirectCDI::DemuxElemFilter::kCaptionBufferSize;
        ASSERT_TRUE(mCaptions.setBufferSize(&size));
        ASSERT_TRUE(mCaptions.attachTPidFilter(3));
        // With the default of 7 even a short PES packet crosses the threshold and raises the
        // event. A test that wants data to stay buffered passes a value larger than what it feeds.
        ASSERT_TRUE(mCaptions.setHighThreshold(&highThreshold));
        const char sink[] = "";
        DemuxElementaryfilter_cdi filter{DEMUX_OUTPUT_FORMAT_PES, DEMUX_STREAM_ID_ANY, sink, 1};
        ASSERT_TRUE(mCaptions.setFilter(&filter));
        // Started last, when the buffer, source, threshold and output format are all set.
        ASSERT_TRUE(mCaptions.start());
    }

    // Index -1 leaves the number open until open() is called with one.
    DirectCDI::DemuxCommon mInput{CDI_NODE_DEMUX_INPUT, -1};
    DirectCDI::DemuxTsChannel mChannel;
    DirectCDI::DemuxTPidFilter mTPid;
    DirectCDI::DemuxElemFilter mCaptions;
    uint8_t* mRing = nullptr;
};

TEST_F(CdiDemuxDevicesTest, ContigMemAsksForWholePagesAndMapsTheSizeAsked)
{
    // The sizes expected below, 4096 and 8192, hold just for pages of 4096 bytes.
    ASSERT_EQ(4096, sysconf(_SC_PAGESIZE));
    DirectCDI::ContigMem memory;
    ASSERT_TRUE(memory.open(1, O_RDWR));
    sim().clearTrace();
    // 5000 bytes need two pages, so 8192 are allocated, while the mapping and getLength() keep the
    // 5000 asked for.
    ASSERT_TRUE(memory.configure(5000, true));
    EXPECT_EQ((std::vector<std::string>{
                  "ioctl /dev/vaz/contiguousmemory1 CONTIG_MEM_ALLOCATE('K' 0, write, 4) {size=8192} = 0",
                  "ioctl /dev/vaz/contiguousmemory1 CONTIG_MEM_SET_CACHING('K' 160, none, 4) 0x1 = 0",
                  "mmap /dev/vaz/contiguousmemory1 5000 read-write shared 0 = address",
              }),
              sim().traceLines());
    EXPECT_TRUE(logged(2, "size=5000, page=4096, size_x=8192, cached=1"));
    ASSERT_NE(nullptr, memory.getAddress());
    EXPECT_EQ(5000u, memory.getLength());
    auto* node = sim().model<cdisim::ContigMemNode>("contiguousmemory1");
    EXPECT_EQ(8192u, node->allocatedSize());
    // Written through the mapping and read back from the model, which shows that both are the same
    // memory.
    memcpy(memory.getAddress(), "\x01\x02\x03", 3);
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 3}), node->bytes(0, 3));

    // Again, smaller and uncached: the old block goes first; 0 is one page.
    sim().clearTrace();
    // 100 bytes round up to one page of 4096. The trace must show the old mapping released with
    // its own length of 5000 before the new allocation is made.
    ASSERT_TRUE(memory.configure(0 + 100, false));
    EXPECT_EQ((std::vector<std::string>{
                  "munmap /dev/vaz/contiguousmemory1 5000 = 0",
                  "ioctl /dev/vaz/contiguousmemory1 CONTIG_MEM_ALLOCATE('K' 0, write, 4) {size=4096} = 0",
                  "ioctl /dev/vaz/contiguousmemory1 CONTIG_MEM_SET_CACHING('K' 160, none, 4) 0x0 = 0",
                  "mmap /dev/vaz/contiguousmemory1 100 read-write shared 0 = address",
              }),
              sim().traceLines());
    EXPECT_EQ(0, node->caching());
    EXPECT_TRUE(memory.flush());

    // The request is 0 for munmap and mmap, which are told apart by their operation and carry no
    // ioctl code.
    struct Case { Op op; uint32_t request; int level; const char* text; };
    const Case failures[] = {
        {Op::Munmap, 0, 2, "munmap failed"},
        {Op::Ioctl, CONTIG_MEM_ALLOCATE, 3, "ioctl failed"},
        {Op::Ioctl, CONTIG_MEM_SET_CACHING, 3, "ioctl failed"},
        {Op::Mmap, 0, 2, "Couldn't memory map contig mem"},
    };
    for (const Case& c : failures) {
        SCOPED_TRACE(c.text);
        // This first call must work, which shows that the object recovers from the failure of the
        // round before. It also leaves a mapping behind, without which the second call would have
        // nothing to unmap and the munmap case could not fail.
        ASSERT_TRUE(memory.configure(4096, true));
        // Hits the second configure() at one step, in the order in which configure() takes them:
        // unmap, allocate, set caching, map.
        sim().failRequest("contiguousmemory1", c.op, c.request, ENOMEM);
        EXPECT_FALSE(memory.configure(4096, true));
        EXPECT_TRUE(logged(c.level, c.text));
    }
}

TEST_F(CdiDemuxDevicesTest, DmaCopiesBlocksFromContiguousMemoryIntoTheRing)
{
    openInput();
    DirectCDI::ContigMem memory;
    ASSERT_TRUE(memory.open(1, O_RDWR));
    ASSERT_TRUE(memory.configure(8192, true));
    // 376 bytes are two packets of 188. The content counts up, so a shifted or swapped copy would
    // show.
    const std::vector<uint8_t> data = tspackets::counting(376, 7);
    memcpy(memory.getAddress(), data.data(), data.size());

    DirectCDI::GpDma dma;
    ASSERT_TRUE(dma.open(1, O_RDWR));
    sim().clearTrace();
    // Source and sink are given by device name, and the DMA device passes the names on to the
    // driver.
    ASSERT_TRUE(dma.configure(memory.getDeviceName(), mInput.getDeviceName()));
    // Source offset 0, destination offset 188, length 376. The two offsets differ, so mixing them
    // up would put the bytes in the wrong place.
    GPDMAChannelBlock_cdi block{0, 188, 376, 0, {}};
    ASSERT_TRUE(dma.performTransfers(&block, 1));
    const std::string channel = "/dev/vaz/gpdma0/channel1";
    // The order matters: subscribing comes before the start, so the completion event cannot be
    // missed, and the channel is cleared once the event has been read.
    EXPECT_EQ((std::vector<std::string>{
                  "ioctl " + channel + " GPDMA_SUBSCRIBE_EVENTS('K' 8, none, 4) 0x1 = 0",
                  "ioctl " + channel + " GPDMA_CONFIGURE('K' 13, write, 16) {source=/dev/vaz/contiguousmemory1, "
                                       "sink=/dev/vaz/demux0/input0} = 0",
                  "ioctl " + channel + " GPDMA_TRANSFER('K' 14, write, 12) {count=1, blocks=[0->188 376]} = 0",
                  "ioctl " + channel + " GPDMA_START('K' 16, write, 4) {word=0} = 0",
                  "ioctl " + channel + " GPDMA_GET_EVENTS('K' 9, none, 4) = 0 -> {events=0x1}",
                  "ioctl " + channel + " GPDMA_CLEAR('K' 15, write, 4) {word=0} = 0",
              }),
              sim().traceLines());
    EXPECT_EQ(data, inputNode()->ringBytes(188, 376));

    // Across the ring's end: two blocks, the second to offset 0.
    GPDMAChannelBlock_cdi wrap[2] = {{0, kRingSize - 100, 100, 0, {}}, {100, 0, 276, 0, {}}};
    // The first block fills the last 100 bytes of the ring. The second goes on at source offset
    // 100 with the other 276, so 100 + 276 gives the full 376.
    ASSERT_TRUE(dma.performTransfers(wrap, 2));
    EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.begin() + 100), inputNode()->ringBytes(kRingSize - 100, 100));
    EXPECT_EQ(std::vector<uint8_t>(data.begin() + 100, data.end()), inputNode()->ringBytes(0, 276));

    // A block beyond the ring is refused by the driver, and logged block by block.
    GPDMAChannelBlock_cdi beyond{0, kRingSize - 10, 376, 0, {}};
    // The block would run from 782070 to 782446, past the ring's end at 782080.
    EXPECT_FALSE(dma.performTransfers(&beyond, 1));
    EXPECT_TRUE(logged(3, "ioctl failed"));
    char line[128];
    // Formatted here because the offset is a size_t computed from the ring size; the text must
    // match the log line of the DMA device exactly.
    snprintf(line, sizeof line, "block 0: source offset 0, destination offset %zu, length 376, flag 0", kRingSize - 10);
    EXPECT_TRUE(logged(2, line));

    // Only devices with memory can be the ends of a copy.
    EXPECT_FALSE(dma.configure(memory.getDeviceName(), "/dev/vaz/demux0/tschannel0"));
}

TEST_F(CdiDemuxDevicesTest, StalledDmaFailsAfterItsTimeOutAndNeverLandsLater)
{
    openInput();
    DirectCDI::ContigMem memory;
    ASSERT_TRUE(memory.open(1, O_RDWR));
    ASSERT_TRUE(memory.configure(4096, true));
    // A value other than 0, so copied bytes stand out from the zeros of the untouched ring.
    memset(memory.getAddress(), 0x5A, 376);
    DirectCDI::GpDma dma;
    ASSERT_TRUE(dma.open(1, O_RDWR));
    ASSERT_TRUE(dma.configure(memory.getDeviceName(), mInput.getDeviceName()));
    auto* channel = sim().model<cdisim::GpDmaNode>("gpdma0/channel1");

    channel->setStalled(true);
    GPDMAChannelBlock_cdi block{0, 0, 376, 0, {}};
    const auto start = std::chrono::steady_clock::now();
    // The stalled channel gives no completion event, so this call blocks until the wait for it
    // runs out.
    EXPECT_FALSE(dma.performTransfers(&block, 1));
    // Measured in real time. The bound of 1900 ms is a lower one, so a slow machine cannot break
    // the test, while a wait that gives up at once does.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1900));
    EXPECT_TRUE(logged(2, "did not poll"));
    EXPECT_TRUE(logged(1, "Waiting for completion of DMA failed"));
    EXPECT_EQ(std::vector<uint8_t>(376, 0), inputNode()->ringBytes(0, 376));

    // The next transfer completes on its own; the stalled one was cleared.
    channel->setStalled(false);
    // Goes to offset 1000 and not 0, so a late landing of the stalled block in bytes 0 to 375
    // could not be hidden by this one.
    GPDMAChannelBlock_cdi next{0, 1000, 188, 0, {}};
    EXPECT_TRUE(dma.performTransfers(&next, 1));
    EXPECT_EQ(std::vector<uint8_t>(188, 0x5A), inputNode()->ringBytes(1000, 188));
    EXPECT_EQ(std::vector<uint8_t>(376, 0), inputNode()->ringBytes(0, 376));
    // One completed transfer: the stalled block was dropped and not carried out along with the
    // next one.
    EXPECT_EQ(1u, channel->completed().size());
}

TEST_F(CdiDemuxDevicesTest, ElementaryFilterStopsOnlyWhatItStarted)
{
    ASSERT_TRUE(mCaptions.open(-1, O_RDWR));
    // Leaves the open call out of the trace, so that what follows is the work of start() and
    // stop() alone.
    sim().clearTrace();
    // Stopping a filter that was not started succeeds without asking the driver.
    EXPECT_TRUE(mCaptions.stop());
    EXPECT_TRUE(sim().traceLines().empty());
    EXPECT_TRUE(mCaptions.start());
    EXPECT_TRUE(mCaptions.stop());
    // The second stop again succeeds without a driver call, so the trace holds one start and one
    // stop for the four calls.
    EXPECT_TRUE(mCaptions.stop());
    const std::string node = "/dev/vaz/demux0/elementaryfilter";
    EXPECT_EQ((std::vector<std::string>{"ioctl " + node + " DEMUX_START('C' 5, none, 0) = 0",
                                        "ioctl " + node + " DEMUX_STOP('C' 6, none, 0) = 0"}),
              sim().traceLines());
}

TEST_F(CdiDemuxDevicesTest, CaptionListenerNeedsASelectorAndAHandler)
{
    ASSERT_TRUE(mCaptions.open(-1, O_RDWR));
    Tolvane::Selector selector("captiontest");
    Tolvane::SmartPtr<RecordingHandler> handler(new RecordingHandler);
    sim().clearTrace();
    // Both arguments are checked before the driver is asked, so a refused call leaves the
    // subscription as it was.
    EXPECT_FALSE(mCaptions.setCaptionPIDListener(true, &selector, nullptr, 1));
    EXPECT_TRUE(logged(0, "Can not setDemuxEvents.  CCDataHandler == NULL"));
    EXPECT_FALSE(mCaptions.setCaptionPIDListener(true, nullptr, handler, 1));
    EXPECT_TRUE(logged(0, "Can not setDemuxEvents.  selector == NULL"));
    EXPECT_TRUE(sim().traceLines().empty());   // no subscription touched

    sim().failRequest("demux0/elementaryfilter", Op::Ioctl, DEMUX_SUBSCRIBE_EVENTS, EIO);
    // The failed subscription must leave the filter not listening; the event checks below rely on
    // that.
    EXPECT_FALSE(mCaptions.setCaptionPIDListener(true, &selector, handler, 1));
    EXPECT_TRUE(logged(0, "can't subscribe to DEMUX_EVENT_DATA_DISCARDED and DEMUX_EVENT_HIGH_THRESHOLD_CROSSED"));

    // Events while not listening are read and ignored.
    mCaptions.processFileEvents(mCaptions.getFd(), POLLPRI, nullptr);
    EXPECT_TRUE(logged(2, "DemuxElemFilter has not registered for events yet, ignoring all events"));
    // Driver events are signalled by POLLPRI, so POLLIN is reported as the wrong kind.
    mCaptions.processFileEvents(mCaptions.getFd(), POLLIN, nullptr);
    EXPECT_TRUE(logged(2, "Got wrong poll event"));
    // Events the driver cannot give are logged and go no further.
    sim().failRequest("demux0/elementaryfilter", Op::Ioctl, DEMUX_GET_EVENTS, EIO);
    // The filter is still not listening, yet the failed read is logged: the event word is fetched
    // before the filter decides to ignore it.
    mCaptions.processFileEvents(mCaptions.getFd(), POLLPRI, nullptr);
    EXPECT_TRUE(logged(2, "Couldn't get Demux events"));
    selector.shutdown();
}

// Follows two caption packets from the ring to the handler, then checks that switching the
// listener off ends both the deliveries and the filter's hold on the handler.
TEST_F(CdiDemuxDevicesTest, CaptionPesPacketsReachTheHandlerWithTheirGeneration)
{
    captionPipeline();
    Tolvane::Selector selector("pavodirectcdi::demuxelemfilter");
    Tolvane::SmartPtr<RecordingHandler> handler(new RecordingHandler);
    sim().clearTrace();
    // The 7 is the generation that each delivery must carry.
    ASSERT_TRUE(mCaptions.setCaptionPIDListener(true, &selector, handler, 7));
    // The mask 0x5 joins two event bits, for discarded data and for the crossed high threshold.
    EXPECT_EQ(std::vector<std::string>{"ioctl /dev/vaz/demux0/elementaryfilter DEMUX_SUBSCRIBE_EVENTS('C' 0, none, 4) "
                                       "0x5 = 0"},
              sim().traceLines());
    EXPECT_EQ(2, handler->getRefCount());   // ours and the filter's

    // Two PES packets, each in its own write, among packets of other PIDs.
    const std::vector<uint8_t> first = tspackets::pes(0xBD, tspackets::counting(300, 1));
    const std::vector<uint8_t> second = tspackets::pes(0xBD, tspackets::counting(20, 9));
    // A packet of PID 0x100 goes first. Its bytes are not in the expected output.
    std::vector<uint8_t> stream = tspackets::packet(0x100, true, tspackets::counting(184));
    const std::vector<uint8_t> captions = tspackets::packetize(kCaptionPid, first);
    stream.insert(stream.end(), captions.begin(), captions.end());
    feed(stream);
    // The second packet is fed after the first delivery, which keeps the two from being read as
    // one.
    ASSERT_TRUE(handler->waiter.waitFor(1));
    feed(tspackets::packetize(kCaptionPid, second));
    ASSERT_TRUE(handler->waiter.waitFor(2));
    std::vector<uint8_t> expected = first;
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(expected, handler->bytes());
    for (const RecordingHandler::Delivery& d : handler->deliveries())
        EXPECT_EQ(7, d.generation);

    // Disabled: no more deliveries, and the filter lets the handler go.
    sim().clearTrace();
    // Switching off accepts a null handler, which switching on refuses.
    ASSERT_TRUE(mCaptions.setCaptionPIDListener(false, &selector, nullptr, 0));
    EXPECT_EQ(std::vector<std::string>{"ioctl /dev/vaz/demux0/elementaryfilter DEMUX_SUBSCRIBE_EVENTS('C' 0, none, 4) "
                                       "0x0 = 0"},
              sim().traceLines());
    // Down from 2 to 1: the test's own reference is the one left.
    EXPECT_EQ(1, handler->getRefCount());
    feed(tspackets::packetize(kCaptionPid, second));
    EXPECT_EQ(2u, handler->deliveries().size());
    selector.shutdown();
}

TEST_F(CdiDemuxDevicesTest, OverrunEventStillDeliversAndAFailedReadHandsOverTheBuffer)
{
    captionPipeline(1u << 20);   // the data waits: no threshold event
    Tolvane::Selector selector("pavodirectcdi::demuxelemfilter");
    Tolvane::SmartPtr<RecordingHandler> handler(new RecordingHandler);
    ASSERT_TRUE(mCaptions.setCaptionPIDListener(true, &selector, handler, 3));
    // Less than the threshold of 1 << 20, so the packet stays in the filter until an event is
    // raised by hand.
    const std::vector<uint8_t> pes = tspackets::pes(0xBD, tspackets::counting(50));
    feed(tspackets::packetize(kCaptionPid, pes));
    auto* filters = sim().model<cdisim::DemuxElemFilterNode>("demux0/elementaryfilter");
    ASSERT_EQ(1u, filters->filters().size());
    // The filter holds the PES bytes without the transport packet headers.
    EXPECT_EQ(pes.size(), filters->filters()[0].buffered);
    EXPECT_TRUE(handler->deliveries().empty());

    // The overrun event also makes the filter read, so what is still buffered gets to the handler.
    filters->raise(DEMUX_EVENT_DATA_DISCARDED);
    ASSERT_TRUE(handler->waiter.waitFor(1));
    EXPECT_EQ(pes, handler->bytes());
    // Waited for and not just looked up, because the delivery does not tell whether the log line
    // has been written yet.
    EXPECT_TRUE(waitForLog(0, "Closed Caption PID Data has overrun the buffer and been discarded.  This should NEVER "
                              "happen"));

    // The event below makes the filter read, and that read fails with EIO.
    sim().failRequest("demux0/elementaryfilter", Op::Read, 0, EIO);
    filters->raise(DEMUX_EVENT_HIGH_THRESHOLD_CROSSED);
    ASSERT_TRUE(handler->waiter.waitFor(2));
    // The second delivery has length -1, and the handler still got a buffer to free.
    EXPECT_EQ(-1, handler->deliveries()[1].length);
    EXPECT_TRUE(logged(0, "Failed to Read DemuxElementaryFilter Data.  Return Code[-1]"));
    ASSERT_TRUE(mCaptions.setCaptionPIDListener(false, &selector, nullptr, 0));
    selector.shutdown();
}

TEST_F(CdiDemuxDevicesTest, FilterDestroyedWhileListeningStopsListening)
{
    Tolvane::Selector selector("pavodirectcdi::demuxelemfilter");
    Tolvane::SmartPtr<RecordingHandler> handler(new RecordingHandler);
    {
        // Declared in an inner scope, so the destructor runs while the selector and the handler
        // are still alive.
        DirectCDI::DemuxElemFilter filter;
        ASSERT_TRUE(filter.open(-1, O_RDWR));
        ASSERT_TRUE(filter.setCaptionPIDListener(true, &selector, handler, 1));
        // The last statement of the scope: what the trace holds afterwards comes from the
        // destructor.
        sim().clearTrace();
    }
    // The subscription is ended before the close, since it needs the open descriptor.
    EXPECT_EQ((std::vector<std::string>{
                  "ioctl /dev/vaz/demux0/elementaryfilter DEMUX_SUBSCRIBE_EVENTS('C' 0, none, 4) 0x0 = 0",
                  "close /dev/vaz/demux0/elementaryfilter = 0",
              }),
              sim().traceLines());
    EXPECT_EQ(1, handler->getRefCount());
    selector.shutdown();
}

TEST_F(CdiDemuxDevicesTest, ConnectionNamesAndWhatTheDriverRefuses)
{
    openInput();
    ASSERT_TRUE(mChannel.open(0, O_RDWR));
    EXPECT_EQ(nullptr, mChannel.getSourceName());   // nothing attached yet
    ASSERT_TRUE(mChannel.attachSource(mInput.getDeviceName()));
    // Connection names put a colon before the number, so the device opened as input0 is reported
    // as input:0.
    EXPECT_STREQ("/dev/vaz/demux0/input:0", mChannel.getSourceName());
    ASSERT_TRUE(mTPid.open(1, O_RDWR));
    ASSERT_TRUE(mTPid.attachTsChannel(0));
    EXPECT_STREQ("/dev/vaz/demux0/tschannel:0", mTPid.getSourceName());
    ASSERT_TRUE(mCaptions.open(-1, O_RDWR));
    ASSERT_TRUE(mCaptions.attachTPidFilter(1));
    const char sink[] = "/dev/vaz/audiodecoder0";
    // sizeof counts the terminating zero of the name as well.
    DemuxElementaryfilter_cdi filter{DEMUX_OUTPUT_FORMAT_PES, 0xC0, sink, sizeof sink};
    ASSERT_TRUE(mCaptions.setFilter(&filter));
    EXPECT_STREQ("/dev/vaz/demux0/tpidfilter:1", mCaptions.getSourceName());
    EXPECT_STREQ("/dev/vaz/audiodecoder:0", mCaptions.getSinkName());

    EXPECT_TRUE(mChannel.setTsMode(DEMUX_TS_MODE_TTS));
    EXPECT_TRUE(logged(6, "Setting TS MODE to 257"));
    // PIDs have 13 bits, so 0x1FFF is the largest one. The driver refuses the value beyond that
    // range.
    EXPECT_FALSE(mTPid.setTPid(0xFFFFFFFF));
    EXPECT_TRUE(mTPid.setTPid(0x1FFF));
    EXPECT_FALSE(mChannel.attachSource(nullptr));
    // Where size_t has 32 bits the sum below would wrap to 0, so the check makes sense on wider
    // platforms alone.
    if (sizeof(size_t) > 4) {
        sim().clearTrace();
        size_t huge = static_cast<size_t>(UINT32_MAX) + 1;
        // One more than 32 bits can hold. It is refused before any driver call, where a narrowing
        // cast would have asked for size 0.
        EXPECT_FALSE(mCaptions.setBufferSize(&huge));
        EXPECT_TRUE(sim().traceLines().empty());
    }

    DirectCDI::DemuxControl control;
    ASSERT_TRUE(control.open(-1, O_RDWR));
    DemuxControlCaps_cdi caps{};
    ASSERT_TRUE(control.getCaps(&caps));
    EXPECT_EQ(4, caps.tpidFilters);
    EXPECT_TRUE(logged(6, "max bit rate 100000000, functions 0x7, TS channels 1, external inputs 0, internal inputs 1, "
                          "TPID filters 4, section filters 0, elementary filters 8, filter modes 0x6, clock filters 1"));
}

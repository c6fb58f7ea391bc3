#include "SimBox.h"
#include "TsPackets.h"

#include "cdi/cdi_contigmem.h"
#include "cdi/cdi_demux.h"
#include "cdi/cdi_gpdma.h"
#include "cdi/cdi_rf4ce.h"
#include "cdi/cdi_sys.h"
#include "cdisim/ContigMemNode.h"
#include "cdisim/DemuxElemFilterNode.h"
#include "cdisim/DemuxInputNode.h"
#include "cdisim/DemuxNode.h"
#include "cdisim/GpDmaNode.h"
#include "cdisim/Rf4ceControlNode.h"
#include "cdisim/StreamSink.h"

#include <fcntl.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstring>
#include <future>

namespace {

constexpr uint32_t kRing = 188 * 192 * 4;   // whole 188- and 192-byte packets

// A decoder that keeps what the demux hands it (the lock is held by the caller).
class RecordingSink : public cdisim::NodeModel, public cdisim::StreamSink
{
public:
    void takePesLocked(const uint8_t* data, size_t length, bool packetStart) override
    {
        pes.insert(pes.end(), data, data + length);
        starts += packetStart ? 1 : 0;
    }
    void takeElementaryLocked(const uint8_t* data, size_t length, int64_t pts) override
    {
        elementary.insert(elementary.end(), data, data + length);
        if (pts >= 0)
            stamps.push_back(pts);
    }

    std::vector<uint8_t> pes;
    std::vector<uint8_t> elementary;
    std::vector<int64_t> stamps;   // of the bare elementary bytes
    int starts = 0;
};

// A decoder whose buffer takes `room` bytes more until the test plays some
// out (the lock is held by the caller).
class FillingSink : public RecordingSink
{
public:
    size_t roomLocked() const override { return room; }
    void takeElementaryLocked(const uint8_t* data, size_t length, int64_t pts) override
    {
        room -= length < room ? length : room;
        RecordingSink::takeElementaryLocked(data, length, pts);
    }
    void play(size_t bytes)
    {
        room += bytes;
        roomFreedLocked();
    }

    size_t room = 0;
};

} // namespace

// The demux, DMA and RF4CE models as a driver client sees them.
class CdiStreamModelsTest : public SimBox
{
protected:
    void TearDown() override
    {
        if (mRing)
            cdi_munmap(mRing, kRing);
        SimBox::TearDown();
    }

    static int ask(int fd, unsigned long request, uint32_t value)
    {
        uint32_t w = value;
        return cdi_ioctl(fd, request, &w);
    }

    static int attach(int fd, unsigned long request, const char* name)
    {
        CDIDeviceName_cdi record{name, static_cast<uint32_t>(strlen(name) + 1)};
        return cdi_ioctl(fd, request, &record);
    }

    static int attachIndex(int fd, unsigned long request, uint8_t index) { return cdi_ioctl(fd, request, &index); }

    static DemuxBufferChunk_cdi chunk(int fd)
    {
        DemuxBufferChunk_cdi c{};
        EXPECT_EQ(0, cdi_ioctl(fd, DEMUX_INPUT_NEXT_CHUNK, &c));
        return c;
    }

    void openInput()
    {
        mInput = openNode("/dev/vaz/demux0/input0");
        ASSERT_EQ(0, ask(mInput, DEMUX_SET_BUFFER_SIZE, kRing));
        void* ring = cdi_mmap(nullptr, kRing, PROT_READ | PROT_WRITE, MAP_SHARED, mInput, 0);
        ASSERT_NE(MAP_FAILED, ring);
        mRing = static_cast<uint8_t*>(ring);
    }

    // Writes through the chunk protocol and makes the bytes ready.
    void feed(const std::vector<uint8_t>& bytes)
    {
        const DemuxBufferChunk_cdi c = chunk(mInput);
        ASSERT_LE(bytes.size(), static_cast<size_t>(c.length) + c.auxLength);
        const size_t first = bytes.size() < c.length ? bytes.size() : c.length;
        memcpy(mRing + c.offset, bytes.data(), first);
        memcpy(mRing, bytes.data() + first, bytes.size() - first);
        ASSERT_EQ(0, ask(mInput, DEMUX_INPUT_CHUNK_READY, static_cast<uint32_t>(bytes.size())));
    }

    // The TS channel on the input, TPID filter n on pid, and an elementary
    // filter on that TPID filter with the given format and sink.
    int tsPath(uint32_t mode, int tpid, uint16_t pid, uint32_t format, const char* sink)
    {
        if (mChannel < 0) {
            mChannel = openNode("/dev/vaz/demux0/tschannel0");
            EXPECT_EQ(0, attach(mChannel, DEMUX_ATTACH_SOURCE, "/dev/vaz/demux0/input0"));
        }
        EXPECT_EQ(0, ask(mChannel, DEMUX_TS_CHANNEL_SET_TS_MODE, mode));
        const int filter = openNode("/dev/vaz/demux0/tpidfilter" + std::to_string(tpid));
        EXPECT_EQ(0, attachIndex(filter, DEMUX_ATTACH_TS_CHANNEL, 0));
        EXPECT_EQ(0, ask(filter, DEMUX_TPID_FILTER_SET_TPID, pid));
        const int es = openNode("/dev/vaz/demux0/elementaryfilter");
        EXPECT_EQ(0, attachIndex(es, DEMUX_ATTACH_TPID_FILTER, static_cast<uint8_t>(tpid)));
        DemuxElementaryfilter_cdi record{format, DEMUX_STREAM_ID_ANY, sink, static_cast<uint32_t>(strlen(sink) + 1)};
        EXPECT_EQ(0, cdi_ioctl(es, DEMUX_ELEMENTARY_FILTER_SET_FILTER, &record));
        EXPECT_EQ(0, cdi_ioctl(es, DEMUX_START, nullptr));
        return es;
    }

    static std::vector<uint8_t> readAll(int fd)
    {
        std::vector<uint8_t> bytes(65536);
        const ssize_t n = cdi_read(fd, bytes.data(), bytes.size());
        bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return bytes;
    }

    static cdisim::DemuxInputNode* input() { return sim().model<cdisim::DemuxInputNode>("demux0/input0"); }

    int mInput = -1;
    int mChannel = -1;
    uint8_t* mRing = nullptr;
};

TEST_F(CdiStreamModelsTest, RingChunksWrapAndConsumingRaisesTheLevelEvents)
{
    openInput();
    input()->setAutoConsume(false);
    ASSERT_EQ(0, ask(mInput, DEMUX_SET_LOW_THRESHOLD, kRing / 2));
    ASSERT_EQ(0, cdi_ioctl_value(mInput, DEMUX_SUBSCRIBE_EVENTS,
                                 DEMUX_EVENT_LOW_THRESHOLD_CROSSED | DEMUX_EVENT_BUFFER_EMPTY));

    struct Step { uint32_t written; uint32_t consumed; uint32_t offset, length, aux; uint32_t events; };
    const Step steps[] = {
        {0, 0, 0, kRing, 0, 0},
        {kRing - 1000, 0, kRing - 1000, 1000, 0, 0},
        {0, kRing - 2000, kRing - 1000, 1000, kRing - 2000, DEMUX_EVENT_LOW_THRESHOLD_CROSSED},
        {1000, 0, 0, kRing - 2000, 0, 0},   // the write pointer wrapped
        {0, 2000, 0, kRing, 0, DEMUX_EVENT_BUFFER_EMPTY},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.written + s.consumed);
        if (s.written) {
            ASSERT_EQ(0, ask(mInput, DEMUX_INPUT_CHUNK_READY, s.written));
        }
        if (s.consumed) {
            EXPECT_EQ(s.consumed, input()->consume(s.consumed));
        }
        const DemuxBufferChunk_cdi c = chunk(mInput);
        EXPECT_EQ(s.offset, c.offset);
        EXPECT_EQ(s.length, c.length);
        EXPECT_EQ(s.aux, c.auxLength);
        uint32_t events = 0xFFFF;
        ASSERT_EQ(0, cdi_ioctl(mInput, DEMUX_GET_EVENTS, &events));
        EXPECT_EQ(s.events, events);
    }
    // More than the free space is refused; a flush forgets what waits.
    ASSERT_EQ(0, ask(mInput, DEMUX_INPUT_CHUNK_READY, 5000));
    errno = 0;
    EXPECT_EQ(-1, ask(mInput, DEMUX_INPUT_CHUNK_READY, kRing));
    EXPECT_EQ(EINVAL, errno);
    ASSERT_EQ(0, cdi_ioctl(mInput, DEMUX_INPUT_FLUSH, nullptr));
    EXPECT_EQ(0u, input()->fillLevel());
    EXPECT_EQ(kRing, chunk(mInput).length + chunk(mInput).auxLength);
}

// The demux takes every write at once; a writer that goes on writing must
// not hear the ring run empty after each write, only once it stops.
TEST_F(CdiStreamModelsTest, RingTheDemuxEmptiesByItselfRunsDryOnceTheWritesStop)
{
    sim().useStepClock(true);
    openInput();
    ASSERT_EQ(0, cdi_ioctl_value(mInput, DEMUX_SUBSCRIBE_EVENTS,
                                 DEMUX_EVENT_LOW_THRESHOLD_CROSSED | DEMUX_EVENT_BUFFER_EMPTY));
    const std::vector<uint8_t> packets(188 * 10, 0x47);
    const unsigned dry = cdisim::DemuxInputNode::kDryMs;

    struct Step { int writes; bool flush; unsigned advanceMs; uint32_t events; };
    const Step steps[] = {
        {20, false, 0, 0},                      // all taken, nothing reported yet
        {0, false, dry - 1, 0},
        {1, false, dry - 1, 0},                 // written to again before it ran dry
        {0, false, 1, DEMUX_EVENT_BUFFER_EMPTY},
        {0, false, dry, 0},                     // reported once
        {1, true, dry, 0},                      // emptied by a flush, not run dry
    };
    int step = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(step++);
        for (int i = 0; i < s.writes; ++i)
            feed(packets);
        if (s.flush) {
            ASSERT_EQ(0, cdi_ioctl(mInput, DEMUX_INPUT_FLUSH, nullptr));
        }
        EXPECT_EQ(0u, input()->fillLevel());
        // Runs after every check that is due by then.
        std::promise<void> passed;
        {
            std::lock_guard<std::mutex> guard(sim().mutex());
            sim().schedule(s.advanceMs, [&passed] { passed.set_value(); });
        }
        sim().advance(s.advanceMs);
        ASSERT_EQ(std::future_status::ready, passed.get_future().wait_for(std::chrono::seconds(10)));
        uint32_t events = 0xFFFF;
        ASSERT_EQ(0, cdi_ioctl(mInput, DEMUX_GET_EVENTS, &events));
        EXPECT_EQ(s.events, events);
    }
}

TEST_F(CdiStreamModelsTest, PacketsReachTheFiltersOfTheirPids)
{
    struct Case { uint32_t mode; bool timestamped; };
    for (const Case& c : {Case{DEMUX_TS_MODE_TS, false}, Case{DEMUX_TS_MODE_TTS, true}}) {
        SCOPED_TRACE(c.mode);
        sim().reset();
        for (int fd : mFds)
            cdi_close(fd);
        mFds.clear();
        mChannel = -1;
        if (mRing)
            cdi_munmap(mRing, kRing);
        auto decoder = std::make_shared<RecordingSink>();
        sim().addNode("/dev/vaz/testdecoder0", decoder);
        openInput();
        const int pes = tsPath(c.mode, 0, 0x100, DEMUX_OUTPUT_FORMAT_PES, "");
        const int es = tsPath(c.mode, 1, 0x101, DEMUX_OUTPUT_FORMAT_ES, "");
        const int elsewhere = tsPath(c.mode, 2, 0x102, DEMUX_OUTPUT_FORMAT_PES, "/dev/vaz/testdecoder0");
        tsPath(c.mode, 3, 0x1FF, DEMUX_OUTPUT_FORMAT_ES, "/dev/vaz/testdecoder0");

        const std::vector<uint8_t> video = tspackets::pes(0xE0, tspackets::counting(400, 1));
        const std::vector<uint8_t> audio = tspackets::pes(0xC0, tspackets::counting(100, 2));
        // The same with a PTS of 0x123456789, which goes with its bare payload.
        std::vector<uint8_t> stamped = audio;
        const uint64_t pts = 0x123456789;
        stamped[9] = static_cast<uint8_t>(0x21 | ((pts >> 29) & 0x0E));
        stamped[10] = static_cast<uint8_t>(pts >> 22);
        stamped[11] = static_cast<uint8_t>(((pts >> 14) & 0xFE) | 1);
        stamped[12] = static_cast<uint8_t>(pts >> 7);
        stamped[13] = static_cast<uint8_t>(((pts << 1) & 0xFE) | 1);
        std::vector<uint8_t> stream = tspackets::packet(0x100, false, tspackets::counting(184));   // before a start
        for (const auto& part : {tspackets::packetize(0x100, video), tspackets::packetize(0x101, audio),
                                 tspackets::packetize(0x102, video), tspackets::packetize(0x1FF, stamped)})
            stream.insert(stream.end(), part.begin(), part.end());
        if (c.timestamped)
            stream = tspackets::timestamped(stream);
        // In two writes that split a packet.
        const size_t cut = stream.size() / 2 + 7;
        feed(std::vector<uint8_t>(stream.begin(), stream.begin() + cut));
        feed(std::vector<uint8_t>(stream.begin() + cut, stream.end()));

        EXPECT_EQ(video, readAll(pes));
        EXPECT_EQ(std::vector<uint8_t>(audio.begin() + 14, audio.end()), readAll(es));   // without the PES header
        EXPECT_TRUE(readAll(elsewhere).empty());
        const auto filters = sim().model<cdisim::DemuxElemFilterNode>("demux0/elementaryfilter")->filters();
        ASSERT_EQ(4u, filters.size());
        EXPECT_EQ(video.size(), filters[2].delivered);
        {
            std::lock_guard<std::mutex> guard(sim().mutex());
            EXPECT_EQ(video, decoder->pes);
            EXPECT_EQ(1, decoder->starts);
            EXPECT_EQ(std::vector<uint8_t>(audio.begin() + 14, audio.end()), decoder->elementary);
            EXPECT_EQ(std::vector<int64_t>{int64_t(pts)}, decoder->stamps);
        }
        const auto channel = sim().model<cdisim::DemuxNode>("demux0/tschannel0");
        EXPECT_EQ(stream.size() / (c.timestamped ? 192 : 188), channel->unit().packets);
        EXPECT_EQ(0u, channel->syncErrors());
        EXPECT_EQ(0u, input()->fillLevel());

        // A sink node replaced meanwhile gets what follows, the old one nothing more.
        auto replacement = std::make_shared<RecordingSink>();
        sim().addNode("/dev/vaz/testdecoder0", replacement);
        feed(stream);
        std::lock_guard<std::mutex> guard(sim().mutex());
        EXPECT_EQ(video, replacement->pes);
        EXPECT_EQ(video, decoder->pes);
    }
}

namespace {

// QRT packets: the PID's top nibble in byte 0 (bit 6: a video frame
// starts), its low byte in byte 1, the counter and type in byte 2, then
// 127 payload bytes.
constexpr size_t kQrtPayload = 127;

std::vector<uint8_t> qrtPacket(uint16_t pid, uint8_t type, bool frameStart, const uint8_t* payload, uint8_t counter)
{
    std::vector<uint8_t> p = {static_cast<uint8_t>((frameStart ? 0x40 : 0) | ((pid >> 8) & 0x0F)),
                              static_cast<uint8_t>(pid), static_cast<uint8_t>((counter << 4) | type)};
    p.insert(p.end(), payload, payload + kQrtPayload);
    return p;
}

// Bytes cut into payloads, the last one filled up with pad.
std::vector<uint8_t> padded(std::vector<uint8_t> bytes, uint8_t pad)
{
    bytes.resize((bytes.size() + kQrtPayload - 1) / kQrtPayload * kQrtPayload, pad);
    return bytes;
}

std::vector<uint8_t> qrtPackets(uint16_t pid, const std::vector<uint8_t>& payloads, bool frame)
{
    std::vector<uint8_t> stream;
    for (size_t at = 0; at < payloads.size(); at += kQrtPayload) {
        const auto p = qrtPacket(pid, 4, frame && at == 0, payloads.data() + at, static_cast<uint8_t>(at / 127));
        stream.insert(stream.end(), p.begin(), p.end());
    }
    return stream;
}

void append(std::vector<uint8_t>& to, const std::vector<uint8_t>& bytes)
{
    to.insert(to.end(), bytes.begin(), bytes.end());
}

std::vector<uint8_t> joined(std::vector<uint8_t> first, const std::vector<uint8_t>& second)
{
    append(first, second);
    return first;
}

// A 33-bit value as a PES time field with the given four-bit prefix.
std::vector<uint8_t> timeField(uint64_t v, uint8_t prefix = 0x2)
{
    return {static_cast<uint8_t>((prefix << 4) | ((v >> 29) & 0x0E) | 1), static_cast<uint8_t>(v >> 22),
            static_cast<uint8_t>(((v >> 14) & 0xFE) | 1), static_cast<uint8_t>(v >> 7),
            static_cast<uint8_t>(((v << 1) & 0xFE) | 1)};
}

// A video frame: the headers before its user data, a time item (a 32-bit
// count of the 27 MHz clock) and a caption item, then a slice.
std::vector<uint8_t> videoFrame(uint32_t ticks, size_t extension, uint8_t fill)
{
    std::vector<uint8_t> f = {0x00, 0x00, 0x01, 0x00, 0x01, 0x0F, 0xFF, 0xF8};   // picture header
    if (extension > 0) {
        append(f, {0x00, 0x00, 0x01, 0xB5});
        append(f, std::vector<uint8_t>(extension, 0x8F));
    }
    append(f, {0x00, 0x00, 0x01, 0xB2, 6, 2, static_cast<uint8_t>((ticks >> 30) & 0x03),
               static_cast<uint8_t>(0x80 | ((ticks >> 23) & 0x7F)), static_cast<uint8_t>(ticks >> 15),
               static_cast<uint8_t>(0x80 | ((ticks >> 8) & 0x7F)), static_cast<uint8_t>(ticks), 3, 9, 0x81, 0x82});
    append(f, {0x00, 0x00, 0x01, 0x01});
    append(f, std::vector<uint8_t>(300, fill));
    return f;
}

// What format 2 puts before a rebuilt unit: an MPEG-2 PES header with the
// PTS (or none when pts < 0) and the length (0: open).
std::vector<uint8_t> pesHeader(uint8_t streamId, size_t payload, int64_t pts)
{
    const size_t total = payload == 0 ? 0 : payload + (pts >= 0 ? 8 : 3);
    std::vector<uint8_t> h = {0x00, 0x00, 0x01, streamId, static_cast<uint8_t>(total >> 8),
                              static_cast<uint8_t>(total), 0x80, static_cast<uint8_t>(pts >= 0 ? 0x80 : 0),
                              static_cast<uint8_t>(pts >= 0 ? 5 : 0)};
    if (pts >= 0)
        append(h, timeField(static_cast<uint64_t>(pts)));
    return h;
}

} // namespace

// A QRT channel rebuilds what its packets carry for the decoders: the video
// stream with each frame's time from its user data, the audio packets'
// frames with theirs; an unreadable audio packet is dropped whole and
// counted, and a stream that ends inside a packet drops that packet.
TEST_F(CdiStreamModelsTest, QrtPacketsFeedTheDecodersOfTheirPids)
{
    const uint32_t t1 = 27000000, t2 = 27000000 + 1080000;
    // The first frame's time is in its first packet; the second's only in
    // its second, behind a long extension.
    const std::vector<uint8_t> sequence = {0x00, 0x00, 0x01, 0xB3, 0x00, 0x40, 0x03, 0x03};
    const std::vector<uint8_t> frame1 = padded(joined(sequence, videoFrame(t1, 0, 0x55)), 0);
    const std::vector<uint8_t> frame2 = padded(videoFrame(t2, 130, 0x66), 0);
    const std::vector<uint8_t> end = padded({0x00, 0x00, 0x01, 0xB7}, 0);

    const std::vector<uint8_t> mp2a = tspackets::counting(150, 0x20), mp2b = tspackets::counting(90, 0x40);
    const uint64_t audio90k = 0x123456789;
    std::vector<uint8_t> audio = {0x00, 0x00, 0x01, 0xC0, 0x00, static_cast<uint8_t>(5 + mp2a.size())};
    append(audio, timeField(t1));
    append(audio, mp2a);
    // Unreadable: a time field without its prefix, and a length past any
    // audio frame (whose bytes are then searched for the next start).
    append(audio, {0x00, 0x00, 0x01, 0xC0, 0x00, 0x0A});
    append(audio, timeField(t2, 0x1));
    append(audio, {1, 2, 3, 4, 5});
    append(audio, {0xFF, 0x00, 0x00, 0x01, 0xC0, 0xFF, 0xFF});
    // The MPEG-2 form with a 90 kHz PTS.
    append(audio, {0x00, 0x00, 0x01, 0xBD, 0x00, static_cast<uint8_t>(8 + mp2b.size()), 0x80, 0x80, 0x05});
    append(audio, timeField(audio90k));
    append(audio, mp2b);
    audio = padded(audio, 0xFF);

    std::vector<uint8_t> stream;
    const uint8_t junk[kQrtPayload] = {0x00, 0x00, 0x01, 0xB8, 0xEE};
    append(stream, qrtPacket(0x31, 4, false, junk, 9));   // the end of a frame before ours
    append(stream, qrtPackets(0x31, std::vector<uint8_t>(frame1.begin(), frame1.begin() + kQrtPayload), true));
    append(stream, qrtPacket(0x31, 0, false, junk, 0));   // auxiliary data amid the frame
    append(stream, qrtPackets(0x34, std::vector<uint8_t>(audio.begin(), audio.begin() + 2 * kQrtPayload), false));
    append(stream, qrtPackets(0x31, std::vector<uint8_t>(frame1.begin() + kQrtPayload, frame1.end()), false));
    append(stream, qrtPackets(0x34, std::vector<uint8_t>(audio.begin() + 2 * kQrtPayload, audio.end()), false));
    append(stream, qrtPackets(0x31, frame2, true));
    append(stream, qrtPackets(0x31, end, true));
    append(stream, qrtPacket(0x77, 4, true, junk, 0));   // a PID nobody filters

    const int64_t p1 = t1 / 300, p2 = t2 / 300;
    std::vector<uint8_t> video = frame1;
    append(video, frame2);
    append(video, end);
    std::vector<uint8_t> videoPes = pesHeader(0xE0, 0, p1);
    append(videoPes, frame1);
    append(videoPes, pesHeader(0xE0, 0, p2));
    append(videoPes, frame2);
    append(videoPes, pesHeader(0xE0, 0, -1));
    append(videoPes, end);
    std::vector<uint8_t> audioPes = pesHeader(0xC0, mp2a.size(), p1);
    append(audioPes, mp2a);
    append(audioPes, pesHeader(0xBD, mp2b.size(), int64_t(audio90k)));
    append(audioPes, mp2b);

    struct Case { uint32_t mode; size_t prefix; };
    for (const Case& c : {Case{DEMUX_TS_MODE_QRT, 0}, Case{DEMUX_TS_MODE_QRT_TTS, 4}}) {
        SCOPED_TRACE(c.mode);
        sim().reset();
        for (int fd : mFds)
            cdi_close(fd);
        mFds.clear();
        mChannel = -1;
        if (mRing)
            cdi_munmap(mRing, kRing);
        auto videoDecoder = std::make_shared<RecordingSink>();
        auto audioDecoder = std::make_shared<RecordingSink>();
        sim().addNode("/dev/vaz/testdecoder0", videoDecoder);
        sim().addNode("/dev/vaz/testdecoder1", audioDecoder);
        openInput();
        tsPath(c.mode, 0, 0x31, DEMUX_OUTPUT_FORMAT_ES, "/dev/vaz/testdecoder0");
        const int videoBuffer = tsPath(c.mode, 1, 0x31, DEMUX_OUTPUT_FORMAT_PES, "");
        tsPath(c.mode, 2, 0x34, DEMUX_OUTPUT_FORMAT_ES, "/dev/vaz/testdecoder1");
        const int audioBuffer = tsPath(c.mode, 3, 0x34, DEMUX_OUTPUT_FORMAT_PES, "");

        std::vector<uint8_t> bytes;
        for (size_t at = 0; at < stream.size(); at += 130) {
            for (size_t i = 0; i < c.prefix; ++i)
                bytes.push_back(static_cast<uint8_t>(at >> (8 * i)));
            bytes.insert(bytes.end(), stream.begin() + at, stream.begin() + at + 130);
        }
        // In two writes that split a packet, and the start of one more that
        // the stream's end cuts short.
        const size_t cut = bytes.size() / 2 + 7;
        feed(std::vector<uint8_t>(bytes.begin(), bytes.begin() + cut));
        feed(std::vector<uint8_t>(bytes.begin() + cut, bytes.end()));
        feed(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 60));
        ASSERT_EQ(0, cdi_ioctl(mInput, DEMUX_INPUT_CONSUME_DATA, nullptr));

        EXPECT_EQ(videoPes, readAll(videoBuffer));
        EXPECT_EQ(audioPes, readAll(audioBuffer));
        const auto filters = sim().model<cdisim::DemuxElemFilterNode>("demux0/elementaryfilter")->filters();
        ASSERT_EQ(4u, filters.size());
        EXPECT_EQ(0u, filters[0].malformed);
        EXPECT_EQ(2u, filters[2].malformed);
        EXPECT_EQ(2u, filters[3].malformed);
        EXPECT_EQ(stream.size() / 130, sim().model<cdisim::DemuxNode>("demux0/tschannel0")->unit().packets);
        EXPECT_EQ(1u, input()->cutPackets());
        EXPECT_EQ(0u, input()->fillLevel());
        std::lock_guard<std::mutex> guard(sim().mutex());
        EXPECT_EQ(video, videoDecoder->elementary);
        EXPECT_EQ((std::vector<int64_t>{p1, p2}), videoDecoder->stamps);
        EXPECT_EQ(joined(mp2a, mp2b), audioDecoder->elementary);
        EXPECT_EQ((std::vector<int64_t>{p1, int64_t(audio90k)}), audioDecoder->stamps);
    }
}

// A decoder without room holds its packets, and everything behind them, in
// the ring; as it plays out the demux goes on by itself, and nothing is lost.
TEST_F(CdiStreamModelsTest, AFullDecoderHoldsTheRingUntilItPlaysOut)
{
    auto decoder = std::make_shared<FillingSink>();
    decoder->room = 1000;
    sim().addNode("/dev/vaz/testdecoder0", decoder);
    openInput();
    ASSERT_EQ(0, ask(mInput, DEMUX_SET_LOW_THRESHOLD, kRing / 2));
    ASSERT_EQ(0, cdi_ioctl_value(mInput, DEMUX_SUBSCRIBE_EVENTS,
                                 DEMUX_EVENT_LOW_THRESHOLD_CROSSED | DEMUX_EVENT_BUFFER_EMPTY));
    tsPath(DEMUX_TS_MODE_TS, 0, 0x101, DEMUX_OUTPUT_FORMAT_ES, "/dev/vaz/testdecoder0");
    const int other = tsPath(DEMUX_TS_MODE_TS, 1, 0x100, DEMUX_OUTPUT_FORMAT_PES, "");

    // Audio of 500 packets, and a packet of another PID behind them.
    const std::vector<uint8_t> audio = tspackets::counting(184 * 500 - 14, 3);
    std::vector<uint8_t> stream = tspackets::packetize(0x101, tspackets::pes(0xC0, audio));
    const std::vector<uint8_t> video = tspackets::pes(0xE0, tspackets::counting(100));
    const std::vector<uint8_t> after = tspackets::packetize(0x100, video);
    stream.insert(stream.end(), after.begin(), after.end());
    ASSERT_LT(stream.size(), size_t(kRing));
    feed(stream);

    // Five packets fit (the sixth would not have 184 bytes of room).
    size_t held = input()->fillLevel();
    EXPECT_EQ(stream.size() - 5 * 188, held);
    EXPECT_TRUE(readAll(other).empty());
    uint32_t events = 0xFFFF;
    ASSERT_EQ(0, cdi_ioctl(mInput, DEMUX_GET_EVENTS, &events));
    EXPECT_EQ(0u, events);

    // Room for a packet at a time: one packet each.
    for (int i = 0; i < 3; ++i) {
        {
            std::lock_guard<std::mutex> guard(sim().mutex());
            decoder->play(184);
        }
        EXPECT_EQ(held - 188, input()->fillLevel());
        held -= 188;
    }
    // Room for all: the ring empties, crossing its low threshold, and the
    // packet behind the audio goes through too.
    {
        std::lock_guard<std::mutex> guard(sim().mutex());
        decoder->play(audio.size());
    }
    EXPECT_EQ(0u, input()->fillLevel());
    ASSERT_EQ(0, cdi_ioctl(mInput, DEMUX_GET_EVENTS, &events));
    EXPECT_EQ(uint32_t(DEMUX_EVENT_LOW_THRESHOLD_CROSSED), events & DEMUX_EVENT_LOW_THRESHOLD_CROSSED);
    EXPECT_EQ(video, readAll(other));
    std::lock_guard<std::mutex> guard(sim().mutex());
    EXPECT_EQ(audio, decoder->elementary);
}

TEST_F(CdiStreamModelsTest, FilterBufferOverflowAndThresholdEvents)
{
    openInput();
    const int filter = tsPath(DEMUX_TS_MODE_TS, 3, 0x300, DEMUX_OUTPUT_FORMAT_PES, "");
    ASSERT_EQ(0, ask(filter, DEMUX_SET_BUFFER_SIZE, 300));
    ASSERT_EQ(0, ask(filter, DEMUX_SET_HIGH_THRESHOLD, 7));
    ASSERT_EQ(0, cdi_ioctl_value(filter, DEMUX_SUBSCRIBE_EVENTS, 5));

    feed(tspackets::packetize(0x300, tspackets::pes(0xBD, tspackets::counting(100))));
    uint32_t events = 0;
    ASSERT_EQ(0, cdi_ioctl(filter, DEMUX_GET_EVENTS, &events));
    EXPECT_EQ(DEMUX_EVENT_HIGH_THRESHOLD_CROSSED, events);
    uint32_t waiting = 0;
    ASSERT_EQ(0, cdi_ioctl(filter, DEMUX_ELEMENTARY_FILTER_GET_BUFFER_STATE, &waiting));
    EXPECT_EQ(114u, waiting);

    // Two more packets' payload do not fit 300 bytes: the second is discarded.
    feed(tspackets::packetize(0x300, tspackets::pes(0xBD, tspackets::counting(300))));
    ASSERT_EQ(0, cdi_ioctl(filter, DEMUX_GET_EVENTS, &events));
    EXPECT_EQ(DEMUX_EVENT_DATA_DISCARDED | DEMUX_EVENT_HIGH_THRESHOLD_CROSSED, events);
    const auto filters = sim().model<cdisim::DemuxElemFilterNode>("demux0/elementaryfilter")->filters();
    EXPECT_EQ(114u + 184u, filters[0].buffered);
    EXPECT_EQ(130u, filters[0].discarded);

    // Read empty, the filter never blocks.
    EXPECT_EQ(298u, readAll(filter).size());
    uint8_t byte;
    errno = 0;
    EXPECT_EQ(-1, cdi_read(filter, &byte, 1));
    EXPECT_EQ(EAGAIN, errno);
}

TEST_F(CdiStreamModelsTest, ProgramStreamBytesGoToTheFiltersOfThePsChannel)
{
    openInput();
    const int ps = openNode("/dev/vaz/demux0/pschannel0");
    uint8_t mode = 1;
    ASSERT_EQ(0, cdi_ioctl(ps, DEMUX_PS_CHANNEL_CONFIGURE, &mode));
    ASSERT_EQ(0, attach(ps, DEMUX_ATTACH_SOURCE, "/dev/vaz/demux0/input0"));
    const int filter = openNode("/dev/vaz/demux0/elementaryfilter");
    ASSERT_EQ(0, attach(filter, DEMUX_ATTACH_SOURCE, "/dev/vaz/demux0/pschannel0"));
    DemuxElementaryfilter_cdi record{DEMUX_OUTPUT_FORMAT_PES, 0xE0, "", 1};
    ASSERT_EQ(0, cdi_ioctl(filter, DEMUX_ELEMENTARY_FILTER_SET_FILTER, &record));
    ASSERT_EQ(0, cdi_ioctl(filter, DEMUX_START, nullptr));
    const std::vector<uint8_t> bytes = tspackets::counting(1000);
    feed(bytes);
    EXPECT_EQ(bytes, readAll(filter));
    EXPECT_EQ(1, sim().model<cdisim::DemuxNode>("demux0/pschannel0")->psMode());
}

TEST_F(CdiStreamModelsTest, DmaChecksItsBlocksAndClearingDropsATransferUnderWay)
{
    openInput();
    const int memory = openNode("/dev/vaz/contiguousmemory1");
    ASSERT_EQ(0, ask(memory, CONTIG_MEM_ALLOCATE, 4096));
    sim().model<cdisim::ContigMemNode>("contiguousmemory1")->fill(0, std::vector<uint8_t>(188, 0x77));
    const int dma = openNode("/dev/vaz/gpdma0/channel1");
    ASSERT_EQ(0, cdi_ioctl_value(dma, GPDMA_SUBSCRIBE_EVENTS, GPDMA_EVENT_TRANSFER_COMPLETE));

    const GPDMAChannelBlock_cdi block{0, 0, 188, 0, {}};
    GPDMATransfer_cdi transfer{0, 1, &block};
    errno = 0;
    EXPECT_EQ(-1, cdi_ioctl(dma, GPDMA_TRANSFER, &transfer));   // not configured
    EXPECT_EQ(ENODEV, errno);

    const char source[] = "/dev/vaz/contiguousmemory1";
    const char sink[] = "/dev/vaz/demux0/input0";
    GPDMAConfigure_cdi ends{{source, sizeof source - 1}, {sink, sizeof sink}};   // length without the zero
    EXPECT_EQ(-1, cdi_ioctl(dma, GPDMA_CONFIGURE, &ends));
    ends.source.length = sizeof source;
    ASSERT_EQ(0, cdi_ioctl(dma, GPDMA_CONFIGURE, &ends));

    const GPDMAChannelBlock_cdi outside{4000, 0, 188, 0, {}};
    GPDMATransfer_cdi beyond{0, 1, &outside};
    EXPECT_EQ(-1, cdi_ioctl(dma, GPDMA_TRANSFER, &beyond));
    GPDMATransfer_cdi none{0, 0, &block};
    EXPECT_EQ(-1, cdi_ioctl(dma, GPDMA_TRANSFER, &none));

    // A transfer that takes 50 ms of the step clock is cleared before it
    // ends: when its time comes, nothing lands and no end is reported.
    sim().useStepClock(true);
    auto* channel = sim().model<cdisim::GpDmaNode>("gpdma0/channel1");
    channel->setCompletionDelay(50);
    ASSERT_EQ(0, cdi_ioctl(dma, GPDMA_TRANSFER, &transfer));
    ASSERT_EQ(0, ask(dma, GPDMA_START, 0));
    ASSERT_EQ(0, ask(dma, GPDMA_CLEAR, 0));
    std::promise<void> passed;   // runs right after the transfer's own time
    {
        std::lock_guard<std::mutex> guard(sim().mutex());
        sim().schedule(50, [&passed] { passed.set_value(); });
    }
    sim().advance(50);
    ASSERT_EQ(std::future_status::ready, passed.get_future().wait_for(std::chrono::seconds(10)));
    errno = 0;
    EXPECT_EQ(-1, ask(dma, GPDMA_START, 0));   // nothing left to start
    EXPECT_EQ(EINVAL, errno);
    EXPECT_EQ(0, events(dma));
    EXPECT_TRUE(channel->completed().empty());
    EXPECT_EQ(std::vector<uint8_t>(188, 0), input()->ringBytes(0, 188));

    channel->setCompletionDelay(0);
    ASSERT_EQ(0, cdi_ioctl(dma, GPDMA_TRANSFER, &transfer));
    ASSERT_EQ(0, ask(dma, GPDMA_START, 0));
    EXPECT_EQ(POLLPRI, events(dma));
    EXPECT_EQ(1u, channel->completed().size());
    EXPECT_EQ(std::vector<uint8_t>(188, 0x77), input()->ringBytes(0, 188));
}

TEST_F(CdiStreamModelsTest, PairingTableKeepsItsLimitAndFramesWaitInTurn)
{
    const int control = openNode("/dev/vaz/rf4ce/control");
    auto* node = sim().model<cdisim::Rf4ceControlNode>("rf4ce/control");
    ASSERT_EQ(0, cdi_ioctl_value(control, RF4CE_CTRL_SUBSCRIBE_EVENTS, 0x20F));
    for (uint32_t size : {0u, 6u})
        EXPECT_EQ(-1, ask(control, RF4CE_CTRL_RESTRICT_PAIRING_TABLE_MAX_SIZE, size)) << size;
    ASSERT_EQ(0, ask(control, RF4CE_CTRL_RESTRICT_PAIRING_TABLE_MAX_SIZE, 2));

    RF4CECtrlPairDevice pair{1, {}, 5000000};
    for (uint32_t expected : {RF4CE_CTRL_EVENT_PAIRING_DEVICE_PAIRED, RF4CE_CTRL_EVENT_PAIRING_DEVICE_PAIRED,
                              RF4CE_CTRL_EVENT_PAIRING_GENERAL_FAILURE}) {
        node->scriptPairing({RF4CE_CTRL_EVENT_PAIRING_DEVICE_PAIRED, 0});
        ASSERT_EQ(0, cdi_ioctl(control, RF4CE_CTRL_PAIR_DEVICE, &pair));
        uint32_t events = 0;
        ASSERT_EQ(0, cdi_ioctl(control, RF4CE_CTRL_GET_EVENTS, &events));
        EXPECT_EQ(expected, events);
    }
    const auto table = node->pairingTable();
    ASSERT_EQ(2u, table.size());
    EXPECT_EQ(0, table[0].pairingRef);
    EXPECT_EQ(1, table[1].pairingRef);

    // Frames wait one behind the other; each information request takes one.
    ASSERT_EQ(0, cdi_ioctl_value(control, RF4CE_CTRL_SUBSCRIBE_EVENTS, 0x1E0));
    ASSERT_TRUE(node->injectVendorFrame(1, {1, 2, 3, 4, 5}));
    ASSERT_TRUE(node->injectVendorFrame(0, {6, 7, 8, 9}));
    for (const std::vector<uint8_t>& frame : {std::vector<uint8_t>{1, 2, 3, 4, 5}, std::vector<uint8_t>{6, 7, 8, 9}}) {
        EXPECT_EQ(POLLPRI, events(control));
        uint32_t pending = 0;
        ASSERT_EQ(0, cdi_ioctl(control, RF4CE_CTRL_GET_EVENTS, &pending));
        EXPECT_EQ(RF4CE_CTRL_EVENT_VENDOR_FRAME_RECEIVED, pending);
        RF4CECtrlReceivedVendorFrame info{};
        ASSERT_EQ(0, cdi_ioctl(control, RF4CE_CTRL_GET_VENDOR_FRAME_INFO, &info));
        ASSERT_EQ(frame.size(), info.length);
        std::vector<uint8_t> bytes(info.length);
        ASSERT_EQ(0, cdi_ioctl(control, RF4CE_CTRL_GET_VENDOR_FRAME, bytes.data()));
        EXPECT_EQ(frame, bytes);
    }
    EXPECT_EQ(0, events(control));
}

TEST_F(CdiStreamModelsTest, ControlToolCommandsDriveTheModels)
{
    openInput();
    const int keys = openNode("/dev/vaz/rf4ce/zrcinput");
    const int control = openNode("/dev/vaz/rf4ce/control");
    ASSERT_EQ(0, cdi_ioctl_value(control, RF4CE_CTRL_SUBSCRIBE_EVENTS, 0x3FF));
    struct Case { const char* line; bool ok; const char* out; };
    const Case cases[] = {
        {"rf4cekey 2 0x20 release", true, ""},
        {"rf4cekey 2 0x20 sideways", false, "usage: rf4cekey <pairing-ref> <code> [press|release|<kind>]"},
        {"rf4ceremote 1 0xABC", true, "0"},
        {"rf4cetable", true, "ref=0 profile=1 address=2748\nmax=5\n"},
        {"rf4ceframe 0 0a0b 0c0d0e", true, ""},
        {"rf4ceframe 0 0a0", false, "usage: rf4ceframe <pairing-ref> <hex bytes>"},
        {"rf4cepair 0x8 0", true, ""},
        {"rf4ceunpair 0x10", true, ""},
        {"dmastall 1 on", true, ""},
        {"dmastall 7 on", false, "no DMA channel 7"},
        {"demuxconsume hold", true, ""},
        {"demuxconsume 100", true, "0"},
        {"demuxstate", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::string out;
        EXPECT_EQ(c.ok, sim().runCommand(c.line, out));
        if (std::string(c.line) != "demuxstate") {
            EXPECT_EQ(c.out, out);
        } else {
            EXPECT_EQ(0u, out.find("input ring=" + std::to_string(kRing) + " fill=0 received=0\n")) << out;
        }
    }
    uint8_t record[6] = {};
    ASSERT_EQ(6, cdi_read(keys, record, sizeof record));
    EXPECT_EQ((std::vector<uint8_t>{2, 0, 0x20, 0, 1, 0}), std::vector<uint8_t>(record, record + 6));
    // As the driver, the key node never waits: an empty one reads 0 at once,
    // and a record that does not fit whole stays for the next read.
    EXPECT_EQ(0, cdi_read(keys, record, sizeof record));
    std::string keyOut;
    ASSERT_TRUE(sim().runCommand("rf4cekey 3 0x21 press", keyOut));
    EXPECT_EQ(0, cdi_read(keys, record, 4));
    ASSERT_EQ(6, cdi_read(keys, record, sizeof record));
    EXPECT_EQ((std::vector<uint8_t>{3, 0, 0x21, 0, 2, 0}), std::vector<uint8_t>(record, record + 6));
    RF4CECtrlReceivedVendorFrame info{};
    ASSERT_EQ(0, cdi_ioctl(control, RF4CE_CTRL_GET_VENDOR_FRAME_INFO, &info));
    EXPECT_EQ(5u, info.length);
    RF4CECtrlPairDevice pair{1, {}, 5000000};
    ASSERT_EQ(0, cdi_ioctl(control, RF4CE_CTRL_PAIR_DEVICE, &pair));
    uint32_t events = 0;
    ASSERT_EQ(0, cdi_ioctl(control, RF4CE_CTRL_GET_EVENTS, &events));
    EXPECT_EQ(RF4CE_CTRL_EVENT_VENDOR_FRAME_RECEIVED | RF4CE_CTRL_EVENT_PAIRING_DUPLICATE_PAIR, events);
}

// The remote answers frames sent to it by the first rule that matches their
// leading bytes: a reply after a delay on the step clock, silence, or a rule
// used up after its count. What was sent is listed oldest first.
TEST_F(CdiStreamModelsTest, RemoteAnswersSentFramesByItsRules)
{
    const int control = openNode("/dev/vaz/rf4ce/control");
    ASSERT_EQ(0, cdi_ioctl_value(control, RF4CE_CTRL_SUBSCRIBE_EVENTS, 0x1E0));
    sim().useStepClock(true);
    struct Case { const char* line; bool ok; const char* out; };
    const Case cases[] = {
        {"rf4ceremote 1 0xABC", true, "0"},
        {"rf4ceanswer 0102 81000100000103 0 1", true, ""},
        {"rf4ceanswer 01 silent", true, ""},
        {"rf4ceanswer - 8100010000FF 20", true, ""},
        {"rf4ceanswer 01 0", false,
         "usage: rf4ceanswer <match-hex|-> <reply-hex|silent> [delay-ms] [count] | rf4ceanswer clear"},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(c.ok, sim().runCommand(c.line, out)) << c.line;
        EXPECT_EQ(c.out, out) << c.line;
    }
    auto sendFrame = [control](std::vector<uint8_t> bytes) {
        RF4CECtrlSendVendorFrame frame{0, 1, 0x10EF, static_cast<uint32_t>(bytes.size()), 0x46, {}, bytes.data()};
        return cdi_ioctl(control, RF4CE_CTRL_VENDOR_FRAME_SEND, &frame);
    };
    auto nextAnswer = [control]() {
        uint32_t pending = 0;
        cdi_ioctl(control, RF4CE_CTRL_GET_EVENTS, &pending);
        RF4CECtrlReceivedVendorFrame info{};
        if (cdi_ioctl(control, RF4CE_CTRL_GET_VENDOR_FRAME_INFO, &info) != 0)
            return std::vector<uint8_t>();
        std::vector<uint8_t> bytes(info.length);
        cdi_ioctl(control, RF4CE_CTRL_GET_VENDOR_FRAME, bytes.data());
        return bytes;
    };
    // The counted rule answers once, at once; then the silent one takes over.
    ASSERT_EQ(0, sendFrame({0x01, 0x02, 0x09}));
    EXPECT_EQ((std::vector<uint8_t>{0x81, 0, 1, 0, 0, 1, 3}), nextAnswer());
    ASSERT_EQ(0, sendFrame({0x01, 0x02, 0x09}));
    EXPECT_TRUE(nextAnswer().empty());
    // The catch-all answers after its 20 ms.
    ASSERT_EQ(0, sendFrame({0x02}));
    EXPECT_TRUE(nextAnswer().empty());
    std::promise<void> passed;
    {
        std::lock_guard<std::mutex> guard(sim().mutex());
        sim().schedule(20, [&passed] { passed.set_value(); });
    }
    sim().advance(20);
    ASSERT_EQ(std::future_status::ready, passed.get_future().wait_for(std::chrono::seconds(10)));
    EXPECT_EQ((std::vector<uint8_t>{0x81, 0, 1, 0, 0, 0xFF}), nextAnswer());

    std::string out;
    ASSERT_TRUE(sim().runCommand("rf4cesent", out));
    EXPECT_EQ("ref=0 010209\nref=0 010209\nref=0 02\n", out);
    ASSERT_TRUE(sim().runCommand("rf4ceanswer clear", out));
    ASSERT_EQ(0, sendFrame({0x02}));
    sim().advance(20);
    EXPECT_TRUE(nextAnswer().empty());
}

// The splicing stage: its PES header reading on hand-made packets, what it
// does with the buffers around an armed trigger, and the cut on a stream that
// ffmpeg made, with ffprobe's packet positions and PTS as the oracle.

#include "BufferFlags.h"
#include "DlnaServer.h"
#include "StreamSplicingSink.h"
#include "TestSink.h"
#include "TrickPlayTestSupport.h"

#include "pavotest/Prerequisite.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>

using namespace mediatransfer_test;
using pavo_mediatransfer::PlayControl;
using pavo_mediatransfer::SpliceType;
using pavo_mediatransfer::StreamSplicingSink;
using pavo_mediatransfer::StreamSplicingSinkListener;
using pavo_rendering::StreamDefinition;

namespace {

typedef std::vector<uint8_t> Bytes;

constexpr uint32_t kPid = 0x100;

// One 188-byte packet on `pid`; with `pts` >= 0 it starts a PES header
// carrying that PTS `at` bytes into the payload.
Bytes packet(uint32_t pid, long long pts, bool pusi = true, int adaptation = -1, size_t at = 0,
             bool goodMarkers = true)
{
    Bytes p(188, 0xFF);
    p[0] = 0x47;
    p[1] = static_cast<uint8_t>((pusi ? 0x40 : 0) | ((pid >> 8) & 0x1F));
    p[2] = static_cast<uint8_t>(pid);
    p[3] = static_cast<uint8_t>(0x10 | (adaptation >= 0 ? 0x20 : 0));
    size_t payload = 4;
    if (adaptation >= 0) {
        p[4] = static_cast<uint8_t>(adaptation);
        payload = 5 + static_cast<size_t>(adaptation);
    }
    if (pts < 0)
        return p;
    const size_t s = payload + at;
    const uint64_t v = static_cast<uint64_t>(pts);
    const uint8_t marker = goodMarkers ? 1 : 0;
    const uint8_t header[14] = {0, 0, 1, 0xE0, 0, 0, 0x80, 0x80, 5,
                                static_cast<uint8_t>(0x20 | ((v >> 29) & 0x0E) | marker),
                                static_cast<uint8_t>(v >> 22),
                                static_cast<uint8_t>(((v >> 14) & 0xFE) | 1),
                                static_cast<uint8_t>(v >> 7),
                                static_cast<uint8_t>(((v << 1) & 0xFE) | 1)};
    for (size_t i = 0; i < sizeof header && s + i < p.size(); ++i)
        p[s + i] = header[i];
    return p;
}

Bytes join(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& b : parts)
        out.insert(out.end(), b.begin(), b.end());
    return out;
}

TEST(SplicingStageScanTest, ReadsTheFirstPesHeaderOnTheClockPidOnly)
{
    struct Case {
        const char* what;
        Bytes data;
        bool found;
        long long pts;
    };
    const Bytes full = packet(kPid, 1000);
    const Case cases[] = {
        {"plain PES", packet(kPid, 900000), true, 900000},
        {"33-bit PTS", packet(kPid, 0x1FFFFFFFFLL), true, 0x1FFFFFFFFLL},
        {"after an adaptation field", packet(kPid, 12345, true, 7), true, 12345},
        {"first of two", join({packet(kPid, 1000), packet(kPid, 5000)}), true, 1000},
        {"other PID skipped", join({packet(0x101, 1000), packet(kPid, 5000)}), true, 5000},
        {"no PUSI skipped", join({packet(kPid, 1000, false), packet(kPid, 5000)}), true, 5000},
        {"bad markers: next header", join({packet(kPid, 1000, true, -1, 0, false), packet(kPid, 5000)}), true,
         5000},
        {"junk before sync", join({Bytes(5, 0x00), packet(kPid, 7000)}), true, 7000},
        // The start code's PTS would lie past the packet's end: skipped.
        {"header past the packet", packet(kPid, 1000, true, -1, 184 - 10), false, 0},
        {"header past the buffer", Bytes(full.begin(), full.begin() + 15), false, 0},
        {"sync byte at the very end", Bytes{0x47}, false, 0},
        {"only another PID", packet(0x101, 1000), false, 0},
        {"adaptation field fills the packet", packet(kPid, 1000, true, 183), false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint64_t pts = 0;
        EXPECT_EQ(c.found, StreamSplicingSink::findFirstPts(c.data.data(), static_cast<int>(c.data.size()), 188,
                                                            kPid, pts));
        if (c.found) {
            EXPECT_EQ(static_cast<uint64_t>(c.pts), pts);
        }
    }
}

class ReachedCounter final : public StreamSplicingSinkListener
{
public:
    void notifyPtsReached() override { ++reached; }
    void notifyNewSpliceActivity(const SpliceType&) override {}
    std::atomic<int> reached{0};
};

// A stage between a counting source and a recording sink, with buffers made
// from byte strings.
class SplicingStage : public ::testing::Test
{
protected:
    void SetUp() override { build(); }
    void TearDown() override { mStage.reset(); }

    // A fresh stage and neighbours, armed with nothing.
    void build()
    {
        mStage.reset();
        mSink.reset(new TestSink(false));
        mSource.reset(new CountingSource());
        mListener.reset(new ReachedCounter());
        mSent = 0;
        mStage.reset(new StreamSplicingSink(nullptr));
        mStage->setBufferSink(mSink.get());
        mStage->setBufferSource(mSource.get());
        mStage->setPlayControl(&mControl);
        mStage->setStreamSplicingSinkListener(mListener.get());
        mSink->setBufferSource(mStage.get());
        StreamDefinition d;
        d.TsType = pavo_rendering::kTsMpeg;
        d.ClockPid = kPid;
        mStage->setStreamDefinition(d);
        mStage->updateStreamToken(1);
    }

    void send(const Bytes& data, uint32_t token = 1, uint32_t flags = 0)
    {
        HeapDmaBuffer* buffer = new HeapDmaBuffer(data.size());
        mBuffers.emplace_back(buffer);
        memcpy(buffer->getBuffer(), data.data(), data.size());
        buffer->setStreamToken(token);
        buffer->setFlags(flags);
        mStage->queueData(buffer, static_cast<int>(data.size()), 0);
        ++mSent;
    }
    // Every buffer sent so far came back to the source.
    void settle() { ASSERT_TRUE(mSource->waitReturned(mSent)); }

    RecordingControl mControl;
    std::unique_ptr<TestSink> mSink;
    std::unique_ptr<CountingSource> mSource;
    std::unique_ptr<ReachedCounter> mListener;
    std::vector<Tolvane::SmartPtr<pavo_rendering::IDmaBuffer>> mBuffers;
    std::unique_ptr<StreamSplicingSink> mStage;
    int mSent = 0;
};

// Buffers whose first clock-PID PTS lies at the given values, after a
// trigger at 90000: which reach the sink, which carry the end mark, and how
// often the listener hears of it.
TEST_F(SplicingStage, TheCutFallsOnTheFirstBufferAtOrPastTheTrigger)
{
    struct Case {
        const char* what;
        bool splice;
        std::vector<long long> firstPts;
        size_t passed;            // buffers reaching the sink
        int endMarkAt;            // index of the buffer marked as the end; -1 none
        int reached;
    };
    const Case cases[] = {
        {"equal counts", true, {80000, 89999, 90000, 93600, 97200}, 3, 2, 1},
        {"one tick below does not", true, {89999, 89999}, 2, -1, 0},
        {"past it counts", true, {50000, 120000, 130000}, 2, 1, 1},
        {"without splice data flows on", false, {80000, 90000, 93600, 97200}, 4, -1, 1},
        {"wrapped far behind does not", true, {0x1FFFFFFFFLL}, 1, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        build();
        ASSERT_TRUE(mStage->setPtsTrigger(90000, c.splice));
        for (long long pts : c.firstPts)
            send(join({packet(0x101, 10), packet(kPid, pts), packet(kPid, 95000)}));
        settle();
        const std::vector<TestSink::Arrival> arrivals = mSink->arrivals();
        ASSERT_EQ(c.passed, arrivals.size());
        for (size_t i = 0; i < arrivals.size(); ++i)
            EXPECT_EQ(static_cast<int>(i) == c.endMarkAt ? pavo_mediatransfer::kMediaSocketClosed : 0u,
                      arrivals[i].flags)
                << "buffer " << i;
        EXPECT_EQ(c.reached, mListener->reached.load());
        // Passed whole: nothing of a cut buffer is left out.
        EXPECT_EQ(c.passed * 3 * 188, mSink->bytes().size());
    }
}

TEST_F(SplicingStage, AnArmingWhileDrainingIsAnsweredAtOnceAndNotStored)
{
    send(packet(kPid, 1000), 1, pavo_mediatransfer::kMediaSocketClosed);   // the content's end passes
    settle();
    EXPECT_EQ(StreamSplicingSink::kWaitingForDrain, mStage->getState());
    EXPECT_TRUE(mStage->setPtsTrigger(5000, true));
    EXPECT_EQ(1, mListener->reached.load());
    EXPECT_EQ(StreamSplicingSink::kWaitingForDrain, mStage->getState());
    send(packet(kPid, 9000));   // belongs to the drain: back unplayed
    settle();
    EXPECT_EQ(1u, mSink->arrivals().size());
    mStage->flush();
    EXPECT_EQ(StreamSplicingSink::kPassing, mStage->getState());
    send(packet(kPid, 9000));
    settle();
    EXPECT_EQ(2u, mSink->arrivals().size());
}

TEST_F(SplicingStage, StaleUnscannableAndUnmatchedBuffersNeverStop)
{
    // A stale token goes straight back, armed or not.
    ASSERT_TRUE(mStage->setPtsTrigger(1000, true));
    send(packet(kPid, 5000), 0);
    settle();
    EXPECT_TRUE(mSink->arrivals().empty());
    EXPECT_EQ(0, mListener->reached.load());

    // A clock PID of none matches no packet.
    StreamDefinition d;
    d.TsType = pavo_rendering::kTsMpeg;
    d.ClockPid = StreamDefinition::kNoPid;
    mStage->setStreamDefinition(d);
    ASSERT_TRUE(mStage->setPtsTrigger(1000, true));
    send(packet(kPid, 5000));
    settle();
    EXPECT_EQ(0, mListener->reached.load());
    EXPECT_EQ(1u, mSink->arrivals().size());

    // Not a transport stream: passed on unchanged, the trigger stays armed.
    d.TsType = pavo_rendering::kTsMpegProgram;
    d.ClockPid = kPid;
    mStage->setStreamDefinition(d);
    ASSERT_TRUE(mStage->setPtsTrigger(1000, true));
    const Bytes ps = packet(kPid, 5000);
    send(ps);
    settle();
    ASSERT_EQ(2u, mSink->arrivals().size());
    EXPECT_EQ(0u, mSink->arrivals()[1].flags);
    EXPECT_EQ(std::string(ps.begin(), ps.end()), mSink->bytes().substr(188));
    EXPECT_EQ(StreamSplicingSink::kWaitingForPts, mStage->getState());

    // The end of the content while armed: reached, and the rest is the drain's.
    send(packet(0x101, 1), 1, pavo_mediatransfer::kMediaSocketClosed);
    settle();
    EXPECT_EQ(1, mListener->reached.load());
    EXPECT_EQ(StreamSplicingSink::kWaitingForDrain, mStage->getState());
    mStage->clearPtsTrigger();
    EXPECT_EQ(StreamSplicingSink::kPassing, mStage->getState());
}

TEST_F(SplicingStage, CommandsGoDownUnchanged)
{
    mStage->setMode(PlayControl::kModeIFrame);
    mStage->play(2000);
    StreamDefinition d;
    d.TsType = pavo_rendering::kTsMpeg;
    d.TTS = true;
    mStage->setStreamDefinition(d);
    const std::vector<std::string> calls = mControl.calls();
    const std::vector<std::string> tail(calls.end() - 3, calls.end());
    EXPECT_EQ((std::vector<std::string>{"setMode 1", "play 2000", "definition TTS on"}), tail);
}

// main.ts from ffmpeg in 64 KiB buffers, armed at a video PTS in its middle:
// the sink gets every buffer up to and including the first whose first video
// PES (by ffprobe's packet positions) has a PTS at or past the trigger, that
// one marked as the end; every later buffer comes back unplayed.
TEST(SplicingStageStreamTest, CutsMainTsAtTheTriggerAsFfprobeSeesIt)
{
    char pattern[] = "/tmp/splicestage-XXXXXX";
    const char* dir = mkdtemp(pattern);
    ASSERT_NE(nullptr, dir);
    const std::string root = dir;
    const std::string file = root + "/main.ts";
    if (!run("ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i sine=frequency=440 -t 10 "
             "-c:v mpeg2video -g 12 -c:a ac3 -f mpegts " + file))
        PAVO_MISSING_PREREQUISITE("ffmpeg could not make the test stream");
    struct Packet {
        long long pos;
        long long pts;
    };
    std::vector<Packet> video;
    FILE* pipe = popen(("ffprobe -v error -select_streams v:0 -show_entries packet=pos,pts -of csv=p=0 " + file).c_str(),
                       "r");
    ASSERT_NE(nullptr, pipe);
    char line[128];
    while (fgets(line, sizeof line, pipe)) {
        Packet p;
        if (sscanf(line, "%lld,%lld", &p.pts, &p.pos) == 2)
            video.push_back(p);
    }
    pclose(pipe);
    ASSERT_GT(video.size(), 200u);
    const uint64_t trigger = static_cast<uint64_t>(video[video.size() / 2].pts) + 1;   // between two pictures

    const std::string text = readFile(file);
    const size_t chunk = 65536;
    size_t cut = 0;   // index of the buffer that must carry the end mark
    bool found = false;
    for (size_t b = 0; b * chunk < text.size() && !found; ++b) {
        for (const Packet& p : video) {
            if (p.pos >= static_cast<long long>(b * chunk) && p.pos < static_cast<long long>((b + 1) * chunk)) {
                if (static_cast<uint64_t>(p.pts) >= trigger) {
                    cut = b;
                    found = true;
                }
                break;   // only the buffer's first video PES counts
            }
        }
    }
    ASSERT_TRUE(found);

    TestSink sink(false);
    CountingSource source;
    ReachedCounter listener;
    std::vector<Tolvane::SmartPtr<pavo_rendering::IDmaBuffer>> buffers;
    int sent = 0;
    {
        StreamSplicingSink stage(nullptr);
        stage.setBufferSink(&sink);
        stage.setBufferSource(&source);
        stage.setStreamSplicingSinkListener(&listener);
        sink.setBufferSource(&stage);
        StreamDefinition d;
        d.TsType = pavo_rendering::kTsMpeg;
        d.VideoPid = d.ClockPid = probePid(file, "v");
        stage.setStreamDefinition(d);
        ASSERT_TRUE(stage.setPtsTrigger(trigger, true));
        for (size_t at = 0; at < text.size(); at += chunk, ++sent) {
            const size_t length = std::min(chunk, text.size() - at);
            HeapDmaBuffer* buffer = new HeapDmaBuffer(chunk);
            buffers.emplace_back(buffer);
            memcpy(buffer->getBuffer(), text.data() + at, length);
            stage.queueData(buffer, static_cast<int>(length), 0);
        }
        ASSERT_TRUE(source.waitReturned(sent));
    }
    const std::vector<TestSink::Arrival> arrivals = sink.arrivals();
    ASSERT_EQ(cut + 1, arrivals.size());
    EXPECT_EQ(pavo_mediatransfer::kMediaSocketClosed, arrivals.back().flags);
    EXPECT_EQ(text.substr(0, (cut + 1) * chunk), sink.bytes());
    EXPECT_EQ(1, listener.reached.load());
    run("rm -rf " + root);
}

} // namespace

// The QRT-to-TS stage on qrtgen streams made from ffmpeg's MPEG-2 video and
// layer II audio: served by the DLNA test server through the HTTP streamer,
// or lent in buffers of chosen sizes; what it hands on is read back with
// ffmpeg beside the sources.

#include "DlnaServer.h"
#include "HttpStreamer.h"
#include "HttpStreamerListener.h"
#include "MediaTransfer.h"
#include "MediaTransferTestSupport.h"
#include "QrtToTsTranscodeSink.h"
#include "TestSink.h"
#include "TranscodeTestSupport.h"

#include "pavotest/Prerequisite.h"

#include <fstream>
#include <memory>

using namespace mediatransfer_test;
using pavo_mediatransfer::HttpStreamer;
using pavo_mediatransfer::QrtToTsTranscodeSink;
using pavo_rendering::StreamDefinition;

namespace {

constexpr uint16_t kVideoPid = 0x31;
constexpr uint16_t kAudioPid = 0x34;
constexpr size_t kBufferSize = 98343;

class Listener final : public pavo_mediatransfer::HttpStreamerListener
{
public:
    void notifyHttpError(HttpStreamer*, int, uint32_t) override {}
    void notifyTimeSeekRange(HttpStreamer*, uint32_t) override {}
};

StreamDefinition qrtDefinition(bool tts)
{
    StreamDefinition d;
    d.TsType = pavo_rendering::kTsQrt;
    d.VideoMode = pavo_rendering::kVideoQrt;
    d.VideoPid = kVideoPid;
    d.AudioMode = pavo_rendering::kAudioMpeg1;
    d.AudioPid = kAudioPid;
    d.TTS = tts;
    return d;
}

// A stage between a lending source and a capturing sink, with its two output
// buffers, configured and flushed the way the player does it.
struct Stage {
    explicit Stage(bool tts, bool holdOutput = false, size_t outputSize = kBufferSize,
                   Tolvane::Selector* selector = nullptr)
        : sink(holdOutput), stage(new QrtToTsTranscodeSink(selector))
    {
        stage->setBufferSource(&source);
        stage->setBufferSink(&sink);
        stage->setPlayControl(&control);
        sink.setBufferSource(stage.get());
        for (int i = 0; i < 2; ++i)
            stage->addBuffer(new HeapDmaBuffer(outputSize));
        stage->setStreamDefinition(qrtDefinition(tts));
        stage->flush();
    }
    ~Stage() { stage.reset(); }   // before the sink and the source go

    LendingSource source;
    TestSink sink;
    DefinitionControl control;
    std::unique_ptr<QrtToTsTranscodeSink> stage;
};

class QrtStageTest : public ::testing::Test
{
protected:
    // 6 s of MPEG-2 video without B-pictures and MPEG-1 layer II audio, and
    // the QRT streams qrtgen makes from them, with and without the prefix.
    static void SetUpTestSuite()
    {
        char pattern[] = "/tmp/qrtstage-XXXXXX";
        const char* root = mkdtemp(pattern);
        if (!root)
            return;
        sRoot = root;
        const std::string qrtgen = std::string("python3 ") + QRTGEN + " --video " + sRoot + "/v.m2v --audio " +
                                   sRoot + "/a.mp2 --captions 1 --out " + sRoot;
        if (!run("ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -t 6 -c:v mpeg2video -bf 0 -g 12 "
                 "-b:v 2M -f mpeg2video " + sRoot + "/v.m2v") ||
            !run("ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=48000 -t 6 -c:a mp2 -b:a 128k "
                 "-f mp2 " + sRoot + "/a.mp2") ||
            !run(qrtgen + "/s.qrt") || !run(qrtgen + "/t.qrt --tts"))
            sRoot.clear();
    }
    static void TearDownTestSuite()
    {
        if (!sRoot.empty())
            run("rm -rf " + sRoot);
    }
    void SetUp() override
    {
        if (sRoot.empty())
            PAVO_MISSING_PREREQUISITE("ffmpeg or qrtgen could not make the test streams");
    }

    // Checks a captured transport stream against the sources: the same
    // pictures, audio that is the source's tail, rising time stamps.
    static void expectPlaysAsTheSource(const std::string& ts)
    {
        const std::string file = sRoot + "/out.ts";
        std::ofstream(file, std::ios::binary)
            << programTables({{0x02, kVideoPid}, {0x03, kAudioPid}}) << ts;
        const std::vector<std::string> source = pictureChecksums("-i " + sRoot + "/v.m2v");
        std::string errors;
        const std::vector<std::string> got = pictureChecksums("-i " + file, &errors);
        EXPECT_EQ("", errors);
        ASSERT_EQ(150u, source.size());
        EXPECT_EQ(source, got);

        ASSERT_TRUE(run("ffmpeg -v error -y -i " + file + " -map 0:a:0 -c copy -f mp2 " + sRoot + "/out.mp2"));
        const std::string audio = readFile(sRoot + "/out.mp2");
        const std::string mp2 = readFile(sRoot + "/a.mp2");
        ASSERT_GT(audio.size(), mp2.size() * 9 / 10);
        ASSERT_LE(audio.size(), mp2.size());
        EXPECT_TRUE(mp2.compare(mp2.size() - audio.size(), audio.size(), audio) == 0) << "not the source's tail";

        for (const char* stream : {"v:0", "a:0"}) {
            SCOPED_TRACE(stream);
            const std::vector<long long> pts = packetPts("-i " + file, stream);
            ASSERT_GT(pts.size(), 100u);
            for (size_t i = 1; i < pts.size(); ++i)
                ASSERT_GT(pts[i], pts[i - 1]) << "at packet " << i;
        }
    }

    static std::string sRoot;
};

std::string QrtStageTest::sRoot;

TEST_F(QrtStageTest, AServedStreamPlaysThroughTheStage)
{
    DlnaServer server;
    std::string why;
    if (!server.start(sRoot, why))
        PAVO_MISSING_PREREQUISITE(why);
    Listener listener;
    TestSink sink(false);
    DefinitionControl control;
    {
        std::unique_ptr<HttpStreamer> streamer(new HttpStreamer(&listener, nullptr, "HttpStreamer"));
        QrtToTsTranscodeSink stage(nullptr);
        streamer->setBufferSink(&stage);
        stage.setBufferSource(streamer.get());
        stage.setBufferSink(&sink);
        stage.setPlayControl(&control);
        sink.setBufferSource(&stage);
        for (int i = 0; i < 2; ++i) {
            streamer->addBuffer(new HeapDmaBuffer(kBufferSize));
            stage.addBuffer(new HeapDmaBuffer(kBufferSize));
        }
        // As a server describes the stream.
        const StreamDefinition definition = pavo_mediatransfer::MediaTransfer::getStreamDefinition(
            "DLNA.ORG_PN=VEXACOM_MPEG1_L2;RVUALLIANCE.ORG_VPID=0x31;RVUALLIANCE.ORG_APID=0x34", "video/mpeg", false);
        ASSERT_EQ(pavo_rendering::kTsQrt, definition.TsType);
        stage.setStreamDefinition(definition);
        stage.flush();
        ASSERT_TRUE(streamer->setUri(server.url("s.qrt"), HttpStreamer::kModeDlna));
        streamer->startNormalTime(0, 0);
        ASSERT_TRUE(sink.waitFor([](TestSink& s) { return s.ended(); }, 60000));
        streamer->shutdown();
    }
    const std::vector<StreamDefinition> definitions = control.definitions();
    ASSERT_EQ(1u, definitions.size());
    EXPECT_EQ(pavo_rendering::kTsMpeg, definitions[0].TsType);
    EXPECT_EQ(pavo_rendering::kVideoMpeg2, definitions[0].VideoMode);
    EXPECT_FALSE(definitions[0].TTS);
    EXPECT_EQ(kVideoPid, definitions[0].VideoPid);
    EXPECT_EQ(kAudioPid, definitions[0].AudioPid);
    EXPECT_EQ(pavo_rendering::kAudioMpeg1, definitions[0].AudioMode);
    expectPlaysAsTheSource(sink.bytes());
}

// Buffers of every size from 1 to 300 bytes, so that packets and prefixes
// are split at every place, give the same transport stream as whole buffers.
TEST_F(QrtStageTest, InputSplitAnywhereGivesTheSameOutput)
{
    for (const char* name : {"s.qrt", "t.qrt"}) {
        SCOPED_TRACE(name);
        const bool tts = name[0] == 't';
        const std::string input = readFile(sRoot + "/" + name);
        std::string whole;
        {
            Stage s(tts);
            const int lent = s.source.lend(*s.stage, input, {kBufferSize}, 1);
            ASSERT_TRUE(s.sink.waitFor([](TestSink& t) { return t.ended(); }, 60000));
            ASSERT_TRUE(s.source.waitReturned(lent));
            whole = s.sink.bytes();
        }
        std::vector<size_t> sizes;
        for (size_t n = 1; n <= 300; ++n)
            sizes.push_back(n);
        Stage s(tts);
        const int lent = s.source.lend(*s.stage, input, sizes, 1);
        ASSERT_TRUE(s.sink.waitFor([](TestSink& t) { return t.ended(); }, 120000));
        ASSERT_TRUE(s.source.waitReturned(lent));
        ASSERT_EQ(whole.size(), s.sink.bytes().size());
        EXPECT_TRUE(whole == s.sink.bytes());
        if (tts)
            expectPlaysAsTheSource(whole);
    }
}

// A last stage that is done with the bytes inside queueData gives each
// buffer back on the worker, which fills it again at once: the stream goes
// through the two output buffers while the stage's selector is held.
TEST_F(QrtStageTest, ABufferGivenBackInsideQueueDataIsFilledAgainWithoutTheSelector)
{
    const std::string input = readFile(sRoot + "/s.qrt");
    Tolvane::Selector selector("QrtStageTest");   // outlives the stage
    Stage s(false, false, kBufferSize, &selector);
    const int lent = s.source.lend(*s.stage, input, {kBufferSize}, 1);
    s.stage->updateStreamToken(0);   // (sync) every input buffer is queued
    SelectorGate gate;
    ASSERT_TRUE(gate.hold(selector));
    const bool ended = s.sink.waitFor([](TestSink& t) { return t.ended(); }, 60000);
    const size_t arrived = s.sink.arrivals().size();
    gate.open();
    ASSERT_TRUE(ended);
    EXPECT_GT(arrived, 2u);   // the two buffers went on again and again
    EXPECT_TRUE(s.source.waitReturned(lent));
}

TEST_F(QrtStageTest, StaleAndEmptyBuffersAndTheEdgeOfAnOutputBuffer)
{
    const std::string input = readFile(sRoot + "/s.qrt");
    Stage s(false, true);
    // Stale: back at once, nothing made.
    s.source.lend(*s.stage, input.substr(0, 130 * 100), {130 * 100}, 0, 7);
    ASSERT_TRUE(s.source.waitReturned(1));
    // Empty and closing: an empty output buffer carries the flag.
    HeapDmaBuffer* empty = new HeapDmaBuffer(16);
    Tolvane::SmartPtr<pavo_rendering::IDmaBuffer> held(empty);
    empty->setFlags(1);
    s.stage->queueData(empty, 0, 0);
    ASSERT_TRUE(s.sink.waitFor([](TestSink& t) { return t.arrived() == 1; }));
    const std::vector<TestSink::Arrival> arrivals = s.sink.arrivals();
    ASSERT_EQ(1u, arrivals.size());
    EXPECT_EQ(0, arrivals[0].length);
    EXPECT_EQ(1u, arrivals[0].flags);
    EXPECT_TRUE(s.sink.bytes().empty());
    ASSERT_TRUE(s.sink.releaseOne());

    // The whole stream while the sink holds what it gets: full buffers go on
    // at 523 packets (98324 bytes), and the worker waits for a free one.
    const int lent = s.source.lend(*s.stage, input, {kBufferSize});
    ASSERT_TRUE(s.sink.waitFor([](TestSink& t) { return t.held() == 2; }));
    const std::vector<TestSink::Arrival> full = s.sink.arrivals();
    EXPECT_EQ(523 * 188, full[1].length);
    EXPECT_LT(s.source.returned(), lent + 2);
    // flush ends the blocked worker, gives the queued input back, and the
    // stage runs again.
    s.stage->flush();
    EXPECT_TRUE(s.source.waitReturned(lent + 2));
    while (s.sink.releaseOne()) {
    }
    s.stage->updateStreamToken(3);
    const int more = s.source.lend(*s.stage, input, {kBufferSize}, 1, 3);
    for (;;) {
        ASSERT_TRUE(s.sink.waitFor([](TestSink& t) { return t.held() > 0; }));
        if (s.sink.waitFor([](TestSink& t) { return t.endings() == 2; }, 0))
            break;
        s.sink.releaseOne();
    }
    EXPECT_TRUE(s.source.waitReturned(lent + 2 + more));
    EXPECT_EQ(3u, s.sink.arrivals().back().token);
    const std::vector<std::string> calls = s.control.calls();
    EXPECT_EQ("token 3", calls.back());
}

TEST_F(QrtStageTest, StreamDefinitionsOfOtherTransportsPassUnchanged)
{
    Stage s(false);
    StreamDefinition mpeg;
    mpeg.TsType = pavo_rendering::kTsMpeg;
    mpeg.TTS = true;
    mpeg.VideoMode = pavo_rendering::kVideoH264;
    mpeg.VideoPid = 100;
    LogCapture log;
    s.stage->setStreamDefinition(mpeg);
    EXPECT_TRUE(log.contains("streamType[0] is invalid with qrt sink!"));
    const StreamDefinition got = s.control.definitions().back();
    EXPECT_EQ(pavo_rendering::kTsMpeg, got.TsType);
    EXPECT_TRUE(got.TTS);
    EXPECT_EQ(pavo_rendering::kVideoH264, got.VideoMode);
    EXPECT_EQ(100u, got.VideoPid);
}

} // namespace

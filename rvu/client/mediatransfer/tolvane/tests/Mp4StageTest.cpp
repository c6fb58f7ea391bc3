// The MP4 stage on ffmpeg-made files lent in buffers as the streamer would:
// its PES output read back beside ffmpeg's own remux of the same file, files
// it cannot play, buffers that split packets, stale data after a flush.

#include "DlnaServer.h"
#include "MediaTransferTestSupport.h"
#include "Mp4TranscodeSink.h"
#include "TestSink.h"
#include "TranscodeTestSupport.h"

#include "pavotest/Prerequisite.h"

#include <fstream>
#include <map>
#include <memory>

using namespace mediatransfer_test;
using pavo_mediatransfer::Mp4TranscodeSink;
using pavo_rendering::StreamDefinition;

namespace {

constexpr size_t kBufferSize = 98343;

// The elementary streams of a run of PES packets, with each PES's header.
struct PesStreams {
    std::map<int, std::string> payload;               // by stream id
    std::map<int, std::vector<std::string>> headers;
    std::map<int, std::vector<long long>> pts;        // of the PES that carry one
    bool wellFormed = true;
};

long long timeField(const std::string& s, size_t at)
{
    const auto b = [&](size_t i) { return static_cast<unsigned long long>(static_cast<uint8_t>(s[at + i])); };
    return static_cast<long long>(((b(0) & 0x0E) << 29) | (b(1) << 22) | ((b(2) & 0xFE) << 14) | (b(3) << 7) |
                                  (b(4) >> 1));
}

PesStreams parsePes(const std::string& s)
{
    PesStreams out;
    size_t at = 0;
    while (at + 9 <= s.size()) {
        if (s.compare(at, 3, std::string("\0\0\1", 3)) != 0) {
            out.wellFormed = false;
            return out;
        }
        const int id = static_cast<uint8_t>(s[at + 3]);
        const size_t length = (static_cast<uint8_t>(s[at + 4]) << 8) | static_cast<uint8_t>(s[at + 5]);
        const size_t header = 9 + static_cast<uint8_t>(s[at + 8]);
        if (length == 0 || 6 + length < header || at + 6 + length > s.size()) {
            out.wellFormed = false;
            return out;
        }
        out.headers[id].push_back(s.substr(at, header));
        if (static_cast<uint8_t>(s[at + 7]) & 0x80)
            out.pts[id].push_back(timeField(s, at + 9));
        out.payload[id] += s.substr(at + header, 6 + length - header);
        at += 6 + length;
    }
    out.wellFormed = out.wellFormed && at == s.size();
    return out;
}

// The stage with its input buffer and output buffers, as the player sets it up.
struct Stage {
    explicit Stage(size_t outputSize = kBufferSize, int outputs = 1, bool hold = false,
                   Tolvane::Selector* selector = nullptr)
        : sink(hold), stage(new Mp4TranscodeSink(selector))
    {
        stage->setBufferSource(&source);
        stage->setBufferSink(&sink);
        stage->setPlayControl(&control);
        sink.setBufferSource(stage.get());
        stage->addBuffer(new HeapDmaBuffer(kBufferSize));
        for (int i = 0; i < outputs; ++i)
            stage->addBuffer(new HeapDmaBuffer(outputSize));
        StreamDefinition d;
        d.TsType = pavo_rendering::kTsMp4;
        stage->setStreamDefinition(d);
        stage->flush();
    }
    ~Stage() { stage.reset(); }

    // The whole file in streamer-sized buffers, the last one closing; the
    // output once the end has come through.
    std::string play(const std::string& file, size_t piece = kBufferSize)
    {
        const int lent = source.lend(*stage, file, {piece}, 1);
        EXPECT_TRUE(sink.waitFor([](TestSink& t) { return t.ended(); }, 120000));
        duration = stage->getDurationMs();
        // A run that gave up early leaves input queued until the player's
        // next flush.
        stage->flush();
        EXPECT_TRUE(source.waitReturned(lent));
        return sink.bytes();
    }

    LendingSource source;
    TestSink sink;
    DefinitionControl control;
    std::unique_ptr<Mp4TranscodeSink> stage;
    int duration = 0;   // as the run read it, before play's closing flush
};

class Mp4StageTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        char pattern[] = "/tmp/mp4stage-XXXXXX";
        const char* root = mkdtemp(pattern);
        if (!root)
            return;
        sRoot = root;
        const std::string source = "ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 "
                                   "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 20 -c:v libx264 -g 25 "
                                   "-pix_fmt yuv420p ";
        if (!run(source + "-c:a aac -b:a 128k -movflags +faststart " + sRoot + "/clip.mp4") ||
            !run(source + "-c:a aac -b:a 128k " + sRoot + "/moov-at-end.mp4") ||
            !run(source + "-c:a ac3 -movflags +faststart " + sRoot + "/ac3.mp4") ||
            !run("ffmpeg -v error -y -i " + sRoot + "/clip.mp4 -c:a copy -vn -f adts " + sRoot + "/clip.adts") ||
            !run("ffmpeg -v error -y -i " + sRoot + "/clip.mp4 -c:v copy -an -bsf:v h264_mp4toannexb -f h264 " +
                 sRoot + "/clip.h264"))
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
            PAVO_MISSING_PREREQUISITE("ffmpeg could not make the test files");
    }

    static std::string sRoot;
};

std::string Mp4StageTest::sRoot;

TEST_F(Mp4StageTest, AFaststartFilePlaysAsFfmpegRemuxesIt)
{
    Stage s;
    EXPECT_EQ(-1, s.stage->getDurationMs());
    const std::string out = s.play(readFile(sRoot + "/clip.mp4"));
    EXPECT_NEAR(20000, s.duration, 40);   // within a frame
    EXPECT_EQ(-1, s.stage->getDurationMs());   // flushed

    // The definition the stages below see: a program stream.
    ASSERT_EQ(1u, s.control.definitions().size());
    const StreamDefinition d = s.control.definitions()[0];
    EXPECT_EQ(pavo_rendering::kTsMpegProgram, d.TsType);
    EXPECT_EQ(pavo_rendering::kVideoH264, d.VideoMode);
    EXPECT_EQ(0xE0u, d.VideoPid);
    EXPECT_EQ(pavo_rendering::kAudioAac, d.AudioMode);
    EXPECT_EQ(0xC0u, d.AudioPid);

    const PesStreams pes = parsePes(out);
    ASSERT_TRUE(pes.wellFormed);
    EXPECT_TRUE(pes.payload.at(0xC0) == readFile(sRoot + "/clip.adts")) << "audio differs from ffmpeg's ADTS";
    EXPECT_TRUE(pes.payload.at(0xE0) == readFile(sRoot + "/clip.h264")) << "video differs from ffmpeg's Annex B";

    const std::string file = sRoot + "/out.mpg";
    std::ofstream(file, std::ios::binary) << out;
    EXPECT_EQ(pictureChecksums("-i " + sRoot + "/clip.mp4"), pictureChecksums("-f mpeg -i " + file));
    // Packet counts as the source's; the first picture 2 s later. ffmpeg's
    // program-stream reader takes stream 0xC0 for MPEG audio, so the audio
    // packets are counted as PES: one for every packet of the file.
    EXPECT_EQ(packetPts("-i " + sRoot + "/clip.mp4", "v:0").size(), packetPts("-f mpeg -i " + file, "v:0").size());
    EXPECT_EQ(packetPts("-i " + sRoot + "/clip.mp4", "a:0").size(), pes.headers.at(0xC0).size());
    const std::string first = capture("ffprobe -v error -f mpeg -i " + file +
                                      " -select_streams v:0 -show_entries packet=pts_time -of csv=p=0 "
                                      "-read_intervals %+#1");
    const std::string sourceFirst = capture("ffprobe -v error -i " + sRoot + "/clip.mp4 -select_streams v:0 "
                                            "-show_entries packet=pts_time -of csv=p=0 -read_intervals %+#1");
    EXPECT_NEAR(std::atof(sourceFirst.c_str()) + 2.0, std::atof(first.c_str()), 0.0001) << first << sourceFirst;
}

// Small output buffers: video packets are cut over buffers, and audio
// packets larger than an empty buffer's room are spread over buffers; the
// elementary streams stay the same.
TEST_F(Mp4StageTest, SmallOutputBuffersCutPacketsButKeepTheStreams)
{
    const std::string file = readFile(sRoot + "/clip.mp4");
    struct Case {
        size_t outputSize;
        size_t piece;
    };
    const Case cases[] = {{4096 + 8192, 1000}, {300, 98343}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.outputSize);
        Stage s(c.outputSize, 2);
        const PesStreams pes = parsePes(s.play(file, c.piece));
        ASSERT_TRUE(pes.wellFormed);
        EXPECT_TRUE(pes.payload.at(0xC0) == readFile(sRoot + "/clip.adts"));
        EXPECT_TRUE(pes.payload.at(0xE0) == readFile(sRoot + "/clip.h264"));
        for (const std::string& h : pes.headers.at(0xE0))
            EXPECT_TRUE(h.size() == 19 || h.size() == 9);
        for (const auto& arrival : s.sink.arrivals())
            EXPECT_LE(static_cast<size_t>(arrival.length), c.outputSize);
        // Audio blocks larger than a buffer go on in pieces without a time
        // stamp of their own.
        if (c.outputSize < 1000) {
            size_t pieces = 0;
            for (const std::string& h : pes.headers.at(0xC0))
                pieces += h.size() == 9;
            EXPECT_GT(pieces, 0u);
        }
    }
}

// A last stage that is done with the bytes inside queueData gives the output
// buffer back on the worker, which fills it again at once: the whole file
// goes through its one output buffer while the stage's selector is held.
TEST_F(Mp4StageTest, ABufferGivenBackInsideQueueDataIsFilledAgainWithoutTheSelector)
{
    const std::string file = readFile(sRoot + "/clip.mp4");
    Tolvane::Selector selector("Mp4StageTest");   // outlives the stage
    Stage s(kBufferSize, 1, false, &selector);
    const int lent = s.source.lend(*s.stage, file, {kBufferSize}, 1);
    s.stage->updateStreamToken(0);   // (sync) every input buffer is queued
    SelectorGate gate;
    ASSERT_TRUE(gate.hold(selector));
    const bool ended = s.sink.waitFor([](TestSink& t) { return t.ended(); }, 60000);
    gate.open();
    ASSERT_TRUE(ended);
    EXPECT_TRUE(s.source.waitReturned(lent));
    const PesStreams pes = parsePes(s.sink.bytes());
    ASSERT_TRUE(pes.wellFormed);
    EXPECT_TRUE(pes.payload.at(0xE0) == readFile(sRoot + "/clip.h264"));
}

TEST_F(Mp4StageTest, FilesItCannotPlayEndTheStreamWithALogLine)
{
    const std::string clip = readFile(sRoot + "/clip.mp4");
    struct Case {
        const char* name;
        std::string bytes;
        const char* logged;
    };
    const Case cases[] = {
        {"moov at the end", readFile(sRoot + "/moov-at-end.mp4"), "comes after its media data"},
        {"AC-3 audio", readFile(sRoot + "/ac3.mp4"), "Unable to write the ADTS header"},
        {"truncated header", clip.substr(0, 2000), "Unable to initialize input AVFormatContext"},
        {"not an MP4", std::string(50000, 'x'), "Unable to initialize input AVFormatContext"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        Stage s;
        s.play(c.bytes);
        const std::vector<TestSink::Arrival> arrivals = s.sink.arrivals();
        ASSERT_FALSE(arrivals.empty());
        EXPECT_EQ(1u, arrivals.back().flags);
        EXPECT_TRUE(log.contains(c.logged));
    }
    // Cut in the media data: what is whole plays, then the end.
    Stage s;
    const PesStreams pes = parsePes(s.play(clip.substr(0, clip.size() / 2)));
    EXPECT_TRUE(pes.wellFormed);
    ASSERT_TRUE(pes.headers.count(0xE0));
    EXPECT_GT(pes.headers.at(0xE0).size(), 100u);
}

TEST_F(Mp4StageTest, AfterAFlushStaleDataIsReturnedUnreadAndANewRunStarts)
{
    const std::string clip = readFile(sRoot + "/clip.mp4");
    Stage s;
    s.source.lend(*s.stage, clip.substr(0, 300000), {kBufferSize});
    ASSERT_TRUE(s.sink.waitFor([](TestSink& t) { return t.arrived() > 0; }));
    EXPECT_EQ(20000, s.stage->getDurationMs() / 1000 * 1000);
    s.stage->updateStreamToken(1);
    s.stage->flush();
    EXPECT_EQ(-1, s.stage->getDurationMs());
    const size_t before = s.sink.bytes().size();
    // Buffers still on their way with the old token go back unread.
    const int stale = s.source.lend(*s.stage, clip, {kBufferSize}, 1, 0);
    const int fresh = s.source.lend(*s.stage, clip, {kBufferSize}, 1, 1);
    ASSERT_TRUE(s.sink.waitFor([](TestSink& t) { return t.ended(); }, 120000));
    EXPECT_TRUE(s.source.waitReturned(stale + fresh));
    const PesStreams pes = parsePes(s.sink.bytes().substr(before));
    ASSERT_TRUE(pes.wellFormed);
    EXPECT_TRUE(pes.payload.at(0xE0) == readFile(sRoot + "/clip.h264"));
    EXPECT_EQ(1u, s.sink.arrivals().back().token);
}

} // namespace

// The rendering sink behind the streamer, on the simulated box's real
// streaming service: what reaches the decoders is what ffmpeg copies out of
// the stream, with the end-of-stream packets where the platform wants them,
// also while the demux takes its input slowly; a trick answer through the
// trick stage comes out as I-frames one step apart, and reaches the video
// decoder as it does without the stage however its drips are split; and the
// splicing stage before the sink cuts the stream at its trigger.

#include "BufferFlags.h"
#include "DlnaServer.h"
#include "HttpStreamer.h"
#include "MediaTransferTestSupport.h"
#include "MpegPtsTrickSink.h"
#include "PlayControlListener.h"
#include "RenderingSink.h"
#include "StreamSplicingSink.h"
#include "TrickPlayTestSupport.h"

#include "RenderingService.h"
#include "SimBox.h"
#include "StatusManager.h"
#include "StatusNames.h"
#include "StreamTools.h"
#include "cdisim/AudioDecoderNode.h"
#include "cdisim/DemuxInputNode.h"
#include "cdisim/VideoDecoderNode.h"

#include "pavotest/Prerequisite.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <sstream>
#include <thread>

using namespace mediatransfer_test;
using pavo_mediatransfer::HttpStreamer;
using pavo_mediatransfer::MpegPtsTrickSink;
using pavo_mediatransfer::PlayControl;
using pavo_mediatransfer::RenderingSink;
using pavo_rendering::StreamDefinition;

namespace {

constexpr size_t kBufferSize = 98343;   // what the player gives its streamers
constexpr size_t kPool = 4u << 20;

// The player's side: the events that reach it.
class Player final : public pavo_mediatransfer::PlayControlListener
{
public:
    void notifyThresholdCrossed(PlayControl*) override { ++thresholds; }
    void notifyStreamDrained(PlayControl*) override { ++drained; }
    void notifyPtsTriggered(PlayControl*) override {}
    void notifyFrameMap(const std::string& map, int count, uint8_t, PlayControl*) override
    {
        std::lock_guard<std::mutex> guard(lock);
        maps.push_back({map, count});
    }
    void setPlayControl(PlayControl*) override {}

    std::atomic<int> thresholds{0};
    std::atomic<int> drained{0};
    std::mutex lock;
    std::vector<std::pair<std::string, int>> maps;
};

// The statuses and events the test follows, in order.
class Broker final : public IStatusUpdateListener
{
public:
    Broker() : mThread("SinkTestStatuses")
    {
        StatusManager* manager = StatusManager::getInstance(false);
        manager->registerListener(this, &mThread);
        manager->registerForStatus(this, std::string(pavo_status::kInstallerWindowBitrate));
        manager->registerForEvent(this, std::string(pavo_status::kVideoStreamingEvent));
    }
    ~Broker() override
    {
        StatusManager::getInstance(false)->unregisterListener(this);
        mThread.shutdown();
    }
    void notifyStatusChanged(StatusMap values) override
    {
        std::lock_guard<std::mutex> guard(mLock);
        for (const auto& value : values)
            mSeen.push_back(value.first + "=" + value.second);
    }
    void notifyEventPosted(std::string name, std::string) override
    {
        std::lock_guard<std::mutex> guard(mLock);
        mSeen.push_back(name);
    }
    bool saw(const std::string& what)
    {
        std::lock_guard<std::mutex> guard(mLock);
        return std::find(mSeen.begin(), mSeen.end(), what) != mSeen.end();
    }
    bool sawBitrateAbove0()
    {
        std::lock_guard<std::mutex> guard(mLock);
        const std::string prefix = std::string(pavo_status::kInstallerWindowBitrate) + "=";
        for (const std::string& seen : mSeen)
            if (seen.compare(0, prefix.size(), prefix) == 0 && seen != prefix + "0")
                return true;
        return false;
    }

private:
    Tolvane::EventThread mThread;
    std::mutex mLock;
    std::vector<std::string> mSeen;
};

// Between the trick stage and the sink: keeps a copy of what passes.
class Tap final : public pavo_mediatransfer::DmaBufferSink
{
public:
    explicit Tap(pavo_mediatransfer::DmaBufferSink* next) : mNext(next) {}

    void queueData(pavo_rendering::IDmaBuffer* buffer, int length, int offset) override
    {
        {
            std::lock_guard<std::mutex> guard(mLock);
            mStarts.push_back(mBytes.size());
            mBytes.append(reinterpret_cast<const char*>(buffer->getBuffer()) + offset, static_cast<size_t>(length));
            mEnded = mEnded || (buffer->getFlags() & pavo_mediatransfer::kMediaSocketClosed);
        }
        mPassed.notify_all();
        mNext->queueData(buffer, length, offset);
    }
    void queueFrameMap(const std::string& frameMap, int frameCount) override
    {
        mNext->queueFrameMap(frameMap, frameCount);
    }
    void flush() override { mNext->flush(); }
    void setBufferSource(pavo_mediatransfer::DmaBufferSource*) override {}

    std::string bytes()
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mBytes;
    }
    bool ended()
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mEnded;
    }
    // Until more than `size` bytes have passed or the answer has ended.
    bool waitPast(size_t size, int ms)
    {
        std::unique_lock<std::mutex> lock(mLock);
        return mPassed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return mEnded || mBytes.size() > size; });
    }
    // Where each buffer that passed began in bytes().
    std::vector<size_t> starts()
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mStarts;
    }

private:
    pavo_mediatransfer::DmaBufferSink* mNext;
    std::mutex mLock;
    std::condition_variable mPassed;
    std::string mBytes;
    std::vector<size_t> mStarts;
    bool mEnded = false;
};

class RenderingSinkTest : public SimBox
{
protected:
    void SetUp() override
    {
        SimBox::SetUp();
        StatusManager::getInstance(false);
        logging_set_level("rvu/client/rendering/libcdi/directcdi", 5);
        if (!streamtools::run("ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi "
                              "-i sine=frequency=440 -t 3 -c:v mpeg2video -g 12 -c:a ac3 -f mpegts " + media()))
            PAVO_MISSING_PREREQUISITE("ffmpeg could not make the test stream");
        std::string why;
        if (!mServer.start(root(), why))
            PAVO_MISSING_PREREQUISITE(why);
    }
    void TearDown() override
    {
        mService = nullptr;
        SimBox::TearDown();
    }

    std::string media() const { return root() + "/main.ts"; }

    void platform(const std::string& json)
    {
        writeBoxFile("/platform.json", json);
        Tolvane::SimulatedPlatformSettings::reload();
    }

    bool startRendering()
    {
        mService = new pavo_rendering::RenderingService();
        return mService->init() && mService->getDmaMemService()->init(kPool) && mService->getStreamingService();
    }

    StreamDefinition definition()
    {
        StreamDefinition d;
        d.TsType = pavo_rendering::kTsMpeg;
        d.VideoMode = pavo_rendering::kVideoMpeg2;
        d.VideoPid = probePid(media(), "v");
        d.AudioMode = pavo_rendering::kAudioAc3;
        d.AudioPid = probePid(media(), "a");
        return d;
    }

    std::string extract(const char* map, const char* format) { return extractFrom(media(), map, format); }
    std::string extractFrom(const std::string& file, const char* map, const char* format)
    {
        const std::string out = root() + "/ref." + format;
        EXPECT_TRUE(streamtools::run("ffmpeg -v error -y -i " + file + " -map " + map + " -c copy -f " + format +
                                     " " + out));
        return readFile(out);
    }

    DlnaServer mServer;
    Tolvane::SmartPtr<pavo_rendering::RenderingService> mService;
};

TEST_F(RenderingSinkTest, NormalPlayReachesTheDecodersAsFfmpegCopiesIt)
{
    struct Case {
        bool eosPackets;
        bool throttled;
        uint32_t threshold;   // below the stream's size: crossed once; above: reported once at its end
    };
    const Case cases[] = {
        {true, false, 100000}, {false, false, 100000}, {true, true, 100000}, {true, false, 0x40000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.eosPackets ? "with" : "without") + " end-of-stream packets" +
                     (c.throttled ? ", demux throttled" : "") + ", threshold " + std::to_string(c.threshold));
        sim().reset();
        platform(c.eosPackets ? "{}" : R"({"addEoSPacketsAtEoM": false})");
        ASSERT_TRUE(startRendering());
        Broker broker;
        Player player;
        cdisim::DemuxInputNode* input = sim().model<cdisim::DemuxInputNode>("demux0/input0");
        {
            RenderingSink sink(nullptr);
            sink.setThreshold(c.threshold);
            sink.setPlayControlListener(&player);
            ASSERT_TRUE(sink.init(mService->getStreamingService()));
            HttpStreamer streamer(nullptr, nullptr, "HttpStreamer");
            streamer.setBufferSink(&sink);
            sink.setBufferSource(&streamer);
            for (int i = 0; i < 2; ++i)
                streamer.addBuffer(mService->getDmaMemService()->allocateDmaBuffer(kBufferSize));
            sink.setStreamDefinition(definition());
            sink.play(1000);
            if (c.throttled)
                input->setAutoConsume(false);
            ASSERT_TRUE(streamer.setUri(mServer.url("main.ts"), HttpStreamer::kModeDlna));
            streamer.startNormalTime(0, 0);
            // The demux takes a little at a time, as a slow decoder would, until
            // the whole stream and its end-of-stream packets have gone through:
            // the audio decoder running dry between two takes may report the
            // stream drained before that.
            const uint64_t total = std::filesystem::file_size(media()) + (c.eosPackets ? 5 * 188 : 0);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (c.throttled && (input->received() < total || input->fillLevel() > 0) &&
                   std::chrono::steady_clock::now() < deadline) {
                if (input->consume(16384) == 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));   // pacing, not a wait for an outcome
            }
            ASSERT_TRUE(eventually([&] { return player.drained > 0; }, 60000));
            ASSERT_TRUE(eventually([&] { return broker.saw(pavo_status::kVideoStreamingEvent); }));
            ASSERT_TRUE(eventually([&] { return broker.sawBitrateAbove0(); }, 10000));
            EXPECT_EQ(1, player.thresholds.load());
            streamer.shutdown();
            sink.shutdown();
        }
        std::string wanted = extract("0:v", "mpeg2video");
        if (c.eosPackets) {
            std::string payload(182, '\0');
            payload += "\x01\x0A";
            for (int k = 0; k < 5; ++k)
                wanted += payload;
        }
        const std::string video =
            readFile(sim().model<cdisim::VideoDecoderNode>("videodecoder0")->captureFile());
        EXPECT_EQ(wanted.size(), video.size());
        EXPECT_TRUE(wanted == video);
        const std::string audio =
            readFile(sim().model<cdisim::AudioDecoderNode>("audiodecoder0")->captureFile());
        EXPECT_TRUE(extract("0:a", "ac3") == audio);
        mService = nullptr;
    }
}

// The player's part is played by hand: the frame map it is told of goes
// back down for parsing, and it presents every I-frame that completes.
TEST_F(RenderingSinkTest, TrickAnswerThroughTheTrickStageComesOutAsIFramesOneStepApart)
{
    platform(R"({"useZephrinTrickPlay": true})");
    ASSERT_TRUE(startRendering());
    Player player;
    std::vector<uint32_t> presented;
    {
        RenderingSink sink(nullptr);
        ASSERT_TRUE(sink.init(mService->getStreamingService()));
        MpegPtsTrickSink trick(nullptr, 5);
        ASSERT_TRUE(trick.init());
        Tap tap(&sink);
        HttpStreamer streamer(nullptr, nullptr, "HttpStreamer");
        streamer.setBufferSink(&trick);
        trick.setBufferSource(&streamer);
        trick.setBufferSink(&tap);
        sink.setBufferSource(&trick);
        trick.setPlayControl(&sink);
        sink.setPlayControlListener(&trick);
        trick.setPlayControlListener(&player);
        for (int i = 0; i < 2; ++i)
            streamer.addBuffer(mService->getDmaMemService()->allocateDmaBuffer(kBufferSize));
        trick.setStreamDefinition(definition());
        trick.setMode(PlayControl::kModeIFrame);
        trick.play(4000);
        ASSERT_TRUE(streamer.setUri(mServer.url("main.ts"), HttpStreamer::kModeRvu));
        streamer.startTrickTime(0, 3000, 20);

        ASSERT_TRUE(eventually([&] {
            std::lock_guard<std::mutex> guard(player.lock);
            return !player.maps.empty();
        }));
        std::pair<std::string, int> map;
        {
            std::lock_guard<std::mutex> guard(player.lock);
            map = player.maps[0];
        }
        ASSERT_EQ(7, map.second);   // 3 s with an I-frame every 12 pictures at 25 per second
        trick.parseFrameMap(map.first, map.second, 0xFFFFFFFFu, false);
        ASSERT_TRUE(eventually([&] {
            uint32_t timeMs = 0;
            while (trick.advanceIFrame(timeMs))
                presented.push_back(timeMs);
            return static_cast<int>(presented.size()) == map.second;
        }, 30000));
        ASSERT_TRUE(tap.ended());
        streamer.shutdown();
        trick.shutdown();
        sink.shutdown();

        const std::string kept = root() + "/kept.ts";
        std::ofstream(kept, std::ios::binary) << tap.bytes();
        const std::vector<VideoFrame> frames = probeFrames(kept);
        ASSERT_EQ(static_cast<size_t>(map.second), frames.size());
        for (size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ("I", frames[i].type) << i;
            if (i > 0) {
                EXPECT_EQ(18000, frames[i].pts - frames[i - 1].pts) << i;
            }
        }
    }
    // The frames were presented in the map's order.
    for (size_t i = 1; i < presented.size(); ++i)
        EXPECT_LT(presented[i - 1], presented[i]);
}

// Armed with a splice at a PTS in the middle of the stream, the splicing
// stage passes every buffer up to and including the first whose first video
// PES (by ffprobe's packet positions) has a PTS at or past the trigger, that
// one marked as the end, so that the sink adds the end-of-stream packets;
// the video decoder then holds what ffmpeg copies out of exactly those bytes.
TEST_F(RenderingSinkTest, TheSplicingStageCutsTheStreamAtItsTrigger)
{
    ASSERT_TRUE(startRendering());
    struct Packet {
        long long pts;
        long long pos;
    };
    std::vector<Packet> video;
    std::istringstream lines(streamtools::output(
        "ffprobe -v error -select_streams v:0 -show_entries packet=pts,pos -of csv=p=0 " + media()));
    for (std::string line; std::getline(lines, line);) {
        Packet p{};
        if (sscanf(line.c_str(), "%lld,%lld", &p.pts, &p.pos) == 2)
            video.push_back(p);
    }
    ASSERT_GT(video.size(), 40u);
    const uint64_t trigger = static_cast<uint64_t>(video[video.size() / 2].pts) + 1;
    // The PTS of the first video PES that starts in [from, to); -1 none.
    auto firstPts = [&](size_t from, size_t to) {
        for (const Packet& p : video)
            if (p.pos >= static_cast<long long>(from) && p.pos < static_cast<long long>(to))
                return p.pts;
        return -1LL;
    };

    Player player;
    std::string passed;
    std::vector<size_t> starts;
    {
        RenderingSink sink(nullptr);
        sink.setThreshold(100000);
        ASSERT_TRUE(sink.init(mService->getStreamingService()));
        pavo_mediatransfer::StreamSplicingSink stage(nullptr);
        Tap tap(&sink);
        HttpStreamer streamer(nullptr, nullptr, "HttpStreamer");
        streamer.setBufferSink(&stage);
        stage.setBufferSource(&streamer);
        stage.setBufferSink(&tap);
        sink.setBufferSource(&stage);
        stage.setPlayControl(&sink);
        sink.setPlayControlListener(&stage);
        stage.setPlayControlListener(&player);
        for (int i = 0; i < 2; ++i)
            streamer.addBuffer(mService->getDmaMemService()->allocateDmaBuffer(kBufferSize));
        StreamDefinition d = definition();
        d.ClockPid = d.VideoPid;
        stage.setStreamDefinition(d);
        ASSERT_TRUE(stage.setPtsTrigger(trigger, true));
        stage.play(1000);
        ASSERT_TRUE(streamer.setUri(mServer.url("main.ts"), HttpStreamer::kModeDlna));
        streamer.startNormalTime(0, 0);
        ASSERT_TRUE(eventually([&] { return player.drained > 0; }, 60000));
        ASSERT_TRUE(tap.ended());
        passed = tap.bytes();
        starts = tap.starts();
        streamer.shutdown();
        stage.shutdown();
        sink.shutdown();
    }
    const std::string whole = readFile(media());
    ASSERT_LT(passed.size(), whole.size());
    ASSERT_EQ(whole.substr(0, passed.size()), passed);   // passed whole and in order, nothing after
    ASSERT_GE(starts.size(), 2u);
    const size_t last = starts.back();
    EXPECT_GE(firstPts(last, passed.size()), static_cast<long long>(trigger));
    // The buffer before had a first PTS below the trigger (or none).
    for (size_t i = 0; i + 1 < starts.size(); ++i)
        EXPECT_LT(firstPts(starts[i], starts[i + 1]), static_cast<long long>(trigger)) << "buffer " << i;

    const std::string prefix = root() + "/passed.ts";
    std::ofstream(prefix, std::ios::binary) << passed;
    const std::string out = root() + "/passed.mpeg2video";
    ASSERT_TRUE(streamtools::run("ffmpeg -v error -y -i " + prefix + " -map 0:v -c copy -f mpeg2video " + out));
    // The end-of-stream packets follow the cut buffer, but the simulated video
    // decoder's capture does not show them after a PES the cut left
    // unfinished: the capture is compared with the stage's bytes alone.
    EXPECT_TRUE(waitForLog(5, "MediaSocketClosed detected, adding 940 bytes of EoS packets to final descriptor"));
    const std::string wanted = readFile(out);
    const std::string capture = sim().model<cdisim::VideoDecoderNode>("videodecoder0")->captureFile();
    const std::string captured = readFile(capture);
    EXPECT_EQ(wanted.size(), captured.size());
    EXPECT_TRUE(wanted == captured);
    mService = nullptr;
}

// A trick answer served in 1000-byte drips: the streamer hands on whatever
// the socket holds, so where its buffers split the answer depends on timing,
// and the last piece of a frame's range, shorter than a packet in two of
// this answer's ranges, may come in a buffer of its own. However the answer
// is split, the video decoder gets through the trick stage what it gets
// without it: the video that ffmpeg copies out of the answer. Half the runs
// release the drips one at a time, each once the one before has been handed
// on; the others release them all at once.
TEST_F(RenderingSinkTest, ADrippedTrickAnswerReachesTheDecoderWholeThroughTheTrickStage)
{
    constexpr size_t kDrip = 1000;
    constexpr int kRuns = 8;
    platform(R"({"useZephrinTrickPlay": true})");
    // The server's ranges, from each I-frame's first packet to the next
    // video packet, each sent in drips from its own start.
    struct Packet {
        long long pos;
        bool key;
    };
    std::vector<Packet> video;
    std::istringstream lines(streamtools::output(
        "ffprobe -v error -select_streams v:0 -show_entries packet=pos,flags -of csv=p=0 " + media()));
    for (std::string line; std::getline(lines, line);) {
        Packet p{};
        char flags[8] = {};
        if (sscanf(line.c_str(), "%lld,%7s", &p.pos, flags) == 2) {
            p.key = flags[0] == 'K';
            video.push_back(p);
        }
    }
    std::sort(video.begin(), video.end(), [](const Packet& a, const Packet& b) { return a.pos < b.pos; });
    const long long total = static_cast<long long>(std::filesystem::file_size(media()));
    size_t drips = 0;
    int frames = 0;
    int shortEnds = 0;
    for (size_t i = 0; i < video.size(); ++i) {
        if (!video[i].key)
            continue;
        const size_t length = static_cast<size_t>((i + 1 < video.size() ? video[i + 1].pos : total) - video[i].pos);
        ++frames;
        drips += (length + kDrip - 1) / kDrip;
        shortEnds += length % kDrip > 0 && length % kDrip < 188;
    }
    ASSERT_GT(shortEnds, 0);   // the case at stake comes up

    // Held open for the whole test, so that the server never reads the end
    // of the FIFO, which it would take for a release.
    const int fifo = open(mServer.controlPath().c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fifo, 0);
    auto release = [&](size_t count) {
        std::string text;
        for (size_t i = 0; i < count; ++i)
            text += "go\n";
        EXPECT_EQ(static_cast<ssize_t>(text.size()), write(fifo, text.data(), text.size()));
    };

    // One answer of every I-frame through the trick stage, the player's part
    // played by hand. Returns the video decoder's capture.
    auto play = [&](bool paced) -> std::string {
        sim().reset();
        EXPECT_TRUE(startRendering());
        Player player;
        int presented = 0;
        {
            RenderingSink sink(nullptr);
            EXPECT_TRUE(sink.init(mService->getStreamingService()));
            MpegPtsTrickSink trick(nullptr, 5);
            EXPECT_TRUE(trick.init());
            Tap in(&trick);
            HttpStreamer streamer(nullptr, nullptr, "HttpStreamer");
            streamer.setBufferSink(&in);
            trick.setBufferSource(&streamer);
            trick.setBufferSink(&sink);
            sink.setBufferSource(&trick);
            trick.setPlayControl(&sink);
            sink.setPlayControlListener(&trick);
            trick.setPlayControlListener(&player);
            for (int i = 0; i < 2; ++i)
                streamer.addBuffer(mService->getDmaMemService()->allocateDmaBuffer(kBufferSize));
            trick.setStreamDefinition(definition());
            trick.setMode(PlayControl::kModeIFrame);
            trick.play(4000);
            EXPECT_TRUE(streamer.setUri(mServer.url("drip/" + std::to_string(kDrip) + "/main.ts"),
                                        HttpStreamer::kModeRvu));
            streamer.startTrickTime(0, 3000, 20);
            std::thread releaser([&] {
                if (!paced) {
                    release(drips - 1);
                    return;
                }
                size_t seen = 0;
                for (size_t i = 1; i < drips; ++i) {
                    // A bound only for a failure: the next drip then goes anyway.
                    in.waitPast(seen, 10000);
                    seen = in.bytes().size();
                    release(1);
                }
            });
            EXPECT_TRUE(eventually([&] {
                std::lock_guard<std::mutex> guard(player.lock);
                return !player.maps.empty();
            }));
            std::pair<std::string, int> map;
            {
                std::lock_guard<std::mutex> guard(player.lock);
                if (!player.maps.empty())
                    map = player.maps[0];
            }
            trick.parseFrameMap(map.first, map.second, 0xFFFFFFFFu, false);
            EXPECT_TRUE(eventually([&] {
                uint32_t timeMs = 0;
                while (trick.advanceIFrame(timeMs))
                    ++presented;
                return presented == map.second;
            }, 30000));
            releaser.join();
            EXPECT_TRUE(eventually([&] { return in.ended(); }, 30000));
            streamer.shutdown();
            trick.shutdown();
            sink.shutdown();
        }
        EXPECT_EQ(frames, presented);
        // The end of the last picture waits in the decoder for a next one.
        cdisim::VideoDecoderNode* decoder = sim().model<cdisim::VideoDecoderNode>("videodecoder0");
        decoder->endOfStream();
        return readFile(decoder->captureFile());
    };

    int whole = 0;
    std::string wanted;
    for (int run = 0; run < kRuns; ++run) {
        const bool paced = run % 2 == 0;
        const std::string captured = play(paced);
        if (run == 0) {
            // The same request again, in one piece: its video as ffmpeg copies it.
            const std::vector<LoggedRequest> asked = mServer.requests();
            ASSERT_EQ(1u, asked.size());
            std::string headers;
            for (const auto& field : asked[0].headers)
                if (field.first == "TimeSeekRange.dlna.org" || field.first == "frameCount.rvualliance.org")
                    headers += " -H '" + field.first + ": " + field.second + "'";
            const std::string answer = root() + "/answer.ts";
            ASSERT_TRUE(streamtools::run("curl -sf --max-time 30" + headers + " -o " + answer + " " +
                                         mServer.url("main.ts")));
            wanted = extractFrom(answer, "0:v", "mpeg2video");
            ASSERT_FALSE(wanted.empty());
        }
        EXPECT_EQ(wanted.size(), captured.size()) << "run " << run << (paced ? ", paced" : ", all at once");
        whole += wanted == captured;
    }
    EXPECT_EQ(kRuns, whole);
    close(fifo);
    mService = nullptr;
}

} // namespace

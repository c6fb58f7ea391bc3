// The player through the media-transfer module, on the simulated box with
// the DLNA test server: a plain DLNA stream classified and played to its end
// as ffmpeg copies it; an empty URI; the first play of a new URI however the
// stream before ended; and, for streams of an RVU server, seeks
// while playing, I-frame trick play on the test clock, the internal stop at
// the start, restarts after HTTP errors and frame steps while paused; an MP4
// file resumed after a pause from the byte it had reached, and a stream
// refused when its transcode stage could not be made.

#include "PlayerBox.h"

#include "cdi/cdi_videodecoder.h"
#include "cdisim/DemuxInputNode.h"
#include "IDisplayService.h"
#include "IDmaMemService.h"
#include "kz/Clock.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <thread>
#include <fstream>
#include <memory>

using namespace mediatransfer_test;
using pavo_mediatransfer::kMediaStateDlnaHeaderFinished;
using pavo_mediatransfer::kMediaStateNoMedia;
using pavo_mediatransfer::kMediaStatePaused;
using pavo_mediatransfer::kMediaStatePlayingFast;
using pavo_mediatransfer::kMediaStatePlayingNormal;
using pavo_mediatransfer::kMediaStateStopped;

namespace {

constexpr char kRvuParameters[] =
    "DLNA.ORG_PN=MPEG_TS_SD_NA_ISO;RVUALLIANCE.ORG_VPID=256;RVUALLIANCE.ORG_APID=257;DLNA.ORG_OP=10";

// The header of a logged request; empty when it has none.
std::string header(const LoggedRequest& request, const std::string& name)
{
    for (const auto& field : request.headers)
        if (strcasecmp(field.first.c_str(), name.c_str()) == 0)
            return field.second;
    return "";
}

// "hh:mm:ss.mmm" in milliseconds.
bool parseTime(const std::string& text, uint32_t& ms)
{
    unsigned h = 0, m = 0, s = 0, f = 0;
    if (sscanf(text.c_str(), "%u:%u:%u.%u", &h, &m, &s, &f) != 4)
        return false;
    ms = ((h * 60 + m) * 60 + s) * 1000 + f;
    return true;
}

// Remembers every splice activity the player reports.
class SpliceListener final : public pavo_mediatransfer::INewSpliceActivityListener
{
public:
    void handleNewSpliceActivity(const std::string& json) override
    {
        std::lock_guard<std::mutex> guard(lock);
        reports.push_back(json);
    }
    void clearStreamSplicingActivity() override {}
    std::mutex lock;
    std::vector<std::string> reports;
};

class MediaPlayerTest : public PlayerBox
{
protected:
    void start(int seconds)
    {
        SetUpBox(seconds);
        ASSERT_TRUE(mTransfer->init(mRendering));
        ASSERT_TRUE(mRecorder->next(kMediaStateNoMedia));
        logging_set_level("MediaPlayer", 5);
    }

    std::string absTime()
    {
        std::string time;
        std::string duration;
        mTransfer->getAbsTime(time, duration);
        return time;
    }

    MediaState state()
    {
        bool hasUri = false;
        MediaState now = kMediaStateNoMedia;
        mTransfer->getMediaState(hasUri, now);
        return now;
    }

    // The requests logged so far that asked for media (not the index probe).
    std::vector<LoggedRequest> requests() { return mServer.requests(); }

    bool requestCount(size_t count, int ms = 20000)
    {
        return eventually([&] { return requests().size() >= count; }, ms);
    }

    // Steps the test clock by the I-frame period until the condition holds.
    bool stepUntil(Tolvane::TestClock& clock, const std::function<bool()>& condition, int steps = 100)
    {
        mEmptyMaps = logCount(2, "FrameMap is unexpectedly empty");
        for (int i = 0; i < steps; ++i) {
            if (condition())
                return true;
            // The answer to the last request has been handed down before the
            // timer steps on, so that each step finds its frame. (A request
            // cut short by a change of speed is always followed by another.)
            eventually([&] { return answered(); }, 30000);
            mEmptyMaps = logCount(2, "FrameMap is unexpectedly empty");
            clock.advance(200);
            // Each step's work runs on the player's thread: wait until it has.
            state();
        }
        return condition();
    }

    // Whether the player has the frame map of the last trick request it sent.
    bool answered()
    {
        const std::vector<LoggedRequest> asked = requests();
        if (asked.empty())
            return true;
        unsigned fromS = 0, fromMs = 0, toS = 0, toMs = 0;
        if (sscanf(header(asked.back(), "TimeSeekRange.dlna.org").c_str(), "npt=%u.%u-%u.%u", &fromS, &fromMs, &toS,
                   &toMs) != 4)
            return true;
        const std::string wanted = "for the request ending at " + std::to_string(toS * 1000 + toMs) + " ms";
        const std::vector<std::string> lines = loggedAt(5);
        for (size_t i = std::min(mFrameMapsFrom, lines.size()); i < lines.size(); ++i) {
            const std::string& line = lines[i];
            if (line.compare(0, 12, "frame map of") == 0 && line.size() >= wanted.size() &&
                line.compare(line.size() - wanted.size(), wanted.size(), wanted) == 0)
                return true;
        }
        return logCount(2, "FrameMap is unexpectedly empty") > mEmptyMaps;
    }
    size_t mEmptyMaps = 0;

    // A new speed: requests of the earlier one may have ended at the same
    // times, so their frame maps no longer answer anything.
    void changeSpeed(int speed)
    {
        mFrameMapsFrom = loggedAt(5).size();
        mTransfer->play(speed);
    }
    size_t mFrameMapsFrom = 0;

    size_t logCount(int level, const std::string& prefix)
    {
        size_t n = 0;
        for (const std::string& line : loggedAt(level))
            n += line.compare(0, prefix.size(), prefix) == 0;
        return n;
    }
};

TEST_F(MediaPlayerTest, PlainDlnaStreamIsClassifiedThenPlaysToItsEndAsFfmpegCopiesIt)
{
    start(3);
    mTransfer->setAVTransportURI(mServer.url("main.ts"), "DLNA.ORG_OP=01", "video/mpeg", true);
    ASSERT_TRUE(mRecorder->next(kMediaStateDlnaHeaderFinished));
    EXPECT_EQ(kMediaStateStopped, state());
    // The classification fetched the stream once, by bytes, without time seeks.
    ASSERT_TRUE(requestCount(1));
    EXPECT_EQ("", header(requests()[0], "TimeSeekRange.dlna.org"));

    mTransfer->play(1000);
    ASSERT_TRUE(mRecorder->next(kMediaStatePlayingNormal));
    ASSERT_TRUE(mRecorder->next(kMediaStateStopped, 60000));
    EXPECT_EQ("END_OF_MEDIA", absTime());
    EXPECT_EQ(kMediaStateStopped, state());

    const pavo_rendering::StreamDefinition& configured = mRendering->getStreamingService()->getStreamInfo();
    EXPECT_EQ(probeId(media(), "v"), configured.VideoPid);
    EXPECT_EQ(probeId(media(), "a"), configured.AudioPid);
    EXPECT_EQ(pavo_rendering::kVideoMpeg2, configured.VideoMode);

    const std::string wanted = extract("0:v", "mpeg2video") + eosPackets();
    const std::string video = videoCapture();
    EXPECT_EQ(wanted.size(), video.size());
    EXPECT_TRUE(wanted == video);
    EXPECT_TRUE(extract("0:a", "ac3") == audioCapture());
}

// A drained report is not the end while the video decoder still holds
// pictures (the sound decoder running dry, or the video decoder falling below
// its low mark, report it early): stopping there would flush the rest of the
// stream. On the simulator's step clock the decoders hold what they took
// until the test lets time pass.
TEST_F(MediaPlayerTest, EndOfMediaWaitsUntilTheVideoDecoderIsEmpty)
{
    start(3);
    logging_set_level("MediaPlayer", 6);
    sim().useStepClock(true);
    cdisim::DemuxInputNode* input = sim().model<cdisim::DemuxInputNode>("demux0/input0");
    cdisim::VideoDecoderNode* video = sim().model<cdisim::VideoDecoderNode>("videodecoder0");
    mTransfer->setAVTransportURI(mServer.url("main.ts"), kRvuParameters, "video/mpeg", false);
    mTransfer->play(1000);
    ASSERT_TRUE(mRecorder->next(kMediaStatePlayingNormal));
    const uint64_t total = std::filesystem::file_size(media()) + 5 * 188;
    ASSERT_TRUE(eventually([&] { return input->received() >= total && video->status().level > 0; }));

    video->raise(VIDEO_DECODER_EVENT_STREAM_DRAINED, true);   // early: the pictures are all still there
    ASSERT_TRUE(eventually([&] { return logCount(5, "drained report at") == 1; }));
    state();
    sim().advance(200);
    ASSERT_TRUE(eventually([&] { return logCount(6, "the video decoder still holds data") >= 1; }));
    EXPECT_EQ(kMediaStatePlayingNormal, state());
    EXPECT_TRUE(mRecorder->since().empty());

    // Time passes; the decoder shows its pictures and the stream ends.
    for (int i = 0; i < 600 && mRecorder->since().empty(); ++i) {
        sim().advance(50);
        state();
    }
    ASSERT_TRUE(mRecorder->next(kMediaStateStopped));
    EXPECT_EQ("END_OF_MEDIA", absTime());
    const std::string wanted = extract("0:v", "mpeg2video") + eosPackets();
    const std::string captured = videoCapture();
    EXPECT_EQ(wanted.size(), captured.size());
    EXPECT_TRUE(wanted == captured);
}

// With auto-blind the end of a stream leaves a black background, not the
// last picture; the next picture brings the colour back.
TEST_F(MediaPlayerTest, AutoBlindBlacksTheBackgroundAtTheEndUntilTheNextPicture)
{
    start(1);
    pavo_rendering::IDisplayService* display = mRendering->getDisplayService();
    ASSERT_NE(nullptr, display);
    const pavo_rendering::Color before = display->getBackgroundColor();
    const pavo_rendering::Color black{255, 0, 0, 0};
    ASSERT_NE(black, before);
    mTransfer->setVideoAutoBlind(true);
    mTransfer->setAVTransportURI(mServer.url("main.ts"), kRvuParameters, "video/mpeg", false);
    mTransfer->play(1000);
    ASSERT_TRUE(mRecorder->next(kMediaStatePlayingNormal));
    ASSERT_TRUE(mRecorder->next(kMediaStateStopped, 60000));
    // The blind follows the stop on the player's thread.
    state();
    EXPECT_TRUE(display->getBackgroundColor() == black);

    // Again from the start: the time it stopped at is the drained report's,
    // which on a loaded machine lies past the last picture. The second run
    // is one second long too, and its end blinds again: the step clock holds
    // it at its first pictures.
    mTransfer->seek(true, 0);
    sim().useStepClock(true);
    mTransfer->play(1000);
    ASSERT_TRUE(mRecorder->next(kMediaStatePlayingNormal));
    cdisim::VideoDecoderNode* video = sim().model<cdisim::VideoDecoderNode>("videodecoder0");
    ASSERT_TRUE(eventually([&] { return video->status().running && video->status().queued > 0; }, 60000));
    EXPECT_TRUE(display->getBackgroundColor() == black);   // no picture yet
    // The video shows from its third picture; a picture at a time, well
    // before the run's end. The decoder's event bits coalesce, so a slow
    // event thread may see several pictures as one: each step gives it a
    // moment, and there are steps to spare.
    for (int step = 0; step < 20 && display->getBackgroundColor() != before; ++step) {
        const uint64_t shown = video->status().presented;
        sim().advance(40);
        ASSERT_TRUE(eventually([&] { return video->status().presented > shown; }, 60000));
        eventually([&] { return display->getBackgroundColor() == before; }, 100);
    }
    EXPECT_TRUE(eventually([&] { return display->getBackgroundColor() == before; }, 60000));
}

TEST_F(MediaPlayerTest, HttpErrorsWhileClassifyingAreRetriedThreeTimes)
{
    start(3);
    mTransfer->setAVTransportURI(mServer.url("status/500/main.ts"), "DLNA.ORG_OP=01", "video/mpeg", true);
    ASSERT_TRUE(waitForLog(2, "DLNA classification of stream failed due to HTTP errors"));
    EXPECT_EQ(4u, requests().size());
    for (const LoggedRequest& request : requests())
        EXPECT_EQ("", header(request, "Range"));   // each from the start
    EXPECT_TRUE(mRecorder->since().empty());       // no route was reported
}

TEST_F(MediaPlayerTest, AnEmptyUriGivesNoMediaAndTheNextStreamStartsOnPlay)
{
    start(3);
    mTransfer->setAVTransportURI(mServer.url("drip/65536/main.ts"), kRvuParameters, "video/mpeg", false);
    mTransfer->play(1000);
    ASSERT_TRUE(mRecorder->next(kMediaStatePlayingNormal));
    ASSERT_TRUE(requestCount(1));

    mTransfer->setAVTransportURI("", "", "", false);
    ASSERT_TRUE(mRecorder->next(kMediaStateNoMedia));
    EXPECT_TRUE(mRecorder->nextEvent("NO_MEDIA_PRESENT"));
    bool hasUri = true;
    MediaState now = kMediaStatePlayingNormal;
    mTransfer->getMediaState(hasUri, now);
    EXPECT_EQ(kMediaStateNoMedia, now);
    EXPECT_FALSE(hasUri);   // the stream is forgotten

    // The same speed as before starts the new stream.
    mTransfer->setAVTransportURI(mServer.url("main.ts"), kRvuParameters, "video/mpeg", false);
    mTransfer->play(1000);
    ASSERT_TRUE(mRecorder->next(kMediaStatePlayingNormal));
    ASSERT_TRUE(requestCount(2));
    EXPECT_EQ("npt=0.000-", header(requests()[1], "TimeSeekRange.dlna.org"));
}

// A new URI starts from a stopped player: its first play plays, however the
// stream before it ended, also when that one was left at the same speed (a
// plain DLNA stream stops itself once classified, without a stop).
TEST_F(MediaPlayerTest, TheFirstPlayOfANewUriPlaysHoweverTheStreamBeforeEnded)
{
    start(1);
    std::filesystem::copy_file(media(), root() + "/next.ts");
    const uint64_t size = std::filesystem::file_size(media());
    const auto dlna = [&](const std::string& path) {
        mTransfer->setAVTransportURI(mServer.url(path), "DLNA.ORG_OP=01", "video/mpeg", true);
    };
    struct Case {
        const char* name;
        std::function<void()> before;
    };
    const Case cases[] = {
        {"plain DLNA, played while it was classified",
         [&] {
             dlna("main.ts");
             mTransfer->play(1000);
             ASSERT_TRUE(mRecorder->next(kMediaStateDlnaHeaderFinished));
         }},
        {"plain DLNA, played to its end",
         [&] {
             dlna("main.ts");
             ASSERT_TRUE(mRecorder->next(kMediaStateDlnaHeaderFinished));
             mTransfer->play(1000);
             ASSERT_TRUE(mRecorder->next(kMediaStatePlayingNormal));
             ASSERT_TRUE(mRecorder->next(kMediaStateStopped, 60000));
         }},
        {"plain DLNA, still being classified",
         [&] {
             const size_t asked = requests().size();
             dlna("drip/376/main.ts");
             mTransfer->play(1000);
             ASSERT_TRUE(mRecorder->next(kMediaStatePlayingNormal));
             ASSERT_TRUE(requestCount(asked + 1));
         }},
        {"plain DLNA, shorter than its announced length",
         [&] {
             dlna("length/" + std::to_string(size * 2) + "/main.ts");
             mTransfer->play(1000);
             ASSERT_TRUE(mRecorder->next(kMediaStateDlnaHeaderFinished));
         }},
        // A body too short to tell what it holds is no media, whether or
        // not a play came meanwhile.
        {"plain DLNA, cut short before it could be classified",
         [&] {
             dlna("short/564/main.ts");
             ASSERT_TRUE(mRecorder->next(kMediaStateNoMedia));
             EXPECT_EQ(kMediaStateNoMedia, state());
         }},
        {"plain DLNA, played and cut short before it could be classified",
         [&] {
             dlna("short/564/main.ts");
             mTransfer->play(1000);
             ASSERT_TRUE(mRecorder->next(kMediaStateNoMedia));
             EXPECT_EQ(kMediaStateNoMedia, state());
         }},
        {"RVU, played to its end",
         [&] {
             mTransfer->setAVTransportURI(mServer.url("main.ts"), kRvuParameters, "video/mpeg", false);
             mTransfer->play(1000);
             ASSERT_TRUE(mRecorder->next(kMediaStatePlayingNormal));
             ASSERT_TRUE(mRecorder->next(kMediaStateStopped, 60000));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.before();
        if (HasFatalFailure())
            return;
        state();   // what the stream's end set in motion has run
        const size_t speedsUnchanged = logCount(5, "Speed unchanged");
        const size_t asked = requests().size();

        mTransfer->setAVTransportURI(mServer.url("next.ts"), kRvuParameters, "video/mpeg", false);
        mTransfer->play(1000);
        EXPECT_TRUE(mRecorder->next(kMediaStatePlayingNormal));
        EXPECT_EQ(kMediaStatePlayingNormal, state());
        EXPECT_EQ(speedsUnchanged, logCount(5, "Speed unchanged"));
        EXPECT_TRUE(requestCount(asked + 1));
        const std::vector<LoggedRequest> after = requests();
        EXPECT_EQ("GET /next.ts HTTP/1.1", after.size() > asked ? after[asked].requestLine : "none");

        // The next case starts from a stopped player; its own stream leaves it otherwise.
        mTransfer->stop();
        ASSERT_TRUE(mRecorder->next(kMediaStateStopped));
    }

    // So does the classified stream itself: the play that came while it was
    // classified is over, and the next one plays it.
    dlna("main.ts");
    mTransfer->play(1000);
    ASSERT_TRUE(mRecorder->next(kMediaStateDlnaHeaderFinished));
    EXPECT_EQ(kMediaStateStopped, state());
    const size_t asked = requests().size();
    mTransfer->play(1000);
    EXPECT_TRUE(mRecorder->next(kMediaStatePlayingNormal));
    EXPECT_TRUE(requestCount(asked + 1));
}

TEST_F(MediaPlayerTest, SeekWhilePlayingRequestsTheNewTimeWithoutASpeedChange)
{
    start(70);
    SpliceListener splices;
    mTransfer->setNewSpliceActivityListener(&splices);
    mTransfer->setAVTransportURI(mServer.url("drip/65536/main.ts"), kRvuParameters, "video/mpeg", false);
    mTransfer->play(1000);
    ASSERT_TRUE(mRecorder->next(kMediaStatePlayingNormal));
    ASSERT_TRUE(requestCount(1));
    EXPECT_EQ("npt=0.000-", header(requests()[0], "TimeSeekRange.dlna.org"));

    mTransfer->seek(true, 60000);
    ASSERT_TRUE(requestCount(2));
    EXPECT_EQ("npt=60.000-", header(requests()[1], "TimeSeekRange.dlna.org"));
    EXPECT_EQ(kMediaStatePlayingNormal, state());
    EXPECT_TRUE(mRecorder->since().empty());   // still playing: no state reported
    // The restart at the new time is no change of speed; a real one is.
    const std::string speedChange = "splice activity [SpeedChange]";
    EXPECT_EQ(1u, logCount(5, speedChange));   // the first play
    mTransfer->play(500);
    ASSERT_TRUE(mRecorder->next(pavo_mediatransfer::kMediaStatePlayingSlow));
    EXPECT_EQ(2u, logCount(5, speedChange));
    std::lock_guard<std::mutex> guard(splices.lock);
    EXPECT_TRUE(splices.reports.empty());
}

TEST_F(MediaPlayerTest, EachPipelinePostsItsStreamType)
{
    start(3);
    struct Case {
        const char* parameters;
        bool dlna;
        const char* type;
    };
    const Case cases[] = {
        {"DLNA.ORG_OP=01", true, "DLNA"},
        {"DLNA.ORG_PN=MPEG_TS_SD_NA_ISO;RVUALLIANCE.ORG_VPID=256;RVUALLIANCE.ORG_APID=257", false, "SD Stream"},
        {"DLNA.ORG_PN=AVC_TS_HD_NA_ISO;RVUALLIANCE.ORG_VPID=256;RVUALLIANCE.ORG_APID=257", false, "HD Stream"},
        {"DLNA.ORG_PN=HEVC_TS_NA_ISO;RVUALLIANCE.ORG_VPID=256;RVUALLIANCE.ORG_APID=257", false, "H265"},
        {"DLNA.ORG_PN=MPEG_TS_SD_NA_ISO;RVUALLIANCE.ORG_APID=257", false, "Audio Stream"},   // no video PID
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parameters);
        StatusRecorder statuses({pavo_status::kStreamType});
        mTransfer->setAVTransportURI(mServer.url("drip/4096/main.ts"), c.parameters, "video/mpeg", c.dlna);
        EXPECT_EQ(std::vector<std::string>{c.type}, statuses.posted(pavo_status::kStreamType));
        mTransfer->setAVTransportURI("", "", "", false);
        EXPECT_EQ((std::vector<std::string>{c.type, "No Stream"}), statuses.posted(pavo_status::kStreamType));
    }
}

// The caption code picks a subtitle stream through a status; the player
// hands it down and says subtitles are configured.
TEST_F(MediaPlayerTest, TheChosenSubtitlePidReachesThePipeline)
{
    start(3);
    StatusRecorder statuses({pavo_status::kSubtitlesConfigured});
    StatusManager::getInstance(false)->postStatus("Display.CC.Current.Subtitle.PID", "300");
    EXPECT_TRUE(eventually([&] { return statuses.posted(pavo_status::kSubtitlesConfigured) ==
                                        std::vector<std::string>{"Common.Yes"}; }));
}

// A transcode stage that cannot have its buffers is left out, and the
// streams that need it are refused: the transport keeps no URI. Here the DMA
// pool is full but for two buffers when the player starts: the streamer takes
// them, and the MP4 stage gets none.
TEST_F(MediaPlayerTest, AStreamWhoseTranscodeStageGotNoBuffersIsRefused)
{
    SetUpBox(1);
    logging_set_level("MediaPlayer", 5);
    pavo_rendering::IDmaMemService* dma = mRendering->getDmaMemService();
    ASSERT_NE(nullptr, dma);
    ASSERT_TRUE(dma->init(32 * 98432));
    std::vector<Tolvane::SmartPtr<pavo_rendering::IDmaBuffer>> held;
    while (pavo_rendering::IDmaBuffer* buffer = dma->allocateDmaBuffer(98343))
        held.push_back(buffer);
    ASSERT_GE(held.size(), 2u);
    held.resize(held.size() - 2);
    ASSERT_TRUE(mTransfer->init(mRendering));
    ASSERT_TRUE(mRecorder->next(kMediaStateNoMedia));
    EXPECT_TRUE(logged(1, "Mp4TranscodeSink has 0 of its 2 buffers: MP4 streams are refused"));

    mTransfer->setAVTransportURI(mServer.url("clip.mp4"), "DLNA.ORG_OP=01", "video/mp4", true);
    bool hasUri = true;
    MediaState now = kMediaStatePlayingNormal;
    mTransfer->getMediaState(hasUri, now);
    EXPECT_FALSE(hasUri);
    EXPECT_EQ(kMediaStateNoMedia, now);
    EXPECT_EQ(1u, logCount(1, "No transcode stage for Mp4"));

    // A stream that needs no transcoding still plays.
    mTransfer->setAVTransportURI(mServer.url("main.ts"), kRvuParameters, "video/mpeg", false);
    mTransfer->getMediaState(hasUri, now);
    EXPECT_TRUE(hasUri);
    EXPECT_EQ(kMediaStateStopped, now);
}

// One player plays a transport stream, an MP4 file and a transport stream
// again, each to its end: what one stream leaves in the stages is no part of
// the next, and the decoders get the whole of each.
TEST_F(MediaPlayerTest, TransportStreamsAndMp4PlayInTurn)
{
    start(2);
    const std::string clip = root() + "/clip.mp4";
    ASSERT_TRUE(streamtools::run("ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi "
                                 "-i sine=frequency=440:sample_rate=48000 -t 2 -c:v libx264 -g 25 -pix_fmt yuv420p "
                                 "-c:a aac -movflags +faststart " + clip));
    ASSERT_TRUE(streamtools::run("ffmpeg -v error -y -i " + clip + " -map 0:v -c copy -bsf:v h264_mp4toannexb "
                                 "-f h264 " + root() + "/ref.h264"));
    const std::string transport = extract("0:v", "mpeg2video") + eosPackets();
    const std::string mp4 = readFile(root() + "/ref.h264");
    struct Case {
        const char* name;
        std::string uri;
        const char* parameters;
        const char* mime;
        bool dlna;
        const std::string& video;
    };
    const Case cases[] = {
        {"transport stream", mServer.url("main.ts"), kRvuParameters, "video/mpeg", false, transport},
        {"MP4", mServer.url("clip.mp4"), "DLNA.ORG_OP=01", "video/mp4", true, mp4},
        {"transport stream again", mServer.url("main.ts"), kRvuParameters, "video/mpeg", false, transport},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = videoCapture().size();
        mTransfer->setAVTransportURI(c.uri, c.parameters, c.mime, c.dlna);
        mTransfer->play(1000);
        ASSERT_TRUE(mRecorder->next(kMediaStatePlayingNormal));
        ASSERT_TRUE(mRecorder->next(kMediaStateStopped, 60000));
        EXPECT_EQ("END_OF_MEDIA", absTime());
        const std::string video = videoCapture();
        ASSERT_GE(video.size(), before);
        EXPECT_EQ(c.video.size(), video.size() - before);
        EXPECT_TRUE(video.compare(before, std::string::npos, c.video) == 0);
    }
}

// A plain DLNA stream replaced by another while it plays: what the first
// leaves in flight never reaches the second's probe, which finds the second
// stream's own PIDs.
TEST_F(MediaPlayerTest, APlainDlnaStreamSetWhileAnotherPlaysIsClassifiedAsItself)
{
    start(20);
    logging_set_level("StreamClassifier", 5);
    const std::string other = root() + "/other.ts";
    ASSERT_TRUE(streamtools::run("ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi "
                                 "-i sine=frequency=440 -t 2 -c:v mpeg2video -g 12 -c:a ac3 -mpegts_start_pid 0x300 "
                                 "-f mpegts " + other));
    mTransfer->setAVTransportURI(mServer.url("main.ts"), "DLNA.ORG_OP=01", "video/mpeg", true);
    ASSERT_TRUE(mRecorder->next(kMediaStateDlnaHeaderFinished));
    mTransfer->play(1000);
    ASSERT_TRUE(mRecorder->next(kMediaStatePlayingNormal));
    ASSERT_TRUE(requestCount(2));

    mTransfer->setAVTransportURI(mServer.url("other.ts"), "DLNA.ORG_OP=01", "video/mpeg", true);
    // The bound only limits a failure: a probe that never ends waits out the
    // socket's time-out.
    ASSERT_TRUE(mRecorder->next(kMediaStateDlnaHeaderFinished, 60000));
    state();   // the pipeline for it is set up in the same turn
    EXPECT_FALSE(logged(5, "Creating StreamParser, mMime="));
    const pavo_rendering::StreamDefinition& configured = mRendering->getStreamingService()->getStreamInfo();
    EXPECT_EQ(probeId(other, "v"), configured.VideoPid);
    EXPECT_EQ(probeId(other, "a"), configured.AudioPid);
}

// An MP4 file cannot be asked for by time: play after a pause asks for the
// rest of the file from the byte the streamer had reached, and the decoders
// get the file whole, no byte lost and none twice.
TEST_F(MediaPlayerTest, Mp4PlayAfterPauseResumesFromTheByteReached)
{
    start(1);
    const std::string clip = root() + "/clip.mp4";
    ASSERT_TRUE(streamtools::run("ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi "
                                 "-i sine=frequency=440:sample_rate=48000 -t 20 -c:v libx264 -g 25 -pix_fmt yuv420p "
                                 "-c:a aac -b:a 128k -movflags +faststart " + clip));
    // The simulated demux passes the file on at once; the decoder keeps all.
    sim().model<cdisim::AudioDecoderNode>("audiodecoder0")->setRateBufferSize(4 << 20);
    // Each answer sends 512 KiB at once, then a piece per release.
    mTransfer->setAVTransportURI(mServer.url("drip/524288/clip.mp4"), "DLNA.ORG_OP=01", "video/mp4", true);
    mTransfer->play(1000);
    ASSERT_TRUE(mRecorder->next(kMediaStatePlayingNormal));
    ASSERT_TRUE(requestCount(1));
    EXPECT_EQ("", header(requests()[0], "Range"));
    // The file's header has been read: the stage knows its duration.
    ASSERT_TRUE(eventually([&] {
        std::string time, duration;
        mTransfer->getAbsTime(time, duration);
        return !duration.empty();
    }));
    mTransfer->pause();
    ASSERT_TRUE(mRecorder->next(kMediaStatePaused));
    mTransfer->play(1000);
    ASSERT_TRUE(mRecorder->next(kMediaStatePlayingNormal));
    ASSERT_TRUE(requestCount(2));
    unsigned long long offset = 0;
    ASSERT_EQ(1, sscanf(header(requests()[1], "Range").c_str(), "bytes=%llu-", &offset))
        << header(requests()[1], "Range");
    EXPECT_GT(offset, 0u);
    EXPECT_LE(offset, 524288u);
    EXPECT_TRUE(logged(4, "Requesting new transaction for current stream starting at byte [" +
                              std::to_string(offset) + "]"));

    // The pieces go on until the end (a release may go to the first answer,
    // still waiting for one though nobody reads it any more).
    bool stopped = false;
    for (int i = 0; i < 30 && !stopped; ++i) {
        mServer.release();
        stopped = mRecorder->next(kMediaStateStopped, 2000);
    }
    ASSERT_TRUE(stopped);
    EXPECT_EQ("END_OF_MEDIA", absTime());
    EXPECT_EQ(2u, requests().size());

    ASSERT_TRUE(streamtools::run("ffmpeg -v error -y -i " + clip + " -map 0:v -c copy -bsf:v h264_mp4toannexb "
                                 "-f h264 " + root() + "/ref.h264"));
    ASSERT_TRUE(streamtools::run("ffmpeg -v error -y -i " + clip + " -map 0:a -c copy -f adts " + root() +
                                 "/ref.adts"));
    const std::string video = videoCapture();
    const std::string wantedVideo = readFile(root() + "/ref.h264");
    EXPECT_EQ(wantedVideo.size(), video.size());
    EXPECT_TRUE(wantedVideo == video) << "video differs from ffmpeg's Annex B copy";
    const std::string audio = audioCapture();
    const std::string wantedAudio = readFile(root() + "/ref.adts");
    EXPECT_EQ(wantedAudio.size(), audio.size());
    EXPECT_TRUE(wantedAudio == audio) << "audio differs from ffmpeg's ADTS copy";
}

// Read as it arrives, an MP4 file needs its index before its media data;
// one with the index at the end plays nothing and ends stopped, said in the
// log, not waiting for ever.
TEST_F(MediaPlayerTest, AnMp4WithItsIndexAtTheEndEndsStopped)
{
    start(1);
    ASSERT_TRUE(streamtools::run("ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi "
                                 "-i sine=frequency=440:sample_rate=48000 -t 3 -c:v libx264 -pix_fmt yuv420p "
                                 "-c:a aac " + root() + "/late.mp4"));
    mTransfer->setAVTransportURI(mServer.url("late.mp4"), "DLNA.ORG_OP=01", "video/mp4", true);
    mTransfer->play(1000);
    ASSERT_TRUE(mRecorder->next(kMediaStatePlayingNormal));
    ASSERT_TRUE(mRecorder->next(kMediaStateStopped, 60000));
    EXPECT_EQ("END_OF_MEDIA", absTime());
    size_t errors = 0;
    for (const std::string& line : loggedAt(1))
        errors += line.find("comes after its media data") != std::string::npos;
    EXPECT_EQ(1u, errors);
    EXPECT_TRUE(videoCapture().empty());
}

// Fast forward asks for 400 ms of stream time per request, one I-frame each,
// and shows one frame per 200 ms step; rewinding from there reaches the
// start and stops by itself.
TEST_F(MediaPlayerTest, TrickPlayShowsAFramePerStepAndStopsAtTheStart)
{
    start(6);
    mTransfer->setAVTransportURI(mServer.url("main.ts"), kRvuParameters, "video/mpeg", false);
    Tolvane::TestClock clock;
    mTransfer->play(2000);
    ASSERT_TRUE(mRecorder->next(kMediaStatePlayingFast));
    ASSERT_TRUE(requestCount(1));
    EXPECT_EQ("npt=0.000-0.400", header(requests()[0], "TimeSeekRange.dlna.org"));
    EXPECT_EQ("1", header(requests()[0], "frameCount.rvualliance.org"));

    // Each step presents the frame the last request brought and asks for the
    // next 400 ms.
    ASSERT_TRUE(stepUntil(clock, [&] { return logCount(5, "Stepped frame with time") >= 4; }));
    const std::vector<LoggedRequest> asked = requests();
    ASSERT_GE(asked.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        char range[64];
        snprintf(range, sizeof(range), "npt=%u.%03u-%u.%03u", unsigned(i * 400 / 1000), unsigned(i * 400 % 1000),
                 unsigned((i + 1) * 400 / 1000), unsigned((i + 1) * 400 % 1000));
        EXPECT_EQ(range, header(asked[i], "TimeSeekRange.dlna.org"));
    }
    EXPECT_EQ(kMediaStatePlayingFast, state());

    changeSpeed(-2000);
    ASSERT_TRUE(stepUntil(clock, [&] { return !mRecorder->since().empty(); }));
    EXPECT_TRUE(mRecorder->next(kMediaStateStopped));
    EXPECT_TRUE(logged(4, "encountered end of stream - issuing an internal stop"));
    EXPECT_EQ("00:00:00.000", absTime());

    // Only I pictures reached the decoder.
    const std::string capture = root() + "/video.m2v";
    std::ofstream(capture, std::ios::binary) << videoCapture();
    const std::string types = streamtools::output("ffprobe -v error -show_entries frame=pict_type -of csv=p=0 " +
                                                  capture);
    ASSERT_FALSE(types.empty());
    EXPECT_EQ(std::string::npos, types.find_first_of("PB")) << types;
}

// Below twice normal speed the step would be 0 ms: the same request for ever.
TEST_F(MediaPlayerTest, SlowTrickSpeedsStillMoveOneStepPerRequest)
{
    start(3);
    mTransfer->setAVTransportURI(mServer.url("main.ts"), kRvuParameters, "video/mpeg", false);
    Tolvane::TestClock clock;
    mTransfer->play(1500);
    ASSERT_TRUE(mRecorder->next(kMediaStatePlayingFast));
    ASSERT_TRUE(requestCount(1));
    EXPECT_EQ("npt=0.000-0.200", header(requests()[0], "TimeSeekRange.dlna.org"));
}

// Slow rewind asks for 200 ms at a time, and many of those ranges hold no
// I-frame: their empty answers must not hold up the next request. The
// requests follow each other down to the start, where the player stops.
TEST_F(MediaPlayerTest, SlowRewindAsksRangeAfterRangeDownToTheStart)
{
    start(3);
    mTransfer->setAVTransportURI(mServer.url("main.ts"), kRvuParameters, "video/mpeg", false);
    mTransfer->seek(true, 2900);
    Tolvane::TestClock clock;
    mTransfer->play(-500);
    ASSERT_TRUE(mRecorder->next(kMediaStatePlayingFast));
    ASSERT_TRUE(stepUntil(clock, [&] { return !mRecorder->since().empty(); }));
    EXPECT_TRUE(mRecorder->next(kMediaStateStopped));
    EXPECT_TRUE(logged(4, "encountered end of stream - issuing an internal stop"));

    // The last one, down to 0, may be cut short by the stop before the
    // server sees it.
    const std::vector<LoggedRequest> asked = requests();
    ASSERT_GE(asked.size(), 14u);
    ASSERT_LE(asked.size(), 15u);
    for (size_t i = 0; i < asked.size(); ++i) {
        SCOPED_TRACE(i);
        const unsigned from = 2900 - 200 * unsigned(i);
        const unsigned to = from > 200 ? from - 200 : 0;
        char range[64];
        snprintf(range, sizeof(range), "npt=%u.%03u-%u.%03u", from / 1000, from % 1000, to / 1000, to % 1000);
        EXPECT_EQ(range, header(asked[i], "TimeSeekRange.dlna.org"));
    }
    EXPECT_GT(logCount(2, "FrameMap is unexpectedly empty"), 0u);   // the case at stake came up
}

TEST_F(MediaPlayerTest, OneHttpErrorStopsAndResumesAtTheSameTime)
{
    start(3);
    // The second request of the stream fails.
    mTransfer->setAVTransportURI(mServer.url("fail/500/2/drip/65536/main.ts"), kRvuParameters, "video/mpeg",
                                 false);
    mTransfer->play(1000);
    ASSERT_TRUE(mRecorder->next(kMediaStatePlayingNormal));
    ASSERT_TRUE(requestCount(1));
    mTransfer->seek(true, 1000);
    ASSERT_TRUE(mRecorder->next(kMediaStateStopped));
    ASSERT_TRUE(mRecorder->next(kMediaStatePlayingNormal));
    ASSERT_TRUE(requestCount(3));
    const std::vector<LoggedRequest> asked = requests();
    EXPECT_EQ("npt=1.000-", header(asked[1], "TimeSeekRange.dlna.org"));
    EXPECT_EQ("npt=1.000-", header(asked[2], "TimeSeekRange.dlna.org"));
    EXPECT_TRUE(logged(1, "received error 500, closing stream"));
}

// A server that fails every request is asked again at once, after 1 s and
// after 2 s; then the player stays stopped.
TEST_F(MediaPlayerTest, HttpErrorsWithoutDataRestartThreeTimesThenStayStopped)
{
    start(3);
    mTransfer->setAVTransportURI(mServer.url("status/500/main.ts"), kRvuParameters, "video/mpeg", false);
    Tolvane::TestClock clock;
    mTransfer->play(1000);
    // The clock steps only once the player has armed the delayed restart.
    ASSERT_TRUE(waitForLog(4, "restart 2 at speed 1000 in 1000 ms"));
    state();   // the player's thread has finished arming it
    EXPECT_EQ(2u, requests().size());   // the first and the restart at once
    clock.advance(999);
    state();
    EXPECT_EQ(2u, requests().size());
    clock.advance(1);
    ASSERT_TRUE(waitForLog(4, "restart 3 at speed 1000 in 2000 ms"));
    state();
    EXPECT_EQ(3u, requests().size());
    clock.advance(1999);
    state();
    EXPECT_EQ(3u, requests().size());
    clock.advance(1);
    ASSERT_TRUE(requestCount(4));
    ASSERT_TRUE(eventually([&] { return logged(1, "3 restarts after HTTP errors without data; staying stopped"); }));
    clock.advance(60000);
    EXPECT_EQ(kMediaStateStopped, state());
    EXPECT_EQ(4u, requests().size());
    // A play from outside starts afresh.
    mTransfer->play(1000);
    ASSERT_TRUE(requestCount(6));
}

// Paused, an absolute seek fetches from the new time and shows the frame
// there once enough of the answer has arrived; the player stays paused.
TEST_F(MediaPlayerTest, AbsoluteSeekWhilePausedShowsTheFrameThereAndStaysPaused)
{
    start(3);
    ASSERT_TRUE(streamtools::run("ffmpeg -v error -y -f lavfi -i testsrc2=size=720x480:rate=25 -t 10 "
                                 "-c:v mpeg2video -b:v 6M -minrate 6M -maxrate 6M -bufsize 2M -g 12 -f mpegts " +
                                 media()));
    // Each answer sends its first 2 MB at once, then holds the rest back.
    mTransfer->setAVTransportURI(mServer.url("drip/2097152/main.ts"),
                                 "DLNA.ORG_PN=MPEG_TS_SD_NA_ISO;RVUALLIANCE.ORG_VPID=256", "video/mpeg", false);
    mTransfer->play(1000);
    ASSERT_TRUE(mRecorder->next(kMediaStatePlayingNormal));
    mTransfer->pause();
    ASSERT_TRUE(mRecorder->next(kMediaStatePaused));
    mTransfer->seek(true, 4000);
    ASSERT_TRUE(requestCount(2));
    EXPECT_EQ("npt=4.000-", header(requests()[1], "TimeSeekRange.dlna.org"));
    EXPECT_TRUE(logged(4, "Time seek discontinuity"));
    // The step at the new time is reported as paused once more.
    ASSERT_TRUE(mRecorder->next(kMediaStatePaused));
    EXPECT_TRUE(logged(4, "Step and inform state change to paused"));
    EXPECT_EQ(kMediaStatePaused, state());
}

TEST_F(MediaPlayerTest, RelativeSeekStepsOneFrameWhilePausedOnly)
{
    start(3);
    mTransfer->setAVTransportURI(mServer.url("drip/65536/main.ts"), kRvuParameters, "video/mpeg", false);
    Tolvane::TestClock clock;
    mTransfer->play(1000);
    ASSERT_TRUE(mRecorder->next(kMediaStatePlayingNormal));
    mTransfer->seek(false, 0);
    EXPECT_EQ(kMediaStatePlayingNormal, state());
    EXPECT_TRUE(logged(1, "Can not frame seek from non-paused state"));

    mTransfer->pause();
    ASSERT_TRUE(mRecorder->next(kMediaStatePaused));
    const std::string before = absTime();
    mTransfer->seek(false, 0);
    ASSERT_TRUE(mRecorder->next(kMediaStatePaused));   // reported again for the step
    EXPECT_TRUE(logged(4, "Frame step seek"));
    uint32_t was = 0;
    uint32_t now = 0;
    ASSERT_TRUE(parseTime(before, was));
    ASSERT_TRUE(parseTime(absTime(), now));
    EXPECT_EQ(was + 33, now);
}

} // namespace

// Ad splicing in the player through the media-transfer module, on the
// simulated box with the DLNA test server: a break of two short ads whose
// PIDs differ from the main stream's, announced trigger first, on the
// decoder's PTS trigger and on the splicing stage's.

#include "PlayerBox.h"

#include "cdi/cdi_videodecoder.h"
#include "cdisim/DemuxInputNode.h"
#include "platform/SimulatedPlatformSettings.h"

#include <json/json.h>

#include "kz/Clock.h"

#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>

using namespace mediatransfer_test;
using pavo_mediatransfer::AuxStreamPlaylist;
using pavo_mediatransfer::kMediaStateNoMedia;
using pavo_mediatransfer::kMediaStatePlayingNormal;

namespace {

constexpr char kRvuParameters[] =
    "DLNA.ORG_PN=MPEG_TS_SD_NA_ISO;RVUALLIANCE.ORG_VPID=256;RVUALLIANCE.ORG_APID=257;DLNA.ORG_OP=10";

// Every splice activity document, parsed.
class SpliceRecorder final : public pavo_mediatransfer::INewSpliceActivityListener
{
public:
    void handleNewSpliceActivity(const std::string& json) override
    {
        std::lock_guard<std::mutex> guard(mLock);
        if (json.empty())
            return;   // "no activity"
        Json::Value value;
        Json::CharReaderBuilder builder;
        std::string errors;
        std::istringstream in(json);
        if (!Json::parseFromStream(builder, in, &value, &errors))
            value = Json::Value("unparsable: " + json);
        mReports.push_back(value);
    }
    void clearStreamSplicingActivity() override {}
    void clear()
    {
        std::lock_guard<std::mutex> guard(mLock);
        mReports.clear();
    }
    std::vector<Json::Value> reports()
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mReports;
    }

private:
    std::mutex mLock;
    std::vector<Json::Value> mReports;
};

std::string header(const LoggedRequest& request, const char* name)
{
    for (const auto& field : request.headers)
        if (strcasecmp(field.first.c_str(), name) == 0)
            return field.second;
    return "";
}

// "hh:mm:ss.mmm" of a request's TimeSeekRange start, in ms; -1 without one.
long seekStartMs(const LoggedRequest& request)
{
    for (const auto& field : request.headers) {
        if (strcasecmp(field.first.c_str(), "TimeSeekRange.dlna.org") != 0)
            continue;
        unsigned s = 0, ms = 0;
        if (sscanf(field.second.c_str(), "npt=%u.%u-", &s, &ms) == 2)
            return static_cast<long>(s) * 1000 + ms;
    }
    return -1;
}

class AdSplicingTest : public PlayerBox
{
protected:
    void start(const std::string& platform)
    {
        SetUpBox(16);
        mSplices.clear();
        writeBoxFile("/platform.json", platform);
        Tolvane::SimulatedPlatformSettings::reload();
        // Two ads of two seconds, each with PIDs of its own.
        for (int i = 1; i <= 2; ++i) {
            const std::string file = root() + "/ad" + std::to_string(i) + ".ts";
            if (!streamtools::run("ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi "
                                  "-i sine=frequency=880 -t 2 -c:v mpeg2video -g 12 -c:a ac3 "
                                  "-mpegts_start_pid " + std::to_string(0x100 + 0x100 * i) + " -f mpegts " + file))
                PAVO_MISSING_PREREQUISITE("ffmpeg could not make the ads");
        }
        ASSERT_TRUE(mTransfer->init(mRendering));
        ASSERT_TRUE(mRecorder->next(kMediaStateNoMedia));
        logging_set_level("MediaPlayer", 6);
        mTransfer->setNewSpliceActivityListener(&mSplices);
    }
    void TearDown() override
    {
        if (mTransfer)
            mTransfer->setNewSpliceActivityListener(nullptr);
        PlayerBox::TearDown();
    }

    // The first and last video PTS of a file, by ffprobe.
    static void videoPtsRange(const std::string& file, uint64_t& first, uint64_t& last)
    {
        std::istringstream lines(streamtools::output(
            "ffprobe -v error -select_streams v:0 -show_entries packet=pts -of csv=p=0 " + file));
        std::string line;
        first = UINT64_MAX;
        last = 0;
        while (std::getline(lines, line)) {
            const uint64_t pts = std::strtoull(line.c_str(), nullptr, 10);
            first = std::min(first, pts);
            last = std::max(last, pts);
        }
    }

    Tolvane::SmartPtr<AuxStreamPlaylist> ad(int i)
    {
        const std::string file = root() + "/ad" + std::to_string(i) + ".ts";
        Tolvane::SmartPtr<AuxStreamPlaylist> entry(new AuxStreamPlaylist());
        entry->auxStreamId = 100 + i;
        entry->auxStreamUrl = mServer.url("ad" + std::to_string(i) + ".ts");
        entry->auxStreamVideoPid = probeId(file, "v");
        entry->auxStreamAudioPid = probeId(file, "a");
        entry->profileName = "MPEG_TS_SD_NA_ISO";
        uint64_t first = 0, last = 0;
        videoPtsRange(file, first, last);
        entry->auxStreamLastPtsHigh = static_cast<uint32_t>(last >> 32);
        entry->auxStreamLastPtsLow = static_cast<uint32_t>(last);
        entry->auxStreamDuration = "00:00:02.000";
        entry->playlistIndex = i - 1;
        return entry;
    }

    // The video PIDs the demux was set to, in order, repeats folded.
    std::vector<uint32_t> videoPidsSet(const std::vector<uint32_t>& known)
    {
        std::vector<uint32_t> pids;
        for (const std::string& line : sim().traceLines()) {
            if (line.find("DEMUX_TPID_FILTER_SET_TPID") == std::string::npos)
                continue;
            for (uint32_t pid : known) {
                const std::string text = std::to_string(pid);
                const size_t at = line.rfind("} = ");
                const size_t open = line.rfind('{', at);
                if (at == std::string::npos || open == std::string::npos)
                    continue;
                if (line.substr(open + 1, at - open - 1) == text && (pids.empty() || pids.back() != pid))
                    pids.push_back(pid);
            }
        }
        return pids;
    }

    // Plays main.ts with a break of the ads (both by default) at 4 s,
    // announced trigger first.
    void playWithBreak(Tolvane::vector<Tolvane::SmartPtr<AuxStreamPlaylist>> ads = {})
    {
        uint64_t first = 0, last = 0;
        videoPtsRange(media(), first, last);
        const uint64_t trigger = first + 4 * 90000;
        mTransfer->setAVTransportURI(mServer.url("main.ts"), kRvuParameters, "video/mpeg", false);
        mTransfer->setBreakAuxStreamTrigger(1, static_cast<uint32_t>(trigger >> 32), static_cast<uint32_t>(trigger));
        if (ads.empty()) {
            ads.push_back(ad(1));
            ads.push_back(ad(2));
        }
        mTransfer->setBreakAuxStreamPlaylist(1, "00:00:04.000", "NOEXPIRATION", ads);
        mTransfer->play(1000);
        EXPECT_TRUE(mRecorder->next(kMediaStatePlayingNormal));
    }

    // Plays until the first ad plays; returns the number of requests made
    // by then.
    size_t playIntoFirstAd(Tolvane::vector<Tolvane::SmartPtr<AuxStreamPlaylist>> ads = {})
    {
        playWithBreak(ads);
        EXPECT_TRUE(eventually([&] { return !mSplices.reports().empty(); }, 30000));
        const std::vector<Json::Value> reports = mSplices.reports();
        EXPECT_EQ(1u, reports.size());
        if (!reports.empty()) {
            EXPECT_EQ("SpliceIn", reports[0]["Type"].asString());
            EXPECT_EQ(101, reports[0]["AuxStreamID"].asInt());
        }
        return mServer.requests().size();
    }

    // "Type AuxStreamID" of each splice report, in order.
    std::vector<std::string> spliceReports()
    {
        std::vector<std::string> seen;
        for (const Json::Value& r : mSplices.reports())
            seen.push_back(r["Type"].asString() + " " + std::to_string(r["AuxStreamID"].asInt()));
        return seen;
    }

    // The files asked for from request `from` on.
    std::vector<std::string> filesAsked(size_t from)
    {
        std::vector<std::string> files;
        const std::vector<LoggedRequest> asked = mServer.requests();
        for (size_t i = from; i < asked.size(); ++i) {
            const std::string& line = asked[i].requestLine;
            const size_t slash = line.rfind('/', line.find(" HTTP/"));
            files.push_back(line.substr(slash + 1, line.find(' ', slash) - slash - 1));
        }
        return files;
    }

    // Announces the break of both ads at 4 s, trigger first.
    void announceBreakAtFourSeconds(const char* expiration = "NOEXPIRATION")
    {
        uint64_t first = 0, last = 0;
        videoPtsRange(media(), first, last);
        const uint64_t trigger = first + 4 * 90000;
        mTransfer->setBreakAuxStreamTrigger(1, static_cast<uint32_t>(trigger >> 32), static_cast<uint32_t>(trigger));
        Tolvane::vector<Tolvane::SmartPtr<AuxStreamPlaylist>> ads;
        ads.push_back(ad(1));
        ads.push_back(ad(2));
        mTransfer->setBreakAuxStreamPlaylist(1, "00:00:04.000", expiration, ads);
    }

    size_t logCount(int level, const std::string& prefix)
    {
        size_t n = 0;
        for (const std::string& line : loggedAt(level))
            n += line.compare(0, prefix.size(), prefix) == 0;
        return n;
    }

    void syncWithPlayer()
    {
        bool hasUri = false;
        pavo_mediatransfer::MediaState now = kMediaStateNoMedia;
        mTransfer->getMediaState(hasUri, now);
    }

    // Trick answers the player has taken in: frame maps, and maps that came
    // empty.
    size_t answers()
    {
        return logCount(5, "frame map of") + logCount(2, "FrameMap is unexpectedly empty");
    }

    // Steps the test clock by the I-frame period until the condition holds;
    // each step once every request the server has seen is answered (bounded:
    // a request cut short by a splice is never answered) and the player has
    // handled the step before.
    bool stepUntil(Tolvane::TestClock& clock, const std::function<bool()>& condition, int steps = 150)
    {
        for (int i = 0; i < steps; ++i) {
            if (condition())
                return true;
            eventually([&] { return answers() >= mServer.requests().size(); }, 5000);
            clock.advance(200);
            syncWithPlayer();
        }
        return condition();
    }

    // Plays into a break whose first ad's answer the server holds back until
    // released, and then fails with 500. Returns once the player has spliced
    // to the ad: the request that pre-buffered it plays it.
    void playIntoAHeldFailingAd()
    {
        Tolvane::vector<Tolvane::SmartPtr<AuxStreamPlaylist>> ads;
        ads.push_back(ad(1));
        ads.push_back(ad(2));
        ads[0]->auxStreamUrl = mServer.url("hold/fail/500/1/ad1.ts");
        playWithBreak(ads);
        ASSERT_TRUE(waitForLog(4, "Pre-Buffering Auxiliary stream uri [" + ads[0]->auxStreamUrl + "]", 30000));
        ASSERT_TRUE(eventually([&] { return filesAsked(0).size() == 2; }));
        EXPECT_EQ((std::vector<std::string>{"main.ts", "ad1.ts"}), filesAsked(0));
        syncWithPlayer();   // the splice ran in the same turn as the line above
    }

    size_t logCountContaining(int level, const std::string& text)
    {
        size_t n = 0;
        for (const std::string& line : loggedAt(level))
            n += line.find(text) != std::string::npos;
        return n;
    }

    SpliceRecorder mSplices;
};

// The break comes 8 s into the main stream; its trigger arrives before its
// playlist. Main, ad 1, ad 2 and main again reach the demux, SpliceIn and
// SpliceOut alternate with IDs one apart, and the main stream comes back at
// the break's splice-in position. The break is announced before play, so
// that the splicing stage is armed before the data at the trigger passes it.
TEST_F(AdSplicingTest, ABreakOfTwoAdsPlaysBetweenMainStreamParts)
{
    struct Case {
        const char* platform;
        const char* path;
    };
    const Case cases[] = {
        {"{}", "decoder trigger"},
        {R"({"hasHWPtsTrigger": false})", "splicing stage"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        start(c.platform);
        uint64_t first = 0, last = 0;
        videoPtsRange(media(), first, last);
        const uint64_t trigger = first + 8 * 90000;
        mTransfer->setAVTransportURI(mServer.url("main.ts"), kRvuParameters, "video/mpeg", false);
        mTransfer->setBreakAuxStreamTrigger(1, static_cast<uint32_t>(trigger >> 32), static_cast<uint32_t>(trigger));
        Tolvane::vector<Tolvane::SmartPtr<AuxStreamPlaylist>> ads;
        ads.push_back(ad(1));
        ads.push_back(ad(2));
        mTransfer->setBreakAuxStreamPlaylist(1, "00:00:08.000", "NOEXPIRATION", ads);
        ASSERT_TRUE(waitForLog(4, "Replacing breakID [1]"));
        mTransfer->play(1000);
        ASSERT_TRUE(mRecorder->next(kMediaStatePlayingNormal));

        // Back on the main stream after the break: a request at 12 s.
        ASSERT_TRUE(eventually([&] {
            const std::vector<LoggedRequest> asked = mServer.requests();
            return asked.size() >= 4 && asked.back().requestLine.find("main.ts") != std::string::npos;
        }, 60000));
        const std::vector<LoggedRequest> asked = mServer.requests();
        std::vector<std::string> files;
        for (const LoggedRequest& r : asked)
            files.push_back(r.requestLine);
        ASSERT_EQ(4u, asked.size()) << ::testing::PrintToString(files);
        EXPECT_NE(std::string::npos, asked[1].requestLine.find("/ad1.ts"));
        EXPECT_NE(std::string::npos, asked[2].requestLine.find("/ad2.ts"));
        EXPECT_EQ(12000, seekStartMs(asked[3]));

        const uint32_t mainPid = probeId(media(), "v");
        const uint32_t ad1 = probeId(root() + "/ad1.ts", "v");
        const uint32_t ad2 = probeId(root() + "/ad2.ts", "v");
        EXPECT_TRUE(eventually([&] { return videoPidsSet({mainPid, ad1, ad2}).size() >= 4; }, 20000));
        EXPECT_EQ((std::vector<uint32_t>{mainPid, ad1, ad2, mainPid}), videoPidsSet({mainPid, ad1, ad2}));

        const std::vector<Json::Value> reports = mSplices.reports();
        ASSERT_EQ(4u, reports.size());
        const char* types[] = {"SpliceIn", "SpliceOut", "SpliceIn", "SpliceOut"};
        const int auxIds[] = {101, 101, 102, 102};
        for (size_t i = 0; i < reports.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(types[i], reports[i]["Type"].asString());
            EXPECT_EQ(1, reports[i]["BreakID"].asInt());
            EXPECT_EQ(auxIds[i], reports[i]["AuxStreamID"].asInt());
            EXPECT_EQ(reports[0]["ID"].asUInt() + i, reports[i]["ID"].asUInt());
        }
        TearDown();
    }
}

// A trigger that comes while playing, before its playlist, is still there
// after a monitor pass has checked for expired breaks, and its break plays
// once the playlist follows.
TEST_F(AdSplicingTest, ATriggerWaitsForItsPlaylist)
{
    start("{}");
    cdisim::VideoDecoderNode* video = sim().model<cdisim::VideoDecoderNode>("videodecoder0");
    uint64_t first = 0, last = 0;
    videoPtsRange(media(), first, last);
    const uint64_t trigger = first + 8 * 90000;
    // Pictures and the monitor's passes move on the step clock: in real time
    // the stream may pass the trigger before the playlist is in.
    sim().useStepClock(true);
    mTransfer->setAVTransportURI(mServer.url("main.ts"), kRvuParameters, "video/mpeg", false);
    mTransfer->play(1000);
    ASSERT_TRUE(mRecorder->next(kMediaStatePlayingNormal));
    mTransfer->setBreakAuxStreamTrigger(1, static_cast<uint32_t>(trigger >> 32), static_cast<uint32_t>(trigger));
    ASSERT_TRUE(waitForLog(4, "Received trigger information before the playlist"));
    cdisim::DemuxInputNode* input = sim().model<cdisim::DemuxInputNode>("demux0/input0");
    const uint64_t total = std::filesystem::file_size(media()) + 5 * 188;
    ASSERT_TRUE(eventually([&] { return input->received() >= total && video->status().running; }, 60000));

    // The monitor's pass sees the stream on a picture before the trigger.
    sim().advance(40);
    ASSERT_TRUE(eventually([&] { return video->status().presented > 0; }, 60000));
    const std::string pass = "Current playlist is NULL, check for another";
    const size_t passes = logCount(6, pass);
    sim().advance(5000 - 40);
    ASSERT_TRUE(eventually([&] { return logCount(6, pass) > passes; }, 60000));
    ASSERT_LT(video->status().pts, trigger);
    Tolvane::vector<Tolvane::SmartPtr<AuxStreamPlaylist>> ads;
    ads.push_back(ad(1));
    ads.push_back(ad(2));
    mTransfer->setBreakAuxStreamPlaylist(1, "00:00:08.000", "NOEXPIRATION", ads);
    EXPECT_TRUE(waitForLog(4, "Replacing breakID [1]", 60000));

    const std::string preBuffering = "Pre-Buffering Auxiliary stream uri [" + mServer.url("ad1.ts") + "]";
    for (int step = 0; step < 400 && !logged(4, preBuffering); ++step) {
        sim().advance(40);
        syncWithPlayer();
    }
    EXPECT_TRUE(waitForLog(4, preBuffering, 60000));
}

// Fast forward inside an ad is reported once as a speed change and asks the
// ad's server for I-frame ranges of the ad's own times.
TEST_F(AdSplicingTest, TrickPlayInsideAnAdAsksForTheAdsRanges)
{
    start("{}");
    const size_t before = playIntoFirstAd();
    ASSERT_EQ(2u, before);
    mTransfer->play(2000);
    ASSERT_TRUE(mRecorder->next(pavo_mediatransfer::kMediaStatePlayingFast));
    ASSERT_TRUE(eventually([&] { return mServer.requests().size() > before; }));
    const LoggedRequest trick = mServer.requests()[before];
    EXPECT_NE(std::string::npos, trick.requestLine.find("/ad1.ts")) << trick.requestLine;
    std::string range, frames;
    for (const auto& field : trick.headers) {
        if (strcasecmp(field.first.c_str(), "TimeSeekRange.dlna.org") == 0)
            range = field.second;
        if (strcasecmp(field.first.c_str(), "frameCount.rvualliance.org") == 0)
            frames = field.second;
    }
    unsigned fromS = 0, fromMs = 0, toS = 0, toMs = 0;
    ASSERT_EQ(4, sscanf(range.c_str(), "npt=%u.%u-%u.%u", &fromS, &fromMs, &toS, &toMs)) << range;
    const unsigned from = fromS * 1000 + fromMs;
    const unsigned to = toS * 1000 + toMs;
    EXPECT_LT(from, 2000u);          // inside the two-second ad, not the main timeline
    EXPECT_EQ(from + 400, to);       // one I-frame interval of 2x
    EXPECT_EQ("1", frames);
    const std::vector<Json::Value> reports = mSplices.reports();
    ASSERT_EQ(2u, reports.size());
    EXPECT_EQ("SpeedChange", reports[1]["Type"].asString());
    EXPECT_EQ(101, reports[1]["AuxStreamID"].asInt());
    EXPECT_EQ(reports[0]["ID"].asUInt() + 1, reports[1]["ID"].asUInt());
}

// A seek from inside an ad to a time before the break leaves the break: the
// ad is reported left and the main stream is asked for the time sought.
TEST_F(AdSplicingTest, ASeekBehindTheBreakReturnsToTheMainStream)
{
    start("{}");
    const size_t before = playIntoFirstAd();
    ASSERT_EQ(2u, before);
    mTransfer->seek(true, 2000);
    ASSERT_TRUE(eventually([&] {
        const std::vector<LoggedRequest> asked = mServer.requests();
        return asked.size() > before && asked.back().requestLine.find("/main.ts") != std::string::npos;
    }));
    const std::vector<LoggedRequest> asked = mServer.requests();
    EXPECT_EQ(2000, seekStartMs(asked.back()));
    for (size_t i = before; i < asked.size(); ++i)
        EXPECT_EQ(std::string::npos, asked[i].requestLine.find("/ad")) << asked[i].requestLine;
    const std::vector<Json::Value> reports = mSplices.reports();
    ASSERT_EQ(2u, reports.size());
    EXPECT_EQ("SpliceOut", reports[1]["Type"].asString());
    EXPECT_EQ(101, reports[1]["AuxStreamID"].asInt());
    EXPECT_EQ(pavo_mediatransfer::kMediaStatePlayingNormal, mRecorder->states().back());
}

// A playlist that comes after its splice-out position is kept but ignored:
// the stream plays on without the ads; once a seek takes the time out of the
// break's window the break counts again and its ads play.
TEST_F(AdSplicingTest, APlaylistAfterItsSpliceOutPositionIsIgnoredUntilTheTimeLeavesIt)
{
    start("{}");
    uint64_t first = 0, last = 0;
    videoPtsRange(media(), first, last);
    const uint64_t trigger = first + 2 * 90000;
    mTransfer->setAVTransportURI(mServer.url("main.ts"), kRvuParameters, "video/mpeg", false);
    mTransfer->seek(true, 3000);   // stopped: only the time moves
    mTransfer->setBreakAuxStreamTrigger(1, static_cast<uint32_t>(trigger >> 32), static_cast<uint32_t>(trigger));
    Tolvane::vector<Tolvane::SmartPtr<AuxStreamPlaylist>> ads;
    ads.push_back(ad(1));
    ads.push_back(ad(2));
    mTransfer->setBreakAuxStreamPlaylist(1, "00:00:02.000", "NOEXPIRATION", ads);
    ASSERT_TRUE(waitForLog(2, "Playlist received after BreakSpliceOutPosition. Ignoring Playist."));
    mTransfer->play(1000);
    ASSERT_TRUE(mRecorder->next(kMediaStatePlayingNormal));
    ASSERT_TRUE(eventually([&] { return mServer.requests().size() == 1; }));
    EXPECT_EQ(3000, seekStartMs(mServer.requests()[0]));

    mTransfer->seek(true, 0);
    ASSERT_TRUE(eventually([&] {
        for (const LoggedRequest& r : mServer.requests())
            if (r.requestLine.find("/ad1.ts") != std::string::npos)
                return true;
        return false;
    }, 30000));
    std::vector<std::string> asked;
    for (const LoggedRequest& r : mServer.requests())
        asked.push_back(r.requestLine);
    ASSERT_GE(asked.size(), 3u);
    EXPECT_EQ(0, seekStartMs(mServer.requests()[1])) << ::testing::PrintToString(asked);
    EXPECT_NE(std::string::npos, asked[2].find("/ad1.ts")) << ::testing::PrintToString(asked);
}

// Fast forward through the main stream over a break: the main stream's
// frames that fall in the break's window are dropped, not shown, and the
// next request enters the break; both ads' own frames are shown, and after
// the break the main stream's frames again.
TEST_F(AdSplicingTest, TrickPlayReachingABreakDropsTheMainFramesInsideIt)
{
    start("{}");
    mTransfer->setAVTransportURI(mServer.url("main.ts"), kRvuParameters, "video/mpeg", false);
    announceBreakAtFourSeconds();
    ASSERT_TRUE(waitForLog(4, "Replacing breakID [1]"));
    Tolvane::TestClock clock;
    mTransfer->play(2000);
    ASSERT_TRUE(mRecorder->next(pavo_mediatransfer::kMediaStatePlayingFast));

    // The frame lines in order: shown (time) and dropped (-1 - time).
    const std::string stepped = "Stepped frame with time [";
    const std::string dropped = "Dropping trickplay frame because it overlaps with an inserted ad: ";
    auto frames = [&] {
        std::vector<long> times;
        for (const std::string& line : loggedAt(5)) {
            if (line.compare(0, stepped.size(), stepped) == 0)
                times.push_back(std::atol(line.c_str() + stepped.size()));
            else if (line.compare(0, dropped.size(), dropped) == 0)
                times.push_back(-1 - std::atol(line.c_str() + dropped.size()));
        }
        return times;
    };
    ASSERT_TRUE(stepUntil(clock, [&] {
        const std::vector<long> times = frames();
        return !times.empty() && times.back() >= 8400;
    })) << ::testing::PrintToString(frames());

    const std::vector<long> times = frames();
    SCOPED_TRACE(::testing::PrintToString(times));
    size_t firstDrop = times.size();
    size_t lastDrop = 0;
    for (size_t i = 0; i < times.size(); ++i)
        if (times[i] < 0) {
            firstDrop = std::min(firstDrop, i);
            lastDrop = i;
            EXPECT_GE(-1 - times[i], 4000);   // every dropped frame lies in the window
            EXPECT_LT(-1 - times[i], 8000);
        }
    ASSERT_LT(firstDrop, times.size());
    EXPECT_GT(firstDrop, 4u);
    for (size_t i = 0; i < firstDrop; ++i)
        EXPECT_LT(times[i], 4000);   // before it, the main stream's frames are shown
    // After it the ads' frames, on the main timeline, then the main stream's.
    ASSERT_LT(lastDrop + 1, times.size());
    EXPECT_GE(times[lastDrop + 1], 4000);
    EXPECT_LT(times[lastDrop + 1], 8000);

    // The main stream is asked for ranges up to the one whose frame was
    // dropped; then the ads for their own times, one after the other; then
    // the main stream after the break.
    const std::vector<LoggedRequest> asked = mServer.requests();
    std::vector<std::string> files;
    for (const LoggedRequest& r : asked)
        files.push_back(r.requestLine + " " + header(r, "TimeSeekRange.dlna.org"));
    SCOPED_TRACE(::testing::PrintToString(files));
    std::vector<std::string> order;   // the files in order, repeats folded
    for (const LoggedRequest& r : asked) {
        const std::string file = r.requestLine.substr(r.requestLine.find('/') + 1, 7);
        if (order.empty() || order.back() != file)
            order.push_back(file);
        if (file == "ad1.ts " || file == "ad2.ts ") {
            EXPECT_LT(seekStartMs(r), 2000) << r.requestLine;
        }
    }
    EXPECT_EQ((std::vector<std::string>{"main.ts", "ad1.ts ", "ad2.ts ", "main.ts"}), order);
    size_t firstAd = 0;
    while (firstAd < asked.size() && asked[firstAd].requestLine.find("/main.ts") != std::string::npos)
        ++firstAd;
    ASSERT_GT(firstAd, 0u);
    EXPECT_GE(seekStartMs(asked[firstAd - 1]), 3600);
    EXPECT_LT(seekStartMs(asked[firstAd - 1]), 8000);
    EXPECT_GE(seekStartMs(asked.back()), 8000);
}

// Paused inside the first ad, an absolute seek to a time in the break
// fetches the ad that holds it from the time relative to that ad, stays
// paused, and shows the time on the main timeline.
TEST_F(AdSplicingTest, ASeekWhilePausedInsideAnAdFetchesTheAdHoldingTheTime)
{
    start("{}");
    const size_t before = playIntoFirstAd();
    ASSERT_EQ(2u, before);
    mTransfer->pause();
    ASSERT_TRUE(mRecorder->next(pavo_mediatransfer::kMediaStatePaused));

    struct Case {
        int32_t seekMs;
        const char* file;
        long adMs;
    };
    const Case cases[] = {
        {5000, "/ad1.ts", 1000},   // later in the same ad
        {6500, "/ad2.ts", 500},    // into the next one
    };
    size_t count = before;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seekMs);
        const size_t logs = logCount(4, "Time seek discontinuity");
        mTransfer->seek(true, c.seekMs);
        ASSERT_TRUE(eventually([&] { return mServer.requests().size() > count; }));
        count = mServer.requests().size();
        const LoggedRequest asked = mServer.requests().back();
        EXPECT_NE(std::string::npos, asked.requestLine.find(c.file)) << asked.requestLine;
        EXPECT_EQ(c.adMs, seekStartMs(asked));
        EXPECT_EQ(logs + 1, logCount(4, "Time seek discontinuity"));
        // The step at the new time is reported paused once more.
        ASSERT_TRUE(mRecorder->next(pavo_mediatransfer::kMediaStatePaused));
        // The answer starts at the I picture before the time sought: the
        // time shown is that picture's on the main timeline.
        long shown = -1;
        EXPECT_TRUE(eventually([&] {
            std::string time, duration;
            mTransfer->getAbsTime(time, duration);
            unsigned h = 0, m = 0, sec = 0, ms = 0;
            if (sscanf(time.c_str(), "%u:%u:%u.%u", &h, &m, &sec, &ms) == 4)
                shown = ((h * 60 + m) * 60 + sec) * 1000L + ms;
            return shown > c.seekMs - 480 && shown <= c.seekMs;
        })) << shown;
        bool hasUri = false;
        pavo_mediatransfer::MediaState now = kMediaStateNoMedia;
        mTransfer->getMediaState(hasUri, now);
        EXPECT_EQ(pavo_mediatransfer::kMediaStatePaused, now);
    }
    // Leaving the first ad for the second is reported.
    const std::vector<Json::Value> reports = mSplices.reports();
    std::vector<std::string> seen;
    for (const Json::Value& r : reports)
        seen.push_back(r["Type"].asString() + " " + std::to_string(r["AuxStreamID"].asInt()));
    EXPECT_NE(seen.end(), std::find(seen.begin(), seen.end(), "SpliceOut 101")) << ::testing::PrintToString(seen);
}

// Replaced with "IMMEDIATE" while its first ad plays, the break is gone at
// once: the ad is reported left, and the main stream goes on from where the
// ad was to its end without the break's ads.
TEST_F(AdSplicingTest, AnImmediateReplacementOfTheCurrentBreakDropsItsAds)
{
    start("{}");
    // The server holds back all but the first 64 KB of the first ad, so
    // that it is still playing when its break is replaced.
    Tolvane::vector<Tolvane::SmartPtr<AuxStreamPlaylist>> ads;
    ads.push_back(ad(1));
    ads.push_back(ad(2));
    ads[0]->auxStreamUrl = mServer.url("drip/65536/ad1.ts");
    const size_t before = playIntoFirstAd(ads);
    ASSERT_EQ(2u, before);
    ads[0]->auxStreamUrl = mServer.url("ad1.ts");
    mTransfer->setBreakAuxStreamPlaylist(1, "00:00:04.000", "IMMEDIATE", ads);
    ASSERT_TRUE(waitForLog(4, "Replacing breakID [1]"));
    ASSERT_TRUE(eventually([&] { return mServer.requests().size() > before; }));
    const LoggedRequest back = mServer.requests()[before];
    EXPECT_NE(std::string::npos, back.requestLine.find("/main.ts")) << back.requestLine;
    EXPECT_GE(seekStartMs(back), 4000);
    EXPECT_LT(seekStartMs(back), 8000);
    EXPECT_EQ((std::vector<std::string>{"SpliceIn 101", "SpliceOut 101"}), spliceReports());

    ASSERT_TRUE(mRecorder->next(pavo_mediatransfer::kMediaStateStopped, 60000));
    const std::vector<std::string> files = filesAsked(before);
    EXPECT_EQ(std::vector<std::string>(files.size(), "main.ts"), files);
    EXPECT_EQ((std::vector<std::string>{"SpliceIn 101", "SpliceOut 101"}), spliceReports());
}

// A new transport URI while an ad of the previous content plays ends that
// break: the splice out is reported, and the new content plays to its end
// on its own PIDs, never going back to the old stream's.
TEST_F(AdSplicingTest, ANewUriDuringABreakDropsThePreviousContentsAds)
{
    start("{}");
    Tolvane::vector<Tolvane::SmartPtr<AuxStreamPlaylist>> ads;
    ads.push_back(ad(1));
    ads.push_back(ad(2));
    ads[0]->auxStreamUrl = mServer.url("drip/65536/ad1.ts");   // still playing when the URI comes
    const size_t before = playIntoFirstAd(ads);
    ASSERT_EQ(2u, before);
    const std::string next = root() + "/next.ts";
    ASSERT_TRUE(streamtools::run("ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi "
                                 "-i sine=frequency=660 -t 2 -c:v mpeg2video -g 12 -c:a ac3 "
                                 "-mpegts_start_pid 0x400 -f mpegts " + next));
    const uint32_t nextPid = probeId(next, "v");
    mTransfer->setAVTransportURI(mServer.url("next.ts"),
                                 "DLNA.ORG_PN=MPEG_TS_SD_NA_ISO;RVUALLIANCE.ORG_VPID=" + std::to_string(nextPid) +
                                     ";RVUALLIANCE.ORG_APID=" + std::to_string(probeId(next, "a")) +
                                     ";DLNA.ORG_OP=10",
                                 "video/mpeg", false);
    EXPECT_EQ((std::vector<std::string>{"SpliceIn 101", "SpliceOut 101"}), spliceReports());
    mTransfer->play(1000);
    ASSERT_TRUE(mRecorder->next(kMediaStatePlayingNormal));
    ASSERT_TRUE(mRecorder->next(pavo_mediatransfer::kMediaStateStopped, 60000));
    const std::vector<std::string> files = filesAsked(before);
    ASSERT_FALSE(files.empty());
    EXPECT_EQ("next.ts", files.back());
    const uint32_t mainPid = probeId(media(), "v");
    const uint32_t ad1 = probeId(root() + "/ad1.ts", "v");
    const std::vector<uint32_t> pids = videoPidsSet({mainPid, ad1, nextPid});
    ASSERT_FALSE(pids.empty());
    EXPECT_EQ(nextPid, pids.back());
    EXPECT_EQ((std::vector<std::string>{"SpliceIn 101", "SpliceOut 101"}), spliceReports());
}

// The first ad's last PTS is never reached: 5000 ms after the ad's stream
// drained, and not before, the player goes on to the second ad by itself.
TEST_F(AdSplicingTest, AnAdWhoseTriggerNeverComesEndsAfterTheTimeOut)
{
    start("{}");
    Tolvane::vector<Tolvane::SmartPtr<AuxStreamPlaylist>> ads;
    ads.push_back(ad(1));
    ads.push_back(ad(2));
    const uint64_t beyond = ((static_cast<uint64_t>(ads[0]->auxStreamLastPtsHigh) << 32) | ads[0]->auxStreamLastPtsLow) +
                            5 * 90000;
    ads[0]->auxStreamLastPtsHigh = static_cast<uint32_t>(beyond >> 32);
    ads[0]->auxStreamLastPtsLow = static_cast<uint32_t>(beyond);
    const size_t before = playIntoFirstAd(ads);
    ASSERT_EQ(2u, before);
    // From here on time moves when the test says: in steps of a picture
    // until the ad's stream has drained.
    Tolvane::TestClock clock;
    const std::string drained = "Received end of media before PTS trigger, delaying 5000 ms before starting new content";
    for (int step = 0; step < 500 && !logged(4, drained); ++step) {
        clock.advance(40);
        syncWithPlayer();
    }
    ASSERT_TRUE(logged(4, drained));
    syncWithPlayer();   // the time-out is armed in the same turn, after the line
    const std::string timedOut = "Current PTS Value is [";
    clock.advance(4999);
    syncWithPlayer();
    EXPECT_EQ(0u, logCount(4, timedOut));
    EXPECT_EQ(before, mServer.requests().size());
    clock.advance(1);
    ASSERT_TRUE(eventually([&] { return logCount(4, timedOut) == 1; }));
    ASSERT_TRUE(eventually([&] { return mServer.requests().size() > before; }));
    EXPECT_EQ((std::vector<std::string>{"ad2.ts"}), filesAsked(before));
    EXPECT_TRUE(eventually([&] { return spliceReports().size() >= 3; }));
    EXPECT_EQ((std::vector<std::string>{"SpliceIn 101", "SpliceOut 101", "SpliceIn 102"}), spliceReports());
}

// The ad's server fails the request that plays the ad: the player leaves
// the break for the main stream where the ad was, drops the break's ads and
// plays the main stream to its end; it never stops for the error. The
// answer is held until the player has spliced to the ad, so the error
// always reaches the request that plays it.
TEST_F(AdSplicingTest, AnHttpErrorInsideAnAdReturnsToTheMainStream)
{
    start("{}");
    playIntoAHeldFailingAd();
    mServer.release();
    ASSERT_TRUE(waitForLog(1, "Got HTTP error in ad, transitioning back to main content", 30000));
    ASSERT_TRUE(eventually([&] { return filesAsked(0).size() >= 3; }));
    EXPECT_EQ((std::vector<std::string>{"main.ts", "ad1.ts", "main.ts"}), filesAsked(0));
    // From the time the ad stood for, not from the break's end.
    const LoggedRequest back = mServer.requests()[2];
    EXPECT_GE(seekStartMs(back), 4000);
    EXPECT_LT(seekStartMs(back), 8000);

    ASSERT_TRUE(mRecorder->next(pavo_mediatransfer::kMediaStateStopped, 60000));   // at the main stream's end
    EXPECT_EQ((std::vector<std::string>{"main.ts", "ad1.ts", "main.ts"}), filesAsked(0));
    // The pipeline was built for the ad and then for the main stream again.
    const uint32_t mainPid = probeId(media(), "v");
    const uint32_t ad1 = probeId(root() + "/ad1.ts", "v");
    const uint32_t ad2 = probeId(root() + "/ad2.ts", "v");
    EXPECT_EQ((std::vector<uint32_t>{mainPid, ad1, mainPid}), videoPidsSet({mainPid, ad1, ad2}));
    const std::vector<pavo_mediatransfer::MediaState> states = mRecorder->states();
    const auto playing = std::find(states.begin(), states.end(), kMediaStatePlayingNormal);
    EXPECT_EQ(1, std::count(playing, states.end(), pavo_mediatransfer::kMediaStateStopped));
    EXPECT_FALSE(logged(1, "received error 500, closing stream"));
}

// The ad's request fails while the player is on its way out of the break
// (the break is withdrawn): the error reaches the player after it has gone
// back to the main stream with a request of its own. It is the given-up
// ad's error, not the main stream's: dropped, with no stop and no restart.
// The way out is held in the decoder's trigger clear, its first step, until
// the error is on its way.
TEST_F(AdSplicingTest, ALateErrorOfAnAdLeftBehindLeavesTheMainStreamPlaying)
{
    start("{}");
    playIntoAHeldFailingAd();
    // The ad's end is armed in the decoder once the splice is over.
    const Tolvane::SmartPtr<AuxStreamPlaylist> first = ad(1);
    const uint64_t adEnd = (static_cast<uint64_t>(first->auxStreamLastPtsHigh) << 32) | first->auxStreamLastPtsLow;
    ASSERT_TRUE(waitForLog(6, "Setting pts trigger [" + std::to_string(adEnd) + "]"));

    Tolvane::TestClock clock;
    sim().delayRequest("videodecoder0", cdisim::Op::Ioctl, VIDEO_DECODER_CLEAR_PTS_TRIGGER, 1000, 1);
    Tolvane::vector<Tolvane::SmartPtr<AuxStreamPlaylist>> ads;
    ads.push_back(ad(1));
    ads.push_back(ad(2));
    mTransfer->setBreakAuxStreamPlaylist(1, "00:00:04.000", "IMMEDIATE", ads);
    ASSERT_TRUE(sim().waitForDelayedCalls(1, 20000));
    mServer.release();
    // The streamer logs the error once it has passed it on.
    ASSERT_TRUE(eventually([&] { return logCountContaining(1, "got error response 500") == 1; }));
    clock.advance(1000);

    ASSERT_TRUE(eventually([&] { return filesAsked(0).size() >= 3; }));
    syncWithPlayer();   // the error came before this call
    EXPECT_EQ(1u, logCountContaining(4, "HTTP 500 of request "));
    EXPECT_FALSE(logged(1, "Got HTTP error in ad, transitioning back to main content"));
    EXPECT_FALSE(logged(1, "received error 500, closing stream"));
    EXPECT_EQ((std::vector<std::string>{"main.ts", "ad1.ts", "main.ts"}), filesAsked(0));
    const LoggedRequest back = mServer.requests()[2];
    EXPECT_GE(seekStartMs(back), 4000);
    EXPECT_LT(seekStartMs(back), 8000);
    const std::vector<pavo_mediatransfer::MediaState> states = mRecorder->states();
    const auto playing = std::find(states.begin(), states.end(), kMediaStatePlayingNormal);
    EXPECT_EQ(0, std::count(playing, states.end(), pavo_mediatransfer::kMediaStateStopped));
}

// Paused a few pictures before the break's trigger, which is armed in the
// decoder, the decoder is stepped past it. The pause disarms the decoder's
// trigger, so nothing splices while paused; on resume the player arms it
// again behind the decoder's PTS and the break is entered at once, its first
// ad asked for exactly once. The simulator's step clock moves the pictures.
TEST_F(AdSplicingTest, AResumeAfterAPauseThatCrossedTheTriggerEntersTheBreak)
{
    start("{}");
    cdisim::VideoDecoderNode* video = sim().model<cdisim::VideoDecoderNode>("videodecoder0");
    constexpr uint64_t kPicture = 3600;   // 90 kHz ticks at 25 pictures per second
    uint64_t first = 0, last = 0;
    videoPtsRange(media(), first, last);
    const uint64_t trigger = first + 4 * 90000;
    sim().useStepClock(true);
    mTransfer->setAVTransportURI(mServer.url("main.ts"), kRvuParameters, "video/mpeg", false);
    announceBreakAtFourSeconds();
    ASSERT_TRUE(waitForLog(4, "Replacing breakID [1]"));
    mTransfer->play(1000);
    ASSERT_TRUE(mRecorder->next(kMediaStatePlayingNormal));
    ASSERT_TRUE(waitForLog(6, "Setting pts trigger [" + std::to_string(trigger) + "]"));

    // The whole stream waits in the decoders before the clock moves: each
    // 40 ms step of the running decoder shows one picture, and the next step
    // waits until it is shown and the player has handled what it brought.
    // (The player starts the decoder through the rendering sink's thread,
    // after it has reported the state.)
    cdisim::DemuxInputNode* input = sim().model<cdisim::DemuxInputNode>("demux0/input0");
    const uint64_t total = std::filesystem::file_size(media()) + 5 * 188;
    ASSERT_TRUE(eventually([&] { return input->received() >= total && video->status().level > 0; }));
    auto stepPicture = [&] {
        ASSERT_TRUE(eventually([&] { return video->status().running; }));
        const uint64_t shown = video->status().presented;
        sim().advance(40);
        ASSERT_TRUE(eventually([&] { return video->status().presented > shown; }));
        syncWithPlayer();
    };
    for (int step = 0; step < 400 && video->status().pts + 3 * kPicture < trigger; ++step)
        stepPicture();
    ASSERT_GE(video->status().pts + 3 * kPicture, trigger);
    mTransfer->pause();
    ASSERT_TRUE(mRecorder->next(pavo_mediatransfer::kMediaStatePaused));
    ASSERT_TRUE(eventually([&] { return !video->status().running; }));
    const uint64_t pausedAt = video->status().pts;
    ASSERT_LT(pausedAt, trigger);

    // Frame steps take the decoder past the trigger: still paused, no ad.
    for (int step = 0; step < 10 && video->status().pts <= trigger; ++step) {
        const uint64_t shown = video->status().presented;
        mTransfer->seek(false, 40);
        ASSERT_TRUE(eventually([&] { return video->status().presented > shown; }));
    }
    ASSERT_GT(video->status().pts, trigger);
    syncWithPlayer();
    EXPECT_EQ((std::vector<std::string>{"main.ts"}), filesAsked(0));
    EXPECT_TRUE(spliceReports().empty());
    bool hasUri = false;
    pavo_mediatransfer::MediaState now = kMediaStateNoMedia;
    mTransfer->getMediaState(hasUri, now);
    EXPECT_EQ(pavo_mediatransfer::kMediaStatePaused, now);

    // Resumed: the first picture shown fires the trigger armed behind it.
    // The rendering sink's thread starts the decoder, and a start that finds
    // the player's trigger already armed arms it again, clearing it first:
    // the picture is stepped once the trigger is armed after the start.
    const std::vector<cdisim::TraceEntry> before = sim().trace();
    const uint64_t since = before.empty() ? 0 : before.back().seq;
    mTransfer->play(1000);
    ASSERT_TRUE(mRecorder->next(kMediaStatePlayingNormal));
    ASSERT_TRUE(eventually([&] {
        bool started = false;
        for (const cdisim::TraceEntry& entry : sim().trace()) {
            if (entry.seq <= since || entry.op != cdisim::Op::Ioctl ||
                entry.node.find("videodecoder0") == std::string::npos)
                continue;
            if (entry.request == VIDEO_DECODER_START)
                started = true;
            else if (started && entry.request == VIDEO_DECODER_SET_PTS_TRIGGER)
                return true;
        }
        return false;
    }));
    const std::string preBuffering = "Pre-Buffering Auxiliary stream uri [" + mServer.url("ad1.ts") + "]";
    stepPicture();
    ASSERT_TRUE(waitForLog(4, preBuffering, 20000));
    ASSERT_TRUE(eventually([&] { return filesAsked(0).size() >= 2; }));
    EXPECT_EQ((std::vector<std::string>{"main.ts", "ad1.ts"}), filesAsked(0));
    EXPECT_EQ(1u, logCount(4, preBuffering));
    EXPECT_FALSE(logged(2, "pts triggered but could not splice into new content"));
    EXPECT_TRUE(eventually([&] { return !spliceReports().empty(); }));
    EXPECT_EQ((std::vector<std::string>{"SpliceIn 101"}), spliceReports());
}

} // namespace

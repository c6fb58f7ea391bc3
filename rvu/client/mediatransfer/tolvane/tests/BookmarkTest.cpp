// Bookmarks in the player through the media-transfer module, on the
// simulated box: a PTS bookmark pauses playback at its picture and is
// reported once, on the decoder's trigger and on the splicing stage's; the
// table holds 256 IDs.

#include "PlayerBox.h"

#include "cdi/cdi_videodecoder.h"
#include "cdisim/DemuxInputNode.h"
#include "platform/SimulatedPlatformSettings.h"

#include <json/json.h>

#include <filesystem>
#include <memory>

using namespace mediatransfer_test;
using pavo_mediatransfer::BookmarkTrigger;
using pavo_mediatransfer::kMediaStateNoMedia;
using pavo_mediatransfer::kMediaStatePaused;
using pavo_mediatransfer::kMediaStatePlayingNormal;

namespace {

constexpr char kRvuParameters[] =
    "DLNA.ORG_PN=MPEG_TS_SD_NA_ISO;RVUALLIANCE.ORG_VPID=256;RVUALLIANCE.ORG_APID=257;DLNA.ORG_OP=10";

// Every bookmark activity document, parsed.
class BookmarkListener final : public pavo_mediatransfer::IBookmarkActivityListener
{
public:
    void handleBookmarkActivity(const std::string& json) override
    {
        Json::Value value;
        Json::CharReaderBuilder builder;
        std::string errors;
        std::istringstream in(json);
        std::lock_guard<std::mutex> guard(mLock);
        if (Json::parseFromStream(builder, in, &value, &errors))
            mReports.push_back(value);
        else
            mReports.push_back(Json::Value("unparsable: " + json));
    }
    void clearBookmarkActivity() override {}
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

BookmarkTrigger ptsBookmark(uint32_t id, uint64_t pts, const char* action, bool notify, const char* expiration)
{
    BookmarkTrigger b;
    b.id = id;
    b.ptsTriggerHigh = static_cast<uint32_t>(pts >> 32);
    b.ptsTriggerLow = static_cast<uint32_t>(pts);
    b.nptTrigger = "00:00:00.000";
    b.action = action;
    b.notify = notify;
    b.expiration = expiration;
    return b;
}

class BookmarkTest : public PlayerBox
{
protected:
    void start(int seconds, const std::string& platform)
    {
        SetUpBox(seconds);
        mBookmarks.clear();
        writeBoxFile("/platform.json", platform);
        Tolvane::SimulatedPlatformSettings::reload();
        ASSERT_TRUE(mTransfer->init(mRendering));
        ASSERT_TRUE(mRecorder->next(kMediaStateNoMedia));
        logging_set_level("MediaPlayer", 6);
        mTransfer->setBookmarkActivityListener(&mBookmarks);
    }
    void TearDown() override
    {
        if (mTransfer)
            mTransfer->setBookmarkActivityListener(nullptr);
        PlayerBox::TearDown();
    }

    // One 40 ms step of the test clock. A running decoder shows one picture
    // for it; the next step waits until it has, or until the decoder stopped,
    // as the decoder times its next picture from when it showed this one.
    void stepPicture(cdisim::VideoDecoderNode* video)
    {
        const cdisim::VideoDecoderNode::Status before = video->status();
        sim().advance(40);
        if (!before.running || before.speed == 0)
            return;
        EXPECT_TRUE(eventually([&] {
            const cdisim::VideoDecoderNode::Status now = video->status();
            return now.presented > before.presented || !now.running || now.speed == 0;
        }));
    }

    // The PTS of the first video picture of main.ts, as ffprobe reads it.
    uint64_t firstVideoPts()
    {
        const std::string text = streamtools::output("ffprobe -v error -select_streams v:0 -show_entries "
                                                     "packet=pts -of csv=p=0 -read_intervals %+#1 " + media());
        return std::strtoull(text.c_str(), nullptr, 10);
    }

    size_t logCount(int level, const std::string& prefix)
    {
        size_t n = 0;
        for (const std::string& line : loggedAt(level))
            n += line.compare(0, prefix.size(), prefix) == 0;
        return n;
    }

    BookmarkListener mBookmarks;
};

// On the simulator's step clock the decoder shows one picture per 40 ms
// step, and the test steps on only once the player has handled what the
// step brought: the pause lands within two pictures of the bookmark, on the
// decoder's own trigger and on the splicing stage's (which sees the PTS as
// the data passes, long before it is shown).
TEST_F(BookmarkTest, APauseBookmarkAtFiveSecondsPausesThereAndIsReportedOnce)
{
    struct Case {
        const char* platform;
        const char* path;
        bool stage;
    };
    const Case cases[] = {
        {"{}", "decoder trigger", false},
        {R"({"hasHWPtsTrigger": false})", "splicing stage", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        start(8, c.platform);
        cdisim::VideoDecoderNode* video = sim().model<cdisim::VideoDecoderNode>("videodecoder0");
        const uint64_t trigger = firstVideoPts() + 5 * 90000;
        sim().useStepClock(true);
        mTransfer->setAVTransportURI(mServer.url("main.ts"), kRvuParameters, "video/mpeg", false);
        mTransfer->setBookmark(ptsBookmark(7, trigger, "Pause", true, "WHENTRIGGERED"));
        mTransfer->play(1000);
        ASSERT_TRUE(mRecorder->next(kMediaStatePlayingNormal));
        // The whole stream waits in the decoders before the clock moves.
        cdisim::DemuxInputNode* input = sim().model<cdisim::DemuxInputNode>("demux0/input0");
        const uint64_t total = std::filesystem::file_size(media()) + 5 * 188;
        ASSERT_TRUE(eventually([&] { return input->received() >= total && video->status().level > 0; }));
        bool paused = false;
        for (int step = 0; step < 400 && !paused; ++step) {
            stepPicture(video);
            bool hasUri = false;
            pavo_mediatransfer::MediaState now = kMediaStateNoMedia;
            mTransfer->getMediaState(hasUri, now);   // the player has handled the step's reports
            // The decoder's trigger needs no further step: wait until the
            // player acted. The stage's report is followed by the player
            // looking at the decoder on its own timer, which runs only as
            // the clock steps.
            if (video->status().pts >= trigger)
                paused = mRecorder->next(kMediaStatePaused, c.stage ? 500 : 20000);
        }
        ASSERT_TRUE(paused) << "decoder at PTS " << video->status().pts << ", " << video->status().presented
                            << " pictures shown";
        const uint64_t at = video->status().pts;
        bool hasUriAfter = false;
        pavo_mediatransfer::MediaState stateAfter = kMediaStateNoMedia;
        EXPECT_GE(at, trigger);
        EXPECT_LE(at, trigger + 2 * 3600) << "paused more than two pictures late";
        mTransfer->getMediaState(hasUriAfter, stateAfter);   // the report follows the pause on the player's thread
        const std::vector<Json::Value> reports = mBookmarks.reports();
        ASSERT_EQ(1u, reports.size());
        EXPECT_EQ(7, reports[0]["ID"].asInt());
        EXPECT_EQ("Triggered", reports[0]["Status"].asString());
        EXPECT_EQ(2u, reports[0].size());

        // Gone: the same ID is new again, not an update.
        const size_t monitored = logCount(2, "Monitoring BookmarkID [7]");
        const size_t updated = logCount(4, "Updating trigger for BookmarkID [7]");
        mTransfer->setBookmark(ptsBookmark(7, trigger, "Pause", true, "WHENTRIGGERED"));
        EXPECT_TRUE(eventually([&] { return logCount(2, "Monitoring BookmarkID [7]") == monitored + 1; }));
        EXPECT_EQ(updated, logCount(4, "Updating trigger for BookmarkID [7]"));
        TearDown();
    }
}

TEST_F(BookmarkTest, The257thDistinctIdIsRefusedAndARepeatedOneReplaces)
{
    start(3, "{}");
    mTransfer->setAVTransportURI(mServer.url("main.ts"), kRvuParameters, "video/mpeg", false);
    for (uint32_t id = 1; id <= 256; ++id)
        mTransfer->setBookmark(ptsBookmark(id, 0x1FFFF0000ull, "Stop", false, "NOEXPIRATION"));
    ASSERT_TRUE(waitForLog(2, "Monitoring BookmarkID [256]"));
    mTransfer->setBookmark(ptsBookmark(257, 0x1FFFF0000ull, "Stop", false, "NOEXPIRATION"));
    ASSERT_TRUE(waitForLog(2, "Hit max number of supported bookmarks (256)"));
    mTransfer->setBookmark(ptsBookmark(12, 0x1FFFF1000ull, "Pause", false, "NOEXPIRATION"));
    ASSERT_TRUE(waitForLog(4, "Updating trigger for BookmarkID [12]"));
    EXPECT_EQ(1u, logCount(2, "Hit max number of supported bookmarks (256)"));
    EXPECT_EQ(0u, logCount(2, "Monitoring BookmarkID [257]"));
    EXPECT_TRUE(mBookmarks.reports().empty());
}

// A bookmark whose stored expiration is IMMEDIATE is erased by the next
// request for its ID, and reported Expired when it asked for reports.
TEST_F(BookmarkTest, ARequestForAnImmediateBookmarkErasesItAndReportsExpired)
{
    start(3, "{}");
    mTransfer->setAVTransportURI(mServer.url("main.ts"), kRvuParameters, "video/mpeg", false);
    mTransfer->setBookmark(ptsBookmark(3, 0x1FFFF0000ull, "Pause", true, "IMMEDIATE"));
    mTransfer->setBookmark(ptsBookmark(3, 0x1FFFF0000ull, "Pause", true, "NOEXPIRATION"));
    ASSERT_TRUE(waitForLog(2, "Erasing BookmarkID [3]"));
    std::vector<Json::Value> reports = mBookmarks.reports();
    ASSERT_EQ(1u, reports.size());
    EXPECT_EQ(3, reports[0]["ID"].asInt());
    EXPECT_EQ("Expired", reports[0]["Status"].asString());
    // Erased, not stored: the next request for 3 is new.
    mTransfer->setBookmark(ptsBookmark(3, 0x1FFFF0000ull, "Pause", false, "NOEXPIRATION"));
    EXPECT_TRUE(eventually([&] { return logCount(2, "Monitoring BookmarkID [3]") == 2; }));
    EXPECT_EQ(0u, logCount(4, "Updating trigger for BookmarkID [3]"));
    EXPECT_EQ(1u, mBookmarks.reports().size());
}

// The decoder refuses every trigger: the monitor does not wait for one that
// was never armed, and the bookmark fires from the monitor's pass once the
// decoder has shown its PTS, within one 500 ms period.
TEST_F(BookmarkTest, AFailedArmingLeavesTheMonitorRunning)
{
    start(4, "{}");
    cdisim::VideoDecoderNode* video = sim().model<cdisim::VideoDecoderNode>("videodecoder0");
    const uint64_t trigger = firstVideoPts() + 90000;
    sim().failRequest("", cdisim::Op::Ioctl, VIDEO_DECODER_SET_PTS_TRIGGER, EIO, -1);
    sim().useStepClock(true);
    mTransfer->setAVTransportURI(mServer.url("main.ts"), kRvuParameters, "video/mpeg", false);
    mTransfer->setBookmark(ptsBookmark(1, trigger, "Pause", true, "NOEXPIRATION"));
    mTransfer->play(1000);
    ASSERT_TRUE(mRecorder->next(kMediaStatePlayingNormal));
    cdisim::DemuxInputNode* input = sim().model<cdisim::DemuxInputNode>("demux0/input0");
    const uint64_t total = std::filesystem::file_size(media()) + 5 * 188;
    ASSERT_TRUE(eventually([&] { return input->received() >= total && video->status().level > 0; }));
    EXPECT_TRUE(waitForLog(1, "PTS trigger at " + std::to_string(trigger) + " could not be armed; the monitor goes on"));
    bool paused = false;
    for (int step = 0; step < 200 && !paused; ++step) {
        stepPicture(video);
        bool hasUri = false;
        pavo_mediatransfer::MediaState now = kMediaStateNoMedia;
        mTransfer->getMediaState(hasUri, now);
        paused = mRecorder->next(kMediaStatePaused, video->status().pts >= trigger ? 200 : 0);
    }
    ASSERT_TRUE(paused);
    EXPECT_LE(video->status().pts, trigger + 600 * 90) << "later than one monitor period";
    EXPECT_TRUE(eventually([&] { return mBookmarks.reports().size() == 1; }));
    EXPECT_EQ("Triggered", mBookmarks.reports()[0]["Status"].asString());
}

// A stream stopped from outside while a bookmark's PTS trigger is armed in
// the decoder takes the trigger with it: the decoder keeps a trigger over
// its own stop and start.
TEST_F(BookmarkTest, AStopDisarmsTheDecodersTrigger)
{
    start(4, "{}");
    const std::string clearing = "VIDEO_DECODER_CLEAR_PTS_TRIGGER";
    auto clears = [&] {
        size_t n = 0;
        for (const std::string& line : sim().traceLines())
            n += line.find(clearing) != std::string::npos;
        return n;
    };
    mTransfer->setAVTransportURI(mServer.url("main.ts"), kRvuParameters, "video/mpeg", false);
    mTransfer->setBookmark(ptsBookmark(1, firstVideoPts() + 3 * 90000, "Pause", true, "NOEXPIRATION"));
    mTransfer->play(1000);
    ASSERT_TRUE(mRecorder->next(kMediaStatePlayingNormal));
    ASSERT_TRUE(eventually([&] {
        for (const std::string& line : sim().traceLines())
            if (line.find("VIDEO_DECODER_SET_PTS_TRIGGER") != std::string::npos)
                return true;
        return false;
    }));
    bool hasUri = false;
    pavo_mediatransfer::MediaState now = kMediaStateNoMedia;
    mTransfer->getMediaState(hasUri, now);
    const size_t before = clears();
    mTransfer->stop();
    ASSERT_TRUE(mRecorder->next(pavo_mediatransfer::kMediaStateStopped));
    mTransfer->getMediaState(hasUri, now);
    // The monitor may clear and set the trigger again on its own pass around
    // the stop; what counts is that the stop clears it and nothing arms it
    // after that.
    EXPECT_LT(before, clears());
    std::string last;
    for (const std::string& line : sim().traceLines())
        if (line.find("_PTS_TRIGGER") != std::string::npos)
            last = line;
    EXPECT_NE(std::string::npos, last.find(clearing)) << last;
    EXPECT_TRUE(mBookmarks.reports().empty());
}

} // namespace

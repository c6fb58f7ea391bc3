// The diagnostics report as the broker receives it: its form, the values of
// each section, the histories since the previous report, the bounds of a
// flood, and the reporting period on the test clock.

#include <gtest/gtest.h>

#include <json/json.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "KDXBlobWriter.h"
#include "StatusManager.h"
#include "kz/BoxPath.h"
#include "kz/Clock.h"
#include "kz/EventAgent.h"
#include "kz/EventDispatcher.h"
#include "pavotest/LogCapture.h"
#include "platform/SimulatedPlatformSettings.h"

namespace {

using pavo_kdx::KDXBlobWriter;

// Used with regex_match, so the whole text has to fit: date, T, time to the second and a closing
// Z. A fraction of a second or an offset in place of the Z fails. Digits are checked for their
// number alone, so month 99 would still pass.
const std::regex kTimestamp("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ");
// Real time, not time on the TestClock. The waits end as soon as their condition holds, so the
// length of this bound is felt only by a test that is failing.
const int kWaitMs = 30000;

// The members of C-ClientParameters that must be arrays. The tests loop over them to show that a
// history nobody touched is empty, so a new history goes unchecked until its key is added here.
const std::vector<std::string> kHistoryKeys = {
    "connection_failures",  "demux_buffer_empty_count", "abort_count",         "segfault_count",
    "rvu_command_failures", "DroppedKeys",              "msearch_no_response", "upnp_failures",
    "server_disconnect_count", "socket_health_errors",  "audio_decoder_errors", "video_decoder_errors",
    "Low_RSSI_count",       "media_stream_definitions", "media_state"};

// Every status the writer follows, emptied before each writer starts: the
// in-process store outlives a test.
const StatusKeys kFollowed = {
    "KDX Reporting Interval", "Client Connection Status", "Client Connection Type", "AP MAC Address", "Channel",
    "SNR", "Network Name", "Front Panel Status Color", "Wifi Congestion", "HDTV.TVRatio.AspectRatio",
    "HDTV.TVResolutions.CurrentResolution", "HDTV.TVResolutions.SelectedResolution", "Last Remote Key",
    "In Standby", "CEC Capability", "CEC TV Version", "CEC TV Active Source", "CEC TV On",
    "HDTV.Video.HDMIControl", "PowerSaving.Enabled", "HDTV.Video.ScreenFormat", "HDTV.Video.Native",
    "HDTV.Video.BarColor", "Audio.Dolby.DolbyDigital", "HDTV.TVResolutions.480i", "HDTV.TVResolutions.480p",
    "HDTV.TVResolutions.720p", "HDTV.TVResolutions.1080i", "HDTV.TVResolutions.1080p",
    "HDTV.TVResolutions.2160p", "HDTV.TVResolutions.4320p", "Dropped Key History", "Low RSSI History"};

// A text that does not parse is recorded as a failure but does not end the test: the caller still
// gets whatever value was read, and checks its size before it relies on a member.
Json::Value parse(const std::string& text)
{
    Json::Value value;
    std::istringstream in(text);
    Json::CharReaderBuilder builder;
    std::string errors;
    EXPECT_TRUE(Json::parseFromStream(builder, in, &value, &errors)) << errors << ": " << text;
    return value;
}

// Hears the reports and the history statuses the writer posts.
class Broker final : public IStatusUpdateListener
{
public:
    Broker() : mThread("ReportCatcher") {}
    // The thread is shut down while the lock and both lists still exist, because the callbacks
    // that run on it use them.
    ~Broker() override { mThread.shutdown(); }

    // Listens first, then waits until nothing from the registration is still on its way: sync()
    // for the manager, and the empty call sent through mThread for callbacks already queued there.
    // The order matters, since a value that arrived after the clear below would be counted as a
    // post of the writer.
    void start()
    {
        StatusManager* manager = StatusManager::getInstance(false);
        manager->registerListener(this, &mThread);
        manager->registerForEvent(this, std::string("Write KDX Blob Event"));
        manager->registerForStatus(this, StatusKeys{"Dropped Key History", "Low RSSI History"});
        manager->sync(-1);
        (new Tolvane::SyncEventAgent0<Broker>(this, &Broker::nothing))->send(&mThread);
        // Drops the values that the registration itself brought, so that histories(1) means the
        // first post a test causes. The lock is needed because notifyStatusChanged fills the same
        // list on mThread.
        std::lock_guard<std::mutex> hold(mLock);
        mHistories.clear();
    }
    void stop() { StatusManager::getInstance(false)->unregisterListener(this); }

    // Adds one "name=value" entry for each status, not for each call, so the counts given to
    // histories() are counts of entries, over both followed statuses together.
    void notifyStatusChanged(StatusMap values) override
    {
        std::lock_guard<std::mutex> hold(mLock);
        for (const auto& value : values)
            mHistories.push_back(value.first + "=" + value.second);
        mChanged.notify_all();
    }
    // The name can be ignored because start() registers for a single event, whose value is the
    // report text.
    void notifyEventPosted(std::string, std::string value) override
    {
        std::lock_guard<std::mutex> hold(mLock);
        mReports.push_back(value);
        mChanged.notify_all();
    }

    // The report texts once there are `count` of them.
    std::vector<std::string> reports(size_t count)
    {
        // The predicate is tested before the first sleep, so reports that came earlier are not
        // missed. The list returned can be longer than `count`, and after a timeout, which is
        // recorded as a failure, it is shorter.
        std::unique_lock<std::mutex> lock(mLock);
        EXPECT_TRUE(mChanged.wait_for(lock, std::chrono::milliseconds(kWaitMs),
                                      [&] { return mReports.size() >= count; }))
            << "only " << mReports.size() << " reports";
        return mReports;
    }
    // The reports from `from` on up to the first that holds `text`.
    std::vector<std::string> reportsUntil(size_t from, const std::string& text)
    {
        std::unique_lock<std::mutex> lock(mLock);
        size_t found = 0;
        // Each wake searches again from `from`. The lock is held from the match until the copy
        // below, so `found` still fits the list. With from = 2 and the text in report 3 the result
        // is reports 2 and 3; after a timeout it is empty.
        const bool heard = mChanged.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] {
            for (size_t i = from; i < mReports.size(); ++i) {
                if (mReports[i].find(text) != std::string::npos) {
                    found = i;
                    return true;
                }
            }
            return false;
        });
        EXPECT_TRUE(heard) << "no report with " << text;
        return heard ? std::vector<std::string>(mReports.begin() + from, mReports.begin() + found + 1)
                     : std::vector<std::string>();
    }
    std::vector<std::string> histories(size_t count)
    {
        std::unique_lock<std::mutex> lock(mLock);
        EXPECT_TRUE(mChanged.wait_for(lock, std::chrono::milliseconds(kWaitMs),
                                      [&] { return mHistories.size() >= count; }))
            << "only " << mHistories.size() << " history posts";
        return mHistories;
    }
    // Whether count history posts came within ms, without failing the test.
    bool historiesWithin(size_t count, int ms)
    {
        std::unique_lock<std::mutex> lock(mLock);
        return mChanged.wait_for(lock, std::chrono::milliseconds(ms), [&] { return mHistories.size() >= count; });
    }

private:
    void nothing() {}

    // Guards mReports and mHistories, which are written on mThread and read on the test's thread.
    std::mutex mLock;
    std::condition_variable mChanged;
    std::vector<std::string> mReports;
    std::vector<std::string> mHistories;
    Tolvane::EventThread mThread;
};

// Gives each test its own box root, a clock that moves only on advance(), and a listening Broker.
// The writer is not made in SetUp: a test calls make() first, because the platform values have to
// be in place before the constructor runs.
class BlobWriterTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { StatusManager::getInstance(false); }

    void SetUp() override
    {
        // mkdtemp writes the final name over the XXXXXX, so it needs a buffer it may change, and
        // mRoot is taken from the same string afterwards.
        std::string pattern = (std::filesystem::temp_directory_path() / "kdxblob.XXXXXX").string();
        ASSERT_NE(nullptr, mkdtemp(pattern.data()));
        mRoot = pattern;
        Tolvane::setBoxRoot(mRoot);
        mClock.reset(new Tolvane::TestClock());
    }

    void TearDown() override
    {
        // The writer goes first, while the listener and the clock it works with are still there.
        // The broker stops listening before the clock is taken away.
        mWriter.reset();
        mBroker.stop();
        mClock.reset();
        Tolvane::setBoxRoot("");
        // With an error_code, a directory that cannot be removed does not throw out of TearDown.
        std::error_code ignored;
        std::filesystem::remove_all(mRoot, ignored);
    }

    // A writer on a platform with these values (members of platform.json).
    void make(const std::string& platform)
    {
        // The stream is a temporary, closed at the end of the statement, so the file is complete
        // when reload() reads it. The steps below keep an order too: statuses of an earlier test
        // are emptied and the broker listens before the writer starts, so it takes over no old
        // value and none of its posts is missed.
        std::ofstream(mRoot + "/platform.json") << "{" << platform << "}";
        Tolvane::SimulatedPlatformSettings::reload();
        StatusManager::getInstance(false)->resetStatus(kFollowed);
        mBroker.start();
        mWriter.reset(new KDXBlobWriter());
    }

    void post(const std::string& key, const std::string& value)
    {
        StatusManager::getInstance(false)->postStatus(key, value);
    }
    void event(const std::string& name, const std::string& value)
    {
        StatusManager::getInstance(false)->postEvent(name, value, 0);
    }

    // A report on command, made after everything posted before.
    std::string report()
    {
        StatusManager::getInstance(false)->sync(-1);
        mWriter->genKdxDataBlob();
        // Waits for one report more than have been looked at and takes the last. That is the
        // commanded one as long as the writer made none by itself, so tests where it may do so use
        // reportsSince() instead.
        return mBroker.reports(++mReports).back();
    }
    // Its sections.
    Json::Value sections()
    {
        // A report is an object with one member, named by its time, that holds all sections. With
        // any other form the caller gets a null value, whose members read as null, so the later
        // checks fail without a crash.
        const Json::Value document = parse(report());
        EXPECT_EQ(1u, document.size());
        return document.size() == 1 ? document[document.getMemberNames()[0]] : Json::Value();
    }

    // The reports made since the last look, up to one on command made after
    // everything posted before: a media state marks it.
    std::vector<std::string> reportsSince()
    {
        // The number makes each marker unique, and the search below includes the closing quote, so
        // marker-1 is not found inside marker-12. As a media state goes into the next report's
        // history, the report that holds the marker is the one that ends the search.
        const std::string marker = "marker-" + std::to_string(++mMarkers);
        event("Media State Event", marker);
        StatusManager::getInstance(false)->sync(-1);
        mWriter->genKdxDataBlob();
        const std::vector<std::string> made = mBroker.reportsUntil(mReports, "\"" + marker + "\"");
        // Moves past all the reports returned. The result has one entry when only the commanded
        // report was made, and two when the writer also made one of its own before it.
        mReports += made.size();
        return made;
    }

    std::string mRoot;
    std::unique_ptr<Tolvane::TestClock> mClock;
    Broker mBroker;
    std::unique_ptr<KDXBlobWriter> mWriter;
    // How many of the broker's reports the test has already looked at, which is also the index of
    // the first new one. A test that waits on mBroker.reports() directly has to raise it itself.
    size_t mReports = 0;
    int mMarkers = 0;
};

TEST_F(BlobWriterTest, AReportAtStartIsCompactSortedAndEmpty)
{
    make("\"hasWifi\": false");
    // Without Wi-Fi its statuses are not followed.
    post("Channel", "6");
    post("Front Panel Status Color", "Red");
    const std::string text = report();
    EXPECT_EQ(std::string::npos, text.find_first_of(" \n\t")) << text;
    const Json::Value document = parse(text);
    ASSERT_EQ(1u, document.size());
    const std::string stamp = document.getMemberNames()[0];
    EXPECT_TRUE(std::regex_match(stamp, kTimestamp)) << stamp;
    // Sections and fields in ascending byte order, as they are written.
    size_t last = 0;
    // Each quoted name must start after the one before it. The first passes against 0 because the
    // text opens with a brace and the time stamp.
    for (const char* name : {"\"C-ClientParameters\"", "\"Display\"", "\"Info\"", "\"Network\"", "\"Other\"",
                             "\"Remote\""}) {
        const size_t at = text.find(name);
        ASSERT_NE(std::string::npos, at) << name;
        EXPECT_LT(last, at) << name;
        last = at;
    }
    // In byte order capitals come before small letters, so D (0x44) precedes a (0x61); an order
    // that ignored case would put abort_count first.
    EXPECT_LT(text.find("\"DroppedKeys\""), text.find("\"abort_count\""));

    const Json::Value parts = document[stamp];
    const Json::Value client = parts["C-ClientParameters"];
    for (const std::string& key : kHistoryKeys) {
        SCOPED_TRACE(key);
        // The type is checked as well as the size, because a missing member is null and has size 0
        // too. For Low_RSSI_count this also shows that the colour posted above was not followed.
        EXPECT_TRUE(client[key].isArray());
        EXPECT_EQ(0u, client[key].size());
    }
    EXPECT_EQ("", client["connected"].asString());
    EXPECT_EQ(900u, client["Reporting_Interval"].asUInt());
    EXPECT_EQ(0u, client["wifi_errors"].asUInt());
    const Json::Value tv = parts["Display"]["TV"];
    EXPECT_EQ(0u, parts["Display"]["Bar"].asUInt());
    // The values are unsigned, so a sum of 0 means that each of the five is 0.
    EXPECT_EQ(0u, tv["Aspect"].asUInt() + tv["Format"].asUInt() + tv["Resolution"]["Current"].asUInt() +
                      tv["Resolution"]["Selected"].asUInt() + tv["Res"]["Supported"].asUInt());
    EXPECT_FALSE(tv["HDMI"].isMember("CEC_ActiveSource"));
    EXPECT_EQ(0u, parts["Info"]["PowerMode"].asUInt());
    // Without Wi-Fi the link is there, empty.
    const Json::Value link = parts["Network"]["WiFi"];
    EXPECT_EQ((std::vector<std::string>{"Low_RSSI_duration", "SNR", "SSID", "ap_mac_address", "channel",
                                        "congestion_count"}),
              link.getMemberNames());
    EXPECT_EQ("", link["SSID"].asString());
    EXPECT_EQ(0u, link["channel"].asUInt());
}

TEST_F(BlobWriterTest, HistoriesHoldWhatHappenedSinceTheLastReport)
{
    make("\"hasWifi\": true");
    event("KDX Tracked Parameter Event", "Dropped Key");
    event("KDX Tracked Parameter Event", "Dropped Key");
    event("KDX Tracked Parameter Event", "Pavo Segfault");
    // A name that belongs to no history is ignored; the loop over the untouched keys further down
    // would show it if it were counted anywhere.
    event("KDX Tracked Parameter Event", "Something Else");
    event("Media State Event", "PLAYING");
    event("Media State Event", "");
    event("Media Stream Definition Event", "type=TS video=0x11");
    post("Front Panel Status Color", "Red");
    post("Front Panel Status Color", "Blink");
    post("Front Panel Status Color", "Green");

    Json::Value client = sections()["C-ClientParameters"];
    const Json::Value dropped = client["DroppedKeys"];
    ASSERT_EQ(2u, dropped.size());
    // These entries are [number, time], numbered from 1 within the history.
    for (unsigned i = 0; i < 2; ++i) {
        EXPECT_EQ(i + 1, dropped[i][0].asUInt());
        EXPECT_TRUE(std::regex_match(dropped[i][1].asString(), kTimestamp));
    }
    EXPECT_EQ(1u, client["segfault_count"].size());
    // An entry with a value is [time, value]. The empty one leads with its number instead, which
    // is 2 because PLAYING counts as the first.
    const Json::Value states = client["media_state"];
    ASSERT_EQ(2u, states.size());
    EXPECT_TRUE(std::regex_match(states[0][0].asString(), kTimestamp));
    EXPECT_EQ("PLAYING", states[0][1].asString());
    EXPECT_EQ(2u, states[1][0].asUInt());   // no value: numbered
    EXPECT_EQ("type=TS video=0x11", client["media_stream_definitions"][0][1].asString());
    // Three colours were posted and two entries are expected, so one of the changes must not
    // count.
    EXPECT_EQ(2u, client["Low_RSSI_count"].size());
    for (const std::string& key : kHistoryKeys) {
        if (key != "DroppedKeys" && key != "segfault_count" && key != "media_state" &&
            key != "media_stream_definitions" && key != "Low_RSSI_count") {
            EXPECT_EQ(0u, client[key].size()) << key;
        }
    }

    // Each report covers the time since the one before.
    client = sections()["C-ClientParameters"];
    for (const std::string& key : kHistoryKeys)
        EXPECT_EQ(0u, client[key].size()) << key;
}

TEST_F(BlobWriterTest, AFloodKeepsTheLastEntriesAndPostsOncePerSecond)
{
    make("");
    // 44 entries more than are kept: numbers 1 to 44 fall out, the first one left is 45, and the
    // last has the number `flood`.
    const unsigned flood = KDXBlobWriter::kHistoryLimit + 44;
    for (unsigned i = 0; i < flood; ++i)
        event("KDX Tracked Parameter Event", "Dropped Key");
    // The first growth is posted at once, and the second it holds the rest
    // back starts then. Every event is queued on the writer's thread before
    // that second ends: the post at its end comes after all of them.
    StatusManager::getInstance(false)->sync(-1);
    mBroker.histories(1);
    // The writer arms its one-second hold after it posts, so the broker may
    // hear the first post before the hold is on the clock: step again until
    // the held post comes.
    for (int step = 0; step < 30; ++step) {
        // A step taken before the hold is armed moves the clock without ending it, and the next
        // step does. Thirty steps of up to a second of real waiting bound the loop.
        mClock->advance(KDXBlobWriter::kPostSpacingMs);
        if (mBroker.historiesWithin(2, 1000))
            break;
    }
    const std::vector<std::string> posts = mBroker.histories(2);
    EXPECT_EQ(0u, posts[0].find("Dropped Key History=[[1,\"")) << posts[0];
    ASSERT_EQ(0u, posts[1].find("Dropped Key History="));
    const Json::Value posted = parse(posts[1].substr(posts[1].find('=') + 1));

    const Json::Value reported = sections()["C-ClientParameters"]["DroppedKeys"];
    // The posted status and the report must show the same window of the history, both in length
    // and in numbering.
    for (const Json::Value& history : {posted, reported}) {
        ASSERT_EQ(KDXBlobWriter::kHistoryLimit, history.size());
        EXPECT_EQ(45u, history[0][0].asUInt());   // the numbering goes on past the dropped ones
        EXPECT_EQ(flood, history[Json::ArrayIndex(KDXBlobWriter::kHistoryLimit - 1)][0].asUInt());
    }
    // Two posts for the whole flood (the report came after anything posted before it).
    EXPECT_EQ(2u, mBroker.histories(2).size());
}

TEST_F(BlobWriterTest, TheIntervalIsClampedAndEachChangeReportsAtOnce)
{
    make("");
    struct Case {
        const char* text;
        unsigned interval;
        bool reportsNow;
    };
    // One writer runs through all the cases, so whether a case reports depends on the interval
    // left by the one before. The limits are 900 and 43200: "60" gives 900, which already holds,
    // so nothing is sent; "100000" gives 43200, a change; "-7" gives 900, a change again because
    // the case before it left 43200.
    const Case cases[] = {
        {"60", 900, false},   // 900 already
        {"100000", 43200, true},
        {"43200", 43200, false},
        {"abc", 900, true},   // no number reads as 0
        {"99999999999999999999", 43200, true},
        {"-7", 900, true},
        {"1800", 1800, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        post("KDX Reporting Interval", c.text);
        const std::vector<std::string> made = reportsSince();
        ASSERT_FALSE(made.empty());
        // One of these is the report that reportsSince() asks for; a second one is the writer's
        // own, made because the interval changed.
        EXPECT_EQ(c.reportsNow ? 2u : 1u, made.size());
        const Json::Value document = parse(made.back());
        EXPECT_EQ(c.interval,
                  document[document.getMemberNames()[0]]["C-ClientParameters"]["Reporting_Interval"].asUInt());
    }
}

TEST_F(BlobWriterTest, ThePeriodicReportComesEveryIntervalFromStartUntilStop)
{
    make("");
    const uint64_t interval = 900 * 1000;
    mWriter->start();
    EXPECT_EQ(1u, reportsSince().size());
    // Stops one millisecond short of the period, 899999 of 900000, so that the single step below
    // separates a report on time from an early one.
    mClock->advance(interval - 1);
    EXPECT_EQ(1u, reportsSince().size()) << "early";
    mClock->advance(1);
    // Waits for the periodic report without asking for one, since a commanded report would hide
    // its absence. reportsSince() is not involved, so the count is raised by hand.
    EXPECT_EQ(mReports + 1, mBroker.reports(mReports + 1).size()) << "no periodic report";
    ++mReports;
    // A report on command in between leaves the period alone.
    EXPECT_EQ(1u, reportsSince().size());
    mClock->advance(interval - 1);
    EXPECT_EQ(1u, reportsSince().size()) << "early";
    mClock->advance(1);
    EXPECT_EQ(mReports + 1, mBroker.reports(mReports + 1).size()) << "no second periodic report";
    ++mReports;

    mWriter->stop();
    // Three whole periods pass, so a timer still running would have had to report.
    mClock->advance(3 * interval);
    EXPECT_EQ(1u, reportsSince().size()) << "reported after stop";
}

TEST_F(BlobWriterTest, TheBrokersValuesReachTheirSections)
{
    make("\"hasWifi\": true");
    pavo_test::LogCapture log;
    const std::pair<const char*, const char*> values[] = {
        {"Client Connection Status", "Common.Connected"},
        {"Client Connection Type", "Wireless"},
        {"AP MAC Address", "02:00:00:aa:bb:cc"},
        {"Channel", "6"},
        {"SNR", "0x1F"},
        {"Network Name", "Caf\xe9"},   // not UTF-8
        {"Wifi Congestion", "3"},
        {"HDTV.TVRatio.AspectRatio", "HDTV.TVRatio.AspectRatio.Widescreen"},
        {"HDTV.TVResolutions.CurrentResolution", "HDTV.TVResolutions.1080p"},
        {"HDTV.TVResolutions.SelectedResolution", "HDTV.TVResolutions.4320p"},
        {"HDTV.Video.ScreenFormat", "HDTV.Video.ScreenFormat.Pillarbox"},
        {"HDTV.Video.BarColor", "HDTV.Video.BarColor.DarkGray"},
        {"PowerSaving.Enabled", "PowerSaving.Enabled.On"},
        {"HDTV.Video.Native", "HDTV.Video.Native.On"},
        {"Audio.Dolby.DolbyDigital", "Audio.Dolby.DolbyDigital.On"},
        {"HDTV.TVResolutions.720p", "Common.On"},
        {"HDTV.TVResolutions.1080i", "Common.On"},
        {"HDTV.TVResolutions.2160p", "Common.Off"},
        {"HDTV.Video.HDMIControl", "HDTV.Video.HDMIControl.On"},
        {"CEC TV Active Source", "1.0.0.0"},
        {"CEC TV Version", "1.4"},
        {"In Standby", "False"},
        {"Last Remote Key", "0xE001"},
    };
    for (const auto& value : values)
        post(value.first, value.second);

    Json::Value parts = sections();
    const Json::Value client = parts["C-ClientParameters"];
    EXPECT_EQ("On", client["connected"].asString());
    EXPECT_EQ("Wireless", client["connection_wireless"].asString());
    const Json::Value link = parts["Network"]["WiFi"];
    EXPECT_EQ("02:00:00:aa:bb:cc", link["ap_mac_address"].asString());
    EXPECT_EQ(6u, link["channel"].asUInt());
    EXPECT_EQ(31u, link["SNR"].asUInt());
    // The lone byte E9 is not valid UTF-8 and comes out as EF BF BD, the replacement character,
    // which keeps the report valid JSON.
    EXPECT_EQ("Caf\xEF\xBF\xBD", link["SSID"].asString());
    EXPECT_TRUE(log.contains("Network Name is not UTF-8"));
    EXPECT_EQ(3u, link["congestion_count"].asUInt());
    const Json::Value tv = parts["Display"]["TV"];
    EXPECT_EQ(1u, tv["Aspect"].asUInt());
    EXPECT_EQ(4u, tv["Resolution"]["Current"].asUInt());
    EXPECT_EQ(0u, tv["Resolution"]["Selected"].asUInt());   // 4320p has no index
    EXPECT_EQ(4u, tv["Format"].asUInt());
    // A sum of one bit per resolution that is on: 720p adds 4 and 1080i adds 8, while 2160p is off
    // and adds nothing. Switching 720p off leaves the 8 checked at the end.
    EXPECT_EQ(12u, tv["Res"]["Supported"].asUInt());
    EXPECT_TRUE(tv["Native"].asBool());
    EXPECT_TRUE(tv["HDMI"]["CEC"].asBool());
    EXPECT_EQ("1.0.0.0", tv["HDMI"]["CEC_ActiveSource"].asString());
    EXPECT_EQ("1.4", tv["HDMI"]["CEC_Version"].asString());
    EXPECT_EQ(1u, parts["Display"]["Bar"].asUInt());
    EXPECT_TRUE(parts["Display"]["Audio"]["DolbyDigital"].asBool());
    EXPECT_EQ(1u, parts["Info"]["PowerMode"].asUInt());
    EXPECT_FALSE(parts["Other"]["In_Standby"].asBool());
    EXPECT_EQ("0xE001", parts["Remote"]["LastCommand"].asString());

    // The text begins with a digit but is not a number as a whole, so it is logged and the channel
    // stays at 6.
    post("Channel", "6 GHz");   // kept as it was
    post("HDTV.Video.HDMIControl", "HDTV.Video.HDMIControl.Off");
    post("Client Connection Status", "Common.Searching");
    post("In Standby", "True");
    post("HDTV.TVResolutions.720p", "Common.Off");
    parts = sections();
    EXPECT_EQ(6u, parts["Network"]["WiFi"]["channel"].asUInt());
    EXPECT_TRUE(log.contains("Unable to parse wifi channel status [6 GHz]"));
    // The active source was not posted again. It is left out, not emptied, because HDMI control is
    // off now.
    EXPECT_FALSE(parts["Display"]["TV"]["HDMI"].isMember("CEC_ActiveSource"));
    EXPECT_EQ("", parts["C-ClientParameters"]["connected"].asString());
    EXPECT_TRUE(parts["Other"]["In_Standby"].asBool());
    EXPECT_EQ(8u, parts["Display"]["TV"]["Res"]["Supported"].asUInt());
}

} // namespace

// The video settings provider on a simulated box: televisions plugged on the
// simulated HDMI output with E-EDIDs from the fixture maker, the real output
// and video services, the in-process status manager, and the settings and
// per-TV verdict files as the provider leaves them.

#include "LuiBox.h"

#include "HDTVProvider.h"
#include "HDTVScreens.h"
#include "KZWidgetBuilder.h"
#include "LuiClock.h"
#include "pavocommon/LanguageManager.h"
#include "TextBox.h"
#include "TextGrid.h"

#include "IOutputService.h"
#include "IRenderingService.h"
#include "IStatusUpdateListener.h"
#include "StatusManager.h"
#include "cdisim/HdmiNode.h"
#include "cdisim/Simulator.h"
#include "pavocommon/NameValuePairs.h"
#include "pavocommon/PavoAssets.h"
#include "kz/BoxPath.h"
#include "platform/Q600BcmPlatformSettings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

using pavo_localui::HDTVProvider;
using pavo_rendering::InputEvent;
namespace Keys = pavo_rendering::InputEventEnums;

// hd_tv.bin: manufacturer "XQT", product 0x1234.
constexpr uint32_t kHdTvId = 0x62343412;
// Resolution masks in these tests carry one bit per resolution: 1 is 480i, 2 is 480p, 4 is 720p, 8
// is 1080i, 16 is 1080p and 32 is 2160p. This one adds up to 30, everything from 480p to 1080p, so
// 480i is expected to stay off with this television.
constexpr uint32_t kHdTvMask = 2 | 4 | 8 | 16;

// Keeps posted events as "name=value" strings in the order they arrive. The lock lets a
// notification come in on another thread while the test takes the list.
class EventLog final : public IStatusUpdateListener
{
public:
    // Status changes are ignored: the tests read a status through getClientInfoValue when they
    // need one, and only events are collected.
    void notifyStatusChanged(StatusMap) override {}
    void notifyEventPosted(std::string name, std::string value) override
    {
        std::lock_guard<std::mutex> guard(mLock);
        mEvents.push_back(name + "=" + value);
    }
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> guard(mLock);
        std::vector<std::string> events;
        // Swapping empties the log in the same locked step, so an event is returned by one call
        // only and a test sees just what came since its last take.
        events.swap(mEvents);
        return events;
    }

private:
    std::mutex mLock;
    std::vector<std::string> mEvents;
};

// Joins the simulated HDMI node, the output service and a provider made on demand. Platform
// members, stored settings and cache files that must count at start-up have to be in place before
// makeProvider. Calls into the provider mostly go through onLui, and settle comes before a check
// on anything the provider does in answer to a post or a timer.
class HDTVProviderTest : public lui_test::LuiBox
{
protected:
    void SetUp() override
    {
        LuiBox::SetUp();
        // A fatal assertion in the base class only returns from the base SetUp; without this check
        // the rest would go on with a box that was never fully built.
        if (HasFatalFailure())
            return;
        installAssets();   // the provider's screens and their strings
        StatusManager* status = StatusManager::getInstance(false);
        status->registerListener(&mEvents, mLui.get());
        status->registerForEvent(&mEvents, std::string("Settings Refresh Error Event"));
        // Synced before a provider exists, because making one can already raise the refresh error
        // events that some tests look for in mEvents.
        status->sync(10000);
    }

    // The listener goes first, so that nothing is delivered to mEvents during the rest. The
    // provider was built on mUI, so it is released before the base class takes the box down.
    void TearDown() override
    {
        StatusManager* status = StatusManager::getInstance(false);
        status->unregisterListener(&mEvents);
        // The status manager is reached through getInstance and keeps what was posted. A "HDMI
        // Plug" or "Abr.Stream.Status" left behind would be found by the next test's provider at
        // its start.
        status->resetStatus(StatusKeys{"Abr.Stream.Status", "HDMI Plug", "Stream Type", "Video Resolution"});
        status->sync(10000);
        mProvider = nullptr;
        LuiBox::TearDown();
    }

    // Platform values for the provider made next.
    void platform(const std::string& members)
    {
        // The members come as JSON text, quotes included. The comma is added only when there are
        // some, since a trailing one would spoil the JSON object.
        setPlatform("\"hasWidgetsHDUI\": false" + (members.empty() ? std::string() : ", " + members));
    }

    // Tests work the cable through this node and look at the result through output(), so the
    // service's own reading of the E-EDID is part of what is tested.
    static cdisim::HdmiNode* hdmiNode()
    {
        return cdisim::Simulator::instance().model<cdisim::HdmiNode>("digitaloutput0/hdmi");
    }
    pavo_rendering::IOutputService* output() { return mRendering->getOutputService(); }

    // Plugs the fixture and waits until the output service sees the sink
    // (its E-EDID read, or found unreadable).
    void plug(const std::string& fixture, bool readable = true)
    {
        std::string why;
        // ASSERT leaves only this helper, not the test that called it: after a failure here the
        // test goes on, but without the "HDMI Plug" status being posted.
        ASSERT_TRUE(hdmiNode()->plugFile(std::string(EDID_TEST_DATA) + "/" + fixture, why)) << why;
        // The wait uses real time, because the output service notices the plug on its own and does
        // not depend on mClock, the clock that the tests advance by hand.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            bool connected = false;
            uint32_t mask = 0, id = 0;
            // The result says whether the E-EDID could be read, while connected says whether a
            // sink is there. A fixture with a bad checksum must end up connected and unread, so
            // both are compared; mask and id are not used.
            const bool read = output()->checkHDMI(connected, mask, id);
            if (connected && read == readable)
                break;
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << fixture << " never showed";
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // As the application tells of the plug.
        post("HDMI Plug", "Common.True");
    }
    void unplug()
    {
        hdmiNode()->unplug();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            // Starts as true, so that a call which left it untouched would not pass for a finished
            // unplug. In plug it starts as false for the same reason.
            bool connected = true;
            uint32_t mask = 0, id = 0;
            output()->checkHDMI(connected, mask, id);
            if (!connected)
                break;
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the TV never left";
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Posted only once the service has seen the sink go; a provider told earlier could still
        // get answers about the television that was there.
        post("HDMI Plug", "Common.False");
    }

    // Waits for the status manager first and drains the local UI second, so that work the statuses
    // hand to the UI is done on return. Delayed work is not: the 4K start-up check stays pending
    // until a test advances mClock.
    void makeProvider()
    {
        mProvider = new HDTVProvider(mUI.get());
        mUI->registerProvider(mProvider.get());
        StatusManager::getInstance(false)->sync(10000);
        drainLui();
    }

    // Posts a status as the application does and lets the provider act.
    void post(const std::string& key, const std::string& value)
    {
        StatusManager::getInstance(false)->postStatus(key, value);
        settle();
    }

    // "(none)" tells a key that was never stored from one stored as off, which matters for
    // SdOverrideMode: a cancelled hold must not write it.
    std::string setting(const std::string& key)
    {
        std::string value;
        return mSettings->Get(key, value) ? value : "(none)";
    }
    // Writes past the provider. It serves for values that have to be there before makeProvider,
    // and for showing that the provider reads a setting again by itself.
    void set(const std::string& key, const std::string& value) { mSettings->Set(key, value); }

    std::string storage(const std::string& name)
    {
        return pavo_common::PavoAssets::getSingleton()->getStoragePath() + "/" + name;
    }
    // A missing file gives the same empty string as an empty one, so tests that care about the
    // difference ask hasFile. Binary mode matters for lasthdmiid, which holds raw bytes and no
    // text.
    std::string fileText(const std::string& name)
    {
        std::ifstream in(storage(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    bool hasFile(const std::string& name) { return std::filesystem::exists(storage(name)); }
    // A verdict file as the provider reads it.
    void writeVerdicts(const std::string& name, const std::string& pairs)
    {
        // Goes through NameValuePairs and not a plain stream, so that the file gets the header
        // which the class writes in front of the pairs.
        NameValuePairs(pairs, ';', '=', false).dumpToFile(storage(name).c_str(), ';', '=');
    }

    // Reads the mask on the local UI's thread, where the provider does its work, and copies it out
    // for the test's thread.
    uint32_t enabled()
    {
        uint32_t mask = 0;
        onLui([&] { mask = mProvider->getEnabledResolutions(); });
        return mask;
    }
    // Asked of the platform settings and not written as a number, so the tests that use it hold
    // for whichever resolution the platform names.
    uint32_t defaultResolution() { return uint32_t(Tolvane::Q600BcmPlatformSettings().getDefaultResolution()); }

    EventLog mEvents;
    Tolvane::SmartPtr<HDTVProvider> mProvider;
};

// Builds the key under which eedidList holds a television: upper-case hexadecimal without prefix
// or leading zeros. 0x62343412 becomes "62343412". Eight digits and the terminator are the longest
// result, well within the buffer.
std::string hex(uint32_t id)
{
    char text[16];
    snprintf(text, sizeof text, "%X", id);
    return text;
}

} // namespace

// Plugging comes before makeProvider, so the provider has to find the television at its start and
// not through a later status change. With no lasthdmiid on the box the television counts as new,
// and with no cached verdict there is nothing to write to eedidList.
TEST_F(HDTVProviderTest, AFirstPlugOnAFreshBoxEnablesWhatTheTVShowsAndWritesOnlyTheLastId)
{
    plug("hd_tv.bin");
    makeProvider();

    EXPECT_EQ(kHdTvMask, enabled());
    for (const char* key : {"HDTV.TVResolutions.480p", "HDTV.TVResolutions.720p", "HDTV.TVResolutions.1080i",
                            "HDTV.TVResolutions.1080p"})
        EXPECT_EQ("Common.On", setting(key)) << key;
    EXPECT_EQ("Common.Off", setting("HDTV.TVResolutions.480i"));
    EXPECT_FALSE(hasFile("eedidList"));
    const std::string id = fileText("lasthdmiid");
    // Has to be fatal, because the memcpy below reads four bytes from the string.
    ASSERT_EQ(4u, id.size());
    uint32_t stored = 0;
    memcpy(&stored, id.data(), 4);
    EXPECT_EQ(kHdTvId, stored);
    // The comparison above goes through the host's byte order. This one fixes the bytes on disk:
    // 0x62343412 must be stored as 12 34 34 62. The explicit length keeps the string at four bytes
    // whatever they hold.
    EXPECT_EQ(std::string("\x12\x34\x34\x62", 4), id);   // little-endian
    // No stray temporary beside it.
    for (const auto& entry : std::filesystem::directory_iterator(pavo_common::PavoAssets::getSingleton()->getStoragePath()))
        EXPECT_EQ(std::string::npos, entry.path().filename().string().find(".XXXX")) << entry.path();
}

// The provider tells a known television from a new one by the id it stored at the last plug. A
// known one keeps the stored choices, a new one has them replaced by what it can show.
TEST_F(HDTVProviderTest, ARePlugOfTheSameTVKeepsTheUsersChoices)
{
    plug("hd_tv.bin");
    makeProvider();
    bool off = false;
    onLui([&] { off = mProvider->setTVResolution("HDTV.TVResolutions.720p", "Common.Off", true, true); });
    ASSERT_TRUE(off);
    EXPECT_EQ("Common.Off", setting("HDTV.TVResolutions.720p"));

    unplug();
    plug("hd_tv.bin");
    EXPECT_EQ("Common.Off", setting("HDTV.TVResolutions.720p"));
    // 4 is the bit of 720p. The setting and the provider's mask are checked separately, since
    // either could be put back without the other.
    EXPECT_EQ(0u, enabled() & 4);

    // Another TV is new: everything it shows is enabled again.
    unplug();
    plug("hd_ready_tv.bin");
    EXPECT_EQ("Common.On", setting("HDTV.TVResolutions.720p"));
    EXPECT_EQ("Common.Off", setting("HDTV.TVResolutions.1080p"));   // it has none
    // The sum is 14: 480p, 720p and 1080i. The 720p switched off for the first television is on
    // again, and bit 16 is gone because this one shows no 1080p.
    EXPECT_EQ(2u | 4u | 8u, enabled());
}

TEST_F(HDTVProviderTest, CachedVerdictsDecide1080pAndAVerdictOfNoneBecomesAccepted)
{
    // A verdict of "1" is a refusal and keeps 1080p off, "2" is an acceptance. With "0" the
    // television has no verdict yet: 1080p is enabled and the file then says "2".
    struct Case {
        const char* stored;
        bool enabled;
        const char* after;
    };
    const Case cases[] = {
        {"1", false, "1"},
        {"2", true, "2"},
        {"0", true, "2"},
        {"7", true, "2"},   // unknown reads as none
    };
    plug("hd_tv.bin");
    makeProvider();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        // Written while the provider is running, so each case also shows that a plug reads the
        // file again. For the first case the text is OTHER=1;62343412=1;timestamp=100; and OTHER
        // stands for a second television whose refusal must survive the rewrite.
        writeVerdicts("eedidList", "OTHER=1;" + hex(kHdTvId) + "=" + c.stored + ";timestamp=100;");
        unplug();
        plug("hd_tv.bin");
        // Bit 16 is 1080p, the resolution the verdicts in eedidList decide about; the other bits
        // are not looked at here.
        EXPECT_EQ(c.enabled, (enabled() & 16) != 0);
        EXPECT_EQ(c.enabled ? "Common.On" : "Common.Off", setting("HDTV.TVResolutions.1080p"));
        const NameValuePairs pairs = NameValuePairs::readFromFile(storage("eedidList").c_str(), ';', '=');
        std::string verdict, other;
        EXPECT_TRUE(pairs.get(hex(kHdTvId), verdict));
        EXPECT_EQ(c.after, verdict);
        EXPECT_TRUE(pairs.get("OTHER", other));   // other TVs' verdicts stay
        EXPECT_EQ("1", other);
    }
}

TEST_F(HDTVProviderTest, AnUnplugTakes1080pAway)
{
    plug("hd_tv.bin");
    makeProvider();
    // Fatal, because the checks after the unplug would prove nothing if 1080p had not been on
    // before.
    ASSERT_NE(0u, enabled() & 16);
    unplug();
    EXPECT_EQ(0u, enabled() & 16);
    EXPECT_EQ("Common.Off", setting("HDTV.TVResolutions.1080p"));
    // Starts at a value that cannot be the expected answer, so 0 must really have come from the
    // provider.
    uint32_t supported = 99;
    onLui([&] { supported = mProvider->getTVSupportedResolutions(); });
    EXPECT_EQ(0u, supported);
}

// The counterpart of the test before: same television and same unplug, but the platform reports
// this model. The enabled mask, the stored setting and the supported mask all have to stay, so the
// last is still 30 and not 0.
TEST_F(HDTVProviderTest, OnTheQ610AnUnplugChangesNothing)
{
    platform("\"getModel\": \"Q610\"");
    plug("hd_tv.bin");
    makeProvider();
    unplug();
    EXPECT_NE(0u, enabled() & 16);
    EXPECT_EQ("Common.On", setting("HDTV.TVResolutions.1080p"));
    uint32_t supported = 0;
    onLui([&] { supported = mProvider->getTVSupportedResolutions(); });
    EXPECT_EQ(kHdTvMask, supported);
}

// An E-EDID that cannot be read gives no id to remember. If one were stored all the same, the next
// readable television might be compared with it; here that television must still be taken as new.
TEST_F(HDTVProviderTest, AnUnreadableEEDIDWritesNoIdAndCountsAsNoNewTV)
{
    plug("bad_checksum_tv.bin", false);
    makeProvider();
    EXPECT_FALSE(hasFile("lasthdmiid"));
    EXPECT_FALSE(hasFile("eedidList"));
    // The resolutions of a TV that reports none: the default only, not enabled
    // as for a new TV, and the report.
    uint32_t supported = 0;
    onLui([&] { supported = mProvider->getTVSupportedResolutions(); });
    EXPECT_EQ(defaultResolution(), supported);
    // Lets the error event reach mEvents before the list is taken; without this the search below
    // could run too early.
    settle();
    const std::vector<std::string> events = mEvents.take();
    EXPECT_NE(events.end(), std::find(events.begin(), events.end(),
                                      "Settings Refresh Error Event=EEDID reports no essential resolutions supported"));

    // A later real TV is still a new one.
    unplug();
    plug("hd_tv.bin");
    // The full mask of 30 shows that the television was treated as new, although another had been
    // connected before it.
    EXPECT_EQ(kHdTvMask, enabled());
    EXPECT_EQ(4u, fileText("lasthdmiid").size());
}

TEST_F(HDTVProviderTest, RepairedSettingsAreStoredAndReported)
{
    // Two repairs are provoked. With 4K support 480i is a restricted resolution, so its stored
    // "on" is taken back; with 720p and 1080i off, no usable standard resolution is then left and
    // the platform's default has to step in. No television is plugged.
    platform("\"has4KSupport\": true");
    set("HDTV.TVResolutions.480i", "Common.On");
    set("HDTV.TVResolutions.720p", "Common.Off");
    set("HDTV.TVResolutions.1080i", "Common.Off");
    makeProvider();
    settle();
    EXPECT_EQ("Common.Off", setting("HDTV.TVResolutions.480i"));
    EXPECT_EQ(0u, enabled() & 1);
    const std::vector<std::string> events = mEvents.take();
    // Searches the whole list, so the test depends neither on the order of the two reports nor on
    // others between them.
    auto has = [&](const std::string& event) { return std::find(events.begin(), events.end(), event) != events.end(); };
    EXPECT_TRUE(has("Settings Refresh Error Event=Platform restricted resolution set to enabled"));
    EXPECT_TRUE(has("Settings Refresh Error Event=At least one valid Non-UHD resolution must be enabled"));
    // The default came in as the one essential resolution, and is selected.
    const uint32_t fallback = defaultResolution();
    // The repair has to agree in three places: the provider's mask, the stored switch of that
    // resolution and the stored selection. A selection left on a resolution that is off would not
    // match the mask.
    EXPECT_NE(0u, enabled() & fallback);
    EXPECT_EQ("Common.On", setting(HDTVProvider::resolutionToSettingKey(fallback)));
    EXPECT_EQ(HDTVProvider::resolutionToSettingKey(fallback), setting("HDTV.TVResolutions.SelectedResolution"));
}

TEST_F(HDTVProviderTest, A2160pTVWithoutHdmi2KeepsItsCachedVerdictButNot2160p)
{
    platform("\"has4KSupport\": true");
    struct Case {
        const char* fixture;
        uint8_t sinkVersion;
        bool uhd;
    };
    const Case cases[] = {{"uhd_tv_1x.bin", 0, false}, {"uhd_hdr_tv.bin", 8, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        // Set before the plug, so that the value is in place when the output service looks at the
        // new sink.
        hdmiNode()->setSinkVersion(c.sinkVersion);
        plug(c.fixture);
        // The 2160p verdicts are kept under the hash of the whole E-EDID and not under the
        // hexadecimal id used in eedidList. An empty hash would make a pair without a name, hence
        // the fatal check.
        const std::string hash = output()->getEEDIDHash();
        ASSERT_FALSE(hash.empty());
        // Both televisions start with an accepted verdict, so a cached refusal cannot be what
        // keeps 2160p off in the first case.
        writeVerdicts("eedidList_2160p", hash + "=2;timestamp=100;");
        if (!mProvider)
            makeProvider();
        else
                EXPECT_EQ(c.uhd, (enabled() & 32) != 0);
        EXPECT_EQ(c.uhd ? "Common.On" : "Common.Off", setting("HDTV.TVResolutions.2160p"));
        // The cached verdict is left as it was either way.
        const NameValuePairs pairs = NameValuePairs::readFromFile(storage("eedidList_2160p").c_str(), ';', '=');
        std::string verdict;
        EXPECT_TRUE(pairs.get(hash, verdict));
        EXPECT_EQ("2", verdict);
        // Expected in both cases: the status tells that a 4K television is connected, not that
        // 2160p can be used with it.
        EXPECT_EQ("Common.True", StatusManager::getInstance(false)->getClientInfoValue("4K TV connected"));
        unplug();
        }
}

// Follows one selection, 720p, through changes of content. The number in "Video Resolution" uses
// the same bits as the masks, so Resolution=16 is 1080p content and Resolution=8 is 1080i.
TEST_F(HDTVProviderTest, NativeModeFollowsTheContentAndHdContentAlwaysShowsInItsOwnResolution)
{
    plug("hd_tv.bin");
    makeProvider();
    onLui([&] { mProvider->setSelectedResolution("HDTV.TVResolutions.720p", true); });
    EXPECT_EQ(4u, uint32_t(output()->getResolution()));

    // Native override: 1080p content shows as 1080p, the selection stays.
    post("Video Resolution", "Resolution=16");
    // The output moves to 16 while the stored selection stays at 720p. That is what allows the
    // next step to return to 4 without another choice by the user.
    EXPECT_EQ(16u, uint32_t(output()->getResolution()));
    EXPECT_EQ("HDTV.TVResolutions.720p", setting("HDTV.TVResolutions.SelectedResolution"));
    EXPECT_EQ("HDTV.TVResolutions.1080p",
              StatusManager::getInstance(false)->getClientInfoValue("HDTV.TVResolutions.CurrentResolution"));

    // Standard content goes back to the selection.
    post("Video Resolution", "Resolution=8");
    EXPECT_EQ(4u, uint32_t(output()->getResolution()));

    // Native on: the content decides and the selection follows it.
    onLui([&] { mProvider->updateValue("HDTV.Video.Native", "HDTV.Video.Native.On"); });
    // No new content is posted here. The 8 comes from the last "Video Resolution", so switching
    // native mode on has to act on the content already playing.
    EXPECT_EQ(8u, uint32_t(output()->getResolution()));
    EXPECT_EQ("HDTV.TVResolutions.1080i", setting("HDTV.TVResolutions.SelectedResolution"));
    EXPECT_EQ("HDTV.Video.Native.On", setting("HDTV.Video.Native"));
}

TEST_F(HDTVProviderTest, WhileAbrIsSetNoResolutionChangeIsApplied)
{
    plug("hd_tv.bin");
    makeProvider();
    onLui([&] { mProvider->setSelectedResolution("HDTV.TVResolutions.720p", true); });
    ASSERT_EQ(4u, uint32_t(output()->getResolution()));
    post("Abr.Stream.Status", "Abr.Set");
    onLui([&] { mProvider->setSelectedResolution("HDTV.TVResolutions.1080i", true); });
    // The request for 1080i made during Abr.Set leaves the output at 4. After Abr.Unset the test
    // asks a second time, so it does not claim that the held-back request is applied by itself.
    EXPECT_EQ(4u, uint32_t(output()->getResolution()));
    post("Abr.Stream.Status", "Abr.Unset");
    onLui([&] { mProvider->setSelectedResolution("HDTV.TVResolutions.1080i", true); });
    EXPECT_EQ(8u, uint32_t(output()->getResolution()));
}

// Time is moved by hand through mClock, which makes the limit exact: a release after 4999 ms
// cancels, and 5000 ms without a release toggles. The figures are written out here, so a change of
// the provider's hold time shows up.
TEST_F(HDTVProviderTest, HoldingExitFiveSecondsTogglesSdOverrideAndAnEarlierReleaseCancels)
{
    plug("hd_tv.bin");
    makeProvider();
    onLui([&] { mProvider->setSelectedResolution("HDTV.TVResolutions.720p", true); });
    InputEvent exit;
    exit.key = Keys::kKeyExit;
    InputEvent release = exit;
    release.released = 1;

    bool consumed = true;
    onLui([&] { consumed = mProvider->handleEvent(exit); });
    EXPECT_FALSE(consumed);   // Exit always goes on
    mClock->advance(4999);
    onLui([&] { mProvider->handleEvent(release); });
    // Goes far past the limit after the release. The hold must have been cancelled and not merely
    // be unfinished, or the toggle would happen now.
    mClock->advance(10000);
    settle();
    EXPECT_EQ("(none)", setting("HDTV.TVResolutions.SdOverrideMode"));
    EXPECT_EQ(4u, uint32_t(output()->getResolution()));

    onLui([&] { mProvider->handleEvent(exit); });
    mClock->advance(5000);
    settle();
    EXPECT_EQ("Common.On", setting("HDTV.TVResolutions.SdOverrideMode"));
    // With the override on the output goes to 2, which is 480p, while the selection of 720p is
    // kept for the way back.
    EXPECT_EQ(2u, uint32_t(output()->getResolution()));
    EXPECT_EQ("SdOverrideToggled", mUI->getElement());
    onLui([&] { mProvider->handleEvent(release); });

    // Off again: the selection comes back.
    onLui([&] { mProvider->toggleSdOverride(); });
    settle();
    EXPECT_EQ("Common.Off", setting("HDTV.TVResolutions.SdOverrideMode"));
    EXPECT_EQ(4u, uint32_t(output()->getResolution()));
}

// Events enter through mUI->handleEvent and not through the provider, so the local UI's passing on
// of keys is tested as well, along with its holding them back during a settings refresh.
TEST_F(HDTVProviderTest, KeysComeThroughTheLocalUIAndAreLeftAloneWhileSettingsAreRefreshed)
{
    plug("hd_tv.bin");
    makeProvider();
    InputEvent exit;
    exit.key = Keys::kKeyExit;
    InputEvent release = exit;
    release.released = 1;
    InputEvent format;
    format.key = Keys::kKeyFormat;
    // The Format key opens its notice only over full-screen video. Without this step the key would
    // be refused anyway, and the check during the refresh would say nothing.
    onLui([&] { mRendering->getVideoService()->configureFullscreen(); });

    // During a refresh neither the held Exit nor Format does anything.
    mUI->handleSettingsRefreshStarted();
    EXPECT_FALSE(mUI->handleEvent(exit));
    // The whole hold time passes while the refresh is running. The release that follows ends this
    // press, so the second Exit below starts a hold of its own.
    mClock->advance(HDTVProvider::kSdOverrideHoldMs);
    settle();
    mUI->handleEvent(release);
    EXPECT_FALSE(mUI->handleEvent(format));
    settle();
    EXPECT_EQ("(none)", setting("HDTV.TVResolutions.SdOverrideMode"));
    EXPECT_EQ("", mUI->getElement());

    // Afterwards the local UI hands the held Exit to the provider.
    mUI->handleSettingsRefreshFinished();
    EXPECT_FALSE(mUI->handleEvent(exit));
    mClock->advance(HDTVProvider::kSdOverrideHoldMs);
    settle();
    EXPECT_EQ("Common.On", setting("HDTV.TVResolutions.SdOverrideMode"));
    EXPECT_EQ("SdOverrideToggled", mUI->getElement());
}

// Changing the resolution is held back while the output is in 3D. Two settings are noted
// beforehand and compared afterwards, to show that the keys reached the screen and changed nothing
// but the notice.
TEST_F(HDTVProviderTest, In3DTheResolutionsStayAndANoticeSaysWhyUntilItTimesOut)
{
    // The notice is a translated text, so the string tables have to be loaded before the screen
    // asks for it.
    LanguageManager::getInstance()->init(mSettings.get());
    plug("tv_3d.bin");
    makeProvider();
    onLui([&] { mProvider->setSelectedResolution("HDTV.TVResolutions.720p", true); });
    ASSERT_TRUE(output()->configure3DStructure(DirectCDI::k3DTV_SideBySide));
    ASSERT_TRUE(output()->is3DTVEnabled());
    mUI->startProvider(HDTVProvider::kTVResolutions_ProviderHandle, InputEvent());
    drainLui();
    ASSERT_EQ(HDTVProvider::kTVResolutions_ProviderHandle, mUI->getElement());
    const std::map<std::string, std::string> before = {{"480p", setting("HDTV.TVResolutions.480p")},
                                                        {"1080i", setting("HDTV.TVResolutions.1080i")}};

    // The notice's text, if the resolutions screen shows it; "-" if not.
    auto notice = [&] {
        // Stays "-" when the screen, the notice box or the text inside it is missing. A test can
        // therefore tell a hidden notice from one that is there with an empty text.
        std::string shown = "-";
        onLui([&] {
            kz_widgets::Container* screen =
                mUI->getScreenManager()->getScreenForeground(HDTVProvider::kTVResolutions_ScreenName);
            kz_widgets::Widget* box = screen ? screen->findWidget("Notice3DContent") : nullptr;
            auto* text = box ? dynamic_cast<kz_widgets::TextBox*>(
                                   static_cast<kz_widgets::Container*>(box)->findWidget("SmallOptionOSDDirections"))
                             : nullptr;
            if (text) {
                std::wstring wide;
                text->getText(wide);
                // Narrows character by character, which is enough for the plain English text that
                // is compared below.
                shown = std::string(wide.begin(), wide.end());
            }
        });
        return shown;
    };
    InputEvent down, select;
    down.key = Keys::kKeyDown;
    select.key = Keys::kKeySelect;
    for (const InputEvent& key : {down, select}) {
        EXPECT_TRUE(mUI->handleEvent(key));
        drainLui();
    }
    EXPECT_EQ("Resolutions cannot be changed while 3D content plays. Turn 3D off in the TV's 3D settings first.",
              notice());
    // With 3D off, switching a resolution on would start a test of it; in 3D no such test may
    // begin.
    EXPECT_FALSE(mProvider->isTestingResolution());
    EXPECT_EQ(before.at("480p"), setting("HDTV.TVResolutions.480p"));
    EXPECT_EQ(before.at("1080i"), setting("HDTV.TVResolutions.1080i"));

    // One millisecond short of the limit the notice must still be there, and the next one ends it:
    // 14999 + 1 = 15000 ms after the keys.
    mClock->advance(14999);
    settle();
    EXPECT_NE("-", notice());
    mClock->advance(1);
    settle();
    EXPECT_EQ("-", notice());
}

TEST_F(HDTVProviderTest, TheFormatCycleWrapsFromCropToStretchAndThenStepsTheResolution)
{
    plug("hd_tv.bin");
    set("HDTV.TVRatio.AspectRatio", "HDTV.TVRatio.AspectRatio.Widescreen");
    set("HDTV.Video.ScreenFormat", "HDTV.Video.ScreenFormat.Stretch");
    makeProvider();
    onLui([&] { mProvider->setSelectedResolution("HDTV.TVResolutions.720p", true); });
    // The first entry is what follows the stored Stretch, so the fourth call comes back to the
    // start. Letterbox is not in the list, as the television is set to widescreen.
    const char* const expected[] = {"HDTV.Video.ScreenFormat.Pillarbox", "HDTV.Video.ScreenFormat.Original",
                                    "HDTV.Video.ScreenFormat.Crop", "HDTV.Video.ScreenFormat.Stretch"};
    for (const char* format : expected) {
        onLui([&] { mProvider->cycleTVFormatAndResolution(); });
        EXPECT_EQ(format, setting("HDTV.Video.ScreenFormat"));
    }
    // The wrap stepped 720p to the next enabled standard resolution.
    EXPECT_EQ("HDTV.TVResolutions.1080i", setting("HDTV.TVResolutions.SelectedResolution"));
    EXPECT_EQ(8u, uint32_t(output()->getResolution()));
}

TEST_F(HDTVProviderTest, MaskTextsAndConversions)
{
    struct Case {
        uint32_t mask;
        const char* text;
        const char* key;
        uint32_t lowest;
    };
    // Traced for 21 = 16 + 4 + 1: the text names the resolutions from lowest to highest, the key
    // is that of the highest one, 1080p, and the lowest bit is 1. An empty mask still gives a
    // usable key, 480i, but 0 as its lowest resolution.
    const Case cases[] = {
        {0, "[]", "HDTV.TVResolutions.480i", 0},
        {21, "[480i, 720p, 1080p]", "HDTV.TVResolutions.1080p", 1},
        {12, "[720p, 1080i]", "HDTV.TVResolutions.1080i", 4},
        {127, "[480i, 480p, 720p, 1080i, 1080p, 2160p, 4320p]", "HDTV.TVResolutions.4320p", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask);
        EXPECT_EQ(c.text, HDTVProvider::getResolutionMaskString(c.mask));
        EXPECT_EQ(c.key, HDTVProvider::resolutionToSettingKey(c.mask));
        EXPECT_EQ(c.lowest, HDTVProvider::lowestResolution(c.mask));
    }
    EXPECT_EQ("unknown", HDTVProvider::resolutionToString(64));
    EXPECT_EQ("2160p", HDTVProvider::resolutionToString(32));
    // Unknown input never fails loudly in these conversions. It gives 0 for a number, "unknown"
    // for a name and black for a bar colour.
    EXPECT_EQ(0u, HDTVProvider::settingKeyToResolution("HDTV.TVResolutions.999p"));
    EXPECT_EQ("unknown", HDTVProvider::settingKeyToResolutionName("x"));
    // The same format, 2, has two setting values, and the second argument decides between them: 2
    // gives Letterbox and 4 gives Pillarbox.
    EXPECT_EQ("HDTV.Video.ScreenFormat.Letterbox", HDTVProvider::screenFormatToSettingValue(2, 2));
    EXPECT_EQ("HDTV.Video.ScreenFormat.Pillarbox", HDTVProvider::screenFormatToSettingValue(2, 4));
    EXPECT_EQ(0u, HDTVProvider::settingValueToScreenFormat("HDTV.Video.ScreenFormat.Zoom"));
    EXPECT_EQ((pavo_rendering::Color{255, 153, 153, 153}), HDTVProvider::barColorFromSettingValue("HDTV.Video.BarColor.Gray"));
    EXPECT_EQ((pavo_rendering::Color{255, 0, 0, 0}), HDTVProvider::barColorFromSettingValue("nonsense"));
}

TEST_F(HDTVProviderTest, TheLastStandardResolutionCannotBeSwitchedOffAndSwitchingOnWaitsForTheTest)
{
    plug("hd_ready_tv.bin");
    makeProvider();
    bool ok = true;
    // This television shows 14. Taking 480p away leaves 12, taking 720p away leaves 8, and the
    // third call must be refused, since it would leave no standard resolution at all.
    onLui([&] {
        mProvider->setTVResolution("HDTV.TVResolutions.480p", "Common.Off", true, true);
        mProvider->setTVResolution("HDTV.TVResolutions.720p", "Common.Off", true, true);
        ok = mProvider->setTVResolution("HDTV.TVResolutions.1080i", "Common.Off", true, true);
    });
    EXPECT_FALSE(ok);
    EXPECT_EQ(8u, enabled());
    EXPECT_EQ("HDTV.TVResolutions.1080i", setting("HDTV.TVResolutions.SelectedResolution"));

    // Switching 720p on shows it alone and stores nothing until the test ends.
    onLui([&] { mProvider->updateValue("HDTV.TVResolutions.720p", "Common.On"); });
    EXPECT_EQ("Common.Off", setting("HDTV.TVResolutions.720p"));
    // The output already shows 720p while the setting still says off. Only
    // acceptTestResolution(true) stores the choice, and the mask then goes from 8 to 12.
    EXPECT_EQ(4u, uint32_t(output()->getResolution()));
    onLui([&] { mProvider->acceptTestResolution(true); });
    EXPECT_EQ("Common.On", setting("HDTV.TVResolutions.720p"));
    EXPECT_EQ(12u, enabled());
}

// Leaving the screen in the middle of a test counts as a refusal: nobody confirmed that the
// picture was visible, so 1080p goes back to off and the refusal is cached for later plugs.
TEST_F(HDTVProviderTest, StoppingTheResolutionsElementDuringATestRejectsIt)
{
    plug("hd_tv.bin");
    // An accepted verdict lets 1080p start as enabled. It also makes the final "1" meaningful,
    // since the refusal has to replace a "2" that was there.
    writeVerdicts("eedidList", hex(kHdTvId) + "=2;timestamp=100;");
    makeProvider();
    // Switched off first, because only the change from off to on starts a test.
    onLui([&] { mProvider->setTVResolution("HDTV.TVResolutions.1080p", "Common.Off", true, true); });
    onLui([&] { mProvider->setTVResolution("HDTV.TVResolutions.1080p", "Common.On", true, true); });
    bool testing = false;
    onLui([&] { testing = mProvider->isTestingResolution(); });
    ASSERT_TRUE(testing);
    onLui([&] { mProvider->Stop(HDTVProvider::kTVResolutions_ProviderHandle, InputEvent()); });
    EXPECT_EQ("Common.Off", setting("HDTV.TVResolutions.1080p"));
    const NameValuePairs pairs = NameValuePairs::readFromFile(storage("eedidList").c_str(), ';', '=');
    std::string verdict;
    EXPECT_TRUE(pairs.get(hex(kHdTvId), verdict));
    EXPECT_EQ("1", verdict);
}

TEST_F(HDTVProviderTest, AFactoryResetStartsTheCacheWithTheAttachedTVThatTheNextPlugAccepts)
{
    plug("hd_tv.bin");
    makeProvider();
    ASSERT_TRUE(hasFile("lasthdmiid"));
    // A cache from before, with another TV's refusal in it.
    writeVerdicts("eedidList", "A1B2=1;timestamp=1;");

    // The controller's reset: settings, every provider's refresh, then
    // every provider's own reset.
    mUI->resetToFactoryDefaults();
    drainLui();
    EXPECT_FALSE(hasFile("lasthdmiid"));
    // The file begins with a header made of NVP, its own path and =2;. The attached television's
    // pair has to follow at once, with the verdict "0": known, but not decided yet.
    const std::string header = "NVP" + storage("eedidList") + "=2;";
    const std::string text = fileText("eedidList");
    EXPECT_EQ(0u, text.find(header + hex(kHdTvId) + "=0;timestamp=")) << text;
    EXPECT_EQ(std::string::npos, text.find("A1B2")) << text;
    // The cache counts time in whole minutes. This is taken before the replug, so a timestamp
    // renewed by the plug can be equal or later but not smaller.
    const uint32_t minutes = uint32_t(time(nullptr) / 60);

    unplug();
    plug("hd_tv.bin");
    const NameValuePairs pairs = NameValuePairs::readFromFile(storage("eedidList").c_str(), ';', '=');
    std::string verdict;
    unsigned stamp = 0;
    EXPECT_TRUE(pairs.get(hex(kHdTvId), verdict));
    // The "0" left by the reset turns into "2" at the first plug, just as in the test of cached
    // verdicts.
    EXPECT_EQ("2", verdict);
    EXPECT_TRUE(pairs.get("timestamp", stamp));
    EXPECT_LE(minutes, stamp);
    EXPECT_EQ("Common.On", setting("HDTV.TVResolutions.1080p"));
    EXPECT_EQ(4u, fileText("lasthdmiid").size());
}

// With nothing attached there is no television to begin a new cache with, so the old file must go
// and none may take its place.
TEST_F(HDTVProviderTest, AFactoryResetWithoutATVLeavesNoCache)
{
    writeVerdicts("eedidList", "A1B2=1;timestamp=1;");
    makeProvider();
    mUI->resetToFactoryDefaults();
    drainLui();
    EXPECT_FALSE(hasFile("eedidList"));
    EXPECT_FALSE(hasFile("lasthdmiid"));
}

TEST_F(HDTVProviderTest, TheLeftBarRowsFollowThePlatformAndTheHighlightMovesWithThem)
{
    // The upgrade row is there only without 4K support and the HDR row only with HDR support; rows
    // below a missing one move up. With 4K and HDR both supported the upgrade row goes, HDR moves
    // from row 4 to row 3, and the highlight has to follow. Without HDR support the highlight
    // stays at 4.
    struct Case {
        const char* platform;
        const char* rows[4];   // rows 2 to 5; "-" for an empty text
        int highlighted;       // after the screen's correction
    };
    // The description lists Video, TV ratio, TV resolutions, upgrade, HDR,
    // clock, and the HDR screen highlights its own row (4).
    const Case cases[] = {
        {"\"has4KSupport\": true, \"hasHDRSupport\": false",
         {"HDTV.Tab.TVResolutions", "Display.Tab.Clock", "-", "-"}, 4},
        {"\"has4KSupport\": true, \"hasHDRSupport\": true",
         {"HDTV.Tab.TVResolutions", "HDTV.Tab.HDR", "Display.Tab.Clock", "-"}, 3},
        {"\"has4KSupport\": false, \"hasHDRSupport\": false",
         {"HDTV.Tab.TVResolutions", "HDTV.Tab.Upgrade", "Display.Tab.Clock", "-"}, 4},
        {"\"has4KSupport\": false, \"hasHDRSupport\": true",
         {"HDTV.Tab.TVResolutions", "HDTV.Tab.Upgrade", "HDTV.Tab.HDR", "Display.Tab.Clock"}, 4},
    };
    makeProvider();
    // Starting the provider loads the description that getScreenDefinition reads from below.
    mUI->startProvider(HDTVProvider::kVideo_ProviderHandle, InputEvent());
    drainLui();
    ASSERT_EQ(HDTVProvider::kVideo_ProviderHandle, mUI->getElement());
    const Json::Value background =
        pavo_localui::KZWidgetBuilder::getInstance()->getScreenDefinition("HDTVProvider", "HDR")["Background"];
    ASSERT_TRUE(background.isObject());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.platform);
        // The provider exists already, so the screen has to ask for the platform's values when it
        // corrects the bar and cannot rely on those from its start.
        platform(c.platform);
        onLui([&] {
            // Parsed anew for each case, because modifyBackground changes the tree it is given; a
            // second run on the same tree would start from rows already moved.
            Tolvane::SmartPtr<kz_widgets::Widget> built(
                pavo_localui::KZWidgetBuilder::getInstance()->parseWidget(background));
            kz_widgets::Container* tree = dynamic_cast<kz_widgets::Container*>(built.get());
            ASSERT_NE(nullptr, tree);
            Tolvane::SmartPtr<pavo_localui::HDTVHDRScreen> screen(
                new pavo_localui::HDTVHDRScreen(HDTVProvider::kHDRScreenName, mProvider.get()));
            EXPECT_TRUE(screen->modifyBackground(tree));
            auto* bar = dynamic_cast<kz_widgets::TextGrid*>(tree->findWidget("LeftBar"));
            ASSERT_NE(nullptr, bar);
            // Rows 0 and 1, Video and TV ratio, are not among the expected texts, so rows[0]
            // belongs to row 2.
            for (uint32_t row = 2; row < 6; ++row) {
                auto* cell = dynamic_cast<kz_widgets::TextBox*>(bar->getWidgetAtRowColumn(row, 0));
                ASSERT_NE(nullptr, cell);
                std::string label, pre, post;
                cell->getLabelAttributes(label, pre, post);
                std::wstring text;
                cell->getText(text);
                const std::string expected = c.rows[row - 2];
                // An empty row needs both checks: a label left without text would still name a
                // string to be looked up.
                if (expected == "-")
                    EXPECT_TRUE(label.empty() && text.empty()) << row << " " << label;
                else
                    EXPECT_EQ(expected, label) << row;
                EXPECT_EQ(int(row) == c.highlighted, cell->isSelected()) << row;
            }
        });
    }
}

TEST(HDTV3DNotice, ATranslationIsAFormatOnlyWithExactlyOneString)
{
    struct Case {
        const char* format;
        const char* shown;
    };
    // The text is filled only when it holds exactly one %s and no other conversion. Then %%
    // becomes a single percent sign, as in "100%% sure: %s". In the other cases the text is shown
    // unchanged, so a faulty translation cannot ask for values that were not passed.
    const Case cases[] = {
        {"Turn 3D off in %s first.", "Turn 3D off in SETTINGS first."},
        {"No placeholder.", "No placeholder."},
        {"Two %s and %s.", "Two %s and %s."},
        {"A number %d and %s.", "A number %d and %s."},
        {"100%% sure: %s", "100% sure: SETTINGS"},
        {"Ends with %", "Ends with %"},
        {"%n", "%n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.shown, pavo_localui::HDTVTVResolutionsScreen::formatNotice(c.format, "SETTINGS")) << c.format;
}

namespace {

int64_t fixedWallClock()
{
    return 1765620000;   // a fixed time, so that the clock draws the same
}

} // namespace

// Draws two screens at two sizes into buffers of their own, without showing them, and compares the
// four pictures with stored ones. Whatever could vary between runs is fixed first: the clock, the
// language, the television and the published settings.
TEST_F(HDTVProviderTest, TheVideoAndResolutionScreensMatchTheirReferencesAtBothSizes)
{
    loadFontModule();
    loadImageModule();
    LanguageManager::getInstance()->init(mSettings.get());
    pavo_localui::setLuiWallClock(&fixedWallClock);
    plug("hd_tv.bin");
    makeProvider();
    mUI->startProvider(HDTVProvider::kVideo_ProviderHandle, InputEvent());   // loads the description
    drainLui();
    ASSERT_EQ(HDTVProvider::kVideo_ProviderHandle, mUI->getElement());
    // The settings as the box's settings manager publishes them.
    set("HDTV.TVRatio.AspectRatio", "HDTV.TVRatio.AspectRatio.Widescreen");
    set("HDTV.Video.ScreenFormat", "HDTV.Video.ScreenFormat.Original");
    set("HDTV.Video.BarColor", "HDTV.Video.BarColor.Black");
    set("HDTV.Video.Native", "HDTV.Video.Native.Off");
    set("HDTV.Video.HDMIControl", "HDTV.Video.HDMIControl.On");
    for (const char* key : {"HDTV.TVRatio.AspectRatio", "HDTV.Video.ScreenFormat", "HDTV.Video.BarColor",
                            "HDTV.Video.Native", "HDTV.Video.HDMIControl", "HDTV.TVResolutions.480i",
                            "HDTV.TVResolutions.480p", "HDTV.TVResolutions.720p", "HDTV.TVResolutions.1080i",
                            "HDTV.TVResolutions.1080p"})
        post(key, setting(key));
    // The platform value hasWidgetsHDUI decides the size: true gives 1920 pixels of width and
    // false gives 1280. It is set before the screens are made, so that they are laid out for it.
    for (bool hd : {true, false}) {
        setPlatform(std::string("\"hasLuiTime\": true, \"hasWidgetsHDUI\": ") + (hd ? "true" : "false"));
        for (const char* name : {HDTVProvider::kVideo_ScreenName, HDTVProvider::kTVResolutions_ScreenName}) {
            const std::string file = std::string(name) + (hd ? "_1920x1080.png" : "_1280x720.png");
            SCOPED_TRACE(file);
            kz_widgets_test::Picture picture;
            onLui([&] {
                Tolvane::SmartPtr<pavo_localui::HDTVScreen> screen;
                if (std::string(name) == HDTVProvider::kVideo_ScreenName)
                    screen = new pavo_localui::HDTVVideoScreen(name, mProvider.get());
                else
                    screen = new pavo_localui::HDTVTVResolutionsScreen(name, mProvider.get());
                ASSERT_TRUE(screen->init());
                screen->screenEnabled();
                Tolvane::SmartPtr<pavo_rendering::IGraphicsBuffer> buffer = newWindowBuffer();
                ASSERT_TRUE(buffer);
                screen->prerenderBackground(buffer.get());
                kz_widgets::Container* foreground = screen->getForeground();
                ASSERT_NE(nullptr, foreground);
                // The foreground draws into the buffer that already holds the background, so the
                // picture is the finished screen. The buffer is taken away again after drawing,
                // before the picture is captured.
                foreground->setBuffer(buffer);
                foreground->draw();
                foreground->setBuffer(nullptr);
                screen->screenDisabled();
                std::string why;
                ASSERT_TRUE(picture.capture(buffer, why)) << why;
            });
            // Fatal, because the rectangles below are chosen for exactly this width.
            ASSERT_EQ(hd ? 1920u : 1280u, picture.width());
            if (std::string(name) == HDTVProvider::kTVResolutions_ScreenName) {
                // The focused check box (480p: this TV takes no 480i) shows
                // the focus in its rim and still shows whether it is on; the
                // 480i box, focused before it was disabled, shows no focus.
                const pavo_rendering::Color focus{255, 229, 160, 6};
                // Given separately for each size, as the smaller layout is not an exact two-thirds
                // copy: 641 becomes 428 and 288 becomes 193. The disabled box lies one row higher,
                // 72 lines up in the large picture and 48 in the small one.
                const pavo_rendering::Rect rim = hd ? pavo_rendering::Rect{641, 288, 2, 32}
                                                    : pavo_rendering::Rect{428, 193, 1, 20};
                const pavo_rendering::Rect mark = hd ? pavo_rendering::Rect{670, 294, 20, 20}
                                                     : pavo_rendering::Rect{447, 196, 13, 13};
                const pavo_rendering::Rect disabledRim = hd ? pavo_rendering::Rect{641, 216, 2, 32}
                                                            : pavo_rendering::Rect{428, 145, 1, 20};
                EXPECT_TRUE(kz_widgets_test::allPixelsAre(picture, rim, focus, 8));
                // The wide tolerance makes this negated check stricter: a rim that merely comes
                // near the focus colour fails as well, and not just one that matches it.
                EXPECT_FALSE(kz_widgets_test::allPixelsAre(picture, disabledRim, focus, 40));
                // The mark's colour has to be there exactly when 480p is on, so a mark that is
                // always drawn and one that is never drawn are both caught.
                EXPECT_EQ(setting("HDTV.TVResolutions.480p") == "Common.On",
                          bool(kz_widgets_test::allPixelsAre(picture, mark, pavo_rendering::Color{255, 40, 120, 220}, 8)));
            }
            EXPECT_TRUE(kz_widgets_test::matchesReference(picture, std::string(HDTV_REFERENCES) + "/" + file, 2));
        }
    }
    // The clock function applies to the whole local UI and would otherwise stay fixed for the
    // tests that run afterwards.
    pavo_localui::setLuiWallClock(nullptr);
    StatusManager::getInstance(false)->resetStatus(
        StatusKeys{"HDTV.TVRatio.AspectRatio", "HDTV.Video.ScreenFormat", "HDTV.Video.BarColor", "HDTV.Video.Native",
                   "HDTV.Video.HDMIControl", "HDTV.TVResolutions.480i", "HDTV.TVResolutions.480p",
                   "HDTV.TVResolutions.720p", "HDTV.TVResolutions.1080i", "HDTV.TVResolutions.1080p"});
}

TEST_F(HDTVProviderTest, A4KTVShowsItsNoticeOncePerBootFromAPrivateMarker)
{
    platform("\"has4KSupport\": true, \"has4KDetection\": true");
    hdmiNode()->setSinkVersion(8);
    // Left by an earlier boot: a storage marker is moved to the runtime one.
    std::ofstream(storage("4KOsdDisplayed")).close();
    plug("uhd_hdr_tv.bin");
    makeProvider();
    // No notice may come from this check: the marker in storage says that it was shown before, and
    // only its place has to change.
    mClock->advance(HDTVProvider::k4KStartupCheckDelayMs);   // the start-up check waits for the providers
    settle();
    EXPECT_EQ("", mUI->getElement());   // the earlier boot showed it
    EXPECT_FALSE(hasFile("4KOsdDisplayed"));
    const std::string folder = Tolvane::boxPath("/tmp/pavo-hdtv");
    struct stat info;
    // lstat and not stat, so that a link in the place of the folder or the marker is seen as a
    // link and does not pass for what it points to.
    ASSERT_EQ(0, lstat(folder.c_str(), &info));
    // The mask 07777 includes the special bits as well, so the mode has to be exactly 0700: access
    // for the owner alone.
    EXPECT_EQ(0700u, info.st_mode & 07777);
    ASSERT_EQ(0, lstat((folder + "/4KOsdDisplayed").c_str(), &info));
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(0600u, info.st_mode & 07777);

    // A fresh boot: the notice shows once, then never again this boot.
    std::filesystem::remove_all(folder);
    // The plug is repeated because the provider looks again at each one. This time mClock is not
    // advanced, as the delay belongs to the start-up check only.
    unplug();
    plug("uhd_hdr_tv.bin");
    settle();
    EXPECT_EQ(HDTVProvider::k4KDetected_OsdName, mUI->getElement());
    // The notice is closed before the next plug, or the empty element expected at the end could
    // never be seen.
    mUI->stopProvider(HDTVProvider::k4KDetected_OsdName, InputEvent());
    settle();
    EXPECT_TRUE(std::filesystem::exists(folder + "/4KOsdDisplayed"));
    unplug();
    plug("uhd_hdr_tv.bin");
    settle();
    EXPECT_EQ("", mUI->getElement());
}

// The log manager's configuration names the log file, and the dump goes to that file's folder, but
// only if the folder really lies within the platform's log path. In the other cases the log path
// itself is used.
TEST_F(HDTVProviderTest, EEDIDDumpsStayInsideTheLogFolder)
{
    platform("\"supportsDumpingEEDID\": true");
    const std::string logs = Tolvane::Q600BcmPlatformSettings().getLogPath();
    std::filesystem::create_directories(logs + "/sub");
    std::filesystem::create_directories(root() + "/elsewhere");
    // A link that sits inside the log folder but leads out of it. Its name alone looks right, so
    // the provider has to resolve the path before it decides.
    std::filesystem::create_symlink(root() + "/elsewhere", logs + "/link");
    struct Case {
        const char* conf;   // the log manager's configuration; "" for none
        std::string folder; // where the dump must land
    };
    const Case cases[] = {
        {"", logs},
        {"/var/log/sub/pavo.log", logs + "/sub"},
        {"/var/log/link/pavo.log", logs},          // a link out of the folder
        {"/etc/pavo.log", logs},                   // outside
        {"/var/log/../../etc/x", logs},            // climbs out
    };
    plug("hd_tv.bin");
    makeProvider();
    const std::string hash = output()->getEEDIDHash();
    ASSERT_FALSE(hash.empty());
    const std::string name = "EEDID-" + hash + ".bin";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.conf);
        std::filesystem::create_directories(root() + "/tmp");
        if (*c.conf)
            std::ofstream(root() + "/tmp/logmanager.conf") << c.conf;
        else
            std::filesystem::remove(root() + "/tmp/logmanager.conf");
        // The USB hot-plug event dumps again, whatever was dumped before.
        StatusManager::getInstance(false)->postEvent("USB Hotplug Detected Event", "", 0);
        settle();
        // The status is compared with the resolved path, since the box's root may itself be
        // reached through a link.
        std::string canonical = std::filesystem::canonical(c.folder).string();
        EXPECT_TRUE(std::filesystem::exists(canonical + "/" + name));
        EXPECT_EQ(canonical + "/" + name, StatusManager::getInstance(false)->getClientInfoValue("EEDID Dump File Path"));
        // Checked on its own because the recursive search below does not enter linked folders: a
        // dump written through the link would not be counted there.
        EXPECT_FALSE(std::filesystem::exists(root() + "/elsewhere/" + name));
        EXPECT_FALSE(std::filesystem::exists(root() + "/etc/" + name));
        // The last dump only: the one before was removed by its exact name.
        size_t dumps = 0;
        // Counts through the subfolders too. The second case writes to sub and the third to the
        // log folder again, so a dump that was not removed would make this 2.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(logs))
            dumps += entry.path().filename() == name;
        EXPECT_EQ(1u, dumps);
    }
}

// The television is there from the beginning, yet after settle nothing may show. Only the advance
// of the clock releases the check, and then the notice must come without another plug.
TEST_F(HDTVProviderTest, AtStartUpThe4KNoticeWaitsUntilTheProvidersAreRegistered)
{
    platform("\"has4KSupport\": true, \"has4KDetection\": true");
    hdmiNode()->setSinkVersion(8);
    plug("uhd_hdr_tv.bin");
    makeProvider();
    settle();
    EXPECT_EQ("", mUI->getElement());
    mClock->advance(HDTVProvider::k4KStartupCheckDelayMs);
    settle();
    EXPECT_EQ(HDTVProvider::k4KDetected_OsdName, mUI->getElement());
    EXPECT_EQ("Common.True", StatusManager::getInstance(false)->getClientInfoValue("4K TV connected"));
}

TEST_F(HDTVProviderTest, The4KNoticeShowsTheStoredBarColourAroundIt)
{
    platform("\"has4KSupport\": true, \"has4KDetection\": true");
    hdmiNode()->setSinkVersion(8);
    plug("uhd_hdr_tv.bin");
    makeProvider();
    settle();
    // Stored behind the provider's back: only the background's own read of
    // the setting can bring it to the screen.
    set("HDTV.Video.BarColor", "HDTV.Video.BarColor.Gray");
    mClock->advance(HDTVProvider::k4KStartupCheckDelayMs);
    settle();
    ASSERT_EQ(HDTVProvider::k4KDetected_OsdName, mUI->getElement());
    // Gray is 153, or 0x99, in the three colour parts, with 255 in the first. The provider never
    // got this value through updateValue, so it must have been read when the notice was put up.
    EXPECT_EQ((pavo_rendering::Color{0xFF, 0x99, 0x99, 0x99}), mRendering->getDisplayService()->getBackgroundColor());
}

// The same key is sent three times and only the surroundings change: scaled video, full screen
// without a menu, and full screen with a menu open.
TEST_F(HDTVProviderTest, TheFormatKeyOpensTheFormatNoticeOnlyOverFullScreenVideoWithNoMenuOpen)
{
    plug("hd_tv.bin");
    makeProvider();
    InputEvent format;
    format.key = Keys::kKeyFormat;
    pavo_rendering::IVideoService* video = mRendering->getVideoService();
    pavo_rendering::Rect window{0, 0, 100, 100};
    bool consumed = true;

    // Scaled video: not ours.
    onLui([&] { video->configureVideoWindow(window, pavo_rendering::Rect{0, 0, 0, 0}); });
    onLui([&] { consumed = mProvider->handleEvent(format); });
    EXPECT_FALSE(consumed);
    EXPECT_EQ("", mUI->getElement());

    // Full screen: the format notice.
    onLui([&] { video->configureFullscreen(); });
    onLui([&] { consumed = mProvider->handleEvent(format); });
    settle();
    EXPECT_TRUE(consumed);
    EXPECT_EQ(HDTVProvider::kResolutionAndFormat_ProviderHandle, mUI->getElement());

    // With a menu open the key goes to the screens.
    onLui([&] { consumed = mProvider->handleEvent(format); });
    EXPECT_FALSE(consumed);
}

// If stopping an element dropped the provider's pending timers altogether, the start-up check
// would be lost and the element would still be empty at the end.
TEST_F(HDTVProviderTest, AnElementStoppedBeforeTheStartUpCheckKeepsThe4KNotice)
{
    platform("\"has4KSupport\": true, \"has4KDetection\": true");
    hdmiNode()->setSinkVersion(8);
    plug("uhd_hdr_tv.bin");
    makeProvider();
    settle();
    // A menu of ours opened and closed while the start-up check still waits:
    // closing it cancels a held Exit, not the check.
    ASSERT_TRUE(mUI->startProvider(HDTVProvider::kVideo_ProviderHandle, InputEvent()));
    settle();
    ASSERT_EQ(HDTVProvider::kVideo_ProviderHandle, mUI->getElement());
    ASSERT_TRUE(mUI->stopProvider(HDTVProvider::kVideo_ProviderHandle, InputEvent()));
    settle();
    ASSERT_EQ("", mUI->getElement());
    mClock->advance(HDTVProvider::k4KStartupCheckDelayMs);
    settle();
    EXPECT_EQ(HDTVProvider::k4KDetected_OsdName, mUI->getElement());
}

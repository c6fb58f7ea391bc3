// The video settings screens as a user drives them: lui_run on a fresh
// simulated box, keys from the remote, televisions plugged on the simulated
// HDMI output, and time moved only by the test clock ("advance").

#include "LuiRun.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string kEdids = EDID_TEST_DATA;

using lui_run_test::luiRun;
using lui_run_test::section;

bool has(const std::string& text, const std::string& needle)
{
    return text.find(needle) != std::string::npos;
}

// A TV plugged as the application tells of it.
std::string plug(const std::string& fixture)
{
    return "hdmi plug " + kEdids + "/" + fixture + "; status HDMI Plug=Common.True; ";
}

} // namespace

TEST(HDTVScreens, AFirstPlugOnAFreshBoxWritesOnlyTheLastHdmiId)
{
    int code = 0;
    const std::string out = luiRun(plug("hd_tv.bin") + "print files", code);
    ASSERT_EQ(0, code) << out;
    const std::string files = section(out, "print files");
    EXPECT_TRUE(has(files, "/media/storage/lasthdmiid\n")) << files;
    EXPECT_FALSE(has(files, "eedidList")) << files;
}

TEST(HDTVScreens, AFactoryResetStartsTheVerdictCacheThatTheNextPlugFills)
{
    int code = 0;
    // Held five seconds, the front panel's power key resets the box with
    // the TV attached; then the TV comes again.
    const std::string out = luiRun(plug("hd_tv.bin") +
                                       "answer clear-count 1; fpkey Power hold 5000; wait clear-count 1; "
                                       "wait reboot; print files; print file /media/storage/eedidList; "
                                       "hdmi unplug; status HDMI Plug=Common.False; " +
                                       plug("hd_tv.bin") + "print file /media/storage/eedidList",
                                   code);
    ASSERT_EQ(0, code) << out;
    EXPECT_FALSE(has(section(out, "print files"), "lasthdmiid")) << out;
    // The header pair names the file by its path on the box (under the
    // tool's own root); hd_tv.bin's device id is 62343412.
    const std::string header = "/media/storage/eedidList=2;";
    const std::string afterReset = section(out, "print file /media/storage/eedidList", 0);
    const std::string afterPlug = section(out, "print file /media/storage/eedidList", 1);
    EXPECT_EQ(0u, afterReset.find("NVP")) << out;
    EXPECT_TRUE(has(afterReset, header + "62343412=0;timestamp=")) << out;
    EXPECT_TRUE(has(afterPlug, header + "62343412=2;timestamp=")) << out;
}

TEST(HDTVScreens, TheVideoMenuChangesTheScreenFormatOnce)
{
    int code = 0;
    const std::string out =
        luiRun("start com.vexacom.rvu.Video; key Down; key Select; key Down; key Select; print settings", code);
    ASSERT_EQ(0, code) << out;
    // The stored format was Original; the option after it is Stretch, and
    // nothing else changed.
    EXPECT_EQ("HDTV.Video.ScreenFormat=HDTV.Video.ScreenFormat.Stretch (saved)\n", section(out, "print settings")) << out;
}

TEST(HDTVScreens, TheFullScreenVideoTakesTheChosenFormat)
{
    struct Case {
        const char* keys;      // in the open format list, from Original
        const char* format;
        const char* video;     // the video surface's windows after the menu
    };
    // A widescreen TV and a stream of the default 4:3 shape: cropping cuts
    // the picture's top and bottom; bars go left and right (stored as
    // letterbox, as the settings keep every pillarbox).
    const Case cases[] = {
        {"key Down; key Down;", "Crop", "source 0 4096 32767 24575\ndestination 0 0 32767 32767\n"},
        {"key Up;", "Letterbox", "source 0 0 32767 32767\ndestination 4096 0 24575 32767\n"},
        {"key Down;", "Stretch", "source 0 0 32767 32767\ndestination 0 0 32767 32767\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        int code = 0;
        const std::string out = luiRun("start com.vexacom.rvu.TVRatio; key Down; key Select; key Exit; "
                                       "start com.vexacom.rvu.Video; key Down; key Select; " +
                                           std::string(c.keys) + " key Select; key Exit; print settings; print video",
                                       code);
        ASSERT_EQ(0, code) << out;
        EXPECT_TRUE(has(section(out, "print settings"),
                        "HDTV.Video.ScreenFormat=HDTV.Video.ScreenFormat." + std::string(c.format) + " (saved)\n"))
            << out;
        EXPECT_EQ(c.video, section(out, "print video")) << out;
    }
}

TEST(HDTVScreens, LeftClosesTheDropDownWithoutStoringAndLeftAgainGoesBack)
{
    int code = 0;
    const std::string out = luiRun("start com.vexacom.rvu.Video; key Down; key Select; key Down; key Left; "
                                   "print settings; print stack; key Right; print stack; key Left; print stack",
                                   code);
    ASSERT_EQ(0, code) << out;
    EXPECT_EQ("", section(out, "print settings")) << out;
    EXPECT_TRUE(has(section(out, "print stack", 0), "stack: com.vexacom.rvu.Video")) << out;
    EXPECT_TRUE(has(section(out, "print stack", 1), "stack: com.vexacom.rvu.Video")) << out;   // Right: swallowed
    EXPECT_TRUE(has(section(out, "print stack", 2), "stack: (empty)")) << out;
}

TEST(HDTVScreens, TheTVRatioFollowsTheChoiceOnlyWithout4K)
{
    struct Case {
        const char* platform;
        const char* after;
    };
    const Case cases[] = {
        // The stored ratio is standard: Down and Select choose widescreen.
        {"", "HDTV.TVRatio.AspectRatio=HDTV.TVRatio.AspectRatio.Widescreen (saved)\n"},
        // A 4K platform shows widescreen, with the standard row disabled:
        // Select on the active choice changes nothing.
        {"\"has4KSupport\": true", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.platform);
        int code = 0;
        const std::string out =
            luiRun("start com.vexacom.rvu.TVRatio; key Down; key Select; print settings", code, c.platform);
        ASSERT_EQ(0, code) << out;
        EXPECT_EQ(c.after, section(out, "print settings")) << out;
    }
}

TEST(HDTVScreens, AConfirmedTestKeeps1080pAndAnUnconfirmedOneUndoesIt)
{
    int code = 0;
    // Rows without 4K: 480i, 480p, 720p, 1080i, 1080p. The focus starts on
    // the first row that the TV supports.
    const std::string out = luiRun(plug("hd_tv.bin") +
                                       "start com.vexacom.rvu.TVResolutions; key Down; key Down; key Down; "
                                       "key Down; key Select; key Down; key Select; print tree; key Info; "
                                       "print tree; print settings; advance 15000; print tree; "
                                       "key Down; key Select; key Down; key Select; advance 14999; print tree; "
                                       "advance 1; print tree; print settings; key Back; print tree",
                                   code);
    ASSERT_EQ(0, code) << out;
    // Ticked: the confirmation notice; Info keeps it and says so.
    EXPECT_TRUE(has(section(out, "print tree", 0), "ResolutionChangeNotice")) << out;
    EXPECT_TRUE(has(section(out, "print tree", 1), "Notice1080pYes")) << out;
    EXPECT_TRUE(has(section(out, "print settings", 0), "HDTV.TVResolutions.1080p=Common.On")) << out;
    EXPECT_FALSE(has(section(out, "print tree", 2), "Notice")) << out;   // its own time-out
    // Ticked again and left alone: still waiting a moment before the limit,
    // then unticked, refused and told.
    EXPECT_TRUE(has(section(out, "print tree", 3), "ResolutionChangeNotice")) << out;
    EXPECT_TRUE(has(section(out, "print tree", 4), "Notice1080pNo")) << out;
    EXPECT_FALSE(has(section(out, "print settings", 1), "HDTV.TVResolutions.1080p=Common.On")) << out;
    EXPECT_FALSE(has(section(out, "print tree", 5), "Notice")) << out;   // Back closes it
}

TEST(HDTVScreens, TheAutomaticUpgradeTestsFromTheTopAndShowsItsResult)
{
    int code = 0;
    // SD override (Exit held 5 s) makes the upgrade worth offering.
    const std::string out = luiRun(plug("hd_tv.bin") +
                                       "key Exit hold 5000; print screens; key Select; print screens; key Exit; "
                                       "start com.vexacom.rvu.ResolutionUpgrade; key Select; print screens; "
                                       "advance 4999; print statuses; advance 1; advance 10000; key Info; "
                                       "print screens; print settings; key Back; print screens; key Exit; "
                                       "print stack",
                                   code);
    ASSERT_EQ(0, code) << out;
    // The SD override notice ignores every key but Exit.
    EXPECT_TRUE(has(section(out, "print screens", 0), "top: SdOverrideToggled")) << out;
    EXPECT_TRUE(has(section(out, "print screens", 1), "top: SdOverrideToggled")) << out;
    EXPECT_TRUE(has(section(out, "print screens", 2), "top: CheckingSupportedResolution")) << out;
    // 1080p (tested first) was not confirmed within 10 s; 1080i was.
    EXPECT_TRUE(has(section(out, "print screens", 3), "top: ResolutionCorrected")) << out;
    const std::string settings = section(out, "print settings");
    EXPECT_TRUE(has(settings, "HDTV.TVResolutions.1080i=Common.On")) << settings;
    EXPECT_TRUE(has(settings, "HDTV.TVResolutions.480p=Common.Off")) << settings;
    EXPECT_TRUE(has(settings, "HDTV.TVResolutions.SelectedResolution=HDTV.TVResolutions.1080i")) << settings;
    EXPECT_FALSE(has(settings, "HDTV.TVResolutions.1080p=Common.On")) << settings;
    EXPECT_FALSE(has(settings, "SdOverrideMode=Common.On")) << settings;
    // The result screen leaves only with Exit.
    EXPECT_TRUE(has(section(out, "print screens", 4), "top: ResolutionCorrected")) << out;
    EXPECT_TRUE(has(section(out, "print stack"), "stack: (empty)")) << out;
}

TEST(HDTVScreens, NoUpgradeIsOfferedWhenNothingBetterIsThere)
{
    int code = 0;
    const std::string out = luiRun(plug("hd_tv.bin") + "start com.vexacom.rvu.ResolutionUpgrade; print stack", code);
    ASSERT_EQ(0, code) << out;
    EXPECT_TRUE(has(out, "start com.vexacom.rvu.ResolutionUpgrade: did not start")) << out;
}

namespace {

// Which choice has the focus shows in what Select does with it. Two choices,
// so a wrap would land on the other one. Each case runs a box of its own, a
// few seconds of CPU: one test per screen stays well inside the time limit
// on a loaded machine.
struct TwoChoiceCase {
    std::string commands;
    const char* screens;
};

void runTwoChoiceCases(const std::vector<TwoChoiceCase>& cases)
{
    for (const TwoChoiceCase& c : cases) {
        SCOPED_TRACE(c.commands);
        int code = 0;
        const std::string out = luiRun(c.commands + "; print screens", code);
        ASSERT_EQ(0, code) << out;
        EXPECT_TRUE(has(section(out, "print screens"), c.screens)) << out;
    }
}

} // namespace

TEST(HDTVScreens, TheTVFormatShortcutStepsOneChoiceAtATimeAndTakesChannelKeysAsArrows)
{
    // The first choice cycles the format and stays, the second closes.
    const std::string format = plug("hd_tv.bin") + "start com.vexacom.rvu.TVFormat; ";
    runTwoChoiceCases({
        {format + "key Down; key Down; key Select", "screens: 0"},
        {format + "key Up; key Select", "top: CycleTVFormat"},
        {format + "key Channel Down; key Select", "screens: 0"},
        {format + "key Channel Down; key Channel Up; key Select", "top: CycleTVFormat"},
    });
}

TEST(HDTVScreens, TheUpgradeOfferStepsOneChoiceAtATimeAndTakesChannelKeysAsArrows)
{
    // The first choice starts the test, the second declines.
    const std::string upgrade = plug("hd_tv.bin") + "key Exit hold 5000; key Exit; "
                                                    "start com.vexacom.rvu.ResolutionUpgrade; ";
    runTwoChoiceCases({
        {upgrade + "key Down; key Down; key Select", "screens: 0"},
        {upgrade + "key Up; key Select", "top: CheckingSupportedResolution"},
        {upgrade + "key Channel Down; key Select", "screens: 0"},
        {upgrade + "key Down; key Channel Up; key Select", "top: CheckingSupportedResolution"},
    });
}

TEST(HDTVScreens, TheRvuTvNoticeShowsAndSelectEndsIt)
{
    for (const char* status : {"Common.Yes", "RVUTV.Maybe", "Common.No"}) {
        SCOPED_TRACE(status);
        int code = 0;
        const std::string out = luiRun(std::string("status RVUTV Status=") + status +
                                           "; start com.vexacom.rvu.Detect; print screens; key Select; print stack",
                                       code);
        ASSERT_EQ(0, code) << out;
        EXPECT_TRUE(has(section(out, "print screens"), "top: RVUTVDetected")) << out;
        EXPECT_TRUE(has(section(out, "print stack"), "stack: (empty)")) << out;
    }
}

TEST(HDTVScreens, The4KContentNoticeComesAndGoesWithItsStatusOn4KPlatformsOnly)
{
    const std::string commands = plug("hd_tv.bin") +
                                 "start com.vexacom.rvu.TVResolutions; "
                                 "status 4K Content on NON-4K TV OSD=Common.True; print tree; key Select; "
                                 "print tree; status 4K Content on NON-4K TV OSD=Common.False; "
                                 "status 4K Content on NON-4K TV OSD=Common.True; print tree; "
                                 "status 4K Content on NON-4K TV OSD=Common.False; print tree";
    // The notice provider's own notice comes over the video screen and
    // takes the keys; the screen's inline notice would say the same.
    auto shown = [](const std::string& tree) {
        return has(tree, "FourKContentNotice") || has(tree, "Notice4KContent");
    };
    for (bool uhd : {true, false}) {
        SCOPED_TRACE(uhd ? "4K" : "HD");
        int code = 0;
        const std::string out = luiRun(commands, code, uhd ? "\"has4KSupport\": true" : "");
        ASSERT_EQ(0, code) << out;
        EXPECT_EQ(uhd, shown(section(out, "print tree", 0))) << out;
        EXPECT_FALSE(shown(section(out, "print tree", 1))) << out;   // Select closes it
        EXPECT_EQ(uhd, shown(section(out, "print tree", 2))) << out;
        EXPECT_FALSE(shown(section(out, "print tree", 3))) << out;
    }
}

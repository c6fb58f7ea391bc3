// lui_run as a user runs it: an element started on a fresh box shows on the
// stack, takes the screen from the remote UI with the window calls in their
// order and tells the callback; the picture shows the screen with its
// cut-out; keys reach the screen first and the remote UI after; a stop gives
// the screen back to the remote UI.

#include "LuiRun.h"
#include "Picture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using lui_run_test::luiRun;
using lui_run_test::section;

// The positions of the needles in order; npos when one is missing or out of order.
bool inOrder(const std::string& text, const std::vector<std::string>& needles)
{
    size_t at = 0;
    for (const std::string& needle : needles) {
        at = text.find(needle, at);
        if (at == std::string::npos)
            return false;
        at += needle.size();
    }
    return true;
}

class LuiRunTest : public ::testing::Test
{
protected:
    lui_run_test::ScratchDir mDir{"luiruntest"};
};

} // namespace

TEST_F(LuiRunTest, AnElementTakesTheScreenAndAStopGivesItBack)
{
    const std::string png = mDir.file("a.png");
    const std::string back = mDir.file("b.png");
    int code = 0;
    const std::string out =
        luiRun("start org.rvualliance.LuiTest; print stack; print calls; dump " + png +
                   "; stop org.rvualliance.LuiTest; print stack; print calls; dump " + back,
               code);
    ASSERT_EQ(0, code) << out;

    EXPECT_NE(std::string::npos, section(out, "print stack").find("stack: org.rvualliance.LuiTest")) << out;
    const std::string calls = section(out, "print calls");
    // The window calls in order (the background shown, the foreground
    // locked, the screen drawn), then the stand-ins' calls: captions hidden
    // and the remote UI told of the element.
    EXPECT_TRUE(inOrder(calls, {"window LuiBackgroundWindow.show()", "window CCWindow.lockLayer(LuiForeground)",
                                "window CCWindow.update(LuiForeground)", "captions luiShowCC 0",
                                "callback Start org.rvualliance.LuiTest key 0"}))
        << calls;

    // The picture: the screen's title bar, its highlight, and the cut-out
    // where the remote UI's (empty) picture shows through.
    kz_widgets_test::Picture picture;
    std::string why;
    ASSERT_TRUE(picture.readPng(png, why)) << why;
    const double sx = picture.width() / 1920.0, sy = picture.height() / 1080.0;
    auto at = [&](int x, int y) { return picture.at(uint32_t(x * sx), uint32_t(y * sy)); };
    const pavo_rendering::Color title = at(960, 88), highlight = at(960, 460), backdrop = at(1800, 900),
                                hole = at(288, 264);
    EXPECT_EQ((pavo_rendering::Color{255, 33, 60, 161}), title);
    EXPECT_EQ((pavo_rendering::Color{255, 230, 180, 0}), highlight);
    EXPECT_EQ((pavo_rendering::Color{255, 27, 37, 44}), backdrop);
    EXPECT_FALSE(hole == backdrop);

    // Stopped: the stack is empty, the foreground is unlocked and the
    // background hidden, the callback hears the stop and captions come back.
    const std::string after = out.substr(out.find("> stop org.rvualliance.LuiTest"));
    EXPECT_NE(std::string::npos, section(after, "print stack").find("stack: (empty)")) << after;
    const std::string stopCalls = section(after, "print calls");
    EXPECT_TRUE(inOrder(stopCalls, {"window CCWindow.unlockLayer(LuiForeground)", "window LuiBackgroundWindow.hide()",
                                    "window LuiBackgroundWindow.update()", "callback Stop org.rvualliance.LuiTest",
                                    "captions applySettings", "captions luiShowCC 1"}))
        << stopCalls;
    // The screen is given back at once, not on the remote UI's next frame:
    // the local screen is gone from the picture.
    ASSERT_NE(std::string::npos, section(after, "dump " + back).find("dump: " + back)) << after;
    kz_widgets_test::Picture given;
    ASSERT_TRUE(given.readPng(back, why)) << why;
    EXPECT_FALSE(given.at(uint32_t(960 * sx), uint32_t(88 * sy)) == title);
    EXPECT_FALSE(given.at(uint32_t(1800 * sx), uint32_t(900 * sy)) == backdrop);
}

TEST_F(LuiRunTest, KeysReachTheScreenFirstAndTheRemoteUIAfter)
{
    int code = 0;
    const std::string out = luiRun("key Select; print calls; start org.rvualliance.LuiTest; print calls; "
                                   "key Select; print screens; key Exit; print stack; print calls",
                                   code);
    ASSERT_EQ(0, code) << out;
    // Without an element the remote UI gets the key.
    EXPECT_NE(std::string::npos, section(out, "print calls").find("remote key 1026 press")) << out;
    // With one, the screen takes it: Select opens the notice over it.
    EXPECT_NE(std::string::npos, section(out, "print screens").find("screens: 2, top: com.vexacom.rvu.LuiTestNotice"))
        << out;
    // Exit ends the element: the callback hears the key it ended with.
    EXPECT_NE(std::string::npos, section(out, "print stack").find("stack: (empty)")) << out;
    const std::string last = out.substr(out.rfind("> print calls"));
    EXPECT_NE(std::string::npos, last.find("callback Stop org.rvualliance.LuiTest key 1030")) << last;
    EXPECT_EQ(std::string::npos, last.find("remote key 1030 press")) << last;
}

TEST_F(LuiRunTest, CommandsReportTheirState)
{
    int code = 0;
    const std::string out = luiRun("status Time Offset=-18000; time 1678802857; print state; setting "
                                   "PowerSaving.Enabled=PowerSaving.Enabled.On; print settings; event Test Event=1; "
                                   "print events; start nothing; key Nosuchkey; print tree; "
                                   "start org.rvualliance.LuiTest; print tree",
                                   code);
    EXPECT_EQ(1, code) << out;   // the unknown key
    EXPECT_NE(std::string::npos, section(out, "print state").find("time offset: -18000")) << out;
    EXPECT_NE(std::string::npos, section(out, "print state").find("wall clock: 1678802857")) << out;
    EXPECT_NE(std::string::npos, section(out, "print settings").find("PowerSaving.Enabled=PowerSaving.Enabled.On"))
        << out;
    EXPECT_NE(std::string::npos, section(out, "print events").find("Test Event=1")) << out;
    EXPECT_NE(std::string::npos, section(out, "start nothing").find("did not start")) << out;
    EXPECT_NE(std::string::npos, section(out, "key Nosuchkey").find("no such key")) << out;
    EXPECT_NE(std::string::npos, section(out, "print tree").find("no screen")) << out;
    // The screen's tree, its clock and date among it.
    const std::string tree = out.substr(out.rfind("> print tree"));
    EXPECT_TRUE(inOrder(tree, {"org.rvualliance.LuiTest", "Page (0, 0, w:1920, h:1080)", "Title (96, 48, w:1728, h:80)",
                               "Clock (1560, 880", "Date (1560, 990"}))
        << tree;
}

TEST_F(LuiRunTest, APushedRefreshAndALongPowerPressGoTheirWay)
{
    int code = 0;
    // The notice's part of a push; the power key waits while it runs.
    std::string out = luiRun("event Settings Refresh Started Event=; fpkey Power hold 100; print state; "
                             "event Settings Refresh Apply Event=; print events; print calls",
                             code);
    EXPECT_EQ(0, code) << out;
    EXPECT_NE(std::string::npos, section(out, "print state").find("hibernation: 0")) << out;
    EXPECT_TRUE(inOrder(section(out, "print events"),
                        {"Settings Refresh Started Event=", "Settings Refresh Apply Event=",
                         "Settings Refresh Completed Event="}))
        << out;

    // Held five seconds, the front panel's power key clears the count (the
    // updater answering the second request), resets and reboots.
    out = luiRun("setting Pavo.Test=1; answer clear-count 2; fpkey Power hold 5000; wait clear-count 1; advance 2000; "
                 "wait clear-count 2; wait reboot; print statuses; print state; print calls",
                 code);
    EXPECT_EQ(0, code) << out;
    EXPECT_NE(std::string::npos, section(out, "print statuses").find("Software Download Count=0\n")) << out;
    EXPECT_NE(std::string::npos, section(out, "print statuses").find("Last Software Download=0x0\n")) << out;
    EXPECT_NE(std::string::npos, section(out, "print state").find("reboot: 1")) << out;
    EXPECT_TRUE(inOrder(section(out, "print calls"), {"updater clear-count request 1\n",
                                                      "updater clear-count request 2, answered",
                                                      "callback Shutdown"}))
        << out;

    // An updater that never answers leaves the count alone; the reset and
    // the reboot go on.
    out = luiRun("answer clear-count 0; status Software Download Count=4; fpkey Power hold 6000; "
                 "wait clear-count 1; advance 2000; wait clear-count 2; advance 2000; wait clear-count 3; "
                 "advance 2000; wait reboot; print statuses",
                 code);
    EXPECT_EQ(0, code) << out;
    EXPECT_NE(std::string::npos, section(out, "print statuses").find("Software Download Count=4\n")) << out;
}

// The power-saving timers run on a thread of their own: after "advance" a
// command sees what the timers that fell due did, twice over, and nothing
// of a timer a millisecond short of its time.
TEST_F(LuiRunTest, ThePowerSavingWarningComesAtItsTimeAndNotBefore)
{
    int code = 0;
    const std::string cycle = "advance 14279999; print stack; advance 1; print stack; ";
    const std::string out = luiRun(cycle + "key Select; " + cycle, code);
    ASSERT_EQ(0, code) << out;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ("stack: (empty)\ncurrent: (none)\n", section(out, "print stack", 2 * round)) << out;
        EXPECT_EQ("stack: com.vexacom.rvu.EnterStandbyWarning\ncurrent: com.vexacom.rvu.EnterStandbyWarning\n",
                  section(out, "print stack", 2 * round + 1))
            << out;
    }
}

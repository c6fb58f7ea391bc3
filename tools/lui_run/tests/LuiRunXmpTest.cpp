// The XMP remote setup through lui_run --xmp, as a user drives it: the
// provider registered on the simulated box, the real RF4CE service talking
// to the simulated remote, keys, the test clock, and pictures of the menu
// against references kept beside the test (PAVO_UPDATE_REFERENCES=1
// rewrites them).

#include "Picture.h"
#include "pavotest/CommandOutput.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// platform: members of the simulated platform (JSON), when given.
std::string xmpRun(const std::string& commands, int& exitCode, const std::string& platform = "")
{
    std::string line = std::string(LUI_RUN_PATH) + " --xmp --do '" + commands + "'";
    if (!platform.empty())
        line += " --platform '" + platform + "'";
    return pavo_test::commandOutput(line + " 2>/dev/null", exitCode);
}

// The pictures are of the high-definition layouts the XMP boxes draw.
const char kHD[] = "\"hasWidgetsHDUI\": true";

// The lines printed after the n-th "> COMMAND" (from 0), up to the next command.
std::vector<std::string> section(const std::string& out, const std::string& command, int n = 0)
{
    std::vector<std::string> lines;
    std::istringstream in(out);
    int seen = -1;
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("> ", 0) == 0) {
            inside = line == "> " + command && ++seen == n;
        } else if (inside) {
            lines.push_back(line);
        }
    }
    return lines;
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

bool contains(const std::vector<std::string>& lines, const std::string& text)
{
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

int count(const std::vector<std::string>& lines, const std::string& text)
{
    return static_cast<int>(std::count(lines.begin(), lines.end(), text));
}

// "top: NAME" of the n-th "print screens".
std::string topScreen(const std::string& out, int n = 0)
{
    const std::vector<std::string> lines = section(out, "print screens", n);
    if (lines.empty())
        return "(not printed)";
    const size_t at = lines[0].find("top: ");
    const size_t comma = lines[0].find(',', at);
    return at == std::string::npos ? lines[0] : lines[0].substr(at + 5, comma - at - 5);
}

// TV programmed with the first code set of a brand, through the provider.
const char kProgramTV[] = "xmp mode TV; xmp device TV; xmp brand Alderon; xmp sequence; xmp program";

class XMPLuiRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mDir = fs::temp_directory_path() /
               ("xmp_lui_run_" + std::to_string(getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(mDir);
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(mDir, ignored);
    }
    std::string file(const std::string& name) const { return (mDir / name).string(); }
    static kz_widgets_test::Picture picture(const std::string& path)
    {
        kz_widgets_test::Picture p;
        std::string why;
        EXPECT_TRUE(p.readPng(path, why)) << why;
        return p;
    }

    // Two dumps of one run, pixel for pixel.
    static ::testing::AssertionResult samePicture(const std::string& a, const std::string& b)
    {
        const kz_widgets_test::Picture first = picture(a), second = picture(b);
        if (first.width() != second.width() || first.height() != second.height())
            return ::testing::AssertionFailure() << "sizes differ";
        for (uint32_t y = 0; y < first.height(); ++y)
            for (uint32_t x = 0; x < first.width(); ++x)
                if (!(first.at(x, y) == second.at(x, y)))
                    return ::testing::AssertionFailure() << "differ at " << x << ", " << y;
        return ::testing::AssertionSuccess();
    }

    fs::path mDir;
};

} // namespace

// The guided start opens the menu; the copy row stays out of reach until a
// mode is programmed. Down from the first row lands on reset, or on copy.
TEST_F(XMPLuiRun, GuidedStartShowsTheMenuWithCopyOnlyOnceSomethingIsProgrammed)
{
    struct Case {
        bool programmed;
        const char* reference;
    };
    for (const Case& c : {Case{false, "xmp_remote_control_copy_disabled.png"},
                          Case{true, "xmp_remote_control_copy_enabled.png"}}) {
        SCOPED_TRACE(c.reference);
        const std::string png = file(c.reference);
        int exitCode = -1;
        const std::string out = xmpRun(std::string(c.programmed ? kProgramTV : "xmp state") +
                                           "; start XMPRemote_Guided; print screens; key Down; dump " + png,
                                       exitCode, kHD);
        ASSERT_EQ(0, exitCode) << out;
        EXPECT_EQ("XMP_RemoteControl", topScreen(out));
        EXPECT_TRUE(kz_widgets_test::matchesReference(picture(png), std::string(LUI_REFERENCES) + "/" + c.reference, 2));
    }
}

TEST_F(XMPLuiRun, EachElementOpensItsScreen)
{
    struct Case {
        const char* element;
        const char* screen;
    };
    const Case cases[] = {
        {"XMPRemote", "XMP_RemoteControl"},
        {"XMPRemote_Guided", "XMP_RemoteControl"},
        {"XMPRemote_Program", "XMP_ProgramRemote"},
        {"XMP_Advanced", "XMP_Advanced"},
        {"XMP_IRRFSetup", "XMP_IRRFSetup"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.element);
        int exitCode = -1;
        const std::string out = xmpRun(std::string("start ") + c.element + "; print screens; print log", exitCode);
        ASSERT_EQ(0, exitCode) << out;
        EXPECT_EQ(c.screen, topScreen(out)) << out;
        EXPECT_TRUE(contains(section(out, "print log"), std::string("Pushing screen: [") + c.screen + "]")) << out;
    }
}

// Holding Select on the reset row does nothing; its release resets the
// remote through the service, which stores the reset values, and the
// confirmation comes on top, leaving on the release of Select.
TEST_F(XMPLuiRun, TheResetRowResetsOnTheRelease)
{
    int exitCode = -1;
    const std::string out =
        xmpRun(std::string(kProgramTV) +
                   "; xmp multibox 0x02; xmp temptype RF; xmp store; start XMPRemote; key Down; key Down; "
                   "key Select press; print screens; xmp saved RCS.TV.BRAND; key Select release; print screens; "
                   "xmp saved RCS.TV.BRAND; xmp saved RCS.IRRFSetup.Option; xmp saved RCS.MultiBox.Activated; "
                   "key Select press; print screens; key Select release; print screens",
               exitCode);
    ASSERT_EQ(0, exitCode) << out;
    EXPECT_EQ("XMP_RemoteControl", topScreen(out, 0));
    EXPECT_EQ((std::vector<std::string>{"RCS.TV.BRAND=Alderon"}), section(out, "xmp saved RCS.TV.BRAND", 0));
    EXPECT_EQ("XMP_ResetRemote", topScreen(out, 1));
    EXPECT_NE((std::vector<std::string>{"RCS.TV.BRAND=Alderon"}), section(out, "xmp saved RCS.TV.BRAND", 1));
    EXPECT_EQ((std::vector<std::string>{"RCS.IRRFSetup.Option=IR"}), section(out, "xmp saved RCS.IRRFSetup.Option"));
    EXPECT_EQ((std::vector<std::string>{"RCS.MultiBox.Activated=Common.Off"}),
              section(out, "xmp saved RCS.MultiBox.Activated"));
    EXPECT_EQ("XMP_ResetRemote", topScreen(out, 2));
    EXPECT_EQ("XMP_RemoteControl", topScreen(out, 3));
}

// The line-of-sight notice: Back closes it over the unchanged menu; its
// second button opens the remote check without closing it first, and the
// menu comes back without it, its first row focused.
TEST_F(XMPLuiRun, TheLineOfSightNoticeClosesOrLeadsToTheCheck)
{
    const std::string before = file("before.png"), closed = file("closed.png"), back = file("back.png");
    int exitCode = -1;
    const std::string out = xmpRun("start XMPRemote; dump " + before +
                                       "; key Select; print tree; key Back; print screens; print tree; dump " + closed +
                                       "; key Select; key Down; key Select; print screens; key Select; print screens; "
                                       "print tree; dump " +
                                       back,
                                   exitCode);
    ASSERT_EQ(0, exitCode) << out;
    EXPECT_TRUE(contains(section(out, "print tree", 0), "OSD_XMP_LineOfSightOSD")) << out;
    EXPECT_EQ("XMP_RemoteControl", topScreen(out, 0));
    EXPECT_FALSE(contains(section(out, "print tree", 1), "OSD_XMP_LineOfSightOSD")) << out;
    EXPECT_TRUE(samePicture(closed, before));
    EXPECT_EQ("XMP_XMPCheck", topScreen(out, 1));
    // Nothing has sent the low-battery key: the check goes back at once.
    EXPECT_EQ("XMP_RemoteControl", topScreen(out, 2));
    EXPECT_FALSE(contains(section(out, "print tree", 2), "OSD_XMP_LineOfSightOSD")) << out;
    EXPECT_TRUE(samePicture(back, before));
}

// RF chosen while the remote is IR: the RF directions hold RF provisionally
// and, untouched for 120 s (arrow keys included), give way to IR and the IR
// directions, which take them out of the stack. Back before then keeps RF.
TEST_F(XMPLuiRun, TheRFDirectionsFallBackToIRAfterTwoMinutes)
{
    const std::string chooseRF = "start XMP_Advanced; key Select; key Select; key Down; key Select; key Down; "
                                 "key Select; print screens; xmp service";
    int exitCode = -1;
    std::string out = xmpRun(chooseRF + "; advance 119999; key Up; key Down; print screens; advance 1; "
                                        "print screens; xmp service; key Back; print screens",
                             exitCode);
    ASSERT_EQ(0, exitCode) << out;
    EXPECT_EQ("XMP_RFSetup", topScreen(out, 0));
    EXPECT_TRUE(contains(section(out, "xmp service", 0), "type [RF]")) << out;
    EXPECT_EQ("XMP_RFSetup", topScreen(out, 1));
    const std::vector<std::string> after = section(out, "print screens", 2);
    ASSERT_EQ(1u, after.size()) << out;
    // Advanced, IR/RF, IR: the RF directions are gone from under the IR ones.
    EXPECT_EQ(0u, after[0].find("screens: 3, top: XMP_IRSetup,")) << after[0];
    EXPECT_TRUE(contains(section(out, "xmp service", 1), "type [IR]")) << out;
    EXPECT_EQ("XMP_IRRFSetup", topScreen(out, 3));

    out = xmpRun(chooseRF + "; advance 60000; key Back; print screens; xmp saved RCS.IRRFSetup.Option; "
                            "advance 120000; print screens; xmp service",
                 exitCode);
    ASSERT_EQ(0, exitCode) << out;
    EXPECT_EQ("XMP_ProgramRemote", topScreen(out, 1));
    EXPECT_EQ((std::vector<std::string>{"RCS.IRRFSetup.Option=RF"}), section(out, "xmp saved RCS.IRRFSetup.Option"));
    EXPECT_EQ("XMP_ProgramRemote", topScreen(out, 2));
    EXPECT_TRUE(contains(section(out, "xmp service", 1), "type [RF]")) << out;
}

// The real service's result events reach the top screen as screen events:
// a copy refreshes the programmed texts first (the service's TV entry was
// erased behind the provider's back), multi-box mode leaves them alone.
TEST_F(XMPLuiRun, ResultEventsOfTheServiceBecomeScreenEvents)
{
    int exitCode = -1;
    const std::string out =
        xmpRun(std::string("start XMPRemote; xmp probe; ") + kProgramTV +
                   "; print calls; xmp erase TV; xmp multibox 0x02; print calls; xmp temptype RF; xmp copy; "
                   "print calls; xmp saved RCS.IRRFSetup.Option; xmp remote fail; xmp next; print calls",
               exitCode);
    ASSERT_EQ(0, exitCode) << out;
    EXPECT_TRUE(contains(section(out, "print calls", 0), "screen event Codeset Attempt Success TV [Alderon Television]"))
        << out;
    EXPECT_EQ((std::vector<std::string>{"screen event Multibox Result Success TV [Alderon Television]"}),
              section(out, "print calls", 1));
    EXPECT_EQ((std::vector<std::string>{"screen event Copy Settings Result Success TV []"}),
              section(out, "print calls", 2));
    EXPECT_EQ((std::vector<std::string>{"RCS.IRRFSetup.Option=RF"}), section(out, "xmp saved RCS.IRRFSetup.Option"));
    EXPECT_EQ((std::vector<std::string>{"screen event Codeset Attempt Failure TV []"}), section(out, "print calls", 3));
}

// The battery test: "Low Battery State Cleared" 250 ms after the start on
// the test clock, none when the low-battery key came meanwhile; the check
// screen goes back on it; Stop forgets a detected low battery.
TEST_F(XMPLuiRun, TheBatteryTestClearsAfter250msUnlessTheKeyCame)
{
    int exitCode = -1;
    std::string out = xmpRun("start XMPRemote; xmp probe; xmp battery; advance 249; print calls; advance 1; "
                             "print calls; xmp battery; key Low Battery press; advance 250; print calls",
                             exitCode);
    ASSERT_EQ(0, exitCode) << out;
    EXPECT_EQ(0, count(section(out, "print calls", 0), "screen event Low Battery State Cleared TV []")) << out;
    EXPECT_EQ(1, count(section(out, "print calls", 1), "screen event Low Battery State Cleared TV []")) << out;
    EXPECT_TRUE(section(out, "print calls", 2).empty()) << out;

    out = xmpRun("start XMPRemote; key Low Battery; key Select; key Down; key Select; key Select; print tree; "
                 "key Select; advance 249; print screens; advance 1; print screens; xmp state; stop XMPRemote; "
                 "xmp state",
                 exitCode);
    ASSERT_EQ(0, exitCode) << out;
    EXPECT_TRUE(contains(section(out, "print tree"), "OSD_XMP_LowBatteryOSD")) << out;
    EXPECT_EQ("XMP_XMPCheck", topScreen(out, 0));
    EXPECT_EQ("XMP_RemoteControl", topScreen(out, 1));
    EXPECT_TRUE(contains(section(out, "xmp state", 0), "lowbattery 1")) << out;
    EXPECT_TRUE(contains(section(out, "xmp state", 1), "lowbattery 0")) << out;

    // A key during the test leaves the screen waiting; only Exit leaves.
    out = xmpRun("start XMPRemote; key Low Battery; key Select; key Down; key Select; key Select; key Select; "
                 "key Low Battery press; advance 1000; key Back; print screens; key Exit; print stack",
                 exitCode);
    ASSERT_EQ(0, exitCode) << out;
    EXPECT_EQ("XMP_XMPCheck", topScreen(out)) << out;
    EXPECT_TRUE(contains(section(out, "print stack"), "stack: (empty)")) << out;
}

// The provider's operations, each on a fresh box: what it tells the service,
// what it keeps, and what it logs for what it refuses.
TEST_F(XMPLuiRun, ProviderOperations)
{
    struct Case {
        const char* commands;
        const char* look;              // the command whose output is checked
        std::vector<const char*> has;  // texts in that output
        const char* logged;            // in the log, when not null
        const char* notLogged;         // absent from the log, when not null
    };
    const Case cases[] = {
        {"xmp mode AV2", "xmp service", {"mode 2"}, nullptr, "Not a recognized mode"},
        {"xmp mode AV1; xmp mode Disable", "xmp state", {"mode [AV1]"}, "Not a recognized mode: [Disable]", nullptr},
        {"xmp device Audio Equipment", "xmp service", {"device [Audio]"}, nullptr, "Not a recognized device"},
        {"xmp device DVD; xmp device Television", "xmp state", {"device [DVD]"},
         "Not a recognized device [Television]", nullptr},
        {"xmp volumelock TV; xmp lockprogram", "xmp service", {"mode 0"}, nullptr, "not recognised as valid"},
        {"xmp volumelock AV1; xmp lockprogram", "xmp service", {"mode 1"}, nullptr, "not recognised as valid"},
        {"xmp volumelock AV2; xmp lockprogram", "xmp service", {"mode 2"}, nullptr, "not recognised as valid"},
        {"xmp volumelock Disable; xmp lockprogram", "xmp service", {"mode 3"}, nullptr, "not recognised as valid"},
        {"xmp volumelock Bogus; xmp lockprogram", "xmp service", {"mode 3"},
         "Device type [Bogus] not recognised as valid volume lock device, disabling volume lock!", nullptr},
        {"xmp multibox 0x02; xmp resetmultibox", "xmp state", {"multibox [0x0C] remotecode [00001]"}, nullptr,
         nullptr},
        {"xmp multibox 0x00", "xmp state", {"multibox [0x00] remotecode [00008]"}, nullptr, nullptr},
        // A code outside the table has no code to enter.
        {"xmp multibox 0x55", "xmp state", {"multibox [0x55] remotecode []"}, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.commands);
        int exitCode = -1;
        const std::string out = xmpRun(std::string("start XMPRemote; ") + c.commands + "; " + c.look + "; print log",
                                       exitCode);
        ASSERT_EQ(0, exitCode) << out;
        const std::vector<std::string> shown = section(out, c.look);
        for (const char* text : c.has)
            EXPECT_TRUE(contains(shown, text)) << text << "\n" << joined(shown);
        const std::vector<std::string> log = section(out, "print log");
        if (c.logged) {
            EXPECT_TRUE(contains(log, c.logged)) << c.logged;
        }
        if (c.notLogged) {
            EXPECT_FALSE(contains(log, c.notLogged)) << c.notLogged;
        }
    }
}

// Three code sets: the first attempt and two more program entries 1, 2 and
// 3; a fourth finds none and sends nothing. Trying again re-sends the
// current entry, so the result screen's wait ends.
TEST_F(XMPLuiRun, StepsThroughTheBrandsCodeSets)
{
    int exitCode = -1;
    const std::string out =
        xmpRun(std::string("start XMPRemote; ") + kProgramTV +
                   "; xmp saved RCS.TV.CODESET; xmp next; xmp saved RCS.TV.CODESET; xmp next; "
                   "xmp saved RCS.TV.CODESET; xmp next; xmp state; xmp brand Alderon; xmp sequence; xmp program; "
                   "xmp again; print log",
               exitCode);
    ASSERT_EQ(0, exitCode) << out;
    EXPECT_EQ((std::vector<std::string>{"RCS.TV.CODESET=T0001"}), section(out, "xmp saved RCS.TV.CODESET", 0));
    EXPECT_EQ((std::vector<std::string>{"RCS.TV.CODESET=T0002"}), section(out, "xmp saved RCS.TV.CODESET", 1));
    EXPECT_EQ((std::vector<std::string>{"RCS.TV.CODESET=T0003"}), section(out, "xmp saved RCS.TV.CODESET", 2));
    EXPECT_TRUE(contains(section(out, "xmp state"), "attempt 4 of 3 current (none)")) << out;
    const std::vector<std::string> log = section(out, "print log");
    EXPECT_TRUE(contains(log, "No more codesets avaliable!")) << out;
    // Three attempts, then two for the fresh sequence and its second try.
    int sent = 0;
    for (const std::string& line : log)
        sent += line.find("PROGRAM SUCCESS") != std::string::npos;
    EXPECT_EQ(5, sent) << out;
}

// The advanced menu's rows by what is programmed and by multi-box mode, and
// the remote-type choice: the drop-down shows the type in force, a value
// browsed and left with Right is dropped, and Continue goes by the choice
// and the type in force.
TEST_F(XMPLuiRun, TheAdvancedMenuAndTheRemoteTypeChoice)
{
    struct Case {
        std::string commands;
        const char* top;
        const char* value;   // what the drop-down shows, when not null
    };
    const std::string ir = "start XMP_Advanced; key Select";
    const Case cases[] = {
        // Nothing programmed: Down skips the volume keys' row.
        {"start XMP_Advanced; key Down; key Select", "XMP_ReceiverMode", nullptr},
        {"xmp multibox 0x02; start XMP_Advanced; key Down; key Select", "XMP_ReceiverModeConfirm", nullptr},
        {std::string(kProgramTV) + "; start XMP_Advanced; key Down; key Select", "XMP_VolumeLock", nullptr},
        {ir, "XMP_IRRFSetup", "RcsLabelButtonDropdownMenu: IR (infrared)"},
        {ir + "; key Select; key Down; key Right", "XMP_IRRFSetup", "RcsLabelButtonDropdownMenu: IR (infrared)"},
        {ir + "; key Left", "XMP_Advanced", nullptr},
        // IR chosen while IR: back one screen.
        {ir + "; key Down; key Select", "XMP_Advanced", nullptr},
        {"xmp temptype RF; " + ir, "XMP_IRRFSetup", "RcsLabelButtonDropdownMenu: RF (radio)"},
        {"xmp temptype RF; " + ir + "; key Select; key Up; key Select; key Down; key Select", "XMP_IRSetup", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.commands);
        int exitCode = -1;
        const std::string out =
            xmpRun(c.commands + "; print screens" + (c.value ? "; print value RcsLabelButtonDropdownMenu" : ""),
                   exitCode);
        ASSERT_EQ(0, exitCode) << out;
        EXPECT_EQ(c.top, topScreen(out)) << out;
        if (c.value) {
            EXPECT_EQ((std::vector<std::string>{c.value}), section(out, "print value RcsLabelButtonDropdownMenu"));
        }
    }
}

// The XMP setup's receiver-mode and multi-box screens, its volume-lock,
// instruction and settings-copy screens, as a user drives them: lui_run
// with the XMP setup over the real RF4CE remote-control service, the
// simulated remote answering its frames and the simulated IR receiver
// filtering keys. "burst" hands keys over while a request is still out,
// which is the only time a waiting screen can get them.
// PAVO_UPDATE_REFERENCES=1 rewrites the reference pictures.

#include "LuiRun.h"
#include "Picture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

using lui_run_test::section;

// TV programmed for Alderon, the first of its three code sets; AV1 for
// Harrow. Programming a mode also moves the volume lock to it.
const std::string kProgramTV =
    "xmp mode TV; xmp device TV; xmp brand Alderon; xmp sequence; xmp program; xmp update; ";
const std::string kProgramAV1 =
    "xmp mode AV1; xmp device DVD; xmp brand Harrow; xmp sequence; xmp program; xmp update; ";

// What the remote-control service and the provider post or log, to level 5.
const std::string kSettingsFile = "/media/storage/settings3.txt";

const char kMultiboxResult[] = "RCS Event Posted [Multibox Success]";
const char kIgnoredWhileWaiting[] = "Ignoring keypresses while waiting for RCS multibox reponse";

size_t count(const std::string& text, const std::string& needle)
{
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
        ++n;
    return n;
}

bool has(const std::string& text, const std::string& needle)
{
    return text.find(needle) != std::string::npos;
}

class XMPSetupFlows : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mDir = std::filesystem::temp_directory_path() / ("xmpflows." + std::to_string(getpid()));
        std::filesystem::create_directories(mDir);
    }
    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(mDir, ignored);
    }

    // lui_run on a fresh box with the XMP setup, at 1920 x 1080.
    std::string run(const std::string& commands)
    {
        int code = -1;
        const std::string out = pavo_test::commandOutput(std::string(LUI_RUN_PATH) +
                                                             " --xmp --platform '\"hasWidgetsHDUI\": true' --do '" +
                                                             commands + "' 2>/dev/null",
                                                         code);
        EXPECT_EQ(0, code) << out;
        return out;
    }

    std::string png(const std::string& name) { return (mDir / name).string(); }

    ::testing::AssertionResult matches(const std::string& dumped, const std::string& reference)
    {
        kz_widgets_test::Picture picture;
        std::string why;
        if (!picture.readPng(dumped, why))
            return ::testing::AssertionFailure() << dumped << ": " << why;
        return kz_widgets_test::matchesReference(picture, std::string(LUI_REFERENCES) + "/" + reference, 2);
    }

    std::filesystem::path mDir;
};

} // namespace

// ---------------------------------------------------------------------------
// Multi-box

TEST_F(XMPSetupFlows, MultiBoxOpensOnTheCodeInForceAndBrowsingDoesNotChangeIt)
{
    struct Case {
        const char* code;
        const char* shown;
        bool warned;
    };
    const Case cases[] = {
        {"0x09", "Receiver 6", false},
        {"0x77", "Receiver 1 (default)", true},   // no code of the list: the default, with a warning
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // Browsing: opened, moved on, closed with Left; the shown value
        // comes back and nothing is sent.
        const std::string out = run(std::string("xmp multibox ") + c.code +
                                    "; start XMP_Advanced; key Down; key Down; key Down; key Select; key Dash; "
                                    "print screens; print value RcsCodesLabelButtonDropdownMenu; "
                                    "key Up; key Select; key Down; key Down; key Left; "
                                    "print value RcsCodesLabelButtonDropdownMenu; print log; print output; "
                                    "key Right; key Select; print screens; print filter");
        EXPECT_TRUE(has(section(out, "print screens"), "top: XMP_MultiBox,")) << out;
        const std::string shown = std::string("RcsCodesLabelButtonDropdownMenu: ") + c.shown + "\n";
        EXPECT_EQ(shown, section(out, "print value RcsCodesLabelButtonDropdownMenu", 0)) << out;
        EXPECT_EQ(shown, section(out, "print value RcsCodesLabelButtonDropdownMenu", 1)) << out;
        EXPECT_EQ(c.warned, has(section(out, "print output"),
                                std::string("Unrecognised receiver code [") + c.code +
                                    "], returning default text value [RCS.MultiBox.ReceiverCode.0x0C]"))
            << out;
        // Nothing sent while browsing.
        EXPECT_EQ(0u, count(section(out, "print log"), kMultiboxResult)) << out;
        // Continue had the focus: Select sends the value shown.
        EXPECT_TRUE(has(section(out, "print screens", 1), "top: XMP_ReceiverCodes,")) << out;
        EXPECT_EQ(std::string("filter: ") + (c.warned ? "0x0c" : "0x09") + "\n", section(out, "print filter")) << out;
    }
}

TEST_F(XMPSetupFlows, MultiBoxSendsTheChosenCodeOnceAndShowsTheCodeToEnter)
{
    // 0x02 chosen, then Select on Continue and more keys before the answer.
    const std::string out = run("start XMP_Advanced; key Down; key Down; key Down; key Select; key Dash; "
                                "key Up; key Select; key Down; key Down; key Select; key Down; "
                                "burst Select press, Select release, Select press, Select release, Left; "
                                "print screens; print log; print background RcsDirections; print filter; "
                                "xmp service; print file " + kSettingsFile);
    const std::string log = section(out, "print log");
    EXPECT_EQ(1u, count(log, kMultiboxResult)) << log;
    EXPECT_EQ(2u, count(log, kIgnoredWhileWaiting)) << log;   // the second Select and Left
    // The confirmation and the choice replaced in turn: Advanced stays below.
    EXPECT_EQ("screens: 2, top: XMP_ReceiverCodes, provider: XMPRCSProvider\n", section(out, "print screens"));
    EXPECT_EQ("RcsDirections: Use code 00003\n", section(out, "print background RcsDirections"));
    EXPECT_EQ("filter: 0x02\n", section(out, "print filter"));
    EXPECT_TRUE(has(section(out, "xmp service"), "receiver [0x02] multibox 1")) << out;
    EXPECT_TRUE(has(section(out, "print file " + kSettingsFile), "RCS.MultiBox.ReceiverCode=0x02\\x0A")) << out;
}

TEST_F(XMPSetupFlows, MultiBoxRefusedByTheReceiverReplacesItselfWithTheResultScreen)
{
    const std::string out = run("start XMP_Advanced; key Down; key Down; key Down; key Select; key Dash; "
                                "sim fail userinputremote0 ioctl any 5 always; key Select; print screens; print log");
    EXPECT_TRUE(has(section(out, "print screens"), "screens: 2, top: XMP_CodeTransmitResult,")) << out;
    EXPECT_TRUE(has(section(out, "print log"), "Multbox configuration was unsuccessful")) << out;
}

// ---------------------------------------------------------------------------
// Receiver mode (nothing programmed: Down passes the disabled volume-lock row)

TEST_F(XMPSetupFlows, ReceiverModeAppliesWhenTheListClosesAndLeftLeavesTheClosedList)
{
    const std::string out = run("start XMP_Advanced; key Down; key Select; print screens; "
                                "key Up; key Select; key Down; key Select; "
                                "print value RcsCodesLabelButtonDropdownMenu; xmp service; print filter; print file " +
                                kSettingsFile + "; "
                                "key Left; print screens");
    EXPECT_TRUE(has(section(out, "print screens", 0), "top: XMP_ReceiverMode,")) << out;
    EXPECT_EQ("RcsCodesLabelButtonDropdownMenu: Mode 2\n", section(out, "print value RcsCodesLabelButtonDropdownMenu"));
    EXPECT_TRUE(has(section(out, "xmp service"), "receiver [0x02] multibox 0")) << out;
    EXPECT_EQ("filter: 0x02\n", section(out, "print filter"));
    EXPECT_TRUE(has(section(out, "print file " + kSettingsFile), "RCS.ReceiverMode.Option=0x02\\x0A")) << out;
    EXPECT_EQ("screens: 1, top: XMP_Advanced, provider: XMPRCSProvider\n", section(out, "print screens", 1));
}

TEST_F(XMPSetupFlows, ReceiverModeTheReceiverRefusesIsNotShownAsSet)
{
    const std::string out = run("start XMP_Advanced; key Down; key Select; "
                                "sim fail userinputremote0 ioctl any 5 always; "
                                "key Up; key Select; key Down; key Select; "
                                "print value RcsCodesLabelButtonDropdownMenu; print file " + kSettingsFile);
    EXPECT_EQ("RcsCodesLabelButtonDropdownMenu: Mode 1 (default)\n",
              section(out, "print value RcsCodesLabelButtonDropdownMenu"));
    EXPECT_TRUE(has(section(out, "print file " + kSettingsFile), "RCS.ReceiverMode.Option=0x0C\\x0A")) << out;
}

// The receiver-mode row leads through the confirmation while multi-box mode
// is on; only Dash goes on, and each entry of the reset leaves multi-box
// mode and puts the remote back to IR, in the settings file too: the second
// time with the remote on IR already, which saves nothing by itself.
TEST_F(XMPSetupFlows, OnlyDashConfirmsAndEveryResetLeavesMultiBoxForIR)
{
    const std::string out =
        run("start XMP_Advanced; key Down; key Down; key Down; key Select; key Select; key Down; key Right; "
            "print screens; key Dash; print screens; key Back; "
            "xmp multibox 0x08; xmp temptype RF; key Up; key Select; key Select; key Right; key Down; "
            "print screens; key Dash; print screens; xmp service; print file " + kSettingsFile +
            "; key Select; xmp multibox 0x09; key Select; key Dash; print screens; xmp service; print file " +
            kSettingsFile);
    EXPECT_TRUE(has(section(out, "print screens", 0), "top: XMP_MultiBoxConfirm,")) << out;
    EXPECT_TRUE(has(section(out, "print screens", 1), "top: XMP_MultiBox,")) << out;
    EXPECT_TRUE(has(section(out, "print screens", 2), "top: XMP_ReceiverModeConfirm,")) << out;
    for (int entry = 0; entry < 2; ++entry) {
        SCOPED_TRACE(entry);
        EXPECT_EQ("screens: 2, top: XMP_ResetReceiverMode, provider: XMPRCSProvider\n",
                  section(out, "print screens", 3 + entry));
        EXPECT_TRUE(has(section(out, "xmp service", entry), "type [IR] receiver [0x0C] multibox 0")) << out;
        const std::string saved = section(out, "print file " + kSettingsFile, entry);
        for (const char* line : {"RCS.IRRFSetup.Option=IR\\x0A", "RCS.MultiBox.Activated=Common.Off\\x0A",
                                 "RCS.MultiBox.ReceiverCode=0x0C\\x0A", "RCS.ReceiverMode.Option=0x0C\\x0A"})
            EXPECT_TRUE(has(saved, line)) << line << " in " << saved;
    }
}

// ---------------------------------------------------------------------------
// Volume lock

TEST_F(XMPSetupFlows, VolumeLockOffersTheProgrammedModesAndMarksTheLockInForce)
{
    // TV alone: its row and Off, the AV rows gone; TV holds the lock.
    std::string out = run(kProgramTV + "start XMP_Advanced; key Down; key Select; xmp state; dump " + png("tv.png"));
    EXPECT_TRUE(has(section(out, "xmp state"), "volumelock [TV]")) << out;
    EXPECT_TRUE(matches(png("tv.png"), "xmp_volume_lock_tv.png"));

    // The lock switched off on the remote: Off is marked, and the
    // instructions are those for switching it off.
    out = run(kProgramTV + "xmp volumelock Disable; xmp lockprogram; start XMP_Advanced; key Down; key Select; "
                           "xmp state; dump " + png("off.png") + "; key Select; print background RcsHeader; "
                           "print background RcsDirections; key Select; print screens; print background RcsHeader");
    EXPECT_TRUE(has(section(out, "xmp state"), "volumelock [Disable]")) << out;
    EXPECT_TRUE(matches(png("off.png"), "xmp_volume_lock_off.png"));
    EXPECT_EQ("RcsHeader: Turn the Volume Keys Lock Off\n", section(out, "print background RcsHeader"));
    EXPECT_TRUE(has(section(out, "print background RcsDirections"), "will control the device the remote is set to"))
        << out;
    // Switched off again; the report names no device.
    EXPECT_TRUE(has(section(out, "print screens"), "top: XMP_VolumeLockAssigned,")) << out;
    EXPECT_EQ("RcsHeader: Volume Keys Lock Off\n", section(out, "print background RcsHeader", 1));
}

TEST_F(XMPSetupFlows, ChoosingAV1MarksOnlyItAndLeavingSendsNothing)
{
    // AV1 first, then TV, which takes the lock.
    const std::string out = run(kProgramAV1 + kProgramTV +
                                "start XMP_Advanced; key Down; key Select; key Left; key Down; key Select; "
                                "xmp state; dump " + png("av1.png") + "; key Left; print screens; xmp state; print log");
    EXPECT_TRUE(has(section(out, "xmp state", 0), "volumelock [AV1]")) << out;
    EXPECT_TRUE(matches(png("av1.png"), "xmp_volume_lock_av1.png"));
    EXPECT_EQ("screens: 1, top: XMP_Advanced, provider: XMPRCSProvider\n", section(out, "print screens"));
    // The choice stays pending; only the programming sends it.
    EXPECT_TRUE(has(section(out, "xmp state", 1), "volumelock [AV1]")) << out;
    EXPECT_FALSE(has(section(out, "print log"), "posting [Volume Lock")) << out;
}

// ---------------------------------------------------------------------------
// Setup instructions

TEST_F(XMPSetupFlows, InstructionsShowTheNoticeUntilTheCodeResultPushesTheResultScreen)
{
    struct Case {
        const char* remote;
        const char* logged;
    };
    const Case cases[] = {
        {"ok", "Codeset programming was successful"},
        {"fail", "Codeset programming was unsuccessful"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.remote);
        // Back during the wait is ignored: the result finds the screen.
        const std::string out = run(std::string("xmp remote ") + c.remote +
                                    "; xmp mode TV; xmp device TV; xmp brand Alderon; xmp sequence; "
                                    "start XMP_SetupInstructions; print background RcsDirections; "
                                    "burst Select, Back, show SmallOptionOSDDirections; print screens; print log; "
                                    "pop; print screens; burst show SmallOptionOSDDirections");
        EXPECT_EQ("RcsDirections: The receiver sends the code of your Alderon Television to the remote's TV key. "
                  "Point the remote at the receiver and select Start.\n",
                  section(out, "print background RcsDirections"));
        EXPECT_EQ("SmallOptionOSDDirections: Sending code 1 of 1. Keep the remote pointed at the receiver.\n",
                  section(out, "burst Select, Back, show SmallOptionOSDDirections"));
        // Pushed over the instructions, which the result screen may return to.
        EXPECT_TRUE(has(section(out, "print screens", 0), "screens: 2, top: XMP_CodeTransmitResult,")) << out;
        EXPECT_TRUE(has(section(out, "print log"), c.logged)) << out;
        EXPECT_TRUE(has(section(out, "print screens", 1), "top: XMP_SetupInstructions,")) << out;
        EXPECT_EQ("SmallOptionOSDDirections: (absent)\n", section(out, "burst show SmallOptionOSDDirections"));
    }
}

TEST_F(XMPSetupFlows, AVolumeLockResultReplacesTheInstructions)
{
    // Success: the assigned screen names the device; failure (the remote
    // link refuses every frame): the result screen takes the place.
    std::string out = run(kProgramTV + "start XMP_Advanced; key Down; key Select; key Select; key Select; "
                                       "print screens; print background RcsDirections");
    EXPECT_EQ("screens: 3, top: XMP_VolumeLockAssigned, provider: XMPRCSProvider\n", section(out, "print screens"));
    EXPECT_EQ("RcsDirections: The volume keys now control your Alderon Television.\n",
              section(out, "print background RcsDirections"));

    out = run(kProgramTV + "start XMP_Advanced; key Down; key Select; key Select; "
                           "sim fail rf4ce/control any any 5 always; key Select; print screens; print log");
    EXPECT_TRUE(has(section(out, "print screens"), "screens: 3, top: XMP_CodeTransmitResult,")) << out;
    EXPECT_TRUE(has(section(out, "print log"), "Volume lock programming was unsuccessful")) << out;
}

TEST_F(XMPSetupFlows, InstructionsWithNothingPreparedStartNothing)
{
    const std::string out = run("start XMP_SetupInstructions; burst Select, show SmallOptionOSDDirections; "
                                "key Select; print screens; print output; print log");
    EXPECT_EQ("SmallOptionOSDDirections: (absent)\n", section(out, "burst Select, show SmallOptionOSDDirections"));
    EXPECT_EQ("screens: 1, top: XMP_SetupInstructions, provider: XMPRCSProvider\n", section(out, "print screens"));
    EXPECT_TRUE(has(section(out, "print output"), "Invalid state [0] to display Setup Instructions Screen!")) << out;
    EXPECT_FALSE(has(section(out, "print log"), "posting [")) << out;
}

// ---------------------------------------------------------------------------
// Settings copy

TEST_F(XMPSetupFlows, CopyGoesBackWithoutCopyingOrLeadsToTheProgrammingMenu)
{
    const std::string out = run(kProgramTV + "start XMPRemote_Guided; key Down; key Select; print screens; "
                                             "key Down; key Select; print screens; print log; "
                                             "key Down; key Select; key Select; print screens; key Select; "
                                             "print screens");
    EXPECT_TRUE(has(section(out, "print screens", 0), "top: XMP_CopySettings,")) << out;
    EXPECT_EQ("screens: 1, top: XMP_RemoteControl, provider: XMPRCSProvider\n", section(out, "print screens", 1));
    EXPECT_FALSE(has(section(out, "print log"), "posting [Copy Settings")) << out;
    EXPECT_EQ("screens: 2, top: XMP_SettingsCopied, provider: XMPRCSProvider\n", section(out, "print screens", 2));
    EXPECT_TRUE(has(section(out, "print screens", 3), "screens: 2, top: XMP_ProgramRemote,")) << out;
}

TEST_F(XMPSetupFlows, ACopyFailureAfterTVProgrammingReportsTheCopy)
{
    const std::string out = run(kProgramTV + "xmp remote fail; start XMPRemote_Guided; key Down; key Select; "
                                             "key Select; print screens; xmp state");
    // Pushed over the copy screen; the result screen reads the copy as the
    // provider's operation, not the TV programming before it.
    EXPECT_TRUE(has(section(out, "print screens"), "screens: 3, top: XMP_CodeTransmitResult,")) << out;
    EXPECT_EQ(0u, section(out, "xmp state").find("setup 0 ")) << out;
}

// ---------------------------------------------------------------------------
// Leaving while a result is out

TEST_F(XMPSetupFlows, ExitLeavesAWaitingScreenAndLaterResultsFindNothing)
{
    struct Case {
        const char* name;
        std::string toWaiting;
        const char* result;
    };
    const Case cases[] = {
        {"multi-box", "start XMP_Advanced; key Down; key Down; key Down; key Select; key Dash; ",
         "Multibox Success"},
        {"instructions", "xmp mode TV; xmp device TV; xmp brand Alderon; xmp sequence; start XMP_SetupInstructions; ",
         "Program Remote Success"},
        {"copy", kProgramTV + "start XMPRemote_Guided; key Down; key Select; ", "Copy Settings Success"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = run(c.toWaiting + "burst Select, Exit; print stack; event " + c.result +
                                    "=; print screens; print stack");
        EXPECT_EQ("stack: (empty)\ncurrent: (none)\n", section(out, "print stack", 0));
        EXPECT_EQ("screens: 0, top: , provider: \n", section(out, "print screens"));
        EXPECT_EQ("stack: (empty)\ncurrent: (none)\n", section(out, "print stack", 1));
    }
}

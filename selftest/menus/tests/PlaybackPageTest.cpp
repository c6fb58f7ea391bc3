// The AV decoders test over the stand-in server's scripted answers: the
// built-in map, contents on the stick, a content found on the box, the
// memory test's error, and the picture's overlay line.

#include "MenuScreen.h"
#include "SimulatedStick.h"

#include "menus/gui_hdl_moca.h"
#include "menus/gui_hdl_playback.h"

#include "library/platform.h"
#include "library/usb.h"

using namespace menu_test;

namespace {

constexpr u32 kVideoParams = 0x8C20;

AVMAP_ENTRY onStick(const char* name)
{
    AVMAP_ENTRY e{};
    snprintf(e.name, sizeof e.name, "%s", name);
    e.sourceKind = AVMAP_SOURCE_RESOURCE;
    snprintf(e.resource, sizeof e.resource, "usb://%s.ts", name);
    e.videoType = 1;
    return e;
}

const AVMAP_ENTRY kClip = onStick("Clip"), kGone = onStick("Gone"), kOther = onStick("Other");
const AVMAP kStickMap{"Stick", 0, 3, {&kClip, &kGone, &kOther}};

u32 oneMap()
{
    return 1;
}

const AVMAP* stickMap(u32 index)
{
    return index == 0 ? &kStickMap : nullptr;
}

// The maker's table with one map, on the stick.
PLATFORM_INTERFACE stickMaker()
{
    PLATFORM_INTERFACE table{};
    table.getAVMapCount = oneMap;
    table.getAVMap = stickMap;
    return table;
}

const PLATFORM_INTERFACE kStickMaker = stickMaker();

class PlaybackPage : public MenuScreen
{
protected:
    // A test that needs a mount namespace sets the page up in its child.
    void SetUp() override
    {
        if (!inChildOnly())
            setUpHere();
    }

    void TearDown() override
    {
        if (!inChildOnly())
            MenuScreen::TearDown();
    }

    static bool inChildOnly()
    {
        return std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()).find("InItsOwnNamespace") !=
               std::string::npos;
    }

    void setUpHere()
    {
        MenuScreen::SetUp();
        AVMAP_Init();
    }

    void perform(const char* id)
    {
        clearCommands();
        MENU_Menu* menu = GUI_RT_Menu();
        GUI_RT_PerformEvent(&menu->entries[MENU_FindEntry(menu, id)], MENU_ON_INCREASE, 0);
    }

    u32 outcome(const char* handler)
    {
        const MENU_HandlerRow* r = row("GUI_MNU_Playback.xml", handler);
        return r && r->executions >= 1 ? r->results[r->executions - 1] : 0xFFFF;
    }

    // Runs the test; the operator stops it once the memory test has been
    // started, unless the run ends by itself first.
    void runAndStop()
    {
        runUntil([this] { return countOf(PLAYBACK_CMD_SDRAM) != 0; });
    }
};

} // namespace

TEST_F(PlaybackPage, WithoutMapsTheBuiltInMapOpensOnItsFirstStream)
{
    open("GUI_MNU_Playback.xml");
    EXPECT_EQ(0u, outcome("onEnter"));
    EXPECT_TRUE(drew("Service"));
    EXPECT_TRUE(drew("BlueSD - HTTP download"));
    EXPECT_TRUE(matchesReference(1, "menu_playback_open.png"));

    // No other map qualifies: the key says so and the selection stays.
    MENU_Menu* menu = GUI_RT_Menu();
    GUI_RT_PerformEvent(&menu->entries[MENU_FindEntry(menu, "config")], MENU_ON_INCREASE, 0);
    EXPECT_EQ(1u, outcome("onIncConfig"));
    clearCommands();
    GUI_RT_PerformEvent(&menu->entries[MENU_FindEntry(menu, "content")], MENU_ON_INCREASE, 0);
    EXPECT_EQ(0u, outcome("onIncContent"));
    EXPECT_TRUE(drew("ColorBarsHD - HTTP download"));
}

TEST_F(PlaybackPage, HttpContentOnTheBoxPlaysWithoutDownloadOrMoca)
{
    selftest_test::writeBoxFile("/tmp/BlueSD_01A4_01A5.ts", "stream");
    // 720 x 576, 25 frames a second, 4:3, interlaced.
    script(kVideoParams, 0, "02D0024003" "02" "01");
    open("GUI_MNU_Playback.xml");
    clearCommands();
    runAndStop();
    EXPECT_EQ(0u, outcome("onRun"));
    EXPECT_EQ(0u, countOf(PLAYBACK_CMD_DOWNLOAD));
    EXPECT_EQ(0u, countOf(MOCA_CMD_START));
    EXPECT_EQ(0u, countOf(MOCA_CMD_LINK_STATUS));
    ASSERT_EQ(1u, countOf(PLAYBACK_CMD_PLAY_FILE));
    std::string played;
    for (const Command& c : commands())
        if (c.id == PLAYBACK_CMD_PLAY_FILE)
            played = c.payload;
    EXPECT_NE(std::string::npos, upper(played).find(hex("/tmp/BlueSD_01A4_01A5.ts")));
    EXPECT_TRUE(drew("720x576I 25 fps, 4:3"));
    EXPECT_EQ(1u, countOf(PLAYBACK_CMD_PLAY_STOP));
    // A passed run moves on to the next content.
    EXPECT_EQ(0u, outcome("onIncContent"));
}

TEST_F(PlaybackPage, AMemoryErrorEndsTheRunWithItsCode)
{
    selftest_test::writeBoxFile("/tmp/BlueSD_01A4_01A5.ts", "stream");
    open("GUI_MNU_Playback.xml");
    script(PLAYBACK_CMD_SDRAM, 0);        // started
    script(PLAYBACK_CMD_SDRAM, 0x6C05);   // the first look finds an error
    runAndStop();
    EXPECT_EQ(0x6C05u, outcome("onRun"));
    EXPECT_EQ(1u, countOf(PLAYBACK_CMD_PLAY_STOP));   // wound down all the same
    bool logged = false;
    for (u32 i = 0; i < GUI_RES_ErrorCount(); ++i)
        logged |= GUI_RES_Error(i)->command == PLAYBACK_CMD_SDRAM && GUI_RES_Error(i)->code == 0x6C05u;
    EXPECT_TRUE(logged);
}

TEST_F(PlaybackPage, ThePictureLineNamesItsCodes)
{
    struct Case {
        u32 width, height, scan, frameRate, aspect;
        const char* shown;
    };
    const Case cases[] = {
        {720, 576, 1, 3, 2, "720x576I 25 fps, 4:3"},
        {1280, 720, 2, 8, 3, "1280x720P 60 fps, 16:9"},
        {1920, 1080, 2, 1, 4, "1920x1080P 23.97 fps, 21:9"},
        {320, 240, 0, 9, 5, "320x240? ??? fps, ?:?"},
        {352, 288, 3, 0, 0, "352x288? ??? fps, ?:?"},
    };
    for (const Case& c : cases) {
        char text[64];
        PLAYBACK_FormatParams(text, sizeof text, c.width, c.height, c.scan, c.frameRate, c.aspect);
        EXPECT_STREQ(c.shown, text);
    }
}

TEST_F(PlaybackPage, AMissingFileOnTheStickIsSkippedInItsOwnNamespace)
{
    selftest_test::plugStick();
    selftest_test::writeBoxFile("/stick/Clip.ts", "stream");
    selftest_test::writeBoxFile("/stick/Other.ts", "stream");
    EXPECT_CHILD(0, selftest_test::inChild(CLONE_NEWNS, [this] {
        POSIX_SetPartitionOps(&selftest_test::kStickOps);
        PLATFORM_UseInterface(&kStickMaker);
        setUpHere();
        open("GUI_MNU_Playback.xml");
        const auto released = [] { return !std::filesystem::exists(selftest_test::boxFile(USB_MOUNTED_MARKER)); };

        perform("config");   // on past the empty slot to the maker's map
        EXPECT_EQ(0u, outcome("onIncConfig"));
        EXPECT_TRUE(drew("Clip - USB"));
        EXPECT_TRUE(released());
        perform("content");
        EXPECT_EQ(0u, outcome("onIncContent"));
        EXPECT_TRUE(drew("Other - USB"));
        EXPECT_FALSE(drew("Gone"));
        EXPECT_TRUE(released());

        // Without a stick every content stays selectable; the run will say
        // what the server finds.
        selftest_test::plugStick(false);
        perform("content");
        perform("content");
        EXPECT_EQ(0u, outcome("onIncContent"));
        EXPECT_TRUE(drew("Gone - USB"));
        MenuScreen::TearDown();
        return ::testing::Test::HasFailure() ? 1 : 0;
    }));
}

// The HD video configuration page over the stand-in server's scripted
// answers: what it asks the server to set, and when it sets it back.

#include "MenuScreen.h"

#include "menus/gui_hdl_hdvideo.h"

#include "library/osal_time.h"
#include "pavotest/Eventually.h"

#include <atomic>
#include <thread>

using namespace menu_test;
using selftest_test::sim;

namespace {

constexpr u32 kGetVic = 0x3424, kGetPixelFormat = 0x3425, kCapVic = 0x3401;

class HdVideoPages : public MenuScreen
{
protected:
    void SetUp() override
    {
        MenuScreen::SetUp();
        HDVIDEO_ForgetCapabilities();
    }

    void TearDown() override
    {
        sim().useStepClock(false);
        MenuScreen::TearDown();
    }

    // Opens the page on a box whose component and HDMI outputs show these
    // formats, with pixel format 2.
    void openWith(u32 component, u32 hdmi)
    {
        char formats[8];
        snprintf(formats, sizeof formats, "%02X%02X", component, hdmi);
        script(kGetVic, 0, formats);
        script(kGetPixelFormat, 0, "02");
        open("GUI_MNU_HDVideo.xml");
    }

    void key(const char* id, u32 block)
    {
        MENU_Menu* menu = GUI_RT_Menu();
        const u32 index = MENU_FindEntry(menu, id);
        ASSERT_LT(index, menu->entryCount);
        GUI_RT_PerformEvent(&menu->entries[index], block, 0);
    }

    std::vector<std::string> payloads(u32 id)
    {
        std::vector<std::string> out;
        for (const Command& c : commands())
            if (c.id == id)
                out.push_back(c.payload);
        return out;
    }

    static std::string allowed(std::initializer_list<unsigned> formats)
    {
        std::string flags(2 * DPL_HD_FORMATS, '0');
        for (unsigned f : formats)
            flags[2 * f + 1] = '1';
        return flags;
    }
};

} // namespace

TEST_F(HdVideoPages, DifferentOutputFormatsSelectHdmiAndAShortRunSetsThemBack)
{
    openWith(12, 3);
    EXPECT_TRUE(matchesReference(1, "menu_hdvideo_open.png"));
    clearCommands();
    sim().useStepClock(true);
    // The look begins when the page reads the clock after the pixel format is
    // answered, a moment the test cannot see: a jump of the clock made before
    // that read is lost, and the look would then never end. So the operator's
    // clock moves in steps from the answer on, each left a slice of the page's
    // wait to be noticed, until the formats are set back; the steps taken are
    // then at least the look.
    constexpr unsigned kStepMs = 100;
    std::atomic<unsigned> lookedMs{0};
    std::thread operatorLooks([&] {
        EXPECT_TRUE(pavo_test::eventually([&] {
            if (countOf(HDVIDEO_CMD_SET_VIC) > 1)
                return true;
            if (countOf(HDVIDEO_CMD_SET_PIXEL_FORMAT) > 0) {
                sim().advance(kStepMs);
                lookedMs += kStepMs;
                std::this_thread::sleep_for(std::chrono::milliseconds(OSAL_TIME_WAIT_SLICE_MS));
            }
            return false;
        }, 120000));
    });
    selectAndRun("Run Test");
    operatorLooks.join();
    EXPECT_GE(lookedMs.load(), HDVIDEO_LOOK_MS);
    // HDMI (1) with its own format 3, pixel format 2, then the same again.
    EXPECT_EQ((std::vector<std::string>{"0103", "0103"}), payloads(HDVIDEO_CMD_SET_VIC));
    EXPECT_EQ((std::vector<std::string>{"02", "02"}), payloads(HDVIDEO_CMD_SET_PIXEL_FORMAT));
    EXPECT_EQ(0u, row("GUI_MNU_HDVideo.xml", "onRun")->results[0]);
}

TEST_F(HdVideoPages, KeptSettingsStayAndComponentGetsNoPixelFormat)
{
    openWith(3, 3);
    key("keepSettings", MENU_ON_INCREASE);
    key("pixelFormat", MENU_ON_DECREASE);   // 1
    key("output", MENU_ON_DECREASE);        // ALL to component
    clearCommands();
    sim().useStepClock(true);   // a wait would never end
    selectAndRun("Run Test");
    EXPECT_EQ((std::vector<std::string>{"0203"}), payloads(HDVIDEO_CMD_SET_VIC));
    EXPECT_EQ(0u, countOf(HDVIDEO_CMD_SET_PIXEL_FORMAT));

    clearCommands();
    key("output", MENU_ON_INCREASE);   // back to ALL
    selectAndRun("Run Test");
    EXPECT_EQ((std::vector<std::string>{"0003"}), payloads(HDVIDEO_CMD_SET_VIC));
    EXPECT_EQ((std::vector<std::string>{"01"}), payloads(HDVIDEO_CMD_SET_PIXEL_FORMAT));
}

// The ALL output starts at format 3 whatever the outputs show.
TEST_F(HdVideoPages, FormatKeysStepToAllowedFormatsAndStopAfterOneRound)
{
    struct Case {
        const char* name;
        std::string flags;
        std::vector<u32> keys;
        const char* sent;
    };
    const u32 up = MENU_ON_INCREASE, down = MENU_ON_DECREASE;
    const Case cases[] = {
        {"from 24 up continues at the first allowed from 0", allowed({2, 24}), {up, up}, "0002"},
        {"down past the formats not allowed", allowed({0, 12}), {up, down}, "0000"},
        {"from 0 down wraps to 24", allowed({0, 24}), {down, down}, "0018"},
        {"none allowed: the format stays", allowed({}), {up, down, up}, "0003"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HDVIDEO_ForgetCapabilities();
        openWith(7, 7);
        key("keepSettings", MENU_ON_INCREASE);
        script(kCapVic, 0, c.flags);
        clearCommands();
        for (u32 k : c.keys)
            key("vic", k);
        EXPECT_EQ(1u, countOf(kCapVic));   // asked once
        clearCommands();
        selectAndRun("Run Test");
        EXPECT_EQ((std::vector<std::string>{c.sent}), payloads(HDVIDEO_CMD_SET_VIC));
    }
}

TEST_F(HdVideoPages, AFailedSetIsRecordedAndTheAppliedFormatRestored)
{
    openWith(3, 3);
    script(HDVIDEO_CMD_SET_VIC, 0x103);
    clearCommands();
    selectAndRun("Run Test");
    EXPECT_EQ((std::vector<std::string>{"0003", "0003"}), payloads(HDVIDEO_CMD_SET_VIC));
    EXPECT_EQ(1u, countOf(HDVIDEO_CMD_SET_PIXEL_FORMAT));   // only the restore
    ASSERT_EQ(1u, GUI_RES_ErrorCount());
    EXPECT_EQ(HDVIDEO_CMD_SET_VIC, GUI_RES_Error(0)->command);
    EXPECT_EQ(0x103u, row("GUI_MNU_HDVideo.xml", "onRun")->results[0]);
}

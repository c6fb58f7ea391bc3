// The lights, USB, temperature and analogue video output pages over the
// stand-in server's scripted answers.

#include "MenuScreen.h"

#include "menus/gui_hdl_outputs.h"

using namespace menu_test;

namespace {

// Drives four output pages through scripted server answers and checks what each handler returned,
// which commands went out, what was drawn and what the error log holds. A test queues its answers
// with script() or sensors() before it opens or runs the page that uses them. Coverage, error log
// and command list build up over a test, so tests that run a page again call fresh() between
// rounds, which keeps the single-execution check in outcome() valid.
class OutputsPages : public MenuScreen
{
protected:
    u32 outcome(const char* document, const char* handler)
    {
        // A handler that ran twice gives 0xFFFF, just like one that never ran, so a repeated run
        // without a coverage reset shows up as a mismatch.
        const MENU_HandlerRow* r = row(document, handler);
        return r && r->executions == 1 ? r->results[0] : 0xFFFF;
    }

    std::vector<std::string> payloads(u32 id)
    {
        std::vector<std::string> out;
        for (const Command& c : commands())
            if (c.id == id)
                out.push_back(c.payload);
        return out;
    }

    void fresh()
    {
        resetCoverage();
        GUI_RES_ClearErrors();
        clearCommands();
    }
};

constexpr u32 kCapOutputs = 0x8C01, kLoopback = 0x8430, kMemory = 0x8431, kSensor = 0x7C20;

} // namespace

// Five flag bytes list the outputs, and the HDMI-only answer further down shows that the fourth
// byte is HDMI. Composite and component need an operator's key before the run and are logged by
// name without it, while HDMI passes unconfirmed.
TEST_F(OutputsPages, AnalogOutputsMustEachBeConfirmed)
{
    // Composite, component and HDMI.
    script(kCapOutputs, 0, "0100010100");
    open("GUI_MNU_VideoOutputs.xml");
    selectAndRun("Run Test");
    EXPECT_EQ(OUTPUTS_VIDEO_START_FAILED, outcome("GUI_MNU_VideoOutputs.xml", "onRun"));
    EXPECT_TRUE(drew("8C01")) << ::testing::PrintToString(boxTexts());
    ASSERT_EQ(2u, GUI_RES_ErrorCount());
    EXPECT_STREQ("Composite", GUI_RES_Error(0)->description);
    EXPECT_STREQ("Component", GUI_RES_Error(1)->description);
    EXPECT_EQ(OUTPUTS_CMD_VIDEO_MUTE, GUI_RES_Error(0)->command);

    fresh();
    script(kCapOutputs, 0, "0100010100");
    open("GUI_MNU_VideoOutputs.xml");
    MENU_Menu* menu = GUI_RT_Menu();
    // Increase on one entry and decrease on the other: a key in either direction counts as
    // confirmation.
    GUI_RT_PerformEvent(&menu->entries[MENU_FindEntry(menu, "composite")], MENU_ON_INCREASE, 0);
    GUI_RT_PerformEvent(&menu->entries[MENU_FindEntry(menu, "component")], MENU_ON_DECREASE, 0);
    selectAndRun("Run Test");
    EXPECT_EQ(0u, outcome("GUI_MNU_VideoOutputs.xml", "onRun"));
    EXPECT_EQ(0u, GUI_RES_ErrorCount());

    fresh();
    script(kCapOutputs, 0, "0000000100");   // HDMI only
    open("GUI_MNU_VideoOutputs.xml");
    selectAndRun("Run Test");
    EXPECT_EQ(0u, outcome("GUI_MNU_VideoOutputs.xml", "onRun"));

    // Without the list of outputs nothing was confirmed: no pass.
    fresh();
    script(kCapOutputs, 5);
    open("GUI_MNU_VideoOutputs.xml");
    selectAndRun("Run Test");
    EXPECT_NE(0u, outcome("GUI_MNU_VideoOutputs.xml", "onRun"));
}

TEST_F(OutputsPages, UsbPassesWithEitherThePlugOrAStick)
{
    struct Case {
        u32 loopback;
        u32 memory;
        u32 outcome;
        u32 logged;   // command of the error record, 0 none
    };
    // A working plug settles the test and the stick is not asked. Otherwise the stick decides only
    // if the plug was merely not found: NOT_FOUND with 0x4210 gives 0x4210, logged against the
    // memory command, but 9 with 0x4210 gives 9, logged against the loopback.
    const Case cases[] = {
        {0, 0, 0, 0},
        {OUTPUTS_USB_NOT_FOUND, 0, 0, 0},                                // only a stick
        {OUTPUTS_USB_NOT_FOUND, 0x4210, 0x4210, OUTPUTS_CMD_USB_MEMORY},  // the stick fails
        {OUTPUTS_USB_NOT_FOUND, OUTPUTS_USB_NOT_FOUND, OUTPUTS_USB_NOT_FOUND, OUTPUTS_CMD_USB_LOOPBACK},
        {9, 0x4210, 9, OUTPUTS_CMD_USB_LOOPBACK},                         // the plug fails
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.loopback);
        fresh();
        script(kLoopback, c.loopback);
        if (c.loopback)
            script(kMemory, c.memory);
        open("GUI_MNU_USB.xml");
        selectAndRun("Run Test");
        EXPECT_EQ(c.outcome, outcome("GUI_MNU_USB.xml", "onRun"));
        EXPECT_EQ(c.loopback ? 1u : 0u, countOf(kMemory));
        EXPECT_EQ(c.logged ? 1u : 0u, GUI_RES_ErrorCount());
        // The count check above does not stop the test, so record 0 is read only if it exists.
        if (c.logged && GUI_RES_ErrorCount()) {
            EXPECT_EQ(c.logged, GUI_RES_Error(0)->command);
        }
    }
}

TEST_F(OutputsPages, OnlyPresentSensorsAreReadAndBelowZeroKeepsItsSign)
{
    sensors("0001010000000000");   // case and CPU
    // Answers are used in the order queued. FB is a signed byte, 251 - 256 = -5, and 19 is hex for
    // 25.
    script(kSensor, 0, "FB");      // CPU first: -5
    script(kSensor, 0, "19");
    open("GUI_MNU_Temperature.xml");
    EXPECT_EQ((std::vector<std::string>{"02", "01"}), payloads(kSensor));
    EXPECT_TRUE(drew("-5 C"));
    EXPECT_TRUE(drew("25 C"));
    EXPECT_EQ(0u, outcome("GUI_MNU_Temperature.xml", "onEnter"));
    EXPECT_TRUE(matchesReference(1, "menu_temperature.png"));

    // Only the commands are cleared. Coverage can stay, because onExecCPU has not run yet and the
    // update is its first execution.
    clearCommands();
    script(kSensor, 0x7C01);
    selectAndRun("Run Test (Update)");
    ASSERT_FALSE(payloads(kSensor).empty());
    EXPECT_EQ("02", payloads(kSensor)[0]);
    EXPECT_EQ(0x7C01u, outcome("GUI_MNU_Temperature.xml", "onExecCPU"));
    ASSERT_LE(1u, GUI_RES_ErrorCount());
    EXPECT_EQ(OUTPUTS_CMD_TEMPERATURE, GUI_RES_Error(0)->command);
    EXPECT_EQ(0x7C01u, GUI_RES_Error(0)->code);
}

TEST_F(OutputsPages, LightsRunUntilStoppedAndAreRestored)
{
    open("GUI_MNU_LED.xml");
    runUntil([this] { return countOf(OUTPUTS_CMD_LED_PATTERN) != 0; });
    EXPECT_EQ(0u, outcome("GUI_MNU_LED.xml", "onRun"));
    EXPECT_TRUE(drew("Observe lights"));
    // Two commands frame the run: the first goes out with 0000, the last puts the lights back with
    // 1402.
    EXPECT_EQ((std::vector<std::string>{"0000", "1402"}), payloads(0x3C10));

    fresh();
    script(OUTPUTS_CMD_LED_PATTERN, 8);
    selectAndRun("Run Test");
    EXPECT_EQ(8u, outcome("GUI_MNU_LED.xml", "onRun"));
    // Both framing commands are still sent when the pattern fails, so an error does not skip the
    // restore.
    EXPECT_EQ(2u, countOf(0x3C10));
    ASSERT_EQ(1u, GUI_RES_ErrorCount());
    EXPECT_EQ(OUTPUTS_CMD_LED_PATTERN, GUI_RES_Error(0)->command);
}

// The graphics commands through the registry, on the server's own
// audio/video set-up over the simulated devices; screens are checked as
// the HD blender composes them.

#include "SimulatedDisplay.h"

#include "server/main.h"
#include "server/main_client.h"
#include "server/main_parser.h"

#include "library/comms_pkt.h"
#include "library/osal_mem.h"
#include "library/osal_path.h"
#include "library/usb.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

using namespace selftest_test;

namespace {

// What a command leaves behind: its status and the response text, empty if there was none.
struct Answer {
    u32 result;
    std::string response;
};

// Runs commands the way the server does: display first, then client, parser and audio/video
// set-up. TearDown undoes them in reverse, so nothing loses what it stands on.
class GfxCommands : public SimulatedDisplay
{
protected:
    void SetUp() override
    {
        SimulatedDisplay::SetUp();
        ASSERT_EQ(0u, MAIN_CLIENT_Init());
        ASSERT_EQ(0u, MAIN_PARSER_Init());
        MAIN_AVInit(0);
    }

    void TearDown() override
    {
        MAIN_AVTerm(0);
        MAIN_PARSER_Term();
        MAIN_CLIENT_Term();
        SimulatedDisplay::TearDown();
    }

    // Sends one command through the parser and returns a copy of its answer. The payload is text,
    // two hex digits per byte.
    static Answer run(u32 command, const std::string& payload = "")
    {
        COMMS_PKT* packet = nullptr;
        COMMS_PKT_Create(&packet);
        // An empty payload goes in as a null pointer, which is how a command without parameters is
        // made.
        EXPECT_EQ(0u, COMMS_PKT_MakeCmd(command, 0, payload.empty() ? nullptr : payload.c_str(), packet));
        Answer answer{0, ""};
        char* response = nullptr;
        u8 progress = 0;
        answer.result = MAIN_PARSER_ExecuteTest(5, 4242, packet, &progress, &response);
        // Copied before the response is freed. The pointer may still be null, and a std::string
        // must not be built from null.
        answer.response = response ? response : "";
        OSAL_MEM_Free(&response);
        COMMS_PKT_Destroy(&packet);
        return answer;
    }

    // A progress bar at (100, 200), 500 wide, shown.
    static u32 progress(const char* hundredths)
    {
        // Four digits per field: 0064 is 100, 00C8 is 200 and 01F4 is 500, followed by the
        // percentage. The returned status is that of the drawing; the buffer is shown either way,
        // so a refused bar shows an unchanged screen.
        const u32 status = run(0x2C33, std::string("006400C801F4") + hundredths).result;
        run(0x2C31, "02");
        return status;
    }
};

// Without the alpha byte, since these are compared with composed pictures and not with surface
// memory.
constexpr uint32_t kDarkBlue = 0x122883, kRed = 0x700000, kBlack = 0;

} // namespace

TEST_F(GfxCommands, ScreenFillsAndShowsInOneColour)
{
    // At start the server shows its background.
    EXPECT_TRUE(allPixels(1, kDarkBlue));
    // The first byte is the op and the second the colour: op 1 fills and shows, op 0 only fills,
    // op 2 only shows.
    EXPECT_EQ(0u, run(0x2C31, "0103").result);
    EXPECT_TRUE(allPixels(1, kRed));
    EXPECT_TRUE(allPixels(0, kRed));
    // Filled but not shown until op 2.
    EXPECT_EQ(0u, run(0x2C31, "0000").result);
    EXPECT_TRUE(allPixels(1, kRed));
    EXPECT_EQ(0u, run(0x2C31, "02").result);
    EXPECT_TRUE(allPixels(1, kBlack));
    // Op 3 does not exist and is refused.
    EXPECT_EQ(1u, run(0x2C31, "03").result);
    EXPECT_EQ(1u, run(0x2C31, "0122").result);   // no colour 34
    EXPECT_EQ(0u, run(0x2C31, "010C").result);
    EXPECT_TRUE(allPixels(1, kDarkBlue));
}

TEST_F(GfxCommands, ScreenWithoutAColourUsesTheCurrentOne)
{
    // Position 0, 0, size 02D0 by 01E0 (720 by 480), colour 3. It covers the whole screen, yet it
    // does not become the current colour.
    EXPECT_EQ(0u, run(0x2C32, "0000000002D001E003").result);   // red, not a screen fill
    EXPECT_EQ(0u, run(0x2C31, "01").result);
    EXPECT_TRUE(allPixels(1, kDarkBlue));   // colour 11, the background
    // A fill that is not shown still sets the current colour, so the next op 1 without a colour
    // gives black.
    EXPECT_EQ(0u, run(0x2C31, "0000").result);
    EXPECT_EQ(0u, run(0x2C31, "01").result);
    EXPECT_TRUE(allPixels(1, kBlack));
}

TEST_F(GfxCommands, BufferKeepsAndRestoresTheScreenAndItsColour)
{
    EXPECT_EQ(0u, run(0x2C31, "0103").result);
    // Nothing kept: the screen stays, and the saved colour (11) is current.
    EXPECT_EQ(0u, run(0x2C30, "01").result);
    // Had the empty restore touched the buffer, showing it now would not give red.
    EXPECT_EQ(0u, run(0x2C31, "02").result);
    EXPECT_TRUE(allPixels(1, kRed));
    EXPECT_EQ(0u, run(0x2C31, "01").result);
    EXPECT_TRUE(allPixels(1, kDarkBlue));

    EXPECT_EQ(0u, run(0x2C31, "0103").result);
    // Op 0 keeps the screen together with its colour, 3. Black then covers both, and op 1 brings
    // them back into the buffer, which op 2 has to show.
    EXPECT_EQ(0u, run(0x2C30, "00").result);
    EXPECT_EQ(0u, run(0x2C31, "0100").result);
    EXPECT_EQ(0u, run(0x2C30, "01").result);
    EXPECT_EQ(0u, run(0x2C31, "02").result);
    EXPECT_TRUE(allPixels(1, kRed));
    EXPECT_EQ(0u, run(0x2C31, "01").result);   // the kept colour came back too
    EXPECT_TRUE(allPixels(1, kRed));
    EXPECT_EQ(0u, run(0x2C30, "02").result);
    EXPECT_EQ(1u, run(0x2C30, "03").result);
}

TEST_F(GfxCommands, ProgressBarsShowTheirPercentages)
{
    ASSERT_EQ(0u, run(0x2C31, "0100").result);
    EXPECT_EQ(0u, progress("0000"));
    EXPECT_TRUE(matchesReference(1, "progress_0.png"));
    // 09F6 is 2550, or 25.50%.
    EXPECT_EQ(0u, progress("09F6"));   // 2550
    EXPECT_TRUE(matchesReference(1, "progress_2550.png"));
    EXPECT_EQ(0u, progress("1388"));   // 5000: the decimals stay
    EXPECT_TRUE(matchesReference(1, "progress_5000.png"));
    // Whether decimals are drawn depends on the bar before, so the order of these calls matters:
    // dropping from 5000 to 0 must give the very first picture again.
    EXPECT_EQ(0u, progress("0000"));   // falling: they go
    EXPECT_TRUE(matchesReference(1, "progress_0.png"));
    // The text follows the percentage in the same payload, also as hex digits.
    EXPECT_EQ(0u, progress(("2710" + std::string("446F6E65")).c_str()));   // 10000 "Done"
    EXPECT_TRUE(matchesReference(1, "progress_done.png"));

    // Over 100% or not fitting: refused, nothing drawn.
    ASSERT_EQ(0u, run(0x2C31, "0100").result);
    // 2711 is 10001, one hundredth over the limit.
    EXPECT_EQ(1u, progress("2711"));
    EXPECT_TRUE(allPixels(1, kBlack));
    EXPECT_EQ(1u, run(0x2C33, "0064000000051388").result);   // 5 wide
    // 01D0 is 464, which leaves 16 rows, too few for a bar.
    EXPECT_EQ(1u, run(0x2C33, "000001D000641388").result);   // reaches row 480
    // These two commands did not go through progress(), so the buffer is shown here to prove that
    // it stayed black.
    EXPECT_EQ(0u, run(0x2C31, "02").result);
    EXPECT_TRUE(allPixels(1, kBlack));
}

TEST_F(GfxCommands, TextsMessageBoxesAndColourBars)
{
    ASSERT_EQ(0u, run(0x2C31, "0100").result);
    // After the first two bytes come x 20, y 20 and width 300, then 00 for left alignment and the
    // text.
    EXPECT_EQ(0u, run(0x2C34, "1A0C00140014012C00" "48656C6C6F").result);   // "Hello" left
    // The adjacent literals join into one payload: the box (x 20, y 60, 500 by 60), its style
    // bytes, and the text.
    EXPECT_EQ(0u, run(0x2C35, "0014003C01F4003C" "0C031A1A03040E0102" "4D657373616765").result);
    EXPECT_EQ(0u, run(0x2C35, "001400A001F4001E" "050000060C0000000001" "4D656E75").result);   // arrows
    // 02D0 is 720, one past the last column. The refused text must leave no trace in the picture
    // compared next.
    EXPECT_EQ(1u, run(0x2C34, "1A0C02D00014012C00" "48").result);   // outside
    EXPECT_EQ(0u, run(0x2C31, "02").result);
    EXPECT_TRUE(matchesReference(1, "texts.png"));
    EXPECT_EQ(0u, run(0x2C36).result);
    EXPECT_EQ(0u, run(0x2C31, "02").result);
    EXPECT_TRUE(matchesReference(1, "colour_bars.png"));
}

TEST_F(GfxCommands, ScreenshotsTakeTheNextFreeNameOnTheStick)
{
    // A stick mounted already.
    ASSERT_EQ(0u, OSAL_PATH_Create("/tmp/bistglobal"));
    ASSERT_EQ(0u, OSAL_PATH_Create(OSAL_PATH_USB_MOUNT));
    // The marker file is what makes the server take the stick as mounted, so the plain folder
    // serves as one.
    writeBoxFile(USB_MOUNTED_MARKER, "");
    const std::string stick = boxFile(OSAL_PATH_USB_MOUNT);

    EXPECT_EQ(0u, run(0x2C20).result);
    writeBoxFile(USB_MOUNTED_MARKER, "");   // a failed unmount of a plain folder keeps it; be sure
    EXPECT_EQ(0u, run(0x2C20).result);
    // 54 bytes of header and 720 * 480 * 4 = 1382400 bytes of pixels.
    for (const char* name : {"/bistgui_screenshot_1.bmp", "/bistgui_screenshot_2.bmp"})
        EXPECT_EQ(1382454u, std::filesystem::file_size(stick + name)) << name;

    // Every name taken: answered, nothing written.
    for (int n = 3; n <= 255; ++n)
        writeBoxFile(std::string(OSAL_PATH_USB_MOUNT) + "/bistgui_screenshot_" + std::to_string(n) + ".bmp", "");
    writeBoxFile(USB_MOUNTED_MARKER, "");
    // With 1 to 255 taken, the search has to end in an error. The checks below rule out a counter
    // wrapping round to 0 and the reuse of an existing name.
    EXPECT_EQ(12u, run(0x2C20).result);
    EXPECT_FALSE(std::filesystem::exists(stick + "/bistgui_screenshot_0.bmp"));
    EXPECT_EQ(0u, std::filesystem::file_size(stick + "/bistgui_screenshot_3.bmp"));
}

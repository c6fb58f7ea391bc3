// The screen as the server draws it: reference pictures of whole pages,
// and the rules that place the result column and centre texts.

#include "MenuScreen.h"

#include "menus/gui_draw.h"

using namespace menu_test;

namespace {

class MenuLayout : public MenuScreen
{
};

} // namespace

TEST_F(MenuLayout, ResultColumnFollowsTheWidestTextBesideAResult)
{
    struct Case {
        const char* file;
        u16 widest;
        u16 x;
    };
    const Case cases[] = {
        {"GUI_MNU_Chip.xml", 100, 372},
        {"GUI_MNU_Chip.xml", 292, 372},
        {"GUI_MNU_Chip.xml", 350, 430},
        {"GUI_MNU_HDVideo.xml", 100, 180},   // lines its fields up with the labels
        {"GUI_MNU_StressSettings.xml", 150, 230},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.widest));
        GUI_DRAW_PlaceResultColumn(c.file, c.widest);
        EXPECT_EQ(c.x, GUI_DRAW_ResultX());
    }
    EXPECT_EQ(18u * 3u + 5u, GUI_DRAW_TextWidth("WWWi"));
    EXPECT_EQ(0u, GUI_DRAW_TextWidth("\x1c\xc3"));
}

TEST_F(MenuLayout, AnAtSignCentresAndAloneDrawsNothing)
{
    open(GUI_MAIN_DOCUMENT);
    clearCommands();
    GUI_DRAW_EntryText("@", MENU_RowY(4), 2);
    GUI_DRAW_Result(MENU_RowY(4), 2, "@");
    GUI_DRAW_FullLine(MENU_RowY(4), "@");
    EXPECT_EQ(0u, countOf(0x2C35));
    GUI_DRAW_FullLine(MENU_RowY(4), "@Centred");
    ASSERT_EQ(1u, countOf(0x2C35));
    const std::string payload = upper(commands().back().payload);
    // alignment, the ninth of the ten bytes after the rectangle
    EXPECT_EQ("02", payload.substr(16 + 8 * 2, 2));
    EXPECT_EQ("Centred", boxTexts().back());
}

TEST_F(MenuLayout, PagesMatchTheirReferencePictures)
{
    selftest_test::writeBoxFile("/tmp/bistglobal/production", "");
    open(GUI_MAIN_DOCUMENT);
    EXPECT_TRUE(drew("SRV"));
    EXPECT_FALSE(drew("DEV"));
    EXPECT_TRUE(matchesReference(1, "menu_main_production.png"));

    std::remove(selftest_test::boxFile("/tmp/bistglobal/production").c_str());
    selftest_test::writeBoxFile("/tmp/bistglobal/usb", "");
    clearCommands();
    GUI_RT_Load("GUI_MNU_HDVideo.xml", 1);
    EXPECT_TRUE(drew("USB/DEV/SRV"));
    EXPECT_TRUE(matchesReference(1, "menu_hdvideo_usb.png"));

    // A numbered line's digit stands in its own box; a value field has arrows.
    GUI_RT_Load("GUI_MNU_FlashBlock.xml", 1);
    EXPECT_TRUE(matchesReference(1, "menu_flashblock.png"));
}

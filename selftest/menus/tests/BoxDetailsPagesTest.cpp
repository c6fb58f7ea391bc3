// The main page's box details, the language page and the utilities'
// factory-data repair over the stand-in server.

#include "MenuScreen.h"

#include "menus/gui_hdl_box.h"

#include <algorithm>

using namespace menu_test;

namespace {

class BoxDetailsPages : public MenuScreen
{
protected:
    // Compares whole texts, so "1.3" is not satisfied by a longer string that contains it.
    bool drewExactly(const std::string& text)
    {
        const std::vector<std::string> texts = boxTexts();
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }

    // Hands the event straight to the key handler, so its effect can be checked right after the
    // call.
    void key(u32 code)
    {
        const DPL_KEY_EVENT k{2, code, 0, 0, 0, 0};
        GUI_KEYS_Handle(&k);
    }
};

} // namespace

TEST_F(BoxDetailsPages, TheBoxDetailsPageMatchesItsReference)
{
    open(GUI_MAIN_DOCUMENT);
    for (const char* text : {"PAVO-7 / 18", "001234567890", "0x0112", "pavo-bist", "1.05 candidate 3", "2.15", "1.3",
                             "00:11:22:33:44:AB"})
        EXPECT_TRUE(drewExactly(text)) << text;
    // Lists each logged command and code in hex first, since the count below would not tell which
    // query failed.
    for (u32 i = 0; i < GUI_RES_ErrorCount(); ++i)
        ADD_FAILURE() << std::hex << GUI_RES_Error(i)->command << " " << GUI_RES_Error(i)->code;
    EXPECT_EQ(0u, GUI_RES_ErrorCount());
    EXPECT_EQ(1u, row(GUI_MAIN_DOCUMENT, "onEnter")->executions);
    EXPECT_TRUE(matchesReference(1, "menu_box_details.png"));
}

TEST_F(BoxDetailsPages, FailedIdentityLinesShowTheirCodeAndTheRestAreFilled)
{
    struct Case {
        const char* name;
        u32 language;
        std::vector<std::pair<u32, Reply>> replies;
        std::vector<std::string> shown;
        std::vector<std::pair<u32, u32>> errors;   // command, code
    };
    // In the first case "02070000" has a zero in the candidate's place, so the line is "2.07" with
    // no suffix. The last answers with four digits and status 0; the missing half turns it into
    // failure code 1.
    const Case cases[] = {
        {"candidate 0 is the two-part version", 0, {{0x882A, {0, "02070000"}}}, {"2.07"}, {}},
        {"an unknown hardware revision", 0, {{0x8824, {0x0107}}}, {"UNKNOWN"}, {{0x8824, 0x0107}}},
        {"in Spanish", 1, {{0x8824, {0x0107}}}, {"DESCONOCIDO"}, {{0x8824, 0x0107}}},
        {"model and MAC fail, the others stay", 0, {{0x8827, {0x0006}}, {0x5423, {0x1234}}},
         {"(0006) N/A", "001234567890", "1.3", "(1234) FAIL"}, {{0x8827, 6}, {0x5423, 0x1234}}},
        {"a short answer is a failure, not a value", 0, {{0x8821, {0, "0112"}}}, {"(0001) FAIL"}, {{0x8821, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one test body, so errors of the case before would spoil the exact count
        // below.
        GUI_RES_ClearErrors();
        for (const auto& r : c.replies)
            script(r.first, {r.second});
        // Set before the load, because a document is read in the language current at that time,
        // and put back at once for the next case.
        GUI_SetLanguage(c.language);
        clearCommands();
        GUI_RT_Load(GUI_MAIN_DOCUMENT, 1);
        GUI_SetLanguage(0);
        for (const std::string& text : c.shown)
            EXPECT_TRUE(drewExactly(text)) << text;
        // An unknown hardware revision is shown as a word only; its code goes to the error log and
        // not to the screen.
        EXPECT_FALSE(drew("(0107)"));
        ASSERT_EQ(c.errors.size(), GUI_RES_ErrorCount());
        for (u32 i = 0; i < c.errors.size(); ++i) {
            EXPECT_EQ(c.errors[i].first, GUI_RES_Error(i)->command);
            EXPECT_EQ(c.errors[i].second, GUI_RES_Error(i)->code);
        }
        // The whole-text match on "2.07" would not notice the word drawn somewhere else on the
        // page.
        if (std::string(c.name) == "candidate 0 is the two-part version") {
            EXPECT_FALSE(drew("candidate"));
        }
        identity();
    }
}

TEST_F(BoxDetailsPages, RepairAcceptsItemsTheBoxDoesNotCarryAndShowsTheFirstFailure)
{
    struct Case {
        const char* name;
        std::vector<Reply> replies;   // items 1 to 12 in turn
        u32 outcome;
        std::vector<u32> logged;
    };
    const Case cases[] = {
        {"not supported and restricted items pass", {{0}, {6}, {8}, {1}, {6}}, 0, {}},
        {"every failure is logged, the first is shown", {{6}, {0x7401}, {0}, {0x7402}, {0}}, 0x7401, {0x7401, 0x7402}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetCoverage();
        GUI_RES_ClearErrors();
        // Five answers for twelve items; items 6 to 12 are not scripted and must neither fail nor
        // be logged.
        script(0x7431, c.replies);
        open("GUI_MNU_Utilities.xml");
        // Drops what opening the page sent, so the count and order below cover the repair alone.
        clearCommands();
        selectAndRun("Verify Factory Data");
        ASSERT_EQ(12u, countOf(0x7431));
        const std::vector<Command> sent = commands();
        u32 item = 0;
        for (const Command& s : sent)
            if (s.id == 0x7431) {
                // The items must go out as 1 to 12 in ascending order. The payload is hexadecimal:
                // item 10 is sent as A and read back with base 16.
                EXPECT_EQ(++item, std::stoul(s.payload, nullptr, 16));
            }
        const MENU_HandlerRow* r = row("GUI_MNU_Utilities.xml", "onExecSerializationRepair");
        ASSERT_EQ(1u, r->executions);
        EXPECT_EQ(c.outcome, r->results[0]);
        // The code is fixed in the text, so a new failing case with another first code needs this
        // line changed too.
        EXPECT_TRUE(drew(c.outcome ? "(7401) FAIL" : "PASSED"));
        ASSERT_EQ(c.logged.size(), GUI_RES_ErrorCount());
        for (u32 i = 0; i < c.logged.size(); ++i) {
            EXPECT_EQ(0x7431u, GUI_RES_Error(i)->command);
            EXPECT_EQ(c.logged[i], GUI_RES_Error(i)->code);
        }
    }
}

TEST_F(BoxDetailsPages, TheLanguageToggledTwiceIsEnglish)
{
    open(GUI_ADVANCED_DOCUMENT);
    selectAndRun("Language Selection");
    ASSERT_STREQ("GUI_MNU_Language.xml", GUI_RT_Menu()->fileName);
    const u32 depth = GUI_RT_StackDepth();
    EXPECT_TRUE(drewExactly("ENGLISH"));

    // Without this the ENGLISH drawn when the page opened would still count and break the check
    // that it is gone.
    clearCommands();
    key(GUI_KEY_RIGHT);
    EXPECT_EQ(1u, GUI_GetLanguage());
    // The title keeps the document's UTF-8, two bytes for the accented letter, while the drawn
    // text below has one Latin-1 byte for its own.
    EXPECT_STREQ("Selecci\xC3\xB3n de idioma", GUI_RT_Menu()->title);
    EXPECT_TRUE(drewExactly("ESPA\xD1OL"));
    EXPECT_FALSE(drewExactly("ENGLISH"));
    EXPECT_EQ(depth, GUI_RT_StackDepth());   // read anew in place, not pushed

    clearCommands();
    key(GUI_KEY_LEFT);
    EXPECT_EQ(0u, GUI_GetLanguage());
    EXPECT_STREQ("Language Selection", GUI_RT_Menu()->title);
    EXPECT_TRUE(drewExactly("ENGLISH"));
    EXPECT_FALSE(drewExactly("ESPA\xD1OL"));
    const MENU_HandlerRow* r = row("GUI_MNU_Language.xml", "onToggleLanguage");
    // Must hold before the results are read: there is one result for each execution.
    ASSERT_EQ(2u, r->executions);
    EXPECT_EQ(0u, r->results[0]);
    EXPECT_EQ(0u, r->results[1]);
    // One for opening the page and one for each of the two toggles, since a toggle reads the
    // document anew.
    EXPECT_EQ(3u, row("GUI_MNU_Language.xml", "onEnter")->executions);
}

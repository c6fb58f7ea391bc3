/*
 * Checks how MENU_Open turns a menu's XML into a MENU_Menu: which documents it accepts, which
 * entries remain after filtering, and how results, actions, texts and links are read. Each test
 * writes its entries as strings, lets document() wrap and pad them, and hands the text to the
 * fixture's open(), which registers it with gRecord and opens it into mMenu. Status 0 means
 * accepted and 4 a refused document. The guided flag and the string language are global and act
 * while a document is opened, so tests set them before open() and the fixture puts them back
 * afterwards.
 */
#include "MenuTestCatalogue.h"

#include "library/bist_string.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using menu_test::TestDocument;

namespace {

// The bodies are empty because the tests never run them; they only compare their addresses with
// the handler found for an exec action.
void onExecA(MENU_Entry*) {}
void onExecB(MENU_Entry*) {}

// The only handler names a test document can resolve. onExecMissing and onExecC are left out on
// purpose, since tests use them as unknown names; adding either here would turn expected refusals
// into accepted documents.
MENU_HandlerRow gRows[] = {
    {"onEnter", nullptr, 0, {}},
    {"onExecA", onExecA, 0, {}},
    {"onExecB", onExecB, 0, {}},
};
// The 3 is the number of rows in gRows and must change with it.
MENU_Record gRecord = {gRows, 3, nullptr, nullptr, nullptr};

// The text is given as the default, so a padding line opens in either language.
std::string plainEntry(const std::string& text)
{
    return "<entry><onLoad><text><default>" + text + "</default></text></onLoad></entry>\n";
}

// A document of the given entries, padded with plain lines to 13 unless told.
std::string document(const std::vector<std::string>& entries, int padTo = 13)
{
    std::string text = "<menu><number>T1-1</number><title><eng>Test</eng><esp>Prueba</esp></title>\n";
    for (const std::string& e : entries)
        text += e;
    // Padding counts the given entries: one entry with padTo 14 gets 13 plain lines. It never
    // cuts, so a longer list stays as it is.
    for (int i = static_cast<int>(entries.size()); i < padTo; ++i)
        text += plainEntry("line " + std::to_string(i));
    return text + "</menu>\n";
}

class MenuDocuments : public ::testing::Test
{
protected:
    void SetUp() override { menu_test::buildTexts(); }
    void TearDown() override
    {
        // Releases what the last open() left, also when an assertion ended the test early.
        MENU_Close(&mMenu);
        MENU_SetGuided(0);
        STRING_SetLanguage(STRING_LANGUAGE_ENGLISH);
    }

    u32 open(const std::string& text, u32 language = 0)
    {
        // Every call reuses the one file name with new text, so the earlier menu is closed before
        // the next is opened and a test can call this as often as it likes.
        menu_test::setDocuments({{"GUI_MNU_Test.xml", text, &gRecord}});
        MENU_Close(&mMenu);
        return MENU_Open("GUI_MNU_Test.xml", language, &mMenu);
    }

    // k is one of the MENU_ON_ constants. The entry must exist, so call this only after an open()
    // that returned 0.
    const MENU_Block& block(u32 entry, u32 k) const { return mMenu.entries[entry].blocks[k]; }

    // Starts zeroed because open() and TearDown may close it before anything was opened.
    MENU_Menu mMenu = {};
};

} // namespace

TEST_F(MenuDocuments, ExactlyThirteenEntriesSurviveFiltering)
{
    // The two entries differ only in the guard. A capability the build lacks drops the first
    // before its handler name is looked up; the second is kept, and its unknown handler refuses
    // the document.
    const std::string guardedRf = "<entry><ifdef>BIST_HAS_VIDEO_RF</ifdef><selectable>true</selectable>"
                                  "<onExec><action>exec(onExecMissing)</action></onExec></entry>";
    const std::string unguardedRf = "<entry><selectable>true</selectable>"
                                    "<onExec><action>exec(onExecMissing)</action></onExec></entry>";
    struct Case { const char* what; std::string text; u32 status; };
    // The padding tells kept from dropped. A dropped entry is one of 14, so 13 remain and the
    // document opens; a kept one is among 13, and losing it would leave 12 and status 4.
    const Case cases[] = {
        {"12", document({}, 12), 4},
        {"13", document({}, 13), 0},
        {"14", document({}, 14), 4},
        {"guarded unknown handler dropped", document({guardedRf}, 14), 0},
        {"unguarded unknown handler", document({unguardedRf}), 4},
        {"ifndef of a missing capability kept", document({"<entry><ifndef>BIST_HAS_WIFI</ifndef></entry>"}), 0},
        {"ifdef of a capability kept", document({"<entry><ifdef>BIST_HAS_USB</ifdef></entry>"}), 0},
        {"ifndef of a capability dropped", document({"<entry><ifndef>BIST_HAS_USB</ifndef></entry>"}, 14), 0},
        {"both guards must pass",
         document({"<entry><ifdef>BIST_HAS_USB</ifdef><ifndef>BIST_HAS_LED</ifndef></entry>"}, 14), 0},
        {"a variable never set", document({"<entry><ifdef>GUI_VAR_PIP</ifdef></entry>"}, 14), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.status, open(c.text));
        // A refused document leaves no entries behind, not even those already read.
        EXPECT_EQ(c.status == 0 ? 13u : 0u, mMenu.entryCount);
    }
    // Zero is the one other count accepted besides thirteen.
    EXPECT_EQ(0u, open("<menu><title><eng>Empty</eng></title></menu>"));   // no entries at all
    EXPECT_EQ(0u, mMenu.entryCount);
}

TEST_F(MenuDocuments, AdvancedVariableExistsOnlyOutsideTheGuidedSequence)
{
    // Thirteen entries with the guarded one among them, so the same text opens or fails by the
    // guided flag alone.
    const std::string text = document({"<entry><ifdef>GUI_VAR_ADVANCED</ifdef></entry>"}, 13);
    EXPECT_EQ(0u, open(text));
    MENU_SetGuided(1);
    EXPECT_EQ(4u, open(text));   // dropped: twelve lines are left
}

TEST_F(MenuDocuments, ResultForms)
{
    struct Case { const char* value; u32 status; u8 kind; const char* result; u32 seconds; };
    // The form must begin the text and be closed: words before value( or a missing bracket refuse
    // the document. Without a form the text is looked up as a string, and an unknown key such as
    // STR_UNKNOWN stays as written. For progress the number goes to progressSeconds and the result
    // text stays empty.
    const Case cases[] = {
        {"value(HD)", 0, MENU_RESULT_VALUE, "HD", 0},
        {"progress(20)", 0, MENU_RESULT_PROGRESS, "", 20},
        {"fullprogress(5)", 0, MENU_RESULT_FULL_PROGRESS, "", 5},
        {"numeric(1-64)", 0, MENU_RESULT_NUMERIC, "1-64", 0},
        {"STR_COMPLETE", 0, MENU_RESULT_TEXT, "COMPLETE", 0},
        {"STR_UNKNOWN", 0, MENU_RESULT_TEXT, "STR_UNKNOWN", 0},
        {"-", 0, MENU_RESULT_TEXT, "-", 0},
        {"the value(HD)", 4, 0, "", 0},
        {"value(HD", 4, 0, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const std::string entry = std::string("<entry><id>r</id><onLoad><result><eng>") + c.value +
                                  "</eng></result></onLoad></entry>";
        ASSERT_EQ(c.status, open(document({entry})));
        // A refused document has no entries, so block(0, ...) must not be reached.
        if (c.status != 0)
            continue;
        EXPECT_EQ(c.kind, block(0, MENU_ON_LOAD).resultKind);
        EXPECT_STREQ(c.result, block(0, MENU_ON_LOAD).result);
        EXPECT_EQ(c.seconds, block(0, MENU_ON_LOAD).progressSeconds);
    }
}

TEST_F(MenuDocuments, ActionForms)
{
    struct Case { const char* action; u32 status; u8 kind; u8 stoppable; MENU_Handler handler; const char* word; };
    // The stop forms differ from the plain ones only in the stoppable flag. Words after the
    // closing bracket are ignored. A handler without a row, an unknown verb and an action with no
    // text each refuse the whole document, not just the entry.
    const Case cases[] = {
        {"run()", 0, MENU_ACTION_RUN, 0, nullptr, ""},
        {"runstop()", 0, MENU_ACTION_RUN, 1, nullptr, ""},
        {"exec(onExecA)", 0, MENU_ACTION_EXEC, 0, onExecA, "onExecA"},
        {"execstop(onExecB)", 0, MENU_ACTION_EXEC, 1, onExecB, "onExecB"},
        {"exec(onExecA) trailing words", 0, MENU_ACTION_EXEC, 0, onExecA, "onExecA"},
        {"load(GUI_MNU_Next.xml)", 0, MENU_ACTION_LOAD, 0, nullptr, "GUI_MNU_Next.xml"},
        {"load(LAST)", 0, MENU_ACTION_LOAD, 0, nullptr, "LAST"},
        {"exec(onExecC)", 4, 0, 0, nullptr, ""},
        {"jump(x)", 4, 0, 0, nullptr, ""},
        {"", 4, 0, 0, nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        const std::string entry = std::string("<entry><selectable>true</selectable><onExec><action>") + c.action +
                                  "</action></onExec></entry>";
        ASSERT_EQ(c.status, open(document({entry})));
        if (c.status != 0)
            continue;
        const MENU_Block& b = block(0, MENU_ON_EXEC);
        EXPECT_EQ(c.kind, b.actionKind);
        EXPECT_EQ(c.stoppable, b.stoppable);
        EXPECT_EQ(c.handler, b.handler);
        // A load keeps its word in target, the other kinds in handlerName, which stays empty for
        // run.
        EXPECT_STREQ(c.word, c.kind == MENU_ACTION_LOAD ? b.target : b.handlerName);
    }
}

TEST_F(MenuDocuments, SelectedMustBeABooleanAndSelectableNeedNotBe)
{
    // A value other than a boolean in selected refuses the document, while the same word in
    // selectable just reads as not selectable. The next document also shows that selected is
    // stored even for an entry that cannot be selected.
    EXPECT_EQ(4u, open(document({"<entry><onLoad><selected>yes</selected></onLoad></entry>"})));
    ASSERT_EQ(0u, open(document({"<entry><onLoad><selectable>yes</selectable><selected>true</selected>"
                                 "</onLoad></entry>",
                                 "<entry><onLoad><selectable>true</selectable><selected>false</selected>"
                                 "</onLoad></entry>"})));
    EXPECT_EQ(0u, mMenu.entries[0].selectable);
    EXPECT_EQ(1u, block(0, MENU_ON_LOAD).selected);
    EXPECT_EQ(1u, mMenu.entries[1].selectable);
    EXPECT_EQ(0u, block(1, MENU_ON_LOAD).selected);
}

TEST_F(MenuDocuments, NumberedTextsCountRunsOfLines)
{
    std::vector<std::string> entries;
    for (const char* t : {"a", "b", "c", "d", "e"})
        entries.push_back(std::string("<entry><onLoad><text><eng>") + t +
                          "</eng><numbered>true</numbered></text></onLoad></entry>");
    // The plain line breaks the run, so the numbered line after it starts again at 1 instead of
    // going on with 6.
    entries.push_back(plainEntry("f"));
    entries.push_back("<entry><onLoad><text><eng>g</eng><numbered>true</numbered></text></onLoad></entry>");
    ASSERT_EQ(0u, open(document(entries)));
    const char* expected[] = {"1 a", "2 b", "3 c", "4 d", "5 e", "f", "1 g"};
    for (u32 i = 0; i < 7; ++i)
        EXPECT_STREQ(expected[i], block(i, MENU_ON_LOAD).text) << i;
    EXPECT_STREQ("Test", mMenu.title);
    EXPECT_STREQ("T1-1", mMenu.number);
}

TEST_F(MenuDocuments, LanguageChoosesTheTextOrItsDefault)
{
    const std::string entries[] = {
        "<entry><onLoad><text><eng>Only English</eng><default>Por defecto</default></text></onLoad></entry>",
        "<entry><onLoad><text><eng>Both</eng><esp>Ambos</esp></text></onLoad></entry>",
        "<entry><onLoad><text><eng>STR_RUN_TEST</eng><esp>STR_RUN_TEST</esp></text></onLoad></entry>",
    };
    // The string list is still English here, so only the status is checked; the texts are compared
    // once both languages are Spanish.
    ASSERT_EQ(0u, open(document({entries[0], entries[1], entries[2]}), 1));
    STRING_SetLanguage(STRING_LANGUAGE_SPANISH);   // STR_ keys read the list in its language
    ASSERT_EQ(0u, open(document({entries[0], entries[1], entries[2]}), 1));
    EXPECT_STREQ("Prueba", mMenu.title);
    // The entry has no Spanish text, so its default is taken and not the English one.
    EXPECT_STREQ("Por defecto", block(0, MENU_ON_LOAD).text);
    EXPECT_STREQ("Ambos", block(1, MENU_ON_LOAD).text);
    EXPECT_STREQ("Ejecutar prueba", block(2, MENU_ON_LOAD).text);
    STRING_SetLanguage(STRING_LANGUAGE_ENGLISH);
    ASSERT_EQ(0u, open(document({entries[0], entries[1], entries[2]}), 0));
    EXPECT_STREQ("Only English", block(0, MENU_ON_LOAD).text);
    EXPECT_STREQ("Run Test", block(2, MENU_ON_LOAD).text);

    // With neither an English text nor a default, nothing can be shown in language 0, and the
    // document is refused.
    EXPECT_EQ(4u, open(document({"<entry><onLoad><text><esp>Solo</esp></text></onLoad></entry>"}), 0));
}

TEST_F(MenuDocuments, LinksRowsAndIds)
{
    ASSERT_EQ(0u, open(document({plainEntry("x"), "<entry><id>second</id></entry>",
                                 "<entry><id>third</id></entry>"})));
    EXPECT_EQ(2u, MENU_FindEntry(&mMenu, "third"));
    // An unknown or empty id answers 0, which is also the index of the first entry, so a result of
    // 0 does not prove a match.
    EXPECT_EQ(0u, MENU_FindEntry(&mMenu, "none"));
    EXPECT_EQ(0u, MENU_FindEntry(&mMenu, ""));
    EXPECT_EQ(41u, mMenu.entries[0].row);
    // Rows lie 31 apart from 41 on: the thirteenth entry is at 41 + 12 * 31 = 413.
    EXPECT_EQ(413u, mMenu.entries[12].row);
    EXPECT_EQ(nullptr, mMenu.entries[1].prev);      // the first entry is never linked
    EXPECT_EQ(&mMenu.entries[1], mMenu.entries[2].prev);
    EXPECT_EQ(&mMenu.entries[2], mMenu.entries[1].next);
    // Entries point back to the menu they were opened into, and to each other, so a MENU_Menu must
    // not be copied or moved while it is open.
    EXPECT_EQ(&mMenu, mMenu.entries[5].menu);
    EXPECT_EQ(&gRecord, mMenu.record);
}

TEST_F(MenuDocuments, MissingAndBrokenDocuments)
{
    menu_test::setDocuments({{"GUI_MNU_Broken.xml", "<menu><entry></menu>", &gRecord},
                             {"GUI_MNU_Null.xml", "", nullptr}});
    // The statuses differ by cause: 5 for a name no document has, 4 for a document that cannot be
    // used, 1 for a null pointer, which is reported even when the named document is broken.
    EXPECT_EQ(5u, MENU_Open("GUI_MNU_None.xml", 0, &mMenu));
    EXPECT_EQ(4u, MENU_Open("GUI_MNU_Broken.xml", 0, &mMenu));
    EXPECT_EQ(4u, MENU_Open("GUI_MNU_Null.xml", 0, &mMenu));
    EXPECT_EQ(1u, MENU_Open(nullptr, 0, &mMenu));
    EXPECT_EQ(1u, MENU_Open("GUI_MNU_Broken.xml", 0, nullptr));
    EXPECT_EQ(1u, MENU_Close(nullptr));
    // The failed opens leave no entries behind, so closing the menu in TearDown has none to
    // release.
    EXPECT_EQ(nullptr, mMenu.entries);
}

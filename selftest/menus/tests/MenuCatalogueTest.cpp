// The program's documents: every one opens with its thirteen lines in the
// way the operator reaches it, in both languages, with and without the
// server's temperature sensors, and leads only to documents it has.

#include "MenuScreen.h"

#include "pavotest/Eventually.h"

#include <set>
#include <thread>

using namespace menu_test;

namespace {

class MenuCatalogue : public MenuScreen
{
};

// Documents opened a second time with the guided flag set. The lookup is by exact file name, and a
// document not listed here is checked unguided only.
const std::set<std::string> kGuided = {
    "GUI_MNU_Chip.xml",     "GUI_MNU_VideoOutputs.xml", "GUI_MNU_FlashMemory.xml", "GUI_MNU_KeyFP.xml",
    "GUI_MNU_LED.xml",      "GUI_MNU_HDMI.xml",         "GUI_MNU_AudioTone.xml",   "GUI_MNU_KeyIR.xml",
    "GUI_MNU_RF4CEPairing.xml", "GUI_MNU_MoCA.xml",     "GUI_MNU_USB.xml",         "GUI_MNU_Playback.xml",
    "GUI_MNU_FlashReset.xml", "GUI_MNU_RF4CEReset.xml", "GUI_MNU_EndSequence.xml",
};

// Counts by moving on one character after each match, which is exact for tags such as <eng>
// because they cannot overlap themselves.
size_t occurrences(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

} // namespace

// Opens each document directly with MENU_Open, without the page runtime, for each mix of sensor
// answer, guided flag and language. The traces name the mix that failed.
TEST_F(MenuCatalogue, EveryDocumentOpensWithThirteenLinesWhereItIsReached)
{
    u32 count = 0;
    const MENU_Document* documents = MENU_Catalogue(&count);
    // Adding or removing a document means changing this number; a new one that belongs to the
    // guided sequence also needs its name in kGuided.
    ASSERT_EQ(34u, count);
    // All names are gathered before the first document is opened, because a load target may stand
    // later in the catalogue than the document that leads to it.
    std::set<std::string> names;
    for (u32 i = 0; i < count; ++i)
        names.insert(documents[i].fileName);
    for (const char* sensorFlags : {"0000000000000000", "0101010101010101"}) {
        // Set before the documents are opened, since the sensor answers decide which lines some of
        // them get.
        sensors(sensorFlags);
        for (u32 i = 0; i < count; ++i) {
            const std::string name = documents[i].fileName;
            ASSERT_NE(nullptr, documents[i].text) << name;
            // Compares only the number of opening tags, so a text added in one language without
            // the other shows up as a difference.
            EXPECT_EQ(occurrences(documents[i].text, "<eng>"), occurrences(documents[i].text, "<esp>")) << name;
            std::vector<u8> modes{0};
            if (kGuided.count(name))
                modes.push_back(1);
            for (u8 guided : modes)
                for (u32 language : {0u, 1u}) {
                    SCOPED_TRACE(name + " guided " + std::to_string(guided) + " language " +
                                 std::to_string(language) + " sensors " + sensorFlags);
                    // The flag must be set before MENU_Open, which filters the entries as it reads
                    // them; changing it later would not alter an open menu.
                    MENU_SetGuided(guided);
                    MENU_Menu menu{};
                    ASSERT_EQ(0u, MENU_Open(name.c_str(), language, &menu));
                    EXPECT_EQ(13u, menu.entryCount);
                    EXPECT_NE("", std::string(menu.title));
                    bool next = false;
                    for (u32 e = 0; e < menu.entryCount; ++e) {
                        const MENU_Entry& entry = menu.entries[e];
                        // The flag gathers over all entries, so one line that loads NEXT is
                        // enough.
                        next |= entry.blocks[MENU_ON_EXEC].actionKind == MENU_ACTION_LOAD &&
                                std::string(entry.blocks[MENU_ON_EXEC].target) == "NEXT";
                        for (const MENU_Block& b : entry.blocks) {
                            // An exec action needs a function behind its name, not just a row that
                            // carries the name.
                            if (b.actionKind == MENU_ACTION_EXEC) {
                                EXPECT_NE(nullptr, b.handler) << b.handlerName;
                            }
                            const std::string target = b.target;
                            // NEXT and LAST are words for the runtime rather than file names, so
                            // they are not looked up in the catalogue.
                            if (b.actionKind == MENU_ACTION_LOAD && target != "NEXT" && target != "LAST") {
                                EXPECT_TRUE(names.count(target)) << target;
                            }
                        }
                    }
                    // "Next Menu" inside the sequence only; the main document
                    // starts it and the last one ends it.
                    const bool expectNext =
                        (guided && name != "GUI_MNU_EndSequence.xml") || name == GUI_MAIN_DOCUMENT;
                    // For example, GUI_MNU_Chip.xml has the line with guided 1 and lacks it with
                    // guided 0, while the main document has it even with guided 0.
                    EXPECT_EQ(expectNext, next);
                    MENU_Close(&menu);
                }
        }
    }
    // The loops end with guided 1 or all sensors present, so both are put back here.
    MENU_SetGuided(0);
    sensors("0000000000000000");
}

TEST_F(MenuCatalogue, TheHardDriveSensorLineOpensAndAnswersNotSupported)
{
    // With only the first pair of digits set, the page offers the hard drive line and leaves out
    // the CPU line; entryWithText answers ~0u for a text it does not find.
    sensors("0100000000000000");
    open("GUI_MNU_Temperature.xml");
    ASSERT_STREQ("GUI_MNU_Temperature.xml", GUI_RT_Menu()->fileName);
    ASSERT_NE(~0u, entryWithText("Hard Drive"));
    EXPECT_EQ(~0u, entryWithText("CPU"));
    selectAndRun("Run Test (Update)");
    EXPECT_TRUE(drew("(0006) Not supported"));
    ASSERT_NE(nullptr, row("GUI_MNU_Temperature.xml", "onExecHDD"));
    EXPECT_EQ(1u, row("GUI_MNU_Temperature.xml", "onExecHDD")->executions);
    EXPECT_EQ(6u, row("GUI_MNU_Temperature.xml", "onExecHDD")->results[0]);
    EXPECT_EQ(1u, row("GUI_MNU_Temperature.xml", "onEnter")->executions);
    EXPECT_EQ(0u, GUI_RES_ErrorCount());   // a missing handler is not the box's failure
}

TEST_F(MenuCatalogue, SpanishDocumentsUseTheirOwnTexts)
{
    GUI_SetLanguage(1);
    open("GUI_MNU_KeyIR.xml");
    // The language goes back to English before the texts are checked, so the Spanish title and
    // line must have been fixed when the document was opened.
    GUI_SetLanguage(0);
    EXPECT_STREQ("Prueba del mando a distancia IR", GUI_RT_Menu()->title);
    EXPECT_NE(~0u, entryWithText("Solo se puede usar IR."));

    // The server's font is ISO 8859-1: the documents' UTF-8 letters reach it
    // as its own.
    GUI_SetLanguage(1);
    open("GUI_MNU_Interactive.xml");
    GUI_SetLanguage(0);
    // The literal is split after \xED because the following d and e are hexadecimal digits and
    // would be taken into the escape.
    EXPECT_TRUE(drew("Prueba de salidas de v\xED" "deo anal\xF3" "gicas"));
    // 0xC3 is the first byte of both accented letters in UTF-8, so finding it would mean the text
    // was sent unconverted.
    EXPECT_FALSE(drew("\xC3"));
}

TEST_F(MenuCatalogue, TheExitDocumentOpensOnNoAndYesReboots)
{
    open(GUI_MAIN_DOCUMENT);
    const DPL_KEY_EVENT exitKey{2, GUI_KEY_EXIT, 0, 0, 0, 0};
    GUI_KEYS_Handle(&exitKey);
    ASSERT_STREQ(GUI_EXIT_DOCUMENT, GUI_RT_Menu()->fileName);
    // The entry selected on opening is No, so confirming at once cannot reboot the box.
    EXPECT_STREQ("No", GUI_RT_Menu()->entries[GUI_RT_CurrentEntry()].blocks[MENU_ON_LOAD].text);
    // "No" goes back where EXIT was pressed.
    GUI_RT_ExecuteCurrent();
    EXPECT_STREQ(GUI_MAIN_DOCUMENT, GUI_RT_Menu()->fileName);

    GUI_KEYS_Handle(&exitKey);
    // Opening the exit document, even twice, sends no reboot command; only running Yes does.
    EXPECT_EQ(0u, countOf(0x0830));
    selectAndRun("Yes");   // waits the reboot's ten seconds
    EXPECT_EQ(1u, countOf(0x0830));
    EXPECT_EQ(1u, row(GUI_EXIT_DOCUMENT, "onExecReboot")->executions);
}

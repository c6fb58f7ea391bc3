// Values into translated texts without printf, and every text of the three
// string tables that takes values against what its caller passes.

#include "FillText.h"

#include "pavocommon/StringParser.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using pavo_localui::countTextSlots;
using pavo_localui::fillText;

TEST(FillText, FillsSlotsInOrderAndKeepsEverythingElse)
{
    struct Case {
        const char* text;
        std::vector<std::string> values;
        size_t limit;
        const char* expected;
    };
    const Case cases[] = {
        {"%s seconds remaining", {"119"}, 63, "119 seconds remaining"},
        {"%s and %d of %s", {"a", "2", "c"}, 255, "a and 2 of c"},
        {"100%% sure", {}, 255, "100% sure"},
        // A translator's stray conversion reads nothing and writes nothing.
        {"%n%x%p %s", {"v"}, 255, "%n%x%p v"},
        {"ends with %", {}, 255, "ends with %"},
        // Too few values leave the slot empty; too many are dropped.
        {"[%s][%s]", {"one"}, 255, "[one][]"},
        {"[%s]", {"one", "two"}, 255, "[one]"},
        // A value holding a slot is not filled again.
        {"%s %s", {"%s", "x"}, 255, "%s x"},
        {"%s", {std::string(600, 'w')}, 511, nullptr},
        // Cut at the limit, never inside a character: "é" is two bytes.
        {"%s", {"abé"}, 3, "ab"},
        {"%s", {"abé"}, 4, "abé"},
        {"%s", {"x"}, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string out = fillText(c.text, c.values, c.limit);
        if (c.expected)
            EXPECT_EQ(c.expected, out);
        else
            EXPECT_EQ(std::string(c.limit, 'w'), out);
        EXPECT_LE(out.size(), c.limit);
    }
    EXPECT_EQ(0u, countTextSlots("100%% sure %n"));
    EXPECT_EQ(3u, countTextSlots("%s%%%d %s"));
}

// What each caller passes: a text whose slots differ from it shows empty
// slots or drops a value, so a translation must keep them. Callers add
// their text here with the count they pass.
TEST(FillText, StringTablesMatchTheirCallers)
{
    const std::map<std::string, size_t> callers = {
        {"HDTV.TVResolutions.3DContent", 1},
        {"RCS.ProgramRemote.ChangeVolumeLock", 1},
        {"RCS.RFSetup.Timer", 1},
        {"RCS.RF4CEVolumeLock.Directions", 4},
        {"RCS.VolumeLockAssigned.Directions", 2},
        {"AcquireCode.Textbox", 4},
        {"WirelessInfo.TNQWPSModeText", 1},
        {"RCS.RF4CECTF.Directions", 2},
        {"RCS.MCT.Title", 2},
        {"RCS.BCT.Title", 2},
        {"RCS.ModelSelection.Title", 2},
        {"RCS.DeviceSelection.Directions", 1},
        {"RCS.CTF.Directions", 2},
        {"RCS.SI.CodeBlast", 2},
        {"RCS.SI.Directions", 3},
        {"RCS.SetupInstructionsVolumeLock.Directions", 2},
    };
    for (const char* language : {"english", "spanish", "portuguese"}) {
        const std::string path = std::string(LUI_LANG_DIR) + "/" + language + "_lui.xml";
        const pavo_common::StringTable table = pavo_common::StringParser::getStringsFromXML(path);
        ASSERT_LT(0u, table.size()) << path;
        for (unsigned i = 0; i < table.size(); ++i) {
            const std::string& id = *table.getKey(i);
            const size_t slots = countTextSlots(*table.get(i));
            const auto caller = callers.find(id);
            if (caller == callers.end()) {
                EXPECT_EQ(0u, slots) << language << ": " << id << " takes values nobody passes";
                continue;
            }
            EXPECT_EQ(caller->second, slots) << language << ": " << id;
        }
        for (const auto& caller : callers)
            EXPECT_TRUE(table.hasKey(caller.first)) << language << ": " << caller.first << " missing";
    }
}

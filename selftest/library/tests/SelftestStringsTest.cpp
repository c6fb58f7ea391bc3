/*
 * Checks the text lookups behind the self test: status texts, command names, lists filled at run
 * time and the names of hardware values. The fixture builds the tables before a test and drops
 * them after it, so handles and counts start from a known state. Most lookups answer "-" when they
 * have no text, and the tests lean on that to find where a table ends. The selected language
 * steers the list and value lookups, while status texts take the language as an argument.
 */
#include "library/bist_string.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// The tables are process-wide: every test starts from freshly built ones in
// English.
class SelftestStrings : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Some tests here end with language 1 or 2 selected, so English is set explicitly after
        // the tables are built. Without that call the expected texts could depend on the order in
        // which the tests run.
        STRING_Init();
        STRING_SetLanguage(STRING_LANGUAGE_ENGLISH);
    }
    void TearDown() override { STRING_Term(); }
};

} // namespace

TEST_F(SelftestStrings, StatusTextsAreEnglishInEveryLanguage)
{
    // TablesHoldEachCodeAndIdOnce reaches the same 144 by scanning the codes, so a new status text
    // changes the number in both tests.
    EXPECT_EQ(144u, STRING_StatusCount());
    struct Case { u32 code; u32 language; const char* text; };
    // Codes 12345 and 19 have no text and give "-", so the codes are sparse and a lookup can't
    // treat them as positions in an array.
    const Case cases[] = {
        {0, 0, "Success"},
        {4, 1, "Operation timeout"},   // there are no Spanish status texts
        {4, 2, "Operation timeout"},
        {14, 0, "BIST is busy"},
        {180, 1, "In Progress"},
        {279, 0, "Driver poll invalid request"},
        {10256, 0, "Flash filesystem magic corrupted"},
        {35843, 0, "Video resolution"},
        {0xDEAD, 0, "Crash detected"},
        {12345, 0, "-"},
        {19, 0, "-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_STREQ(c.text, STRING_ErrorLanguage(c.code, c.language));
    }
}

TEST_F(SelftestStrings, CommandNamesByModuleBaseGroupAndNumber)
{
    EXPECT_EQ(488u, STRING_CommandCount());
    struct Case { u32 id; const char* name; };
    // Decimal and hex ids go through one lookup: 23602 is 0x5C32. The last two rows are ids
    // without a command; 0x0433 lies just two past AudioTone's 0x0431.
    const Case cases[] = {
        {23602, "PlayFile"},
        {23601, "PlayLive"},
        {1, "LegacyCardGetID"},
        {221, "LegacyNVConfigSetForceSWDL"},
        {0x0230, "InternalDisconnect"},
        {0x0431, "AudioTone"},
        {0x0830, "BoxReboot"},
        {0x4C65, "MoCAGetRXPower"},
        {0x8200, "TranscoderCapCount"},
        {0x8820, "VersionGetBIST"},
        {0x9430, "XMP2Test"},
        {5, "-"},
        {0x0433, "-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_STREQ(c.name, STRING_CommandID(c.id));
    }
}

TEST_F(SelftestStrings, TablesHoldEachCodeAndIdOnce)
{
    // A repeated code would hide its second text behind the first.
    std::set<std::string> names;
    // The scan covers all 16-bit ids, and the names found must add up to the table's own count. If
    // two of the 488 entries shared an id, the scan would meet only one of them and end at 487. An
    // entry above 0xFFFF would be missed in the same way.
    for (u32 id = 0; id <= 0xFFFF; ++id) {
        const std::string name = STRING_CommandID(id);
        if (name != "-") {
            // insert reports false for a name already seen, so two ids may not share one name
            // either.
            EXPECT_TRUE(names.insert(name).second) << name;
        }
    }
    EXPECT_EQ(488u, names.size());
    u32 known = 0;
    for (u32 code = 0; code <= 0xFFFF; ++code)
        known += std::string(STRING_ErrorLanguage(code, 0)) != "-";
    EXPECT_EQ(144u, known);
}

TEST_F(SelftestStrings, LanguageTwoReadsListsInEnglishAndValueNamesInSpanish)
{
    // The 99 shows that the call really writes the handle: the first list made after STRING_Init
    // is number 0.
    u32 list = 99;
    ASSERT_EQ(0u, STRING_ListCreate(&list, "GUI", 141));
    EXPECT_EQ(0u, list);
    ASSERT_EQ(0u, STRING_ListAddString(list, 7, 0, "Audio test"));
    ASSERT_EQ(0u, STRING_ListAddString(list, 7, 1, "Prueba de audio"));
    ASSERT_EQ(0u, STRING_ListAddString(list, 8, 0, "Only English"));

    struct Case { u32 language; const char* entry; const char* hdOutput; const char* onlyEnglish; };
    // Entry 7 has texts for languages 0 and 1, entry 8 for 0 alone. Entry 8 therefore falls back
    // to English under language 1, and so do both entries under language 2, while STRING_HDOutput
    // answers language 2 in Spanish.
    const Case cases[] = {
        {0, "Audio test", "ALL", "Only English"},
        {1, "Prueba de audio", "Todas", "Only English"},
        {2, "Audio test", "Todas", "Only English"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        ASSERT_EQ(0u, STRING_SetLanguage(c.language));
        EXPECT_STREQ(c.entry, STRING_Text(list, 7));
        EXPECT_STREQ(c.hdOutput, STRING_HDOutput(0));
        EXPECT_STREQ(c.onlyEnglish, STRING_Text(list, 8));
        EXPECT_STREQ("-", STRING_Text(list, 9));   // no text at all
    }
    // The loop ended with language 2, and the refused 3 must not replace it.
    EXPECT_EQ(1u, STRING_SetLanguage(3));
    EXPECT_EQ(2u, STRING_GetLanguage());   // kept
}

TEST_F(SelftestStrings, ListsRefuseEntriesOutsideThem)
{
    u32 list = 0;
    EXPECT_EQ(1u, STRING_ListCreate(nullptr, "GUI", 141));
    EXPECT_EQ(1u, STRING_ListCreate(&list, nullptr, 141));
    EXPECT_EQ(1u, STRING_ListCreate(&list, "GUI", 0));
    // A list of 141 takes entries 0 to 140. The handle is 0 here, so list + 1 below names a slot
    // that has not been created yet.
    ASSERT_EQ(0u, STRING_ListCreate(&list, "GUI", 141));
    EXPECT_EQ(0u, STRING_ListAddString(list, 140, 0, "last"));
    EXPECT_EQ(1u, STRING_ListAddString(list, 141, 0, "one past"));
    EXPECT_EQ(1u, STRING_ListAddString(list + 1, 0, 0, "no such list"));
    EXPECT_STREQ("-", STRING_Text(list, 141));
    EXPECT_STREQ("-", STRING_Text(list + 1, 0));

    // After the destroy, entry 140, which was accepted above, can neither be set nor read.
    ASSERT_EQ(0u, STRING_ListDestroy(list));
    EXPECT_EQ(1u, STRING_ListAddString(list, 140, 0, "after the end"));
    EXPECT_STREQ("-", STRING_Text(list, 140));
    EXPECT_EQ(1u, STRING_ListDestroy(STRING_LIST_MAX));

    // Five lists in all; slots are not reused.
    for (u32 i = 1; i < STRING_LIST_MAX; ++i)
        EXPECT_EQ(0u, STRING_ListCreate(&list, "more", 1));
    // The destroyed list 0 still uses up its slot, so the loop starts at 1 and the last handle is
    // STRING_LIST_MAX - 1.
    EXPECT_EQ(STRING_LIST_MAX - 1, list);
    EXPECT_EQ(1u, STRING_ListCreate(&list, "sixth", 1));
}

TEST_F(SelftestStrings, ValueNamesWithTheirEnds)
{
    struct Case { const char* (*lookup)(u32); u32 index; const char* english; const char* spanish; };
    // Many rows come in pairs, a last valid index and the one after it: STRING_HDOutput knows 2
    // but not 3. Two lookups have their own word for an index past the end, "UNKNOWN" for vendors
    // and "(Unknown)" for keys. The Spanish texts hold single Latin-1 bytes; a hex escape runs on
    // through hex digits, so \xFA ends only because an n follows.
    const Case cases[] = {
        {STRING_HDOutput, 2, "Component", "Componente"},
        {STRING_HDOutput, 3, "-", "-"},
        {STRING_VideoOutput, 1, "Composite", "Compuesto"},
        {STRING_VideoOutput, 5, "RF", "RF"},
        {STRING_VideoOutput, 6, "-", "-"},
        {STRING_HDVIC, 0, "VIC 6, 720x480i @ 59.94Hz/60Hz 4:3", "VIC 6, 720x480i @ 59.94Hz/60Hz 4:3"},
        {STRING_HDVIC, 24, "VIC 97, 3840x2160p @ 59.94Hz/60Hz 16:9", "VIC 97, 3840x2160p @ 59.94Hz/60Hz 16:9"},
        {STRING_HDVIC, 25, "-", "-"},
        {STRING_VideoStandard, 2, "PAL-N", "PAL-N"},
        {STRING_HDPixelFormat, 3, "YCbCr 4:4:4", "YCbCr 4:4:4"},
        {STRING_HDColorimetry, 4, "ITU-R BT.2020", "ITU-R BT.2020"},
        {STRING_HDComponentDepth, 1, "10bit", "10bit"},
        {STRING_HDComponentDepth, 2, "-", "-"},
        {STRING_HDMICECVendorID, 0, "UNKNOWN", "DECONOCIDO"},
        {STRING_HDMICECVendorID, 23, "HARMAN_KARDON", "HARMAN_KARDON"},
        {STRING_HDMICECVendorID, 24, "UNKNOWN", "DECONOCIDO"},
        {STRING_Chip, 0, "-", "-"},
        {STRING_Chip, 8, "Tuner temperature sensor", "Sensor de temperatura t\xFAner"},
        {STRING_Chip, 12, "Satellite tuner NET", "T\xFAner sat\xE9lite NET"},
        {STRING_Chip, 21, "Satellite tuner 7", "T\xFAner sat\xE9lite 7"},
        {STRING_Chip, 22, "-", "-"},
        {STRING_KeyCode, 0, "ZERO", "ZERO"},
        {STRING_KeyCode, 48, "FAST REVERSE", "FAST REVERSE"},
        {STRING_KeyCode, 49, "(Unknown)", "(Desconocida)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.english);
        SCOPED_TRACE(c.index);
        // The language is switched around each lookup because these functions take an index and
        // nothing else.
        STRING_SetLanguage(0);
        EXPECT_STREQ(c.english, c.lookup(c.index));
        STRING_SetLanguage(1);
        EXPECT_STREQ(c.spanish, c.lookup(c.index));
    }
}

TEST_F(SelftestStrings, TermEmptiesTheTables)
{
    // The list gets an entry first, so the "-" at the end shows that the text went away and not
    // that it was never there. TearDown calls STRING_Term once more after this test, so a repeated
    // call must do no harm.
    u32 list = 0;
    ASSERT_EQ(0u, STRING_ListCreate(&list, "GUI", 2));
    ASSERT_EQ(0u, STRING_ListAddString(list, 0, 0, "entry"));
    EXPECT_EQ(0u, STRING_Term());
    EXPECT_EQ(0u, STRING_StatusCount());
    EXPECT_EQ(0u, STRING_CommandCount());
    EXPECT_STREQ("-", STRING_ErrorLanguage(0, 0));
    EXPECT_STREQ("-", STRING_CommandID(0x8820));
    EXPECT_STREQ("-", STRING_Text(list, 0));
}

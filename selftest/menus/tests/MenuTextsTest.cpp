/*
 * Checks the text lookup in English and Spanish, where an id without a text gives "-" and the
 * result depends on the language set last, which each test chooses for itself.
 */
#include "MenuTestCatalogue.h"

#include "menus/gui_text.h"

#include "library/bist_string.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

class MenuTexts : public ::testing::Test
{
protected:
    void SetUp() override { menu_test::buildTexts(); }
    // The language outlasts a test, so it is put back here even when an assertion ends the test
    // early.
    void TearDown() override { STRING_SetLanguage(STRING_LANGUAGE_ENGLISH); }
};

} // namespace

TEST_F(MenuTexts, EmptyIdsGiveNoText)
{
    const unsigned empty[] = {21, 32, 33, 34, 35, 53, 54, 65, 94, 99, 104, 126, 132, 134, 137, 140, 141};
    for (unsigned language : {STRING_LANGUAGE_ENGLISH, STRING_LANGUAGE_SPANISH}) {
        STRING_SetLanguage(language);
        for (unsigned id : empty) {
            SCOPED_TRACE(id);
            EXPECT_STREQ("-", GUI_TEXT_Get(id));
        }
    }
    // Counting over the whole range also shows a single text lost or gained by an id outside the
    // list above.
    unsigned english = 0;
    STRING_SetLanguage(STRING_LANGUAGE_ENGLISH);
    for (unsigned id = 0; id < GUI_TEXT_COUNT; ++id)
        english += std::strcmp("-", GUI_TEXT_Get(id)) != 0;
    EXPECT_EQ(116u, english);
}

TEST_F(MenuTexts, SpanishFallsBackToEnglishForKeyNames)
{
    struct Case { unsigned id; const char* english; const char* spanish; };
    // Equal columns show the fallback, differing ones that the switch took effect. A hex escape
    // swallows any hex digits after it, so a letter from a to f there needs a split string.
    const Case cases[] = {
        {31, "GUIDE", "GUIDE"},                          // English only
        {114, "TIMEOUT", "TIMEOUT"},
        {56, "N/A", "N/A"},
        {28, "FAIL", "FALLO"},
        {91, "Run Test", "Ejecutar prueba"},
        {17, "Description", "Descripci\xF3n"},           // ISO-8859-1, one byte
        {50, "Main Menu", "Men\xFA principal"},
        {133, "YES", "S\xCD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        STRING_SetLanguage(STRING_LANGUAGE_ENGLISH);
        EXPECT_STREQ(c.english, GUI_TEXT_Get(c.id));
        STRING_SetLanguage(STRING_LANGUAGE_SPANISH);
        EXPECT_STREQ(c.spanish, GUI_TEXT_Get(c.id));
    }
    // The loop ends in Spanish.
    STRING_SetLanguage(STRING_LANGUAGE_ENGLISH);
    EXPECT_STREQ("All antennas", GUI_TEXT_Antenna(0));
    EXPECT_STREQ("Antenna 2", GUI_TEXT_Antenna(2));
    EXPECT_STREQ("-", GUI_TEXT_Antenna(3));
}

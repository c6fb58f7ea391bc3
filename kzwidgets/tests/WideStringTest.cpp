// UTF-8 to UTF-16 code units and back, valid and broken input.

#include "WideString.h"

#include "kz/Log.h"

#include <gtest/gtest.h>

using kz_widgets::fromWideString;
using kz_widgets::toWideString;

TEST(WideString, Utf8ToUtf16CodeUnitsAndBack)
{
    struct Case {
        const char* what;
        std::string utf8;
        std::wstring wide;
        bool roundTrip;   // the wide form converts back to the same bytes
    };
    // U+1F600 less 0x10000 is 0xF600: its upper ten bits, 0x3D, give 0xD83D and its lower ten,
    // 0x200, give 0xDE00. The overlong form spells 0x2F in two bytes, and the last case spells
    // 0xD800.
    const Case cases[] = {
        {"empty", "", L"", true},
        {"ASCII", "Menu", L"Menu", true},
        {"Spanish and Portuguese", "a\xC3\xB1o a\xC3\xA7\xC3\xA3o", std::wstring{L'a', 0xF1, L'o', L' ', L'a', 0xE7, 0xE3, L'o'}, true},
        {"three bytes", "\xE2\x82\xAC", std::wstring{0x20AC}, true},
        {"U+1F600 as a surrogate pair", "\xF0\x9F\x98\x80", std::wstring{0xD83D, 0xDE00}, true},
        {"U+10FFFF", "\xF4\x8F\xBF\xBF", std::wstring{0xDBFF, 0xDFFF}, true},
        {"stray continuation byte", "a\x80" "b", L"N/A", false},
        {"truncated sequence", "ab\xE2\x82", L"N/A", false},
        {"overlong form", "\xC0\xAF", L"N/A", false},
        {"a surrogate written in UTF-8", "\xED\xA0\x80", L"N/A", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.wide, toWideString(c.utf8));
        // Filled beforehand to show that the result replaces the old content, for empty and broken
        // input too, and isn't appended to it.
        std::wstring out = L"left over";
        toWideString(c.utf8, out);
        EXPECT_EQ(c.wide, out);
        // Broken input can't come back, since its wide form is just the text N/A.
        if (c.roundTrip) {
            EXPECT_EQ(c.utf8, fromWideString(c.wide));
        }
    }
}

TEST(WideString, BrokenUtf16ConvertsToNotAvailable)
{
    struct Case {
        const char* what;
        std::wstring wide;
    };
    // The last case needs a wchar_t wider than 16 bits: 0x1F600 is a valid code point, but must
    // come as a surrogate pair.
    const Case cases[] = {
        {"lone high surrogate at the end", std::wstring{L'a', 0xD83D}},
        {"high surrogate before a letter", std::wstring{0xD83D, L'a'}},
        {"lone low surrogate", std::wstring{0xDE00, L'a'}},
        {"an element beyond 16 bits", std::wstring{L'a', wchar_t(0x1F600)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // One bad element turns the whole result into N/A; the valid letter beside it isn't kept.
        EXPECT_EQ("N/A", fromWideString(c.wide));
        std::string out = "left over";
        fromWideString(c.wide, out);
        EXPECT_EQ("N/A", out);
    }
}

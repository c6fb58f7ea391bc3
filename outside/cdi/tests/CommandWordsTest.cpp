#include "../src/CommandWords.h"

#include <gtest/gtest.h>

namespace cdisim {
namespace {

TEST(CommandWords, HexBytesAreReadWholeOrNotAtAll)
{
    struct Case {
        Args words;
        size_t end;
        bool ok;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {{"0a0B", "ff"}, 2, true, {0x0a, 0x0b, 0xff}},
        {{"0", "a"}, 2, true, {0x0a}},              // a byte split across words
        {{"0a", "zz"}, 1, true, {0x0a}},            // words from end on are not read
        {{"0a", "b"}, 2, false, {}},                // odd count of digits
        {{"0g"}, 1, false, {}},
        {{"+1"}, 1, false, {}},                     // stoul would take it
        {{}, 0, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.words));
        std::vector<uint8_t> bytes;
        EXPECT_EQ(c.ok, parseHexBytes(c.words, 0, c.end, bytes));
        if (c.ok) {
            EXPECT_EQ(c.bytes, bytes);
        }
    }
}

TEST(CommandWords, WordsStayWithinTheirLimit)
{
    struct Case {
        const char* text;
        uint32_t highest;
        bool ok;
        uint32_t value;
    };
    const Case cases[] = {
        {"15", 15, true, 15},
        {"0x10", 15, false, 0},
        {"4294967295", 0xFFFFFFFFu, true, 0xFFFFFFFFu},
        {"4294967296", 0xFFFFFFFFu, false, 0},   // not cut to 32 bits
        {"-1", 0xFFFFFFFFu, false, 0},
        {"", 0xFFFFFFFFu, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        uint32_t value = 0xDEADBEEF;   // a rejected text leaves it alone
        EXPECT_EQ(c.ok, parseWord(c.text, value, c.highest));
        EXPECT_EQ(c.ok ? c.value : 0xDEADBEEFu, value);
    }
}

} // namespace
} // namespace cdisim

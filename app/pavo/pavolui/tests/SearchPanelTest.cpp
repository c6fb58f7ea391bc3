// The search panel's text entry and focus moves, without widgets: the
// phone-keypad table, the pause that commits a letter, the length limit and
// the moves between the keyboard's bottom row and its actions.

#include "SearchPanel.h"

#include "InputEventEnums.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using pavo_localui::SearchPanel;
namespace Keys = pavo_rendering::InputEventEnums;

namespace {

struct Tap
{
    int digit;
    uint64_t afterMs;   // since the previous tap
};

std::string typed(const std::vector<Tap>& taps)
{
    SearchPanel panel;
    uint64_t now = 100000;
    panel.restartTaps(now);
    panel.edit("CLR");
    // Start from a digit nobody taps first, so the first tap never repeats.
    now += SearchPanel::kTripleTapMs;
    for (const Tap& tap : taps) {
        now += tap.afterMs;
        panel.tripleTap(uint8_t(tap.digit), now);
    }
    return panel.text();
}

} // namespace

TEST(SearchPanel, TripleTapTable)
{
    struct Case {
        std::vector<Tap> taps;
        const char* expected;
    };
    const Case cases[] = {
        {{{2, 0}, {2, 100}, {2, 100}}, "C"},
        {{{2, 0}, {2, 100}, {2, 100}, {2, 100}}, "2"},
        {{{2, 0}, {2, 100}, {2, 100}, {2, 100}, {2, 100}}, "A"},
        {{{2, 0}, {3, 100}}, "AD"},
        {{{2, 0}, {2, 3000}}, "AA"},
        {{{2, 0}, {2, 2999}}, "B"},
        {{{7, 0}, {7, 1}, {7, 1}, {7, 1}}, "S"},
        {{{7, 0}, {7, 1}, {7, 1}, {7, 1}, {7, 1}}, "7"},
        {{{7, 0}, {7, 1}, {7, 1}, {7, 1}, {7, 1}, {7, 1}}, "P"},
        {{{9, 0}, {9, 1}, {9, 1}, {9, 1}, {9, 1}}, "9"},
        {{{9, 0}, {9, 1}, {9, 1}, {9, 1}}, "Z"},
        {{{1, 0}, {1, 1}, {1, 1}}, "1"},
        {{{0, 0}}, " "},
        {{{0, 0}, {0, 1}}, "0"},
        {{{0, 0}, {0, 1}, {0, 1}}, " "},
        // S then O, each committed by its own digit.
        {{{7, 0}, {7, 1}, {7, 1}, {7, 1}, {6, 1}, {6, 1}, {6, 1}}, "SO"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(c.expected, typed(c.taps));
    }
}

TEST(SearchPanel, KeysMapToDigits)
{
    for (uint32_t key = Keys::kKeyNumeric0; key <= Keys::kKeyNumeric9; ++key)
        EXPECT_EQ(key - Keys::kKeyNumeric0, SearchPanel::convertKeyToNumber(key));
    EXPECT_GT(SearchPanel::convertKeyToNumber(Keys::kKeySelect), 9);
    EXPECT_STREQ("", SearchPanel::tripleTapEntry(10, 0));
    EXPECT_STREQ("", SearchPanel::tripleTapEntry(2, 5));
}

// A tap right after the screen opens counts as a repeat of digit 0 while
// the text is empty: it must type, not write before the text.
TEST(SearchPanel, RepeatOnAnEmptyTextTypesTheLetter)
{
    SearchPanel panel;
    panel.restartTaps(5000);
    panel.tripleTap(0, 5100);
    EXPECT_EQ("0", panel.text());
    panel.tripleTap(0, 5200);
    EXPECT_EQ(" ", panel.text());
}

// A clock that steps back is a pause, never a repeat.
TEST(SearchPanel, ClockGoingBackIsAPause)
{
    SearchPanel panel;
    panel.restartTaps(10000);
    panel.tripleTap(4, 20000);
    panel.tripleTap(4, 19000);
    EXPECT_EQ("GG", panel.text());
}

TEST(SearchPanel, TextStopsAtFiftyBytes)
{
    SearchPanel panel;
    for (int i = 0; i < 60; ++i)
        panel.edit("X");
    EXPECT_EQ(std::string(50, 'X'), panel.text());
    panel.edit("SPC");
    panel.edit("Q");
    EXPECT_EQ(std::string(50, 'X'), panel.text());

    // A new digit adds nothing; repeats of it still correct the last letter.
    panel.restartTaps(0);
    panel.tripleTap(3, 10000);
    EXPECT_EQ(std::string(50, 'X'), panel.text());
    panel.tripleTap(3, 10100);
    EXPECT_EQ(std::string(49, 'X') + "E", panel.text());
    EXPECT_EQ(std::string(49, 'X') + "E_", panel.textWithCursor());
}

TEST(SearchPanel, EditingOperations)
{
    SearchPanel panel;
    panel.setSearchPosition(7);
    EXPECT_TRUE(panel.edit("DEL"));   // empty: nothing to delete, the position stays
    EXPECT_TRUE(panel.edit("CLR"));
    EXPECT_EQ(7u, panel.searchPosition());
    EXPECT_TRUE(panel.edit("S"));
    EXPECT_TRUE(panel.edit("SPC"));
    EXPECT_TRUE(panel.edit("O"));
    EXPECT_EQ("S O", panel.text());
    EXPECT_TRUE(panel.edit("DEL"));
    EXPECT_EQ("S ", panel.text());
    EXPECT_EQ(0u, panel.searchPosition());
    panel.setSearchPosition(3);
    EXPECT_FALSE(panel.edit("TAB"));
    EXPECT_EQ("S ", panel.text());
    EXPECT_EQ(3u, panel.searchPosition());
    EXPECT_TRUE(panel.edit("CLR"));
    EXPECT_EQ("", panel.text());
    EXPECT_EQ(0u, panel.searchPosition());
}

TEST(SearchPanel, KeyboardNavigationTable)
{
    using Part = SearchPanel::Part;
    using Move = SearchPanel::Move;
    struct Case {
        SearchPanel::Place from;
        uint32_t key;
        Move move;
        int direction;
        const char* name;
    };
    const Case cases[] = {
        // Bottom row down into the action under its column pair.
        {{Part::Keyboard, 5, 0}, Keys::kKeyDown, Move::ToAction, 0, "CLR"},
        {{Part::Keyboard, 5, 1}, Keys::kKeyDown, Move::ToAction, 0, "CLR"},
        {{Part::Keyboard, 5, 2}, Keys::kKeyDown, Move::ToAction, 0, "SPC"},
        {{Part::Keyboard, 5, 3}, Keys::kKeyDown, Move::ToAction, 0, "SPC"},
        {{Part::Keyboard, 5, 4}, Keys::kKeyDown, Move::ToAction, 0, "DEL"},
        {{Part::Keyboard, 5, 5}, Keys::kKeyDown, Move::ToAction, 0, "DEL"},
        {{Part::Keyboard, 2, 3}, Keys::kKeyChannelDown, Move::ToAction, 0, "SPC"},
        {{Part::Keyboard, 4, 3}, Keys::kKeyDown, Move::Direction, 1, nullptr},
        // And back up to 5, 7 and 9, or to the top row's A, C and E.
        {{Part::Action, 0, 0}, Keys::kKeyUp, Move::ToKey, 0, "5"},
        {{Part::Action, 0, 1}, Keys::kKeyUp, Move::ToKey, 0, "7"},
        {{Part::Action, 0, 2}, Keys::kKeyUp, Move::ToKey, 0, "9"},
        {{Part::Action, 0, 0}, Keys::kKeyChannelUp, Move::ToKey, 0, "A"},
        {{Part::Action, 0, 1}, Keys::kKeyChannelUp, Move::ToKey, 0, "C"},
        {{Part::Action, 0, 2}, Keys::kKeyChannelUp, Move::ToKey, 0, "E"},
        {{Part::Action, 0, 1}, Keys::kKeyDown, Move::None, 0, nullptr},
        {{Part::Action, 0, 1}, Keys::kKeyChannelDown, Move::None, 0, nullptr},
        // The edges: out of the screen on the left, into the list on the right.
        {{Part::Keyboard, 0, 0}, Keys::kKeyLeft, Move::Back, 0, nullptr},
        {{Part::Action, 0, 0}, Keys::kKeyLeft, Move::Back, 0, nullptr},
        {{Part::Action, 0, 2}, Keys::kKeyLeft, Move::Direction, 2, nullptr},
        {{Part::Keyboard, 3, 5}, Keys::kKeyRight, Move::IntoResults, 0, nullptr},
        {{Part::Action, 0, 2}, Keys::kKeyRight, Move::IntoResults, 0, nullptr},
        {{Part::Action, 0, 0}, Keys::kKeyRight, Move::Direction, 3, nullptr},
        {{Part::Keyboard, 0, 2}, Keys::kKeyUp, Move::None, 0, nullptr},
        {{Part::Keyboard, 3, 2}, Keys::kKeyChannelUp, Move::Direction, 4, nullptr},
        {{Part::Keyboard, 3, 2}, Keys::kKeyExit, Move::Unhandled, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.from.part) << " " << c.from.row << "," << c.from.column
                                        << " key " << c.key);
        const SearchPanel::Target target = SearchPanel::navigate(c.from, c.key);
        EXPECT_EQ(c.move, target.move);
        if (c.move == Move::Direction) {
            EXPECT_EQ(c.direction, target.direction);
        }
        if (c.name) {
            EXPECT_STREQ(c.name, target.name);
        }
    }
}

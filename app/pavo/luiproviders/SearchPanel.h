#pragma once

#include <cstdint>
#include <string>

namespace pavo_localui {

// What the brand and model screens share of their search panel: the search
// text, the phone-keypad entry on the digit keys and the way the focus moves
// between the keyboard, its action row, the text box and the results list.
// It holds no widgets; each screen applies the moves to its own.
//
// Threads: the LUI thread only. Times are monotonic milliseconds, so a wall
// clock set by the server cannot end or stretch a pending letter.
class SearchPanel
{
public:
    static const size_t kMaxTextBytes = 50;
    static const uint64_t kTripleTapMs = 3000;
    static const char kCursor[];   // "_"

    // The digit of a key 1000..1009; other keys give a value above 9.
    static uint8_t convertKeyToNumber(uint32_t key);
    // The letter at (digit, index), or "" past the end of the digit's row.
    static const char* tripleTapEntry(uint8_t digit, uint8_t index);

    // A digit press at nowMs; returns the entry typed or replaced. A repeat
    // of the last digit within the pause replaces the last character, even
    // at the length limit, so a full text can still be corrected.
    std::string tripleTap(uint8_t digit, uint64_t nowMs);
    // Forgets the last digit, as if it was tapped at nowMs with digit 0.
    void restartTaps(uint64_t nowMs);

    // One character, "SPC", "DEL" or "CLR"; false (nothing changed) for
    // anything else.
    bool edit(const std::string& operation);
    void clear();

    const std::string& text() const { return mText; }
    std::string textWithCursor() const { return mText + kCursor; }
    // DEL and CLR restart a brand search from the first brand.
    size_t searchPosition() const { return mSearchPosition; }
    void setSearchPosition(size_t position) { mSearchPosition = position; }

    // Where the focus is, as far as the key table cares.
    enum class Part { Keyboard, Action, TextBox, Results };
    struct Place
    {
        Part part;
        uint32_t row;      // keyboard row; 0 for the action row
        uint32_t column;   // keyboard column or action column (CLR 0, SPC 1, DEL 2)
    };

    // What a navigation key asks for from a keyboard key or an action.
    enum class Move {
        None,          // consumed, nothing else
        Direction,     // grid move in `direction` on the part's own grid
        ToKey,         // the keyboard key named `name`
        ToAction,      // the action named `name`
        IntoResults,   // the results list's current row
        Back,          // the screen's step back
        Unhandled,     // not a panel key here: the base handling
    };
    struct Target
    {
        Move move;
        int direction;   // GridContainer::GridDirection, for Move::Direction
        const char* name;
    };
    // Keyboard and action moves for Channel Up/Down and the arrows. The
    // keyboard is 6 x 6; "A", "C" and "E" head columns 0, 2 and 4 and "5",
    // "7" and "9" end columns 1, 3 and 5.
    static Target navigate(Place from, uint32_t key);

private:
    std::string mText;
    size_t mSearchPosition = 0;
    uint8_t mLastDigit = 0;
    uint8_t mTapIndex = 0;
    uint64_t mLastTapMs = 0;
};

} // namespace pavo_localui

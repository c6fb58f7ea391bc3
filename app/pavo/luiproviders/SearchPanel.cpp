/*
 * Keeps the search text and decides what a key means, without touching a widget. tripleTap and
 * edit change mText; tripleTap also keeps the last digit, its place in the digit's row and the
 * time, which tell a repeat from a new letter. navigate uses none of this state: it maps a place
 * and a key to a move that the caller carries out.
 */
#include "SearchPanel.h"

#include "InputEventEnums.h"

#include "kz/Log.h"

KZ_LOG_MODULE()

namespace pavo_localui {

namespace {

namespace Keys = pavo_rendering::InputEventEnums;

const uint32_t kKeyboardSize = 6;

// Five entries a digit; an empty one ends the digit's row early.
const char* const kTripleTap[10][5] = {
    {" ", "0", "", "", ""},     {"1", "", "", "", ""},      {"A", "B", "C", "2", ""},
    {"D", "E", "F", "3", ""},   {"G", "H", "I", "4", ""},   {"J", "K", "L", "5", ""},
    {"M", "N", "O", "6", ""},   {"P", "Q", "R", "S", "7"},  {"T", "U", "V", "8", ""},
    {"W", "X", "Y", "Z", "9"},
};

// Directions of GridContainer::GridDirection.
enum : int { kUp = 0, kDown = 1, kLeft = 2, kRight = 3, kFirstRow = 4 };

const char* const kActions[] = {"CLR", "SPC", "DEL"};
const char* const kTopKeys[] = {"A", "C", "E"};      // above CLR, SPC, DEL
const char* const kBottomKeys[] = {"5", "7", "9"};   // above CLR, SPC, DEL

} // namespace

const char SearchPanel::kCursor[] = "_";

uint8_t SearchPanel::convertKeyToNumber(uint32_t key)
{
    // The sum is cut to 8 bits: key 1000 gives 1024, which becomes 0, and key 1009 gives 9. Keys
    // 256 apart give the same value, so the caller checks the key's range first.
    return uint8_t(key + 24);
}

const char* SearchPanel::tripleTapEntry(uint8_t digit, uint8_t index)
{
    if (digit > 9 || index >= 5)
        return "";
    return kTripleTap[digit][index];
}

std::string SearchPanel::tripleTap(uint8_t digit, uint64_t nowMs)
{
    // A bad digit leaves the text and the tap state as they were.
    if (digit > 9)
        return "";
    // A clock that went backwards counts as a long pause rather than a
    // repeat, so a stale letter is never overwritten.
    const bool repeat = digit == mLastDigit && nowMs >= mLastTapMs && nowMs - mLastTapMs < kTripleTapMs;
    std::string entry;
    if (repeat) {
        // A repeat steps through the digit's row and starts over at an empty entry or past the
        // fifth. Tapping 2 five times with short pauses shows A, B, C, 2 and A again. The pause is
        // measured from the previous tap, not from the first.
        mTapIndex = uint8_t(mTapIndex + 1);
        if (mTapIndex >= 5 || !*kTripleTap[digit][mTapIndex])
            mTapIndex = 0;
        entry = kTripleTap[digit][mTapIndex];
        // Right after the screen opens the text is empty while the taps
        // still count as repeats: the letter reached is typed.
        if (mText.empty())
            mText = entry;
        else
            mText.back() = entry[0];
    } else {
        mTapIndex = 0;
        entry = kTripleTap[digit][0];
        if (mText.size() < kMaxTextBytes)
            mText += entry;
    }
    KZ_LOG(6, "My Key is %s", entry.c_str());
    mLastTapMs = nowMs;
    mLastDigit = digit;
    return entry;
}

void SearchPanel::restartTaps(uint64_t nowMs)
{
    // mTapIndex is kept. With it at 0, a 0 tapped within the next three seconds counts as a repeat
    // and types "0", the row's second entry, instead of a space.
    mLastDigit = 0;
    mLastTapMs = nowMs;
}

bool SearchPanel::edit(const std::string& operation)
{
    KZ_LOG(7, "Handling input event: [%s]", operation.c_str());
    // A single character is typed as it is; longer names are commands. At the length limit the
    // character is dropped, but the operation still counts as handled.
    if (operation.size() == 1) {
        if (mText.size() < kMaxTextBytes)
            mText += operation;
    } else if (operation == "SPC") {
        if (mText.size() < kMaxTextBytes)
            mText += ' ';
    } else if (operation == "DEL") {
        if (!mText.empty()) {
            mText.pop_back();
            mSearchPosition = 0;
        }
    } else if (operation == "CLR") {
        if (!mText.empty())
            clear();
    } else {
        KZ_LOG(0, "Input operation [%s] not handled!", operation.c_str());
        return false;
    }
    return true;
}

void SearchPanel::clear()
{
    mText.clear();
    mSearchPosition = 0;
}

SearchPanel::Target SearchPanel::navigate(Place from, uint32_t key)
{
    const uint32_t last = kKeyboardSize - 1;
    if (from.part == Part::Keyboard) {
        // Two keyboard columns share one action: columns 0 and 1 lead to CLR, 2 and 3 to SPC, 4
        // and 5 to DEL. Larger columns are held at DEL so that kActions is not read past its end.
        const uint32_t below = from.column / 2 < 3 ? from.column / 2 : 2;
        switch (key) {
        case Keys::kKeyChannelUp:
            return {Move::Direction, kFirstRow, nullptr};
        case Keys::kKeyChannelDown:
            return {Move::ToAction, 0, kActions[below]};
        case Keys::kKeyUp:
            return from.row == 0 ? Target{Move::None, 0, nullptr} : Target{Move::Direction, kUp, nullptr};
        case Keys::kKeyDown:
            return from.row >= last ? Target{Move::ToAction, 0, kActions[below]} : Target{Move::Direction, kDown, nullptr};
        // The side edges leave the keyboard: Left from column 0 steps back, and Right from column
        // 5 enters the results.
        case Keys::kKeyLeft:
            return from.column == 0 ? Target{Move::Back, 0, nullptr} : Target{Move::Direction, kLeft, nullptr};
        case Keys::kKeyRight:
            return from.column >= last ? Target{Move::IntoResults, 0, nullptr} : Target{Move::Direction, kRight, nullptr};
        default:
            return {Move::Unhandled, 0, nullptr};
        }
    }
    if (from.part == Part::Action) {
        const uint32_t column = from.column < 3 ? from.column : 2;
        switch (key) {
        case Keys::kKeyChannelUp:
            return {Move::ToKey, 0, kTopKeys[column]};
        case Keys::kKeyChannelDown:
        case Keys::kKeyDown:
            return {Move::None, 0, nullptr};
        case Keys::kKeyUp:
            // Up lands on the right key of the pair above the action, so Down and then Up from the
            // bottom of column 0 ends on "5" in column 1.
            return {Move::ToKey, 0, kBottomKeys[column]};
        case Keys::kKeyLeft:
            return column == 0 ? Target{Move::Back, 0, nullptr} : Target{Move::Direction, kLeft, nullptr};
        case Keys::kKeyRight:
            return column == 2 ? Target{Move::IntoResults, 0, nullptr} : Target{Move::Direction, kRight, nullptr};
        default:
            return {Move::Unhandled, 0, nullptr};
        }
    }
    // The text box and the results have no moves in this table; the caller handles their keys
    // itself.
    return {Move::Unhandled, 0, nullptr};
}

} // namespace pavo_localui

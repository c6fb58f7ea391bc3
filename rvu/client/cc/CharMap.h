#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

namespace pavo_cc {

// The CEA-608 character sets: the standard characters with their ten
// substitutions, and the special and extended characters that a two-byte
// code of a data channel selects.
//
// Threads: any; the tables are constant.
class CharMap
{
public:
    enum ResolveResult {
        EXTENDED = 0,         // (0, character): replaces the character sent before it
        NO_CHARACTER = 1,     // (0, 0): a special or extended code outside its table
        STANDARD_PAIR = 2,    // (first, second), either may be 0
        SPECIAL = 3,          // (0, character)
        NOT_CHARACTERS = 4,   // a null pair or no character code: unchanged
    };

    // A table of the two-byte codes: the first byte on data channel 1 and
    // on data channel 2, the range of second bytes, and a character for
    // each second byte from the low bound on.
    template <size_t TABLE_SIZE>
    struct CharTable {
        uint32_t firstBytes[2];
        uint32_t lowBound;
        uint32_t highBound;
        wchar_t characters[TABLE_SIZE];
    };

    // The single-byte characters: the range, and the codes that do not
    // stand for the character of the same value as (from, to); unused
    // pairs are (0, 0).
    struct StandardTable {
        uint32_t lowBound;
        uint32_t highBound;
        wchar_t substitutions[16][2];
    };

    static const StandardTable STANDARD;
    static const CharTable<16> EXTENDED_SPECIAL;
    static const CharTable<32> EXTENDED_FIRST;
    static const CharTable<32> EXTENDED_SECOND;

    // Turns the pair of bytes (parity removed) into up to two characters,
    // in place; `channel` (1 or 2) is the data channel of the last control
    // code, which decides the first byte of its special and extended codes.
    static ResolveResult resolveChars(std::pair<wchar_t, wchar_t>& pair, uint8_t channel);

    // The transparent space: a cell the renderer leaves undrawn.
    static constexpr wchar_t kTransparentSpace = 0xFFFF;

private:
    static wchar_t standard(wchar_t byte);
};

} // namespace pavo_cc

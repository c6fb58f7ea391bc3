#include "CharMap.h"

#include "kz/Log.h"

KZ_LOG_MODULE()

namespace pavo_cc {

namespace {

char shown(wchar_t c)
{
    return c >= 0x20 && c < 0x7F ? char(c) : ' ';
}

} // namespace

const CharMap::StandardTable CharMap::STANDARD = {
    0x20,
    0x7F,
    {
        {0x2A, 0x00E1},   // á
        {0x5C, 0x00E9},   // é
        {0x5E, 0x00ED},   // í
        {0x5F, 0x00F3},   // ó
        {0x60, 0x00FA},   // ú
        {0x7B, 0x00E7},   // ç
        {0x7C, 0x00F7},   // ÷
        {0x7D, 0x00D1},   // Ñ
        {0x7E, 0x00F1},   // ñ
        {0x7F, 0x2588},   // solid block
    },
};

const CharMap::CharTable<16> CharMap::EXTENDED_SPECIAL = {
    {0x11, 0x19},
    0x30,
    0x3F,
    {
        0x00AE, 0x00B0, 0x00BD, 0x00BF, 0x2122, 0x00A2, 0x00A3, 0x266A,   // ® ° ½ ¿ ™ ¢ £ ♪
        0x00E0, kTransparentSpace, 0x00E8, 0x00E2, 0x00EA, 0x00EE, 0x00F4, 0x00FB,   // à · è â ê î ô û
    },
};

const CharMap::CharTable<32> CharMap::EXTENDED_FIRST = {
    {0x12, 0x1A},
    0x20,
    0x3F,
    {
        0x00C1, 0x00C9, 0x00D3, 0x00DA, 0x00DC, 0x00FC, 0x2018, 0x00A1,   // Á É Ó Ú Ü ü ‘ ¡
        0x002A, 0x0027, 0x2500, 0x00A9, 0xF400, 0x2022, 0x201C, 0x201D,   // * ' ─ © (service mark) • “ ”
        0x00C0, 0x00C2, 0x00C7, 0x00C8, 0x00CA, 0x00CB, 0x00EB, 0x00CE,   // À Â Ç È Ê Ë ë Î
        0x00CF, 0x00EF, 0x00D4, 0x00D9, 0x00F9, 0x00DB, 0x00AB, 0x00BB,   // Ï ï Ô Ù ù Û « »
    },
};

const CharMap::CharTable<32> CharMap::EXTENDED_SECOND = {
    {0x13, 0x1B},
    0x20,
    0x3F,
    {
        0x00C3, 0x00E3, 0x00CD, 0x00CC, 0x00EC, 0x00D2, 0x00F2, 0x00D5,   // Ã ã Í Ì ì Ò ò Õ
        0x00F5, 0x007B, 0x007D, 0x005C, 0x02C6, 0x005F, 0x007C, 0x007E,   // õ { } \ ˆ _ | ~
        0x00C4, 0x00E4, 0x00D6, 0x00F6, 0x00DF, 0x00A5, 0x00A4, 0x2502,   // Ä ä Ö ö ß ¥ ¤ │
        0x00C5, 0x00E5, 0x00D8, 0x00F8, 0x250C, 0x2510, 0x2514, 0x2518,   // Å å Ø ø ┌ ┐ └ ┘
    },
};

wchar_t CharMap::standard(wchar_t byte)
{
    for (const auto& substitution : STANDARD.substitutions)
        if (substitution[0] != 0 && substitution[0] == byte)
            return substitution[1];
    return byte;
}

CharMap::ResolveResult CharMap::resolveChars(std::pair<wchar_t, wchar_t>& pair, uint8_t channel)
{
    const wchar_t b1 = pair.first, b2 = pair.second;
    if (b1 == 0 && b2 == 0)
        return NOT_CHARACTERS;
    const auto single = [](wchar_t b) {
        return b == 0 || (uint32_t(b) >= STANDARD.lowBound && uint32_t(b) <= STANDARD.highBound);
    };
    if (single(b1) && single(b2)) {
        pair.first = b1 ? standard(b1) : 0;
        pair.second = b2 ? standard(b2) : 0;
        if (KZ_LOG_ON(7))
            KZ_LOG(7, "Resolved standard characters %c [%X] and %c [%X] to %c [%X] and %c [%X].", shown(b1),
                   unsigned(b1), shown(b2), unsigned(b2), shown(pair.first), unsigned(pair.first), shown(pair.second),
                   unsigned(pair.second));
        return STANDARD_PAIR;
    }
    // With a channel that is neither, no table's first byte can match.
    const bool legal = channel == 1 || channel == 2;
    if (!legal)
        KZ_LOG(1, "Illegal channel [%u].", unsigned(channel));

    const auto claim = [&](const auto& table, ResolveResult found, const char* kind, ResolveResult& result) {
        if (!legal || uint32_t(b1) != table.firstBytes[channel - 1])
            return false;
        if (uint32_t(b2) < table.lowBound || uint32_t(b2) > table.highBound) {
            pair = {0, 0};
            result = NO_CHARACTER;
            return true;
        }
        pair = {0, table.characters[uint32_t(b2) - table.lowBound]};
        if (KZ_LOG_ON(7))
            KZ_LOG(7, "Resolved %s character %c [%X] to %c [%X].", kind, shown(b2), unsigned(b2), shown(pair.second),
                   unsigned(pair.second));
        result = found;
        return true;
    };
    ResolveResult result = NOT_CHARACTERS;
    if (claim(EXTENDED_SPECIAL, SPECIAL, "special", result) || claim(EXTENDED_FIRST, EXTENDED, "extended", result) ||
        claim(EXTENDED_SECOND, EXTENDED, "extended", result))
        return result;
    return NOT_CHARACTERS;
}

} // namespace pavo_cc

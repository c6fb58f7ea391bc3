/*
 * Turns words of control commands into numbers and bytes, reporting bad input by returning false.
 */
#include "CommandWords.h"

#include <cctype>

namespace cdisim {

bool parseWord(const std::string& text, uint32_t& value, uint32_t highest)
{
    uint64_t v = 0;
    // value is left untouched on failure.
    if (!parseNumber(text, v) || v > highest)
        return false;
    value = static_cast<uint32_t>(v);
    return true;
}

bool parseHexBytes(const Args& words, size_t first, size_t end, std::vector<uint8_t>& bytes)
{
    std::string digits;
    // The words are joined before pairing, so "0a0" and "b" give 0a 0b.
    for (size_t i = first; i < end && i < words.size(); ++i)
        digits += words[i];
    if (digits.size() % 2 != 0)
        return false;
    for (size_t i = 0; i < digits.size(); i += 2) {
        // Checked first because stoul accepts a sign and throws when it finds no digits. Bytes
        // added before a bad pair stay in the vector.
        if (!isxdigit(static_cast<unsigned char>(digits[i])) ||
            !isxdigit(static_cast<unsigned char>(digits[i + 1])))
            return false;
        bytes.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    }
    return true;
}

} // namespace cdisim

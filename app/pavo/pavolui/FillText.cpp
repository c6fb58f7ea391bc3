/*
 * Fills the "%s" and "%d" slots of a text in one pass and counts them by the same rules.
 */
#include "FillText.h"

#include "kz/Log.h"

KZ_LOG_MODULE()

namespace pavo_localui {

namespace {

bool isSlot(char c)
{
    return c == 's' || c == 'd';
}

// Continuation bytes of UTF-8 are 10xxxxxx.
bool isContinuation(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}

} // namespace

size_t countTextSlots(const std::string& text)
{
    size_t slots = 0;
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '%')
            continue;
        if (isSlot(text[i + 1]))
            ++slots;
        // Skipping the second character keeps "%%s" from counting as a slot; fillText turns it
        // into the plain text "%s".
        ++i;   // "%%" and the slot's letter are consumed with the '%'
    }
    return slots;
}

std::string fillText(const std::string& text, const std::vector<std::string>& values, size_t maxBytes)
{
    std::string out;
    out.reserve(text.size());
    size_t used = 0;
    size_t missing = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // A '%' at the very end has no partner and is copied as it is.
        if (c != '%' || i + 1 == text.size()) {
            out += c;
            continue;
        }
        const char next = text[i + 1];
        if (next == '%') {
            out += '%';
            ++i;
        } else if (isSlot(next)) {
            // Inserted values are not scanned again, so a '%' inside one stays literal.
            if (used < values.size())
                out += values[used];
            else
                ++missing;
            ++used;
            ++i;
        } else {
            out += c;
        }
    }
    if (missing)
        KZ_LOG(2, "fillText: [%s] has %zu slots without a value", text.c_str(), missing);
    if (used < values.size())
        KZ_LOG(2, "fillText: [%s] takes %zu values, %zu given", text.c_str(), used, values.size());
    if (out.size() > maxBytes) {
        // out[cut] is the first byte dropped. For "abcé" (5 bytes) and maxBytes 4 it is a
        // continuation byte, so the cut moves back to 3 and leaves "abc".
        size_t cut = maxBytes;
        while (cut > 0 && isContinuation(static_cast<unsigned char>(out[cut])))
            --cut;
        out.resize(cut);
    }
    return out;
}

} // namespace pavo_localui

/*
 * Converts text between UTF-8 strings and 16-bit units held in wide strings. The forms that return
 * a string call the ones with an output argument, so the error handling sits in one place per
 * direction. The library reports bad input by throwing, and the exception ends here as a log line
 * and a fixed text.
 */
#include "WideString.h"

#include "kz/Log.h"

#include <utf8.h>

#include <algorithm>
#include <exception>
#include <iterator>
#include <stdexcept>

KZ_LOG_MODULE()

namespace kz_widgets {

void toWideString(const std::string& text, std::wstring& out)
{
    out.clear();
    try {
        utf8::utf8to16(text.begin(), text.end(), std::back_inserter(out));
    } catch (const std::exception& error) {
        KZ_LOG(0, "Caught Error[%s]: string[%s] could not be converted to a wide string", error.what(), text.c_str());
        // Assignment, not appending: the units converted before the bad sequence are already in
        // out and must go.
        out = L"N/A";
    }
}

std::wstring toWideString(const std::string& text)
{
    std::wstring out;
    toWideString(text, out);
    return out;
}

void fromWideString(const std::wstring& text, std::string& out)
{
    out.clear();
    try {
        // The library reads each element as 16 bits: a larger one would be
        // cut to another character instead of being refused.
        if (std::any_of(text.begin(), text.end(), [](wchar_t c) { return uint32_t(c) > 0xFFFF; }))
            throw std::invalid_argument("element beyond 16 bits");
        // A surrogate pair becomes one four-byte sequence, so D83D DE00 gives F0 9F 98 80.
        utf8::utf16to8(text.begin(), text.end(), std::back_inserter(out));
    } catch (const std::exception& error) {
        KZ_LOG(0, "Caught Error[%s]: wide string[%ls] could not be converted to a string", error.what(),
               text.c_str());
        out = "N/A";
    }
}

std::string fromWideString(const std::wstring& text)
{
    std::string out;
    fromWideString(text, out);
    return out;
}

} // namespace kz_widgets

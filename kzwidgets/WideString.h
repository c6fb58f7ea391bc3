#pragma once

#include <string>

namespace kz_widgets {

// UTF-8 to UTF-16 and back, one UTF-16 code unit per wchar_t (a code point
// beyond U+FFFF is a surrogate pair), as the font engine takes its text.
//
// Input that is not valid (a stray or truncated UTF-8 sequence, an unpaired
// surrogate, an element beyond 0xFFFF) is logged and converts to "N/A" as
// a whole; in the forms with an output argument the output is replaced.
//
// Threads: any.
void toWideString(const std::string& text, std::wstring& out);
std::wstring toWideString(const std::string& text);
void fromWideString(const std::wstring& text, std::string& out);
std::string fromWideString(const std::wstring& text);

} // namespace kz_widgets

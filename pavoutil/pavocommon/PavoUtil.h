#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

// Numbers to and from text, string clean-up, random identifiers and UTF-8 to
// UTF-16 for the font engine. No state is kept between calls: every function
// may be called from any thread at once.

namespace pavocommon {

// Formats one value through a scratch buffer of N bytes (at most N - 1
// characters are kept).
template <typename T, size_t N>
std::string toStringViaFormat(T value, const char* format)
{
    char buffer[N];
    buffer[0] = '\0';
    snprintf(buffer, N, format, value);
    return buffer;
}

} // namespace pavocommon

namespace pavo_util {

// Reads text with one scanf-style integer format. A format with "x" or "X"
// checks the text after its first "x" or "X" for hexadecimal digits (all of
// it when there is none); any other format wants decimal digits only. No
// sign and no blank is accepted. The empty text reads as 0.
// False, with `out` untouched, when a character is not allowed or the number
// does not fit the target: decimal text must fit the type's range,
// hexadecimal text its width (so "ffff" is -1 in a short).
template <typename T>
bool fromString(T& out, const std::string& text, const std::string& format);

// Decimal first; when the text is not all decimal digits, hexadecimal with or
// without "0x". "1a" is 26, "0x1F" 31, "12x" 18 (read up to the x).
bool fromString(unsigned long long& out, const std::string& text);
bool fromString(unsigned int& out, const std::string& text);
bool fromString(unsigned short& out, const std::string& text);
bool fromString(unsigned char& out, const std::string& text);
bool fromString(long long& out, const std::string& text);
bool fromString(int& out, const std::string& text);
bool fromString(short& out, const std::string& text);
bool fromString(signed char& out, const std::string& text);

// Decimal text of integers (a signed char prints as a number); floating
// values with enough digits to read them back unchanged ("%#.9g" for float,
// "%#.17g" for double and long double).
std::string toString(unsigned long long value);
std::string toString(unsigned long value);
std::string toString(unsigned int value);
std::string toString(unsigned short value);
std::string toString(unsigned char value);
std::string toString(long long value);
std::string toString(long value);
std::string toString(int value);
std::string toString(short value);
std::string toString(signed char value);
std::string toString(float value);
std::string toString(double value);
std::string toString(long double value);

// The printf format that prints a value of that many mantissa bits so that
// it reads back unchanged: "%#.<2 + bits * log10(2)>g".
std::string requiredFormatForRoundTrip(unsigned int mantissaBits);

// 36 characters: 8-4-4-4-12 lower-case hexadecimal digits from the system's
// random source, so identifiers made from it cannot be guessed.
std::string generateUUID();

// Strips tabs, carriage returns, line feeds and blanks at both ends.
void trimString(std::string& s);
// Replaces every `from` by `to`; returns how many there were.
unsigned int replaceAll(std::string& s, char from, char to);
// Removes every white-space character; returns how many.
unsigned int removeWhitespace(std::string& s);

// UTF-8 to UTF-16 code units, one per wide character (a code point above
// U+FFFF becomes a surrogate pair), and back (only the low 16 bits of each
// wide character are read). Malformed input throws the UTF8-CPP exceptions:
// utf8::invalid_utf8, utf8::not_enough_room, utf8::invalid_code_point (also
// for the non-characters U+FFFE and U+FFFF) and utf8::invalid_utf16. The
// appending forms keep what was converted before the error.
void toWideString(const std::string& utf8, std::wstring& out);
std::wstring toWideString(const std::string& utf8);
void fromWideString(const std::wstring& wide, std::string& out);
std::string fromWideString(const std::wstring& wide);

} // namespace pavo_util

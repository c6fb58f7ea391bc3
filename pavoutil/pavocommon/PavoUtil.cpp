/*
 * Parses integers from text, prints numbers, cleans up strings, makes random identifiers and
 * converts between UTF-8 and UTF-16 units. The integer parsers meet in readInteger, which checks
 * the characters and then passes the text to readHex or readDecimal; both write the target only on
 * success. Integer printing widens to the 64-bit overloads, which go through the header's buffer
 * template. Parsers answer bad input with false, while the wide-string functions throw.
 */
#include "pavocommon/PavoUtil.h"

#include "kz/Log.h"

#include <utf8.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <fcntl.h>
#include <iterator>
#include <limits>
#include <random>
#include <sys/random.h>
#include <type_traits>
#include <unistd.h>

KZ_LOG_MODULE()

namespace pavo_util {

namespace {

// Rejected means a character was not allowed, and lets readDecimalThenHex try again in
// hexadecimal. Overflow is final.
enum class Read { Ok, Rejected, Overflow };

// Does not depend on the locale and is defined for negative char values, which isspace is not.
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The value 0 to 15, or -1 for any other character, which readHex takes as the end of the number.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Hexadecimal text as the scanf conversion reads it: blanks, an optional sign
// and "0x", then digits as far as they go. The part before the first "x" was
// never checked, so all of that may occur. Nothing read is 0.
template <typename T>
Read readHex(T& out, const std::string& text)
{
    using Bits = std::make_unsigned_t<T>;
    const size_t n = text.size();
    size_t i = 0;
    while (i < n && isBlank(text[i]))
        ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // The prefix is skipped only when a digit follows it. For a bare "0x" the loop below reads the
    // 0, stops at the x and gives 0.
    if (i + 2 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
        hexDigit(text[i + 2]) >= 0)
        i += 2;
    unsigned long long value = 0;
    for (; i < n && hexDigit(text[i]) >= 0; ++i) {
        // Tested before the shift, which would push the top digit out of the target's width. For
        // an unsigned char the limit is 15: "ff" goes 15, then 255, and a third digit overflows.
        if (value > (std::numeric_limits<Bits>::max() >> 4))
            return Read::Overflow;
        value = value * 16 + static_cast<unsigned>(hexDigit(text[i]));
    }
    // A negative number would wrap around: it fits no target.
    if (negative && value != 0)
        return Read::Overflow;
    // The loop has kept the value within the width of Bits, so the inner cast loses nothing. The
    // outer one turns the top bit into the sign: "80" in a signed char is 128, then -128.
    out = static_cast<T>(static_cast<Bits>(value));
    return Read::Ok;
}

// Expects digits only, which readInteger has checked; another character would give a meaningless
// digit. The upper bound of the type is enough, as no minus sign gets this far.
template <typename T>
Read readDecimal(T& out, const std::string& text)
{
    const unsigned long long max = static_cast<unsigned long long>(std::numeric_limits<T>::max());
    unsigned long long value = 0;
    for (char c : text) {
        const unsigned digit = static_cast<unsigned>(c - '0');
        // This is value * 10 + digit > max, rearranged so that the test itself cannot overflow.
        // With max 255 and value 25, digit 5 gives (255 - 5) / 10 = 25 and passes; digit 6 gives
        // 24 and fails.
        if (value > (max - digit) / 10)
            return Read::Overflow;
        value = value * 10 + digit;
    }
    out = static_cast<T>(value);
    return Read::Ok;
}

// Of the format only the presence of an x matters; length modifiers are ignored, because the range
// comes from T.
template <typename T>
Read readInteger(T& out, const std::string& text, const std::string& format)
{
    const bool hex = format.find_first_of("xX") != std::string::npos;
    size_t start = 0;
    if (hex) {
        const size_t x = text.find_first_of("xX");
        // The check starts behind the first x, so a second one is rejected, as in "0x1x".
        if (x != std::string::npos)
            start = x + 1;
    }
    const char* allowed = hex ? "0123456789abcdefABCDEF" : "0123456789";
    if (text.find_first_not_of(allowed, start) != std::string::npos)
        return Read::Rejected;
    return hex ? readHex(out, text) : readDecimal(out, text);
}

// A text of digits only that is too large is not tried again as hexadecimal: "300" for an unsigned
// char fails at once.
template <typename T>
bool readDecimalThenHex(T& out, const std::string& text, const char* decimal, const char* hex)
{
    Read result = readInteger(out, text, decimal);
    if (result == Read::Rejected)
        result = readInteger(out, text, hex);
    return result == Read::Ok;
}

// Falls back to /dev/urandom on kernels without getrandom.
void fillRandom(unsigned char* buffer, size_t length)
{
    size_t got = 0;
    // getrandom may deliver fewer bytes than asked for or be interrupted by a signal, so the loop
    // goes on from what it has. After any other error the bytes already received stay and the
    // device supplies the rest.
    while (got < length) {
        const ssize_t r = getrandom(buffer + got, length - got, 0);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        got += static_cast<size_t>(r);
    }
    if (got < length) {
        const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
        while (fd >= 0 && got < length) {
            const ssize_t r = read(fd, buffer + got, length - got);
            if (r < 0 && errno == EINTR)
                continue;
            // End of file counts as failure too; without this a read of 0 bytes would repeat for
            // ever.
            if (r <= 0)
                break;
            got += static_cast<size_t>(r);
        }
        if (fd >= 0)
            close(fd);
    }
    if (got < length) {
        KZ_LOG(0, "no system random source (errno %d), identifiers are weak", errno);
        std::mt19937_64 fallback(static_cast<unsigned long long>(
            std::chrono::high_resolution_clock::now().time_since_epoch().count()));
        for (; got < length; ++got)
            buffer[got] = static_cast<unsigned char>(fallback());
    }
}

// Puts the first byte highest, so the printed digits follow the buffer: 0x12, 0x34 becomes 0x1234.
// The count must not exceed 4, the bytes an unsigned int holds here.
unsigned int word(const unsigned char* bytes, int count)
{
    unsigned int value = 0;
    for (int i = 0; i < count; ++i)
        value = (value << 8) | bytes[i];
    return value;
}

// Both constants fold the 0x10000 bias of surrogate pairs into one addition. U+1F600 shifted right
// by 10 is 0x7D, and adding 0xD7C0 gives the lead 0xD83D; its low ten bits 0x200 give the trail
// 0xDE00.
constexpr uint32_t kLeadOffset = 0xD800 - (0x10000 >> 10);
// Negative before the conversion, so it relies on unsigned wrap-around: (0xD83D << 10) + 0xDE00
// plus this is 0x1F600 again.
constexpr uint32_t kSurrogateOffset = 0x10000 - (0xD800 << 10) - 0xDC00;

bool isLeadSurrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isTrailSurrogate(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// The library accepts these two non-characters; the font engine must not
// see them.
void rejectNonCharacter(uint32_t cp)
{
    if (cp == 0xFFFE || cp == 0xFFFF)
        throw utf8::invalid_code_point(cp);
}

} // namespace

template <typename T>
bool fromString(T& out, const std::string& text, const std::string& format)
{
    return readInteger(out, text, format) == Read::Ok;
}

// The template body is visible only in this file, so callers elsewhere link to these instances. A
// further target type needs its own line.
template bool fromString(unsigned long long&, const std::string&, const std::string&);
template bool fromString(unsigned int&, const std::string&, const std::string&);
template bool fromString(unsigned short&, const std::string&, const std::string&);
template bool fromString(unsigned char&, const std::string&, const std::string&);
template bool fromString(long long&, const std::string&, const std::string&);
template bool fromString(int&, const std::string&, const std::string&);
template bool fromString(short&, const std::string&, const std::string&);
template bool fromString(signed char&, const std::string&, const std::string&);

bool fromString(unsigned long long& out, const std::string& text)
{
    return readDecimalThenHex(out, text, "%llu", "%llx");
}

bool fromString(unsigned int& out, const std::string& text)
{
    return readDecimalThenHex(out, text, "%u", "%x");
}

bool fromString(unsigned short& out, const std::string& text)
{
    return readDecimalThenHex(out, text, "%u", "%x");
}

// The text is read as a number, not as a character: "7" gives 7. "255" fits and "256" fails.
bool fromString(unsigned char& out, const std::string& text)
{
    return readDecimalThenHex(out, text, "%u", "%x");
}

bool fromString(long long& out, const std::string& text)
{
    return readDecimalThenHex(out, text, "%lld", "%llx");
}

bool fromString(int& out, const std::string& text)
{
    return readDecimalThenHex(out, text, "%d", "%x");
}

bool fromString(short& out, const std::string& text)
{
    return readDecimalThenHex(out, text, "%d", "%x");
}

bool fromString(signed char& out, const std::string& text)
{
    return readDecimalThenHex(out, text, "%d", "%x");
}

// 64-bit integers need at most 20 characters, sign included, so 35 bytes never cut one.
std::string toString(unsigned long long value)
{
    return pavocommon::toStringViaFormat<unsigned long long, 35>(value, "%llu");
}

// The narrower types are widened first, because "%llu" must be given an argument of exactly that
// size.
std::string toString(unsigned long value) { return toString(static_cast<unsigned long long>(value)); }
std::string toString(unsigned int value) { return toString(static_cast<unsigned long long>(value)); }
std::string toString(unsigned short value) { return toString(static_cast<unsigned long long>(value)); }
std::string toString(unsigned char value) { return toString(static_cast<unsigned long long>(value)); }

std::string toString(long long value)
{
    return pavocommon::toStringViaFormat<long long, 35>(value, "%lld");
}

std::string toString(long value) { return toString(static_cast<long long>(value)); }
std::string toString(int value) { return toString(static_cast<long long>(value)); }
std::string toString(short value) { return toString(static_cast<long long>(value)); }
std::string toString(signed char value) { return toString(static_cast<long long>(value)); }

std::string toString(float value)
{
    // A float travels as a double through variadic arguments, without loss; the 24 bits ask for 9
    // digits. The "#" flag keeps trailing zeros, so 1.0f prints as "1.00000000".
    return pavocommon::toStringViaFormat<double, 35>(value, requiredFormatForRoundTrip(24).c_str());
}

std::string toString(double value)
{
    return pavocommon::toStringViaFormat<double, 35>(value, requiredFormatForRoundTrip(53).c_str());
}

// The box's long double is as wide as a double: print it as one, with the
// same digits everywhere.
std::string toString(long double value)
{
    return toString(static_cast<double>(value));
}

std::string requiredFormatForRoundTrip(unsigned int mantissaBits)
{
    const double log10Of2 = 0.30102999566398120;
    // Cutting down gives 9 for 24 bits (9.22) and 17 for 53 bits (17.95).
    const unsigned long long digits =
        static_cast<unsigned long long>(std::floor(2 + mantissaBits * log10Of2));
    return "%#." + pavocommon::toStringViaFormat<unsigned long long, 35>(digits, "%llu") + "g";
}

std::string generateUUID()
{
    unsigned char bytes[16];
    fillRandom(bytes, sizeof bytes);
    // 32 digits, 4 hyphens and the terminator. The last group of 12 digits is printed as 4 and 8,
    // since word() takes no more than 4 bytes.
    char text[37];
    snprintf(text, sizeof text, "%08x-%04x-%04x-%04x-%04x%08x", word(bytes, 4), word(bytes + 4, 2),
             word(bytes + 6, 2), word(bytes + 8, 2), word(bytes + 10, 2), word(bytes + 12, 4));
    return text;
}

void trimString(std::string& s)
{
    // A smaller set than isBlank uses: vertical tabs and form feeds stay.
    static const char* kBlanks = "\t\r\n ";
    const size_t first = s.find_first_not_of(kBlanks);
    if (first == std::string::npos) {
        s.clear();
        return;
    }
    // The tail goes first, because erasing the head would shift the positions. In "  ab " first is
    // 2; erasing from 4 and then the first 2 leaves "ab".
    s.erase(s.find_last_not_of(kBlanks) + 1);
    s.erase(0, first);
}

// Equal characters are counted as well, though the text stays the same.
unsigned int replaceAll(std::string& s, char from, char to)
{
    unsigned int count = 0;
    for (char& c : s) {
        if (c == from) {
            c = to;
            ++count;
        }
    }
    return count;
}

unsigned int removeWhitespace(std::string& s)
{
    const size_t before = s.size();
    // Compacts in place: the write position never passes the read position, so no unread character
    // is overwritten. "a b c" keeps 3 and returns 2.
    size_t kept = 0;
    for (char c : s)
        if (!isBlank(c))
            s[kept++] = c;
    s.resize(kept);
    return static_cast<unsigned int>(before - kept);
}

void toWideString(const std::string& utf8, std::wstring& out)
{
    std::string::const_iterator it = utf8.begin();
    const std::string::const_iterator end = utf8.end();
    while (it != end) {
        // Decodes and checks one code point and moves the iterator past it; malformed input throws
        // here.
        const uint32_t cp = utf8::next(it, end);
        rejectNonCharacter(cp);
        if (cp > 0xFFFF) {
            out.push_back(static_cast<wchar_t>((cp >> 10) + kLeadOffset));
            out.push_back(static_cast<wchar_t>((cp & 0x3FF) + 0xDC00));
        } else {
            out.push_back(static_cast<wchar_t>(cp));
        }
    }
}

// Converts into a local string, so an exception leaves the caller with nothing, unlike the
// appending form.
std::wstring toWideString(const std::string& utf8)
{
    std::wstring wide;
    toWideString(utf8, wide);
    return wide;
}

void fromWideString(const std::wstring& wide, std::string& out)
{
    std::back_insert_iterator<std::string> sink(out);
    const size_t n = wide.size();
    size_t i = 0;
    while (i < n) {
        // The mask also drops the sign extension where wchar_t is signed.
        uint32_t cp = static_cast<uint32_t>(wide[i++]) & 0xFFFF;
        if (isLeadSurrogate(cp)) {
            if (i == n)
                throw utf8::invalid_utf16(static_cast<uint16_t>(cp));
            // The trail is consumed together with its lead, so the loop next sees the unit after
            // the pair.
            const uint32_t trail = static_cast<uint32_t>(wide[i++]) & 0xFFFF;
            if (!isTrailSurrogate(trail))
                throw utf8::invalid_utf16(static_cast<uint16_t>(trail));
            cp = (cp << 10) + trail + kSurrogateOffset;
        } else if (isTrailSurrogate(cp)) {
            // A trail is valid only directly behind a lead, which the branch above has already
            // consumed.
            throw utf8::invalid_utf16(static_cast<uint16_t>(cp));
        }
        rejectNonCharacter(cp);
        sink = utf8::append(cp, sink);
    }
}

std::string fromWideString(const std::wstring& wide)
{
    std::string utf8;
    fromWideString(wide, utf8);
    return utf8;
}

} // namespace pavo_util

/*
 * Pins down the text helpers of pavo_util and the StrTokens splitter, mostly through tables of
 * input and expected result. Number reading is tested around the limits of each integer type, and
 * floating-point text by reading it back. UTF-8 and UTF-16 conversion runs both ways on good text,
 * then on malformed text, where both the exception type and the output gathered before the error
 * are compared. The helpers expectReads, pieces and whatThrows hold the steps that the rows of a
 * table share.
 */
#include "pavocommon/PavoUtil.h"
#include "pavocommon/StrTokens.h"

#include <gtest/gtest.h>

#include <utf8.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <set>
#include <typeinfo>

namespace {

// One text, whether it must be accepted, and the value then expected. The value is ignored when ok
// is false, so rejected rows just carry 0.
template <typename T>
struct ReadCase {
    const char* text;
    bool ok;
    T value;
};

// A rejected text must leave the target as it was.
template <typename T>
void expectReads(const std::vector<ReadCase<T>>& cases, T untouched)
{
    for (const ReadCase<T>& c : cases) {
        SCOPED_TRACE(std::string(typeid(T).name()) + " from \"" + c.text + "\"");
        // Starting from a marker value exposes a reader that stores a partial or wrapped result
        // before it reports failure.
        T out = untouched;
        EXPECT_EQ(c.ok, pavo_util::fromString(out, c.text));
        EXPECT_EQ(c.ok ? c.value : untouched, out);
    }
}

TEST(FromString, UnsignedReadsDecimalThenHex)
{
    // "1a" is not all decimal, so it counts as hex: 1 * 16 + 10 = 26. An empty text and a lone "x"
    // are accepted as 0, while signs, blanks and decimal points are refused. The marker passed
    // last differs from each accepted value, so an untouched target cannot pass for a read one.
    expectReads<unsigned int>(
        {
            {"10", true, 10},
            {"1a", true, 26},          // not all decimal: read as hex
            {"0x1F", true, 31},
            {"0X10", true, 16},
            {"12x", true, 0x12},       // nothing after the x to check; 12 read as hex
            {"x", true, 0},
            {"", true, 0},
            {"ffffffff", true, 0xFFFFFFFFu},
            {"4294967295", true, 4294967295u},
            {"4294967296", false, 0},  // one past the top: not a silent wrap
            {"0x100000000", false, 0},
            {"-1", false, 0},
            {" 5", false, 0},
            {"5 ", false, 0},
            {"1.5", false, 0},
            {"0xg", false, 0},
            {"1x2x3", false, 0},       // a second x after the first is not a digit
        },
        0xDEADBEEFu);
}

TEST(FromString, NarrowAndWideTargetsRejectWhatDoesNotFit)
{
    // Each type is tried at its top value and beyond it, in both notations. 0x10000 needs 17 bits,
    // one more than an unsigned short has.
    expectReads<unsigned short>({{"65535", true, 65535}, {"70000", false, 0}, {"ffff", true, 0xFFFF},
                                 {"0x10000", false, 0}},
                                0x5A5A);
    expectReads<unsigned char>({{"255", true, 255}, {"256", false, 0}, {"ff", true, 255},
                                {"0x100", false, 0}},
                               0x5A);
    // The first row is 2^64 - 1, the largest value. The last has 17 hex digits, one more than 64
    // bits can hold.
    expectReads<unsigned long long>({{"18446744073709551615", true, 18446744073709551615ull},
                                     {"18446744073709551616", false, 0},
                                     {"0xffffffffffffffff", true, 0xFFFFFFFFFFFFFFFFull},
                                     {"1ffffffffffffffff", false, 0}},
                                    7);
    // Decimal text must fit the signed range; hexadecimal text is a bit
    // pattern of the type's width.
    expectReads<int>({{"-3", false, 0}, {"2147483647", true, 2147483647}, {"2147483648", false, 0},
                      {"ffffffff", true, -1}, {"0x7fffffff", true, 0x7FFFFFFF}},
                     42);
    // The low 16 bits of 0x10000f are 15, so a reader that merely narrowed the value would accept
    // this text.
    expectReads<short>({{"32767", true, 32767}, {"32768", false, 0}, {"ffff", true, -1},
                        {"10000f", false, 0}},
                       42);
    // "80" is all decimal digits and stays 80, but "0x80" is the bit pattern 1000 0000, which is
    // -128 in a signed char.
    expectReads<signed char>({{"127", true, 127}, {"128", false, 0}, {"80", true, 80},
                              {"0x80", true, -128}},
                             42);
    expectReads<long long>({{"9223372036854775807", true, 9223372036854775807ll},
                            {"9223372036854775808", false, 0},
                            {"0xffffffffffffffff", true, -1}},
                           42);
}

TEST(FromString, FormatChoosesTheMode)
{
    // "%u" allows decimal only, so "1a" fails and the 9 stays. "%x" forces hex, so "10" gives 16
    // although it would also read as decimal.
    unsigned int out = 9;
    EXPECT_FALSE(pavo_util::fromString(out, "1a", "%u"));
    EXPECT_EQ(9u, out);
    EXPECT_TRUE(pavo_util::fromString(out, "10", "%x"));
    EXPECT_EQ(16u, out);
}

TEST(ToString, IntegersAreDecimal)
{
    EXPECT_EQ("-5", pavo_util::toString(-5));
    // The char types must print as numbers, not as characters.
    EXPECT_EQ("-1", pavo_util::toString(static_cast<signed char>(-1)));
    EXPECT_EQ("200", pavo_util::toString(static_cast<unsigned char>(200)));
    EXPECT_EQ("4294967295", pavo_util::toString(4294967295u));
    EXPECT_EQ("-32768", pavo_util::toString(static_cast<short>(-32768)));
    EXPECT_EQ("18446744073709551615", pavo_util::toString(18446744073709551615ull));
    // The lowest 64-bit value has no positive counterpart in its type, so code that negated it
    // before printing would overflow.
    EXPECT_EQ("-9223372036854775808", pavo_util::toString(static_cast<long long>(INT64_MIN)));
    EXPECT_EQ("123", pavo_util::toString(123ul));
    EXPECT_EQ("-123", pavo_util::toString(-123l));
}

TEST(ToString, FloatingTextReadsBackUnchanged)
{
    // A float gets 9 significant digits and a double 17, with trailing zeros kept: 100.0 has three
    // digits before the point and fourteen after. The long double is expected to print like the
    // double.
    EXPECT_EQ("1.00000000", pavo_util::toString(1.0f));
    EXPECT_EQ("0.100000001", pavo_util::toString(0.1f));
    EXPECT_EQ("0.10000000000000001", pavo_util::toString(0.1));
    EXPECT_EQ("100.00000000000000", pavo_util::toString(100.0));
    EXPECT_EQ("0.10000000000000001", pavo_util::toString(0.1L));

    // Includes the ends of the normal range and a subnormal, 1e-40f. 16777217 is 2^24 + 1, which a
    // float cannot hold, so the literal is already rounded before it is printed.
    const float floats[] = {0.1f, 1.0f / 3, FLT_MIN, FLT_MAX, -FLT_MAX, 16777217.0f, 1e-40f};
    for (float f : floats) {
        SCOPED_TRACE(f);
        EXPECT_EQ(f, std::strtof(pavo_util::toString(f).c_str(), nullptr));
    }
    // The same idea for double: 9007199254740993 is 2^53 + 1, and the last two values are the
    // smallest and the largest subnormal.
    const double doubles[] = {0.1, 1.0 / 3, DBL_MIN, DBL_MAX, -DBL_MAX, 9007199254740993.0,
                              4.9e-324, 2.2250738585072009e-308};
    for (double d : doubles) {
        SCOPED_TRACE(d);
        // Exact equality is meant: with too few digits the text could read back as a neighbouring
        // value.
        EXPECT_EQ(d, std::strtod(pavo_util::toString(d).c_str(), nullptr));
    }
}

TEST(ToString, RoundTripFormat)
{
    // The digit count fits 2 plus the whole part of bits * 0.30103, the decimal digits per bit. 24
    // bits give 7.2, so 9; 53 give 15.95, so 17; 64 give 19.3, so 21. The # flag is what keeps
    // trailing zeros.
    EXPECT_EQ("%#.9g", pavo_util::requiredFormatForRoundTrip(24));
    EXPECT_EQ("%#.17g", pavo_util::requiredFormatForRoundTrip(53));
    EXPECT_EQ("%#.2g", pavo_util::requiredFormatForRoundTrip(0));
    EXPECT_EQ("%#.21g", pavo_util::requiredFormatForRoundTrip(64));
}

TEST(Uuid, GroupsOfLowerCaseHexAndNoRepeats)
{
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string id = pavo_util::generateUUID();
        // 32 hex digits and 4 dashes, in groups of 8, 4, 4, 4 and 12, which puts the dashes at the
        // indexes tested below.
        ASSERT_EQ(36u, id.size()) << id;
        for (size_t k = 0; k < id.size(); ++k) {
            if (k == 8 || k == 13 || k == 18 || k == 23)
                EXPECT_EQ('-', id[k]) << id;
            else
                EXPECT_NE(nullptr, strchr("0123456789abcdef", id[k])) << id;
        }
        // insert reports false in second when the set already holds the id.
        EXPECT_TRUE(seen.insert(id).second) << "repeated " << id;
    }
}

TEST(Uuid, DoesNotFollowTheProcessSeed)
{
    // The same seed is set before both calls, so ids drawn from rand() would come out equal.
    srand(1);
    const std::string first = pavo_util::generateUUID();
    srand(1);
    EXPECT_NE(first, pavo_util::generateUUID());
}

TEST(StringCleanUp, TrimReplaceRemove)
{
    struct TrimCase {
        const char* in;
        const char* out;
    };
    // trimString cuts blanks, tabs, carriage returns and line feeds, but leaves vertical tabs and
    // form feeds. In the last row the outer blanks go and the form feeds stay.
    // StrTokens::trimWhiteSpace cuts all six.
    const TrimCase trims[] = {
        {"\tx \r\n", "x"}, {"   ", ""}, {"", ""}, {"\vx", "\vx"}, {"a b", "a b"}, {" \fx\f ", "\fx\f"},
    };
    for (const TrimCase& c : trims) {
        std::string s = c.in;
        pavo_util::trimString(s);
        EXPECT_EQ(c.out, s);
    }

    std::string s = " a\tb\nc ";
    // The result is the number of characters removed: two blanks, a tab and a line feed. Unlike
    // trimString, this one also takes \v and \f, as the next case shows.
    EXPECT_EQ(4u, pavo_util::removeWhitespace(s));
    EXPECT_EQ("abc", s);
    s = "\v\f\r";
    EXPECT_EQ(3u, pavo_util::removeWhitespace(s));
    EXPECT_EQ("", s);

    s = "a.b.c";
    EXPECT_EQ(2u, pavo_util::replaceAll(s, '.', '/'));
    EXPECT_EQ("a/b/c", s);
    // Replacing a character by itself still counts its matches, and must come to an end.
    EXPECT_EQ(2u, pavo_util::replaceAll(s, '/', '/'));
    EXPECT_EQ("a/b/c", s);
}

std::vector<std::string> pieces(const StrTokens& t)
{
    // A plain vector lets EXPECT_EQ compare the whole list at once.
    return std::vector<std::string>(t.begin(), t.end());
}

TEST(StrTokens, DropsEmptyPieces)
{
    using V = std::vector<std::string>;
    EXPECT_EQ((V{"a", "b"}), pieces(StrTokens("a,,b", ',', false)));
    EXPECT_EQ((V{"a", "b"}), pieces(StrTokens(" a , b ,", ',', true)));
    EXPECT_EQ((V{" a ", " b "}), pieces(StrTokens(" a , b ,", ',', false)));
    EXPECT_EQ((V{"a"}), pieces(StrTokens(",a,", ',', false)));
    // The pieces are a blank, a tab and "x"; trimming empties the first two, so they are dropped.
    EXPECT_EQ((V{"x"}), pieces(StrTokens(" ,\t,x", ',', true)));
    EXPECT_EQ(0u, StrTokens("", ',', false).size());

    const StrTokens t("one two", ' ', false);
    EXPECT_TRUE(t.contains("two"));
    EXPECT_FALSE(t.contains("Two"));
    EXPECT_FALSE(t.contains("tw"));
}

TEST(WideString, Utf8ToUtf16AndBack)
{
    struct Case {
        const char* utf8;
        std::wstring utf16;
    };
    // U+1F600 less 0x10000 is 0xF600: its upper ten bits, 0x3D, give D83D and its lower ten,
    // 0x200, give DE00. U+10FFFF is the last code point and yields the last possible pair. U+FFFD
    // must convert, although its neighbours U+FFFE and U+FFFF are refused further down.
    const Case cases[] = {
        {"", L""},
        {"abc", L"abc"},
        {"\xC3\xA9", std::wstring(1, 0xE9)},                             // é
        {"\xE2\x82\xAC", std::wstring(1, 0x20AC)},                       // €
        {"\xEF\xBF\xBD", std::wstring(1, 0xFFFD)},
        {"\xF0\x9F\x98\x80", std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)}},   // U+1F600
        {"\xF4\x8F\xBF\xBF", std::wstring{wchar_t(0xDBFF), wchar_t(0xDFFF)}},   // U+10FFFF
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(c.utf16, pavo_util::toWideString(c.utf8));
        EXPECT_EQ(c.utf8, pavo_util::fromWideString(c.utf16));
    }
    // Only the low 16 bits of a wide character count.
    EXPECT_EQ("A", pavo_util::fromWideString(std::wstring(1, wchar_t(0x10041))));
}

// The outcome of a conversion as a plain value; Nothing means it returned normally.
enum class Thrown { InvalidUtf8, NotEnoughRoom, InvalidCodePoint, InvalidUtf16, Nothing };

// Runs the conversion and maps the exception type to a Thrown value. An exception of another type
// is not caught here and so reaches the test framework.
template <typename F>
Thrown whatThrows(F convert)
{
    try {
        convert();
    } catch (const utf8::invalid_utf8&) {
        return Thrown::InvalidUtf8;
    } catch (const utf8::not_enough_room&) {
        return Thrown::NotEnoughRoom;
    } catch (const utf8::invalid_code_point&) {
        return Thrown::InvalidCodePoint;
    } catch (const utf8::invalid_utf16&) {
        return Thrown::InvalidUtf16;
    }
    return Thrown::Nothing;
}

TEST(WideString, RejectsMalformedTextAndKeepsWhatCameBefore)
{
    struct Case {
        const char* name;
        std::string utf8;
        Thrown thrown;
    };
    // Each text starts with a good "ok", so the error comes after some output. C0 AF is "/" in two
    // bytes instead of one, E2 82 lacks the third byte of its sequence, ED A0 80 encodes U+D800,
    // and F4 90 80 80 encodes U+110000.
    const Case fromUtf8[] = {
        {"stray trail byte", "ok\x80", Thrown::InvalidUtf8},
        {"overlong slash", "ok\xC0\xAF", Thrown::InvalidUtf8},
        {"cut sequence", "ok\xE2\x82", Thrown::NotEnoughRoom},
        {"encoded surrogate", "ok\xED\xA0\x80", Thrown::InvalidCodePoint},
        {"beyond U+10FFFF", "ok\xF4\x90\x80\x80", Thrown::InvalidCodePoint},
        {"U+FFFE", "ok\xEF\xBF\xBE", Thrown::InvalidCodePoint},
        {"U+FFFF", "ok\xEF\xBF\xBF", Thrown::InvalidCodePoint},
    };
    for (const Case& c : fromUtf8) {
        SCOPED_TRACE(c.name);
        // The mark shows that the conversion appends: the old content and the good characters must
        // both be there after the throw.
        std::wstring out = L">";
        EXPECT_EQ(c.thrown, whatThrows([&] { pavo_util::toWideString(c.utf8, out); }));
        EXPECT_EQ(L">ok", out);
    }

    struct WideCase {
        const char* name;
        std::wstring wide;
        Thrown thrown;
    };
    // A lead unit (D800 to DBFF) must be followed by a trail unit (DC00 to DFFF). The first four
    // rows break that rule; the last two are single units that the conversion refuses as code
    // points.
    const WideCase fromUtf16[] = {
        {"lone trail", std::wstring{L'o', L'k', wchar_t(0xDC00)}, Thrown::InvalidUtf16},
        {"lead at end", std::wstring{L'o', L'k', wchar_t(0xD800)}, Thrown::InvalidUtf16},
        {"lead then letter", std::wstring{L'o', L'k', wchar_t(0xD800), L'a'}, Thrown::InvalidUtf16},
        {"two leads", std::wstring{L'o', L'k', wchar_t(0xD800), wchar_t(0xD800)}, Thrown::InvalidUtf16},
        {"U+FFFE", std::wstring{L'o', L'k', wchar_t(0xFFFE)}, Thrown::InvalidCodePoint},
        {"U+FFFF", std::wstring{L'o', L'k', wchar_t(0xFFFF)}, Thrown::InvalidCodePoint},
    };
    for (const WideCase& c : fromUtf16) {
        SCOPED_TRACE(c.name);
        std::string out = ">";
        EXPECT_EQ(c.thrown, whatThrows([&] { pavo_util::fromWideString(c.wide, out); }));
        // In the "lead then letter" row this also shows that the "a" after the broken lead is not
        // written.
        EXPECT_EQ(">ok", out);
    }
}

} // namespace

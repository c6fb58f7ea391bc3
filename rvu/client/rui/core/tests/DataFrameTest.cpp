// The data-frame header: its length arithmetic, reading it back, and the
// first four bytes a receiver checks before it reads the rest.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "DataFrame.h"
#include "Parser.h"

namespace {

using pavo_rui::DataFrame;
using pavo_rui::Parser;

TEST(DataFrameHeader, LengthCountsTheWholeLine)
{
    // The four leading digits count themselves, the blanks and the CR LF: for the first row 4 + 1
    // + 5 + 1 + 1 + 1 + 1 + 2 = 16. The last row takes token and length past the signed 32-bit
    // range.
    struct Case { const char* name; uint32_t token; uint32_t length; const char* line; };
    const Case cases[] = {
        {"Hello", 0, 1, "0016 Hello 0 1\r\n"},
        {"Hello", 0, 4, "0016 Hello 0 4\r\n"},
        {"TenLetters", 123, 65536, "0027 TenLetters 123 65536\r\n"},
        {"Write", 4294967, 0, "0022 Write 4294967 0\r\n"},
        {"Read", 2147483648u, 4294967295u, "0033 Read 2147483648 4294967295\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        DataFrame frame;
        frame.name = c.name;
        frame.token = c.token;
        frame.length = c.length;
        const std::string line = Parser::createDataFrame(&frame);
        EXPECT_EQ(c.line, line);
        // The reader is given no size, so the caller must have four bytes at hand.
        EXPECT_EQ(line.size(), static_cast<size_t>(Parser::readDataHeaderLength(line.data())));

        // No length is passed here either; the string must end in a NUL.
        const DataFrame back = Parser::parseDataFrame(reinterpret_cast<const uint8_t*>(line.c_str()));
        EXPECT_EQ(c.name, back.name);
        EXPECT_EQ(c.token, back.token);
        EXPECT_EQ(c.length, back.length);
    }
    EXPECT_EQ("", Parser::createDataFrame(nullptr));
}

TEST(DataFrameHeader, ReadsWhatItCanOfAMalformedLine)
{
    // The leading count is not held against the line: the second row says 16 but has 14
    // characters. Fields are taken by position, so the unreadable "zz!" leaves the token 0 while
    // the 9 behind it is still read as the length.
    struct Case { const char* line; const char* name; uint32_t token; uint32_t length; };
    const Case cases[] = {
        {"0018 Write 7 0x10\r\n", "Write", 7, 16},
        {"0016 Hello 0 1", "Hello", 0, 1},          // CR LF already cut off
        {"0012 Hello 5\r\n", "Hello", 5, 0},        // a missing field stays 0
        {"0011 Hello\r\n", "Hello", 0, 0},
        {"0016 Hello 0 -1\r\n", "Hello", 0, 0},     // unreadable numbers stay 0
        {"0016 Hello zz! 9\r\n", "Hello", 0, 9},
        {"0016", "", 0, 0},
        {"", "", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const DataFrame frame = Parser::parseDataFrame(reinterpret_cast<const uint8_t*>(c.line));
        EXPECT_EQ(c.name, frame.name);
        EXPECT_EQ(c.token, frame.token);
        EXPECT_EQ(c.length, frame.length);
    }
    // A null line gives a frame with an empty name rather than a failure.
    EXPECT_EQ("", Parser::parseDataFrame(nullptr).name);
}

TEST(DataFrameHeader, LengthOutsideTheHeaderAreaIsUnreadable)
{
    // Lengths from 9 to 63 are accepted. All four characters must be digits, so " 16 " is refused
    // although a lenient number parser would read 16 from it.
    struct Case { const char* digits; int length; };
    const Case cases[] = {
        {"0016", 16},
        {"0009", 9},
        {"0063", 63},   // with its NUL, just fits the 64-byte area
        {"0008", -1},
        {"0000", -1},
        {"0064", -1},
        {"9999", -1},
        {"16\r\n", -1},
        {" 16 ", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.digits);
        EXPECT_EQ(c.length, Parser::readDataHeaderLength(c.digits));
    }
}

} // namespace

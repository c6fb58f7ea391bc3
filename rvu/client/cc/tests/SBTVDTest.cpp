// The ISDB-Tb caption decoder fed PES packets and statement bodies written
// from the caption coding's tables: the transport layers and their broken
// lengths, the three character tables and their invocations, the control
// functions and cursor moves at the grid's edges, the carry-over between
// bodies, and recovery from a renderer check that fails.

#include "SBTVDBox.h"

#include "CaptionPipeline.h"
#include "CaptionRenderingHandler.h"

#include "StatusManager.h"
#include "StatusNames.h"
#include "directcdi/StreamDefinition.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <thread>

using namespace cc_test;
using Rows = std::vector<std::string>;
using pavo_cc::GridPoint;

namespace {

// Codes below 0x20 and from 0x80 up lie outside the printable ASCII that text() yields, so a body
// can mix them with text. Parameters follow in the bodies, mostly as 0x40 plus a number.
constexpr uint8_t ESC = 0x1B, APB = 0x08, APF = 0x09, APD = 0x0A, APU = 0x0B, APR = 0x0D, PAPF = 0x16, APS = 0x1C,
                  SS2 = 0x19, SS3 = 0x1D, LS0 = 0x0F, LS1 = 0x0E, CAN = 0x18, CS = 0x0C, SZX = 0x8B, SSZ = 0x88,
                  NSZ = 0x8A, MACRO = 0x95, RPC = 0x98, CSI = 0x9B, TIME = 0x9D;

// Each byte becomes two digits and a space, which with the closing zero fills the four chars of
// the buffer exactly. The result ends in a space, so a trace can append words directly.
std::string hex(const Bytes& bytes)
{
    std::string s;
    char one[4];
    for (uint8_t b : bytes) {
        snprintf(one, sizeof one, "%02X ", unsigned(b));
        s += one;
    }
    return s;
}

} // namespace

using SBTVDTransport = SBTVDBox;

// The two leading bytes do not begin the 00 00 01 prefix, so they are skipped one at a time, each
// with its own log line, yet they still count in the returned size. Both packets land on one row
// with a blank between them: the end of a body also ends its word.
TEST_F(SBTVDTransport, StuffingIsSkippedAndEveryPacketOfABlockIsDecodedInOrder)
{
    const Bytes first = bodyPacket(text("AB")), second = bodyPacket(text("CD"));
    const Bytes block = Bytes{0x12, 0x34} + first + second;
    EXPECT_EQ(int(block.size()), send(block));
    EXPECT_EQ(Rows{"AB CD"}, screen());
    EXPECT_EQ(1u, count(6, "Dumping Stuffing Character 12"));
    EXPECT_EQ(1u, count(6, "Dumping Stuffing Character 34"));
}

// handleData reports a whole block as consumed when the decoder is not running, so a caller does
// not offer the same bytes again. reset() alone leaves the decoder stopped; start() must follow
// it, which is the order startDecoder() uses.
TEST_F(SBTVDTransport, WhileStoppedOrAfterResetABlockCountsAsConsumedAndDrawsNothing)
{
    const Bytes packet = bodyPacket(text("AB"));
    mDecoder->stop();
    EXPECT_EQ(int(packet.size()), send(packet));
    startDecoder();
    mDecoder->reset();
    EXPECT_FALSE(mDecoder->isRunning());
    EXPECT_EQ(int(packet.size()), send(packet));
    EXPECT_EQ(Rows{}, screen());
    mDecoder->start();
    send(packet);
    EXPECT_EQ(Rows{"AB"}, screen());
}

TEST_F(SBTVDTransport, AHeaderByteThatDiffersIsNamedAndTheBlockDropped)
{
    struct Case {
        size_t offset;
        uint8_t value;
        const char* line;
    };
    // Offsets count from the 00 of the start code. Bytes 0 to 5 are prefix, stream id and length,
    // 6 to 8 settings, 9 to 13 the PTS, 14 the 0x8E, 15 to 30 private data, and 31 to 34 the fixed
    // bytes ahead of the data group at 35. A change in pes() that shifts these fields must shift
    // the offsets here too.
    const Case cases[] = {
        {3, 0xC0, "Invalid SBTVD StreamID value [C0] at Byte 3.  It should be BD."},
        {6, 0x84, "Invalid SBTVD Settings B0 value [84] at Byte 6.  It should be 80."},
        {14, 0x80, "Invalid SBTVD Settings B2 value [80] at Byte 14.  It should be 8E."},
        {31, 0x00, "Invalid Stuffing Byte value [00] at Byte 31.  It should be FF."},
        {32, 0x81, "Invalid Data Identifier value [81] at Byte 32.  It should be 80."},
        {34, 0xF1, "Invalid Reserved / Header Length value [F1] at Byte 34.  It should be F0."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        startDecoder();
        Bytes block = bodyPacket(text("AB"));
        block[c.offset] = c.value;
        // The intact second packet shows how far the drop reaches: with a bad header the packet
        // length is not used to find the next packet, so CD goes too, and the full block size is
        // still returned.
        block = block + bodyPacket(text("CD"));
        EXPECT_EQ(int(block.size()), send(block));
        EXPECT_EQ(Rows{}, screen());
        EXPECT_EQ(1u, count(6, c.line));
        EXPECT_TRUE(logged(1, "Dropping SBTVD data due to invalid header.  Can not parse packet length."));
    }
}

TEST_F(SBTVDTransport, OnlyStatementDataGroupsAndStatementBodiesAreDrawn)
{
    struct Case {
        Bytes packet;
        Rows shown;
    };
    const Bytes units = dataUnit(text("AB"));
    // The id is shifted left by two in the group's first byte, so 0x21 travels as 0x84. Ids 0x00
    // and 0x20 are taken as management data, 0x01 and 0x21 as statements. In the last case the
    // unit takes 5 + 4 = 9 bytes of a loop of 10; the odd byte makes the decoder give up the
    // statement, and even the complete unit before it is not drawn.
    const Case cases[] = {
        {pes(dataGroup(statement(units), 0x00)), {}},
        {pes(dataGroup(statement(units), 0x20)), {}},
        {pes(dataGroup(statement(units), 0x01)), {"AB"}},
        {pes(dataGroup(statement(units), 0x21)), {"AB"}},
        {pes(dataGroup(statement(dataUnit(text("AB"), 0x30)))), {}},
        {pes(dataGroup(statement(dataUnit(text("ABCD")) + Bytes{0x00}))), {}},
    };
    for (const Case& c : cases) {
        // Byte 35 is the first byte of the data group, right after the 35 bytes that pes() puts in
        // front.
        SCOPED_TRACE(hex(Bytes(c.packet.begin() + 35, c.packet.begin() + 36)));
        startDecoder();
        send(c.packet);
        EXPECT_EQ(c.shown, screen());
    }
    EXPECT_EQ(1u, count(6, "TODO:  Parse Caption Management Data [00]"));
    EXPECT_EQ(1u, count(6, "TODO:  Parse Caption Management Data [20]"));
    EXPECT_EQ(1u, count(6, "Unhandled Parameter Type [30]"));
    EXPECT_EQ(1u, count(1, "unparsed data - aborting, length[10], duSize[4]"));
}

TEST_F(SBTVDTransport, ATimedStatementIsReadPastItsPresentationTime)
{
    for (uint8_t timeMode : {1, 2}) {
        startDecoder();
        // statement() writes time mode 0 only, so this one is built by hand. The mode sits in the
        // top two bits, giving 0x7F and 0xBF, and five time bytes stand between it and the loop
        // length. Reading the loop length right after the first byte would give a wrong size. The
        // text is on screen when send() returns, so the time is not waited for.
        Bytes s{uint8_t(timeMode << 6 | 0x3F), 0x00, 0x00, 0x10, 0x00, 0x0F};
        const Bytes units = dataUnit(text("AB"));
        put24(s, uint32_t(units.size()));
        send(pes(dataGroup(s + units)));
        EXPECT_EQ(Rows{"AB"}, screen()) << unsigned(timeMode);
    }
}

// Lengths from the stream are held to the bytes that are there: nothing is
// read beyond the packet, the broken statement goes, and the next packet
// decodes.
TEST_F(SBTVDTransport, MutatedLengthsDropTheStatementAndTheNextPacketDecodes)
{
    // With two characters the unit is 5 + 2 = 7 bytes, the statement 4 + 7 = 11, the data group 5
    // + 11 + 2 = 18, the PES length 18 + 29 = 47 and the packet 53 bytes. The lengths in the cases
    // below are chosen against these numbers.
    const Bytes good = bodyPacket(text("AB"));
    // Offsets in the packet: PES length 4, group size 38, loop length 41,
    // unit size 46.
    struct Case {
        const char* what;
        std::vector<std::pair<size_t, uint8_t>> changes;
        int cut;             // bytes taken off the end of the block
        bool drawn;
        int level;
        const char* line;
    };
    // Loop and group sizes that are too large are cut to what the packet holds, so AB is still
    // drawn. A unit size is not cut: it must fit the loop, so 3 in a loop of 7 fails because 5 + 3
    // = 8. PES length 36 leaves 36 - 29 = 7 bytes, a group header and CRC with no statement; 40
    // leaves room for a statement header without units.
    const Case cases[] = {
        {"loop length 0", {{41, 0}, {42, 0}, {43, 0}}, 0, false, 1, "unparsed data - aborting, length[0], duSize[0]"},
        {"loop length 4", {{43, 4}}, 0, false, 1, "unparsed data - aborting, length[4], duSize[0]"},
        {"loop length one short", {{43, 6}}, 0, false, 1, "unparsed data - aborting, length[6], duSize[2]"},
        {"loop length beyond the packet", {{41, 0xFF}, {42, 0xFF}, {43, 0xFF}}, 0, true, 0, nullptr},
        {"unit size 0", {{48, 0}}, 0, false, 1, "unparsed data - aborting, length[7], duSize[0]"},
        {"unit size one more", {{48, 3}}, 0, false, 1, "unparsed data - aborting, length[7], duSize[3]"},
        {"unit size beyond the packet", {{46, 0xFF}, {47, 0xFF}, {48, 0xFF}}, 0, false, 1,
         "unparsed data - aborting, length[7], duSize[16777215]"},
        {"group size beyond the packet", {{38, 0xFF}, {39, 0xFF}}, 0, true, 0, nullptr},
        {"PES length of a group of 7 bytes", {{4, 0}, {5, 36}}, 0, false, 1, "incomplete packet - unhandled case"},
        {"PES length of a statement of 4 bytes", {{4, 0}, {5, 40}}, 0, false, 1, "incomplete packet - unhandled case"},
        {"PES length 0", {{4, 0}, {5, 0}}, 0, false, 1, "incomplete packet - unhandled case"},
        {"PES packet cut short", {}, 2, false, 2, "have not received entire PES packet"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        startDecoder();
        Bytes block = good;
        for (const auto& change : c.changes)
            block[change.first] = change.second;
        block.resize(block.size() - size_t(c.cut));
        // Several cases share the "incomplete packet" line, so the check is that this case adds
        // exactly one, not that the line occurs once in the test.
        const size_t errorsBefore = c.line ? count(c.level, c.line) : 0;
        send(block);
        EXPECT_EQ(c.drawn ? Rows{"AB"} : Rows{}, screen());
        if (c.line) {
            EXPECT_EQ(errorsBefore + 1, count(c.level, c.line));
        }
        // The decoder is not restarted before this packet, so it shows that a broken length leaves
        // no state behind that would spoil the next packet.
        send(bodyPacket(text("CD")));
        EXPECT_EQ(c.drawn ? Rows{"AB CD"} : Rows{"CD"}, screen());
    }
}

TEST_F(SBTVDTransport, AShortOrCutBlockReportsWhatWasConsumed)
{
    // The bytes open with 00 00 01, so they are not passed over as stuffing; the block is refused
    // for being too short to hold a PES header.
    Bytes tiny(10, 0x00);
    tiny[2] = 0x01;
    EXPECT_EQ(10, send(tiny));
    EXPECT_TRUE(logged(1, "Length of data received is insufficent for a PES packet[10]"));

    const Bytes whole = bodyPacket(text("AB"));
    Bytes block = whole + bodyPacket(text("CD"));
    // Only the last CRC byte is missing, yet the second packet is not decoded. The return value
    // covers the first packet alone, so it tells the caller where the unconsumed bytes begin.
    block.pop_back();
    EXPECT_EQ(int(whole.size()), send(block));
    EXPECT_TRUE(logged(1, "dropping bytes - this should NEVER happen!!!"));
    EXPECT_EQ(Rows{"AB"}, screen());
}

using SBTVDCharacters = SBTVDBox;

TEST_F(SBTVDCharacters, TablesInvocationsShiftsAndRepeats)
{
    struct Case {
        const char* what;
        Bytes body;
        Rows shown;
    };
    // Every case starts from the state after a restart: alphanumeric in GL, Latin in GR. Byte 0x5C
    // tells the GL tables apart, since it is a yen sign in the alphanumeric set and a backslash in
    // Latin. A code without a character in the active table is left out and decoding goes on. A
    // repeat count is the parameter less 0x40, so 0x43 draws the next character three times. For
    // an unknown function only the introducing byte is dropped, so its would-be parameters appear
    // as text.
    const Case cases[] = {
        {"alphanumeric GL", text("AB"), {"AB"}},
        {"yen, overline and block of the alphanumeric set", {0x5C, 0x7E, 0x7F}, {"¥¯█"}},
        {"Latin GR", {0xE9, 0xA4, 0xBC, 0xC7}, {"é€ŒÇ"}},
        {"GR alphanumeric has no upper half", {ESC, '~', 0xE9, 'A'}, {"A"}},
        {"GR special", {ESC, '|', 0xE9, 'A'}, {"A"}},
        {"GR Latin again", {ESC, '~', ESC, '}', 0xE9}, {"é"}},
        {"GL Latin leaves out asterisk and low line", {ESC, 'n', 0x2A, 0x5F, 0x5C, 'A'}, {"\\A"}},
        {"GL special", {ESC, 'o', 0x21, 0x4B, 0x30}, {"♪⅞○"}},
        {"locking shifts", {LS1, 0x5C, ESC, 'n', LS0, 0x5C}, {"¥¥"}},
        {"SS3 for one character", {SS3, 0x21, 0x21}, {"♪!"}},
        {"SS2 for one character", {SS2, 0x5C, 0x5C}, {"\\¥"}},
        {"RPC repeats a character", {RPC, 0x43, 'A', 'B'}, {"AAAB"}},
        {"RPC does not repeat a digit", {RPC, 0x43, '1', 'A'}, {"1A"}},
        {"a C0 code drops the repeat", {RPC, 0x43, 0x00, 'A'}, {"A"}},
        {"an undefined control byte", {0x96, 'A'}, {"A"}},
        {"designations are read past", {ESC, 0x24, 0x29, 0x42, 'A', ESC, 0x28, 0x4A, 'B'}, {"AB"}},
        {"DRCS designations are read past", {ESC, 0x28, 0x20, 0x41, ESC, 0x24, 0x29, 0x20, 0x42, 'A'}, {"A"}},
        {"an unknown escape drops only ESC", {ESC, 0x41, 0x42, 0x43, 0x44}, {"ABCD"}},
        {"a macro is read past", {MACRO, 0x40, 'a', 'b', 'c', MACRO, 0x4F, 'A'}, {"A"}},
        {"time control set mode", {TIME, 0x28, 0x41, 'B'}, {"B"}},
        {"time control set mode, bad mode", {TIME, 0x28, 0x50, 'B'}, {"B"}},
        {"a time value", {TIME, 0x29, '1', '2', ';', '3', '4', 0x20, 0x40, 'X'}, {"X"}},
        {"an unknown time code drops only TIME", {TIME, 0x41}, {"A"}},
        {"an unmapped control sequence", {CSI, 0x31, 0x70, 'A'}, {"A"}},
        {"colour, size, flashing, conceal, polarity, lining, highlight",
         {0x81, 0x89, 0x90, 0x41, 0x91, 0x40, 0x92, 0x20, 0x40, 0x93, 0x40, 0x9A, 0x97, 0x40, 0x99, 'A'},
         {"A"}},
        {"the writing mode draws as ever", {0x94, 'D', 'A', 0x94, '@'}, {"A"}},
        {"BEL, RS and US draw nothing", {0x07, 0x1E, 0x1F, 'A'}, {"A"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        startDecoder();
        body(c.body);
        EXPECT_EQ(c.shown, screen());
        // Each body holds complete functions, so nothing may wait for more bytes. A parser that
        // asks for one parameter too many shows up here even when the text is right.
        EXPECT_EQ(0, mDecoder->carriedBytes());
    }
    // startDecoder() does not clear the collected log, so these lines, produced by different cases
    // above, can be checked together after the loop.
    EXPECT_TRUE(logged(6, "drawCharacter is Invalid"));
    EXPECT_TRUE(logged(6, "Received Unimplemented ESC Param [41]"));
    EXPECT_TRUE(logged(6, "invalid parameter 2 in time control set mode: 50"));
    EXPECT_TRUE(logged(6, "invalid - dumping time code data"));
    EXPECT_TRUE(logged(2, "unmapped final character flag"));
    EXPECT_TRUE(logged(6, "This code [96] should have been a defined C0 or C1 control code"));
}

TEST_F(SBTVDCharacters, RepeatToTheEndOfTheLineStopsAfterAHundred)
{
    moveTo(40, 3);
    // A count of zero, 0x40, asks for a repeat to the line's end, but the repeat does not stop
    // there. From column 40 it fills 13 cells of row 3 (columns 40 to 52), then 53 of row 4, and
    // the remaining 34 go to row 5, which makes the hundred.
    body({RPC, 0x40, 'A'});
    int as = 0;
    for (int32_t row = 0; row < 15; ++row)
        for (int32_t column = 0; column < 54; ++column)
            as += cell(column, row) == 'A';
    EXPECT_EQ(100, as);
}

// The decoder's lines are 54 characters; the last column is never drawn.
TEST_F(SBTVDCharacters, ACharacterInTheLastColumnGoesToTheNextRowAndTheLastRowRollsUp)
{
    // The string has 54 digits: the first 53 fill columns 0 to 52 and the last one, a 4, moves to
    // the next row.
    const std::string line = "123456789012345678901234567890123456789012345678901234";
    moveTo(0, 3);
    body(text(line));
    EXPECT_EQ((Rows{line.substr(0, 53), line.substr(53)}), screen());
    EXPECT_EQ(1u, count(2, "Ran out of space before command to move down"));

    startDecoder();
    moveTo(0, 14);
    body(text("Q"));
    // Y takes column 52, and Z would fall in column 53 of the last row. There is no row below, so
    // the rows roll up: Q and Y move to row 13 and Z starts row 14 at column 0.
    moveTo(52, 14);
    body(text("YZ"));
    EXPECT_EQ((Rows{"Q" + std::string(51, ' ') + "Y", "Z"}), screen());
    EXPECT_EQ('Q', cell(0, 13));
    EXPECT_EQ('Z', cell(0, 14));
}

// A row written up to its last drawable column has no room for the space
// that ends its last word: it shows all the same.
TEST_F(SBTVDCharacters, ARowWrittenToItsEndIsDrawn)
{
    // Counts the pixels of one caption row that are not fully zero, over the whole window width.
    // screen() reads the renderer, so it would report the text even if it had not been painted;
    // only the window's memory shows the drawing. The row's band starts at the top of the safe
    // area plus row times row height.
    const auto inked = [&](int32_t row) {
        const pavo_rendering::Rect safe = mRenderer->getSafeCaptioningArea();
        const uint32_t height = mRenderer->rowHeight();
        pavo_rendering::testing::MemoryBuffer& pixels = mWindow->buffer();
        uint32_t count = 0;
        for (uint32_t y = uint32_t(safe.y) + uint32_t(row) * height; y < uint32_t(safe.y) + (row + 1) * height; ++y)
            for (uint32_t x = 0; x < pixels.width(); ++x) {
                const uint8_t* p = pixels.pixel(x, y);
                count += (p[0] | p[1] | p[2] | p[3]) != 0;
            }
        return count;
    };
    moveTo(0, 3);
    body(text(std::string(53, 'W')));
    EXPECT_EQ(Rows{std::string(53, 'W')}, screen());
    EXPECT_GT(inked(3), 0u);
}

using SBTVDControl = SBTVDBox;

// Where the next character lands after a control function, from a given
// cursor; the grid is the decoder's 54 x 15.
TEST_F(SBTVDControl, CursorMovesAtTheGridsEdges)
{
    struct Case {
        const char* what;
        GridPoint from;
        Bytes body;
        GridPoint at;
    };
    // APS takes the row first and then the column, each less 0x40: 0x45 0x4A is row 5, column 10.
    // ACPS takes them as decimal digits in the other order, so "1;2" is column 1, row 2. A row
    // beyond the grid in APS becomes row 0, while ACPS off the grid leaves the cursor alone. Moves
    // off the last row wrap to row 0 and do not roll the text up, unlike a character written past
    // the end.
    const Case cases[] = {
        {"APS", {7, 7}, {APS, 0x45, 0x4A}, {10, 5}},
        {"APS below the grid", {7, 7}, {APS, 0x50, 0x42}, {2, 0}},
        {"APS to the last row", {7, 7}, {APS, 0x4E, 0x40}, {0, 14}},
        {"APB", {5, 3}, {APB}, {4, 3}},
        {"APB at the first column", {0, 3}, {APB, APB}, {52, 2}},
        {"APB at the origin", {0, 0}, {APB, APB}, {52, 14}},
        {"APF", {5, 3}, {APF}, {6, 3}},
        {"APF from the last column", {52, 4}, {APF, APF}, {0, 5}},
        {"APF from the last column of the last row", {52, 14}, {APF, APF}, {0, 0}},
        {"PAPF", {0, 2}, {PAPF, 0x43}, {3, 2}},
        {"PAPF over the line's end", {50, 2}, {PAPF, 0x45}, {1, 3}},
        {"APR", {7, 3}, {APR}, {0, 4}},
        {"APR on the last row", {7, 14}, {APR}, {0, 0}},
        {"APU", {7, 3}, {APU}, {7, 2}},
        {"APU on the first row", {7, 0}, {APU}, {7, 14}},
        {"APD", {7, 3}, {APD}, {7, 4}},
        {"APD on the last row", {7, 14}, {APD}, {7, 0}},
        {"ACPS", {7, 7}, {CSI, 0x31, 0x3B, 0x32, 0x20, 0x61}, {1, 2}},
        {"ACPS to the last cell", {7, 7}, {CSI, 0x35, 0x32, 0x3B, 0x31, 0x34, 0x20, 0x61}, {52, 14}},
        {"ACPS off the grid", {7, 7}, {CSI, 0x36, 0x30, 0x3B, 0x32, 0x20, 0x61}, {7, 7}},
        {"ACPS without its pair", {7, 7}, {CSI, 0x31, 0x20, 0x61}, {7, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        startDecoder();
        moveTo(c.from.x, c.from.y);
        // The X marks where the cursor really draws. Moves across the line's end are made twice
        // because the first one stops in column 53, where an X would itself go to the next row:
        // APF, APF from column 52 passes 53 and reaches column 0 of the next row.
        body(c.body + Bytes{'X'});
        const std::vector<ScreenLine> lines = screenLines(*mRenderer);
        ASSERT_EQ(1u, lines.size());
        EXPECT_EQ("X", lines[0].text);
        EXPECT_EQ(c.at.x, lines[0].column);
        EXPECT_EQ(c.at.y, lines[0].row);
    }
    EXPECT_TRUE(logged(2, "Trying to move cursor out of acceptable position"));
}

TEST_F(SBTVDControl, ClearScreenAndCancel)
{
    body(text("ABCDEF"));
    moveTo(2, 2);
    // CAN empties the row from the cursor to its end, so C to F go, A and B stay, and x lands in
    // column 2.
    body({CAN, 'x'});
    EXPECT_EQ(Rows{"ABx"}, screen());
    body({CS});
    EXPECT_EQ(Rows{}, screen());
    body(text("N"));
    EXPECT_EQ(Rows{"N"}, screen());
}

TEST_F(SBTVDControl, ItalicsColoursAndSizesReachTheRenderer)
{
    body({CSI, 0x32, 0x64, 'A', 'B', CSI, 0x30, 0x64, 'C'});
    EXPECT_EQ(Rows{"<i>AB</i>C"}, screen());
    EXPECT_FALSE(mDecoder->getCSIDebugData().italics);

    struct Case {
        Bytes body;
        bool italics;
        const char* warning;
    };
    // A missing parameter makes the final byte 0x64 itself count as P1, which is why the last
    // warning shows 64. Any value other than those for italics on turns them off. The cases run
    // without a restart, so the second one switches off what the first switched on.
    const Case italics[] = {
        {{CSI, 0x33, 0x64}, true, nullptr},
        {{CSI, 0x34, 0x64}, false, "invalid CSI MDF P1[34] - italics off"},
        {{CSI, 0x32, 0x64, CSI, 0x64}, false, "invalid CSI MDF P1[64] - italics off"},
    };
    for (const Case& c : italics) {
        SCOPED_TRACE(hex(c.body));
        body(c.body);
        EXPECT_EQ(c.italics, mDecoder->getCSIDebugData().italics);
        EXPECT_EQ(c.italics ? 1 : 0, mRenderer->mItalics.load());
        if (c.warning) {
            EXPECT_TRUE(logged(2, c.warning));
        }
    }

    // The first component is alpha. The caption white is 235 in each channel and not 255, so a
    // comparison with full white would fail.
    const pavo_rendering::Color red{255, 255, 0, 0}, white{255, 235, 235, 235};
    body({0x81});
    EXPECT_EQ(red, pavo_rendering::Color(mRenderer->mFontColor));
    EXPECT_EQ(red, mDecoder->getDebugData().foreground);
    body({0x87});
    EXPECT_EQ(white, pavo_rendering::Color(mRenderer->mFontColor));

    // Font sizes at 720 lines: size x 720 / 480.
    struct Size {
        Bytes body;
        uint32_t stored;
        uint8_t scaled;
    };
    // Scaling multiplies by 720 / 480 = 1.5 and drops the fraction: a size of 20 gives 30, 22
    // gives 33, and 25 gives 37 from 37.5. The stored value is a code, not the size. Parameter
    // 0x42 is no defined size and leaves 0x6B stored, as in the case before it. The 620 by 480
    // format in the last two is logged and has no effect on the renderer.
    const Size sizes[] = {
        {{SZX, 0x60}, 0x60, 30},     {{SZX, 0x41}, 0x41, 37},     {{SZX, 0x6B}, 0x6B, 33},
        {{SZX, 0x42}, 0x6B, 33},     {{SSZ}, 97, 30},             {{NSZ}, 99, 33},
        {{CSI, '8', ';', '1', ';', '6', '2', '0', ';', '4', '8', '0', 0x20, 0x53}, 98, 30},
        {{CSI, '8', ';', '2', ';', '6', '2', '0', ';', '4', '8', '0', 0x20, 0x53}, 98, 30},
    };
    for (const Size& s : sizes) {
        SCOPED_TRACE(hex(s.body));
        body(s.body);
        EXPECT_EQ(s.stored, mDecoder->getDebugData().fontSize);
        EXPECT_EQ(s.scaled, mRenderer->getScaledFontSize());
    }
    EXPECT_TRUE(logged(2, "Parameter 1 did not specify a defined character size"));
    EXPECT_TRUE(logged(1, "CCRenderer implementation in progress - no effect [620,480]"));
}

using SBTVDCarryOver = SBTVDBox;

// A function cut at any byte by the end of a body acts as a whole when the
// next body brings the rest.
TEST_F(SBTVDCarryOver, AFunctionSplitBetweenBodiesActsOnceWhole)
{
    // Not every cut falls inside a function. RPC and its count can end one body with the character
    // opening the next, and ESC 'o' can be complete before its 0x21, so the pending repeat and the
    // invoked table must outlast a body as well as the carried bytes.
    const Bytes functions[] = {
        {ESC, 'o', 0x21},
        {ESC, 0x24, 0x29, 0x42},
        {ESC, 0x24, 0x29, 0x20, 0x42},
        {APS, 0x45, 0x4A},
        {PAPF, 0x43},
        {RPC, 0x43, 'A'},
        {CSI, 0x31, 0x3B, 0x32, 0x20, 0x61},
        {CSI, 0x32, 0x64},
        {MACRO, 0x40, 'a', 'b', MACRO, 0x4F},
        {TIME, 0x29, '1', ';', '2', 0x20, 0x41},
        {TIME, 0x28, 0x41},
        {0x92, 0x20, 0x40},
        {SZX, 0x60},
    };
    for (const Bytes& f : functions) {
        startDecoder();
        // The unsplit run is the reference for every split. The Z makes functions without output
        // of their own visible through where, and in which table, the next character is drawn.
        body(f + text("Z"));
        const std::vector<ScreenLine> whole = screenLines(*mRenderer);
        ASSERT_FALSE(whole.empty()) << hex(f);
        for (size_t split = 1; split < f.size(); ++split) {
            SCOPED_TRACE(hex(f) + "split at " + std::to_string(split));
            startDecoder();
            body(Bytes(f.begin(), f.begin() + long(split)));
            body(Bytes(f.begin() + long(split), f.end()) + text("Z"));
            const std::vector<ScreenLine> lines = screenLines(*mRenderer);
            ASSERT_EQ(whole.size(), lines.size());
            EXPECT_EQ(whole.back().text, lines.back().text);
            EXPECT_EQ(whole.back().row, lines.back().row);
            EXPECT_EQ(0, mDecoder->carriedBytes());
        }
    }
}

// What a stream left unfinished does not reach into the next one.
TEST_F(SBTVDCarryOver, ResetEmptiesTheCarryOver)
{
    body({CSI, 0x31, 0x32});
    // CSI and two digits wait for a final character. Without the reset they would stand in front
    // of the next stream's text, and its H could be taken as that final character.
    EXPECT_EQ(3, mDecoder->carriedBytes());
    startDecoder();
    EXPECT_EQ(0, mDecoder->carriedBytes());
    body(text("HELLO"));
    EXPECT_EQ(Rows{"HELLO"}, screen());
}

// A function that waits for its end loses its first byte once no more
// bytes fit; what follows is decoded, and captions go on.
TEST_F(SBTVDCarryOver, AFunctionThatNeverEndsIsDroppedWhenTheCarryOverIsFull)
{
    const Bytes starts[] = {{CSI}, {MACRO, 0x40}, {TIME, 0x29}};
    for (const Bytes& start : starts) {
        SCOPED_TRACE(hex(start));
        startDecoder();
        // The digit 0x31 ends none of the three functions, so the first body is carried whole, 301
        // or 302 bytes. The second brings 306 more, over the 512 that fit, and so forces the drop.
        // The ones are then drawn as plain text, which is why only the end of the last row is
        // compared.
        body(start + Bytes(300, 0x31));
        EXPECT_EQ(int(start.size() + 300), mDecoder->carriedBytes());
        body(Bytes(300, 0x31) + text(" HELLO"));
        EXPECT_EQ(0, mDecoder->carriedBytes());
        const Rows rows = screen();
        ASSERT_FALSE(rows.empty());
        const std::string& last = rows.back();
        EXPECT_EQ("HELLO", last.substr(last.size() - 5));
        body(text("NEXT"));
        EXPECT_EQ("NEXT", screen().back().substr(screen().back().size() - 4));
    }
    char line[80];
    snprintf(line, sizeof line, "Control function [%02X] not complete in 512 bytes; dropped", unsigned(CSI));
    EXPECT_EQ(1u, count(2, line));
}

TEST_F(SBTVDCarryOver, ABodyLongerThanTheCarryOverAfterACutFunctionIsDecodedWhole)
{
    const std::string words(700, 'w');
    // APS with one of its two parameters leaves exactly two bytes waiting. The next body is 1 +
    // 700 + 3 = 704 bytes, more than the carry-over holds, so it must be decoded without being
    // copied there whole.
    body(text(words.substr(0, 10)) + Bytes{APS, 0x41});
    EXPECT_EQ(2, mDecoder->carriedBytes());
    // APS takes its last parameter from the long body; the rest follows.
    body(Bytes{0x40} + text(words) + text("END"));
    EXPECT_EQ(0, mDecoder->carriedBytes());
    int ws = 0;
    for (int32_t row = 0; row < 15; ++row)
        for (int32_t column = 0; column < 54; ++column)
            ws += cell(column, row) == 'w';
    // The cursor goes to row 1, column 0. At 53 letters a row, 700 fill 13 rows and 11 cells of
    // the next, so END still fits on the last row; the limit of 600 leaves some slack.
    EXPECT_GT(ws, 600);
    EXPECT_EQ("END", screen().back().substr(screen().back().size() - 3));
}

using SBTVDRecovery = SBTVDBox;

// Another decoder took the buffers away: the failed check is logged, the
// decoder's state starts afresh, and it keeps running.
TEST_F(SBTVDRecovery, ARendererCheckThatFailsIsCaughtAndTheStateReset)
{
    // ESC 'n' moves GL away from its starting table, so the later check for 15 proves a real reset
    // and not an untouched value. CAN is sent next because it has to reach into the cells that are
    // now gone.
    body(Bytes{ESC, 'n'} + text("AB"));
    mRenderer->destroyBuffers(0xFF);
    EXPECT_NO_THROW(body({CAN}));
    EXPECT_TRUE(logged(1, "Caption renderer failed (Assertion Failure) on a PES packet; resetting SBTVD state"));
    EXPECT_TRUE(mDecoder->isRunning());
    EXPECT_EQ(15u, mDecoder->getDebugData().glInvocation);
    startDecoder();
    body(text("OK"));
    EXPECT_EQ(Rows{"OK"}, screen());

    // Anything else the window throws stays here too.
    mWindow->throwOnDraw = true;
    // The closing space ends the word and so brings about the drawing that throws. Afterwards NEXT
    // stands alone without a restart: the recovery has emptied the cells and kept the decoder
    // running.
    EXPECT_NO_THROW(body(text("WORD ")));
    mWindow->throwOnDraw = false;
    EXPECT_TRUE(logged(1, "Caption renderer failed (window gone) on a PES packet; resetting SBTVD state"));
    body(text("NEXT"));
    EXPECT_EQ(Rows{"NEXT"}, screen());
}

// While the decoder runs, the renderer's grid is the decoder's; stopping
// gives the other decoders theirs back.
TEST_F(SBTVDRecovery, TheGridIsTheDecodersOnlyWhileItRuns)
{
    // SetUp has already started the decoder, so its own grid is in force here. Only the column
    // count differs after stop(); both grids have 15 rows.
    uint32_t columns = 0, rows = 0;
    mRenderer->getGlobalSize(columns, rows);
    EXPECT_EQ(54u, columns);
    EXPECT_EQ(15u, rows);
    mDecoder->stop();
    mRenderer->getGlobalSize(columns, rows);
    EXPECT_EQ(42u, columns);
    EXPECT_EQ(15u, rows);
}

// The rendering handler starts the decoder when ISDB-Tb captions become
// the caption type and hands it the caption PID's blocks from the device
// thread; another type stops it and gives the renderer its grid back.
TEST_F(SBTVDRecovery, TheHandlerStartsItFeedsItAndStopsIt)
{
    // The fixture left the decoder running; it is stopped so that a running decoder below can only
    // be the handler's doing.
    mDecoder->stop();
    Tolvane::SmartPtr<pavo_cc::CaptionRenderingHandler> handler(
        new pavo_cc::CaptionRenderingHandler(nullptr, nullptr, nullptr, mDecoder.get(), nullptr, nullptr, nullptr));
    ASSERT_TRUE(handler->init(mWindow.get(), mRendering.get(), nullptr, nullptr));
    StatusManager* status = StatusManager::getInstance(false);
    // A posted status reaches the handler on other threads. sync() waits for the status manager
    // and waitIdle() for the handler's own work, in that order, before anything is checked.
    const auto post = [&](const std::string& key, const std::string& value) {
        status->postStatus(key, value);
        status->sync(10000);
        handler->waitIdle();
    };
    post(pavo_status::kSubtitlesConfigured, "Common.Yes");
    post(pavo_status::kSubtitlesType, "Display.CC.Service.Type.SBTVD");
    handler->start();
    handler->waitIdle();
    EXPECT_TRUE(mDecoder->isRunning());
    pavo_rendering::StreamDefinition definition;
    // The block is handed over below with the same generation number, 3, as the configured stream.
    definition.Generation = 3;
    handler->configure(definition);

    const Bytes packet = bodyPacket(text("HELLO"));
    uint8_t* data = new uint8_t[packet.size()];   // the handler's from here on
    memcpy(data, packet.data(), packet.size());
    std::thread device([&] { handler->handleESData(data, int(packet.size()), 3); });
    device.join();
    handler->waitIdle();
    handler->waitIdle();
    EXPECT_EQ(Rows{"HELLO"}, screen());

    post(pavo_status::kSubtitlesType, "Display.CC.Service.Type.608");
    EXPECT_FALSE(mDecoder->isRunning());
    uint32_t columns = 0, rows = 0;
    mRenderer->getGlobalSize(columns, rows);
    EXPECT_EQ(42u, columns);
    handler->shutdown();
    // The status manager is shared by the whole process, so the keys are put back for the tests
    // that follow.
    status->resetStatus(StatusKeys{pavo_status::kSubtitlesType, pavo_status::kSubtitlesConfigured});
    status->sync(10000);
}

// A platform that reports bit 8 gets the decoder, on the text renderer and
// the caption window; without the renderer the pipeline is not made.
TEST_F(SBTVDRecovery, TheManagersPipelineMakesItForBit8)
{
    pavo_cc::CaptionDecoders decoders;
    const pavo_cc::PipelineParts parts{mRendering.get(), mRenderer.get(), nullptr, mWindow.get()};
    ASSERT_TRUE(pavo_cc::makeCaptionDecoders(pavo_rendering::kCcTypeSBTVD, 0, parts, decoders));
    ASSERT_TRUE(decoders.sbtvd);
    EXPECT_FALSE(decoders.cc608);
    EXPECT_FALSE(decoders.dvb);
    // The new decoder arrives stopped, so it needs the same reset and start as the fixture's own
    // before it accepts data.
    decoders.sbtvd->reset();
    decoders.sbtvd->start();
    Bytes packet = bodyPacket(text("BIT 8"));
    decoders.sbtvd->handleData(packet.data(), int(packet.size()));
    EXPECT_EQ(Rows{"BIT 8"}, screen());
    decoders.sbtvd->shutdown();

    pavo_cc::CaptionDecoders none;
    const pavo_cc::PipelineParts noRenderer{mRendering.get(), nullptr, nullptr, mWindow.get()};
    EXPECT_FALSE(pavo_cc::makeCaptionDecoders(pavo_rendering::kCcTypeSBTVD, 0, noRenderer, none));
    EXPECT_FALSE(none.sbtvd);
    EXPECT_TRUE(logged(1, "Failed to initialize SBTVD parser"));
}

// Without a renderer the decoder counts, records and stores, and draws
// nothing.
TEST(SBTVDWithoutRenderer, CharactersAreCountedAndRecordedAndPositionsStored)
{
    Tolvane::SmartPtr<pavo_cc::SBTVD> decoder(new pavo_cc::SBTVD(true));
    // init() reports failure without a renderer and start() then has no effect, but a block still
    // counts as consumed.
    EXPECT_FALSE(decoder->init(nullptr));
    decoder->start();
    EXPECT_FALSE(decoder->isRunning());
    uint8_t block[40] = {};
    EXPECT_EQ(40, decoder->handleData(block, 40));

    const Bytes b = Bytes{'A', SS3, 0x21, APS, 0x45, 0x4A, CS} +
                    Bytes{CSI, '8', ';', '0', ';', '6', '2', '0', ';', '4', '8', '0', 0x20, 0x53} +
                    Bytes{CSI, '3', ';', '4', 0x20, 0x61} + Bytes{ESC, '~'};
    // Called directly, since handleData decodes nothing while the decoder is not running.
    decoder->handleStatementBody(b.data(), int(b.size()));
    EXPECT_EQ(2u, decoder->undrawnCount());
    uint8_t record[8] = {};
    ASSERT_EQ(4, decoder->copyDebugRecord(record, 8));
    // Each character is recorded as two bytes, high byte first: A is 0x0041 and the note that SS3
    // selects is 0x266A. Control functions add nothing, so two characters make four bytes.
    EXPECT_EQ((Bytes{0x00, 'A', 0x26, 0x6A}), Bytes(record, record + 4));
    const pavo_cc::SBTVD_CSIDebugData csi = decoder->getCSIDebugData();
    EXPECT_EQ(620u, csi.formatSize[0]);
    EXPECT_EQ(480u, csi.formatSize[1]);
    EXPECT_EQ(3u, csi.coordinatePosition[0]);
    EXPECT_EQ(4u, csi.coordinatePosition[1]);
    const pavo_cc::SBTVD_DebugData debug = decoder->getDebugData();
    EXPECT_EQ(97u, debug.fontSize);
    EXPECT_EQ(0u, debug.grInvocation);
    // SS3 held for one character only, so GL is still at its starting value.
    EXPECT_EQ(15u, debug.glInvocation);

    decoder->reset();
    EXPECT_EQ(0, decoder->copyDebugRecord(record, 8));
    EXPECT_EQ(0u, decoder->undrawnCount());
}

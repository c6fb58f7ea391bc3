// The CEA-608 decoder fed byte pairs written from the code tables: the
// repeat rule, preamble address codes, mid-row and miscellaneous codes in
// the three caption modes, characters, the field and channel filter, XDS
// and text-mode skipping, channel publishing, the history, and recovery
// from a renderer check that fails.

#include "CC608Box.h"

#include "CharMap.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace cc_test;
using Rows = std::vector<std::string>;

namespace {

std::string describe(const Pairs& pairs)
{
    std::string text;
    for (const Pair& p : pairs) {
        char one[8];
        snprintf(one, sizeof one, "%02X%02X ", unsigned(p.b1), unsigned(p.b2));
        text += one;
    }
    return text;
}

Pairs pac(uint8_t b1, uint8_t b2)
{
    return {Pair{b1, b2}, Pair{b1, b2}};
}

const Pairs kPaintOn = Pairs{RDC, RDC} + pac(0x14, 0x50);   // row 13, column 0

// The status manager that keeps what is posted, made before any test of
// the binary can ask for the one that drops it.
class InProcessStatuses : public ::testing::Environment
{
public:
    void SetUp() override { StatusManager::getInstance(false); }
};
const ::testing::Environment* const kStatuses = ::testing::AddGlobalTestEnvironment(new InProcessStatuses);

} // namespace

class CC608Decoder : public CC608Box
{
protected:
    size_t warnings(const std::string& start)
    {
        const std::vector<std::string> lines = loggedAt(2);
        return size_t(std::count_if(lines.begin(), lines.end(),
                                    [&](const std::string& line) { return line.rfind(start, 0) == 0; }));
    }

    // Every buffer's text, shown or not.
    Rows everywhere()
    {
        Rows rows;
        for (const ScreenLine& line : screenLines(*mRenderer, false, true))
            rows.push_back(line.text);
        return rows;
    }
};

using CC608Repeat = CC608Decoder;

TEST_F(CC608Repeat, ASecondCopyIsSkippedAThirdActsAndNullsDoNotBreakThePair)
{
    struct Case {
        const char* what;
        Pairs setup, pairs;
        Rows shown;
    };
    const Pairs abc = kPaintOn + chars("ABC");
    const Pairs rollUp = Pairs{RU2, RU2} + pac(0x14, 0x70) + chars("ONE");
    const Pairs popOn = Pairs{RCL, RCL} + pac(0x14, 0x50) + chars("POP");
    const Pair italics{0x11, 0x2E};
    const Pair note{0x11, 0x37}, aAcute{0x12, 0x20};
    const Case cases[] = {
        {"backspace twice", abc, {BS, BS}, {"AB"}},
        {"backspace, null, backspace", abc, {BS, NUL, BS}, {"AB"}},
        {"backspace, three nulls, backspace", abc, {BS, NUL, NUL, NUL, BS}, {"AB"}},
        {"backspace three times", abc, {BS, BS, BS}, {"A"}},
        {"characters between the copies", abc, Pairs{BS} + chars("XY") + Pairs{BS}, {"ABX"}},
        {"one character between the copies", abc, Pairs{BS} + chars("X") + Pairs{BS}, {"AB"}},
        {"tab offset 1 twice", abc, Pairs{TO1, TO1} + chars("D"), {"ABC D"}},
        {"tab offset 2 twice", abc, Pairs{TO2, TO2} + chars("D"), {"ABC  D"}},
        {"tab offset 1 three times", abc, Pairs{TO1, TO1, TO1} + chars("D"), {"ABC  D"}},
        {"tab offset 3, null, tab offset 3", abc, Pairs{TO3, NUL, TO3} + chars("D"), {"ABC   D"}},
        {"mid-row code twice", abc, Pairs{italics, italics} + chars("D"), {"ABC <i>D</i>"}},
        {"mid-row code three times", abc, Pairs{italics, italics, italics} + chars("D"), {"ABC  <i>D</i>"}},
        {"carriage return twice", rollUp, Pairs{CR, CR} + chars("TWO"), {"ONE", "TWO"}},
        {"carriage return three times", rollUp, Pairs{CR, CR, CR} + chars("TWO"), {"TWO"}},
        {"end of caption twice", popOn, {EOC, EOC}, {"POP"}},
        {"end of caption, null, end of caption", popOn, {EOC, NUL, EOC}, {"POP"}},
        {"end of caption three times", popOn, {EOC, EOC, EOC}, {}},
        {"a preamble address code three times", kPaintOn,
         pac(0x14, 0x52) + Pairs{Pair{0x14, 0x52}} + chars("A"), {"A"}},
        {"a special character twice", abc, Pairs{note, note} + chars(" D"), {"ABC♪ D"}},
        {"a special character, null, the same", abc, Pairs{note, NUL, note}, {"ABC♪"}},
        {"a special character three times", abc, Pairs{note, note, note}, {"ABC♪♪"}},
        {"a special character, a letter, the same", abc, Pairs{note} + chars("D") + Pairs{note}, {"ABC♪D♪"}},
        // An extended character replaces the one before it: twice would
        // replace itself, and a third copy does so again.
        {"an extended character twice", abc, Pairs{aAcute, aAcute} + chars("D"), {"ABÁD"}},
        {"an extended character three times", abc, Pairs{aAcute, aAcute, aAcute} + chars("D"), {"ABÁD"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mDecoder->start();
        send(c.setup + c.pairs);
        EXPECT_EQ(c.shown, screen());
    }
}

using CC608PreambleAddressCode = CC608Decoder;

TEST_F(CC608PreambleAddressCode, RowsIndentsAndItalics)
{
    struct Case {
        uint8_t b1, b2;
        int32_t row, column;
        bool italic;
    };
    const Case cases[] = {
        {0x11, 0x40, 0, 0, false},  {0x11, 0x60, 1, 0, false},  {0x12, 0x40, 2, 0, false},
        {0x12, 0x60, 3, 0, false},  {0x15, 0x40, 4, 0, false},  {0x15, 0x60, 5, 0, false},
        {0x16, 0x40, 6, 0, false},  {0x16, 0x60, 7, 0, false},  {0x17, 0x40, 8, 0, false},
        {0x17, 0x60, 9, 0, false},  {0x10, 0x40, 10, 0, false}, {0x13, 0x40, 11, 0, false},
        {0x13, 0x60, 12, 0, false}, {0x14, 0x40, 13, 0, false}, {0x14, 0x60, 14, 0, false},
        // Indents: the underline bit does not move the column.
        {0x14, 0x50, 13, 0, false}, {0x14, 0x51, 13, 0, false}, {0x14, 0x52, 13, 4, false},
        {0x14, 0x54, 13, 8, false}, {0x14, 0x57, 13, 12, false}, {0x14, 0x58, 13, 16, false},
        {0x14, 0x5A, 13, 20, false}, {0x14, 0x5C, 13, 24, false}, {0x14, 0x5E, 13, 28, false},
        {0x14, 0x5F, 13, 28, false}, {0x10, 0x5E, 10, 28, false}, {0x14, 0x7E, 14, 28, false},
        // Colours are not shown; italics are, underlined or not.
        {0x14, 0x42, 13, 0, false}, {0x14, 0x4E, 13, 0, true},  {0x14, 0x4F, 13, 0, true},
        {0x14, 0x6E, 14, 0, true},  {0x11, 0x4E, 0, 0, true},
    };
    send(kPaintOn);
    for (const Case& c : cases) {
        SCOPED_TRACE(describe({Pair{c.b1, c.b2}}));
        send(Pairs{EDM} + pac(c.b1, c.b2) + chars("A"));
        const std::vector<ScreenLine> lines = screenLines(*mRenderer);
        ASSERT_EQ(1u, lines.size());
        EXPECT_EQ(c.row, lines[0].row);
        EXPECT_EQ(c.column, lines[0].column);
        EXPECT_EQ(c.italic ? "<i>A</i>" : "A", lines[0].text);
    }
}

// Row 11 has no lower row: 0x10 0x60 is no preamble address code but an
// unknown pair, and the cursor stays where it was.
TEST_F(CC608PreambleAddressCode, TenSixtyIsNotOne)
{
    send(kPaintOn + pac(0x14, 0x52) + chars("A") + Pairs{Pair{0x10, 0x60}} + chars("B"));
    const std::vector<ScreenLine> lines = screenLines(*mRenderer);
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(13, lines[0].row);
    EXPECT_EQ(4, lines[0].column);
    EXPECT_EQ("AB", lines[0].text);
    EXPECT_EQ(1u, warnings("Unknown characters"));
}

TEST_F(CC608PreambleAddressCode, ChannelTwoRowsOnCC2)
{
    ASSERT_TRUE(mDecoder->setService(pavo_cc::kCCServiceCC2));
    send(Pairs{Pair{0x1C, 0x29}} + pac(0x1C, 0x54) + chars("B") + pac(0x19, 0x60) + chars("C"));
    const std::vector<ScreenLine> lines = screenLines(*mRenderer);
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ(1, lines[0].row);
    EXPECT_EQ("C", lines[0].text);
    EXPECT_EQ(13, lines[1].row);
    EXPECT_EQ(8, lines[1].column);
    EXPECT_EQ("B", lines[1].text);
}

using CC608MidRow = CC608Decoder;

// Each mid-row code takes a column; italics start at one and last to the
// next preamble address code, whatever colour codes come between.
TEST_F(CC608MidRow, ItalicsLastToTheNextPreambleAndEachCodeTakesAColumn)
{
    const Pair italics{0x11, 0x2E}, italicsUnderlined{0x11, 0x2F}, white{0x11, 0x20}, red{0x11, 0x28};
    send(kPaintOn + chars("AB") + Pairs{italics, italics} + chars("CD") + Pairs{white, white} + chars("EF") +
         Pairs{red, red} + chars("G") + pac(0x14, 0x70) + chars("H") + Pairs{italicsUnderlined} + chars("I"));
    EXPECT_EQ((Rows{"AB <i>CD EF G</i>", "H <i>I</i>"}), screen());
}

using CC608Modes = CC608Decoder;

TEST_F(CC608Modes, PopOnLoadsHiddenAndShowsOnEndOfCaption)
{
    send(Pairs{RCL, RCL} + pac(0x14, 0x50) + chars("HELLO"));
    EXPECT_EQ(Rows{}, screen());
    send({EOC, EOC});
    EXPECT_EQ(Rows{"HELLO"}, screen());
    send(Pairs{RCL, RCL} + pac(0x14, 0x70) + chars("WORLD"));
    EXPECT_EQ(Rows{"HELLO"}, screen());
    send({EOC, EOC});
    EXPECT_EQ(Rows{"WORLD"}, screen());

    // Erasing the hidden memory drops what was loaded; erasing the shown
    // one empties the screen.
    send(Pairs{RCL, RCL} + pac(0x14, 0x50) + chars("LOST") + Pairs{ENM, ENM, EOC, EOC});
    EXPECT_EQ(Rows{}, screen());
    // The memory to load keeps what it showed before until it is erased.
    send(Pairs{RCL, RCL} + pac(0x14, 0x50) + chars("SHOWN") + Pairs{EOC, EOC});
    EXPECT_EQ((Rows{"SHOWN", "WORLD"}), screen());
    send(Pairs{RCL, RCL, ENM, ENM} + pac(0x14, 0x50) + chars("ALONE") + Pairs{EOC, EOC});
    EXPECT_EQ(Rows{"ALONE"}, screen());
    send(Pairs{RCL, RCL, ENM, ENM} + pac(0x14, 0x50) + chars("SHOWN") + Pairs{EOC, EOC});
    EXPECT_EQ(Rows{"SHOWN"}, screen());
    send({EDM, EDM});
    EXPECT_EQ(Rows{}, screen());
}

TEST_F(CC608Modes, RollUpScrollsAndMovesItsWindowEmpty)
{
    send(Pairs{RU3, RU3} + pac(0x14, 0x70) + chars("ONE") + Pairs{CR, CR} + chars("TWO") + Pairs{CR, CR} +
         chars("THREE"));
    EXPECT_EQ((Rows{"ONE", "TWO", "THREE"}), screen());
    send(Pairs{CR, CR} + pac(0x14, 0x70) + chars("FOUR"));
    std::vector<ScreenLine> lines = screenLines(*mRenderer);
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ(12, lines[0].row);
    EXPECT_EQ("TWO", lines[0].text);
    EXPECT_EQ(14, lines[2].row);
    EXPECT_EQ("FOUR", lines[2].text);

    // Another base row: the window moves there and starts empty. The same
    // row again only moves the cursor along it.
    send(Pairs{CR, CR} + pac(0x13, 0x70) + chars("FIVE") + pac(0x13, 0x74) + chars("SIX"));
    lines = screenLines(*mRenderer);
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(12, lines[0].row);
    EXPECT_EQ("FIVE    SIX", lines[0].text);

    // Another depth: a new window, empty.
    send(Pairs{RU2, RU2, CR, CR} + pac(0x13, 0x70) + chars("SEVEN"));
    EXPECT_EQ(Rows{"SEVEN"}, screen());
    EXPECT_EQ(2u, mDecoder->getMiddleware()->getRollUpDepth());
}

TEST_F(CC608Modes, PaintOnShowsAtOnceAndDeletesToTheEndOfTheRow)
{
    send(kPaintOn + chars("ABCDEF"));
    EXPECT_EQ(Rows{"ABCDEF"}, screen());
    send(pac(0x14, 0x52) + Pairs{DER, DER});
    EXPECT_EQ(Rows{"ABCD"}, screen());
    send(Pairs{TO2, TO2} + chars("G"));
    EXPECT_EQ(Rows{"ABCD  G"}, screen());
}

TEST_F(CC608Modes, NothingShowsBeforeACaptionMode)
{
    send(pac(0x14, 0x50) + chars("AB") + Pairs{CR, CR, BS, BS, DER, EOC});
    EXPECT_EQ(Rows{}, everywhere());
    EXPECT_EQ(pavo_cc::CC608Middleware::POP_ON, mode());   // End Of Caption chose one
}

TEST_F(CC608Modes, EndOfCaptionOutsidePopOnSwitchesToEmptyMemories)
{
    const Pairs rollUp = Pairs{RU2, RU2} + pac(0x14, 0x70) + chars("ROLL");
    for (const Pairs& start : {rollUp, kPaintOn + chars("PAINT")}) {
        SCOPED_TRACE(describe(start));
        mDecoder->start();
        send(start);
        ASSERT_EQ(1u, screen().size());
        const size_t before = warnings("Ignored request to swap displays when not in PopOn mode.");
        send({EOC, EOC});
        EXPECT_EQ(before + 1, warnings("Ignored request to swap displays when not in PopOn mode."));
        EXPECT_EQ(pavo_cc::CC608Middleware::POP_ON, mode());
        EXPECT_EQ(Rows{}, everywhere());
    }
}

using CC608Skipping = CC608Decoder;

// Field 2 on CC3: an XDS packet runs from its start code to its end code
// or to the next caption control code, and nothing of it is shown.
TEST_F(CC608Skipping, XdsPacketsInFieldTwo)
{
    ASSERT_TRUE(mDecoder->setService(pavo_cc::kCCServiceCC3));
    const Pair rcl{0x15, 0x20}, eoc{0x15, 0x2F};   // field 2 sends them one up
    const Pair programName{0x01, 0x03}, continued{0x02, 0x03}, end{0x0F, 0x1D};
    send(Pairs{rcl, rcl} + pac(0x14, 0x50) + chars("AB") + Pairs{programName} + chars("XDS1") + Pairs{end} +
             chars("CD") + Pairs{continued} + chars("XDS2") + Pairs{TO1, TO1} + chars("EF") + Pairs{eoc, eoc},
         2);
    EXPECT_EQ(Rows{"ABCD EF"}, screen());
    EXPECT_EQ(0u, warnings("Unknown characters"));
}

// After Text Restart or Resume Text Display the text service is skipped
// until a code that chooses a caption mode.
TEST_F(CC608Skipping, TextModeLastsUntilACaptionModeCode)
{
    struct Case {
        const char* what;
        Pairs pairs;
        bool decoded;
    };
    const Case cases[] = {
        {"Resume Caption Loading", {RCL, RCL}, true},
        {"Roll-Up 2", {RU2, RU2}, true},
        {"Roll-Up 4", {RU4, RU4}, true},
        {"Resume Direct Captioning", {RDC, RDC}, true},
        {"End Of Caption", {EOC, EOC}, true},
        {"a preamble address code", pac(0x14, 0x50), false},
        {"Carriage Return", {CR, CR}, false},
        {"Erase Displayed Memory", {EDM, EDM}, false},
        {"Resume Text Display", {RTD, RTD}, false},
    };
    for (const Pair start : {TR, RTD})
        for (const Case& c : cases) {
            SCOPED_TRACE(describe({start}) + c.what);
            mDecoder->start();
            send(kPaintOn + Pairs{start, start} + chars("TEXT") + c.pairs + chars("OK"));
            const Rows rows = everywhere();
            EXPECT_EQ(c.decoded, std::find(rows.begin(), rows.end(), "OK") != rows.end()) << rows.size();
            EXPECT_EQ(rows.end(), std::find(rows.begin(), rows.end(), "TEXT"));
        }
}

using CC608Characters = CC608Decoder;

TEST_F(CC608Characters, ExtendedReplaceTheCharacterBeforeSpecialDoNot)
{
    struct Case {
        pavo_cc::CCService service;
        Pairs pairs;
        const char* shown;
    };
    const Case cases[] = {
        {pavo_cc::kCCServiceCC1, chars("A") + Pairs{{0x11, 0x30}}, "A®"},
        {pavo_cc::kCCServiceCC1, chars("A") + Pairs{{0x11, 0x37}}, "A♪"},
        {pavo_cc::kCCServiceCC1, chars("A") + Pairs{{0x12, 0x20}}, "Á"},
        {pavo_cc::kCCServiceCC1, chars("AE") + Pairs{{0x12, 0x3F}}, "A»"},
        {pavo_cc::kCCServiceCC1, chars("A") + Pairs{{0x13, 0x20}}, "Ã"},
        {pavo_cc::kCCServiceCC1, chars("o") + Pairs{{0x13, 0x3C}}, "┌"},
        // The transparent space leaves its cell empty.
        {pavo_cc::kCCServiceCC1, chars("A") + Pairs{{0x11, 0x39}} + chars("B"), "A B"},
        // Outside the extended table, or another channel's code: no character.
        {pavo_cc::kCCServiceCC1, chars("AB") + Pairs{{0x12, 0x10}}, "AB"},
        {pavo_cc::kCCServiceCC1, chars("AB") + Pairs{{0x19, 0x30}}, "AB"},
        {pavo_cc::kCCServiceCC1, chars("*\\^_`{|}~\x7f"), "áéíóúç÷Ññ█"},
        {pavo_cc::kCCServiceCC2, chars("A") + Pairs{{0x19, 0x37}}, "A♪"},
        {pavo_cc::kCCServiceCC2, chars("A") + Pairs{{0x19, 0x37}, {0x19, 0x37}}, "A♪"},   // sent twice
        {pavo_cc::kCCServiceCC2, chars("A") + Pairs{{0x1A, 0x20}}, "Á"},
        {pavo_cc::kCCServiceCC2, chars("A") + Pairs{{0x1B, 0x3F}}, "┘"},
        {pavo_cc::kCCServiceCC2, chars("AB") + Pairs{{0x11, 0x30}}, "AB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(describe(c.pairs));
        ASSERT_TRUE(mDecoder->setService(c.service));
        mDecoder->start();
        const uint8_t first = c.service == pavo_cc::kCCServiceCC2 ? 0x1C : 0x14;
        send(Pairs{{first, 0x29}, {first, 0x29}, {first, 0x50}, {first, 0x50}} + c.pairs);
        EXPECT_EQ(Rows{c.shown}, screen());
    }
}

TEST(CC608CharMap, TheTablesOfBothChannels)
{
    struct Table {
        uint8_t first[2];
        uint8_t low;
        pavo_cc::CharMap::ResolveResult result;
        std::u32string characters;
    };
    const Table tables[] = {
        {{0x11, 0x19}, 0x30, pavo_cc::CharMap::SPECIAL, U"®°½¿™¢£♪à\uFFFFèâêîôû"},
        {{0x12, 0x1A}, 0x20, pavo_cc::CharMap::EXTENDED,
         U"ÁÉÓÚÜü‘¡*'─©\uF400•“”ÀÂÇÈÊËëÎÏïÔÙùÛ«»"},
        {{0x13, 0x1B}, 0x20, pavo_cc::CharMap::EXTENDED, U"ÃãÍÌìÒòÕõ{}\\ˆ_|~ÄäÖöß¥¤│ÅåØø┌┐└┘"},
    };
    for (const Table& t : tables)
        for (uint8_t channel : {1, 2})
            for (size_t i = 0; i < t.characters.size(); ++i) {
                std::pair<wchar_t, wchar_t> pair(t.first[channel - 1], wchar_t(t.low + i));
                SCOPED_TRACE(std::to_string(pair.first) + " " + std::to_string(pair.second));
                EXPECT_EQ(t.result, pavo_cc::CharMap::resolveChars(pair, channel));
                EXPECT_EQ(0, pair.first);
                EXPECT_EQ(wchar_t(t.characters[i]), pair.second);
            }

    struct Case {
        wchar_t b1, b2;
        uint8_t channel;
        pavo_cc::CharMap::ResolveResult result;
        wchar_t first, second;
    };
    const Case cases[] = {
        {0x00, 0x00, 1, pavo_cc::CharMap::NOT_CHARACTERS, 0x00, 0x00},
        {0x41, 0x00, 1, pavo_cc::CharMap::STANDARD_PAIR, L'A', 0x00},
        {0x00, 0x5C, 1, pavo_cc::CharMap::STANDARD_PAIR, 0x00, L'é'},
        {0x27, 0x7F, 1, pavo_cc::CharMap::STANDARD_PAIR, L'\'', 0x2588},
        {0x12, 0x40, 1, pavo_cc::CharMap::NO_CHARACTER, 0x00, 0x00},
        {0x11, 0x2F, 1, pavo_cc::CharMap::NO_CHARACTER, 0x00, 0x00},
        {0x1B, 0x1F, 2, pavo_cc::CharMap::NO_CHARACTER, 0x00, 0x00},
        {0x19, 0x30, 1, pavo_cc::CharMap::NOT_CHARACTERS, 0x19, 0x30},
        {0x10, 0x20, 1, pavo_cc::CharMap::NOT_CHARACTERS, 0x10, 0x20},
        {0x41, 0x80, 1, pavo_cc::CharMap::NOT_CHARACTERS, 0x41, 0x80},
        {0x11, 0x30, 0, pavo_cc::CharMap::NOT_CHARACTERS, 0x11, 0x30},   // no such channel
        {0x11, 0x30, 3, pavo_cc::CharMap::NOT_CHARACTERS, 0x11, 0x30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.b1) + " " + std::to_string(c.b2) + " channel " + std::to_string(c.channel));
        std::pair<wchar_t, wchar_t> pair(c.b1, c.b2);
        EXPECT_EQ(c.result, pavo_cc::CharMap::resolveChars(pair, c.channel));
        EXPECT_EQ(c.first, pair.first);
        EXPECT_EQ(c.second, pair.second);
    }
}

using CC608Filter = CC608Decoder;

// Each service decodes its own field and data channel only. Of the others,
// another field's pairs are dropped unseen; the other channel of the same
// field counts as unknown.
TEST_F(CC608Filter, FieldAndChannel)
{
    struct Source {
        uint8_t field, channel;
    };
    const Source sources[] = {{1, 1}, {1, 2}, {2, 1}, {2, 2}};
    const pavo_cc::CCService services[] = {pavo_cc::kCCServiceCC1, pavo_cc::kCCServiceCC2, pavo_cc::kCCServiceCC3,
                                           pavo_cc::kCCServiceCC4, pavo_cc::kCCServiceNone,
                                           pavo_cc::kCCServiceEnglish};
    for (pavo_cc::CCService service : services)
        for (const Source& s : sources) {
            SCOPED_TRACE("service " + std::to_string(service) + ", field " + std::to_string(s.field) +
                         ", channel " + std::to_string(s.channel));
            freshDecoder();   // no run of unknown pairs from the case before
            ASSERT_TRUE(mDecoder->setService(service));
            const uint8_t misc = uint8_t((s.field == 1 ? 0x14 : 0x15) + (s.channel == 2 ? 8 : 0));
            const uint8_t row = s.channel == 2 ? 0x1C : 0x14;
            const size_t before = warnings("Unknown characters");
            send(Pairs{{misc, 0x29}, {misc, 0x29}} + pac(row, 0x50) + chars("OK"), s.field);
            const int index = (s.field - 1) * 2 + (s.channel - 1);
            const pavo_cc::CCService own[] = {pavo_cc::kCCServiceCC1, pavo_cc::kCCServiceCC2,
                                              pavo_cc::kCCServiceCC3, pavo_cc::kCCServiceCC4};
            const bool selected = service == own[index];
            EXPECT_EQ(selected ? Rows{"OK"} : Rows{}, screen());
            // The other channel of the selected field is read and not understood.
            const bool sameField = (s.field == 1) == (service == pavo_cc::kCCServiceCC1 ||
                                                      service == pavo_cc::kCCServiceCC2);
            const bool captionService = service == own[0] || service == own[1] || service == own[2] ||
                                        service == own[3];
            EXPECT_EQ(!selected && captionService && sameField ? 1u : 0u, warnings("Unknown characters") - before);
        }
}

// Only valid pairs of both bytes in odd parity of the 608 fields are decoded.
TEST_F(CC608Filter, RecordsOfOtherTypesBadParityOrNotValid)
{
    const Pairs pairs = kPaintOn + chars("NO");
    const struct {
        const char* what;
        uint8_t type;
        uint8_t parityMask;
    } cases[] = {
        {"CEA-708 packet data", 0x06, 0xFF},
        {"CEA-708 packet start", 0x07, 0xFF},
        {"not valid", 0x00, 0xFF},
        {"even parity", 0x04, 0x7F},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        pavo_rendering::CCData record;
        memset(&record, 0, sizeof record);
        for (const Pair& p : pairs) {
            const size_t n = record.Cc608Count++;
            record.Cc608Type[n] = c.type;
            // Clearing bit 7 of a byte that needs it leaves it even.
            record.Cc608Data1[n] = withParity(p.b1) & (__builtin_parity(p.b1) ? 0xFF : c.parityMask);
            record.Cc608Data2[n] = withParity(p.b2) & (__builtin_parity(p.b2) ? 0xFF : c.parityMask);
        }
        mDecoder->processCCData(record);
        EXPECT_EQ(Rows{}, everywhere());
        EXPECT_EQ(pavo_cc::CC608Middleware::NONE, mode());
    }
    // A record that claims more pairs than it holds is read as far as it goes.
    pavo_rendering::CCData record;
    memset(&record, 0, sizeof record);
    for (const Pair& p : pairs) {
        const size_t n = record.Cc608Count++;
        record.Cc608Type[n] = 0x04;
        record.Cc608Data1[n] = withParity(p.b1);
        record.Cc608Data2[n] = withParity(p.b2);
    }
    record.Cc608Count = 255;
    mDecoder->processCCData(record);
    EXPECT_EQ(Rows{"NO"}, screen());
}

using CC608Channels = CC608Decoder;

TEST_F(CC608Channels, PublishedOnLocaleZeroWithTheLanguagesOthersFound)
{
    const std::string cc = "Subtitles.Language.CC", yes = "=Common.True;";
    send(chars("AB"));   // no control code: nothing to publish
    EXPECT_EQ("", published());
    send(pac(0x14, 0x50));
    EXPECT_EQ(cc + "1" + yes, published());
    // Another decoder publishes over it, and the handler hands its text on:
    // the same channel again publishes both.
    const std::string spanish = "Subtitles.Language.Spanish" + yes;
    StatusManager::getInstance(false)->postStatus(pavo_status::kDisplayCCAvailableCCServices, spanish);
    mDecoder->setAvailableServices(spanish);
    send(pac(0x14, 0x50));
    EXPECT_EQ(cc + "1" + yes + spanish, published());
    // What the other decoders published counts; the rest is this pair's own.
    mDecoder->setAvailableServices("Subtitles.Language.English=Common.True;Subtitles.Language.CC3=Common.True;"
                                   "Service1=Common.True;");
    send({Pair{0x1C, 0x2C}});
    EXPECT_EQ(cc + "2" + yes + cc + "3" + yes + "Subtitles.Language.English" + yes, published());
    mDecoder->setAvailableServices("");
    send({Pair{0x1F, 0x21}}, 2);   // a tab offset of data channel 2 in field 2
    EXPECT_EQ(cc + "4" + yes, published());
    send({Pair{0x01, 0x03}, Pair{0x15, 0x2C}}, 2);   // XDS and field 2's own miscellaneous codes
    EXPECT_EQ(cc + "4" + yes, published());
    send({Pair{0x12, 0x40}}, 2);
    EXPECT_EQ(cc + "3" + yes, published());
    // Channel detection runs whether captions are shown or not.
    mDecoder->stop();
    send({Pair{0x19, 0x2E}});
    EXPECT_EQ(cc + "2" + yes, published());
    Tolvane::AutoLock hold(pavo_cc::subtitleHandler::subtitleMutex);
    EXPECT_TRUE(pavo_cc::subtitleHandler::subtitleLanguageTypePair.empty());
}

// With a locale other than 0 the channels are claimed in the shared table:
// a key another decoder type claimed with a higher code is left out and
// kept; a key missing from the table counts as unclaimed and is entered.
TEST_F(CC608Channels, ClaimedOnLocaleTwo)
{
    setPlatform("\"getLocale\": 2");
    {
        Tolvane::AutoLock hold(pavo_cc::subtitleHandler::subtitleMutex);
        auto& table = pavo_cc::subtitleHandler::subtitleLanguageTypePair;
        table["Subtitles.Language.CC1"] = 0;
        table["Subtitles.Language.CC2"] = pavo_cc::subtitleHandler::kCC708;
        table["Subtitles.Language.CC4"] = pavo_cc::subtitleHandler::kSUB608;
    }
    mDecoder->setAvailableServices("Subtitles.Language.CC2=Common.True;Subtitles.Language.CC3=Common.True;"
                                   "Subtitles.Language.CC4=Common.True;Subtitles.Language.English=Common.True;");
    send(pac(0x14, 0x50));
    EXPECT_EQ("Subtitles.Language.CC1=Common.True;Subtitles.Language.CC3=Common.True;"
              "Subtitles.Language.CC4=Common.True;",
              published());
    {
        Tolvane::AutoLock hold(pavo_cc::subtitleHandler::subtitleMutex);
        const auto& table = pavo_cc::subtitleHandler::subtitleLanguageTypePair;
        EXPECT_EQ(9, table.at("Subtitles.Language.CC1"));
        EXPECT_EQ(10, table.at("Subtitles.Language.CC2"));
        EXPECT_EQ(9, table.at("Subtitles.Language.CC3"));
        EXPECT_EQ(9, table.at("Subtitles.Language.CC4"));
        EXPECT_EQ(0u, table.count("Subtitles.Language.English"));
    }

    // Nothing left to claim: the empty text is published all the same.
    {
        Tolvane::AutoLock hold(pavo_cc::subtitleHandler::subtitleMutex);
        pavo_cc::subtitleHandler::subtitleLanguageTypePair["Subtitles.Language.CC2"] = 10;
    }
    mDecoder->setAvailableServices("");
    send(pac(0x1C, 0x50));
    EXPECT_EQ("", published());
}

using CC608History = CC608Decoder;

TEST_F(CC608History, TheLastFiftyPairsDumpedSixteenToALine)
{
    Pairs pairs = kPaintOn;
    for (int i = 0; i < 60; ++i)
        pairs.push_back(Pair{uint8_t('A' + i % 26), uint8_t('a' + i / 26)});
    send(pairs);
    const size_t before = loggedAt(2).size();
    mDecoder->dumpHistory();
    std::vector<std::string> lines = loggedAt(2);
    lines.erase(lines.begin(), lines.begin() + long(before));
    ASSERT_EQ(4u, lines.size());
    EXPECT_EQ("History Dump: {4B 61}{4C 61}", lines[0].substr(0, 28));   // the 11th character pair on
    EXPECT_EQ(std::string("History Dump: ").size() + 16 * 7, lines[0].size());
    EXPECT_EQ("History Dump: {47 63}{48 63}", lines[3]);
    mDecoder->dumpHistory();   // emptied by the first dump
    EXPECT_EQ(lines.size() + before, loggedAt(2).size());
}

// The first of a run of unknown pairs is reported at once, the length of
// the run when a known pair ends it; null pairs are neither.
TEST_F(CC608History, UnknownPairsReportedOncePerRun)
{
    const Pair unknown{0x10, 0x20};
    send(kPaintOn + Pairs{unknown, NUL, unknown, unknown, NUL} + chars("OK"));
    EXPECT_EQ(1u, warnings("Unknown characters"));
    EXPECT_EQ(1u, warnings("2 consecutive unhandled pairs"));
    EXPECT_EQ(Rows{"OK"}, screen());
}

using CC608Recovery = CC608Decoder;

// The renderer's check fails inside a pair (another decoder took the
// buffers away): logged with the state and the history, the memories
// start afresh, and captions go on with the next caption mode.
TEST_F(CC608Recovery, ARendererCheckThatFailsResetsAndCaptionsGoOn)
{
    send(Pairs{RU2, RU2} + pac(0x14, 0x70) + chars("ONE"));
    mRenderer->destroyBuffers(0xFF);
    send(Pairs{CR, CR} + chars("LOST"));
    EXPECT_TRUE(logged(1, "Fatal CC Error: Assertion Failure. Resetting CC."));
    EXPECT_TRUE(logged(2, ">>> Begin CCRenderer Metadata <<<"));
    EXPECT_EQ(pavo_cc::CC608Middleware::NONE, mode());
    EXPECT_TRUE(mDecoder->isRunning());
    send(Pairs{RU2, RU2} + pac(0x14, 0x70) + chars("TWO"));
    EXPECT_EQ(Rows{"TWO"}, screen());
}

// Anything else thrown while a record is decoded stays in the decoder: the
// rest of the record is dropped and the memories start afresh.
TEST_F(CC608Recovery, AnythingElseThrownEndsTheRecordOnly)
{
    send(kPaintOn);
    mWindow->throwOnDraw = true;
    send(chars("A WORD"));   // the space draws the word
    EXPECT_TRUE(logged(1, "Caption record dropped after an unexpected failure (window gone). Resetting CC."));
    EXPECT_EQ(pavo_cc::CC608Middleware::NONE, mode());
    mWindow->throwOnDraw = false;
    send(kPaintOn + chars("AGAIN"));
    EXPECT_EQ(Rows{"AGAIN"}, screen());
}

using CC608Lifecycle = CC608Decoder;

TEST_F(CC608Lifecycle, RefusalsAndWhatTheyLog)
{
    EXPECT_FALSE(mDecoder->setService(pavo_cc::CCService(9)));
    EXPECT_TRUE(logged(2, "Invalid service id [9]"));
    EXPECT_FALSE(mDecoder->setService(pavo_cc::CCService(-1)));
    EXPECT_EQ(pavo_cc::kCCServiceCC1, mDecoder->getService());

    Tolvane::SmartPtr<pavo_cc::CC608> bare(new pavo_cc::CC608());
    EXPECT_FALSE(bare->setService(pavo_cc::kCCServiceCC2));
    EXPECT_TRUE(logged(1, "CC Renderer is not initialized"));
    bare->reset();
    EXPECT_TRUE(logged(1, "CC Middleware is not initialized"));
    bare->setWindow(mWindow.get());
    EXPECT_TRUE(logged(1, "CC608 Renderer is not initialized"));
    bare->start();
    EXPECT_FALSE(bare->isRunning());
    sendPairs(*bare, kPaintOn + chars("X"));
    EXPECT_FALSE(bare->init(nullptr));
    EXPECT_TRUE(logged(1, "Captioning Renderer is NULL"));

    // Stopped, nothing is decoded and the window is hidden.
    mDecoder->stop();
    EXPECT_FALSE(mWindow->isShown());
    send(kPaintOn + chars("X"));
    EXPECT_EQ(Rows{}, everywhere());
    mDecoder->start();
    EXPECT_TRUE(mWindow->isShown());
}

TEST_F(CC608Lifecycle, StartingOnLocaleTwoSetsItsCaptionStyle)
{
    setPlatform("\"getLocale\": 2");
    mDecoder->start();
    EXPECT_EQ((Color{255, 235, 235, 235}), mRenderer->mFontColor.load());
    EXPECT_EQ((Color{0, 0, 0, 0}), mRenderer->mPanelColor.load());
    EXPECT_EQ(pavo_rendering::kEdgeTypeUniform, mRenderer->mEdgeType.load());
    EXPECT_EQ((Color{255, 0, 0, 0}), mRenderer->mEdgeColor.load());
}

/*
 * Peels caption packets layer by layer and draws the text inside them through the caption
 * renderer. handleData finds a packet and handlePesPacket checks its fixed header; data group,
 * statement and data unit then come off in turn until handleStatementBody holds bare code bytes.
 * handleCurrentArgs splits these into characters, looked up in tables built by the constructor,
 * and control functions, which change the shift, repeat, colour and cursor state that later
 * characters depend on. Bytes that cannot be decoded yet wait in mCarryOver. init() must supply a
 * renderer before start(), and handleData decodes nothing until start() has set mRunning.
 */
#include "SBTVD.h"

#include "CCRenderer.h"

#include "kz/Log.h"

#include <algorithm>
#include <exception>
#include <string>

KZ_LOG_MODULE()

namespace pavo_cc {

namespace {

// One header byte with a fixed value: handlePesPacket compares packet[offset] with expected and
// uses the name for the log alone. An offset must stay below kPesHeaderSize, the only length
// checked before the comparison.
struct PesBlockValue {
    const char* name;
    uint32_t offset;
    uint8_t expected;
};

// Checked from the last entry to the first, so the start code comes first
// in the log.
const PesBlockValue pesBlockValues[] = {
    {"Reserved / Header Length", 34, 0xF0}, {"PrivateStreamID", 33, 0xFF},  {"Data Identifier", 32, 0x80},
    {"Stuffing Byte", 31, 0xFF},            {"SBTVD Settings B2", 14, 0x8E}, {"SBTVD Settings B1", 7, 0x81},
    {"SBTVD Settings B0", 6, 0x80},         {"SBTVD StreamID", 3, 0xBD},     {"PesStartCode Byte 3", 2, 0x01},
    {"PesStartCode Byte 2", 1, 0x00},       {"PesStartCode Byte 1", 0, 0x00},
};

// The unit parameter that marks text. handleDataUnit logs units with another parameter and drops
// them.
constexpr uint8_t kStatementBody = 0x20;

} // namespace

SBTVD::SBTVD(bool debug) : mDebug(debug)
{
    // Without debug there is no record: drawCharacter then skips its write and copyDebugRecord
    // returns 0. With it the capacity is 512 bytes, room for 256 characters of two bytes.
    if (mDebug)
        mDebugRecord = std::make_unique<Tolvane::CircularBuffer>(kCarryOverSize);
    initCharacterMappings();
    KZ_LOG(2, "NOT setting foreground");
}

SBTVD::~SBTVD()
{
    mDebugRecord.reset();
    mCCRenderer = nullptr;
}

// Builds three tables of 256 entries, so a lookup with any byte stays in range. mLatin has a
// second job: for bytes 00 to 1F and 80 to 9F it holds the marker that tells handleCurrentArgs
// which control handler to call. The markers lie in Unicode's private use area and so collide with
// no character entered here.
void SBTVD::initCharacterMappings()
{
    if (mMappingsBuilt)
        return;
    mMappingsBuilt = true;
    std::fill(std::begin(mLatin), std::end(mLatin), kNoCharacter);
    std::fill(std::begin(mSpecial), std::end(mSpecial), kNoCharacter);
    std::fill(std::begin(mAlphanumeric), std::end(mAlphanumeric), kNoCharacter);

    // Codes left out of these ranges, such as 0x01 or 0x96, keep kNoCharacter, and
    // handleCurrentArgs steps over them one byte at a time. Marking a new code here also needs a
    // case in its handler, or it is consumed as a single byte without effect.
    mLatin[0x00] = kC0Code;
    for (unsigned c = 0x07; c <= 0x0F; ++c)
        mLatin[c] = kC0Code;
    for (unsigned c : {0x16u, 0x18u, 0x19u})
        mLatin[c] = kC0Code;
    for (unsigned c = 0x1B; c <= 0x1F; ++c)
        mLatin[c] = kC0Code;
    for (unsigned c = 0x20; c <= 0x7F; ++c)
        mLatin[c] = unicode_t(c);
    // These two come after the loop that filled them in; ahead of it they would be overwritten and
    // drawn.
    mLatin[0x2A] = kNoCharacter;
    mLatin[0x5F] = kNoCharacter;
    for (unsigned c = 0x80; c <= 0x8B; ++c)
        mLatin[c] = kC1Code;
    for (unsigned c = 0x90; c <= 0x95; ++c)
        mLatin[c] = kC1Code;
    for (unsigned c = 0x97; c <= 0x9B; ++c)
        mLatin[c] = kC1Code;
    mLatin[0x9D] = kC1Code;
    // The upper half starts as the Latin-1 identity, so 0xE1 gives U+00E1. 0xA0 and 0xFF are
    // outside the loop and stay undrawn.
    for (unsigned c = 0xA1; c <= 0xFE; ++c)
        mLatin[c] = unicode_t(c);
    const struct {
        uint8_t code;
        unicode_t character;
    } latinChanges[] = {{0xA4, 0x20AC}, {0xA6, 0x0160}, {0xA8, 0x0161}, {0xAD, 0x00FF}, {0xB4, 0x017D},
                        {0xB8, 0x017E}, {0xBC, 0x0152}, {0xBD, 0x0153}, {0xBE, 0x0178}};
    // Has to follow the identity loop, whose values it replaces: 0xA4 ends up as U+20AC, not
    // U+00A4.
    for (const auto& change : latinChanges)
        mLatin[change.code] = change.character;

    const struct {
        uint8_t code;
        unicode_t character;
    } special[] = {
        {0x20, 0x0020}, {0x21, 0x266A}, {0x30, 0x25CB}, {0x31, 0x00A6}, {0x32, 0x00A8}, {0x33, 0x00B4},
        {0x34, 0x00B8}, {0x35, 0x00BC}, {0x36, 0x00BD}, {0x37, 0x00BE}, {0x40, 0x2026}, {0x41, 0x2588},
        {0x42, 0x2018}, {0x43, 0x2019}, {0x44, 0x201C}, {0x45, 0x201D}, {0x46, 0x2022}, {0x47, 0x2122},
        {0x48, 0x215B}, {0x49, 0x215C}, {0x4A, 0x215D}, {0x4B, 0x215E}, {0x7F, 0x007F},
    };
    for (const auto& entry : special)
        mSpecial[entry.code] = entry.character;

    // ASCII with three exceptions, which are written after the loop for the same reason as in the
    // Latin table.
    for (unsigned c = 0x20; c <= 0x7F; ++c)
        mAlphanumeric[c] = unicode_t(c);
    mAlphanumeric[0x5C] = 0x00A5;
    mAlphanumeric[0x7E] = 0x00AF;
    mAlphanumeric[0x7F] = 0x2588;
}

// Returns false for a null renderer. The decoder can still be used then, but start() refuses to
// run and handleData discards what it gets.
bool SBTVD::init(CCRenderer* renderer)
{
    mCCRenderer = renderer;
    if (!mCCRenderer) {
        KZ_LOG(1, "Could not initialize CCRenderer, mCCRenderer == NULL");
        return false;
    }
    return true;
}

void SBTVD::setWindow(pavo_windowmanager::IWindow* window)
{
    if (!mCCRenderer) {
        KZ_LOG(6, "SBTVD Renderer is not initialized");
        return;
    }
    mCCRenderer->setWindow(window);
}

// Prepares the renderer from the outside in: grid, buffer 0, its visibility, its choice as current
// buffer, and only then the cursor, which is a position within the current buffer.
void SBTVD::start()
{
    KZ_LOG(5, "Starting SBTVD");
    if (!mCCRenderer) {
        KZ_LOG(1, "SBTVD Renderer is not initialized");
        return;
    }
    mRunning = true;
    // The wrap limits of the cursor moves are the renderer's grid: it has
    // to be as wide as the buffer the text goes into.
    mCCRenderer->setGlobalSize(kColumns, kRows);
    mCCRenderer->defineBuffer(0, GridPoint{0, 0}, kColumns, kRows, 0, 0);
    // The argument is a bit mask, bit 0 standing for buffer 0; clearBuffers takes the same form.
    mCCRenderer->showBuffers(0x01);
    mCCRenderer->setCurrentBuffer(0);
    // Text begins in the first column of the third row, as rows count from 0.
    mCCRenderer->setCursorPosition(GridPoint{0, 2}, 0, 0);
    mCCRenderer->mEdgeColor = pavo_rendering::Color{255, 0, 0, 0};
    mCCRenderer->redraw(0, 0);
    mCCRenderer->setFontSize(26);
    mCCRenderer->show();
}

// Decoding stops, but shift states, colours and carried bytes stay as they are; reset() is what
// clears the states and the carry-over.
void SBTVD::stop()
{
    if (!mCCRenderer) {
        KZ_LOG(1, "SBTVD Renderer is not initialized");
        return;
    }
    mRunning = false;
    mCCRenderer->cleanScreen();
    mCCRenderer->hide();
    // The other decoders draw on the usual grid.
    mCCRenderer->setGlobalSize(42, 15);
}

// Colours are not among the values set back: reset() sends the current mForeground and mBackground
// to the renderer after this call.
void SBTVD::resetState()
{
    mGLInvocation = kLockingShift0;
    mGRInvocation = 1;
    mFontSize = kFontSizeNormal;
    mSingleShift = kSingleShiftNone;
    mWritingMode = 0;
    mLining = false;
    mItalics = false;
    mRepeatCharacter = 0;
    mUndrawnCount = 0;
    // What an earlier stream left unfinished must not swallow the start of
    // the next one.
    mCarryOver.clear();
}

// Leaves the decoder stopped as well as cleared, so start() has to be called before handleData
// decodes again.
void SBTVD::reset()
{
    resetState();
    if (mCCRenderer) {
        KZ_LOG(6, "setting foreground");
        mCCRenderer->mFontColor = mForeground;
        mCCRenderer->redraw(0, 0);
        mCCRenderer->mPanelColor = mBackground;
        mCCRenderer->redraw(0, 0);
    } else {
        KZ_LOG(6, "NOT setting foreground");
    }
    mRunning = false;
    if (mCCRenderer)
        mCCRenderer->clearBuffers(0x01);
    else if (mDebugRecord)
        mDebugRecord->clear();
}

// Lets go of the renderer but leaves mRunning alone. A decoder that was running goes on parsing;
// its characters are then counted in mUndrawnCount, not drawn.
void SBTVD::shutdown()
{
    if (!mCCRenderer)
        return;
    mCCRenderer->reset();
    mCCRenderer = nullptr;
}

SBTVD_DebugData SBTVD::getDebugData() const
{
    return SBTVD_DebugData{mSingleShift, mGLInvocation, mGRInvocation, mWritingMode, mFontSize, mForeground,
                           mBackground};
}

SBTVD_CSIDebugData SBTVD::getCSIDebugData() const
{
    return SBTVD_CSIDebugData{mItalics,
                              {mFormatSize[0], mFormatSize[1]},
                              {mCoordinatePosition[0], mCoordinatePosition[1]}};
}

int SBTVD::copyDebugRecord(uint8_t* dest, int length) const
{
    return mDebugRecord ? mDebugRecord->copy(dest, length) : 0;
}

// Returns how many bytes were used, and the caller is expected to offer the rest again with more
// data behind it. While stopped it claims everything, so that nothing piles up at the caller; a
// null pointer or a length of 0 or less uses nothing.
int SBTVD::handleData(uint8_t* data, int length)
{
    if (!mRunning)
        return length;
    KZ_LOG(6, "received [%d] bytes from the driver", length);
    if (!data || length <= 0)
        return 0;
    int p = 0;
    while (p < length) {
        // Skips to the next 00 00 01 prefix. The search ends with three bytes left, and these go
        // to handlePesPacket, which uses them up as too short. For ten bytes without a prefix, p
        // stops at 7, the last three are consumed there, and 10 is returned.
        while (p + 3 < length && !(data[p] == 0x00 && data[p + 1] == 0x00 && data[p + 2] == 0x01)) {
            KZ_LOG(6, "Dumping Stuffing Character %02X", unsigned(data[p]));
            ++p;
        }
        const int r = handlePesPacket(data + p, length - p);
        // Zero means the packet at p is not complete. p still points at its first byte, so the
        // returned count leaves the whole packet for the next call.
        if (r <= 0) {
            if (p < length)
                KZ_LOG(1, "dropping bytes - this should NEVER happen!!!");
            return p;
        }
        p += r;
    }
    return p;
}

// Returns the bytes used from the packet's start. Zero is kept for a packet whose end has not
// arrived; every other path returns a positive number, which is what moves the loop in handleData
// forward.
int SBTVD::handlePesPacket(uint8_t* packet, int length)
{
    if (length < kPesHeaderSize) {
        KZ_LOG(1, "Length of data received is insufficent for a PES packet[%d]", length);
        return length;
    }
    bool valid = true;
    // Counts an unsigned index down: the test reads i before the decrement, so the body sees 10 to
    // 0 for the eleven entries. There is no early exit, so one pass logs all the mismatches.
    for (size_t i = std::size(pesBlockValues); i-- > 0;) {
        const PesBlockValue& v = pesBlockValues[i];
        if (packet[v.offset] != v.expected) {
            KZ_LOG(6, "Invalid %s value [%02X] at Byte %u.  It should be %02X.", v.name, unsigned(packet[v.offset]),
                   v.offset, unsigned(v.expected));
            valid = false;
        }
    }
    if (!valid) {
        KZ_LOG(1, "Dropping SBTVD data due to invalid header.  Can not parse packet length.");
        KZ_LOG(1, "Expand Code to check for next packet start if available");
        // With a bad header the length field is not used either, so everything offered from here
        // on counts as consumed, including any packet behind this one.
        return length;
    }
    // Big-endian, and counted from the byte after the field, which is why 6 is added for the whole
    // packet: 0x00 0x64 is 100, a packet of 106 bytes.
    const int pesLength = packet[4] * 256 + packet[5];
    if (pesLength + 6 > length) {
        KZ_LOG(2, "have not received entire PES packet");
        return 0;
    }
    // The renderer refused a step: what was half drawn goes, and the next
    // packet starts from a clean state. Nothing thrown reaches the caller's
    // thread.
    try {
        // Of the 35 header bytes, 6 lie before the counted part and 29 within it, so a pesLength
        // of 100 leaves 71 bytes for the group. A pesLength below 29 gives a negative number,
        // which handleCaptionDataGroup turns away with its length check.
        handleCaptionDataGroup(packet + kPesHeaderSize, pesLength - 29);
    } catch (const std::string& failure) {
        // RowBuffer throws a bare std::string, which does not derive from std::exception, so it
        // needs a handler of its own.
        KZ_LOG(1, "Caption renderer failed (%s) on a PES packet; resetting SBTVD state", failure.c_str());
        recoverFromFailure();
    } catch (const std::exception& e) {
        KZ_LOG(1, "Caption renderer failed (%s) on a PES packet; resetting SBTVD state", e.what());
        recoverFromFailure();
    }
    // A packet that failed counts as used too; otherwise the caller would offer it again and it
    // could fail each time.
    return pesLength + 6;
}

// Called from inside the catch clauses of handlePesPacket, where a second exception would escape
// to the caller, hence the try of its own. mRunning is left as it was.
void SBTVD::recoverFromFailure()
{
    resetState();
    mRepeatToEndOfLine = false;
    if (!mCCRenderer)
        return;
    try {
        mCCRenderer->clearBuffers(0x01);
    } catch (...) {
        KZ_LOG(1, "Caption buffer not cleared: the renderer failed again");
    }
}

// A group is a five-byte head, the payload and a two-byte CRC, so 71 bytes leave 64 for the
// payload. At least one payload byte is required. The CRC is logged, not compared.
void SBTVD::handleCaptionDataGroup(const uint8_t* group, int length)
{
    if (length <= 7) {
        KZ_LOG(1, "incomplete packet - unhandled case");
        return;
    }
    const unsigned id = group[0] >> 2;
    KZ_LOG(6, "DataGroup: ID[%02X], Ver[%u], Link[%u], PreLink[%u], Size[%u], CRC_16[%u]", id,
           unsigned(group[0] & 0x03), unsigned(group[1]), unsigned(group[2]), unsigned(group[3] * 256 + group[4]),
           unsigned(group[length - 2] * 256 + group[length - 1]));
    KZ_LOG(6, "need to add code to verify CRC data");
    // The id is the top six bits of the first byte, and the mask ignores its highest bit: 0x00 and
    // 0x20 are both management data, while a first byte of 0x84 gives id 0x21 and is a statement.
    if ((id & 0x1F) != 0)
        handleCaptionStatementData(group + 5, length - 7);
    else
        KZ_LOG(6, "TODO:  Parse Caption Management Data [%02X]", id);
}

void SBTVD::handleCaptionStatementData(const uint8_t* statement, int length)
{
    if (length <= 4) {
        KZ_LOG(1, "incomplete packet - unhandled case");
        return;
    }
    const unsigned timeMode = statement[0] >> 6;
    // Time modes 1 and 2 put a five-byte presentation time before the loop
    // length; it is not used.
    const int loopAt = (timeMode == 1 || timeMode == 2) ? 6 : 1;
    // The first check covers only the short form. With a time value the loop length sits at bytes
    // 6 to 8, so nine bytes are needed; this also keeps length - unitsAt from going negative
    // below.
    if (length < loopAt + 3) {
        KZ_LOG(1, "incomplete packet - unhandled case");
        return;
    }
    uint32_t loopLength = uint32_t(statement[loopAt]) << 16 | uint32_t(statement[loopAt + 1]) << 8 |
                          statement[loopAt + 2];
    const int unitsAt = loopAt + 3;
    KZ_LOG(6, "CaptionStatementData:  TimeMode[%u], LoopLength[%u], TotalLength[%u], duPos[%u]", timeMode, loopLength,
           unsigned(length), unsigned(unitsAt));
    // The stream's word on the length counts for no more than the bytes
    // that are there.
    loopLength = std::min<uint32_t>(loopLength, uint32_t(length - unitsAt));
    handleDataUnit(statement + unitsAt, int(loopLength));
}

// Accepts a single unit that fills the loop exactly: a size of 20 needs a length of 25. With more
// or fewer bytes the whole loop is dropped, since the unit's end and the loop's end disagree. The
// size has 24 bits, so adding 5 cannot overflow.
void SBTVD::handleDataUnit(const uint8_t* unit, int length)
{
    if (length < 5) {
        KZ_LOG(1, "unparsed data - aborting, length[%d], duSize[%u]", length, 0u);
        return;
    }
    const uint32_t size = uint32_t(unit[2]) << 16 | uint32_t(unit[3]) << 8 | unit[4];
    KZ_LOG(6, "UnitSeperator[%02X], UnitParameter[%02X], UnitSize[%02X]", unsigned(unit[0]), unsigned(unit[1]), size);
    if (uint32_t(length) != size + 5) {
        KZ_LOG(1, "unparsed data - aborting, length[%d], duSize[%u]", length, size);
        return;
    }
    if (unit[1] == kStatementBody)
        handleStatementBody(unit + 5, int(size));
    else
        KZ_LOG(6, "Unhandled Parameter Type [%02X]", unsigned(unit[1]));
}

// Decodes straight from the caller's bytes when nothing is carried, and through the carry-over
// otherwise. Say one body ends in 1C 41: that function needs three bytes, so both are kept. When
// the next body starts with 42, the carry-over holds 1C 41 42 and the cursor move is made.
void SBTVD::handleStatementBody(const uint8_t* data, int length)
{
    if (length <= 0) {
        KZ_LOG(2, "received data with length <= 0");
        return;
    }
    if (!data) {
        KZ_LOG(2, "received data == NULL");
        return;
    }
    while (true) {
        if (mCarryOver.getLength() > 0) {
            const int written = mCarryOver.write(data, length);
            data += written;
            length -= written;
            // The control handlers index a flat array, so the held bytes are copied to mWork
            // first. They stay in the carry-over until it is known how many were consumed.
            const int held = mCarryOver.copy(mWork, kCarryOverSize);
            const uint32_t consumed = handleCurrentArgs(mWork, uint32_t(held));
            mCarryOver.read(nullptr, int(consumed));
            if (consumed == 0 && mCarryOver.getFreeSpace() == 0) {
                // No byte more can complete what stands first: it goes, and
                // the bytes after it are decoded as they come.
                KZ_LOG(2, "Control function [%02X] not complete in %d bytes; dropped", unsigned(mWork[0]),
                       kCarryOverSize);
                mCarryOver.read(nullptr, 1);
                // Goes round again even when length is 0: the bytes behind the dropped one may be
                // complete text, which would otherwise wait for the next body.
                continue;
            }
        } else {
            const uint32_t consumed = handleCurrentArgs(data, uint32_t(length));
            data += consumed;
            length -= int(consumed);
            const int written = mCarryOver.write(data, length);
            data += written;
            length -= written;
        }
        // Each round decodes or drops a byte, or takes all that is left.
        if (length < 1)
            break;
    }
}

// Serves codes from 0xA0 up. The byte is looked up whole, high bit included, so with the start
// value of 1 the code 0xE1 reads mLatin[0xE1].
unicode_t SBTVD::grCharacter(uint8_t code) const
{
    switch (mGRInvocation) {
    case 0:
        return mAlphanumeric[code];
    case 1:
        return mLatin[code];
    case 2:
        return mSpecial[code];
    default:
        return kNoCharacter;
    }
}

// Serves character codes below 0x80. A pending single shift outranks the locking shift and lasts
// for one lookup.
unicode_t SBTVD::glCharacter(uint8_t code)
{
    if (mSingleShift != kSingleShiftNone) {
        const uint32_t shift = mSingleShift;
        // Cleared before the lookup, so a code without a character uses up the shift as well.
        mSingleShift = kSingleShiftNone;
        if (shift == kSingleShift2)
            return mLatin[code];
        if (shift == kSingleShift3)
            return mSpecial[code];
        return kNoCharacter;
    }
    // 14 and 15 come from the C0 locking shifts and choose the same table; 16 and 17 are set by
    // handleEscape.
    switch (mGLInvocation) {
    case 14:
    case 15:
        return mAlphanumeric[code];
    case 16:
        return mLatin[code];
    case 17:
        return mSpecial[code];
    default:
        return kNoCharacter;
    }
}

// Decodes until the data ends or a control function lacks bytes, and returns the count consumed. A
// result below length is how handleStatementBody learns that there is a tail to carry.
uint32_t SBTVD::handleCurrentArgs(const uint8_t* data, uint32_t length)
{
    uint32_t p = 0;
    while (p < length) {
        const uint8_t b = data[p];
        KZ_LOG(7, "Processing code(%d)==[%02X]", int(p), unsigned(b));
        // True for 00 to 1F and 80 to 9F, the two control ranges: 0x9B & 0x60 is 0, while 0x41 &
        // 0x60 is 0x40.
        if ((b & 0x60) == 0) {
            // A control function ends a pending repeat. This runs before the handler, so a repeat
            // command can set a new one.
            mRepeatCharacter = 0;
            mRepeatToEndOfLine = false;
            const unicode_t kind = mLatin[b];
            if (kind == kC0Code) {
                // The handler gets p by reference and advances it itself; when it returns false p
                // still marks the function's first byte.
                if (!handleC0ControlCode(data + p, length - p, p))
                    break;
            } else if (kind == kC1Code) {
                if (!handleC1ControlCode(data + p, length - p, p)) {
                    KZ_LOG(6, "not enough data received to parse code");
                    break;
                }
            } else {
                KZ_LOG(6, "This code [%02X] should have been a defined C0 or C1 control code", unsigned(b));
                ++p;
            }
            continue;
        }
        unicode_t character;
        uint32_t count = 1;
        if (b >= 0xA0) {
            character = grCharacter(b);
        } else {
            // A repeat count serves one character: after 98 43 the letter A (0x41) is drawn three
            // times, and the next one once.
            if (mRepeatCharacter != 0) {
                if (b >= 0x40)
                    count = mRepeatCharacter;
                mRepeatCharacter = 0;
                mRepeatToEndOfLine = false;
            }
            character = glCharacter(b);
        }
        if (character == kNoCharacter)
            KZ_LOG(6, "drawCharacter is Invalid");
        else
            drawCharacter(character, b, count);
        ++p;
    }
    if (mCCRenderer) {
        mCCRenderer->addCharacter(L' ', 0, 0);
        // The space shows the last word only when there was room for it: a
        // row written to its end is drawn here.
        mCCRenderer->flush(0, 0, CCRenderer::kCurrentBuffer);
    }
    return p;
}

void SBTVD::drawCharacter(unicode_t character, uint8_t code, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) {
        if (mCCRenderer) {
            addCharacter(character, code);
            if (mRepeatToEndOfLine) {
                // A repeat to the end of the line stops where the line
                // wraps, and after 100 characters at most.
                if (mCCRenderer->getCursorPosition().x != 0) {
                    if (count < 100)
                        ++count;
                    else
                        mRepeatToEndOfLine = false;
                } else {
                    mRepeatToEndOfLine = false;
                }
            }
        } else if (i == 0) {
            // Counts characters, not their repeats, and logs the 1st, 17th, 33rd and so on. The
            // counter wraps at 256, a multiple of 16, so the rhythm survives the wrap.
            ++mUndrawnCount;
            if (mUndrawnCount % 16 == 1) {
                KZ_LOG(1, "DrawChar, mCCRenderer == NULL, this should only occur in debug");
                KZ_LOG(6, "drawTimes == %u", count);
            }
        }
        if (mDebugRecord) {
            // High byte first: U+20AC is recorded as 20 AC, once for each repeat.
            const uint8_t bytes[2] = {uint8_t(character >> 8), uint8_t(character & 0xFF)};
            mDebugRecord->write_overflow(bytes, 2);
        }
    }
}

void SBTVD::addCharacter(unicode_t character, uint8_t code)
{
    if (!mCCRenderer)
        return;
    // The line is broken before the last column gets a character, so text fills columns 0 to 52.
    // The test uses kColumns, which matches the renderer only because start() gave it a grid of
    // that width.
    if (mCCRenderer->getCursorPosition().x == int32_t(kColumns) - 1) {
        KZ_LOG(2, "Ran out of space before command to move down");
        mCCRenderer->newline(0, 0);
    }
    KZ_LOG(7, "Sending Char[%02X %02X] Code(%02X=%c) to CCRender", unsigned(character >> 8), unsigned(character & 0xFF),
           unsigned(code), (code >= 0x20 && code < 0x7F) ? char(code) : '.');
    mCCRenderer->addCharacter(wchar_t(character), 0, 0);
}

} // namespace pavo_cc

// The control functions of SBTVD's statement bodies: C0 codes, escape
// sequences, C1 codes, control sequences, macro and time codes, and the
// cursor moves they make on the caption renderer.

#include "CCRenderer.h"
#include "SBTVD.h"

#include "kz/Log.h"

#include <cstring>

KZ_LOG_MODULE()

namespace pavo_cc {

using pavo_rendering::Color;

namespace {

// Eight full colours, transparent, and the half-intensity forms of 1 to 7.
Color halfOf(Color c)
{
    // Halves by shifting, rounding down, and always gives an opaque colour: 235 becomes 117 and
    // 255 becomes 127.
    return Color{255, uint8_t(c.red >> 1), uint8_t(c.green >> 1), uint8_t(c.blue >> 1)};
}

// The components are alpha, red, green, blue. White is 235, not 255, the same value mForeground
// starts with.
const Color kBlack{255, 0, 0, 0}, kRed{255, 255, 0, 0}, kGreen{255, 0, 255, 0}, kYellow{255, 255, 255, 0},
    kBlue{255, 0, 0, 255}, kMagenta{255, 255, 0, 255}, kCyan{255, 0, 255, 255}, kWhite{255, 235, 235, 235};

const Color colorMap[16] = {
    kBlack,          kRed,           kGreen,           kYellow,        kBlue,          kMagenta,
    kCyan,           kWhite,         Color{0, 0, 0, 0}, halfOf(kRed),  halfOf(kGreen), halfOf(kYellow),
    halfOf(kBlue),   halfOf(kMagenta), halfOf(kCyan),  halfOf(kWhite),
};

const uint8_t twoBCodeGroup[] = {'n', 'o', '~', '}', '|'};
// Second bytes that can open a designation in handleEscape. The '$' is here because it may stand
// alone before a final byte or come before another of these.
const uint8_t byteSetCodes[] = {'(', ')', '*', '+', '$'};
const uint8_t dcrsByteSetCodes[] = {'(', ')', '*', '+'};
const uint8_t finalByteGSet[] = {0x42, 0x4A, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35,
                                 0x36, 0x37, 0x38, 0x49, 0x39, 0x3A, 0x3B};
const uint8_t finalByteDRCSet[] = {0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47,
                                   0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E};

// N is taken from the array's type, so the search covers exactly the table; a plain pointer would
// not compile.
template <size_t N>
bool isIn(const uint8_t (&set)[N], uint8_t byte)
{
    return std::memchr(set, byte, N) != nullptr;
}

// The semicolon is 0x3B and so counts as a parameter byte, as does the space.
// handleControlSequence therefore collects separators together with digits.
bool isParameterByte(uint8_t byte)
{
    return byte == 0x20 || (byte >= 0x30 && byte <= 0x3F);
}

// A decimal number, each byte's low four bits the next digit, up to and
// with its terminator.
bool readNumber(const uint8_t* bytes, uint32_t count, uint32_t& index, uint8_t terminator, uint32_t& value)
{
    // Starts at index and moves it past the terminator only on success; on false neither index nor
    // value has changed. "12;" from index 0 gives 12 and index 3. No digits before the terminator
    // gives 0. Bytes are not checked for being digits: 0x3A adds ten.
    uint32_t number = 0;
    for (uint32_t i = index; i < count; ++i) {
        if (bytes[i] == terminator) {
            value = number;
            index = i + 1;
            return true;
        }
        number = number * 10 + (bytes[i] & 0x0F);
    }
    return false;
}

// Two numbers with their terminators that use up all the bytes.
bool readExactPair(const uint8_t* bytes, uint32_t count, uint8_t first, uint8_t second, uint32_t& a, uint32_t& b)
{
    // "5;10 " gives 5 and 10 and uses all five bytes. With one more byte behind it the result is
    // false, although a and b have been written by then, so callers that act on the numbers must
    // test the result.
    uint32_t index = 0;
    return readNumber(bytes, count, index, first, a) && readNumber(bytes, count, index, second, b) &&
           index == count;
}

} // namespace

// needed includes the control code itself. When the bytes are there this also advances position
// past all of them, so a caller must not add to it again; when they are not, position stays and
// the caller returns false to wait.
bool SBTVD::areParametersMissing(uint32_t length, uint32_t needed, uint32_t& position)
{
    if (length >= needed) {
        position += needed;
        return false;
    }
    KZ_LOG(6, "not enough data");
    return true;
}

// The defaults are written first, so both numbers are set whether or not there is a renderer to
// overwrite them.
void SBTVD::globalSize(uint32_t& columns, uint32_t& rows)
{
    columns = kColumns;
    rows = kRows;
    if (mCCRenderer)
        mCCRenderer->getGlobalSize(columns, rows);
}

// data[0] is the code and position its index in the caller's run. Codes of one byte break out of
// the switch to the shared increment at the end; codes with parameters advance position themselves
// and return directly, or they would skip one byte too many.
bool SBTVD::handleC0ControlCode(const uint8_t* data, uint32_t length, uint32_t& position)
{
    switch (data[0]) {
    case 0x00:   // NUL
        break;
    case 0x07:   // BEL
        break;
    case 0x08:
        handleActivePositionBackward();
        break;
    case 0x09:
        handleActivePositionForward();
        break;
    case 0x0A:
        handleActivePositionDown();
        break;
    case 0x0B:
        handleActivePositionUp();
        break;
    case 0x0C:
        handleClearScreen();
        break;
    case 0x0D:
        handleActivePositionReturn();
        break;
    case 0x0E:   // LS1
        mGLInvocation = kLockingShift1;
        break;
    case 0x0F:   // LS0
        mGLInvocation = kLockingShift0;
        break;
    // The low six bits are the distance: 16 45 moves five cells forward.
    case 0x16:   // PAPF
        if (areParametersMissing(length, 2, position))
            return false;
        moveForward(data[1] & 0x3F);
        return true;
    case 0x18:
        handleCancel();
        break;
    case 0x19:   // SS2
        mSingleShift = kSingleShift2;
        break;
    case 0x1B:
        return handleEscape(data, length, position);
    case 0x1C:   // APS
        // Row comes first, then column: 1C 42 45 puts the cursor in row 2, column 5, both counted
        // from 0.
        if (areParametersMissing(length, 3, position))
            return false;
        handleActivePositionSet(data[1], data[2]);
        return true;
    case 0x1D:   // SS3
        mSingleShift = kSingleShift3;
        break;
    case 0x1E:   // RS
    case 0x1F:   // US
        KZ_LOG(6, "UNIMPLEMENTED");
        break;
    default:
        break;
    }
    ++position;
    return true;
}

// From column 0 it goes to the last column of the row above, and from the top row to the bottom
// one: on the 54 x 15 grid, (0,0) becomes (53,14).
void SBTVD::handleActivePositionBackward()
{
    if (!mCCRenderer)
        return;
    GridPoint cursor = mCCRenderer->getCursorPosition();
    if (cursor.x > 0) {
        mCCRenderer->offsetCursorPosition(GridPoint{-1, 0});
        return;
    }
    uint32_t columns, rows;
    globalSize(columns, rows);
    cursor.x = int32_t(columns) - 1;
    moveUp(cursor, rows);
}

// Keeps the column, unlike handleActivePositionReturn, and goes from the last row to the first.
// The comparison is made in 64 bits, so neither the addition nor the mix of signed and unsigned
// can distort it.
void SBTVD::handleActivePositionDown()
{
    if (!mCCRenderer)
        return;
    uint32_t columns, rows;
    globalSize(columns, rows);
    GridPoint cursor = mCCRenderer->getCursorPosition();
    cursor.y = int64_t(cursor.y) + 1 >= int64_t(rows) ? 0 : cursor.y + 1;
    mCCRenderer->setCursorPosition(cursor, 0, 0);
}

void SBTVD::handleActivePositionUp()
{
    if (!mCCRenderer)
        return;
    uint32_t columns, rows;
    globalSize(columns, rows);
    GridPoint cursor = mCCRenderer->getCursorPosition();
    moveUp(cursor, rows);
}

// Return and line feed in one: column 0 of the following row, or of the first row when the cursor
// is in the last.
void SBTVD::handleActivePositionReturn()
{
    if (!mCCRenderer)
        return;
    uint32_t columns, rows;
    globalSize(columns, rows);
    GridPoint cursor = mCCRenderer->getCursorPosition();
    moveReturn(cursor, rows);
}

void SBTVD::handleClearScreen()
{
    if (!mCCRenderer) {
        KZ_LOG(2, "CS:  mCCRenderer == NULL, this should only happen in test");
        return;
    }
    mCCRenderer->clearBuffers(0x01);
    mCCRenderer->cleanScreen();
}

void SBTVD::handleCancel()
{
    if (!mCCRenderer)
        return;
    // Works on the buffer itself and not through a renderer call, so the renderer's lock has to be
    // held for as long as the reference is used.
    Tolvane::AutoLock hold(mCCRenderer->getLock());
    RowBuffer& buffer = mCCRenderer->currentRowBuffer();
    const GridPoint cursor = buffer.mCursorPosition;
    // Clears from the cursor's own cell to the end of the row; 0xFFFFFFFF is clearRow's way of
    // saying the end. The cursor does not move.
    buffer.clearRow(uint32_t(cursor.y), uint32_t(cursor.x), 0xFFFFFFFF);
}

// The order matters: moveDown puts the cursor in column 0 of the row, and moveForward counts from
// there. Turned round, the column would be lost.
void SBTVD::handleActivePositionSet(uint8_t p1, uint8_t p2)
{
    KZ_LOG(6, "HandleActivePositionSet: Down[%d] Forward[%d]", p1 & 0x3F, p2 & 0x3F);
    if (!mCCRenderer)
        return;
    moveDown(p1 & 0x3F);
    moveForward(p2 & 0x3F);
}

// Goes one cell at a time so that each row end is handled by moveReturn. From column 0 of row 2 on
// a 54-column grid, 60 steps are 53 to the last column, one to the start of row 3 and six more,
// ending at column 6. A distance of 0 leaves the cursor alone.
void SBTVD::moveForward(uint8_t n)
{
    if (!mCCRenderer || n == 0)
        return;
    KZ_LOG(6, "Handling Move Forward: Forward[%d]", n);
    uint32_t columns, rows;
    globalSize(columns, rows);
    for (uint8_t i = 0; i < n; ++i) {
        // Read again in each step, because the previous one may have wrapped to another row.
        GridPoint cursor = mCCRenderer->getCursorPosition();
        if (int64_t(cursor.x) < int64_t(columns) - 1)
            mCCRenderer->setCursorPosition(GridPoint{cursor.x + 1, cursor.y}, 0, 0);
        else
            moveReturn(cursor, rows);
    }
}

// Expects a renderer; its callers have checked for one. The cursor passed in is changed as well as
// the renderer's.
void SBTVD::moveReturn(GridPoint& cursor, uint32_t rows)
{
    KZ_LOG(6, "Handling Return: Return[%d]", int(rows));
    cursor.x = 0;
    cursor.y = int64_t(cursor.y) >= int64_t(rows) - 1 ? 0 : cursor.y + 1;
    mCCRenderer->setCursorPosition(cursor, 0, 0);
}

// Also expects a renderer. The column is taken as the caller left it, which is how
// handleActivePositionBackward lands at the end of the row above.
void SBTVD::moveUp(GridPoint& cursor, uint32_t rows)
{
    cursor.y = cursor.y <= 0 ? int32_t(rows) - 1 : cursor.y - 1;
    KZ_LOG(2, "Handling Moving Up: Up[%d]", int(rows));
    mCCRenderer->setCursorPosition(cursor, 0, 0);
}

// Takes an absolute row, not a distance, and sets the column to 0. A row off the grid becomes row
// 0: with 15 rows, 20 gives 0.
void SBTVD::moveDown(uint32_t row)
{
    KZ_LOG(6, "Handling Move Down: Down[%d]", int(row));
    uint32_t columns, rows;
    globalSize(columns, rows);
    if (row >= rows) {
        KZ_LOG(2, "Trying to move cursor out of acceptable position");
        row = 0;
    }
    mCCRenderer->setCursorPosition(GridPoint{0, int32_t(row)}, 0, 0);
}

// Tries the two-byte forms first, then those of three, four and five bytes. Before each longer
// form it returns false if the bytes have run out, so a sequence that matches none is given up
// only when five bytes are there. Nothing is changed before a form has matched.
bool SBTVD::handleEscape(const uint8_t* data, uint32_t length, uint32_t& position)
{
    if (length < 2)
        return false;
    switch (data[1]) {
    case 'n':
        // The value glCharacter maps to the Latin table; 17 below is the special one. Both stay in
        // force until another locking shift.
        mGLInvocation = 16;
        position += 2;
        return true;
    case 'o':
        mGLInvocation = 17;
        position += 2;
        return true;
    case '~':
        // The GR values index grCharacter's switch: 0 alphanumeric, 1 Latin, 2 special.
        mGRInvocation = 0;
        position += 2;
        return true;
    case '}':
        mGRInvocation = 1;
        position += 2;
        return true;
    case '|':
        mGRInvocation = 2;
        position += 2;
        return true;
    default:
        break;
    }
    // Designations are read past: the graphic sets are fixed.
    if (length == 2)
        return false;
    // For example 1B 28 42. As '$' is in byteSetCodes, 1B 24 42 ends here too, before the longer
    // '$' forms are looked at.
    if (isIn(byteSetCodes, data[1]) && isIn(finalByteGSet, data[2])) {
        position += 3;
        return true;
    }
    if (length == 3)
        return false;
    // Two shapes of four bytes: '$' with a second set code, as in 1B 24 28 42, and a set code
    // followed by a space, as in 1B 28 20 40.
    if ((data[1] == '$' && isIn(byteSetCodes, data[2]) && isIn(finalByteGSet, data[3])) ||
        (data[2] == 0x20 && isIn(dcrsByteSetCodes, data[1]) && isIn(finalByteDRCSet, data[3]))) {
        position += 4;
        return true;
    }
    if (length == 4)
        return false;
    // The longest form, such as 1B 24 28 20 40. The third byte is not tested.
    if (data[1] == '$' && data[3] == 0x20 && isIn(finalByteDRCSet, data[4])) {
        position += 5;
        return true;
    }
    // Only the escape byte is dropped; what follows is decoded as if it stood alone.
    KZ_LOG(6, "Received Unimplemented ESC Param [%02X]", unsigned(data[1]));
    ++position;
    return true;
}

// Follows the same contract as handleC0ControlCode: one-byte codes reach the increment at the end,
// the others move position themselves.
bool SBTVD::handleC1ControlCode(const uint8_t* data, uint32_t length, uint32_t& position)
{
    const uint8_t code = data[0];
    // The code's distance from 0x80 is the table index, so 0x81 is red and 0x87 white.
    if (code >= 0x80 && code <= 0x87) {
        handleForegroundColor(colorMap[code - 0x80]);
        ++position;
        return true;
    }
    switch (code) {
    case 0x88:   // SSZ
        handleFontSize(kFontSizeSmall);
        break;
    case 0x89:   // MSZ
        handleFontSize(kFontSizeMiddle);
        break;
    case 0x8A:   // NSZ
        handleFontSize(kFontSizeNormal);
        break;
    case 0x8B:   // SZX
        if (areParametersMissing(length, 2, position))
            return false;
        handleCharacterSizeControls(data[1]);
        return true;
    case 0x90:   // COL
        // Read past without effect: the parameter has to be consumed, or it would be drawn as a
        // character.
        if (length < 2) {
            KZ_LOG(6, "not enough data");
            return false;
        }
        position += 2;
        return true;
    case 0x91:   // FLC
        // The call moves past both bytes when they are there, so its negated result is all the
        // caller needs.
        return !areParametersMissing(length, 2, position);
    case 0x92:   // CDC
        if (length < 2) {
            KZ_LOG(6, "not enough data");
            return false;
        }
        // A space as parameter announces another byte: 92 20 41 takes three bytes, 92 41 takes
        // two.
        if (data[1] == 0x20) {
            if (areParametersMissing(length, 3, position))
                return false;
        } else {
            position += 2;
        }
        KZ_LOG(6, "UNIMPLEMENTED");
        return true;
    case 0x93:   // POL
        if (areParametersMissing(length, 2, position))
            return false;
        KZ_LOG(6, "UNIMPLEMENTED");
        return true;
    case 0x94:   // WMM
        if (areParametersMissing(length, 2, position))
            return false;
        handleWritingModeMod(data[1]);
        return true;
    case 0x95:
        return handleMacroCommand(data, length, position);
    case 0x97:   // HLC
        if (areParametersMissing(length, 2, position))
            return false;
        KZ_LOG(6, "Highlight Char Block Unimplemented");
        return true;
    case 0x98:   // RPC
        if (areParametersMissing(length, 2, position))
            return false;
        // handleCurrentArgs has just cleared the previous repeat, so this one starts from nothing.
        handleRepeatCharacter(data[1]);
        return true;
    case 0x99:   // SPL
        mLining = false;
        break;
    case 0x9A:   // STL
        mLining = true;
        break;
    case 0x9B:
        return handleControlSequence(data, length, position);
    case 0x9D:
        return handleTimeControls(data, length, position);
    default:
        break;
    }
    ++position;
    return true;
}

// The colour is remembered even without a renderer, and reset() hands it over again later.
void SBTVD::handleForegroundColor(const Color& color)
{
    KZ_LOG(6, "Set Foreground Color [%u,%u,%u]", unsigned(color.red), unsigned(color.green), unsigned(color.blue));
    mForeground = color;
    if (mCCRenderer) {
        mCCRenderer->mFontColor = color;
        mCCRenderer->redraw(0, 0);
    }
}

// mFontSize keeps the decoder's own code, while the renderer gets a size; small and middle share
// 20 there.
void SBTVD::handleFontSize(uint32_t size)
{
    mFontSize = size;
    if (mCCRenderer)
        mCCRenderer->setFontSize(size == kFontSizeNormal ? 22 : 20);
}

// Several parameters share one rendered size. An unknown one changes neither mFontSize nor the
// renderer, but both bytes have been consumed by then. After a known one mFontSize holds the raw
// parameter, such as 0x41, and not a FontSize value, and getDebugData reports it like that.
void SBTVD::handleCharacterSizeControls(uint8_t parameter)
{
    uint8_t rendered;
    switch (parameter) {
    case 0x41:
    case 0x44:
    case 0x45:
        rendered = 25;
        break;
    case 0x60:
        rendered = 20;
        break;
    case 0x64:
    case 0x6B:
        rendered = 22;
        break;
    default:
        KZ_LOG(2, "Parameter 1 did not specify a defined character size");
        return;
    }
    mFontSize = parameter;
    if (mCCRenderer)
        mCCRenderer->setFontSize(rendered);
}

// The mode is recorded for getDebugData and does not alter the drawing. An unknown parameter keeps
// the previous mode.
void SBTVD::handleWritingModeMod(uint8_t parameter)
{
    switch (parameter) {
    case '@':
        mWritingMode = 0;
        KZ_LOG(6, "Draw Fore and Background - Unimplemented");
        break;
    case 'D':
        mWritingMode = 1;
        KZ_LOG(6, "Draw Foreground Only - Unimplemented");
        break;
    case 'E':
        mWritingMode = 2;
        KZ_LOG(6, "Draw Background Only - Unimplemented");
        break;
    default:
        KZ_LOG(6, "Received Invalid WMM Param1[%02X]", unsigned(parameter));
        break;
    }
    KZ_LOG(6, "Disabled pending spec clarification");
}

void SBTVD::handleRepeatCharacter(uint8_t parameter)
{
    // 0x40 masked with 0x3F would be 0, which handleCurrentArgs reads as no repeat, so this form
    // has a flag of its own. Other parameters give a count in the low six bits: 0x45 is 5, and 63
    // is the most.
    if (parameter == '@') {
        mRepeatToEndOfLine = true;
        return;
    }
    mRepeatCharacter = parameter & 0x3F;
    KZ_LOG(6, "mRepeatCharacter == %u", unsigned(mRepeatCharacter));
}

// Finds the macro's end so that its body is not drawn as text. Until the end has been seen it
// returns false, and the whole macro waits in the carry-over.
bool SBTVD::handleMacroCommand(const uint8_t* data, uint32_t length, uint32_t& position)
{
    KZ_LOG(6, "Macro Commands Currently Unsupported");
    if (length < 3)
        return false;
    if (data[1] != 0x40 && data[1] != 0x41) {
        position += 2;
        return true;
    }
    // The body is read past up to the first byte that cannot be in it.
    for (uint32_t k = 2; k < length; ++k) {
        // The byte that ends the body is not consumed. In 95 40 30 31 95 it is at k = 4, so
        // position moves by four and the closing 0x95 is decoded next as a function of its own.
        if (data[k] < 0x12 || data[k] > 0x7E) {
            position += k;
            return true;
        }
    }
    return false;
}

// Everything up to the first byte that is no parameter byte belongs to the sequence, and that byte
// selects the function. In 9B 37 3B 33 20 61 the scan stops at k = 5: the four parameter bytes are
// "7;3 ", position moves by six, and the cursor goes to column 7, row 3.
bool SBTVD::handleControlSequence(const uint8_t* data, uint32_t length, uint32_t& position)
{
    uint32_t k = 1;
    while (k < length && isParameterByte(data[k]))
        ++k;
    // Only parameter bytes so far, so the function is still unknown; position has not moved and
    // the sequence is scanned again from its start.
    if (k >= length) {
        KZ_LOG(6, "not enough data");
        return false;
    }
    const uint8_t final = data[k];
    position += k + 1;
    const uint8_t* params = data + 1;
    const uint32_t count = k - 1;
    uint32_t a = 0, b = 0;
    switch (final) {
    case 0x00:
        KZ_LOG(6, "not enough data");
        return false;
    case 0x42:
        KZ_LOG(6, "Set Character Deformation - Unimplemented");
        break;
    case 0x53:
        handleSetWritingFormat(params, count);
        break;
    case 0x54:
        KZ_LOG(6, "Set Composite Character Composition - Unimplemented");
        break;
    case 0x56:
        // The result can be ignored because the numbers are only logged; a malformed pair shows as
        // 0 or half read.
        readExactPair(params, count, ';', 0x20, a, b);
        KZ_LOG(6, "Set Display Format[%u,%u] - Unimplemented", a, b);
        break;
    case 0x57:
        readExactPair(params, count, ';', 0x20, a, b);
        KZ_LOG(6, "Set Character Composition Dot Designation[%u,%u] - Unimplemented", a, b);
        break;
    case 0x58:
        KZ_LOG(6, "Set Horizontal Spacing - Unimplemented");
        break;
    case 0x59:
        KZ_LOG(6, "Set Vertical Spacing - Unimplemented");
        break;
    case 0x5B:
        KZ_LOG(6, "Partial Line Down - Unimplemented");
        break;
    case 0x5C:
        KZ_LOG(6, "Partial Line Up - Unimplemented");
        break;
    case 0x5D:
        KZ_LOG(6, "Coloring Block - Unimplemented");
        break;
    case 0x5E:
        KZ_LOG(6, "Raster Color Designation - Unimplemented");
        break;
    case 0x5F:
        readExactPair(params, count, ';', 0x20, a, b);
        KZ_LOG(6, "Set Display Position[%u,%u] - Unimplemented", a, b);
        break;
    case 0x61:
        handleActiveCoordinatePositionSet(params, count);
        break;
    case 0x62:
        KZ_LOG(6, "Switch Control - Unimplemented");
        break;
    case 0x63:
        KZ_LOG(6, "Ornament Control - Unimplemented");
        break;
    case 0x64:
        // Looks at the first byte after the code. Without parameters that is the final byte 0x64
        // itself, which handleModifyFont treats as unknown and so turns italics off.
        handleModifyFont(data[1]);
        break;
    case 0x65:
        KZ_LOG(6, "Set Character Font - Unimplemented");
        break;
    case 0x66:
        KZ_LOG(6, "External Character Set - Unimplemented");
        break;
    case 0x68:
        KZ_LOG(6, "Build-In Sound Replay - Unimplemented");
        break;
    case 0x69:
        KZ_LOG(6, "Alternative Char Set - Unimplemented");
        break;
    case 0x6E:
        KZ_LOG(6, "Set Raster Color Command[%02X] - Unimplemented", unsigned(data[1] & 0x0F));
        break;
    case 0x6F:
        KZ_LOG(6, "Skip Character Set - Unimplemented");
        break;
    // An unknown function has been stepped over whole, so its parameters do not appear as text.
    default:
        KZ_LOG(2, "unmapped final character flag");
        break;
    }
    return true;
}

// Expects four numbers, as in "8;3;1;1 ". Eight bytes is the shortest such list, and fewer are
// only logged.
void SBTVD::handleSetWritingFormat(const uint8_t* params, uint32_t count)
{
    if (count < 8) {
        KZ_LOG(6, "Set Writing Format - unimplemented part");
        return;
    }
    KZ_LOG(6, "Set Writing Format - Writing form and text size");
    uint32_t p1 = 0, p2 = 0;
    // Exactly four bytes are offered, so after the 8 and its semicolon there is room for one
    // digit: "8;3;" selects the normal size. Other first numbers, and second numbers outside 0, 1
    // and 3, end the function without a change.
    if (!readExactPair(params, 4, ';', ';', p1, p2))
        return;
    if (p1 != 8)
        return;
    switch (p2) {
    case 0:
        handleFontSize(kFontSizeSmall);
        break;
    case 1:
        handleFontSize(kFontSizeMiddle);
        break;
    case 3:
        handleFontSize(kFontSizeNormal);
        break;
    default:
        return;
    }
    uint32_t p3 = 0, p4 = 0;
    // The font size has already been set by now, so a malformed second half does not undo it.
    if (!readExactPair(params + 4, count - 4, ';', 0x20, p3, p4))
        return;
    if (mCCRenderer) {
        KZ_LOG(1, "CCRenderer implementation in progress - no effect [%u,%u]", p3, p4);
    } else {
        // Kept only when there is no renderer, for getCSIDebugData to report.
        mFormatSize[0] = p3;
        mFormatSize[1] = p4;
    }
}

void SBTVD::handleActiveCoordinatePositionSet(const uint8_t* params, uint32_t count)
{
    KZ_LOG(6, "Active Coordinate Position Set");
    uint32_t column = 0, row = 0;
    // Column first, then row, the opposite of the C0 position code. A malformed pair leaves the
    // cursor where it is.
    if (!readExactPair(params, count, ';', 0x20, column, row))
        return;
    // Both numbers are capped at INT32_MAX before the conversion, since a larger one would turn
    // negative.
    if (mCCRenderer) {
        // The renderer refuses a position off its buffer.
        mCCRenderer->setCursorPosition(GridPoint{int32_t(std::min<uint32_t>(column, INT32_MAX)),
                                                 int32_t(std::min<uint32_t>(row, INT32_MAX))},
                                       0, 0);
    } else {
        mCoordinatePosition[0] = column;
        mCoordinatePosition[1] = row;
    }
}

// An unknown parameter turns italics off; it does not keep the earlier setting.
void SBTVD::handleModifyFont(uint8_t parameter)
{
    switch (parameter) {
    case 0x30:
    case 0x31:
        mItalics = false;
        break;
    case 0x32:
    case 0x33:
        mItalics = true;
        break;
    default:
        KZ_LOG(2, "invalid CSI MDF P1[%2X] - italics off", unsigned(parameter));
        mItalics = false;
        break;
    }
    KZ_LOG(6, "FontSettings, italics==%d", int(mItalics));
    if (mCCRenderer)
        mCCRenderer->mItalics = mItalics ? 1 : 0;
}

// The second byte chooses the form. The values have no effect on the drawing; the work here is to
// find where the code ends.
bool SBTVD::handleTimeControls(const uint8_t* data, uint32_t length, uint32_t& position)
{
    if (length < 2)
        return false;
    switch (data[1]) {
    case 0x20:
        if (areParametersMissing(length, 3, position))
            return false;
        KZ_LOG(6, "unimplemented");
        return true;
    case 0x28:
        if (areParametersMissing(length, 3, position))
            return false;
        // An unknown mode is logged but still consumed, so it does not reach the text.
        if (data[2] < 0x40 || data[2] > 0x43)
            KZ_LOG(6, "invalid parameter 2 in time control set mode: %X", unsigned(data[2]));
        return true;
    case 0x29: {
        TimeValue value{};
        uint32_t consumed = 0;
        if (!hasValidTime(data + 2, length - 2, value, consumed))
            return false;
        // Two bytes for the code and its selector, plus the value: 9D 29 31 3B 30 20 40 has a
        // five-byte value and moves position by seven.
        position += 2 + consumed;
        return true;
    }
    default:
        KZ_LOG(6, "invalid - dumping time code data");
        // Skips 0x9D alone; the byte after it is decoded on its own.
        ++position;
        return true;
    }
}

bool SBTVD::hasValidTime(const uint8_t* data, uint32_t length, TimeValue& value, uint32_t& consumed)
{
    // Numbers in the parameter bytes, then one final byte: the first byte
    // that is not a parameter byte ends the value.
    value = TimeValue{};
    uint32_t number = 0;
    bool digits = false;
    for (uint32_t i = 0; i < length; ++i) {
        const uint8_t byte = data[i];
        // Must come before the parameter test below: both separators are parameter bytes
        // themselves and would otherwise be added up as digits.
        if (byte == ';' || byte == 0x20) {
            // A fifth number and later ones are read past, as the array holds four.
            if (value.count < 4)
                value.numbers[value.count++] = number;
            number = 0;
            digits = false;
            continue;
        }
        if (isParameterByte(byte)) {
            number = number * 10 + (byte & 0x0F);
            digits = true;
            continue;
        }
        // Takes a last number that has no separator. The flag keeps a trailing separator from
        // adding a 0: "12@" and "12;@" both give the single number 12.
        if (digits && value.count < 4)
            value.numbers[value.count++] = number;
        value.finalByte = byte;
        consumed = i + 1;
        // A final byte out of range still returns true, so that the value is consumed; false would
        // make the decoder wait for more bytes.
        if (byte < 0x40 || byte > 0x43)
            KZ_LOG(6, "Invalid final character flag.  Data Discarded");
        return true;
    }
    // No final byte yet. consumed is untouched and the caller leaves position where it was.
    return false;
}

} // namespace pavo_cc

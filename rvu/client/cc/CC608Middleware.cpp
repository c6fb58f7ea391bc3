/*
 * Maps the 608 caption modes onto numbered buffers of a CCRenderer. setMode builds the layout for
 * a mode: one visible buffer, plus a hidden second one in pop-on. Cursor, character and erase
 * calls then act on whichever buffer the layout made current, and swapDisplays exchanges the two
 * pop-on buffers. The mode and the two buffer ids are the shared state; while the mode is NONE the
 * editing calls return without reaching the renderer.
 */
#include "CC608Middleware.h"

#include "CCRenderer.h"

#include "kz/Log.h"

#include <algorithm>

KZ_LOG_MODULE()

namespace pavo_cc {

namespace {

const uint32_t kNoOffset = 0;
constexpr uint32_t kToEndOfRow = 0xFFFFFFFF;

} // namespace

CC608Middleware::CC608Middleware(CCRenderer* renderer) : mRenderer(renderer)
{
    // mMode is still NONE here, so this reset computes an empty mask and does not call the
    // renderer, which may be null.
    reset();
}

CC608Middleware::~CC608Middleware() {}

void CC608Middleware::setMode(RenderMode mode)
{
    // This is the only place where the mode can leave NONE, and it refuses to without a renderer.
    // The other methods rely on that: a mode other than NONE implies a non-null mRenderer.
    if (mode == mMode || !mRenderer)
        return;
    mMode = mode;
    switch (mode) {
    case ROLL_UP:
        mRenderer->setShortTimeout(true);
        prepareRollUp();
        break;
    case POP_ON:
        mRenderer->setShortTimeout(false);
        preparePopOn();
        break;
    case PAINT_ON:
        mRenderer->setShortTimeout(true);
        preparePaintOn();
        break;
    default:
        // Unlike reset(), this path keeps the roll-up depth and base row, so a later ROLL_UP
        // starts with the same window.
        mOffscreenBuffer = kNoBuffer;
        mDisplayBuffer = kNoBuffer;
        mRenderer->reset();
        break;
    }
}

// A memory kept from the mode before would show text the new mode never
// wrote (paint-on keeps the geometry of a pop-on memory, which may be the
// half-loaded hidden one): every mode starts on memories it has emptied.
void CC608Middleware::preparePopOn()
{
    mDisplayBuffer = 0;
    mOffscreenBuffer = 1;
    // 0xFC has bits 2 to 7 set, so buffers 0 and 1 are spared and defined again below. The
    // one-buffer modes use 0xFE and spare only buffer 0.
    mRenderer->destroyBuffers(0xFC);
    mRenderer->defineBuffer(mDisplayBuffer, GridPoint{0, 0}, kColumns, kRows, kNoOffset, kNoOffset);
    mRenderer->defineBuffer(mOffscreenBuffer, GridPoint{0, 0}, kColumns, kRows, kNoOffset, kNoOffset);
    mRenderer->clearBuffers(uint8_t(bit(mDisplayBuffer) | bit(mOffscreenBuffer)));
    mRenderer->showBuffers(bit(mDisplayBuffer));
    mRenderer->hideBuffers(bit(mOffscreenBuffer));
    // Text is loaded into the hidden buffer and stays unseen until swapDisplays.
    mRenderer->setCurrentBuffer(mOffscreenBuffer);
    mRenderer->setCursorPosition(GridPoint{0, 0}, kNoOffset, kNoOffset);
}

void CC608Middleware::prepareRollUp()
{
    mDisplayBuffer = 0;
    mOffscreenBuffer = kNoBuffer;
    mRenderer->destroyBuffers(0xFE);
    // The window ends on the base row: base row 14 with depth 3 gives 14 + 1 - 3 = 12, so rows 12
    // to 14. Near the top the result can be negative (base row 1, depth 4 gives -2) and is held at
    // 0.
    const int32_t top = std::max(0, int32_t(mBaseRow) + 1 - int32_t(mRollUpDepth));
    mRenderer->defineBuffer(mDisplayBuffer, GridPoint{0, top}, kColumns, mRollUpDepth, kNoOffset, kNoOffset);
    mRenderer->clearBuffers(bit(mDisplayBuffer));
    mRenderer->showBuffers(bit(mDisplayBuffer));
    mRenderer->setCurrentBuffer(mDisplayBuffer);
    mRenderer->setCursorPosition(GridPoint{0, int32_t(mRollUpDepth) - 1}, kNoOffset, kNoOffset);
}

void CC608Middleware::preparePaintOn()
{
    mDisplayBuffer = 0;
    mOffscreenBuffer = kNoBuffer;
    mRenderer->destroyBuffers(0xFE);
    mRenderer->defineBuffer(mDisplayBuffer, GridPoint{0, 0}, kColumns, kRows, kNoOffset, kNoOffset);
    mRenderer->clearBuffers(bit(mDisplayBuffer));
    mRenderer->showBuffers(bit(mDisplayBuffer));
    mRenderer->setCurrentBuffer(mDisplayBuffer);
    mRenderer->setCursorPosition(GridPoint{0, 0}, kNoOffset, kNoOffset);
}

void CC608Middleware::setRollupDepth(uint32_t rows)
{
    // A depth given outside roll-up is dropped, not remembered, so setMode(ROLL_UP) has to come
    // before this call.
    if (mMode != ROLL_UP || rows == mRollUpDepth)
        return;
    // The limit is applied before the value is narrowed to 8 bits; otherwise 256 would turn into
    // 0.
    mRollUpDepth = uint8_t(std::min<uint32_t>(rows, kRows));
    prepareRollUp();
}

void CC608Middleware::setCursorPosition(GridPoint point)
{
    switch (mMode) {
    case ROLL_UP:
        if (point.y != mBaseRow) {
            mBaseRow = uint8_t(std::min<int32_t>(std::max(point.y, 0), kRows - 1));
            prepareRollUp();
        }
        // The row is relative to the window, not the screen: with depth 3 the cursor goes to row
        // 2, the window's last.
        mRenderer->setCursorPosition(GridPoint{point.x, int32_t(mRollUpDepth) - 1}, kNoOffset, kNoOffset);
        break;
    case POP_ON:
    case PAINT_ON:
        mRenderer->setCursorPosition(point, kNoOffset, kNoOffset);
        break;
    default:
        break;
    }
}

void CC608Middleware::offsetCursorPosition(GridPoint delta)
{
    if (mMode != NONE)
        mRenderer->offsetCursorPosition(delta);
}

void CC608Middleware::addCharacter(wchar_t character)
{
    if (mMode != NONE)
        mRenderer->addCharacter(character, kNoOffset, kNoOffset);
}

void CC608Middleware::backspace()
{
    if (mMode != NONE)
        mRenderer->backspace();
}

void CC608Middleware::newline()
{
    if (mMode != NONE)
        mRenderer->newline(kNoOffset, kNoOffset);
}

void CC608Middleware::deleteToEndOfRow()
{
    if (mMode == NONE)
        return;
    // The buffer is the renderer's: its time-out must not touch it meanwhile.
    Tolvane::AutoLock hold(mRenderer->getLock());
    RowBuffer& buffer = mRenderer->currentRowBuffer();
    buffer.clearRow(uint32_t(buffer.mCursorPosition.y), uint32_t(buffer.mCursorPosition.x), kToEndOfRow);
}

void CC608Middleware::clearDisplay()
{
    if (mMode != NONE)
        mRenderer->clearBuffers(bit(mDisplayBuffer));
}

void CC608Middleware::clearOffscreenDisplay()
{
    // Outside pop-on the id is kNoBuffer, for which bit() returns 0, so the mask names no buffer.
    if (mMode != NONE)
        mRenderer->clearBuffers(bit(mOffscreenBuffer));
}

void CC608Middleware::clearAll()
{
    if (mMode != NONE)
        mRenderer->clearBuffers(uint8_t(bit(mDisplayBuffer) | bit(mOffscreenBuffer)));
}

void CC608Middleware::swapDisplays()
{
    if (mMode == NONE)
        return;
    if (mMode != POP_ON) {
        KZ_LOG(2, "Ignored request to swap displays when not in PopOn mode.");
        return;
    }
    // One buffer is shown and the other hidden, so toggling both in one call exchanges them. This
    // depends on their visibility staying opposite, as preparePopOn sets it up.
    mRenderer->toggleBuffers(uint8_t(bit(mDisplayBuffer) | bit(mOffscreenBuffer)));
    std::swap(mDisplayBuffer, mOffscreenBuffer);
    // Loading continues in the buffer that was just hidden. Nothing is cleared here; removing its
    // old text takes a clearOffscreenDisplay.
    mRenderer->setCurrentBuffer(mOffscreenBuffer);
}

void CC608Middleware::reset()
{
    KZ_LOG(2, "Resetting CC608Middleware.");
    // The state first: a renderer that fails while clearing must not leave
    // a mode behind that points at its buffers.
    const uint8_t memories = mMode != NONE ? uint8_t(bit(mDisplayBuffer) | bit(mOffscreenBuffer)) : 0;
    mRollUpDepth = 0;
    mBaseRow = 1;
    mMode = NONE;
    mOffscreenBuffer = kNoBuffer;
    mDisplayBuffer = kNoBuffer;
    if (memories)
        mRenderer->clearBuffers(memories);
}

void CC608Middleware::dumpState()
{
    if (mMode != NONE)
        mRenderer->dumpState();
}

} // namespace pavo_cc

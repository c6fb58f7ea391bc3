#pragma once

#include "GridPoint.h"

#include <cstdint>
#include <vector>

namespace pavo_cc {

// One character of a caption with its style. A cell holding 0 or 0xFFFF
// (the CEA-608 decoder's transparent space) is empty and never drawn; any
// other character, the space included, is drawn.
struct StyledChar {
    uint32_t character;
    uint8_t italics;   // non-zero: italic

    bool isEmpty() const { return character == 0 || character == 0xFFFF; }
};

// A rectangle of caption cells placed on the renderer's global grid, with
// the cursor the decoders write at and the start of the text that is not
// drawn yet. A buffer of 0 x 0 has no cells.
//
// Every check that fails logs an error and throws the std::string
// "Assertion Failure", which the decoders catch around one pair or packet;
// the buffer stays as it was.
//
// Threads: none of its own; the renderer that owns it serialises the use
// (CCRenderer::getLock()).
class RowBuffer
{
public:
    // Neither number may exceed this: no caption grid comes near it, and a
    // stream's nonsense must not allocate gigabytes.
    static constexpr uint32_t kMaxDimension = 256;

    GridPoint mOffset{0, 0};            // origin on the global grid
    GridPoint mCursorPosition{0, 0};    // the cell the next character takes, buffer-relative
    GridPoint mCurrentChunkPos{0, 0};   // the first cell of the text not drawn yet
    bool mVisible = false;              // the shown flag

    uint32_t rowCount() const { return mRowCount; }
    uint32_t colCount() const { return mColCount; }
    bool hasCells() const { return !mCells.empty(); }
    // Shown and with cells.
    bool isVisible() const { return mVisible && hasCells(); }
    bool isCentred() const { return mCentred; }
    void setCentred(bool centred) { mCentred = centred; }

    StyledChar& get(int32_t x, int32_t y);
    const StyledChar& get(int32_t x, int32_t y) const;
    // Empties cells first to last of the row (0xFFFFFFFF, or anything past
    // the end: to the end of the row). First after last only warns.
    void clearRow(uint32_t row, uint32_t first, uint32_t last);
    // Copies row from onto row to and empties row from.
    void moveRow(uint32_t from, uint32_t to);
    // Limits the point to the last column and row (from above only).
    void bindPoint(GridPoint& point) const;
    // The same size: nothing. Otherwise destroyed, and new empty cells made
    // when neither number is 0.
    void resize(uint32_t columns, uint32_t rows);
    // Empties every cell; size, flags, cursor and chunk start stay.
    void clearCells();
    // Centred and shown flags, origin, cursor and chunk start back to zero.
    void resetState();
    // No cells, a size of 0 x 0, and the state reset.
    void destroy();

private:
    // Logs and throws when the buffer has no cells.
    void requireCells() const;

    std::vector<StyledChar> mCells;   // mRowCount x mColCount, row after row
    bool mCentred = false;
    uint32_t mRowCount = 0;
    uint32_t mColCount = 0;
};

} // namespace pavo_cc

/*
 * Holds styled characters as a grid in one flat vector, row after row, beside a cursor, an offset
 * and flags. A resize to two non-zero sides has to come before get, clearRow or moveRow, which
 * throw a std::string when there are no cells or a position is outside the grid. resize and
 * destroy change the vector and both counts together, and both drop the text and the cursor state.
 */
#include "RowBuffer.h"

#include "kz/Log.h"

#include <algorithm>
#include <string>

KZ_LOG_MODULE()

namespace pavo_cc {

namespace {

[[noreturn]] void assertionFailure()
{
    throw std::string("Assertion Failure");
}

} // namespace

void RowBuffer::requireCells() const
{
    if (mCells.empty()) {
        KZ_LOG(1, "Cannot access NULL RowBuffer.");
        assertionFailure();
    }
}

StyledChar& RowBuffer::get(int32_t x, int32_t y)
{
    // The const overload does the checks; casting const away is valid as this object is not const
    // here.
    return const_cast<StyledChar&>(static_cast<const RowBuffer&>(*this).get(x, y));
}

const StyledChar& RowBuffer::get(int32_t x, int32_t y) const
{
    requireCells();
    if (x < 0 || y < 0 || uint32_t(x) >= mColCount || uint32_t(y) >= mRowCount) {
        KZ_LOG(1, "Bounds check failed [%d, %d]", x, y);
        assertionFailure();
    }
    return mCells[size_t(y) * mColCount + size_t(x)];
}

void RowBuffer::clearRow(uint32_t row, uint32_t first, uint32_t last)
{
    requireCells();
    if (row >= mRowCount) {
        KZ_LOG(1, "Bounds check failed [0, %u]", row);
        assertionFailure();
    }
    if (first >= mColCount) {
        KZ_LOG(1, "first [%u] must be strictly less than the number of columns [%u].", first, mColCount);
        assertionFailure();
    }
    if (first > last) {
        KZ_LOG(2, "first [%u] must be less than or equal to last [%u]", first, last);
        return;
    }
    // last is inclusive and may lie past the row: with 32 columns, first 30 and last 40 clear
    // cells 30 and 31.
    const uint32_t end = std::min(last, mColCount - 1);
    StyledChar* cells = &mCells[size_t(row) * mColCount];
    std::fill(cells + first, cells + end + 1, StyledChar{0, 0});
}

void RowBuffer::moveRow(uint32_t from, uint32_t to)
{
    KZ_LOG(7, "RowBuffer::moveRow(%u, %u)", from, to);
    requireCells();
    for (uint32_t row : {from, to})
        if (row >= mRowCount) {
            KZ_LOG(1, "Bounds check failed. [0, %u]", row);
            assertionFailure();
        }
    StyledChar* source = &mCells[size_t(from) * mColCount];
    std::copy(source, source + mColCount, &mCells[size_t(to) * mColCount]);
    // Moving a row onto itself must not blank it.
    if (from != to)
        std::fill(source, source + mColCount, StyledChar{0, 0});
}

void RowBuffer::bindPoint(GridPoint& point) const
{
    KZ_LOG(7, "RowBuffer::bindPoint({%d, %d})", point.x, point.y);
    // Limits from above only: with 32 columns 40 becomes 31, while -1 stays. The 64-bit
    // subtraction gives -1 for a grid of no columns instead of wrapping.
    point.x = int32_t(std::min<int64_t>(point.x, int64_t(mColCount) - 1));
    point.y = int32_t(std::min<int64_t>(point.y, int64_t(mRowCount) - 1));
    KZ_LOG(7, "bindPoint() result = {%d, %d}", point.x, point.y);
}

void RowBuffer::resize(uint32_t columns, uint32_t rows)
{
    // An unchanged size keeps text and cursor.
    if (columns == mColCount && rows == mRowCount)
        return;
    // Checked before destroy, so a refused size leaves the old grid intact.
    if (columns > kMaxDimension || rows > kMaxDimension) {
        KZ_LOG(1, "RowBuffer of %u x %u refused, at most %u a side", columns, rows, kMaxDimension);
        assertionFailure();
    }
    destroy();
    if (columns == 0 || rows == 0) {
        KZ_LOG(6, "Resize called with zeroed rowCount and/or colCount.");
        return;
    }
    mCells.assign(size_t(columns) * rows, StyledChar{0, 0});
    mColCount = columns;
    mRowCount = rows;
}

void RowBuffer::clearCells()
{
    std::fill(mCells.begin(), mCells.end(), StyledChar{0, 0});
}

void RowBuffer::resetState()
{
    mCentred = false;
    mVisible = false;
    mOffset = GridPoint{0, 0};
    mCursorPosition = GridPoint{0, 0};
    mCurrentChunkPos = GridPoint{0, 0};
}

void RowBuffer::destroy()
{
    mCells.clear();
    mCells.shrink_to_fit();
    mColCount = 0;
    mRowCount = 0;
    resetState();
}

} // namespace pavo_cc

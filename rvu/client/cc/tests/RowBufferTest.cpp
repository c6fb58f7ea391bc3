// A caption row buffer alone: cell access, clearing part of a row, moving a
// row, keeping a point inside, and sizes, with the checks that throw.

#include "RowBuffer.h"

#include <gtest/gtest.h>

#include <string>

using pavo_cc::GridPoint;
using pavo_cc::RowBuffer;
using pavo_cc::StyledChar;

namespace {

// Row y of the buffer as text, '.' for an empty cell.
std::string row(const RowBuffer& buffer, int32_t y)
{
    std::string text;
    for (uint32_t x = 0; x < buffer.colCount(); ++x) {
        const StyledChar& cell = buffer.get(int32_t(x), y);
        text += cell.isEmpty() ? '.' : char(cell.character);
    }
    return text;
}

void fill(RowBuffer& buffer, int32_t y, const std::string& text)
{
    for (size_t x = 0; x < text.size(); ++x)
        buffer.get(int32_t(x), y) = StyledChar{uint32_t(text[x]), 0};
}

} // namespace

TEST(CCRendererRowBuffer, ClearingPartOfARowStopsAtItsEnd)
{
    struct Case {
        uint32_t first, last;
        const char* left;
    };
    const Case cases[] = {
        {0, 0xFFFFFFFF, "......"},
        {2, 3, "AB..EF"},
        {4, 100, "ABCD.."},
        {5, 5, "ABCDE."},
        {3, 2, "ABCDEF"},   // first after last: a warning, nothing emptied
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + ".." + std::to_string(c.last));
        RowBuffer buffer;
        buffer.resize(6, 2);
        fill(buffer, 1, "ABCDEF");
        buffer.clearRow(1, c.first, c.last);
        EXPECT_EQ(c.left, row(buffer, 1));
    }
}

TEST(CCRendererRowBuffer, AccessOutsideTheCellsThrowsAndChangesNothing)
{
    RowBuffer empty;
    EXPECT_THROW(empty.get(0, 0), std::string);
    EXPECT_THROW(empty.clearRow(0, 0, 0), std::string);
    EXPECT_THROW(empty.moveRow(0, 0), std::string);

    RowBuffer buffer;
    buffer.resize(4, 2);
    fill(buffer, 0, "WXYZ");
    for (const GridPoint& at : {GridPoint{4, 0}, GridPoint{0, 2}, GridPoint{-1, 0}, GridPoint{0, -1}})
        EXPECT_THROW(buffer.get(at.x, at.y), std::string);
    EXPECT_THROW(buffer.clearRow(2, 0, 1), std::string);
    EXPECT_THROW(buffer.clearRow(0, 4, 5), std::string);
    EXPECT_THROW(buffer.moveRow(0, 2), std::string);
    EXPECT_THROW(buffer.moveRow(5, 0), std::string);
    try {
        buffer.get(9, 9);
    } catch (const std::string& failure) {
        EXPECT_EQ("Assertion Failure", failure);
    }
    EXPECT_EQ("WXYZ", row(buffer, 0));

    // A size no caption grid has is refused before anything is freed.
    EXPECT_THROW(buffer.resize(RowBuffer::kMaxDimension + 1, 2), std::string);
    EXPECT_THROW(buffer.resize(0xFFFFFFFF, 0xFFFFFFFF), std::string);
    EXPECT_EQ("WXYZ", row(buffer, 0));
}

TEST(CCRendererRowBuffer, MovingARowEmptiesWhereItCameFrom)
{
    RowBuffer buffer;
    buffer.resize(3, 3);
    fill(buffer, 1, "ABC");
    fill(buffer, 2, "DEF");
    buffer.moveRow(2, 1);
    EXPECT_EQ("...", row(buffer, 0));
    EXPECT_EQ("DEF", row(buffer, 1));
    EXPECT_EQ("...", row(buffer, 2));
    buffer.moveRow(1, 1);   // onto itself: kept
    EXPECT_EQ("DEF", row(buffer, 1));
}

TEST(CCRendererRowBuffer, SizesPointsAndState)
{
    RowBuffer buffer;
    EXPECT_FALSE(buffer.isVisible());
    buffer.mVisible = true;
    EXPECT_FALSE(buffer.isVisible());   // shown, but without cells
    buffer.resize(5, 2);
    buffer.mVisible = true;
    buffer.setCentred(true);
    buffer.mOffset = GridPoint{3, 4};
    buffer.mCursorPosition = GridPoint{2, 1};
    fill(buffer, 0, "HELLO");
    EXPECT_TRUE(buffer.isVisible());

    // The same size again keeps everything.
    buffer.resize(5, 2);
    EXPECT_EQ("HELLO", row(buffer, 0));
    EXPECT_TRUE(buffer.isCentred());

    GridPoint point{9, 9};
    buffer.bindPoint(point);
    EXPECT_EQ((GridPoint{4, 1}), point);
    point = GridPoint{1, 0};
    buffer.bindPoint(point);
    EXPECT_EQ((GridPoint{1, 0}), point);

    // Another size is a new buffer: empty cells, state reset.
    buffer.resize(6, 1);
    EXPECT_EQ("......", row(buffer, 0));
    EXPECT_FALSE(buffer.mVisible);
    EXPECT_FALSE(buffer.isCentred());
    EXPECT_EQ((GridPoint{0, 0}), buffer.mOffset);
    EXPECT_EQ((GridPoint{0, 0}), buffer.mCursorPosition);

    // A zero side leaves no cells.
    buffer.resize(0, 4);
    EXPECT_FALSE(buffer.hasCells());
    EXPECT_EQ(0u, buffer.colCount());
    EXPECT_EQ(0u, buffer.rowCount());
}

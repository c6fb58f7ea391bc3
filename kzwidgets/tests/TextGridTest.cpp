// Text grids: the window over the text table moved by single moves past
// the grid's edges (with and without the ring of auto wrap), by counts and
// to the ends, by pages in both page modes; what the cells show, texts set
// through a wrapped ring, the arrows' places and exposure, refusals with
// their log lines, and grids inside a tree let go in every order.

#include "TestWidgets.h"
#include "WidgetBox.h"

#include "Button.h"
#include "TextGrid.h"

#include "pavotest/LogCapture.h"

#include <algorithm>
#include <string>
#include <vector>

using namespace kz_widgets;
using namespace kz_widgets_test;

namespace {

typedef GridContainer::GridDirection Direction;

// The texts of grid column 0, top to bottom.
std::string column0(GridContainer& grid)
{
    std::string texts;
    for (uint32_t r = 0; r < grid.getRowCount(); ++r)
        texts += (r ? " " : "") + shown(grid.getWidgetAtRowColumn(r, 0));
    return texts;
}

std::string state(TextGrid& grid)
{
    return "off " + std::to_string(grid.getRowOffset()) + " row " + std::to_string(grid.getFocusedRowWithoutOffset());
}

std::string arrows(TextGrid& grid)
{
    std::string a;
    a += grid.getUpArrowIcon() && grid.getUpArrowIcon()->isExposed() ? "^" : "-";
    a += grid.getDownArrowIcon() && grid.getDownArrowIcon()->isExposed() ? "v" : "-";
    return a;
}

} // namespace

class TextGridTest : public WidgetBox
{
protected:
    // A grid of rows x columns buttons of 200 x 40 (row gaps of 10) at
    // (100, 200) in a root with a window buffer, over a text table whose
    // cells read "r" or "r.c".
    Tolvane::SmartPtr<TextGrid> grid(uint32_t rows, uint32_t columns, uint32_t textRows, uint32_t textColumns,
                                     bool wrap = false)
    {
        Tolvane::SmartPtr<TextGrid> g(new TextGrid(RectSizeI{0, 0}, PointI{100, 200}));
        g->setName("grid");
        g->setTextTableSize(textRows, textColumns);
        for (uint32_t r = 0; r < textRows; ++r)
            for (uint32_t c = 0; c < textColumns; ++c)
                g->setTextValue(r, c, textColumns == 1 ? std::to_string(r) : std::to_string(r) + "." + std::to_string(c),
                                false, "", "");
        g->setAutoWrapEnabled(wrap);
        Tolvane::SmartPtr<Button> cell(new Button(RectSizeI{200, 40}));
        cell->setName("cell");
        g->initGrid(rows, columns, cell, 10, 0, false);
        g->getCurrentFocus()->select();   // as a screen's first focus is
        mRoot = container("root");
        mRoot->addWidget(g);
        mBuffer = newWindowBuffer();
        mRoot->setBuffer(mBuffer);
        return g;
    }

    void TearDown() override
    {
        // The tree's buffers go back while the display service is there.
        mRoot = nullptr;
        mBuffer = nullptr;
        WidgetBox::TearDown();
    }

    Tolvane::SmartPtr<Container> mRoot;
    Tolvane::SmartPtr<IGraphicsBuffer> mBuffer;
};

TEST_F(TextGridTest, MovesPastTheEdgeScrollTheTextsAndTheArrowsFollow)
{
    struct Step {
        std::string state;
        std::string texts;
        std::string arrows;
    };
    struct Case {
        bool wrap;
        Direction direction;
        uint32_t presses;   // before the steps are checked
        std::vector<Step> steps;
    };
    const Case cases[] = {
        // Without wrap the focus goes to the last row, then the texts move
        // until the last text row shows; then nothing moves.
        {false, GridContainer::kDown, 0,
         {{"off 0 row 1", "0 1 2 3", "-v"},
          {"off 0 row 2", "0 1 2 3", "-v"},
          {"off 0 row 3", "0 1 2 3", "-v"},
          {"off 1 row 3", "1 2 3 4", "^v"},
          {"off 2 row 3", "2 3 4 5", "^v"},
          {"off 3 row 3", "3 4 5 6", "^v"},
          {"off 4 row 3", "4 5 6 7", "^v"},
          {"off 5 row 3", "5 6 7 8", "^v"},
          {"off 6 row 3", "6 7 8 9", "^-"},
          {"off 6 row 3", "6 7 8 9", "^-"}}},
        // And back up, after going to the end.
        {false, GridContainer::kUp, 9,
         {{"off 6 row 2", "6 7 8 9", "^-"},
          {"off 6 row 1", "6 7 8 9", "^-"},
          {"off 6 row 0", "6 7 8 9", "^-"},
          {"off 5 row 0", "5 6 7 8", "^v"},
          {"off 1 row 0", "1 2 3 4", "^v"},   // after three more
          {"off 0 row 0", "0 1 2 3", "-v"},
          {"off 0 row 0", "0 1 2 3", "-v"}}},
        // With wrap the focus stays and the texts go round; both arrows
        // always show.
        {true, GridContainer::kDown, 6,
         {{"off 7 row 0", "7 8 9 0", "^v"},
          {"off 8 row 0", "8 9 0 1", "^v"},
          {"off 9 row 0", "9 0 1 2", "^v"},
          {"off 0 row 0", "0 1 2 3", "^v"},
          {"off 1 row 0", "1 2 3 4", "^v"}}},
        {true, GridContainer::kUp, 0,
         {{"off 9 row 0", "9 0 1 2", "^v"}, {"off 8 row 0", "8 9 0 1", "^v"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.wrap ? "wrap " : "") + (c.direction == GridContainer::kDown ? "down" : "up"));
        Tolvane::SmartPtr<TextGrid> g = grid(4, 1, 10, 1, c.wrap);
        EXPECT_EQ("0 1 2 3", column0(*g));
        EXPECT_EQ(c.wrap ? "^v" : "-v", arrows(*g));
        for (uint32_t i = 0; i < c.presses; ++i)
            g->selectAndGetNextWidget(GridContainer::kDown, true);
        for (size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i));
            const uint32_t presses = (!c.wrap && c.direction == GridContainer::kUp && i == 4) ? 4 : 1;
            Widget* focus = nullptr;
            for (uint32_t p = 0; p < presses; ++p)
                focus = g->selectAndGetNextWidget(c.direction, true);
            EXPECT_EQ(c.steps[i].state, state(*g));
            EXPECT_EQ(c.steps[i].texts, column0(*g));
            EXPECT_EQ(c.steps[i].arrows, arrows(*g));
            // The answer is the focus, selected, and the focused text row
            // is the one it shows.
            EXPECT_EQ(g->GridContainer::getCurrentFocus(), focus);
            ASSERT_NE(nullptr, focus);
            EXPECT_TRUE(focus->isSelected());
            EXPECT_EQ(shown(focus), g->getFocusedTextValue());
            EXPECT_EQ(std::to_string(g->getFocusedRow()), g->getFocusedTextValue());
        }
        EXPECT_EQ(!c.wrap && g->getFocusedRow() == 0, g->isFocusOnFirstTextRow());
        EXPECT_EQ(!c.wrap && g->getFocusedRow() == 9, g->isFocusOnLastTextRow());
    }
}

TEST_F(TextGridTest, ScrollsByCountsAndToTheEndsStopAtTheTableEdges)
{
    struct Case {
        const char* name;
        uint32_t textRows, textColumns;
        bool wrap;
        uint32_t rowOffset, columnOffset;   // reached first with Down and Right
        Direction direction;
        uint32_t count;
        bool moved;
        uint32_t rowAfter, columnAfter;
    };
    // A grid of 4 rows and 3 columns.
    const Case cases[] = {
        {"down by 2", 10, 3, false, 0, 0, GridContainer::kDown, 2, true, 2, 0},
        {"down past the end stops at the last window", 10, 3, false, 5, 0, GridContainer::kDown, 4, true, 6, 0},
        {"down at the last window", 10, 3, false, 6, 0, GridContainer::kDown, 1, false, 6, 0},
        {"up by more than the offset", 10, 3, false, 2, 0, GridContainer::kUp, 5, true, 0, 0},
        {"up at the top", 10, 3, false, 0, 0, GridContainer::kUp, 1, false, 0, 0},
        {"wrapped up from the top", 10, 3, true, 0, 0, GridContainer::kUp, 3, true, 7, 0},
        {"wrapped down past the end", 10, 3, true, 8, 0, GridContainer::kDown, 5, true, 3, 0},
        {"bottom", 10, 3, false, 1, 0, GridContainer::kBottom, 1, true, 6, 0},
        {"bottom of a table shorter than the grid", 3, 3, false, 0, 0, GridContainer::kBottom, 1, false, 0, 0},
        {"top", 10, 3, false, 4, 0, GridContainer::kTop, 1, true, 0, 0},
        {"top at the top", 10, 3, false, 0, 0, GridContainer::kTop, 1, false, 0, 0},
        {"right by 2", 4, 7, false, 0, 0, GridContainer::kRight, 2, true, 0, 2},
        {"right past the end", 4, 7, false, 0, 3, GridContainer::kRight, 9, true, 0, 4},
        {"right at the end", 4, 7, false, 0, 4, GridContainer::kRight, 1, false, 0, 4},
        {"left by more than the offset", 4, 7, false, 0, 2, GridContainer::kLeft, 5, true, 0, 0},
        {"left at the start", 4, 7, false, 0, 0, GridContainer::kLeft, 1, false, 0, 0},
        {"last column", 4, 7, false, 0, 1, GridContainer::kEnd, 1, true, 0, 4},
        {"last column of a table narrower than the grid", 4, 2, false, 0, 0, GridContainer::kEnd, 1, false, 0, 0},
        {"first column", 4, 7, false, 0, 3, GridContainer::kHome, 1, true, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tolvane::SmartPtr<TextGrid> g = grid(4, 3, c.textRows, c.textColumns, c.wrap);
        if (c.rowOffset) {
            ASSERT_TRUE(g->scrollText(GridContainer::kDown, c.rowOffset));
        }
        if (c.columnOffset) {
            ASSERT_TRUE(g->scrollText(GridContainer::kRight, c.columnOffset));
        }
        EXPECT_EQ(c.moved, g->scrollText(c.direction, c.count));
        EXPECT_EQ(c.rowAfter, g->getRowOffset());
        EXPECT_EQ(c.columnAfter, g->getColumnOffset());
        // The cell at grid (1, 1) shows the table cell the offsets name.
        const uint32_t row = (c.rowAfter + 1) % c.textRows, column = c.columnAfter + 1;
        if (column < c.textColumns && (c.wrap || row == c.rowAfter + 1)) {
            EXPECT_EQ(std::to_string(row) + "." + std::to_string(column), shown(g->getWidgetAtRowColumn(1, 1)));
        }
    }
}

TEST_F(TextGridTest, ColumnMovesAtTheEdgesScrollTheColumns)
{
    // Two grid columns over five text columns.
    Tolvane::SmartPtr<TextGrid> g = grid(2, 2, 2, 5);
    const char* const expected[] = {"col 1 off 0 0.0 0.1", "col 1 off 1 0.1 0.2", "col 1 off 2 0.2 0.3",
                                    "col 1 off 3 0.3 0.4", "col 1 off 3 0.3 0.4"};
    const auto where = [&g]() {
        return "col " + std::to_string(g->getFocusedColumnWithoutOffset()) + " off " +
               std::to_string(g->getColumnOffset()) + " " + shown(g->getWidgetAtRowColumn(0, 0)) + " " +
               shown(g->getWidgetAtRowColumn(0, 1));
    };
    for (const char* step : expected) {
        g->selectAndGetNextWidget(GridContainer::kRight, true);
        EXPECT_EQ(step, where());
    }
    EXPECT_EQ(4u, g->getFocusedColumn());
    EXPECT_EQ("0.4", g->getFocusedTextValue());
    g->selectAndGetNextWidget(GridContainer::kLeft, true);
    EXPECT_EQ("col 0 off 3 0.3 0.4", where());
    g->selectAndGetNextWidget(GridContainer::kLeft, true);
    EXPECT_EQ("col 0 off 2 0.2 0.3", where());
    EXPECT_EQ(2u, g->getFocusedColumn());

    // An added column shows the texts of the column it reaches.
    Tolvane::SmartPtr<Button> cell(new Button(RectSizeI{100, 40}));
    cell->setName("extra");
    ASSERT_TRUE(g->addColumn(cell));
    EXPECT_EQ("0.4", shown(g->getWidgetAtRowColumn(0, 2)));
    EXPECT_EQ("1.4", shown(g->getWidgetAtRowColumn(1, 2)));
    // The grid is wider now: the arrows stay centred on it.
    EXPECT_EQ(g->getX() + g->getWidth() / 2 - 20, g->getUpArrowIcon()->getX());
}

TEST_F(TextGridTest, ClonesKeepTheWindowAndHaveATableOfTheirOwn)
{
    Tolvane::SmartPtr<TextGrid> g = grid(4, 1, 10, 1);
    g->setPageScrollMode(TextGrid::kSecondRowSelectPageScroll);
    g->scrollText(GridContainer::kDown, 3);
    g->GridContainer::selectAndGetNextWidget(GridContainer::kDown, true, false);
    Tolvane::SmartPtr<TextGrid> copy(g->clone());
    EXPECT_EQ(state(*g), state(*copy));
    EXPECT_EQ(10u, copy->getNumTextRows());
    EXPECT_EQ(uint32_t(TextGrid::kSecondRowSelectPageScroll), copy->getPageScrollMode());
    EXPECT_EQ("3 4 5 6", column0(*copy));
    EXPECT_EQ("4", copy->getFocusedTextValue());
    EXPECT_TRUE(copy->setTextValue(4, 0, "mine", false, "", ""));
    EXPECT_EQ("3 mine 5 6", column0(*copy));
    EXPECT_EQ("4", g->getTextValue(4, 0));
    EXPECT_EQ("3 4 5 6", column0(*g));
    // The copy's moves are its own.
    copy->selectAndGetNextWidget(GridContainer::kDown, true);
    EXPECT_EQ("off 4 row 1", state(*copy));
    EXPECT_EQ("off 3 row 1", state(*g));
}

TEST_F(TextGridTest, PagesInBothModes)
{
    struct Case {
        const char* name;
        uint32_t mode;
        uint32_t textRows;
        bool wrap;
        uint32_t offset, row;   // the window and the focused grid row first
        Direction direction;
        bool result;
        uint32_t offsetAfter, rowAfter;
    };
    // Grids of 4 rows.
    const Case cases[] = {
        // Normal: the text at the far edge stays focused.
        {"down from the top", 0, 10, false, 0, 0, GridContainer::kDown, true, 3, 0},
        {"down near the end", 0, 10, false, 5, 1, GridContainer::kDown, true, 6, 2},
        {"down at the end", 0, 10, false, 6, 1, GridContainer::kDown, true, 6, 3},
        {"down in a table shorter than the grid", 0, 3, false, 0, 0, GridContainer::kDown, true, 0, 2},
        {"up from the middle", 0, 10, false, 5, 2, GridContainer::kUp, true, 2, 3},
        {"up near the top", 0, 10, false, 1, 2, GridContainer::kUp, true, 0, 1},
        {"up at the top", 0, 10, false, 0, 3, GridContainer::kUp, true, 0, 0},
        {"down wrapped", 0, 10, true, 8, 2, GridContainer::kDown, true, 1, 2},
        {"up wrapped", 0, 10, true, 1, 2, GridContainer::kUp, true, 8, 2},
        // Second-row select: the focus lands on the second row.
        {"second row: down from the top", 1, 10, false, 0, 0, GridContainer::kDown, true, 3, 1},
        {"second row: down again", 1, 10, false, 3, 1, GridContainer::kDown, true, 6, 1},
        {"second row: down at the end", 1, 10, false, 6, 3, GridContainer::kDown, true, 6, 1},
        {"second row: down, one row to go", 1, 5, false, 0, 1, GridContainer::kDown, true, 1, 1},
        {"second row: down in a table of two", 1, 2, false, 0, 0, GridContainer::kDown, true, 0, 1},
        {"second row: down in a table of one", 1, 1, false, 0, 0, GridContainer::kDown, true, 0, 0},
        {"second row: up near the end", 1, 10, false, 6, 3, GridContainer::kUp, true, 6, 1},
        {"second row: up from the second text row", 1, 10, false, 0, 1, GridContainer::kUp, true, 0, 0},
        {"second row: up from the middle", 1, 10, false, 4, 1, GridContainer::kUp, true, 0, 0},
        {"second row: down wrapped", 1, 10, true, 8, 1, GridContainer::kDown, true, 1, 1},
        // Neither mode pages sideways; no other mode pages at all.
        {"left", 0, 10, false, 2, 1, GridContainer::kLeft, false, 2, 1},
        {"second row: right", 1, 10, false, 2, 1, GridContainer::kRight, false, 2, 1},
        {"mode 2", 2, 10, false, 2, 1, GridContainer::kDown, false, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tolvane::SmartPtr<TextGrid> g = grid(4, 1, c.textRows, 1, c.wrap);
        g->setPageScrollMode(c.mode);
        if (c.offset)
            g->scrollText(GridContainer::kDown, c.offset);
        for (uint32_t r = 0; r < c.row; ++r)
            g->GridContainer::selectAndGetNextWidget(GridContainer::kDown, true, false);
        ASSERT_EQ("off " + std::to_string(c.offset) + " row " + std::to_string(c.row), state(*g));
        Widget* before = g->getCurrentFocus();
        EXPECT_EQ(c.result, g->scrollTextByPage(c.direction));
        EXPECT_EQ("off " + std::to_string(c.offsetAfter) + " row " + std::to_string(c.rowAfter), state(*g));
        // Exactly the new focus is selected.
        Widget* focus = g->getCurrentFocus();
        ASSERT_NE(nullptr, focus);
        EXPECT_EQ(focus, g->getWidgetAtRowColumn(c.rowAfter, 0));
        EXPECT_TRUE(focus->isSelected());
        if (before != focus) {
            EXPECT_FALSE(before->isSelected());
        }
    }
}

TEST_F(TextGridTest, SecondRowSelectKeepsTheFocusOnTheSecondRowWhileTheListMoves)
{
    Tolvane::SmartPtr<TextGrid> g = grid(4, 1, 10, 1);
    g->setPageScrollMode(TextGrid::kSecondRowSelectPageScroll);
    std::string trace;
    for (int i = 0; i < 10; ++i) {
        g->selectAndGetNextWidget(GridContainer::kDown, true);
        trace += std::to_string(g->getRowOffset()) + "/" + std::to_string(g->getFocusedRowWithoutOffset()) + " ";
    }
    EXPECT_EQ("0/1 1/1 2/1 3/1 4/1 5/1 6/1 6/2 6/3 6/3 ", trace);
    trace.clear();
    for (int i = 0; i < 10; ++i) {
        g->selectAndGetNextWidget(GridContainer::kUp, true);
        trace += std::to_string(g->getRowOffset()) + "/" + std::to_string(g->getFocusedRowWithoutOffset()) + " ";
    }
    EXPECT_EQ("6/2 6/1 5/1 4/1 3/1 2/1 1/1 0/1 0/0 0/0 ", trace);
}

TEST_F(TextGridTest, TextsSetThroughAWrappedRingShowWhereTheRowIs)
{
    struct Case {
        bool wrap;
        uint32_t textRow;
        const char* texts;   // grid column 0 after the set
    };
    // Five text rows in four grid rows, scrolled by 3.
    const Case cases[] = {
        {true, 1, "3 4 0 new"},    // text row 1 shows in grid row 3
        {true, 4, "3 new 0 1"},
        {true, 2, "3 4 0 1"},      // not in view: stored only
        {false, 1, "new 2 3 4"},   // without wrap the window stops at offset 1
        {false, 3, "1 2 new 4"},
        {false, 0, "1 2 3 4"},     // not in view
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.wrap ? "wrap " : "") + std::to_string(c.textRow));
        Tolvane::SmartPtr<TextGrid> g = grid(4, 1, 5, 1, c.wrap);
        g->scrollText(GridContainer::kDown, 3);
        EXPECT_TRUE(g->setTextValue(c.textRow, 0, "new", false, "", ""));
        EXPECT_EQ(c.texts, column0(*g));
        EXPECT_EQ("new", g->getTextValue(c.textRow, 0));
    }
    // Labels show as labels, with the texts around them.
    Tolvane::SmartPtr<TextGrid> g = grid(4, 1, 5, 1, true);
    EXPECT_TRUE(g->setTextValue(2, 0, "id_hello", true, "<", ">"));
    EXPECT_EQ("L:<id_hello>", shown(g->getWidgetAtRowColumn(2, 0)));
    EXPECT_TRUE(g->getIsUsingLabel(2, 0));
    bool useLabel = false;
    std::string pre, post;
    g->getTextValueAttributes(2, 0, useLabel, pre, post);
    EXPECT_TRUE(useLabel);
    EXPECT_EQ("<", pre);
    EXPECT_EQ(">", post);
}

TEST_F(TextGridTest, RefusalsAreLoggedAndChangeNothing)
{
    Tolvane::SmartPtr<TextGrid> g = grid(4, 1, 5, 2);
    pavo_test::LogCapture log;
    EXPECT_FALSE(g->setTextValue(5, 0, "x", false, "", ""));
    EXPECT_TRUE(log.contains("getIndex failed"));
    EXPECT_TRUE(log.contains("Row 5  or Col 0 is greater then the actual Num Rows: 5, or actual Num col: 2"));
    EXPECT_FALSE(g->setTextValue(0, 2, "x", false, "", ""));
    EXPECT_EQ("", g->getTextValue(9, 9));
    EXPECT_FALSE(g->getIsUsingLabel(9, 9));
    bool useLabel = true;
    std::string pre = "keep", post = "keep";
    g->getTextValueAttributes(9, 0, useLabel, pre, post);
    Color color{1, 2, 3, 4};
    std::string font = "keep";
    g->getTextValueFontProperties(0, 9, color, font);
    EXPECT_TRUE(useLabel);
    EXPECT_EQ("keep", pre);
    EXPECT_EQ("keep", post);
    EXPECT_EQ(Color({1, 2, 3, 4}), color);
    EXPECT_EQ("keep", font);
    EXPECT_EQ(nullptr, g->getLogicalTextInfo(5, 0));
    EXPECT_EQ("0.0 1.0 2.0 3.0", column0(*g));

    EXPECT_FALSE(g->scrollTextByPage(GridContainer::kLeft));
    EXPECT_TRUE(log.contains("Can only scroll pages Up and Down!"));

    // A table of millions of cells from a broken description is refused.
    g->setTextTableSize(100000, 100000);
    EXPECT_TRUE(log.contains("more than 65536 cells, table left as it was"));
    EXPECT_EQ(5u, g->getNumTextRows());
    EXPECT_EQ("1.1", g->getTextValue(1, 1));

    // Cells that are no text widgets are skipped.
    Tolvane::SmartPtr<TextGrid> probes(new TextGrid);
    probes->setName("probes");
    probes->setTextTableSize(3, 1);
    probes->initGrid(2, 1, probe("p"), 0, 0, false);
    EXPECT_TRUE(log.contains("widget at (1,0) is not a TextRenderer"));
    EXPECT_TRUE(probes->setTextValue(0, 0, "x", false, "", ""));
    EXPECT_EQ("x", probes->getTextValue(0, 0));

    // A grid of no rows has no widget to page to.
    Tolvane::SmartPtr<TextGrid> empty(new TextGrid);
    empty->setTextTableSize(3, 1);
    empty->initGrid(0, 1, probe("p"), 0, 0, false);
    EXPECT_FALSE(empty->scrollTextByPage(GridContainer::kDown));
    EXPECT_TRUE(log.contains("No valid widget in row 0"));
    // Nor does wrap go round a table of no rows.
    Tolvane::SmartPtr<TextGrid> none = grid(2, 1, 0, 0, true);
    EXPECT_TRUE(none->scrollText(GridContainer::kUp, 3));
    EXPECT_EQ(0u, none->getRowOffset());
    EXPECT_EQ(0u, none->getFocusedRow());
}

TEST_F(TextGridTest, ArrowsSitAboveAndBelowTheGridInTheTreeRoot)
{
    // A panel between the root and the grid, itself moved.
    Tolvane::SmartPtr<Container> panel = container("panel", RectSizeI{1000, 800}, PointI{50, 20});
    Tolvane::SmartPtr<TextGrid> g(new TextGrid(RectSizeI{0, 0}, PointI{100, 200}));
    g->setName("list");
    g->setTextTableSize(10, 1);
    Tolvane::SmartPtr<Button> cell(new Button(RectSizeI{200, 40}));
    g->initGrid(4, 1, cell, 10, 0, false);
    Icon* up = g->getUpArrowIcon();
    Icon* down = g->getDownArrowIcon();
    ASSERT_NE(nullptr, up);
    ASSERT_NE(nullptr, down);
    EXPECT_EQ("list:UpArrow", up->getName());
    EXPECT_EQ("list:DownArrow", down->getName());
    EXPECT_EQ(40, up->getWidth());
    EXPECT_EQ(30, up->getHeight());
    panel->addWidget(g);
    Tolvane::SmartPtr<Container> root = container("root");
    root->addWidget(panel);
    EXPECT_EQ(nullptr, up->getParent());   // no buffer yet: not placed
    root->setBuffer(newWindowBuffer());
    ASSERT_EQ(root.get(), up->getParent());
    ASSERT_EQ(root.get(), down->getParent());
    // Grid at (150, 220), 200 x 190, rows 10 apart.
    EXPECT_EQ(150 + 100 - 20, up->getX());
    EXPECT_EQ(220 - 30 - 10, up->getY());
    EXPECT_EQ(230, down->getX());
    EXPECT_EQ(220 + 190 + 10, down->getY());
    EXPECT_EQ("-v", arrows(*g));

    // Moving the grid moves them; hiding it hides them.
    g->setParentOrigin(PointI{100, 0});
    EXPECT_EQ(0, up->getY());   // not above the screen
    g->hide();
    EXPECT_EQ("--", arrows(*g));
    g->expose();
    EXPECT_EQ("-v", arrows(*g));

    // New arrows take the old ones' place in the root.
    Tolvane::SmartPtr<Icon> newUp(new Icon(RectSizeI{20, 10}));
    Tolvane::SmartPtr<Icon> newDown(new Icon(RectSizeI{20, 10}));
    Tolvane::SmartPtr<Icon> oldUp(up);
    g->setUpDownArrowIcons(newUp, newDown);
    EXPECT_FALSE(root->isImmediateChild(oldUp));
    EXPECT_EQ(nullptr, oldUp->getParent());
    EXPECT_TRUE(root->isImmediateChild(newUp));
    EXPECT_TRUE(root->isImmediateChild(newDown));
    EXPECT_EQ(240, newUp->getX());

    // A clone has arrows of its own, in no root until it is placed.
    Tolvane::SmartPtr<TextGrid> copy(g->clone());
    ASSERT_NE(nullptr, copy->getUpArrowIcon());
    EXPECT_NE(newUp.get(), copy->getUpArrowIcon());
    EXPECT_EQ(nullptr, copy->getUpArrowIcon()->getParent());
    EXPECT_EQ(10u, copy->getNumTextRows());

    // The grid's last release takes them out of the root.
    panel->removeWidget(g);
    g = nullptr;
    EXPECT_FALSE(root->isImmediateChild(newUp));
    EXPECT_FALSE(root->isImmediateChild(newDown));
    EXPECT_EQ(panel.get(), root->getFirstWidget());
    EXPECT_EQ(panel.get(), root->getLastWidget());
}

// Every order of letting go of a root, a panel in it and a grid in the
// panel (whose arrows are in the root): the sanitizers see any access to
// what was freed, and the cells, probes here, say the grid went.
TEST_F(TextGridTest, AGridInsideATreeIsLetGoInEveryOrder)
{
    std::vector<int> order = {0, 1, 2};
    int runs = 0;
    do {
        SCOPED_TRACE(std::to_string(order[0]) + std::to_string(order[1]) + std::to_string(order[2]));
        EventLog log;
        Tolvane::SmartPtr<Container> root = container("root");
        Tolvane::SmartPtr<Container> panel = container("panel", RectSizeI{800, 600}, PointI{10, 10});
        Tolvane::SmartPtr<TextGrid> g(new TextGrid(RectSizeI{0, 0}, PointI{10, 100}));
        g->setTextTableSize(10, 1);
        g->initGrid(4, 1, probe("cell", &log), 0, 0, false);
        panel->addWidget(g);
        root->addWidget(panel);
        root->setBuffer(newWindowBuffer());
        ASSERT_EQ(root.get(), g->getUpArrowIcon()->getParent());
        log.take();
        for (int which : order) {
            if (which == 0)
                root = nullptr;
            else if (which == 1)
                panel = nullptr;
            else
                g = nullptr;
        }
        const std::string ends = log.take();
        size_t gone = 0;
        for (size_t at = ends.find("gone"); at != std::string::npos; at = ends.find("gone", at + 1))
            ++gone;
        EXPECT_EQ(5u, gone) << ends;   // four cells and the grid's template
        ++runs;
    } while (std::next_permutation(order.begin(), order.end()));
    EXPECT_EQ(6, runs);
}

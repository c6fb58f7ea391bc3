// Grids: layout with gaps and with a pitch, cell names, added columns,
// moves in every direction over hidden and disabled cells, selection of
// cells and of whole rows, grids with nothing to move to, rows of a
// dynamic grid collapsing toward the top and the bottom, and clones.

#include "TestWidgets.h"
#include "WidgetBox.h"

#include "DynamicGridContainer.h"
#include "GeometryText.h"
#include "GridContainer.h"

#include <string>
#include <vector>

using namespace kz_widgets;
using namespace kz_widgets_test;

namespace {

typedef GridContainer::GridDirection Direction;

const char* const kDirectionNames[] = {"up", "down", "left", "right", "top", "bottom", "home", "end"};

std::string nameOf(Widget* w)
{
    return w ? w->getName() : "null";
}

// Geometry as text, for comparisons that print.
std::string xy(PointI p)
{
    return text(p).s;
}

std::string wh(RectSizeI s)
{
    return text(s).s;
}

std::string at(uint32_t row, uint32_t column)
{
    return std::to_string(row) + "," + std::to_string(column);
}

// Cells marked in a picture of the grid, one text per row: '.' selectable,
// 'H' hidden, 'D' disabled.
void mark(GridContainer& grid, const std::vector<std::string>& rows)
{
    for (uint32_t r = 0; r < rows.size(); ++r) {
        for (uint32_t c = 0; c < rows[r].size(); ++c) {
            Widget* cell = grid.getWidgetAtRowColumn(r, c);
            ASSERT_NE(nullptr, cell);
            cell->setHidden(rows[r][c] == 'H');
            cell->setWidgetDisabled(rows[r][c] == 'D');
        }
    }
}

} // namespace

class GridTest : public WidgetBox
{
protected:
    // rows x columns cells of 100 x 40 named "cell", gaps of 10 and 5.
    template <class Grid>
    Tolvane::SmartPtr<Grid> grid(uint32_t rows, uint32_t columns, bool absolute = false)
    {
        Tolvane::SmartPtr<Grid> made(new Grid(RectSizeI{0, 0}, PointI{20, 30}));
        made->setName("grid");
        made->initGrid(rows, columns, probe("cell", &mLog, RectSizeI{100, 40}), 10, 5, absolute);
        mLog.take();
        return made;
    }

    // Row positions, "y0 y1 ...".
    static std::string rowYs(GridContainer& g)
    {
        std::string ys;
        for (uint32_t r = 0; Widget* row = g.getWidgetAtIndex(r); ++r)
            ys += (ys.empty() ? "" : " ") + std::to_string(row->getParentOrigin().y);
        return ys;
    }

    EventLog mLog;
};

TEST_F(GridTest, LayoutForGapsAndPitchesWithCellsNamedAfterTheTemplate)
{
    struct Case {
        bool absolute;
        std::vector<int32_t> rowYs;
        std::vector<int32_t> cellXs;
    };
    const Case cases[] = {
        {false, {0, 50}, {0, 105, 210}},   // gaps: a cell's size plus the gap
        {true, {0, 10}, {0, 5, 10}},       // pitches: the spacing alone
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.absolute ? "absolute" : "gaps");
        Tolvane::SmartPtr<GridContainer> g = grid<GridContainer>(2, 3, c.absolute);
        EXPECT_EQ(2u, g->getRowCount());
        EXPECT_EQ(3u, g->getColumnCount());
        EXPECT_EQ(310, g->getWidth());
        EXPECT_EQ(90, g->getHeight());
        EXPECT_EQ(90, g->getGridHeight());
        EXPECT_EQ(xy(PointI{20, 30}), xy(g->getParentOrigin()));
        for (uint32_t r = 0; r < 2; ++r) {
            Container* row = dynamic_cast<Container*>(g->getWidgetAtIndex(r));
            ASSERT_NE(nullptr, row);
            EXPECT_TRUE(row->isSubContainer());
            EXPECT_EQ(xy(PointI{0, c.rowYs[r]}), xy(row->getParentOrigin()));
            EXPECT_EQ(wh(RectSizeI{310, 40}), wh(row->getSize()));
            for (uint32_t col = 0; col < 3; ++col) {
                Widget* cell = g->getWidgetAtRowColumn(r, col);
                ASSERT_NE(nullptr, cell);
                EXPECT_EQ("cell:" + at(r, col).replace(1, 1, "-"), cell->getName());
                EXPECT_EQ(xy(PointI{c.cellXs[col], 0}), xy(cell->getParentOrigin()));
                EXPECT_EQ(wh(RectSizeI{100, 40}), wh(cell->getSize()));
                uint32_t foundRow = 9, foundColumn = 9;
                EXPECT_TRUE(g->getWidgetRowAndColumn(cell, foundRow, foundColumn));
                EXPECT_EQ(at(r, col), at(foundRow, foundColumn));
                EXPECT_TRUE(g->isWidgetInGrid(cell));
            }
        }
        EXPECT_EQ(nullptr, g->getWidgetAtRowColumn(2, 0));
        EXPECT_EQ(nullptr, g->getWidgetAtRowColumn(0, 3));
        EXPECT_EQ("cell:0-0", nameOf(g->getCurrentFocus()));
        EXPECT_EQ(at(0, 0), at(g->getFocusedRow(), g->getFocusedColumn()));
        EXPECT_FALSE(g->isWidgetInGrid(g->getWidgetAtIndex(0)));   // a row is no cell
        EXPECT_FALSE(g->isWidgetInGrid(g));
    }
}

TEST_F(GridTest, TheTemplateIsTheGridsOwnCopyAndRebuildsReleaseTheOldCells)
{
    Tolvane::SmartPtr<GridContainer> g(new GridContainer());
    g->initGrid(2, 2, nullptr, 0, 0, false);
    EXPECT_TRUE(logged(0, "initGrid must have been initalized at least before it can be called without a valid "
                          "widget argument"));
    EXPECT_FALSE(g->isInitialised());

    // A template nobody holds is gone when the call returns; the grid keeps a clone.
    g->initGrid(1, 2, probe("cell", &mLog, RectSizeI{100, 40}), 0, 0, false);
    EXPECT_EQ("cell:gone ", mLog.take());
    ASSERT_NE(nullptr, g->getCellTemplate());
    EXPECT_EQ("cell", g->getCellTemplate()->getName());

    // Again without a template: the kept one, and the old cells are let go.
    g->getWidgetAtRowColumn(0, 1)->select();
    mLog.take();
    g->initGrid(2, 1, nullptr, 0, 0, false);
    EXPECT_EQ("cell:0-0:gone cell:0-1:gone ", mLog.take());
    EXPECT_EQ("cell:1-0", nameOf(g->getWidgetAtRowColumn(1, 0)));
    EXPECT_FALSE(g->getWidgetAtRowColumn(0, 0)->isSelected());
    EXPECT_EQ(at(0, 0), at(g->getFocusedRow(), g->getFocusedColumn()));

    // A size no screen can show is refused, the grid left as it was.
    g->initGrid(100000, 100000, probe("huge", &mLog, RectSizeI{1, 1}), 0, 0, false);
    EXPECT_TRUE(logged(0, "GridContainer[]: 100000 rows of 100000 columns are more than 10000 cells, grid left as "
                          "it was"));
    EXPECT_EQ("cell:1-0", nameOf(g->getWidgetAtRowColumn(1, 0)));
    EXPECT_EQ("cell", g->getCellTemplate()->getName());
    // Rows without columns are rows all the same.
    g->initGrid(540960, 0, nullptr, 0, 0, false);
    EXPECT_TRUE(logged(0, "GridContainer[]: 540960 rows of 0 columns are more than 10000 cells, grid left as it was"));
    EXPECT_EQ("cell:1-0", nameOf(g->getWidgetAtRowColumn(1, 0)));
    g->initGrid(10000, 1, nullptr, 0, 0, false);
    EXPECT_FALSE(g->addColumn(probe("extra", &mLog, RectSizeI{60, 20})));
    EXPECT_EQ(1u, g->getColumnCount());

    // No rows or no columns make an empty grid, not one of minus a gap.
    g->initGrid(0, 3, nullptr, 10, 5, false);
    EXPECT_EQ(wh(RectSizeI{310, 0}), wh(g->getSize()));
    g->initGrid(2, 0, nullptr, 10, 5, false);
    EXPECT_EQ(wh(RectSizeI{0, 90}), wh(g->getSize()));
    EXPECT_EQ(nullptr, g->getCurrentFocus());
}

TEST_F(GridTest, AddedColumnsFollowTheRowEndOrTheNextPitch)
{
    Tolvane::SmartPtr<GridContainer> fresh(new GridContainer());
    EXPECT_FALSE(fresh->addColumn(probe("late", &mLog, RectSizeI{60, 20})));

    struct Case {
        bool absolute;
        int32_t x;
    };
    for (const Case& c : {Case{false, 315}, Case{true, 15}}) {
        SCOPED_TRACE(c.absolute ? "absolute" : "gaps");
        Tolvane::SmartPtr<GridContainer> g = grid<GridContainer>(2, 3, c.absolute);
        EXPECT_FALSE(g->addColumn(nullptr));
        ASSERT_TRUE(g->addColumn(probe("extra", &mLog, RectSizeI{60, 20})));
        EXPECT_EQ(4u, g->getColumnCount());
        EXPECT_EQ(310 + 5 + 60, g->getWidth());
        for (uint32_t r = 0; r < 2; ++r) {
            Widget* cell = g->getWidgetAtRowColumn(r, 3);
            ASSERT_NE(nullptr, cell);
            EXPECT_EQ("extra:" + std::to_string(r) + "-3", cell->getName());
            EXPECT_EQ(xy(PointI{c.x, 0}), xy(cell->getParentOrigin()));
            EXPECT_EQ(wh(RectSizeI{60, 40}), wh(cell->getSize()));   // as high as its row
            EXPECT_EQ(310 + 5 + 60, g->getWidgetAtIndex(r)->getWidth());
        }
        // The new column is reached like any other.
        g->setFocus(g->getWidgetAtRowColumn(1, 2));
        EXPECT_EQ("extra:1-3", nameOf(g->getNextWidget(GridContainer::kRight)));
    }
}

TEST_F(GridTest, MovesInEveryDirectionStepOverHiddenAndDisabledCellsAndNeverWrap)
{
    Tolvane::SmartPtr<GridContainer> g = grid<GridContainer>(4, 4);
    mark(*g, {
                 ".H..",
                 "D.H.",
                 ".D.D",
                 "...H",
             });
    struct Case {
        uint32_t row, column;
        Direction direction;
        const char* found;   // "row,col", or "none"
    };
    const Case cases[] = {
        {0, 0, GridContainer::kDown, "2,0"},     // over a disabled cell
        {0, 0, GridContainer::kRight, "0,2"},    // over a hidden cell
        {0, 0, GridContainer::kUp, "none"},      // no wrap at any edge
        {0, 0, GridContainer::kLeft, "none"},
        {3, 0, GridContainer::kDown, "none"},
        {0, 3, GridContainer::kRight, "none"},
        {1, 1, GridContainer::kUp, "none"},      // only a hidden cell before the edge
        {2, 2, GridContainer::kRight, "none"},   // only a disabled cell before the edge
        {1, 3, GridContainer::kLeft, "1,1"},
        {3, 1, GridContainer::kUp, "1,1"},       // over a disabled, then a selectable cell
        {1, 1, GridContainer::kTop, "1,1"},      // the first selectable may be the focus itself
        {3, 2, GridContainer::kTop, "0,2"},
        {0, 3, GridContainer::kBottom, "1,3"},   // over hidden and disabled from the end
        {0, 0, GridContainer::kBottom, "3,0"},
        {3, 2, GridContainer::kHome, "3,0"},
        {1, 3, GridContainer::kHome, "1,1"},
        {3, 2, GridContainer::kEnd, "3,2"},
        {2, 0, GridContainer::kEnd, "2,2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(at(c.row, c.column) + " " + kDirectionNames[c.direction]);
        Widget* from = g->getWidgetAtRowColumn(c.row, c.column);
        g->setFocus(from);
        ASSERT_EQ(from, g->getCurrentFocus());
        uint32_t row = 99, column = 99;
        const bool found = g->findNextSelectableWidgetInDirection(c.direction, row, column);
        EXPECT_EQ(c.found, found ? at(row, column) : std::string("none"));
        if (!found) {
            EXPECT_EQ(at(99, 99), at(row, column));   // left alone
            EXPECT_EQ(from, g->getNextWidget(c.direction));
        } else {
            EXPECT_EQ(g->getWidgetAtRowColumn(row, column), g->getNextWidget(c.direction));
        }
        EXPECT_EQ(at(c.row, c.column), at(g->getFocusedRow(), g->getFocusedColumn()));   // nothing moved
    }
}

TEST_F(GridTest, EdgeTestsAskWhetherTheFocusIsTheFirstOrLastSelectableCell)
{
    Tolvane::SmartPtr<GridContainer> g = grid<GridContainer>(3, 3);
    mark(*g, {
                 "H..",
                 "...",
                 "..D",
             });
    struct Case {
        uint32_t row, column;
        bool top, bottom, home, end;
    };
    const Case cases[] = {
        {1, 0, true, false, true, false},   // the hidden cell above does not count
        {1, 1, false, false, false, false},
        {1, 2, false, true, false, true},   // the disabled cell below does not count
        {2, 1, false, true, false, true},
        {0, 1, true, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(at(c.row, c.column));
        g->setFocus(g->getWidgetAtRowColumn(c.row, c.column));
        EXPECT_EQ(c.top, g->isFocusTop());
        EXPECT_EQ(c.bottom, g->isFocusBottom());
        EXPECT_EQ(c.home, g->isFocusHome());
        EXPECT_EQ(c.end, g->isFocusEnd());
    }
}

TEST_F(GridTest, SelectionMovesOneCellOrWholeRows)
{
    Tolvane::SmartPtr<GridContainer> g = grid<GridContainer>(3, 3);
    g->getWidgetAtRowColumn(0, 0)->select();
    mLog.take();

    EXPECT_EQ("cell:1-0", nameOf(g->selectAndGetNextWidget(GridContainer::kDown, true, false)));
    EXPECT_EQ("cell:0-0:deselect cell:1-0:select ", mLog.take());
    EXPECT_EQ(at(1, 0), at(g->getFocusedRow(), g->getFocusedColumn()));
    EXPECT_EQ("cell:1-0", nameOf(g->getCurrentFocus()));
    EXPECT_TRUE(g->getWidgetAtRowColumn(1, 0)->isFocused());
    EXPECT_EQ(xy(PointI{0, 50}), xy(g->getCurrentFocusOffset()));

    // Without deselecting, the old cell stays selected.
    EXPECT_EQ("cell:1-1", nameOf(g->selectAndGetNextWidget(GridContainer::kRight, false, false)));
    EXPECT_EQ("cell:1-1:select ", mLog.take());
    EXPECT_TRUE(g->getWidgetAtRowColumn(1, 0)->isSelected());
    EXPECT_EQ(xy(PointI{105, 50}), xy(g->getCurrentFocusOffset()));

    // Whole rows: every cell of the old row let go, every cell of the new one
    // selected, and the focus on the cell moved to.
    EXPECT_EQ("cell:2-1", nameOf(g->selectAndGetNextWidget(GridContainer::kDown, true, true)));
    EXPECT_EQ("cell:1-0:deselect cell:1-1:deselect cell:2-0:select cell:2-1:select cell:2-2:select ", mLog.take());
    EXPECT_EQ(at(2, 1), at(g->getFocusedRow(), g->getFocusedColumn()));
    EXPECT_EQ("cell:2-1", nameOf(g->getCurrentFocus()));
    EXPECT_TRUE(g->getWidgetAtRowColumn(2, 1)->isFocused());
    EXPECT_FALSE(g->isFocusHome());

    // At the last row a move finds nothing: the focus is selected again and stays.
    EXPECT_EQ("cell:2-1", nameOf(g->selectAndGetNextWidget(GridContainer::kDown, true, true)));
    EXPECT_EQ("", mLog.take());
    EXPECT_EQ(at(2, 1), at(g->getFocusedRow(), g->getFocusedColumn()));
    EXPECT_TRUE(g->getWidgetAtRowColumn(2, 2)->isSelected());

    EXPECT_EQ("cell:0-1", nameOf(g->selectAndGetNextWidget(GridContainer::kTop, true, true)));
    EXPECT_EQ("cell:2-0:deselect cell:2-1:deselect cell:2-2:deselect cell:0-0:select cell:0-1:select "
              "cell:0-2:select ",
              mLog.take());

    // Selecting a cell directly moves the containers' focus, not the stored one.
    g->getWidgetAtRowColumn(1, 2)->select();
    EXPECT_EQ(at(0, 1), at(g->getFocusedRow(), g->getFocusedColumn()));
    EXPECT_TRUE(g->getWidgetAtRowColumn(1, 2)->isFocused());
    EXPECT_FALSE(g->setFocus(g->getCurrentFocus()));   // already the focus
    EXPECT_TRUE(g->setFocus(g->getWidgetAtRowColumn(1, 2)));
    EXPECT_EQ(at(1, 2), at(g->getFocusedRow(), g->getFocusedColumn()));
    EXPECT_FALSE(g->setFocus(probe("stranger", nullptr)));
    EXPECT_EQ(at(1, 2), at(g->getFocusedRow(), g->getFocusedColumn()));
}

TEST_F(GridTest, RowsHiddenAndDisabledAreSkippedUntilNoneIsLeft)
{
    // A column of three: the hidden row 1 is stepped over...
    Tolvane::SmartPtr<GridContainer> g = grid<GridContainer>(3, 1);
    g->getWidgetAtRowColumn(0, 0)->select();
    g->getWidgetAtRowColumn(1, 0)->hide();
    uint32_t row = 0, column = 0;
    EXPECT_TRUE(g->findNextSelectableWidgetInDirection(GridContainer::kDown, row, column));
    EXPECT_EQ(at(2, 0), at(row, column));

    // ...and with row 2 disabled as well, down goes nowhere and the focus is
    // selected again where it is.
    g->getWidgetAtRowColumn(2, 0)->disableWidget();
    EXPECT_FALSE(g->findNextSelectableWidgetInDirection(GridContainer::kDown, row, column));
    g->getWidgetAtRowColumn(0, 0)->deselect();
    mLog.take();
    EXPECT_EQ("cell:0-0", nameOf(g->selectAndGetNextWidget(GridContainer::kDown, true, false)));
    EXPECT_EQ("cell:0-0:select ", mLog.take());
    EXPECT_EQ(at(0, 0), at(g->getFocusedRow(), g->getFocusedColumn()));
}

TEST_F(GridTest, AGridWithNothingSelectableMovesNothing)
{
    struct Case {
        const char* what;
        uint32_t rows, columns;
        std::vector<std::string> marks;
    };
    const Case cases[] = {
        {"never built", 0, 0, {}},
        {"no rows", 0, 3, {}},
        {"no columns", 3, 0, {}},
        {"every cell hidden or disabled", 2, 3, {"DHD", "HDH"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Tolvane::SmartPtr<GridContainer> g(new GridContainer());
        if (c.rows || c.columns)
            g->initGrid(c.rows, c.columns, probe("cell", &mLog, RectSizeI{100, 40}), 10, 5, false);
        mark(*g, c.marks);
        Widget* focus = g->getCurrentFocus();
        for (int d = GridContainer::kUp; d <= GridContainer::kEnd; ++d) {
            SCOPED_TRACE(kDirectionNames[d]);
            const Direction direction = Direction(d);
            uint32_t row = 7, column = 7;
            EXPECT_FALSE(g->findNextSelectableWidgetInDirection(direction, row, column));
            EXPECT_EQ(at(7, 7), at(row, column));
            EXPECT_EQ(focus, g->getNextWidget(direction));
            EXPECT_EQ(focus, g->selectAndGetNextWidget(direction, true, d % 2 == 0));
            EXPECT_EQ(focus, g->getCurrentFocus());
            EXPECT_EQ(at(0, 0), at(g->getFocusedRow(), g->getFocusedColumn()));
        }
        EXPECT_TRUE(g->isFocusTop() && g->isFocusBottom() && g->isFocusHome() && g->isFocusEnd());
        EXPECT_EQ(xy(PointI{0, 0}), xy(g->getCurrentFocusOffset()));
    }
    EXPECT_TRUE(logged(2, "No exposed widgets found!"));
}

TEST_F(GridTest, DynamicRowsCollapseTowardTheTopOrTheBottom)
{
    struct Case {
        const char* what;
        Direction alignment;
        bool absolute;
        std::vector<uint32_t> hidden;
        const char* ys;   // every row, hidden ones keeping their place
    };
    const Case cases[] = {
        {"top, first hidden", GridContainer::kTop, false, {0}, "0 0 50"},
        {"bottom, first hidden", GridContainer::kBottom, false, {0}, "0 50 100"},
        {"top, middle hidden", GridContainer::kTop, false, {1}, "0 50 50"},
        {"bottom, middle hidden", GridContainer::kBottom, false, {1}, "50 50 100"},
        {"bottom, two hidden", GridContainer::kBottom, false, {0, 2}, "0 100 100"},
        {"top, pitch", GridContainer::kTop, true, {0}, "0 0 10"},
        {"bottom, pitch", GridContainer::kBottom, true, {2}, "10 20 20"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Tolvane::SmartPtr<DynamicGridContainer> g = grid<DynamicGridContainer>(3, 2, c.absolute);
        EXPECT_EQ(c.absolute ? "0 10 20" : "0 50 100", rowYs(*g));
        g->setAutoCollapseAlignment(c.alignment);
        for (uint32_t r : c.hidden)
            g->hideRowWithWidget(g->getWidgetAtRowColumn(r, 1));
        EXPECT_EQ(c.ys, rowYs(*g));
        for (uint32_t r : c.hidden) {
            EXPECT_FALSE(g->getWidgetAtIndex(r)->isExposed());
            for (uint32_t col = 0; col < 2; ++col) {
                EXPECT_FALSE(g->getWidgetAtRowColumn(r, col)->isExposed());
                EXPECT_FALSE(g->getWidgetAtRowColumn(r, col)->isEnabled());
            }
        }
        // Exposed again, every row is back at its pitch.
        for (uint32_t r : c.hidden)
            g->exposeRowWithWidget(g->getWidgetAtRowColumn(r, 0));
        EXPECT_EQ(c.absolute ? "0 10 20" : "0 50 100", rowYs(*g));
        EXPECT_TRUE(g->getWidgetAtRowColumn(c.hidden[0], 1)->isEnabled());
    }

    // A hidden row is stepped over by the moves.
    Tolvane::SmartPtr<DynamicGridContainer> g = grid<DynamicGridContainer>(3, 1);
    g->setRowVisibility(1, false);
    EXPECT_EQ("cell:2-0", nameOf(g->selectAndGetNextWidget(GridContainer::kDown, true, false)));
}

TEST_F(GridTest, OnlyTopAndBottomAreCollapseAlignmentsAndBadRowsChangeNothing)
{
    Tolvane::SmartPtr<DynamicGridContainer> g = grid<DynamicGridContainer>(3, 1);
    EXPECT_EQ(GridContainer::kTop, g->getAutoCollapseAlignment());
    g->setAutoCollapseAlignment(GridContainer::kLeft);
    EXPECT_TRUE(logged(2, "Only valid auto collapse directions are kTop and kBottom!"));
    EXPECT_EQ(GridContainer::kTop, g->getAutoCollapseAlignment());
    g->setAutoCollapseAlignment(GridContainer::kBottom);
    g->setAutoCollapseAlignment(GridContainer::kHome);
    EXPECT_EQ(GridContainer::kBottom, g->getAutoCollapseAlignment());

    g->setRowVisibility(3, false);
    EXPECT_TRUE(logged(0, "Row 3 is out of scope, container only has 3 rows"));
    g->setRowWithWidgetVisibility(nullptr, false);
    EXPECT_TRUE(logged(2, "Can't set row visiblity using NULL widget!"));
    g->hideRowWithWidget(probe("stranger", nullptr));
    g->hideRowWithWidget(g->getWidgetAtIndex(0));   // a row is no cell
    EXPECT_EQ("0 50 100", rowYs(*g));
    for (uint32_t r = 0; r < 3; ++r)
        EXPECT_TRUE(g->getWidgetAtIndex(r)->isExposed());

    // An empty dynamic grid has no row 0 to measure.
    Tolvane::SmartPtr<DynamicGridContainer> empty(new DynamicGridContainer());
    empty->setName("empty");
    empty->updateRowVisibility();
    EXPECT_TRUE(logged(0, "DynamicGridContainer empty can't be dynamically updated! Row 0 has NULL row container!"));
}

TEST_F(GridTest, ClonesKeepClassFieldsCellsAndTheFocusedCell)
{
    Tolvane::SmartPtr<DynamicGridContainer> g = grid<DynamicGridContainer>(2, 3, true);
    g->setAutoCollapseAlignment(GridContainer::kBottom);
    g->setFocus(g->getWidgetAtRowColumn(1, 2));

    Tolvane::SmartPtr<GridContainer> copy(g->clone());
    DynamicGridContainer* dynamic = dynamic_cast<DynamicGridContainer*>(copy.get());
    ASSERT_NE(nullptr, dynamic);
    EXPECT_EQ(GridContainer::kBottom, dynamic->getAutoCollapseAlignment());
    EXPECT_EQ(g->getCellTemplate(), copy->getCellTemplate());   // shared
    EXPECT_TRUE(copy->isAbsoluteSpacing());
    EXPECT_EQ(10, copy->getRowSpacing());
    EXPECT_EQ(5, copy->getColumnSpacing());
    EXPECT_EQ(wh(RectSizeI{310, 90}), wh(copy->getSize()));
    EXPECT_EQ(at(1, 2), at(copy->getFocusedRow(), copy->getFocusedColumn()));
    EXPECT_EQ("cell:1-2", nameOf(copy->getCurrentFocus()));
    EXPECT_NE(g->getCurrentFocus(), copy->getCurrentFocus());
    EXPECT_TRUE(copy->getCurrentFocus()->isFocused());
    EXPECT_EQ(xy(PointI{10, 10}), xy(copy->getCurrentFocusOffset()));
    EXPECT_EQ("cell:1-1", nameOf(copy->selectAndGetNextWidget(GridContainer::kLeft, true, false)));
    EXPECT_EQ("cell:1-2", nameOf(g->getCurrentFocus()));   // the original did not move

    // A plain grid clones to a plain grid.
    Tolvane::SmartPtr<GridContainer> plain = grid<GridContainer>(1, 1);
    Tolvane::SmartPtr<GridContainer> plainCopy(plain->clone());
    EXPECT_EQ(nullptr, dynamic_cast<DynamicGridContainer*>(plainCopy.get()));
    EXPECT_EQ("cell:0-0", nameOf(plainCopy->getWidgetAtRowColumn(0, 0)));
}

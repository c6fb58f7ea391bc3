/*
 * Lays out copies of one template widget as rows and columns, and moves a focus among them. Rows
 * are child Containers placed in the grid, and cells are children of their row with origins
 * relative to it. initGrid() builds the rows and sets the counts and spacing that addColumn() and
 * the searches depend on. Moves go through findNextSelectableWidgetInDirection(), which changes no
 * state; selectAndGetNextWidget() then selects the cell and stores the new position. The stored
 * row picks the row container, whose own focus gives the cell, so the two have to move together.
 */
#include "GridContainer.h"

#include "Saturate.h"

#include "kz/Log.h"

#include <algorithm>
#include <cstdio>

KZ_LOG_MODULE()

namespace kz_widgets {

namespace {

// A grid is at most a screenful of cells. Sizes come from screen
// descriptions; one asking for millions of cells is broken, and building
// them would stall the UI thread, so it is refused instead.
const uint64_t kMaxCells = 10000;

// Base "item" at row 2, column 5 gives "item:2-5". Two ten-digit numbers with their separators and
// the terminator take 23 bytes, so the suffix fits its buffer.
std::string cellName(const std::string& base, uint32_t row, uint32_t column)
{
    char suffix[32];
    snprintf(suffix, sizeof suffix, ":%u-%u", row, column);
    return base + suffix;
}

} // namespace

// The other constructors that take sizes end up here. mInitialised stays 0 until initGrid()
// succeeds, and addColumn() refuses until then.
GridContainer::GridContainer(RectSizeI size, PointI origin, RectSizeI canvas)
    : Container(size, origin, canvas),
      mAbsoluteSpacing(false),
      mRows(0),
      mColumns(0),
      mFocusedRow(0),
      mFocusedColumn(0),
      mRowSpacing(0),
      mColumnSpacing(0),
      mInitialised(0),
      mGridHeight(0)
{
}

GridContainer::GridContainer(RectSizeI size, PointI origin) : GridContainer(size, origin, getDefaultCanvasSize()) {}

GridContainer::GridContainer(RectSizeI size) : GridContainer(size, PointI{0, 0}, getDefaultCanvasSize()) {}

GridContainer::GridContainer() : GridContainer(RectSizeI{0, 0}) {}

// Takes over the counts, spacing and focus position; clone() then brings the rows in through
// cloneRowsTo(). As mInitialised comes along, a copy of a built grid accepts addColumn() without
// an initGrid() of its own.
GridContainer::GridContainer(const GridContainer& other)
    : Container(other),
      mAbsoluteSpacing(other.mAbsoluteSpacing),
      mRows(other.mRows),
      mColumns(other.mColumns),
      mFocusedRow(other.mFocusedRow),
      mFocusedColumn(other.mFocusedColumn),
      mRowSpacing(other.mRowSpacing),
      mColumnSpacing(other.mColumnSpacing),
      mInitialised(other.mInitialised),
      mGridHeight(other.mGridHeight),
      mCellTemplate(other.mCellTemplate)
{
}

GridContainer::~GridContainer() {}

GridContainer* GridContainer::clone()
{
    GridContainer* copy = new GridContainer(*this);
    cloneRowsTo(copy);
    return copy;
}

void GridContainer::cloneRowsTo(GridContainer* copy)
{
    // The rows have to be in the copy first: the lookups below search the copy's children, not
    // ours.
    cloneChildrenTo(copy);
    // Cloned rows come focused on their first cell; the copy's containers
    // are brought to the cell its stored row and column name, so that its
    // focus and its moves agree from the start.
    Container* row = copy->getRowContainer(mFocusedRow);
    // The cell is looked up in the copy because its row can only focus a child of its own. In a
    // grid without cells the lookups give null and the focus is left alone.
    Widget* cell = copy->getWidgetAtRowColumn(mFocusedRow, mFocusedColumn);
    if (row && cell)
        row->setFocus(cell);
}

// Null when there is no such row and also when the child at that index is not a Container, so
// callers test the result before using it.
Container* GridContainer::getRowContainer(uint32_t row) const
{
    return dynamic_cast<Container*>(getWidgetAtIndex(row));
}

// Null counts as not selectable, so a lookup result can be passed in untested.
bool GridContainer::isSelectable(const Widget* cell)
{
    return cell && cell->isExposed() && cell->isEnabled();
}

// Replaces the whole grid with rows * columns clones of the template. A null cellTemplate reuses
// the one kept from an earlier call. Spacing is a gap between neighbours, or with absoluteSpacing
// the distance from one start to the next. The refusals come before anything is removed, so a
// refused call leaves the old grid standing.
void GridContainer::initGrid(uint32_t rows, uint32_t columns, Widget* cellTemplate, int32_t rowSpacing,
                             int32_t columnSpacing, bool absoluteSpacing)
{
    // Held for the call: a template nobody else holds goes when we return.
    Tolvane::SmartPtr<Widget> given(cellTemplate);
    // A row is a container of its own even without columns: it counts as
    // a cell, or a grid of no columns could still ask for millions of rows.
    if (uint64_t(rows) * std::max<uint64_t>(columns, 1) > kMaxCells) {
        // The product is taken in 64 bits, as 65536 rows of 65536 columns would wrap to 0 in 32
        // and pass. 100 by 100 is exactly the limit and is accepted; 101 by 100 is not.
        KZ_LOG(0, "GridContainer[%s]: %u rows of %u columns are more than %u cells, grid left as it was",
               getName().c_str(), rows, columns, unsigned(kMaxCells));
        return;
    }
    if (cellTemplate) {
        // The grid keeps a clone of its own, so what the caller later does to the widget passed in
        // does not reach cells built by a later call with null.
        mCellTemplate = cellTemplate->clone();
    } else if (!mCellTemplate) {
        KZ_LOG(0, "initGrid must have been initalized at least before it can be called without a valid widget "
                  "argument");
        return;
    }
    Widget* cell = mCellTemplate.get();
    // Comes after the template was cloned, so a cell of the old grid can itself serve as the
    // template.
    removeAllWidgets();

    // Widened to 64 bits so that the products below cannot overflow before saturate32() clamps
    // them.
    const int64_t cellWidth = cell->getWidth(), cellHeight = cell->getHeight();
    // No columns make a row of no width, not one of minus a gap.
    const int32_t rowWidth =
        columns ? saturate32(int64_t(columnSpacing) * (int64_t(columns) - 1) + int64_t(columns) * cellWidth) : 0;
    const int32_t rowHeight = cell->getHeight();
    const std::string& base = cell->getName();
    // Cells 50 wide with a gap of 10 step by 60 and start at 0, 60 and 120. With absoluteSpacing a
    // value of 60 gives the same starts, whatever the cell width.
    const int64_t columnStep = absoluteSpacing ? int64_t(columnSpacing) : columnSpacing + cellWidth;
    const int64_t rowStep = absoluteSpacing ? int64_t(rowSpacing) : rowSpacing + cellHeight;
    mAbsoluteSpacing = absoluteSpacing;

    for (uint32_t r = 0; r < rows; ++r) {
        const int32_t y = saturate32(int64_t(r) * rowStep);
        KZ_LOG(7, "GridContainer[%s] RowSpacing[%d] Row[%u] yOffset[%d]", getName().c_str(), rowSpacing, r, y);
        Tolvane::SmartPtr<Container> row(new Container(RectSizeI{rowWidth, rowHeight}, PointI{0, y}, getCanvasSize()));
        row->setSubContainer(true);
        for (uint32_t c = 0; c < columns; ++c) {
            Tolvane::SmartPtr<Widget> copy(cell->clone());
            // Relative to the row, hence y is 0: the row's own origin carries the vertical offset.
            copy->setParentOrigin(PointI{saturate32(int64_t(c) * columnStep), 0});
            copy->setName(cellName(base, r, c));
            row->addWidget(copy);
        }
        addWidget(row);
    }

    mRows = rows;
    mColumns = columns;
    // The old position may lie outside the new counts, so the focus starts over at the first cell,
    // without asking whether that cell is selectable.
    mFocusedRow = 0;
    mFocusedColumn = 0;
    mRowSpacing = rowSpacing;
    mColumnSpacing = columnSpacing;
    mInitialised = 1;
    setWidth(rowWidth);
    // Three rows 20 high with gaps of 5 make 3 * 20 + 5 * 2 = 70. No rows give 0 rather than a
    // negative gap.
    mGridHeight = rows ? saturate32(int64_t(rows) * cellHeight + int64_t(rowSpacing) * (int64_t(rows) - 1)) : 0;
    setHeight(mGridHeight);
}

// The row keeps its x and its cells move with it, their origins being relative to it. Other rows
// and the grid's height are not adjusted, and a row that does not exist is ignored.
void GridContainer::setRowYPos(uint32_t row, int32_t y)
{
    if (Container* container = getRowContainer(row))
        container->setParentOrigin(PointI{container->getParentOrigin().x, y});
}

// Appends a clone of widget to the rows, stretched or shrunk to the row's height. The template is
// not touched, so a later initGrid() with null builds without this column.
bool GridContainer::addColumn(Widget* widget)
{
    if (!mInitialised) {
        KZ_LOG(2, "GridContainer[%s] cannot add a column before initGrid", getName().c_str());
        return false;
    }
    if (!widget) {
        KZ_LOG(2, "GridContainer[%s] cannot add a column of no widget", getName().c_str());
        return false;
    }
    Tolvane::SmartPtr<Widget> given(widget);   // a widget nobody holds goes when we return
    if (uint64_t(mRows) * (uint64_t(mColumns) + 1) > kMaxCells) {
        KZ_LOG(0, "GridContainer[%s]: another column of %u rows would pass %u cells, not added", getName().c_str(),
               mRows, unsigned(kMaxCells));
        return false;
    }
    for (uint32_t r = 0; r < mRows; ++r) {
        Container* row = getRowContainer(r);
        if (!row) {
            KZ_LOG(0, "Corrupt Grid Container");
            continue;
        }
        Tolvane::SmartPtr<Widget> copy(widget->clone());
        // With gaps the new cell follows the row's end; with a pitch it
        // takes the next pitch, as the cells before it did.
        const int64_t x = mAbsoluteSpacing ? int64_t(mColumns) * mColumnSpacing
                                           : int64_t(mColumnSpacing) + row->getWidth();
        copy->setParentOrigin(PointI{saturate32(x), 0});
        copy->setName(cellName(widget->getName(), r, mColumns));
        copy->setHeight(row->getHeight());
        row->addWidget(copy);
        // Widened only after x was taken from the old width. With a gap of 10, a row 170 wide puts
        // a cell of 50 at 180 and becomes 230 wide, which is where the next column continues from.
        row->setWidth(saturate32(int64_t(row->getWidth()) + mColumnSpacing + copy->getWidth()));
    }
    // Raised after the loop, which uses the old count as the index of the new column in names and
    // offsets.
    ++mColumns;
    setWidth(saturate32(int64_t(getWidth()) + mColumnSpacing + widget->getWidth()));
    return true;
}

// The column comes from the row's own focus, not from mFocusedColumn; code that changes the column
// has to move the row's focus as well.
Widget* GridContainer::getCurrentFocus()
{
    Container* row = getRowContainer(mFocusedRow);
    return row ? row->getCurrentFocus() : nullptr;
}

// Takes either a direct child, which the base class handles, or a cell, which is searched for in
// the rows. False for a cell that already has the focus or is not in the grid. Whether the cell is
// exposed or enabled is not asked.
bool GridContainer::setFocus(Widget* widget)
{
    if (isImmediateChild(widget))
        return Container::setFocus(widget);
    if (!widget || widget == getCurrentFocus())
        return false;
    uint32_t row = 0, column = 0;
    if (!getWidgetRowAndColumn(widget, row, column))
        return false;
    Container* container = getRowContainer(row);
    if (!container)
        return false;
    // Stored before the row is told, so getCurrentFocus() called during that change already looks
    // in the new row.
    mFocusedRow = row;
    mFocusedColumn = column;
    return container->setFocus(widget);
}

Widget* GridContainer::getWidgetAtRowColumn(uint32_t row, uint32_t column) const
{
    Container* container = getRowContainer(row);
    return container ? container->getWidgetAtIndex(column) : nullptr;
}

// Walks the children until an index gives none, rather than trusting mRows. A child that is no
// Container is passed over but still counts as a row index. On false, row and column are left as
// they were.
bool GridContainer::getWidgetRowAndColumn(Widget* widget, uint32_t& row, uint32_t& column) const
{
    if (!widget)
        return false;
    for (uint32_t r = 0;; ++r) {
        Widget* child = getWidgetAtIndex(r);
        if (!child)
            return false;
        Container* container = dynamic_cast<Container*>(child);
        uint32_t index = 0;
        if (container && container->getWidgetIndex(widget, index)) {
            row = r;
            column = index;
            return true;
        }
    }
}

bool GridContainer::isWidgetInGrid(Widget* widget) const
{
    uint32_t row = 0, column = 0;
    return getWidgetRowAndColumn(widget, row, column);
}

// Sets nothing on widget here: unlike in initGrid() and addColumn(), it gets no cell name,
// position or size from the grid. False when the row does not exist.
bool GridContainer::replaceWidgetAtRowColumn(uint32_t row, uint32_t column, Widget* widget)
{
    Container* container = getRowContainer(row);
    return container && container->replaceWidgetAtIndex(column, widget);
}

// kTop, kBottom, kHome and kEnd scan inwards from an edge of the focused column or row and may
// find the focused cell itself. The arrows start one step away from it. On false, row and column
// are not written.
bool GridContainer::findNextSelectableWidgetInDirection(GridDirection direction, uint32_t& row, uint32_t& column)
{
    if (mRows == 0 || mColumns == 0) {
        KZ_LOG(5, "GridContainer[%s] has no cells to move to", getName().c_str());
        return false;
    }
    switch (direction) {
    case kTop:
        for (uint32_t r = 0; r < mRows; ++r) {
            if (isSelectable(getWidgetAtRowColumn(r, mFocusedColumn))) {
                KZ_LOG(7, "Found exposed widget at row %u", r);
                row = r;
                column = mFocusedColumn;
                return true;
            }
        }
        break;
    case kBottom:
        // Tests before it decrements, so 5 rows are visited as 4 down to 0 and the unsigned
        // counter never enters the body wrapped.
        for (uint32_t r = mRows; r-- > 0;) {
            if (isSelectable(getWidgetAtRowColumn(r, mFocusedColumn))) {
                KZ_LOG(7, "Found exposed widget at row %d", int(r));
                row = r;
                column = mFocusedColumn;
                return true;
            }
        }
        break;
    case kHome:
        for (uint32_t c = 0; c < mColumns; ++c) {
            if (isSelectable(getWidgetAtRowColumn(mFocusedRow, c))) {
                KZ_LOG(7, "Found exposed widget at col %u", c);
                row = mFocusedRow;
                column = c;
                return true;
            }
        }
        break;
    case kEnd:
        for (uint32_t c = mColumns; c-- > 0;) {
            if (isSelectable(getWidgetAtRowColumn(mFocusedRow, c))) {
                KZ_LOG(7, "Found exposed widget at col %d", int(c));
                row = mFocusedRow;
                column = c;
                return true;
            }
        }
        break;
    case kUp:
    case kDown:
    case kLeft:
    case kRight: {
        uint32_t r = mFocusedRow, c = mFocusedColumn;
        // The edge is tested before each step because r and c are unsigned and would wrap below 0.
        // From row 2 of 5 with row 3 disabled, kDown tries 3, steps over it and settles on 4; were
        // 4 disabled too, the edge test would end the search with false.
        for (;;) {
            if ((direction == kUp && r == 0) || (direction == kDown && r + 1 >= mRows) ||
                (direction == kLeft && c == 0) || (direction == kRight && c + 1 >= mColumns))
                return false;
            if (direction == kUp)
                --r;
            else if (direction == kDown)
                ++r;
            else if (direction == kLeft)
                --c;
            else
                ++c;
            Widget* cell = getWidgetAtRowColumn(r, c);
            // A missing cell ends the search as found, so callers must expect null from the
            // position: getNextWidget() passes it on and selectAndGetNextWidget() gives up.
            if (!cell || isSelectable(cell)) {
                row = r;
                column = c;
                return true;
            }
            KZ_LOG(7, "Stepping over row %u col %u: %s", r, c, cell->isExposed() ? "disabled" : "hidden");
        }
    }
    default:
        KZ_LOG(2, "GridContainer[%s]: no direction %d, the focus stays", getName().c_str(), int(direction));
        return false;
    }
    // Reached when an edge scan ran through its column or row without a selectable cell.
    KZ_LOG(2, "No exposed widgets found!");
    return false;
}

// Looks without moving. Falling back on the current focus is what lets the isFocus... methods
// below compare the two.
Widget* GridContainer::getNextWidget(GridDirection direction)
{
    uint32_t row = 0, column = 0;
    if (findNextSelectableWidgetInDirection(direction, row, column))
        return getWidgetAtRowColumn(row, column);
    return getCurrentFocus();
}

// True on the first selectable cell of the column, not just on row 0: with row 0 hidden, row 1 is
// the top. Also true when nothing is selectable, as getNextWidget() then returns the current
// focus.
bool GridContainer::isFocusTop()
{
    return getNextWidget(kTop) == getCurrentFocus();
}

bool GridContainer::isFocusBottom()
{
    return getNextWidget(kBottom) == getCurrentFocus();
}

bool GridContainer::isFocusHome()
{
    return getNextWidget(kHome) == getCurrentFocus();
}

bool GridContainer::isFocusEnd()
{
    return getNextWidget(kEnd) == getCurrentFocus();
}

uint32_t GridContainer::getFocusedRow()
{
    return mFocusedRow;
}

uint32_t GridContainer::getFocusedColumn()
{
    return mFocusedColumn;
}

// Returns the cell moved to, the current one if no move is possible, or null if the position found
// holds no cell. With wholeRow the selection covers the entire row while the focus still belongs
// to one cell.
Widget* GridContainer::selectAndGetNextWidget(GridDirection direction, bool deselectCurrent, bool wholeRow)
{
    Widget* current = getCurrentFocus();
    uint32_t row = 0, column = 0;
    if (!findNextSelectableWidgetInDirection(direction, row, column)) {
        // At an edge the focus stays, and the current cell is selected again.
        if (current)
            current->select();
        return current;
    }
    Widget* next = getWidgetAtRowColumn(row, column);
    if (!next) {
        KZ_LOG(2, "Can't select new widget because it is NULL!");
        return nullptr;
    }
    if (!next->isExposed() || !next->isEnabled()) {
        KZ_LOG(2, "Can't select new widget because it's state is (%s) (%s)",
               next->isExposed() ? "exposed" : "not exposed", next->isEnabled() ? "enabled" : "not enabled");
        return next;
    }
    // Has to come before the selecting: in a move within one row with wholeRow, both loops cover
    // the same cells, and the other order would leave them all deselected.
    if (deselectCurrent) {
        KZ_LOG(7, "Trying to deselect current focus...");
        if (!wholeRow) {
            if (current)
                current->deselect();
            else
                KZ_LOG(7, "Current focus is NULL!");
        } else {
            for (uint32_t c = 0; c < mColumns; ++c)
                if (Widget* cell = getWidgetAtRowColumn(mFocusedRow, c))
                    cell->deselect();
        }
    }
    if (!wholeRow) {
        next->select();
    } else {
        for (uint32_t c = 0; c < mColumns; ++c)
            if (Widget* cell = getWidgetAtRowColumn(row, c))
                cell->select();
        // Selecting the row brought its last cell to the top; the focus
        // belongs to the cell we moved to.
        if (Container* container = getRowContainer(row))
            container->setFocus(next);
    }
    // Written last, since the deselecting above still needs the old row, and the early returns
    // must leave the position unchanged.
    mFocusedRow = row;
    mFocusedColumn = column;
    KZ_LOG(7, "New focus: row %u col %u", row, column);
    return next;
}

// Adds the cell's place in its row to the row's place in the grid: a cell at 120, 0 in a row at 0,
// 50 gives 120, 50. Without a focus the result is 0, 0, which a first cell can give too.
PointI GridContainer::getCurrentFocusOffset()
{
    Widget* cell = getCurrentFocus();
    if (!cell)
        return PointI{0, 0};
    const PointI inRow = cell->getParentOrigin();
    const PointI rowAt = cell->getParent() ? cell->getParent()->getParentOrigin() : PointI{0, 0};
    return PointI{saturate32(int64_t(inRow.x) + rowAt.x), saturate32(int64_t(inRow.y) + rowAt.y)};
}

} // namespace kz_widgets

#pragma once

#include "Container.h"

#include "kz/SmartPtr.h"

#include <cstdint>

namespace kz_widgets {

// Rows and columns of cells cloned from one template, with the focus moved
// between cells by direction. Every settings list and menu is one.
//
// The grid's children are row containers, one per row in row order, each a
// sub-container whose children are that row's cells in column order; a cell
// is therefore row container r, child c. Spacing is the gap between cells,
// or with absolute spacing the distance between their origins.
//
// A cell is selectable when it is there, exposed and enabled. Moves step
// over cells that are not and never wrap; a move that finds nothing leaves
// the focus where it is. The stored focused row and column change only
// through setFocus with a cell, selectAndGetNextWidget and initGrid:
// selecting a cell directly moves the containers' focus, not them.
//
// Threads: the local UI's event thread, like the whole tree.
class GridContainer : public Container
{
public:
    enum GridDirection {
        kUp = 0,       // one row up, then on past unselectable cells
        kDown = 1,
        kLeft = 2,
        kRight = 3,
        kTop = 4,      // the first selectable cell of the focused column
        kBottom = 5,   // the last selectable cell of the focused column
        kHome = 6,     // the first selectable cell of the focused row
        kEnd = 7,      // the last selectable cell of the focused row
    };

    GridContainer(RectSizeI size, PointI origin, RectSizeI canvas);
    GridContainer(RectSizeI size, PointI origin);
    explicit GridContainer(RectSizeI size);
    GridContainer();
    ~GridContainer() override;

    // Same fields and template, clones of the rows; the copy's focus is on
    // the same cell as ours.
    GridContainer* clone() override;
    // A row container: the container's own focus. A cell: it becomes the
    // focused row and column; false when it already was the focus or is in
    // no row.
    bool setFocus(Widget* widget) override;
    // The focused row's focused cell; null without that row.
    Widget* getCurrentFocus() override;

    // (Re)builds every row from a clone of cellTemplate, kept as the grid's
    // own template; null reuses the template of an earlier call. The focus
    // goes to cell (0, 0). More than 10000 cells are refused.
    virtual void initGrid(uint32_t rows, uint32_t columns, Widget* cellTemplate, int32_t rowSpacing,
                          int32_t columnSpacing, bool absoluteSpacing);
    virtual void setRowYPos(uint32_t row, int32_t y);
    // A clone of widget appended to every row; false before initGrid.
    virtual bool addColumn(Widget* widget);
    // Moves the focus (and the selection) to the cell found in direction;
    // when there is none, selects the current focus again and returns it.
    // wholeRow deselects and selects every cell of the rows instead.
    virtual Widget* selectAndGetNextWidget(GridDirection direction, bool deselectCurrent, bool wholeRow);
    // The cell found in direction, else the current focus; nothing moves.
    virtual Widget* getNextWidget(GridDirection direction);
    // The focused cell's position in grid space; (0, 0) without a focus.
    virtual PointI getCurrentFocusOffset();
    virtual bool isFocusTop();
    virtual bool isFocusBottom();
    virtual bool isFocusHome();
    virtual bool isFocusEnd();
    virtual uint32_t getFocusedRow();
    virtual uint32_t getFocusedColumn();

    Widget* getWidgetAtRowColumn(uint32_t row, uint32_t column) const;   // null past either end
    bool getWidgetRowAndColumn(Widget* widget, uint32_t& row, uint32_t& column) const;
    bool isWidgetInGrid(Widget* widget) const;   // a cell of some row
    bool replaceWidgetAtRowColumn(uint32_t row, uint32_t column, Widget* widget);
    // From the focused cell; row and column are written only on success.
    bool findNextSelectableWidgetInDirection(GridDirection direction, uint32_t& row, uint32_t& column);

    uint32_t getRowCount() const { return mRows; }
    uint32_t getColumnCount() const { return mColumns; }
    int32_t getRowSpacing() const { return mRowSpacing; }
    int32_t getColumnSpacing() const { return mColumnSpacing; }
    bool isAbsoluteSpacing() const { return mAbsoluteSpacing; }
    bool isInitialised() const { return mInitialised != 0; }
    int32_t getGridHeight() const { return mGridHeight; }
    Widget* getCellTemplate() const { return mCellTemplate.get(); }   // no reference added

protected:
    GridContainer(const GridContainer& other);   // fields and template; no rows

    // The row container at row; null past the end or for a child that is
    // no container.
    Container* getRowContainer(uint32_t row) const;
    // Gives copy clones of our rows and our focused cell.
    void cloneRowsTo(GridContainer* copy);

private:
    static bool isSelectable(const Widget* cell);

    bool mAbsoluteSpacing;
    uint32_t mRows;
    uint32_t mColumns;
    uint32_t mFocusedRow;
    uint32_t mFocusedColumn;
    int32_t mRowSpacing;
    int32_t mColumnSpacing;
    uint32_t mInitialised;
    int32_t mGridHeight;
    Tolvane::SmartPtr<Widget> mCellTemplate;
};

} // namespace kz_widgets

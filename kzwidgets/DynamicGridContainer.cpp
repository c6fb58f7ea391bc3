/*
 * Collapses hidden rows of a grid by moving the containers of the exposed rows. Switching a row,
 * by index or through a widget in it, hides or exposes its container, enables or disables its
 * cells, and then packs the whole grid again. Packing walks the rows from the edge named by
 * mAlignment and rewrites only the y of each exposed container. Changing the alignment moves
 * nothing by itself; it takes effect at the next packing.
 */
#include "DynamicGridContainer.h"

#include "GeometryText.h"
#include "Saturate.h"

#include "kz/Log.h"

KZ_LOG_MODULE()

namespace kz_widgets {

// The shorter constructors all end up here, so the default of packing toward the top is set in one
// place.
DynamicGridContainer::DynamicGridContainer(RectSizeI size, PointI origin, RectSizeI canvas)
    : GridContainer(size, origin, canvas), mAlignment(kTop)
{
}

DynamicGridContainer::DynamicGridContainer(RectSizeI size, PointI origin)
    : DynamicGridContainer(size, origin, getDefaultCanvasSize())
{
}

DynamicGridContainer::DynamicGridContainer(RectSizeI size)
    : DynamicGridContainer(size, PointI{0, 0}, getDefaultCanvasSize())
{
}

DynamicGridContainer::DynamicGridContainer() : DynamicGridContainer(RectSizeI{0, 0}) {}

DynamicGridContainer::~DynamicGridContainer() {}

DynamicGridContainer* DynamicGridContainer::clone()
{
    // The copy constructor carries the alignment over; the rows are added to the new object
    // afterwards. Nothing here keeps hold of the copy.
    DynamicGridContainer* copy = new DynamicGridContainer(*this);
    cloneRowsTo(copy);
    return copy;
}

void DynamicGridContainer::setAutoCollapseAlignment(GridDirection alignment)
{
    if (alignment != kTop && alignment != kBottom) {
        KZ_LOG(2, "Only valid auto collapse directions are kTop and kBottom!");
        return;
    }
    mAlignment = alignment;
}

void DynamicGridContainer::setRowVisibility(uint32_t row, bool visible)
{
    // Checked before the lookup, so an index past the end changes no row and starts no packing.
    if (row >= getRowCount()) {
        KZ_LOG(0, "Row %u is out of scope, container only has %u rows", row, getRowCount());
        return;
    }
    Container* container = getRowContainer(row);
    if (!container) {
        KZ_LOG(0, "Failed to obtain row container!");
        return;
    }
    if (visible)
        container->expose();
    else
        container->hide();
    // The loop runs over the grid's column count. A null cell is logged and skipped, so the other
    // cells are still switched and the packing below still runs.
    for (uint32_t c = 0; c < getColumnCount(); ++c) {
        Widget* cell = container->getWidgetAtIndex(c);
        if (!cell) {
            KZ_LOG(0, "Widget at row %u col %u in container [%s] was NULL!", row, c, getName().c_str());
            continue;
        }
        if (visible)
            cell->enableWidget();
        else
            cell->disableWidget();
    }
    updateRowVisibility();
}

void DynamicGridContainer::setRowWithWidgetVisibility(Widget* widget, bool visible)
{
    if (!widget) {
        KZ_LOG(2, "Can't set row visiblity using NULL widget!");
        return;
    }
    // Both are filled in by the lookup and count only when it succeeds; the column is not needed,
    // as visibility goes by whole rows.
    uint32_t row = 0, column = 0;
    if (getWidgetRowAndColumn(widget, row, column))
        setRowVisibility(row, visible);
    else
        KZ_LOG(5, "DynamicGridContainer[%s]: [%s] is in no row, nothing hidden or exposed", getName().c_str(),
               widget->getName().c_str());
}

// Gives each exposed row the next free slot, so a hidden row uses up none. With four rows, a step
// of 50 and row 1 hidden, top alignment puts rows 0, 2 and 3 at 0, 50 and 100; bottom alignment
// puts rows 3, 2 and 0 at 150, 100 and 50.
void DynamicGridContainer::updateRowVisibility()
{
    Container* first = getRowContainer(0);
    if (!first) {
        KZ_LOG(0, "DynamicGridContainer %s can't be dynamically updated! Row 0 has NULL row container!",
               getName().c_str());
        return;
    }
    // The height of row 0 stands for every row. With absolute spacing the row spacing is already
    // the full pitch: height 40 and spacing 10 give a step of 10 then, and of 50 otherwise.
    const int64_t rowHeight = first->getHeight();
    const int64_t step = isAbsoluteSpacing() ? int64_t(getRowSpacing()) : rowHeight + getRowSpacing();
    const uint32_t rows = getRowCount();
    // The offset is summed in 64 bits and narrowed only here, when a row is placed; x stays as it
    // was.
    const auto place = [&](Container* container, int64_t offset) {
        const PointI origin = container->getParentOrigin();
        KZ_LOG(7, "Original offset was [%s]", text(origin).s);
        const PointI moved{origin.x, saturate32(offset)};
        container->setParentOrigin(moved);
        KZ_LOG(7, "New offset is [%s]", text(moved).s);
    };
    if (mAlignment == kTop) {
        int64_t offset = 0;
        for (uint32_t r = 0; r < rows; ++r) {
            Container* container = getRowContainer(r);
            if (!container) {
                KZ_LOG(0, "DynamicGridContainer %s can't be dynamically updated! Row %u has NULL row container!",
                       getName().c_str(), r);
                // Rows placed before this point keep their new positions.
                return;
            }
            KZ_LOG(7, "Current row offset is %u", unsigned(saturate32(offset)));
            if (!container->isExposed()) {
                KZ_LOG(7, "Row %d is hidden!", int(r));
                continue;
            }
            KZ_LOG(7, "Row %u is visible!", r);
            place(container, offset);
            if (isAbsoluteSpacing())
                KZ_LOG(7, "Cumulative height increasing by row spacing %u", unsigned(getRowSpacing()));
            else
                KZ_LOG(7, "Cumulative height increasing by row height %u and row spacing %u", unsigned(rowHeight),
                       unsigned(getRowSpacing()));
            offset += step;
        }
        return;
    }
    // Starts at the slot of the last row, counting hidden rows too. The test for zero rows keeps
    // the unsigned rows - 1 from wrapping.
    int64_t offset = rows ? int64_t(rows - 1) * step : 0;
    // The decrement sits in the condition so that the unsigned index handles row 0 and then stops.
    for (uint32_t r = rows; r-- > 0;) {
        Container* container = getRowContainer(r);
        if (!container) {
            KZ_LOG(0, "DynamicGridContainer %s can't be dynamically updated! Row %d has NULL row container!",
                   getName().c_str(), int(r));
            return;
        }
        KZ_LOG(7, "Current row offset is %u", unsigned(saturate32(offset)));
        if (!container->isExposed()) {
            KZ_LOG(7, "Row %d is hidden!", int(r));
            continue;
        }
        KZ_LOG(7, "Row %d is visible!", int(r));
        place(container, offset);
        if (isAbsoluteSpacing())
            KZ_LOG(7, "Cumulative height decreased by row spacing %u", unsigned(getRowSpacing()));
        else
            KZ_LOG(7, "Cumulative height decreased by row height %u and row spacing %u", unsigned(rowHeight),
                   unsigned(getRowSpacing()));
        offset -= step;
    }
}

} // namespace kz_widgets

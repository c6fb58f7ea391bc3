#pragma once

#include "GridContainer.h"

#include <cstdint>

namespace kz_widgets {

// A grid whose rows can be hidden and exposed while it is shown, the
// exposed rows packed together toward the top or the bottom. A hidden
// row's cells are hidden and disabled, so moves step over them; a hidden
// row keeps its place, only the exposed ones move.
//
// Threads: the local UI's event thread, like the whole tree.
class DynamicGridContainer : public GridContainer
{
public:
    DynamicGridContainer(RectSizeI size, PointI origin, RectSizeI canvas);
    DynamicGridContainer(RectSizeI size, PointI origin);
    explicit DynamicGridContainer(RectSizeI size);
    DynamicGridContainer();
    ~DynamicGridContainer() override;

    DynamicGridContainer* clone() override;

    // kTop or kBottom; any other direction is refused and changes nothing.
    void setAutoCollapseAlignment(GridDirection alignment);
    GridDirection getAutoCollapseAlignment() const { return mAlignment; }
    // Moves the exposed rows together, one step (the row pitch) apart.
    void updateRowVisibility();
    void setRowVisibility(uint32_t row, bool visible);
    // The row holding widget as a cell; a widget in no row changes nothing.
    void setRowWithWidgetVisibility(Widget* widget, bool visible);
    void hideRowWithWidget(Widget* widget) { setRowWithWidgetVisibility(widget, false); }
    void exposeRowWithWidget(Widget* widget) { setRowWithWidgetVisibility(widget, true); }

protected:
    DynamicGridContainer(const DynamicGridContainer& other) = default;   // no rows

private:
    GridDirection mAlignment;
};

} // namespace kz_widgets

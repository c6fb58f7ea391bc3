#pragma once

#include "Button.h"
#include "GridContainer.h"
#include "Icon.h"

#include "kz/SmartPtr.h"

#include <cstdint>
#include <vector>

namespace kz_widgets { class ScreenManager; }

namespace pavo_localui {

// The button column of a remote-setup menu with the button that last had
// the focus, and the moves every remote-setup menu shares: Up and Down by
// one row, Channel Up and Down to the first and last row, skipping hidden
// and disabled rows.
//
// Threads: the LUI thread, like the screen that owns it.
class RCSButtonMenu
{
public:
    // Finds the grid and its buttons at rows 0 .. rows - 1 of the column;
    // false, logged, when any is missing.
    bool find(kz_widgets::Container* tree, const char* name, uint32_t rows, uint32_t column = 0);

    // Up, Down, Channel Up and Down move the focus and redraw; false for
    // any other key.
    bool navigate(uint32_t key, kz_widgets::ScreenManager* screens);
    // Deselects the last-focused button and focuses the first.
    void resetFocus() { focus(0); }
    void focus(uint32_t row);
    // The row of the focused button; -1 when none of ours has the focus.
    int focusedRow() const;
    void setFocused(kz_widgets::Widget* widget) { mLastFocused = widget; }

    kz_widgets::GridContainer* grid() const { return mGrid.get(); }
    kz_widgets::Button* button(uint32_t row) const { return row < mButtons.size() ? mButtons[row].get() : nullptr; }
    kz_widgets::Widget* lastFocused() const { return mLastFocused.get(); }

    // The grid direction of a menu key; false for other keys.
    static bool direction(uint32_t key, kz_widgets::GridContainer::GridDirection& direction);

private:
    Tolvane::SmartPtr<kz_widgets::GridContainer> mGrid;
    std::vector<Tolvane::SmartPtr<kz_widgets::Button>> mButtons;
    Tolvane::SmartPtr<kz_widgets::Widget> mLastFocused;
};

// Logs a widget that a screen's description lacks.
void logMissingRCSWidget(const char* name);
void logMissingRCSCell(uint32_t row, uint32_t column);

// A named widget of the given class in the tree, or null with the error
// logged.
template <class T>
T* findRCSWidget(kz_widgets::Container* tree, const char* name)
{
    T* widget = tree ? dynamic_cast<T*>(tree->findWidget(name)) : nullptr;
    if (!widget)
        logMissingRCSWidget(name);
    return widget;
}

// The think bar of a waiting screen: back to its resting place, then sliding
// through a slot half its width until the screen's animations stop.
void startRCSThinkBar(kz_widgets::ScreenManager* screens, kz_widgets::Icon* thinkBar,
                      const pavo_rendering::PointI& restingOrigin);

} // namespace pavo_localui

#pragma once

#include "Icon.h"
#include "TextGrid.h"

#include "kz/RefCount.h"
#include "kz/SmartPtr.h"
#include "kz/Vector.h"

#include <cstdint>
#include <string>

namespace kz_widgets {

// A text grid whose cells each hold a list of values and show the current
// one. A focused cell can be expanded: a drop-down (a one-column menu with
// one value per row) is laid over the menu, and collapsing it makes the
// value focused in it the cell's current value.
//
// The menu has no keys of its own: a screen moves the focus, pages, and
// toggles the drop-down. While one is open, the focus and navigation calls
// go to it, so the screen's code is the same in both states.
//
// A drop-down is internal (placed within the menu's own rows: centred on
// the focused cell, moved to stay inside the grid, covering the whole
// column when the list is as long) or external (at most four rows, from
// the focused cell downward). With auto wrap it scrolls its values round
// instead of moving its focus.
//
// The menu owns its lists, its drop-down and its icons. A copy of an open
// menu starts closed, with lists of its own; the last release of an open
// menu commits its drop-down's value before anything is torn down.
//
// Threads: the local UI's event thread, like the whole tree.
class TextMenu : public TextGrid
{
public:
    // The values of one cell, in the order they were added, and which one
    // the cell shows.
    class TextValueList : public Tolvane::RefCount
    {
    public:
        TextValueList() : values(0u), currentIndex(0) {}

        Tolvane::vector<TextInfoStruct> values;
        uint32_t currentIndex;
    };

    TextMenu(RectSizeI size, PointI origin, RectSizeI canvas);
    TextMenu(RectSizeI size, PointI origin);
    explicit TextMenu(RectSizeI size);
    TextMenu();
    ~TextMenu() override;

    // The container, then the expand icons by the focused cell (or by the
    // drop-down) and the gradients while text rows lie out of view.
    void draw() override;
    void internalSetBuffer(IGraphicsBuffer* buffer) override;
    // Collapsed, whatever this menu is: see above.
    TextMenu* clone() override;
    void onExpose() override;
    void onHide() override;
    // Forwarded to the open drop-down.
    Widget* getCurrentFocus() override;
    Widget* getNextWidget(GridDirection direction) override;
    PointI getCurrentFocusOffset() override;
    bool isFocusTop() override;
    bool isFocusBottom() override;
    bool isFocusHome() override;
    bool isFocusEnd() override;
    using TextGrid::selectAndGetNextWidget;
    Widget* selectAndGetNextWidget(GridDirection direction, bool deselectCurrent) override;
    bool scrollTextByPage(GridDirection direction) override;
    // An open menu commits first.
    void onRefCountZero() override;

    // A new, empty list for every cell, then the text grid's table.
    void setTextTableSize(uint32_t rows, uint32_t columns, uint32_t selectableRows) override;
    void setTextTableSize(uint32_t rows, uint32_t columns) override;
    // The current value of the cell (text coordinates).
    std::string getTextValue(uint32_t row, uint32_t column) override;
    void getTextValueAttributes(uint32_t row, uint32_t column, bool& useLabel, std::string& preLabel,
                                std::string& postLabel) override;
    void getTextValueFontProperties(uint32_t row, uint32_t column, Color& color, std::string& font) override;
    // Makes the value with exactly these texts current and shows it; false
    // (logged) when the cell has none.
    bool setTextValue(uint32_t row, uint32_t column, const std::string& value, bool useLabel, std::string preLabel,
                      std::string postLabel) override;
    // Grid coordinates: shows the current value of the cell in view there.
    void assignTextToCell(uint32_t gridRow, uint32_t gridColumn) override;

    virtual void expandCurrentFocus();
    virtual void collapseCurrentFocus();   // commits the drop-down's value
    // The first value equal to oldValue becomes newValue; not shown until
    // the cell is shown again.
    virtual bool replaceTextValue(uint32_t row, uint32_t column, const std::string& oldValue,
                                  const std::string& newValue);

    void addTextValue(uint32_t row, uint32_t column, std::string value, bool useLabel, std::string preLabel,
                      std::string postLabel, Color fontColor, std::string font);
    // Not counted; null (logged) outside the table.
    TextValueList* getTextValueList(uint32_t row, uint32_t column);
    TextValueList* getFocusedTextValueList();
    // Steps the focused cell's value, round at both ends (Up and Left back,
    // Down and Right on).
    bool cycleTextValue(GridDirection direction);
    void toggleExpandCollapseCell();
    bool isExpanded() const { return mDropDown.get() != nullptr; }
    TextMenu* getDropDown() const { return mDropDown.get(); }   // no reference added

    // Take effect at the next expansion.
    void setDropdownInternal(bool internal) { mDropDownInternal = internal; }
    void setAutoWrapDropdown(bool autoWrap) { mAutoWrapDropDown = autoWrap; }
    bool isDropdownInternal() const { return mDropDownInternal; }
    bool isAutoWrapDropdown() const { return mAutoWrapDropDown; }
    // Each pair is held with the menu as the icons' parent; their parent
    // origins now become their offsets from the focused cell (expand) or
    // their places (gradients).
    void setUpDownExpandIcons(Icon* up, Icon* down);
    void setUpBottomGradientIcons(Icon* top, Icon* bottom);
    Icon* getUpExpandIcon() const { return mUpExpandIcon.get(); }
    Icon* getDownExpandIcon() const { return mDownExpandIcon.get(); }
    Icon* getTopGradientIcon() const { return mTopGradientIcon.get(); }
    Icon* getBottomGradientIcon() const { return mBottomGradientIcon.get(); }

    // The most rows an external drop-down shows.
    static const uint32_t kMaxExternalRows = 4;

protected:
    TextMenu(const TextMenu& other);   // fields and icon clones; no cells, lists or drop-down

    void onDraw() override;

private:
    // The current record of the cell, or null (logged at noise level when
    // the list is empty).
    const TextInfoStruct* currentRecord(uint32_t row, uint32_t column);
    // Rows the drop-down shows and how many of them lie above the focused
    // cell.
    void placeDropDown(uint32_t values, uint32_t& shown, uint32_t& up);
    TextMenu* makeDropDown(const TextValueList& list, PointI position);
    void placeExpandIcons();
    void updateGradientIcons();
    static Icon* cloneIcon(Icon* icon, Container* parent);
    // Holds the icon with us as its parent and notes its parent origin.
    void adoptIcon(Tolvane::SmartPtr<Icon>& held, Icon* icon, PointI& origin);

    Tolvane::vector<Tolvane::SmartPtr<TextValueList>> mValueLists;   // one per text cell, row-major
    Tolvane::SmartPtr<TextMenu> mDropDown;                            // the open one; also our child
    bool mDropDownInternal;
    bool mAutoWrapDropDown;
    Tolvane::SmartPtr<Icon> mUpExpandIcon;
    Tolvane::SmartPtr<Icon> mDownExpandIcon;
    PointI mUpExpandOffset;
    PointI mDownExpandOffset;
    Tolvane::SmartPtr<Icon> mTopGradientIcon;
    Tolvane::SmartPtr<Icon> mBottomGradientIcon;
    PointI mTopGradientOrigin;
    PointI mBottomGradientOrigin;
};

} // namespace kz_widgets

#pragma once

#include "GridContainer.h"
#include "Icon.h"
#include "TextInfoStruct.h"

#include "kz/SmartPtr.h"
#include "kz/Vector.h"

#include <cstdint>
#include <string>

namespace kz_widgets {

// A grid whose cells are text widgets showing a window of a larger text
// table. The grid's rows and columns show the table from a row offset and
// a column offset: a move past the edge of the grid scrolls the texts under
// the focus instead of moving it, page moves scroll by a page in one of two
// modes, and with auto wrap the text rows form a ring. Two arrow icons
// above and below the grid show whether more text lies that way.
//
// Page modes: normal (0) keeps the text that was at the far edge focused;
// second-row select (1) keeps the focus on the second grid row while the
// list moves under it, and moves it only near either end of the list.
//
// The arrows are children of the grid's tree root (so nothing of the
// grid's clip cuts them), placed once the root has a buffer. The grid
// keeps its own references and takes them out of that root when they are
// replaced or the grid's last reference goes, but only while the root
// still holds them: a root being destroyed lets its children go first, and
// a grid released then touches nothing.
//
// Text tables come from screen descriptions; one of more than kMaxTextCells
// cells is refused.
//
// Threads: the local UI's event thread, like the whole tree.
class TextGrid : public GridContainer
{
public:
    enum PageScrollMode : uint32_t {
        kNormalPageScroll = 0,
        kSecondRowSelectPageScroll = 1,
    };

    static const uint32_t kMaxTextCells = 65536;
    static const char kUpArrowImage[];     // "arrow_up.png"
    static const char kDownArrowImage[];   // "arrow_down.png"

    TextGrid(RectSizeI size, PointI origin, RectSizeI canvas);
    TextGrid(RectSizeI size, PointI origin);
    explicit TextGrid(RectSizeI size);
    TextGrid();
    ~TextGrid() override;

    // Same sizes, offsets, flags and table, clones of the cells and arrows.
    TextGrid* clone() override;
    void setName(std::string name) override;   // the arrows are named after the grid
    void setParent(Container* parent) override;
    void setParentOrigin(const PointI& origin) override;
    void internalSetBuffer(IGraphicsBuffer* buffer) override;
    void onExpose() override;
    void onHide() override;
    // The grid's own, then the texts; default arrows when none are held.
    void initGrid(uint32_t rows, uint32_t columns, Widget* cellTemplate, int32_t rowSpacing, int32_t columnSpacing,
                  bool absoluteSpacing) override;
    bool addColumn(Widget* widget) override;
    // Text-table coordinates of the focus: the offsets added (the row
    // wrapped with auto wrap).
    uint32_t getFocusedRow() override;
    uint32_t getFocusedColumn() override;
    // The arrows leave the tree root before the grid goes.
    void onRefCountZero() override;

    // Empties the table into rows x columns empty cells and resets both
    // offsets; selectableRows is the second-row select mode's list length.
    virtual void setTextTableSize(uint32_t rows, uint32_t columns, uint32_t selectableRows);
    virtual void setTextTableSize(uint32_t rows, uint32_t columns);
    // A move of the focus that scrolls the texts at the grid's edges (see
    // the page modes above); answers the focus.
    using GridContainer::selectAndGetNextWidget;
    virtual Widget* selectAndGetNextWidget(GridDirection direction, bool deselectCurrent);
    // One row or column of text moved; answers the focus, which stays.
    virtual Widget* scrollTextOneStep(GridDirection direction, bool deselectCurrent);

    // Cells by text-table coordinates. Out of the table: logged, the empty
    // text or false, out-arguments untouched.
    virtual std::string getTextValue(uint32_t row, uint32_t column);
    virtual void getTextValueAttributes(uint32_t row, uint32_t column, bool& useLabel, std::string& preLabel,
                                        std::string& postLabel);
    virtual void getTextValueFontProperties(uint32_t row, uint32_t column, Color& color, std::string& font);
    // Stores the texts and shows them when the cell is in the window.
    virtual bool setTextValue(uint32_t row, uint32_t column, const std::string& value, bool useLabel,
                              std::string preLabel, std::string postLabel);
    // Shows the cell again when it is in the window; stores nothing.
    virtual bool applyTextInfo(uint32_t row, uint32_t column);
    virtual bool getIsUsingLabel(uint32_t row, uint32_t column);

    // Moves the window by count rows or columns (Top, Bottom, Home and End
    // move to that end); false when nothing moved.
    virtual bool scrollText(GridDirection direction, uint32_t count);
    // Up and Down only; the page mode chooses between the two below.
    virtual bool scrollTextByPage(GridDirection direction);
    virtual bool normalScrollTextByPage(GridDirection direction);
    virtual bool secondRowSelectScrollTextByPage(GridDirection direction);
    virtual void setAutoWrapEnabled(bool autoWrap);
    virtual void setPageScrollMode(uint32_t mode);
    virtual bool isFocusOnFirstTextRow();   // never with auto wrap
    virtual bool isFocusOnLastTextRow();    // never with auto wrap
    virtual uint32_t getFocusedRowWithoutOffset();
    virtual uint32_t getFocusedColumnWithoutOffset();
    virtual uint32_t getRowOffset();
    virtual uint32_t getColumnOffset();
    // Grid coordinates: the cell shows the table cell in the window there.
    virtual void assignTextToCell(uint32_t gridRow, uint32_t gridColumn);
    virtual void assignTextToCells();

    // True and column + text columns x row inside the table; else logged.
    bool getIndex(uint32_t row, uint32_t column, uint32_t& index) const;
    TextInfoStruct* getLogicalTextInfo(uint32_t row, uint32_t column);       // null outside the table
    TextInfoStruct* getRealTextInfo(uint32_t gridRow, uint32_t gridColumn);  // the cell shown there
    uint32_t getNumTextRows() const { return mTextRows; }
    uint32_t getNumTextColumns() const { return mTextColumns; }
    uint32_t getSelectableRows() const { return mSelectableRows; }
    bool isAutoWrapEnabled() const { return mAutoWrapEnabled; }
    uint32_t getPageScrollMode() const { return mPageScrollMode; }

    // The getters above at (getFocusedRow(), getFocusedColumn()).
    std::string getFocusedTextValue();
    void getFocusedTextValueAttributes(bool& useLabel, std::string& preLabel, std::string& postLabel);
    void getFocusedTextValueFontProperties(Color& color, std::string& font);

    void assignTextToColumnCells(uint32_t gridColumn);
    // The cells of one grid column in the rows that show text.
    void hideColumn(uint32_t gridColumn);
    void exposeColumn(uint32_t gridColumn);
    void disableColumn(uint32_t gridColumn);
    void enableColumn(uint32_t gridColumn);

    // Holds the new arrows (null clears) and lets the old ones leave the
    // tree root.
    void setUpDownArrowIcons(Icon* up, Icon* down);
    Icon* getUpArrowIcon() const { return mUpArrow.get(); }       // no reference added
    Icon* getDownArrowIcon() const { return mDownArrow.get(); }   // no reference added
    // Above and below the grid in the tree root, once it has a buffer.
    void realignArrowIcons();
    // Each arrow shows while the grid is shown and there is text that way.
    void checkArrowIconsExposure();

protected:
    TextGrid(const TextGrid& other);   // fields, table and arrow clones; no cells

    void onDraw() override;

    // A row of the ring: r reduced into 0 .. text rows - 1 (0 for no rows).
    uint32_t wrapRow(int64_t row) const;
    // Text row shown in a grid row, wrapped with auto wrap.
    uint32_t textRowOfGridRow(uint32_t gridRow) const;
    // The widget at the grid position as a text widget; logged when not.
    TextRenderer* textCellAt(uint32_t gridRow, uint32_t gridColumn);
    // The cell's texts, colour and font handed to its widget.
    static void showTextInfo(TextRenderer& text, const TextInfoStruct& info);
    // false (logged) for a table of more than kMaxTextCells cells.
    bool isTableSizeAllowed(uint32_t rows, uint32_t columns) const;
    // Deselects the focus and focuses and selects the cell at gridRow in
    // the focused column.
    bool moveFocusToRow(uint32_t gridRow);
    // The last grid row that shows a text row.
    uint32_t lastTextGridRow() const;
    // The last release: the arrows leave the root, then the grid goes.
    void finishRelease();
    // Whether the final release has begun: a release of a reference taken
    // during it must not start another.
    bool startRelease();

    // A drop-down gets its arrows from its menu and needs no defaults.
    bool mMakeDefaultArrows;

private:
    // The root the arrows belong in: the top of the parent chain, never
    // the grid itself.
    Container* arrowRoot();
    // Puts the arrow at the absolute position in the root, adding it the
    // first time (or again after its root let it go).
    void placeArrow(Icon* arrow, bool& added, Container* root, PointI absolute);
    // Out of the container we put it in, while that one still holds it.
    static void takeArrowOut(Icon* arrow, bool& added);
    Tolvane::SmartPtr<Icon> makeDefaultArrow(const char* image, const char* suffix);

    uint32_t mTextRows;
    uint32_t mTextColumns;
    uint32_t mRowOffset;
    uint32_t mColumnOffset;
    uint32_t mSelectableRows;
    Tolvane::vector<TextInfoStruct> mTextTable;   // row-major
    Tolvane::SmartPtr<Icon> mUpArrow;
    Tolvane::SmartPtr<Icon> mDownArrow;
    bool mUpArrowAdded;       // we put it in a tree root
    bool mDownArrowAdded;
    bool mAutoWrapEnabled;
    uint32_t mPageScrollMode;
    bool mReleasing;
};

} // namespace kz_widgets

/*
 * Shows a movable window of a text table in the grid's cell widgets. Texts are stored by text row
 * and column; the two offsets say which of them the first cell shows, and scrolling changes the
 * offsets, then writes the texts into the cells again. Navigation either moves the focus inside
 * the window or moves the text under it, depending on the wrap flag and the page scroll mode. The
 * arrow icons are added to the root of the widget tree, not to the grid, so changes of parent,
 * place, buffer and exposure have to be passed on to them here.
 */
#include "TextGrid.h"

#include "Saturate.h"

#include "kz/Log.h"

#include <algorithm>
#include <utility>

KZ_LOG_MODULE()

namespace kz_widgets {

const uint32_t TextGrid::kMaxTextCells;
const char TextGrid::kUpArrowImage[] = "arrow_up.png";
const char TextGrid::kDownArrowImage[] = "arrow_down.png";

namespace {

// The default arrows' size in canvas units.
const RectSizeI kArrowSize{40, 30};
// Between the grid and an arrow when the rows have no spacing of their own.
const int32_t kArrowGap = 16;

} // namespace

TextGrid::TextGrid(RectSizeI size, PointI origin, RectSizeI canvas)
    : GridContainer(size, origin, canvas),
      mMakeDefaultArrows(true),
      mTextRows(0),
      mTextColumns(0),
      mRowOffset(0),
      mColumnOffset(0),
      mSelectableRows(0),
      mTextTable(0u),
      mUpArrowAdded(false),
      mDownArrowAdded(false),
      mAutoWrapEnabled(false),
      mPageScrollMode(kNormalPageScroll),
      mReleasing(false)
{
}

TextGrid::TextGrid(RectSizeI size, PointI origin) : TextGrid(size, origin, getDefaultCanvasSize()) {}

TextGrid::TextGrid(RectSizeI size) : TextGrid(size, PointI{0, 0}, getDefaultCanvasSize()) {}

TextGrid::TextGrid() : TextGrid(RectSizeI{0, 0}) {}

// Table and offsets are copied together, so the copy looks at the same window of the same texts.
// The release flag starts afresh: it belongs to one object's own destruction.
TextGrid::TextGrid(const TextGrid& other)
    : GridContainer(other),
      mMakeDefaultArrows(other.mMakeDefaultArrows),
      mTextRows(other.mTextRows),
      mTextColumns(other.mTextColumns),
      mRowOffset(other.mRowOffset),
      mColumnOffset(other.mColumnOffset),
      mSelectableRows(other.mSelectableRows),
      mTextTable(other.mTextTable),
      mUpArrowAdded(false),
      mDownArrowAdded(false),
      mAutoWrapEnabled(other.mAutoWrapEnabled),
      mPageScrollMode(other.mPageScrollMode),
      mReleasing(false)
{
    // Like every clone, the copy and its arrows' copies come without a
    // parent: the arrows go into a root only once the copy is placed.
    if (other.mUpArrow)
        mUpArrow = other.mUpArrow->clone();
    if (other.mDownArrow)
        mDownArrow = other.mDownArrow->clone();
}

TextGrid::~TextGrid() {}

TextGrid* TextGrid::clone()
{
    TextGrid* copy = new TextGrid(*this);
    cloneRowsTo(copy);
    // A cell of another type is logged but stays in the copy; assignTextToCell skips it later.
    for (uint32_t r = 0; r < getRowCount(); ++r)
        for (uint32_t c = 0; c < getColumnCount(); ++c)
            if (!dynamic_cast<TextRenderer*>(copy->getWidgetAtRowColumn(r, c)))
                KZ_LOG(2, "TextGrid[%s]: widget at (%u,%u) is not a TextRenderer", getName().c_str(), r, c);
    return copy;
}

// Claims the release for the first caller. True means that this caller must go on to
// finishRelease; later callers get false.
bool TextGrid::startRelease()
{
    if (mReleasing)
        return false;
    mReleasing = true;
    return true;
}

void TextGrid::finishRelease()
{
    // The root holds the arrows apart from the grid, so they must be taken out while the grid
    // still exists; otherwise they would stay in the root after it. Nothing may touch a member
    // after the delete.
    setUpDownArrowIcons(nullptr, nullptr);
    delete this;
}

void TextGrid::onRefCountZero()
{
    // Should the count reach zero again while the arrows are taken out, mReleasing is already set
    // and the object is not deleted twice.
    if (startRelease())
        finishRelease();
}

void TextGrid::setName(std::string name)
{
    // The name is passed as a copy because the arrows' names are built from it afterwards.
    GridContainer::setName(name);
    if (mUpArrow)
        mUpArrow->setName(name + ":UpArrow");
    if (mDownArrow)
        mDownArrow->setName(name + ":DownArrow");
}

void TextGrid::setParent(Container* parent)
{
    // A new parent can mean a new root, so the arrows are realigned after the base has recorded
    // it.
    GridContainer::setParent(parent);
    realignArrowIcons();
}

void TextGrid::setParentOrigin(const PointI& origin)
{
    // The arrows are placed from the grid's absolute origin and do not follow it by themselves.
    // The base must take the new origin first, or they would be placed by the old one.
    GridContainer::setParentOrigin(origin);
    realignArrowIcons();
}

void TextGrid::internalSetBuffer(IGraphicsBuffer* buffer)
{
    // realignArrowIcons does nothing until the root has a buffer, so arrows that could not be
    // placed earlier get another chance here.
    GridContainer::internalSetBuffer(buffer);
    realignArrowIcons();
}

void TextGrid::onExpose()
{
    checkArrowIconsExposure();
}

void TextGrid::onHide()
{
    // The arrows are children of the root, so hiding the grid has to be carried over to them.
    if (mUpArrow)
        mUpArrow->hide();
    if (mDownArrow)
        mDownArrow->hide();
}

void TextGrid::onDraw()
{
    GridContainer::onDraw();
    if (mUpArrow)
        mUpArrow->draw();
    if (mDownArrow)
        mDownArrow->draw();
}

Tolvane::SmartPtr<Icon> TextGrid::makeDefaultArrow(const char* image, const char* suffix)
{
    Tolvane::SmartPtr<Icon> arrow(new Icon(kArrowSize));
    arrow->loadIconAsset(image, pavo_rendering::IImageDecoder::kImageTypePNG);
    arrow->setName(getName() + suffix);
    // Starts hidden; checkArrowIconsExposure shows it once there is text to scroll to.
    arrow->hide();
    return arrow;
}

void TextGrid::initGrid(uint32_t rows, uint32_t columns, Widget* cellTemplate, int32_t rowSpacing,
                        int32_t columnSpacing, bool absoluteSpacing)
{
    // The base builds the cells first, since the texts are written into them and the arrows are
    // placed by the grid's resulting size. Arrows already set are kept, so a second call does not
    // replace a caller's icons with the defaults.
    GridContainer::initGrid(rows, columns, cellTemplate, rowSpacing, columnSpacing, absoluteSpacing);
    assignTextToCells();
    if (mMakeDefaultArrows) {
        if (!mUpArrow)
            mUpArrow = makeDefaultArrow(kUpArrowImage, ":UpArrow");
        if (!mDownArrow)
            mDownArrow = makeDefaultArrow(kDownArrowImage, ":DownArrow");
    }
    realignArrowIcons();
}

bool TextGrid::addColumn(Widget* widget)
{
    if (!GridContainer::addColumn(widget))
        return false;
    // The new column is the last one, and its index is read after the base has added it. The
    // arrows are realigned because they are centred on the grid's width.
    assignTextToColumnCells(getColumnCount() - 1);
    realignArrowIcons();
    return true;
}

bool TextGrid::isTableSizeAllowed(uint32_t rows, uint32_t columns) const
{
    // Multiplied in 64 bits: 65536 rows by 65536 columns would wrap to 0 in 32 bits and pass the
    // check. Staying within the limit also keeps the later 32-bit rows * columns exact.
    if (uint64_t(rows) * columns <= kMaxTextCells)
        return true;
    KZ_LOG(0, "TextGrid[%s]: a text table of %u rows and %u columns is more than %u cells, table left as it was",
           getName().c_str(), rows, columns, unsigned(kMaxTextCells));
    return false;
}

// Replaces the table and drops its texts. A size that is refused changes nothing, neither the
// texts nor the offsets.
void TextGrid::setTextTableSize(uint32_t rows, uint32_t columns, uint32_t selectableRows)
{
    if (!isTableSizeAllowed(rows, columns))
        return;
    mTextRows = rows;
    mTextColumns = columns;
    mSelectableRows = selectableRows;
    // An old offset could lie beyond the new table, so the window goes back to the first cell
    // before the texts are assigned.
    mRowOffset = 0;
    mColumnOffset = 0;
    mTextTable.clear();
    mTextTable.resize(rows * columns);
    assignTextToCells();
}

void TextGrid::setTextTableSize(uint32_t rows, uint32_t columns)
{
    setTextTableSize(rows, columns, rows);
}

bool TextGrid::getIndex(uint32_t row, uint32_t column, uint32_t& index) const
{
    if (row < mTextRows && column < mTextColumns) {
        // Row by row: with 3 columns, row 2 and column 1 give 1 + 3 * 2 = 7. For a position
        // outside the table, index is left untouched.
        index = column + mTextColumns * row;
        return true;
    }
    KZ_LOG(0, "TextGrid[%s]: Row %u  or Col %u is greater then the actual Num Rows: %u, or actual Num col: %u",
           getName().c_str(), row, column, mTextRows, mTextColumns);
    return false;
}

uint32_t TextGrid::wrapRow(int64_t row) const
{
    // The table is bounded far below where this stops being exact, and a
    // table of no rows has no ring to go round.
    if (mTextRows == 0)
        return 0;
    const int64_t n = mTextRows;
    // The remainder of a negative number is negative in C++, hence the second step: with 10 rows,
    // -2 stays -2, becomes 8 and ends as 8, while 12 ends as 2.
    return uint32_t(((row % n) + n) % n);
}

uint32_t TextGrid::textRowOfGridRow(uint32_t gridRow) const
{
    const int64_t row = int64_t(gridRow) + mRowOffset;
    if (mAutoWrapEnabled)
        return wrapRow(row);
    // Held at UINT32_MAX instead of wrapping to a small row that exists; getIndex then refuses it.
    return row > UINT32_MAX ? UINT32_MAX : uint32_t(row);
}

// The pointer leads into mTextTable and must not be kept across setTextTableSize, which clears the
// table. Null means that the position is outside it.
TextInfoStruct* TextGrid::getLogicalTextInfo(uint32_t row, uint32_t column)
{
    uint32_t index = 0;
    if (!getIndex(row, column, index)) {
        KZ_LOG(0, "getIndex failed");
        return nullptr;
    }
    return &mTextTable[index];
}

// Goes from a cell of the window to its text. Rows may go round the ring when wrapping is on;
// columns have no ring and are held at UINT32_MAX.
TextInfoStruct* TextGrid::getRealTextInfo(uint32_t gridRow, uint32_t gridColumn)
{
    const uint32_t column = uint32_t(std::min<uint64_t>(uint64_t(gridColumn) + mColumnOffset, UINT32_MAX));
    return getLogicalTextInfo(textRowOfGridRow(gridRow), column);
}

std::string TextGrid::getTextValue(uint32_t row, uint32_t column)
{
    const TextInfoStruct* info = getLogicalTextInfo(row, column);
    return info ? info->value : std::string();
}

bool TextGrid::getIsUsingLabel(uint32_t row, uint32_t column)
{
    const TextInfoStruct* info = getLogicalTextInfo(row, column);
    return info && info->useLabel;
}

// For a position outside the table the three outputs keep the caller's values, so set them before
// the call.
void TextGrid::getTextValueAttributes(uint32_t row, uint32_t column, bool& useLabel, std::string& preLabel,
                                      std::string& postLabel)
{
    if (const TextInfoStruct* info = getLogicalTextInfo(row, column)) {
        useLabel = info->useLabel;
        preLabel = info->preLabel;
        postLabel = info->postLabel;
    }
}

void TextGrid::getTextValueFontProperties(uint32_t row, uint32_t column, Color& color, std::string& font)
{
    if (const TextInfoStruct* info = getLogicalTextInfo(row, column)) {
        color = info->fontColor;
        font = info->font;
    }
}

std::string TextGrid::getFocusedTextValue()
{
    // The unqualified getters give text coordinates, offsets included, which is what the table
    // lookup expects.
    return getTextValue(getFocusedRow(), getFocusedColumn());
}

void TextGrid::getFocusedTextValueAttributes(bool& useLabel, std::string& preLabel, std::string& postLabel)
{
    getTextValueAttributes(getFocusedRow(), getFocusedColumn(), useLabel, preLabel, postLabel);
}

void TextGrid::getFocusedTextValueFontProperties(Color& color, std::string& font)
{
    getTextValueFontProperties(getFocusedRow(), getFocusedColumn(), color, font);
}

bool TextGrid::applyTextInfo(uint32_t row, uint32_t column)
{
    // Where the text row lies in the window, if it does.
    int64_t gridRow = int64_t(row) - mRowOffset;
    if (mAutoWrapEnabled)
        gridRow = wrapRow(gridRow);
    const int64_t gridColumn = int64_t(column) - mColumnOffset;
    if (gridRow >= 0 && gridRow < getRowCount() && gridColumn >= 0 && gridColumn < getColumnCount())
        assignTextToCell(uint32_t(gridRow), uint32_t(gridColumn));
    // True even when the cell is out of sight: the text is in the table and appears once it is
    // scrolled into the window.
    return true;
}

bool TextGrid::setTextValue(uint32_t row, uint32_t column, const std::string& value, bool useLabel,
                            std::string preLabel, std::string postLabel)
{
    TextInfoStruct* info = getLogicalTextInfo(row, column);
    if (!info)
        return false;
    info->value = value;
    info->useLabel = useLabel;
    info->preLabel = std::move(preLabel);
    info->postLabel = std::move(postLabel);
    return applyTextInfo(row, column);
}

// Gives null, with a log entry, for an empty place as well as for a widget that cannot show text;
// callers skip the cell.
TextRenderer* TextGrid::textCellAt(uint32_t gridRow, uint32_t gridColumn)
{
    Widget* cell = getWidgetAtRowColumn(gridRow, gridColumn);
    if (!cell) {
        KZ_LOG(2, "TextGrid[%s]: no widget at (%u,%u)", getName().c_str(), gridRow, gridColumn);
        return nullptr;
    }
    TextRenderer* text = dynamic_cast<TextRenderer*>(cell);
    if (!text)
        KZ_LOG(2, "TextGrid[%s]: widget at (%u,%u) is not a TextRenderer", getName().c_str(), gridRow, gridColumn);
    return text;
}

void TextGrid::assignTextToCell(uint32_t gridRow, uint32_t gridColumn)
{
    TextRenderer* text = textCellAt(gridRow, gridColumn);
    if (!text)
        return;
    const TextInfoStruct* info = getRealTextInfo(gridRow, gridColumn);
    if (!info)
        return;
    showTextInfo(*text, *info);
}

// The same widget shows different table entries as the window moves, so each property is either
// set or switched off. A branch left out would let the previous entry's label, colour or font show
// through.
void TextGrid::showTextInfo(TextRenderer& text, const TextInfoStruct& info)
{
    if (info.useLabel) {
        text.setLabel(info.value, info.preLabel, info.postLabel);
    } else {
        // The label is emptied before the plain text is set, so nothing of an earlier entry's
        // label remains.
        text.setLabel("", "", "");
        text.setText(info.value);
    }
    if (info.hasFontColor()) {
        text.setSecondaryFontColor(info.fontColor);
        text.setUseSecondaryFontColor(true);
    } else {
        text.setUseSecondaryFontColor(false);
    }
    // A cell without a font of its own keeps the widget's font: clearing
    // it would leave the cell with nothing to draw its text in.
    if (!info.font.empty()) {
        text.setSecondaryFont(info.font.c_str());
        text.setUseSecondaryFont(true);
    } else {
        text.setUseSecondaryFont(false);
    }
}

void TextGrid::assignTextToCells()
{
    // Bounded by both grid and table: 5 grid rows over a table of 3 write 3 rows. Cells beyond the
    // table are not touched.
    const uint32_t rows = std::min(getRowCount(), mTextRows);
    const uint32_t columns = std::min(getColumnCount(), mTextColumns);
    for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t c = 0; c < columns; ++c)
            assignTextToCell(r, c);
}

void TextGrid::assignTextToColumnCells(uint32_t gridColumn)
{
    if (gridColumn >= std::min(getColumnCount(), mTextColumns))
        return;
    const uint32_t rows = std::min(getRowCount(), mTextRows);
    for (uint32_t r = 0; r < rows; ++r)
        assignTextToCell(r, gridColumn);
}

// Takes a column of the grid, not of the table, so it means the same widgets wherever the text is
// scrolled. Rows beyond the table are left alone, as in the three methods after this one.
void TextGrid::hideColumn(uint32_t gridColumn)
{
    const uint32_t rows = std::min(getRowCount(), mTextRows);
    for (uint32_t r = 0; r < rows; ++r)
        if (Widget* cell = getWidgetAtRowColumn(r, gridColumn))
            cell->hide();
}

void TextGrid::exposeColumn(uint32_t gridColumn)
{
    const uint32_t rows = std::min(getRowCount(), mTextRows);
    for (uint32_t r = 0; r < rows; ++r)
        if (Widget* cell = getWidgetAtRowColumn(r, gridColumn))
            cell->expose();
}

void TextGrid::disableColumn(uint32_t gridColumn)
{
    const uint32_t rows = std::min(getRowCount(), mTextRows);
    for (uint32_t r = 0; r < rows; ++r)
        if (Widget* cell = getWidgetAtRowColumn(r, gridColumn))
            cell->disableWidget();
}

void TextGrid::enableColumn(uint32_t gridColumn)
{
    const uint32_t rows = std::min(getRowCount(), mTextRows);
    for (uint32_t r = 0; r < rows; ++r)
        if (Widget* cell = getWidgetAtRowColumn(r, gridColumn))
            cell->enableWidget();
}

uint32_t TextGrid::getFocusedRow()
{
    // The row in the table, not in the grid: focus on grid row 2 with an offset of 5 gives 7, or 1
    // when wrapping round 6 rows.
    return textRowOfGridRow(GridContainer::getFocusedRow());
}

uint32_t TextGrid::getFocusedColumn()
{
    return uint32_t(std::min<uint64_t>(uint64_t(GridContainer::getFocusedColumn()) + mColumnOffset, UINT32_MAX));
}

uint32_t TextGrid::getFocusedRowWithoutOffset()
{
    return GridContainer::getFocusedRow();
}

uint32_t TextGrid::getFocusedColumnWithoutOffset()
{
    return GridContainer::getFocusedColumn();
}

uint32_t TextGrid::getRowOffset()
{
    return mRowOffset;
}

uint32_t TextGrid::getColumnOffset()
{
    return mColumnOffset;
}

bool TextGrid::isFocusOnFirstTextRow()
{
    // On a ring no row is the first or the last, so both tests are false while wrapping is on.
    return !mAutoWrapEnabled && getFocusedRow() == 0;
}

bool TextGrid::isFocusOnLastTextRow()
{
    // Without the check for rows, mTextRows - 1 would wrap to UINT32_MAX for an empty table.
    return !mAutoWrapEnabled && mTextRows > 0 && getFocusedRow() == mTextRows - 1;
}

void TextGrid::setAutoWrapEnabled(bool autoWrap)
{
    mAutoWrapEnabled = autoWrap;
}

void TextGrid::setPageScrollMode(uint32_t mode)
{
    // Stored unchecked: with an unknown mode scrollTextByPage logs and moves nothing, while single
    // steps behave as in the normal mode.
    mPageScrollMode = mode;
}

// Moves an offset by up to count and rewrites the cells. False means that the window was already
// at that end, or the direction is unknown, and nothing was changed. The focus is not touched: it
// stays on its widget while the text moves beneath it.
bool TextGrid::scrollText(GridDirection direction, uint32_t count)
{
    const uint32_t V = getRowCount(), C = getColumnCount();
    const uint32_t R = mTextRows, K = mTextColumns;
    const uint32_t rowLimit = R > V ? R - V : 0;
    const uint32_t columnLimit = K > C ? K - C : 0;
    switch (direction) {
    case kUp:
        if (mAutoWrapEnabled) {
            // Goes round the ring: offset 1 up by 3 in a table of 10 rows gives -2, which wrapRow
            // turns into 8.
            mRowOffset = wrapRow(int64_t(mRowOffset) - count);
        } else {
            if (mRowOffset == 0)
                return false;
            mRowOffset = count > mRowOffset ? 0 : mRowOffset - count;
        }
        break;
    case kDown:
        if (mAutoWrapEnabled) {
            mRowOffset = wrapRow(int64_t(mRowOffset) + count);
        } else {
            if (uint64_t(V) + mRowOffset >= R)
                return false;
            // Stops at the last full window: 10 rows in a grid of 4, offset 5, down by 3 gives
            // min(8, 6) = 6. The check above has shown that R is greater than V, so R - V cannot
            // wrap.
            mRowOffset = uint32_t(std::min<uint64_t>(uint64_t(mRowOffset) + count, R - V));
        }
        break;
    case kLeft:
        if (mColumnOffset == 0)
            return false;
        mColumnOffset = count > mColumnOffset ? 0 : mColumnOffset - count;
        break;
    case kRight:
        if (uint64_t(C) + mColumnOffset >= K)
            return false;
        mColumnOffset = uint32_t(std::min<uint64_t>(uint64_t(mColumnOffset) + count, K - C));
        break;
    case kTop:
        if (mRowOffset == 0)
            return false;
        mRowOffset = 0;
        break;
    case kBottom:
        // A table that fits the grid has a limit of 0, so this returns without a move.
        if (mRowOffset >= rowLimit)
            return false;
        mRowOffset = rowLimit;
        break;
    case kHome:
        if (mColumnOffset == 0)
            return false;
        mColumnOffset = 0;
        break;
    case kEnd:
        if (mColumnOffset >= columnLimit)
            return false;
        mColumnOffset = columnLimit;
        break;
    default:
        KZ_LOG(2, "TextGrid[%s]: no direction %d to scroll in", getName().c_str(), int(direction));
        return false;
    }
    KZ_LOG(6, "TextGrid[%s] scrolled %d by %u: row offset %u, column offset %u", getName().c_str(), int(direction),
           count, mRowOffset, mColumnOffset);
    // Must follow the change of the offsets, since the cells and the arrows both read them.
    assignTextToCells();
    checkArrowIconsExposure();
    return true;
}

Widget* TextGrid::scrollTextOneStep(GridDirection direction, bool /*deselectCurrent*/)
{
    bool moved = false;
    switch (direction) {
    case kUp:
        if (mAutoWrapEnabled || mRowOffset > 0)
            moved = scrollText(kUp, 1);
        break;
    case kDown:
        if (mAutoWrapEnabled || uint64_t(getRowCount()) + mRowOffset < mTextRows)
            moved = scrollText(kDown, 1);
        break;
    default:
        moved = scrollText(direction, 1);
        break;
    }
    KZ_LOG(7, "TextGrid[%s] one step %d: %s", getName().c_str(), int(direction), moved ? "scrolled" : "at the end");
    // The focused widget is the same whether or not the text moved, so a caller cannot tell the
    // two apart by the result.
    return getCurrentFocus();
}

Widget* TextGrid::selectAndGetNextWidget(GridDirection direction, bool deselectCurrent)
{
    uint32_t row = 0, column = 0;
    const bool canMove = findNextSelectableWidgetInDirection(direction, row, column);
    if (mPageScrollMode == kSecondRowSelectPageScroll) {
        // The focus's row in the table. In this mode the focus rests on the second grid row while
        // the text moves under it, and leaves that row only near the ends.
        const int64_t t = int64_t(mRowOffset) + GridContainer::getFocusedRow();
        const int64_t end = int64_t(mTextRows) - int64_t(getRowCount());   // the last offset
        // With 10 rows in a grid of 4, end is 6. Down from t = 1 scrolls until the offset is 6 and
        // t is 7; further down the focus itself moves to 8 and 9. Going up it walks back to 7,
        // then the text scrolls until t is 1, and one last step moves the focus to row 0.
        const bool moveFocus = t == 0 || t > end + 1 || (t > end && direction == kDown) ||
                               (t == 1 && direction == kUp);
        if (moveFocus)
            return GridContainer::selectAndGetNextWidget(direction, deselectCurrent, false);
        return scrollTextOneStep(direction, deselectCurrent);
    }
    // In the normal mode the focus moves while a selectable widget lies that way, and the text
    // scrolls once none does. With wrapping on, the text scrolls at once and the focus stays.
    if (!mAutoWrapEnabled && canMove)
        return GridContainer::selectAndGetNextWidget(direction, deselectCurrent, false);
    return scrollTextOneStep(direction, deselectCurrent);
}

bool TextGrid::scrollTextByPage(GridDirection direction)
{
    switch (mPageScrollMode) {
    case kNormalPageScroll:
        return normalScrollTextByPage(direction);
    case kSecondRowSelectPageScroll:
        return secondRowSelectScrollTextByPage(direction);
    default:
        KZ_LOG(2, "TextGrid[%s]: no page scroll mode %u, nothing moved", getName().c_str(), mPageScrollMode);
        return false;
    }
}

// The last grid row with text in it, used to keep the focus off empty rows: 3 rows of text in a
// grid of 5 give 2. An empty grid or table gives 0, so the result alone does not prove that there
// is a row.
uint32_t TextGrid::lastTextGridRow() const
{
    const uint32_t V = getRowCount();
    if (V == 0)
        return 0;
    if (mAutoWrapEnabled)
        return std::min(V, mTextRows ? mTextRows : 1) - 1;
    if (mTextRows <= mRowOffset)
        return 0;
    return uint32_t(std::min<uint64_t>(V, uint64_t(mTextRows) - mRowOffset) - 1);
}

bool TextGrid::moveFocusToRow(uint32_t gridRow)
{
    if (Widget* current = getCurrentFocus())
        current->deselect();
    // The column is kept, taken as a grid column because the widget lookup knows nothing of the
    // offsets.
    Widget* next = getWidgetAtRowColumn(gridRow, GridContainer::getFocusedColumn());
    if (!next) {
        KZ_LOG(2, "TextGrid[%s]: No valid widget in row %u", getName().c_str(), gridRow);
        return false;
    }
    setFocus(next);
    next->select();
    return true;
}

bool TextGrid::normalScrollTextByPage(GridDirection direction)
{
    if (direction != kUp && direction != kDown) {
        KZ_LOG(2, "TextGrid[%s]: Can only scroll pages Up and Down!", getName().c_str());
        return false;
    }
    const uint32_t V = getRowCount();
    // One row less than the window, so that a row stays in sight across the jump: a grid of 5
    // moves by 4, and the bottom row becomes the top one.
    const uint32_t page = V ? V - 1 : 0;
    if (mAutoWrapEnabled) {
        // On a ring a whole page can be scrolled from wherever the window is, so the focus stays
        // on its widget.
        scrollText(direction, page);
        return true;
    }
    uint32_t row = 0;
    if (direction == kDown) {
        // Rows of text below the window; none when the table is no longer
        // than the window, which then keeps its place.
        const int64_t below = int64_t(mTextRows) - mRowOffset - V;
        const uint32_t n = uint32_t(std::min<int64_t>(std::max<int64_t>(below, 0), page));
        scrollText(kDown, n);
        // The focus goes to the row that was at the bottom. With 12 rows, a grid of 5 and offset
        // 5, two rows lie below: n = 2, the offset becomes 7 and grid row 4 - 2 = 2 shows text row
        // 9, as the bottom row did before.
        row = std::min(page - n, lastTextGridRow());
    } else {
        const uint32_t n = std::min(page, mRowOffset);
        scrollText(kUp, n);
        // The row that was at the top has moved down by n, so the focus lands on it: from offset 3
        // in a grid of 5, n is 3 and grid row 3 shows text row 3.
        row = n;
    }
    return moveFocusToRow(row);
}

bool TextGrid::secondRowSelectScrollTextByPage(GridDirection direction)
{
    if (direction != kUp && direction != kDown) {
        KZ_LOG(2, "TextGrid[%s]: Can only scroll pages Up and Down!", getName().c_str());
        return false;
    }
    const uint32_t V = getRowCount();
    const uint32_t page = V ? V - 1 : 0;
    if (mAutoWrapEnabled) {
        scrollText(direction, page);
        return true;
    }
    const int64_t R = mTextRows;
    const int64_t t = int64_t(mRowOffset) + GridContainer::getFocusedRow();
    uint32_t row = 0;
    if (direction == kUp) {
        // Below the second row of the last window, only the focus goes back to that row; the text
        // stays. With 10 rows in a grid of 4 this holds from text row 8 on.
        if (t > R + 1 - int64_t(V)) {
            row = 1;
        } else if (t == 1) {
            row = 0;
        } else if (t <= R - 1) {
            scrollText(kUp, uint32_t(t));
            row = 0;
        } else {
            const uint32_t n = std::min(page, mRowOffset);
            scrollText(kUp, n);
            row = n;
        }
    } else {
        // Signed, as a table shorter than the window gives a negative count, which the next
        // statement raises to 0.
        const int64_t below = R - mRowOffset - V;
        scrollText(kDown, uint32_t(std::min<int64_t>(std::max<int64_t>(below, 0), page)));
        // The second row, as the mode's single moves keep it, unless the
        // list ends above it.
        row = std::min<uint32_t>(V > 1 ? 1 : 0, lastTextGridRow());
    }
    return moveFocusToRow(row);
}

// Takes over the given icons and removes the old ones from their root; an icon that stays the same
// keeps its place. Null removes an arrow, but a later initGrid makes the default one again while
// mMakeDefaultArrows is set.
void TextGrid::setUpDownArrowIcons(Icon* up, Icon* down)
{
    // Held before the old ones go: a caller may hand us what we hold.
    Tolvane::SmartPtr<Icon> newUp(up), newDown(down);
    if (mUpArrow && mUpArrow.get() != up)
        takeArrowOut(mUpArrow, mUpArrowAdded);
    if (mDownArrow && mDownArrow.get() != down)
        takeArrowOut(mDownArrow, mDownArrowAdded);
    // The flag speaks of the icon held so far. Left true for a new one, it would claim a place in
    // the root that the new icon does not have.
    if (mUpArrow.get() != up)
        mUpArrowAdded = false;
    if (mDownArrow.get() != down)
        mDownArrowAdded = false;
    mUpArrow = newUp;
    mDownArrow = newDown;
    if (isInitialised())
        realignArrowIcons();
}

void TextGrid::takeArrowOut(Icon* arrow, bool& added)
{
    // A container that let the arrow go (or is being destroyed, which lets
    // its children go first) has cleared its parent: touch nothing then.
    if (added) {
        if (Container* root = arrow->getParent())
            root->removeWidget(arrow);
    }
    added = false;
}

Container* TextGrid::arrowRoot()
{
    Container* parent = getParent();
    // Null for a grid without a parent, which has no other container to put the arrows in.
    return parent ? parent->getTreeRoot() : nullptr;
}

void TextGrid::placeArrow(Icon* arrow, bool& added, Container* root, PointI absolute)
{
    // The arrow's origin counts from the root, so the root's own place is subtracted: 300 on the
    // whole surface with the root at 100 gives 200.
    const PointI rootAt = root->getAbsoluteOrigin();
    arrow->setParentOrigin(PointI{saturate32(int64_t(absolute.x) - rootAt.x),
                                  saturate32(int64_t(absolute.y) - rootAt.y)});
    // Already in this root: the new origin is enough, and adding it again would enter it twice.
    if (added && arrow->getParent() == root)
        return;
    // Leaves the former root before entering the new one, so the arrow is not held by two roots at
    // once.
    takeArrowOut(arrow, added);
    root->addWidget(arrow);
    added = true;
}

void TextGrid::realignArrowIcons()
{
    Container* root = arrowRoot();
    if (!root || !root->getAssignedBuffer())
        return;
    const PointI origin = getAbsoluteOrigin();
    const int32_t s = getRowSpacing();
    // The middle of the grid, from which half an arrow's width is taken: a grid at 100 with a
    // width of 400 has it at 300, so an arrow 40 wide starts at 280.
    const int64_t centre = int64_t(origin.x) + getWidth() / 2;
    if (mUpArrow) {
        const int64_t gap = int64_t(mUpArrow->getHeight()) + (s >= 1 ? s : kArrowGap);
        // An arrow that would rise above the top edge is put at 0: a grid at 20, an arrow 30 high
        // and a gap of 16 give -26.
        const int64_t y = int64_t(origin.y) - gap;
        placeArrow(mUpArrow, mUpArrowAdded, root,
                   PointI{saturate32(centre - mUpArrow->getWidth() / 2), y > 0 ? saturate32(y) : 0});
    }
    if (mDownArrow) {
        const int64_t y = int64_t(origin.y) + getHeight() + (s >= 1 ? s : kArrowGap);
        placeArrow(mDownArrow, mDownArrowAdded, root,
                   PointI{saturate32(centre - mDownArrow->getWidth() / 2), saturate32(y)});
    }
    checkArrowIconsExposure();
}

void TextGrid::checkArrowIconsExposure()
{
    // A hidden grid shows no arrows, whatever lies beyond its window.
    const bool shown = isExposed();
    if (mUpArrow) {
        // Text above the window is the same as an offset other than 0; on a ring there is text
        // both ways.
        if (shown && (mRowOffset != 0 || mAutoWrapEnabled))
            mUpArrow->expose();
        else
            mUpArrow->hide();
    }
    if (mDownArrow) {
        // Added in 64 bits so that a large offset cannot wrap. With 10 rows in a grid of 4, offset
        // 5 shows the arrow (9 < 10) and offset 6 hides it.
        if (shown && (uint64_t(getRowCount()) + mRowOffset < mTextRows || mAutoWrapEnabled))
            mDownArrow->expose();
        else
            mDownArrow->hide();
    }
}

} // namespace kz_widgets

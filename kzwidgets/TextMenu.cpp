/*
 * Turns a text grid into a menu whose cells each hold a list of possible texts and show the
 * current one. setTextTableSize makes the lists, addTextValue fills them, setTextValue and
 * cycleTextValue choose among them, and assignTextToCell hands the chosen text to the cell's
 * widget. Expanding the focused cell opens a second, one-column menu over it with one row per
 * value. While that is open, focus queries, moves and page scrolls go to it; collapsing looks its
 * focused value up in the cell's list and makes it current. The expand and gradient icons are not
 * children, so the menu itself places them, draws them and passes them the buffer.
 */
#include "TextMenu.h"

#include "Saturate.h"

#include "kz/Log.h"

#include <algorithm>
#include <cstdlib>

KZ_LOG_MODULE()

namespace kz_widgets {

const uint32_t TextMenu::kMaxExternalRows;

namespace {

const char* yesNo(bool value)
{
    return value ? "true" : "false";
}

} // namespace

TextMenu::TextMenu(RectSizeI size, PointI origin, RectSizeI canvas)
    : TextGrid(size, origin, canvas),
      mValueLists(0u),
      mDropDownInternal(false),
      mAutoWrapDropDown(false),
      mUpExpandOffset{0, 0},
      mDownExpandOffset{0, 0},
      mTopGradientOrigin{0, 0},
      mBottomGradientOrigin{0, 0}
{
}

TextMenu::TextMenu(RectSizeI size, PointI origin) : TextMenu(size, origin, getDefaultCanvasSize()) {}

TextMenu::TextMenu(RectSizeI size) : TextMenu(size, PointI{0, 0}, getDefaultCanvasSize()) {}

TextMenu::TextMenu() : TextMenu(RectSizeI{0, 0}) {}

// The icon offsets come from the other menu's fields, not from the cloned icons: placeExpandIcons
// overwrites an icon's parent origin on every draw, so the icon no longer tells where it was first
// put.
TextMenu::TextMenu(const TextMenu& other)
    : TextGrid(other),
      mValueLists(0u),
      mDropDownInternal(other.mDropDownInternal),
      mAutoWrapDropDown(other.mAutoWrapDropDown),
      mUpExpandIcon(cloneIcon(other.mUpExpandIcon, this)),
      mDownExpandIcon(cloneIcon(other.mDownExpandIcon, this)),
      mUpExpandOffset(other.mUpExpandOffset),
      mDownExpandOffset(other.mDownExpandOffset),
      mTopGradientIcon(cloneIcon(other.mTopGradientIcon, this)),
      mBottomGradientIcon(cloneIcon(other.mBottomGradientIcon, this)),
      mTopGradientOrigin(other.mTopGradientOrigin),
      mBottomGradientOrigin(other.mBottomGradientOrigin)
{
    // Lists of our own with the same values and the same value current,
    // so neither menu's choices reach the other.
    mValueLists.sizeup(other.mValueLists.size() ? other.mValueLists.size() : 1);
    for (const Tolvane::SmartPtr<TextValueList>& list : other.mValueLists) {
        Tolvane::SmartPtr<TextValueList> copy(new TextValueList);
        copy->values = list->values;
        copy->currentIndex = list->currentIndex;
        mValueLists.push_back(copy);
    }
}

TextMenu::~TextMenu()
{
    // Whoever else holds our icons must not walk back to us.
    for (Icon* icon : {mUpExpandIcon.get(), mDownExpandIcon.get(), mTopGradientIcon.get(), mBottomGradientIcon.get()})
        if (icon && icon->getParent() == this)
            icon->setParent(nullptr);
}

// Replaces a held icon. The old one is detached only while its parent is still this menu, since
// another container may have taken it meanwhile. A null icon clears the slot and leaves origin as
// it was.
void TextMenu::adoptIcon(Tolvane::SmartPtr<Icon>& held, Icon* icon, PointI& origin)
{
    Tolvane::SmartPtr<Icon> keep(icon);   // held before the old one goes: it may be the same
    if (held && held.get() != icon && held->getParent() == this)
        held->setParent(nullptr);
    held = keep;
    if (!icon)
        return;
    icon->setParent(this);
    // Read now, before placeExpandIcons moves the icon: this is the offset from the focused cell
    // that later placements of an expand icon start from.
    origin = icon->getParentOrigin();
    // A menu that already has its buffer passes it on here; otherwise the icon gets it later
    // through internalSetBuffer.
    if (getAssignedBuffer())
        icon->internalSetBuffer(getAssignedBuffer());
}

// The clone comes back as a raw pointer for the caller to hold. The drop-down's arrows are cloned
// with a null parent, because the grid that receives them puts them in the tree root itself.
Icon* TextMenu::cloneIcon(Icon* icon, Container* parent)
{
    if (!icon)
        return nullptr;
    Icon* copy = icon->clone();
    copy->setParent(parent);
    return copy;
}

TextMenu* TextMenu::clone()
{
    // The copy constructor brings the value lists, table and icons but no cells, so the rows are
    // cloned into the copy before focus and texts can be set.
    TextMenu* copy = new TextMenu(*this);
    // The rows only: an open drop-down stays with us, and the copy starts
    // closed.
    for (uint32_t r = 0; r < getRowCount(); ++r)
        if (Widget* row = getWidgetAtIndex(r))
            copy->addWidget(row->clone());
    // Focus is carried over by grid position, because the copy's cells are different widgets from
    // ours.
    const uint32_t focusedRow = getFocusedRowWithoutOffset(), focusedColumn = getFocusedColumnWithoutOffset();
    Container* row = copy->getRowContainer(focusedRow);
    Widget* cell = copy->getWidgetAtRowColumn(focusedRow, focusedColumn);
    if (row && cell)
        row->setFocus(cell);
    if (isExpanded()) {
        // What the expansion did to the cells, undone in the copy.
        copy->enableColumn(focusedColumn);
        if (cell)
            cell->expose();
    }
    // Fills the cloned cells from the copy's own lists. With a drop-down open, that is the value
    // current before it was opened, not the one focused in it.
    copy->assignTextToCells();
    copy->checkArrowIconsExposure();
    return copy;
}

// startRelease answers false when the release is already under way. The collapse below takes and
// drops references, and one of those must not begin a second teardown.
void TextMenu::onRefCountZero()
{
    if (!startRelease())
        return;
    // The choice made in an open drop-down is kept, as a collapse keeps
    // it, before anything of ours is torn down.
    if (isExpanded())
        collapseCurrentFocus();
    finishRelease();
}

void TextMenu::setTextTableSize(uint32_t rows, uint32_t columns, uint32_t selectableRows)
{
    // Checked before the multiplication below, so rows * columns stays within kMaxTextCells and
    // cannot overflow 32 bits. A refused size leaves the old lists and table in place.
    if (!isTableSizeAllowed(rows, columns))
        return;
    mValueLists.clear();
    const uint32_t cells = rows * columns;
    if (mValueLists.capacity() < cells)
        mValueLists.sizeup(cells);
    // One empty list per cell in row-major order, the same order as getIndex. A cell has no text
    // until addTextValue gives it one.
    for (uint32_t i = 0; i < cells; ++i)
        mValueLists.push_back(Tolvane::SmartPtr<TextValueList>(new TextValueList));
    // Called on TextGrid explicitly, after the lists exist, so a cell that is looked up once the
    // table has its new size finds its list.
    TextGrid::setTextTableSize(rows, columns, selectableRows);
}

void TextMenu::setTextTableSize(uint32_t rows, uint32_t columns)
{
    setTextTableSize(rows, columns, rows);
}

TextMenu::TextValueList* TextMenu::getTextValueList(uint32_t row, uint32_t column)
{
    uint32_t index = 0;
    if (!getIndex(row, column, index)) {
        KZ_LOG(0, "getIndex failed");
        return nullptr;
    }
    // getIndex knows only the grid's table, and the lists are resized separately from it, so the
    // index is checked against them as well.
    return index < mValueLists.size() ? mValueLists[index].get() : nullptr;
}

TextMenu::TextValueList* TextMenu::getFocusedTextValueList()
{
    return getTextValueList(getFocusedRow(), getFocusedColumn());
}

// The record behind what a cell shows, or null when the position is outside the table or the cell
// has no values yet. The pointer leads into the cell's list, so use it at once and do not keep it
// across addTextValue or a resize.
const TextInfoStruct* TextMenu::currentRecord(uint32_t row, uint32_t column)
{
    const TextValueList* list = getTextValueList(row, column);
    if (!list) {
        KZ_LOG(2, "TextMenu[%s]: getTextValueList failed", getName().c_str());
        return nullptr;
    }
    if (list->currentIndex >= list->values.size()) {
        KZ_LOG(6, "TextMenu[%s]: No text values in row %d col %d", getName().c_str(), int(row), int(column));
        return nullptr;
    }
    return &list->values[list->currentIndex];
}

// Appends to the cell's list and neither selects nor shows the text. The first value added to a
// fresh list becomes the current one if the index is 0, yet the widget shows it only after a later
// assignTextToCell. Duplicates are kept.
void TextMenu::addTextValue(uint32_t row, uint32_t column, std::string value, bool useLabel, std::string preLabel,
                            std::string postLabel, Color fontColor, std::string font)
{
    if (row >= getNumTextRows() || column >= getNumTextColumns()) {
        KZ_LOG(0, "TextMenu[%s]: Position (%u,%u) is out of bounds (%u,%u)", getName().c_str(), row, column,
               getNumTextRows(), getNumTextColumns());
        return;
    }
    TextValueList* list = getTextValueList(row, column);
    if (!list) {
        KZ_LOG(2, "TextMenu[%s]: getTextValueList failed", getName().c_str());
        return;
    }
    list->values.push_back(TextInfoStruct(std::move(value), useLabel, std::move(preLabel), std::move(postLabel),
                                          fontColor, std::move(font)));
}

std::string TextMenu::getTextValue(uint32_t row, uint32_t column)
{
    const TextInfoStruct* record = currentRecord(row, column);
    return record ? record->value : std::string();
}

// With no current record the arguments keep their values, so callers set defaults first, as
// collapseCurrentFocus does.
void TextMenu::getTextValueAttributes(uint32_t row, uint32_t column, bool& useLabel, std::string& preLabel,
                                      std::string& postLabel)
{
    if (const TextInfoStruct* record = currentRecord(row, column)) {
        useLabel = record->useLabel;
        preLabel = record->preLabel;
        postLabel = record->postLabel;
    }
}

void TextMenu::getTextValueFontProperties(uint32_t row, uint32_t column, Color& color, std::string& font)
{
    if (const TextInfoStruct* record = currentRecord(row, column)) {
        color = record->fontColor;
        font = record->font;
    }
}

// Selects an existing value instead of storing a new one. All four text fields must match, while
// colour and font are not compared. With duplicates the first match wins: if entries 1 and 3 are
// equal, choosing either makes entry 1 current. Without a match the cell stays as it is and the
// answer is false.
bool TextMenu::setTextValue(uint32_t row, uint32_t column, const std::string& value, bool useLabel,
                            std::string preLabel, std::string postLabel)
{
    TextValueList* list = getTextValueList(row, column);
    if (!list) {
        KZ_LOG(2, "TextMenu[%s]: getTextValueList failed", getName().c_str());
        return false;
    }
    for (uint32_t i = 0; i < list->values.size(); ++i) {
        const TextInfoStruct& record = list->values[i];
        if (record.value == value && record.useLabel == useLabel && record.preLabel == preLabel &&
            record.postLabel == postLabel) {
            list->currentIndex = i;
            return TextGrid::setTextValue(row, column, record.value, record.useLabel, record.preLabel,
                                          record.postLabel);
        }
    }
    KZ_LOG(2,
           "TextMenu[%s]: could not find string [value=%s, useLabel=%s, preLabel=%s, postLabel=%s] in cell (%u,%u)",
           getName().c_str(), value.c_str(), yesNo(useLabel), preLabel.c_str(), postLabel.c_str(), row, column);
    return false;
}

// Steps the focused cell's value and wraps at both ends: with three values, Up or Left goes from 0
// to 2, and Down or Right from 2 to 0. Other directions leave the index alone.
bool TextMenu::cycleTextValue(GridDirection direction)
{
    const uint32_t row = getFocusedRow(), column = getFocusedColumn();
    TextValueList* list = getTextValueList(row, column);
    if (!list) {
        KZ_LOG(2, "TextMenu[%s]: getTextValueList failed", getName().c_str());
        return false;
    }
    const uint32_t count = list->values.size();
    if (count == 0) {
        KZ_LOG(2, "TextMenu[%s]: No text values in row %u col %u, nothing to cycle", getName().c_str(), row, column);
        return false;
    }
    uint32_t& index = list->currentIndex;
    if (direction == kUp || direction == kLeft)
        index = (index == 0 || index > count ? count : index) - 1;
    else if (direction == kDown || direction == kRight)
        index = index + 1 >= count ? 0 : index + 1;
    const TextInfoStruct& record = list->values[index];
    // Goes to TextGrid directly because the index is already chosen; our own setTextValue would
    // search the list again and could settle on an earlier duplicate.
    return TextGrid::setTextValue(row, column, record.value, false, "", "");
}

// Changes the first entry whose value equals oldValue, comparing nothing else. The current index
// stays and no widget is updated here, so a visible cell needs assignTextToCell to show the new
// text.
bool TextMenu::replaceTextValue(uint32_t row, uint32_t column, const std::string& oldValue,
                                const std::string& newValue)
{
    TextValueList* list = getTextValueList(row, column);
    if (!list) {
        KZ_LOG(2, "TextMenu[%s]: getTextValueList failed", getName().c_str());
        return false;
    }
    for (TextInfoStruct& record : list->values) {
        if (record.value == oldValue) {
            record.value = newValue;
            return true;
        }
    }
    return false;
}

// Takes the text from the cell's value list, where the base class uses its own table. A cell
// without values leaves the widget with whatever it last showed.
void TextMenu::assignTextToCell(uint32_t gridRow, uint32_t gridColumn)
{
    TextRenderer* text = textCellAt(gridRow, gridColumn);
    if (!text)
        return;
    // Added in 64 bits and capped, so a sum past the 32-bit range falls outside the table instead
    // of wrapping round to a real column.
    const uint32_t column = uint32_t(std::min<uint64_t>(uint64_t(gridColumn) + getColumnOffset(), UINT32_MAX));
    if (const TextInfoStruct* record = currentRecord(textRowOfGridRow(gridRow), column))
        showTextInfo(*text, *record);
}

// This and the methods down to scrollTextByPage forward to the open drop-down, which uses its own
// TextGrid behaviour as long as nothing is expanded in it. getFocusedRow and getFocusedColumn are
// not forwarded here: collapseCurrentFocus relies on them to find the cell under the drop-down.
Widget* TextMenu::getCurrentFocus()
{
    return mDropDown ? mDropDown->getCurrentFocus() : TextGrid::getCurrentFocus();
}

Widget* TextMenu::getNextWidget(GridDirection direction)
{
    return mDropDown ? mDropDown->getNextWidget(direction) : TextGrid::getNextWidget(direction);
}

PointI TextMenu::getCurrentFocusOffset()
{
    return mDropDown ? mDropDown->getCurrentFocusOffset() : TextGrid::getCurrentFocusOffset();
}

bool TextMenu::isFocusTop()
{
    return mDropDown ? mDropDown->isFocusTop() : TextGrid::isFocusTop();
}

bool TextMenu::isFocusBottom()
{
    return mDropDown ? mDropDown->isFocusBottom() : TextGrid::isFocusBottom();
}

bool TextMenu::isFocusHome()
{
    return mDropDown ? mDropDown->isFocusHome() : TextGrid::isFocusHome();
}

bool TextMenu::isFocusEnd()
{
    return mDropDown ? mDropDown->isFocusEnd() : TextGrid::isFocusEnd();
}

Widget* TextMenu::selectAndGetNextWidget(GridDirection direction, bool deselectCurrent)
{
    return mDropDown ? mDropDown->selectAndGetNextWidget(direction, deselectCurrent)
                     : TextGrid::selectAndGetNextWidget(direction, deselectCurrent);
}

bool TextMenu::scrollTextByPage(GridDirection direction)
{
    return mDropDown ? mDropDown->scrollTextByPage(direction) : TextGrid::scrollTextByPage(direction);
}

void TextMenu::toggleExpandCollapseCell()
{
    if (isExpanded())
        collapseCurrentFocus();
    else
        expandCurrentFocus();
}

// Works out how many rows the drop-down shows and how many of them lie above the focused cell. An
// external drop-down starts on the cell itself and has at most kMaxExternalRows rows; an internal
// one is kept within the grid's rows. Values that do not fit are reached by scrolling.
void TextMenu::placeDropDown(uint32_t values, uint32_t& shown, uint32_t& up)
{
    up = 0;
    if (!mDropDownInternal) {
        shown = values > kMaxExternalRows - 1 ? kMaxExternalRows : values;
        return;
    }
    const uint32_t G = getRowCount();
    const int64_t f = getFocusedRowWithoutOffset();
    KZ_LOG(7, "TextMenu[%s]: Attempting to expanded focused cell at row:%u col:%u", getName().c_str(),
           getFocusedRowWithoutOffset(), getFocusedColumnWithoutOffset());
    // As long as the grid or longer: it covers every grid row, and starting f rows above the focus
    // puts its top on grid row 0.
    if (values >= G) {
        shown = G;
        up = uint32_t(f);
        KZ_LOG(7, "Submenu needs to fill entire column!");
    } else {
        shown = values;
        KZ_LOG(7, "Submenu only fills %d out of %d cells in column", int(values), int(G));
        // Centres the list on the cell, with the extra row below for an even count: 5 values give
        // 2 rows above, 4 values give 1.
        const int64_t ideal = (int64_t(values) - 1) / 2;
        KZ_LOG(7, "Ideal offset is %d rows upwards", int(ideal));
        const int64_t top = f - ideal;
        const int64_t bottom = top + values;
        KZ_LOG(7, "New bounds would be top[%d] bottom[%d]", int(top), int(bottom));
        // Too near the top, so it starts at grid row 0. With 5 values and the focus on row 1, top
        // is 1 - 2 = -1 and up becomes 1.
        if (top < 0) {
            up = uint32_t(f);
            KZ_LOG(7, "Ideal offset goes off top of grid by %d", int(-top));
        } else if (bottom >= int64_t(G)) {
            // Pushed up until its last row is the grid's last. With 8 grid rows, 5 values and the
            // focus on row 7, up is 7 + 5 - 8 = 4, which covers rows 3 to 7.
            up = uint32_t(f + values - G);
            KZ_LOG(7, "Ideal offset goes off bottom of grid by %d", int(bottom - G + 1));
        } else {
            up = uint32_t(ideal);
        }
    }
    KZ_LOG(7, "Final offset is %d upwards", int(up));
}

// Builds a one-column menu with a row for each value, each row's list holding just that value. It
// has texts but no cells yet: initGrid must follow once the number of visible rows is known.
TextMenu* TextMenu::makeDropDown(const TextValueList& list, PointI position)
{
    TextMenu* dropDown = new TextMenu(RectSizeI{0, 0}, position, getCanvasSize());
    dropDown->setName(getName() + ":DropDown");
    // It gets copies of our arrows, or none, once it knows its length.
    dropDown->mMakeDefaultArrows = false;
    dropDown->setTextTableSize(list.values.size(), 1);
    for (uint32_t i = 0; i < list.values.size(); ++i) {
        const TextInfoStruct& record = list.values[i];
        KZ_LOG(6, "adding %s", record.value.c_str());
        dropDown->addTextValue(i, 0, record.value, record.useLabel, record.preLabel, record.postLabel,
                               record.fontColor, record.font);
    }
    return dropDown;
}

void TextMenu::expandCurrentFocus()
{
    Widget* focus = getCurrentFocus();
    if (!focus)
        return;
    if (isExpanded()) {
        KZ_LOG(2, "TextMenu[%s]: already expanded", getName().c_str());
        return;
    }
    if (Icon* arrow = getUpArrowIcon())
        arrow->hide();
    if (Icon* arrow = getDownArrowIcon())
        arrow->hide();
    const TextValueList* list = getFocusedTextValueList();
    if (!list || list->values.empty()) {
        KZ_LOG(2, "TextMenu[%s]: No values for this cell", getName().c_str());
        return;
    }
    PointI position = getCurrentFocusOffset();
    const uint32_t values = list->values.size();
    uint32_t shown = 0, up = 0;
    placeDropDown(values, shown, up);
    // Moves the start up by whole cell heights: a cell at y 120 with height 30 and up 2 gives 60.
    position.y = saturate32(int64_t(position.y) - int64_t(up) * focus->getHeight());

    Tolvane::SmartPtr<TextMenu> dropDown(makeDropDown(*list, position));
    focus = getCurrentFocus();
    if (!focus)
        return;
    // Cloned before the column is disabled and the cell hidden, since clones carry that state, as
    // clone() shows by undoing it. Deselected so that the rows made from it do not all look
    // focused.
    Tolvane::SmartPtr<Widget> cellTemplate(focus->clone());
    cellTemplate->deselect();
    cellTemplate->expose();
    disableColumn(getFocusedColumnWithoutOffset());
    focus->hide();

    dropDown->initGrid(shown, 1, cellTemplate, 0, 0, false);
    if (Widget* first = dropDown->getCurrentFocus())
        first->select();
    // The drop-down's focus goes to the current value; with auto wrap the
    // focus stays on the row over our cell and the values turn under it.
    const uint32_t current = list->currentIndex;
    // Without auto wrap, one step per value brings the focus to the current one, scrolling when it
    // lies past the visible rows. With it, up steps put the focus on the grid row over our cell.
    const uint32_t steps = mAutoWrapDropDown ? up : current;
    for (uint32_t i = 0; i < steps; ++i)
        dropDown->selectAndGetNextWidget(kDown, true);
    // Switched on after the steps and before the scroll below, which may have to go up past the
    // first value and needs the ring for that.
    dropDown->setAutoWrapEnabled(mAutoWrapDropDown);
    KZ_LOG(6, "Textvalue for inital offset [%u] is [%s]", dropDown->getFocusedRow(),
           dropDown->getFocusedTextValue().c_str());
    if (mAutoWrapDropDown) {
        // The focus is on value up and must show value current. With 5 values and up 2, current 4
        // scrolls down by 2; current 0 scrolls up by 2, which brings the last values round above
        // it.
        const uint32_t distance = uint32_t(std::llabs(int64_t(current) - int64_t(up)));
        if (distance >= 1) {
            const bool down = current > up;
            KZ_LOG(6, "Scrolling %s by scrollDistance[%u]", down ? "down" : "up", distance);
            dropDown->scrollText(down ? kDown : kUp, distance);
        } else {
            KZ_LOG(6, "No scrolling nessary!");
        }
        KZ_LOG(6, "Textvalue for current offset [%u] is [%s]", dropDown->getFocusedRow(),
               dropDown->getFocusedTextValue().c_str());
    }
    // Arrows are needed only when some values are out of view; otherwise both are null and the
    // drop-down has none.
    const bool arrows = values > shown;
    Tolvane::SmartPtr<Icon> upArrow(arrows ? cloneIcon(getUpArrowIcon(), nullptr) : nullptr);
    Tolvane::SmartPtr<Icon> downArrow(arrows ? cloneIcon(getDownArrowIcon(), nullptr) : nullptr);
    dropDown->setUpDownArrowIcons(upArrow, downArrow);

    KZ_LOG(5, "TextMenu[%s] expanded cell (%u,%u): %u values in %u rows, %u above the cell", getName().c_str(),
           getFocusedRow(), getFocusedColumn(), values, shown, up);
    // From here on getCurrentFocus and its companions answer for the drop-down, so everything
    // above that needed our own focused cell had to come first.
    mDropDown = dropDown;
    addWidget(dropDown);
    setTopWidget(dropDown);
}

void TextMenu::collapseCurrentFocus()
{
    if (!isExpanded()) {
        KZ_LOG(6, "TextMenu[%s]: already collapsed", getName().c_str());
        return;
    }
    Tolvane::SmartPtr<TextMenu> dropDown(mDropDown);   // let go last, after it has left our lists
    const uint32_t row = getFocusedRow(), column = getFocusedColumn();
    const std::string value = dropDown->getFocusedTextValue();
    bool useLabel = false;
    std::string preLabel, postLabel;
    dropDown->getFocusedTextValueAttributes(useLabel, preLabel, postLabel);
    // Looks the text up in the cell's own list, which the drop-down's rows were copied from. If it
    // is no longer there, for instance after replaceTextValue, the cell keeps its old value and
    // the menu still closes.
    if (setTextValue(row, column, value, useLabel, preLabel, postLabel))
        KZ_LOG(5, "TextMenu[%s] collapsed cell (%u,%u) on [%s]", getName().c_str(), row, column, value.c_str());
    else
        KZ_LOG(2,
               "TextMenu[%s]: cell (%u,%u) does not contain text value [value=%s, useLabel=%s, preLabel=%s, "
               "postLabel=%s]",
               getName().c_str(), row, column, value.c_str(), yesNo(useLabel), preLabel.c_str(), postLabel.c_str());
    // These arrows are children of the tree root, not of the drop-down, so removing the drop-down
    // from our lists would not take them along.
    dropDown->setUpDownArrowIcons(nullptr, nullptr);
    removeWidget(dropDown);
    // Cleared before the lines below, because getCurrentFocus would otherwise still answer with
    // the drop-down's cell and our hidden one would not be exposed.
    mDropDown = nullptr;

    enableColumn(getFocusedColumnWithoutOffset());
    if (Widget* focus = getCurrentFocus())
        focus->expose();
    checkArrowIconsExposure();
}

void TextMenu::setUpDownExpandIcons(Icon* up, Icon* down)
{
    adoptIcon(mUpExpandIcon, up, mUpExpandOffset);
    adoptIcon(mDownExpandIcon, down, mDownExpandOffset);
}

void TextMenu::setUpBottomGradientIcons(Icon* top, Icon* bottom)
{
    adoptIcon(mTopGradientIcon, top, mTopGradientOrigin);
    adoptIcon(mBottomGradientIcon, bottom, mBottomGradientOrigin);
}

// Called on every draw, because the focus may have moved or a drop-down opened since the last one.
// Sums are made in 64 bits and saturated.
void TextMenu::placeExpandIcons()
{
    if (!mUpExpandIcon && !mDownExpandIcon)
        return;
    PointI upAt{0, 0}, downAt{0, 0};
    if (mDropDown) {
        const PointI at = mDropDown->getParentOrigin();
        // The up icon's height sets the gap for both icons, half of it on each side. With the
        // drop-down at y 100, 60 high, and h 10, the up icon goes to 85 and the down icon to 165.
        // Without an up icon, h is 0 and the down icon touches the lower edge.
        const int32_t h = mUpExpandIcon ? mUpExpandIcon->getHeight() : 0;
        upAt = PointI{saturate32(int64_t(mUpExpandOffset.x) + at.x), saturate32(int64_t(at.y) - h - h / 2)};
        downAt = PointI{saturate32(int64_t(at.x) + mDownExpandOffset.x),
                        saturate32(int64_t(at.y) + mDropDown->getHeight() + h / 2)};
    } else {
        int32_t x = 0, y = 0;
        // A cell's origin is relative to its row container, so x comes from the cell and y from
        // the row. With no focused cell both stay 0 and the stored offsets are used alone.
        if (Widget* cell = getWidgetAtRowColumn(getFocusedRowWithoutOffset(), getFocusedColumnWithoutOffset())) {
            x = cell->getParentOrigin().x;
            y = cell->getParent() ? cell->getParent()->getParentOrigin().y : 0;
        }
        upAt = PointI{saturate32(int64_t(mUpExpandOffset.x) + x), saturate32(int64_t(mUpExpandOffset.y) + y)};
        downAt = PointI{saturate32(int64_t(x) + mDownExpandOffset.x), saturate32(int64_t(y) + mDownExpandOffset.y)};
    }
    if (mUpExpandIcon)
        mUpExpandIcon->setParentOrigin(upAt);
    if (mDownExpandIcon)
        mDownExpandIcon->setParentOrigin(downAt);
}

// The gradients work as a pair: unless both are held, neither is updated or drawn. An open
// drop-down hides both.
void TextMenu::updateGradientIcons()
{
    if (!mTopGradientIcon || !mBottomGradientIcon)
        return;
    if (mDropDown) {
        mTopGradientIcon->hide();
        mBottomGradientIcon->hide();
        return;
    }
    const uint32_t V = getRowCount(), R = getNumTextRows(), offset = getRowOffset();
    if (offset != 0)
        mTopGradientIcon->expose();
    else
        mTopGradientIcon->hide();
    // R > V is tested first because R - V is unsigned and would wrap for a short table. With 10
    // text rows and 4 grid rows, the bottom gradient hides only at offset 6, where the last row is
    // in view.
    if (R > V && offset != R - V)
        mBottomGradientIcon->expose();
    else
        mBottomGradientIcon->hide();
}

void TextMenu::draw()
{
    // The grid goes first so that the icons are painted over its cells.
    TextGrid::draw();
    // The icons are no children: a hidden menu must not draw them itself.
    if (!isExposed())
        return;
    placeExpandIcons();
    if (mUpExpandIcon)
        mUpExpandIcon->draw();
    if (mDownExpandIcon)
        mDownExpandIcon->draw();
    updateGradientIcons();
    if (mTopGradientIcon && mBottomGradientIcon) {
        mTopGradientIcon->draw();
        mBottomGradientIcon->draw();
    }
}

void TextMenu::onDraw()
{
    TextGrid::onDraw();
}

void TextMenu::internalSetBuffer(IGraphicsBuffer* buffer)
{
    // The base class knows nothing of these icons, so the buffer is handed to each here. A null
    // buffer is passed on the same way.
    TextGrid::internalSetBuffer(buffer);
    if (mUpExpandIcon)
        mUpExpandIcon->internalSetBuffer(buffer);
    if (mDownExpandIcon)
        mDownExpandIcon->internalSetBuffer(buffer);
    if (mTopGradientIcon)
        mTopGradientIcon->internalSetBuffer(buffer);
    if (mBottomGradientIcon)
        mBottomGradientIcon->internalSetBuffer(buffer);
}

void TextMenu::onExpose()
{
    if (mDropDown)
        mDropDown->expose();
    TextGrid::onExpose();
}

// The drop-down is hidden explicitly so that its arrows, which sit in the tree root and follow its
// own shown state, go with it; onExpose brings it back the same way.
void TextMenu::onHide()
{
    if (mDropDown)
        mDropDown->hide();
    TextGrid::onHide();
}

} // namespace kz_widgets

// Text menus: values cycled round both ends, values made current only by
// an exact match, drop-downs placed for several focus rows and list lengths
// in both placements (and with auto wrap), navigation forwarded while one
// is open, commits and refusals with their log lines, clones independent of
// their source (an open source too), the last release of an open menu
// committing first, menus in a tree let go in every order, and the picture
// of an open drop-down at both window sizes against committed references.
// PAVO_UPDATE_REFERENCES=1 rewrites the references.

#include "TestWidgets.h"
#include "TextPictureBox.h"
#include "WidgetBox.h"

#include "Button.h"
#include "FillWidget.h"
#include "TextMenu.h"

#include "pavotest/LogCapture.h"

#include <algorithm>
#include <string>
#include <vector>

using namespace kz_widgets;
using namespace kz_widgets_test;

namespace {

typedef GridContainer::GridDirection Direction;

const Color kNoColor{0, 0, 0, 0};
const Color kWhite{255, 255, 255, 255};

// n values "row:v0" .. for the cell.
void addValues(TextMenu& menu, uint32_t row, uint32_t count, uint32_t column = 0)
{
    for (uint32_t i = 0; i < count; ++i)
        menu.addTextValue(row, column, std::to_string(row) + ":v" + std::to_string(i), false, "", "", kNoColor,
                          TextRenderer::kDefaultFont);
}

void focusRow(TextMenu& menu, uint32_t row)
{
    while (menu.getFocusedRowWithoutOffset() < row)
        menu.selectAndGetNextWidget(GridContainer::kDown, true);
}

std::string reference(const std::string& name)
{
    return std::string(WIDGET_REFERENCES) + "/" + name;
}

} // namespace

class TextMenuTest : public WidgetBox
{
protected:
    // A menu of `rows` grid rows of buttons 300 x 50 without gaps at
    // (200, 100) in a root with a window buffer, over `textRows` x 1 text
    // cells; every cell gets `values` values unless told otherwise.
    Tolvane::SmartPtr<TextMenu> menu(uint32_t rows, uint32_t textRows, uint32_t values = 3)
    {
        Tolvane::SmartPtr<TextMenu> m(new TextMenu(RectSizeI{0, 0}, PointI{200, 100}));
        m->setName("menu");
        m->setTextTableSize(textRows, 1);
        for (uint32_t r = 0; r < textRows; ++r)
            addValues(*m, r, values);
        Tolvane::SmartPtr<Button> cell(new Button(RectSizeI{300, 50}));
        cell->setName("cell");
        m->initGrid(rows, 1, cell, 0, 0, false);
        mRoot = container("root");
        mRoot->addWidget(m);
        mRoot->setBuffer(newWindowBuffer());
        return m;
    }

    void SetUp() override
    {
        WidgetBox::SetUp();
        // Drawn texts look for their font: one not found would be taken
        // as missing for the rest of the process, the pictures included.
        installAssets();
    }

    void TearDown() override
    {
        mRoot = nullptr;   // the tree's buffer goes back while the display service is there
        WidgetBox::TearDown();
    }

    Tolvane::SmartPtr<Container> mRoot;
};

TEST_F(TextMenuTest, ValuesCycleRoundBothEnds)
{
    struct Case {
        uint32_t values;
        std::vector<Direction> moves;
        const char* after;   // the value shown after each move
    };
    const Case cases[] = {
        {3, {GridContainer::kDown, GridContainer::kDown, GridContainer::kDown, GridContainer::kDown}, "0:v1 0:v2 0:v0 0:v1 "},
        {3, {GridContainer::kUp, GridContainer::kUp, GridContainer::kUp}, "0:v2 0:v1 0:v0 "},
        {3, {GridContainer::kRight, GridContainer::kLeft, GridContainer::kLeft}, "0:v1 0:v0 0:v2 "},
        {1, {GridContainer::kDown, GridContainer::kUp}, "0:v0 0:v0 "},
        {3, {GridContainer::kTop, GridContainer::kHome}, "0:v0 0:v0 "},   // no step
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.after);
        Tolvane::SmartPtr<TextMenu> m = menu(4, 4, 0);
        addValues(*m, 0, c.values);
        m->assignTextToCells();
        EXPECT_EQ("0:v0", shown(m->getWidgetAtRowColumn(0, 0)));
        std::string after;
        for (Direction d : c.moves) {
            EXPECT_TRUE(m->cycleTextValue(d));
            after += m->getTextValue(0, 0) + " ";
            EXPECT_EQ(m->getTextValue(0, 0), shown(m->getWidgetAtRowColumn(0, 0)));
        }
        EXPECT_EQ(c.after, after);
    }

    // A label value is shown as a label; the grid's table notes the text
    // without the label flag.
    Tolvane::SmartPtr<TextMenu> m = menu(4, 4, 0);
    m->addTextValue(0, 0, "id_on", true, "[", "]", Color{255, 200, 0, 0}, "");
    m->addTextValue(0, 0, "id_off", true, "", "", kNoColor, "");
    EXPECT_TRUE(m->cycleTextValue(GridContainer::kDown));
    EXPECT_TRUE(m->cycleTextValue(GridContainer::kDown));
    EXPECT_EQ("L:[id_on]", shown(m->getWidgetAtRowColumn(0, 0)));
    EXPECT_FALSE(m->getIsUsingLabel(0, 0));
    Color color = kNoColor;
    std::string font = "x";
    m->getTextValueFontProperties(0, 0, color, font);
    EXPECT_EQ(Color({255, 200, 0, 0}), color);
    EXPECT_EQ("", font);

    // A cell without values: logged, nothing changes.
    pavo_test::LogCapture log;
    EXPECT_FALSE(m->selectAndGetNextWidget(GridContainer::kDown, true) == nullptr);
    EXPECT_EQ(1u, m->getFocusedRow());
    const std::string before = shown(m->getWidgetAtRowColumn(1, 0));
    EXPECT_FALSE(m->cycleTextValue(GridContainer::kDown));
    EXPECT_TRUE(log.contains("No text values in row 1 col 0, nothing to cycle"));
    EXPECT_EQ(before, shown(m->getWidgetAtRowColumn(1, 0)));
    EXPECT_EQ(0u, m->getTextValueList(1, 0)->currentIndex);
}

TEST_F(TextMenuTest, OnlyAnExactMatchBecomesCurrent)
{
    struct Case {
        const char* value;
        bool useLabel;
        const char* pre;
        const char* post;
        bool found;
        uint32_t index;
    };
    const Case cases[] = {
        {"id_a", true, "<", ">", true, 1},
        {"plain", false, "", "", true, 2},
        {"id_a", false, "<", ">", false, 0},   // label flag differs
        {"id_a", true, "", ">", false, 0},     // preLabel differs
        {"id_a", true, "<", "", false, 0},     // postLabel differs
        {"Plain", false, "", "", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        Tolvane::SmartPtr<TextMenu> m = menu(2, 2, 0);
        m->addTextValue(1, 0, "first", false, "", "", kNoColor, "");
        m->addTextValue(1, 0, "id_a", true, "<", ">", kNoColor, "");
        m->addTextValue(1, 0, "plain", false, "", "", kNoColor, "");
        m->assignTextToCells();
        pavo_test::LogCapture log;
        EXPECT_EQ(c.found, m->setTextValue(1, 0, c.value, c.useLabel, c.pre, c.post));
        EXPECT_EQ(c.index, m->getTextValueList(1, 0)->currentIndex);
        EXPECT_EQ(c.found ? c.value : "first", m->getTextValue(1, 0));
        EXPECT_EQ(c.found ? shown(m->getWidgetAtRowColumn(1, 0)) : "first", shown(m->getWidgetAtRowColumn(1, 0)));
        EXPECT_EQ(!c.found, log.contains(std::string("could not find string [value=") + c.value + ", useLabel=" +
                                         (c.useLabel ? "true" : "false") + ", preLabel=" + c.pre +
                                         ", postLabel=" + c.post + "] in cell (1,0)"));
    }

    // Replacing a value does not show it; setting it then finds it.
    Tolvane::SmartPtr<TextMenu> m = menu(2, 2, 2);
    EXPECT_TRUE(m->replaceTextValue(0, 0, "0:v0", "new"));
    EXPECT_FALSE(m->replaceTextValue(0, 0, "none", "x"));
    EXPECT_EQ("0:v0", shown(m->getWidgetAtRowColumn(0, 0)));
    EXPECT_TRUE(m->setTextValue(0, 0, "new", false, "", ""));
    EXPECT_EQ("new", shown(m->getWidgetAtRowColumn(0, 0)));
}

TEST_F(TextMenuTest, DropDownsArePlacedForTheFocusRowAndTheListLength)
{
    struct Case {
        const char* name;
        bool internal;
        bool wrap;
        uint32_t focusRow;
        uint32_t values;
        uint32_t current;
        uint32_t rows;       // the drop-down's grid rows
        int32_t y;           // its place in the menu (cells are 50 high)
        uint32_t focusAt;    // its focused grid row
        bool arrows;
    };
    // Menus of 6 rows.
    const Case cases[] = {
        {"external, 2 values", false, false, 2, 2, 1, 2, 100, 1, false},
        {"external, 7 values", false, false, 2, 7, 5, 4, 100, 3, true},
        {"external, 7 values, first current", false, false, 5, 7, 0, 4, 250, 0, true},
        {"external, 4 values", false, false, 0, 4, 3, 4, 0, 3, false},
        {"internal, off the top", true, false, 1, 5, 2, 5, 0, 2, false},
        {"internal, off the bottom", true, false, 4, 5, 4, 5, 50, 4, false},
        {"internal, centred", true, false, 2, 3, 0, 3, 50, 0, false},
        {"internal, the whole column", true, false, 4, 8, 6, 6, 0, 5, true},
        {"internal, one value", true, false, 3, 1, 0, 1, 150, 0, false},
        // With wrap the focus stays over the cell and the values turn.
        {"internal wrapped", true, true, 4, 5, 0, 5, 50, 3, false},
        {"internal wrapped, whole column", true, true, 1, 8, 7, 6, 0, 1, true},
        {"external wrapped", false, true, 2, 7, 5, 4, 100, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tolvane::SmartPtr<TextMenu> m = menu(6, 6, 0);
        addValues(*m, c.focusRow, c.values);
        m->setDropdownInternal(c.internal);
        m->setAutoWrapDropdown(c.wrap);
        focusRow(*m, c.focusRow);
        const std::string chosen = std::to_string(c.focusRow) + ":v" + std::to_string(c.current);
        ASSERT_TRUE(m->setTextValue(c.focusRow, 0, chosen, false, "", ""));
        Widget* cell = m->getWidgetAtRowColumn(c.focusRow, 0);

        m->expandCurrentFocus();
        ASSERT_TRUE(m->isExpanded());
        TextMenu* d = m->getDropDown();
        ASSERT_NE(nullptr, d);
        EXPECT_EQ(c.rows, d->getRowCount());
        EXPECT_EQ(1u, d->getColumnCount());
        EXPECT_EQ(c.values, d->getNumTextRows());
        EXPECT_EQ(0, d->getParentOrigin().x);
        EXPECT_EQ(c.y, d->getParentOrigin().y);
        EXPECT_EQ(c.focusAt, d->getFocusedRowWithoutOffset());
        // The current value is focused and selected in the drop-down.
        EXPECT_EQ(chosen, d->getFocusedTextValue());
        ASSERT_NE(nullptr, d->getCurrentFocus());
        EXPECT_EQ(chosen, shown(d->getCurrentFocus()));
        EXPECT_TRUE(d->getCurrentFocus()->isSelected());
        EXPECT_EQ(c.wrap, d->isAutoWrapEnabled());
        EXPECT_EQ(c.arrows, d->getUpArrowIcon() != nullptr);
        EXPECT_EQ(c.arrows, d->getDownArrowIcon() != nullptr);
        if (c.arrows) {
            // Copies of ours, placed in the tree root.
            EXPECT_NE(m->getUpArrowIcon(), d->getUpArrowIcon());
            EXPECT_EQ(mRoot.get(), d->getUpArrowIcon()->getParent());
        }
        // Drawn on top; our cell hidden under it, its column disabled, our
        // arrows hidden.
        EXPECT_EQ(d, m->getFocusedChild());
        EXPECT_FALSE(cell->isExposed());
        EXPECT_FALSE(m->getWidgetAtRowColumn((c.focusRow + 1) % 6, 0)->isEnabled());
        EXPECT_FALSE(m->getUpArrowIcon()->isExposed());
        EXPECT_FALSE(m->getDownArrowIcon()->isExposed());

        // Closing without a move keeps the value.
        m->collapseCurrentFocus();
        EXPECT_FALSE(m->isExpanded());
        EXPECT_EQ(chosen, m->getTextValue(c.focusRow, 0));
        EXPECT_TRUE(cell->isExposed());
        EXPECT_TRUE(m->getWidgetAtRowColumn((c.focusRow + 1) % 6, 0)->isEnabled());
        EXPECT_EQ(cell, m->getCurrentFocus());
        if (c.arrows) {
            EXPECT_EQ(nullptr, m->getUpArrowIcon() ? nullptr : m->getUpArrowIcon());
        }
        EXPECT_FALSE(mRoot->findWidget("menu:DropDown"));
    }
}

TEST_F(TextMenuTest, NavigationGoesToTheOpenDropDownAndCollapseCommits)
{
    Tolvane::SmartPtr<TextMenu> m = menu(6, 6, 3);
    addValues(*m, 2, 0);
    m->setTextTableSize(6, 1);
    for (uint32_t r = 0; r < 6; ++r)
        addValues(*m, r, r == 2 ? 7 : 3);
    m->assignTextToCells();
    focusRow(*m, 2);
    Widget* cell = m->getCurrentFocus();
    const PointI cellAt = m->getCurrentFocusOffset();
    EXPECT_EQ(100, cellAt.y);

    m->toggleExpandCollapseCell();
    ASSERT_TRUE(m->isExpanded());
    TextMenu* d = m->getDropDown();
    EXPECT_EQ(d->getCurrentFocus(), m->getCurrentFocus());
    EXPECT_TRUE(m->isFocusTop());
    EXPECT_FALSE(m->isFocusBottom());
    EXPECT_TRUE(m->isFocusHome());
    EXPECT_TRUE(m->isFocusEnd());
    EXPECT_EQ(d->getWidgetAtRowColumn(1, 0), m->getNextWidget(GridContainer::kDown));

    // Five moves down: three rows, then the values scroll.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(d->getCurrentFocus(), m->selectAndGetNextWidget(GridContainer::kDown, true));
    EXPECT_EQ(3u, d->getFocusedRowWithoutOffset());
    EXPECT_EQ(2u, d->getRowOffset());
    EXPECT_EQ("2:v5", d->getFocusedTextValue());
    EXPECT_EQ(PointI({0, 150}).y, m->getCurrentFocusOffset().y);
    // The menu's own focus did not move.
    EXPECT_EQ(2u, m->getFocusedRowWithoutOffset());
    // A page up in the drop-down.
    EXPECT_TRUE(m->scrollTextByPage(GridContainer::kUp));
    EXPECT_EQ("2:v2", d->getFocusedTextValue());
    EXPECT_TRUE(m->selectAndGetNextWidget(GridContainer::kDown, true) != nullptr);
    EXPECT_EQ("2:v3", d->getFocusedTextValue());

    m->toggleExpandCollapseCell();
    EXPECT_FALSE(m->isExpanded());
    EXPECT_EQ("2:v3", m->getTextValue(2, 0));
    EXPECT_EQ(3u, m->getTextValueList(2, 0)->currentIndex);
    EXPECT_EQ("2:v3", shown(cell));
    EXPECT_EQ(cell, m->getCurrentFocus());
    // Moves are the menu's again.
    m->selectAndGetNextWidget(GridContainer::kDown, true);
    EXPECT_EQ(3u, m->getFocusedRowWithoutOffset());
}

TEST_F(TextMenuTest, RefusalsAreLoggedAndLeaveTheMenuAsItWas)
{
    Tolvane::SmartPtr<TextMenu> m = menu(6, 6, 0);
    addValues(*m, 0, 3);
    m->assignTextToCells();
    pavo_test::LogCapture log;

    m->addTextValue(9, 0, "x", false, "", "", kNoColor, "");
    EXPECT_TRUE(log.contains("Position (9,0) is out of bounds (6,1)"));
    EXPECT_EQ(nullptr, m->getTextValueList(0, 1));
    EXPECT_TRUE(log.contains("getIndex failed"));
    EXPECT_FALSE(m->setTextValue(7, 0, "x", false, "", ""));
    EXPECT_TRUE(log.contains("getTextValueList failed"));
    EXPECT_EQ("", m->getTextValue(3, 0));

    // Expanding twice.
    m->expandCurrentFocus();
    TextMenu* open = m->getDropDown();
    ASSERT_NE(nullptr, open);
    m->expandCurrentFocus();
    EXPECT_TRUE(log.contains("already expanded"));
    EXPECT_EQ(open, m->getDropDown());
    m->collapseCurrentFocus();

    // Collapsing a closed menu only says so, at noise level.
    ASSERT_EQ(1, logging_set_level("kzwidgets/TextMenu", 6));
    m->collapseCurrentFocus();
    EXPECT_TRUE(log.contains("already collapsed"));
    logging_set_level("kzwidgets/TextMenu", 5);

    // A cell without values does not open, and our arrows stay hidden
    // until the grid next looks at them.
    m->scrollText(GridContainer::kDown, 0);
    focusRow(*m, 3);
    m->expandCurrentFocus();
    EXPECT_TRUE(log.contains("No values for this cell"));
    EXPECT_FALSE(m->isExpanded());
    EXPECT_TRUE(m->getCurrentFocus()->isExposed());
    EXPECT_FALSE(m->getDownArrowIcon()->isExposed());
    m->checkArrowIconsExposure();
    EXPECT_FALSE(m->getDownArrowIcon()->isExposed());   // six rows in six: nothing below

    // The drop-down's value gone from the list by the time it is committed:
    // it closes all the same, and the cell keeps its value.
    Tolvane::SmartPtr<TextMenu> n = menu(6, 6, 3);
    n->expandCurrentFocus();
    n->selectAndGetNextWidget(GridContainer::kDown, true);
    ASSERT_TRUE(n->replaceTextValue(0, 0, "0:v1", "renamed"));
    n->collapseCurrentFocus();
    EXPECT_TRUE(log.contains(
        "cell (0,0) does not contain text value [value=0:v1, useLabel=false, preLabel=, postLabel=]"));
    EXPECT_FALSE(n->isExpanded());
    EXPECT_EQ("0:v0", n->getTextValue(0, 0));
    EXPECT_EQ("0:v0", shown(n->getCurrentFocus()));
}

TEST_F(TextMenuTest, ExpandMarksFollowTheFocusAndGradientsShowHiddenRows)
{
    // Four rows of 50 over six text rows.
    Tolvane::SmartPtr<TextMenu> m = menu(4, 6, 5);
    m->setDropdownInternal(true);
    Tolvane::SmartPtr<Icon> up(new Icon(RectSizeI{20, 10}, PointI{140, -20}));
    Tolvane::SmartPtr<Icon> down(new Icon(RectSizeI{20, 10}, PointI{140, 60}));
    m->setUpDownExpandIcons(up, down);
    EXPECT_EQ(m.get(), up->getParent());
    Tolvane::SmartPtr<Icon> top(new Icon(RectSizeI{300, 20}, PointI{0, -30}));
    Tolvane::SmartPtr<Icon> bottom(new Icon(RectSizeI{300, 20}, PointI{0, 200}));
    m->setUpBottomGradientIcons(top, bottom);
    const auto at = [](Icon* icon) {
        return std::to_string(icon->getParentOrigin().x) + "," + std::to_string(icon->getParentOrigin().y);
    };
    const auto gradients = [&]() {
        return std::string(top->isExposed() ? "T" : "-") + (bottom->isExposed() ? "B" : "-");
    };

    // The marks keep their offsets from the focused cell.
    focusRow(*m, 1);
    mRoot->draw();
    EXPECT_EQ("140,30", at(up));
    EXPECT_EQ("140,110", at(down));
    EXPECT_EQ("-B", gradients());
    EXPECT_EQ(up->getAssignedBuffer(), m->getAssignedBuffer());

    // Open (five values in four rows: the whole column) they sit half
    // their height off the drop-down, and the gradients go.
    m->expandCurrentFocus();
    ASSERT_TRUE(m->isExpanded());
    EXPECT_EQ(0, m->getDropDown()->getParentOrigin().y);
    mRoot->draw();
    EXPECT_EQ("140,-15", at(up));
    EXPECT_EQ("140,205", at(down));
    EXPECT_EQ("--", gradients());
    m->collapseCurrentFocus();

    // Scrolled to the end: text above, none below.
    m->scrollText(GridContainer::kBottom, 1);
    focusRow(*m, 3);
    mRoot->draw();
    EXPECT_EQ("T-", gradients());
    EXPECT_EQ("140,130", at(up));
    m->scrollText(GridContainer::kUp, 1);
    mRoot->draw();
    EXPECT_EQ("TB", gradients());

    // A hidden menu shows its open drop-down no more than its cells.
    m->expandCurrentFocus();
    m->hide();
    EXPECT_FALSE(m->getDropDown()->isExposed());
    m->expose();
    EXPECT_TRUE(m->getDropDown()->isExposed());

    // Marks let go of a menu that goes.
    m->collapseCurrentFocus();
    mRoot->removeWidget(m);
    m = nullptr;
    EXPECT_EQ(nullptr, up->getParent());
    EXPECT_EQ(nullptr, bottom->getParent());
}

TEST_F(TextMenuTest, TheLastReleaseOfAnOpenMenuCommitsFirst)
{
    Tolvane::SmartPtr<TextMenu> m = menu(6, 6, 4);
    focusRow(*m, 1);
    Tolvane::SmartPtr<Widget> cell(m->getCurrentFocus());   // outlives the menu
    m->expandCurrentFocus();
    m->selectAndGetNextWidget(GridContainer::kDown, true);
    m->selectAndGetNextWidget(GridContainer::kDown, true);
    EXPECT_EQ("1:v0", shown(cell));
    mRoot->removeWidget(m);
    pavo_test::LogCapture log;
    m = nullptr;
    EXPECT_TRUE(log.contains("collapsed cell (1,0) on [1:v2]"));
    EXPECT_EQ("1:v2", shown(cell));
    // The drop-down's arrows left the root with it.
    EXPECT_EQ(nullptr, mRoot->getFirstWidget());
}

TEST_F(TextMenuTest, ClonesHaveListsOfTheirOwnAndStartCollapsed)
{
    Tolvane::SmartPtr<TextMenu> m = menu(4, 6, 0);
    for (uint32_t r = 0; r < 6; ++r) {
        m->addTextValue(r, 0, "id_one", true, "", "", kNoColor, "");
        m->addTextValue(r, 0, "id_two", true, "(", ")", kNoColor, "");
        m->addTextValue(r, 0, "three", false, "", "", Color{255, 0, 255, 0}, "");
    }
    m->assignTextToCells();
    Tolvane::SmartPtr<Icon> upExpand(new Icon(RectSizeI{20, 10}, PointI{140, -20}));
    Tolvane::SmartPtr<Icon> downExpand(new Icon(RectSizeI{20, 10}, PointI{140, 60}));
    m->setUpDownExpandIcons(upExpand, downExpand);
    m->setDropdownInternal(true);
    m->cycleTextValue(GridContainer::kDown);   // row 0: the label with texts around it
    m->scrollText(GridContainer::kDown, 2);

    Tolvane::SmartPtr<TextMenu> copy(m->clone());
    EXPECT_TRUE(copy->isDropdownInternal());
    EXPECT_EQ(2u, copy->getRowOffset());
    for (uint32_t r = 0; r < 6; ++r) {
        SCOPED_TRACE(r);
        ASSERT_NE(m->getTextValueList(r, 0), copy->getTextValueList(r, 0));
        EXPECT_EQ(3u, copy->getTextValueList(r, 0)->values.size());
        EXPECT_EQ(m->getTextValue(r, 0), copy->getTextValue(r, 0));
    }
    EXPECT_EQ("id_two", copy->getTextValue(0, 0));
    EXPECT_EQ(shown(m->getWidgetAtRowColumn(1, 0)), shown(copy->getWidgetAtRowColumn(1, 0)));
    ASSERT_NE(nullptr, copy->getUpExpandIcon());
    EXPECT_NE(upExpand.get(), copy->getUpExpandIcon());
    EXPECT_EQ(copy.get(), copy->getUpExpandIcon()->getParent());

    // Neither sees the other's changes.
    copy->cycleTextValue(GridContainer::kDown);   // its focus shows text row 2
    EXPECT_EQ("id_two", copy->getTextValue(2, 0));
    EXPECT_EQ("id_one", m->getTextValue(2, 0));
    m->replaceTextValue(3, 0, "three", "changed");
    EXPECT_EQ("three", copy->getTextValueList(3, 0)->values[2].value);

    // A copy of an open menu is closed, its cells as they were before the
    // opening, and the source's drop-down works on.
    m->expandCurrentFocus();
    ASSERT_TRUE(m->isExpanded());
    Tolvane::SmartPtr<TextMenu> closed(m->clone());
    EXPECT_FALSE(closed->isExpanded());
    EXPECT_EQ(nullptr, closed->findWidget("menu:DropDown"));
    EXPECT_EQ(4u, closed->getRowCount());
    EXPECT_TRUE(closed->getCurrentFocus()->isExposed());
    EXPECT_TRUE(closed->getWidgetAtRowColumn(1, 0)->isEnabled());
    EXPECT_EQ(m->getTextValue(2, 0), closed->getTextValue(2, 0));
    closed->expandCurrentFocus();
    closed->selectAndGetNextWidget(GridContainer::kDown, true);
    closed->collapseCurrentFocus();
    m->collapseCurrentFocus();
    EXPECT_NE(m->getTextValue(2, 0), closed->getTextValue(2, 0));
}

// Every order of letting go of a root, a panel in it and an open menu in
// the panel (its drop-down's arrows in the root); the sanitizers see any
// access to what was freed, and the cell held outside shows the commit.
TEST_F(TextMenuTest, AnOpenMenuInsideATreeIsLetGoInEveryOrder)
{
    std::vector<int> order = {0, 1, 2};
    int runs = 0;
    do {
        SCOPED_TRACE(std::to_string(order[0]) + std::to_string(order[1]) + std::to_string(order[2]));
        Tolvane::SmartPtr<Container> root = container("root");
        Tolvane::SmartPtr<Container> panel = container("panel", RectSizeI{800, 600}, PointI{10, 10});
        Tolvane::SmartPtr<TextMenu> m(new TextMenu(RectSizeI{0, 0}, PointI{10, 100}));
        m->setTextTableSize(6, 1);
        for (uint32_t r = 0; r < 6; ++r)
            addValues(*m, r, 7);
        Tolvane::SmartPtr<Button> button(new Button(RectSizeI{300, 50}));
        m->initGrid(6, 1, button, 0, 0, false);
        panel->addWidget(m);
        root->addWidget(panel);
        root->setBuffer(newWindowBuffer());
        Tolvane::SmartPtr<Widget> cell(m->getCurrentFocus());
        m->expandCurrentFocus();
        ASSERT_NE(nullptr, m->getDropDown()->getUpArrowIcon());
        ASSERT_EQ(root.get(), m->getDropDown()->getUpArrowIcon()->getParent());
        m->selectAndGetNextWidget(GridContainer::kDown, true);
        for (int which : order) {
            if (which == 0)
                root = nullptr;
            else if (which == 1)
                panel = nullptr;
            else
                m = nullptr;
        }
        EXPECT_EQ("0:v1", shown(cell));
        ++runs;
    } while (std::next_permutation(order.begin(), order.end()));
    EXPECT_EQ(6, runs);
}

// A clone, of a closed or an open menu, left unplaced or placed in a tree of
// its own, takes nothing of its source's tree: every order of letting go of
// the source's root, the source, the clone and the clone's root leaves the
// sanitizers nothing freed to see, and the placed clone's arrows are in its
// own root.
TEST_F(TextMenuTest, AClonesAndItsSourcesTreesAreLetGoInEveryOrder)
{
    int runs = 0;
    for (const bool open : {false, true}) {
        for (const bool placed : {false, true}) {
            std::vector<int> order = {0, 1, 2, 3};
            do {
                SCOPED_TRACE(std::string(open ? "open" : "closed") + (placed ? " placed " : " unplaced ") +
                             std::to_string(order[0]) + std::to_string(order[1]) + std::to_string(order[2]) +
                             std::to_string(order[3]));
                Tolvane::SmartPtr<Container> root = container("root");
                Tolvane::SmartPtr<TextMenu> m(new TextMenu(RectSizeI{0, 0}, PointI{10, 100}));
                m->setTextTableSize(6, 1);
                for (uint32_t r = 0; r < 6; ++r)
                    addValues(*m, r, 7);
                Tolvane::SmartPtr<Button> button(new Button(RectSizeI{300, 50}));
                m->initGrid(4, 1, button, 0, 0, false);
                root->addWidget(m);
                root->setBuffer(newWindowBuffer());
                if (open)
                    m->expandCurrentFocus();
                Tolvane::SmartPtr<TextMenu> copy(m->clone());
                EXPECT_EQ(nullptr, copy->getParent());
                Tolvane::SmartPtr<Container> copyRoot;
                if (placed) {
                    copyRoot = container("copyRoot");
                    copyRoot->addWidget(copy);
                    copyRoot->setBuffer(newWindowBuffer());
                    copy->setParentOrigin(PointI{10, 200});
                    EXPECT_EQ(copyRoot.get(), copy->getDownArrowIcon()->getParent());
                }
                for (int which : order) {
                    if (which == 0)
                        root = nullptr;
                    else if (which == 1)
                        m = nullptr;
                    else if (which == 2)
                        copy = nullptr;
                    else
                        copyRoot = nullptr;
                }
                ++runs;
            } while (std::next_permutation(order.begin(), order.end()));
        }
    }
    EXPECT_EQ(96, runs);
}

class TextMenuPictureTest : public TextPictureBox
{
};

// Six rows of framed buttons; the third is open on an external drop-down
// of seven values, four shown from the cell down, scrolled by two, with
// the menu's arrows copied above and below it and the expand marks by it.
TEST_F(TextMenuPictureTest, AnOpenDropDownOverASixRowMenu)
{
    for (const bool hd : {true, false}) {
        SCOPED_TRACE(hd ? "1920x1080" : "1280x720");
        useWindowSize(hd);
        Tolvane::SmartPtr<Container> root = container("root");
        // An opaque backdrop under everything: the arrows, children of the
        // root at the bottom of its draw list, show because their grid
        // draws them over it.
        Tolvane::SmartPtr<FillWidget> backdrop(new FillWidget(RectSizeI{1920, 1080}));
        backdrop->setFillColor(Color{255, 10, 20, 40});
        root->addWidget(backdrop);
        Tolvane::SmartPtr<TextMenu> m(new TextMenu(RectSizeI{0, 0}, PointI{600, 220}));
        m->setName("menu");
        m->setTextTableSize(6, 1);
        for (uint32_t r = 0; r < 6; ++r)
            for (uint32_t v = 0; v < (r == 2 ? 7u : 2u); ++v)
                m->addTextValue(r, 0, "Choice " + std::to_string(r + 1) + std::string(1, char('A' + v)), false,
                                "", "", v == 3 ? Color{255, 255, 200, 0} : kNoColor, TextRenderer::kDefaultFont);
        Tolvane::SmartPtr<Button> cell(new Button(RectSizeI{600, 90}));
        cell->loadIconAsset("frame.png", pavo_rendering::IImageDecoder::kImageTypePNG);
        cell->setFontSize(48);
        cell->setFontColor(kWhite);
        cell->setTextLeftMargin(30);
        m->initGrid(6, 1, cell, 10, 0, false);
        Tolvane::SmartPtr<Icon> upMark(new Icon(RectSizeI{32, 16}, PointI{620, 10}));
        upMark->loadIconAsset("arrow_up.png", pavo_rendering::IImageDecoder::kImageTypePNG);
        Tolvane::SmartPtr<Icon> downMark(new Icon(RectSizeI{32, 16}, PointI{620, 64}));
        downMark->loadIconAsset("arrow_down.png", pavo_rendering::IImageDecoder::kImageTypePNG);
        m->setUpDownExpandIcons(upMark, downMark);
        root->addWidget(m);
        focusRow(*m, 2);
        ASSERT_TRUE(m->setTextValue(2, 0, "Choice 3D", false, "", ""));   // in its own colour
        m->expandCurrentFocus();
        ASSERT_TRUE(m->isExpanded());
        m->selectAndGetNextWidget(GridContainer::kDown, true);
        m->selectAndGetNextWidget(GridContainer::kDown, true);
        ASSERT_EQ("Choice 3F", m->getDropDown()->getFocusedTextValue());

        const Picture picture = drawTree(*root);
        ASSERT_EQ(hd ? 1920u : 1280u, picture.width());
        EXPECT_TRUE(matchesReference(picture, reference(hd ? "textmenu_dropdown_1920x1080.png"
                                                           : "textmenu_dropdown_1280x720.png"),
                                     2));
        // The drop-down's arrows are drawn in the root, above and below it.
        TextMenu* d = m->getDropDown();
        ASSERT_NE(nullptr, d->getUpArrowIcon());
        EXPECT_TRUE(d->getUpArrowIcon()->isExposed());
        EXPECT_TRUE(d->getDownArrowIcon()->isExposed());
        const auto px = [&](int32_t x, int32_t y) {
            return picture.at(uint32_t(x * int64_t(picture.width()) / 1920),
                              uint32_t(y * int64_t(picture.height()) / 1080));
        };
        const PointI upAt = d->getUpArrowIcon()->getAbsoluteOrigin();
        EXPECT_EQ(kWhite, px(upAt.x + 20, upAt.y + 27));
        const PointI downAt = d->getDownArrowIcon()->getAbsoluteOrigin();
        EXPECT_EQ(kWhite, px(downAt.x + 20, downAt.y + 2));
        root->setBuffer(nullptr);
    }
}

// Text boxes: the border inset and its limits, the colours of the focused
// and disabled states (and the damage a state change makes), the lines a
// scrollable box shows by direction and amount, and the scroll mark's
// length and place, with a font of fixed advances that notes each string
// drawn with its colour.

#include "TestWidgets.h"
#include "WidgetBox.h"
#include "WidgetGeometry.h"

#include "Button.h"
#include "TextBox.h"
#include "TextBoxScrollBar.h"
#include "TextBoxScrollable.h"
#include "TextRendererHelper.h"

#include "IFontManager.h"
#include "kz/Supports.h"

#include <memory>
#include <string>
#include <vector>

using namespace kz_widgets;
using namespace kz_widgets_test;

namespace {

// Every character 10 pixels wide; lines lineSpace high, so a line takes
// lineSpace + lineSpace / 8. Notes "text@x,y" for each string drawn, and
// the colour of the last one.
class NotingFont final : public pavo_rendering::IFont
{
public:
    // The line space drives the pitch the tests rely on: 16 gives 16 + 16 / 8 = 18 pixels a line,
    // 32 gives 32 + 4 = 36, and 0 gives a pitch of 0.
    int lineSpace = 16;
    // Returned as the result of getLineSpace; false makes the font report a failure, although the
    // space is still written.
    bool lineSpaceKnown = true;
    // Grows by one entry for each string rendered, so its size tells whether a draw rendered text
    // or reused a cache. Nothing here empties it; a test clears it when it wants to count from
    // zero.
    std::vector<std::string> drawn;
    Color lastColor{0, 0, 0, 0};

    bool getLineSpace(int& space) override
    {
        space = lineSpace;
        return lineSpaceKnown;
    }
    bool getStringSize(const std::wstring& text, RectSizeI& size, int& ascent) override
    {
        size = RectSizeI{int32_t(text.size()) * 10, 16};
        ascent = 12;
        return true;
    }
    bool getFittingLength(const std::wstring& text, uint32_t start, int maxWidth, int& width,
                          uint32_t& count) override
    {
        // A start at or past the end leaves 0 characters; a plain subtraction would wrap round to
        // a huge unsigned count.
        const uint32_t left = start < text.size() ? uint32_t(text.size()) - start : 0;
        // With 10 characters left and maxWidth 45, 45 / 10 = 4 fit and the width is 40. A zero or
        // negative maxWidth fits nothing, and has to be caught before the cast, which would turn a
        // negative quotient into a large number.
        count = maxWidth > 0 ? std::min<uint32_t>(left, uint32_t(maxWidth / 10)) : 0;
        width = int(count) * 10;
        return true;
    }
    bool drawString(IGraphicsBuffer*, const std::wstring& text, Color color, Point baseline,
                    pavo_rendering::EdgeType, Color) override
    {
        // Copies each wide character into a char, which is enough for the plain ASCII strings
        // these tests draw.
        drawn.push_back(std::string(text.begin(), text.end()) + "@" + std::to_string(baseline.x) + "," +
                        std::to_string(baseline.y));
        lastColor = color;
        return true;
    }
    void setScaling(int, int) override {}
};

// Answers every font name and size with the one noting font, so whatever a widget asks for, its
// strings end up in the log the test holds.
class NotingFonts final : public KZCOM::Supports<pavo_rendering::IFontManager>
{
public:
    explicit NotingFonts(NotingFont* font) : mFont(font) {}
    pavo_rendering::IFont* findFont(const std::string&, double) override { return mFont.get(); }

private:
    Tolvane::SmartPtr<NotingFont> mFont;
};

// "L0\nL1\n..." with count lines.
std::string numberedLines(int count)
{
    std::string text;
    // Only lines after the first get a newline in front, so the text has exactly count lines and
    // no empty one at the end: 3 gives "L0", "L1" and "L2", and 0 gives an empty text.
    for (int i = 0; i < count; ++i)
        text += (i ? "\nL" : "L") + std::to_string(i);
    return text;
}

const Color kFill{255, 20, 20, 20};
const Color kFillFocused{255, 40, 80, 160};
const Color kFillDisabled{255, 60, 60, 60};
// No test here sets a font colour, so this is also the colour expected of a box left at its
// default.
const Color kWhite{255, 255, 255, 255};
const Color kYellow{255, 250, 220, 60};
const Color kGrey{255, 128, 128, 128};

} // namespace

// Sets up what text needs to be drawn without real fonts: the noting font behind the font manager
// service, the helper shared by all text renderers, and a root with a buffer, so that a test can
// call mRoot->draw() directly.
class TextBoxTest : public WidgetBox
{
protected:
    void SetUp() override
    {
        WidgetBox::SetUp();
        installAssets();
        mFont = new NotingFont();
        mFonts = new NotingFonts(mFont);
        // If this assertion fails, gtest skips the test body but still calls TearDown, which then
        // runs with mHelper and mRoot unset.
        ASSERT_EQ(KZCOM::kOk, KZCOM::getComponentManager()->registerService("KZFontManager", mFonts.get()));
        mHelper.reset(new TextRendererHelper());
        TextRenderer::setTextRendererHelper(mHelper.get());
        mRoot = container("root");
        mRoot->setBuffer(newWindowBuffer());   // 1920 x 1080: canvas units are pixels
    }

    void TearDown() override
    {
        // The root lets go of its widgets first, while the helper and the font service are still
        // in place.
        mRoot = nullptr;
        // TextRenderer holds a plain pointer to the helper, so it is cleared before the helper is
        // deleted; the other order would leave it dangling for a moment.
        TextRenderer::setTextRendererHelper(nullptr);
        mHelper.reset();
        KZCOM::getComponentManager()->unregisterService("KZFontManager");
        WidgetBox::TearDown();
    }

    // A top-left aligned scrollable box in the root, 400 wide: at the
    // font's 18-pixel pitch, 100 high shows five lines.
    Tolvane::SmartPtr<TextBoxScrollable> scrollable(int lines, int32_t height = 100)
    {
        Tolvane::SmartPtr<TextBoxScrollable> box(new TextBoxScrollable(RectSizeI{400, height}, PointI{100, 100}));
        box->setName("lines");
        box->setVerticalAlign(TextRenderer::VAlignType::Top);
        box->setHorizontalAlign(TextRenderer::HAlignType::Left);
        // The root keeps the box after the caller's pointer is gone, so calling this again in one
        // test puts a further box of the same name at the same place, and all of them are drawn.
        mRoot->addWidget(box);
        box->setText(numberedLines(lines));
        return box;
    }

    std::unique_ptr<TextRendererHelper> mHelper;
    Tolvane::SmartPtr<NotingFont> mFont;
    Tolvane::SmartPtr<NotingFonts> mFonts;
    Tolvane::SmartPtr<Container> mRoot;
};

TEST_F(TextBoxTest, TheBorderInsetsTheTextWithinHalfTheSmallerSide)
{
    const Color red{255, 200, 0, 0};
    const Color none{0, 0, 0, 0};
    struct Case {
        const char* what;
        bool widthFirst;
        Color color;
        int32_t width;
        bool enabled;
        // The width is limited from above only: half the smaller side of 60 x 80 is 30, so 50
        // becomes 30, while -4 is kept as given and merely turns no border on.
        int32_t keptWidth;
        // The inset is taken off both sides: a width of 5 leaves 60 - 10 = 50 by 80 - 10 = 70, and
        // the limit of 30 leaves 0 by 20, never a negative size.
        RectI textArea;
    };
    const Case cases[] = {
        {"colour then width", false, red, 5, true, 5, RectI{5, 5, 50, 70}},
        {"width then colour", true, red, 5, true, 5, RectI{5, 5, 50, 70}},
        {"wider than half the width", false, red, 50, true, 30, RectI{30, 30, 0, 20}},
        {"transparent black: no border", false, none, 50, false, 30, RectI{0, 0, 60, 80}},
        {"no width", false, red, 0, false, 0, RectI{0, 0, 60, 80}},
        {"negative width", false, red, -4, false, -4, RectI{0, 0, 60, 80}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Tolvane::SmartPtr<TextBox> box(new TextBox(RectSizeI{60, 80}));
        // A border needs both a colour and a positive width to come on, so both orders are tried:
        // whichever setter comes last has to notice that the other half is already there.
        if (c.widthFirst) {
            box->setBorderWidth(c.width);
            box->setBorderColor(c.color);
        } else {
            box->setBorderColor(c.color);
            box->setBorderWidth(c.width);
        }
        EXPECT_EQ(c.enabled, box->isBorderEnabled());
        EXPECT_EQ(c.keptWidth, box->getBorderWidth());
        EXPECT_EQ(c.textArea, box->getTextBoundingBox());
    }

    // Once on, the border stays on; a width of 0 then insets nothing.
    Tolvane::SmartPtr<TextBox> box(new TextBox(RectSizeI{60, 80}));
    box->setBorderColor(red);
    box->setBorderWidth(10);
    // In the table this colour keeps a border from coming on; set after the border is on, it must
    // not turn it off.
    box->setBorderColor(none);
    box->setBorderWidth(0);
    EXPECT_TRUE(box->isBorderEnabled());
    EXPECT_EQ((RectI{0, 0, 60, 80}), box->getTextBoundingBox());
}

TEST_F(TextBoxTest, StateColoursFillAndWriteTheBoxDisabledFirst)
{
    struct Case {
        const char* what;
        bool focused;
        bool disabled;
        Color fill;
        Color text;
    };
    const Case cases[] = {
        {"plain", false, false, kFill, kWhite},
        {"focused", true, false, kFillFocused, kYellow},
        {"disabled", false, true, kFillDisabled, kGrey},
        {"disabled wins over focused", true, true, kFillDisabled, kGrey},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Tolvane::SmartPtr<Container> root = container("root");
        // Added before the box so that the box does not get the focus by being the only child;
        // without it the plain case would show the focused colours.
        Tolvane::SmartPtr<Probe> other = probe("other", nullptr, RectSizeI{10, 10}, PointI{0, 0});
        Tolvane::SmartPtr<TextBox> box(new TextBox(RectSizeI{200, 60}, PointI{100, 100}));
        box->setName("box");
        box->setFillColor(kFill);
        box->setHighlightBackgroundColor(kFillFocused);
        box->setDisabledBackgroundColor(kFillDisabled);
        box->setHighlightFontColor(kYellow);
        box->setDisabledFontColor(kGrey);
        box->setText("OK");
        root->addWidget(other);
        root->addWidget(box);
        // The last case passes through both calls, so the box is selected and then disabled, and
        // the disabled colours must win for the fill and the text alike.
        if (c.focused)
            box->select();
        if (c.disabled)
            box->disableWidget();
        mFont->drawn.clear();
        const Picture picture = drawTree(*root);
        EXPECT_TRUE(allPixelsAre(picture, Rect{100, 100, 200, 4}, c.fill));
        ASSERT_EQ(1u, mFont->drawn.size());
        EXPECT_EQ(c.text, mFont->lastColor);
    }
}

TEST_F(TextBoxTest, AStateChangeRendersTheTextAgainOnlyWhenItsColourChanges)
{
    Tolvane::SmartPtr<Probe> other = probe("other", nullptr, RectSizeI{10, 10}, PointI{0, 0});
    Tolvane::SmartPtr<TextBox> box(new TextBox(RectSizeI{200, 60}, PointI{100, 100}));
    box->setName("box");
    box->setText("OK");
    mRoot->addWidget(other);
    mRoot->addWidget(box);
    mRoot->draw();
    // The log is not cleared in this test, so each count below is the total of renderings so far:
    // a number that stays the same means the cache was used.
    ASSERT_EQ(1u, mFont->drawn.size());
    EXPECT_EQ(kWhite, mFont->lastColor);

    mRoot->draw();   // unchanged: blended from the cache
    EXPECT_EQ(1u, mFont->drawn.size());

    // The focus changes the state here but not the colour written, so selecting the box must not
    // cost a rendering.
    box->setHighlightFontColor(kWhite);   // the same as the font colour
    box->select();
    mRoot->draw();
    EXPECT_EQ(1u, mFont->drawn.size());

    box->setHighlightFontColor(kYellow);   // focused: damaged at once
    mRoot->draw();
    ASSERT_EQ(2u, mFont->drawn.size());
    EXPECT_EQ(kYellow, mFont->lastColor);

    box->deselect();
    // Moves the focus to the other child, so the box goes back to its plain font colour.
    other->select();
    mRoot->draw();
    ASSERT_EQ(3u, mFont->drawn.size());
    EXPECT_EQ(kWhite, mFont->lastColor);

    box->setDisabledFontColor(kGrey);   // enabled: nothing to render again
    mRoot->draw();
    EXPECT_EQ(3u, mFont->drawn.size());
    box->disableWidget();
    mRoot->draw();
    ASSERT_EQ(4u, mFont->drawn.size());
    EXPECT_EQ(kGrey, mFont->lastColor);
    // The focus is still on the other child, so the enabled box returns to white, not to the
    // highlight colour.
    box->enableWidget();
    mRoot->draw();
    ASSERT_EQ(5u, mFont->drawn.size());
    EXPECT_EQ(kWhite, mFont->lastColor);
}

TEST_F(TextBoxTest, ACloneKeepsTheColoursAndBorderAndRendersItsOwnCache)
{
    Tolvane::SmartPtr<TextBox> box(new TextBox(RectSizeI{200, 60}, PointI{100, 100}));
    box->setName("box");
    box->setHighlightFontColor(kYellow);
    box->setBorderColor(kGrey);
    box->setBorderWidth(8);
    box->setText("OK");
    mRoot->addWidget(box);
    mRoot->draw();
    ASSERT_NE(nullptr, box->getRenderCache());

    Tolvane::SmartPtr<TextBox> copy(box->clone());
    // A border of 8 on each side leaves 200 - 16 = 184 by 60 - 16 = 44.
    EXPECT_EQ((RectI{8, 8, 184, 44}), copy->getTextBoundingBox());
    // The original has a cache by now, but the copy must start without one and render its own at
    // its first draw.
    EXPECT_EQ(nullptr, copy->getRenderCache());
    std::wstring text;
    copy->getText(text);
    EXPECT_EQ(L"OK", text);
    Tolvane::SmartPtr<Container> root = container("copy root");
    root->addWidget(copy);   // the only child: focused
    mFont->drawn.clear();
    drawTree(*root);
    ASSERT_EQ(1u, mFont->drawn.size());
    EXPECT_EQ(kYellow, mFont->lastColor);
    EXPECT_NE(box->getRenderCache(), copy->getRenderCache());
}

TEST_F(TextBoxTest, TheFirstVisibleLineMovesByDirectionAndAmount)
{
    Tolvane::SmartPtr<TextBoxScrollable> box = scrollable(12);
    ASSERT_EQ(12u, box->getTextLineCount());
    ASSERT_EQ(5u, box->getMaxDisplayLines());
    struct Step {
        GridContainer::GridDirection direction;
        uint32_t amount;
        bool moved;
        uint32_t first;
    };
    // The steps run on one box, each starting where the last one ended. With 12 lines and 5 shown,
    // the first line can be at most 12 - 5 = 7, so down by 10 from 3 stops at 7 and up by 9 from 5
    // stops at 0. The result is true only if the line changed; top and bottom move even with an
    // amount of 0, and the sideways, home and end directions do nothing.
    const Step steps[] = {
        {GridContainer::kUp, 1, false, 0},     {GridContainer::kDown, 3, true, 3},
        {GridContainer::kDown, 10, true, 7},   {GridContainer::kDown, 1, false, 7},
        {GridContainer::kBottom, 1, false, 7}, {GridContainer::kUp, 2, true, 5},
        {GridContainer::kUp, 9, true, 0},      {GridContainer::kBottom, 0, true, 7},
        {GridContainer::kLeft, 1, false, 7},   {GridContainer::kRight, 1, false, 7},
        {GridContainer::kHome, 1, false, 7},   {GridContainer::kEnd, 1, false, 7},
        {GridContainer::kTop, 0, true, 0},     {GridContainer::kTop, 0, false, 0},
    };
    int i = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE("step " + std::to_string(i++));
        EXPECT_EQ(s.moved, box->scrollTextBox(s.direction, s.amount));
        EXPECT_EQ(s.first, box->getFirstVisibleLine());
    }

    // Drawn from the first visible line on, a pitch apart below the top.
    box->scrollTextBox(GridContainer::kDown, 3);
    mFont->drawn.clear();
    mRoot->draw();
    // The box lies at 100,100, yet the baselines count from its own corner: 18 for the first line
    // shown, then 18 more for each, up to 5 * 18 = 90.
    EXPECT_EQ((std::vector<std::string>{"L3@0,18", "L4@0,36", "L5@0,54", "L6@0,72", "L7@0,90"}), mFont->drawn);

    // A shorter text pulls the first line back into range.
    box->scrollTextBox(GridContainer::kBottom, 0);
    box->setText(numberedLines(8));
    // The first line was 7; eight lines allow at most 8 - 5 = 3. Two lines fit entirely, which
    // brings it to 0.
    EXPECT_EQ(3u, box->getFirstVisibleLine());
    box->setText(numberedLines(2));
    EXPECT_EQ(0u, box->getFirstVisibleLine());
}

TEST_F(TextBoxTest, ATextThatFitsDoesNotScroll)
{
    Tolvane::SmartPtr<TextBoxScrollable> box = scrollable(4);
    // Four lines with room for five leave nothing to scroll; the difference of 4 - 5 has to count
    // as 0 and not wrap round.
    for (GridContainer::GridDirection d : {GridContainer::kDown, GridContainer::kBottom, GridContainer::kUp}) {
        SCOPED_TRACE(int(d));
        EXPECT_FALSE(box->scrollTextBox(d, 2));
        EXPECT_EQ(0u, box->getFirstVisibleLine());
    }
}

TEST_F(TextBoxTest, NoLineSpaceOrNoHeightShowsNoLinesAndDividesByNothing)
{
    {
        SCOPED_TRACE("no height");
        Tolvane::SmartPtr<TextBoxScrollable> box = scrollable(12, 0);
        EXPECT_EQ(0u, box->getMaxDisplayLines());
        EXPECT_TRUE(box->scrollTextBox(GridContainer::kBottom, 0));
        // With no lines shown the limit is 12 - 0 = 12, one past the last line's index of 11, so
        // the draw that follows starts beyond the text and has to cope with it.
        EXPECT_EQ(12u, box->getFirstVisibleLine());
        mRoot->draw();
    }
    // Makes the pitch 0, which would be the divisor when working out how many lines fit in the
    // height.
    mFont->lineSpace = 0;
    {
        SCOPED_TRACE("line space 0");
        Tolvane::SmartPtr<TextBoxScrollable> box = scrollable(12);
        EXPECT_EQ(0u, box->getMaxDisplayLines());
        mFont->drawn.clear();
        mRoot->draw();
        EXPECT_TRUE(mFont->drawn.empty());
    }
    mFont->lineSpaceKnown = false;
    {
        SCOPED_TRACE("line space unknown");
        Tolvane::SmartPtr<TextBoxScrollable> box = scrollable(12);
        EXPECT_EQ(0u, box->getMaxDisplayLines());
        EXPECT_TRUE(logged(0, "Failed to get line space from font!"));
        mRoot->draw();
        // The log has not been cleared since the block before, and the boxes of the earlier blocks
        // are drawn along with this one, so none of them may have rendered a string.
        EXPECT_TRUE(mFont->drawn.empty());
    }
}

TEST_F(TextBoxTest, TheScrollMarkIsTheShownShareOfTheLinesAtTheFirstLinesPlace)
{
    mFont->lineSpace = 32;   // a 36-pixel pitch: five lines in 200
    Tolvane::SmartPtr<TextBoxScrollBar> bar(new TextBoxScrollBar(RectSizeI{300, 200}, PointI{100, 100}));
    bar->setName("help");
    mRoot->addWidget(bar);
    TextBoxScrollable* box = bar->getTextBox();
    Button* mark = bar->getScrollMark();
    // The bar was named after it was built, so setName has to hand the name on to both children.
    EXPECT_EQ("help:TextBox", box->getName());
    EXPECT_EQ("help:ScrollBar", mark->getName());
    EXPECT_TRUE(mark->isSelected());
    EXPECT_EQ(XY(8, 16), sizeOf(mark));

    box->setVerticalAlign(TextRenderer::VAlignType::Top);
    box->setText(numberedLines(20));
    bar->setScrollBarWidth(12);
    bar->setScrollBarTopMargin(10);
    bar->setScrollBarBottomMargin(10);
    ASSERT_EQ(5u, box->getMaxDisplayLines());
    struct Step {
        GridContainer::GridDirection direction;
        uint32_t amount;
        uint32_t first;
        int32_t y;   // track 180, mark 45: 135 to go in 15 steps of 9
    };
    const Step steps[] = {
        {GridContainer::kTop, 0, 0, 10},
        {GridContainer::kBottom, 0, 15, 10 + 135},
        {GridContainer::kUp, 8, 7, 10 + 7 * 9},
        {GridContainer::kDown, 1, 8, 10 + 8 * 9},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.first);
        box->scrollTextBox(s.direction, s.amount);
        bar->updateScrollBar();
        ASSERT_EQ(s.first, box->getFirstVisibleLine());
        EXPECT_TRUE(mark->isExposed());
        EXPECT_EQ(XY(12, 45), sizeOf(mark));
        EXPECT_EQ(XY(0, s.y), placeOf(mark));
    }

    box->setText(numberedLines(4));
    // Four lines fit in the five shown, so there is nothing to scroll and the mark is hidden.
    bar->updateScrollBar();
    EXPECT_FALSE(mark->isExposed());

    // Margins that leave no track give the mark no length.
    box->setText(numberedLines(20));
    // The mark is hidden at this point and updateScrollBar is not called again, so the setters
    // alone have to bring it back. The margins add up to 250 in a height of 200; the length stops
    // at 0 instead of going negative, and the mark stays at the top margin.
    bar->setScrollBarTopMargin(150);
    bar->setScrollBarBottomMargin(100);
    EXPECT_TRUE(mark->isExposed());
    EXPECT_EQ(0, mark->getHeight());
    EXPECT_EQ(XY(0, 150), placeOf(mark));

    // The mark was selected from the start, so it is deselected first; otherwise the next check
    // would pass even if selecting the bar did not reach it.
    mark->deselect();
    bar->select();
    EXPECT_TRUE(mark->isSelected());
    bar->deselect();
    EXPECT_FALSE(mark->isSelected());

    // A clone has fresh children: no text, no margins.
    Tolvane::SmartPtr<TextBoxScrollBar> copy(bar->clone());
    EXPECT_EQ(sizeOf(bar), sizeOf(copy));
    std::wstring text;
    copy->getTextBox()->getText(text);
    EXPECT_EQ(L"", text);
    EXPECT_NE(box, copy->getTextBox());
    // The original's mark was made 12 wide; the copy's is back at the size a new bar gives it.
    EXPECT_EQ(XY(8, 16), sizeOf(copy->getScrollMark()));
}

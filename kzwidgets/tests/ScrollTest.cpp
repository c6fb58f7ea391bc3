// Scroll bars and scroll areas: the slider's height and travel from the
// content and visible heights, its place from a percentage (clamped), the
// area's position kept between the ends, the fades shown only while
// content lies beyond the window on their side, and their places beside
// the bar. No image files: the icons stay empty, the geometry is the point.

#include "TestWidgets.h"
#include "WidgetBox.h"
#include "WidgetGeometry.h"

#include "Button.h"
#include "FillWidget.h"
#include "Icon.h"
#include "ScrollArea.h"
#include "ScrollBar.h"

using namespace kz_widgets;
using namespace kz_widgets_test;

// Covers the geometry without any animation: scrollY(), setYScrollPos() and scroll() take effect
// at once. The content and visible heights give the slider its height and travel, the position
// becomes a whole percentage of the range, and that percentage places the slider. The area also
// moves its contents and shows or hides the fades from the same position, so the tests check these
// together.
class ScrollTest : public WidgetBox
{
protected:
    // A 600 x 400 area holding one 1000-high widget: 600 to scroll.
    Tolvane::SmartPtr<ScrollArea> tallArea(int32_t contentHeight = 1000)
    {
        Tolvane::SmartPtr<ScrollArea> area(new ScrollArea(RectSizeI{600, 400}, PointI{100, 100}));
        area->setName("info");
        area->addWidget(probe("page", nullptr, RectSizeI{500, contentHeight}, PointI{0, 0}));
        return area;
    }
};

// The slider is region x visible / content with the fraction dropped, and the travel is the rest
// of the region: 553 x 553 / 1106 = 276, leaving 277. Content of zero or less fills the region
// instead of dividing by it, and a negative visible height counts as none.
TEST_F(ScrollTest, TheSliderIsTheVisibleShareOfTheRegionAndNeverMore)
{
    struct Case {
        const char* what;
        int32_t content, visible;
        int32_t slider, travel;
    };
    const Case cases[] = {
        {"twice the window", 1106, 553, 276, 277},
        {"all visible", 553, 553, 553, 0},
        {"no content", 0, 553, 553, 0},
        {"negative content", -20, 553, 553, 0},
        {"window taller than content", 100, 553, 553, 0},
        {"nothing visible", 553, 0, 0, 553},
        {"negative visible", 553, -10, 0, 553},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Tolvane::SmartPtr<ScrollBar> bar(new ScrollBar(RectSizeI{15, 553}));
        EXPECT_EQ(XY(15, 553), sizeOf(bar->getSlider()));   // fills its region from the start
        bar->setContentHeight(c.content, c.visible);
        EXPECT_EQ(c.slider, bar->getSlider()->getHeight());
        EXPECT_EQ(c.travel, bar->getTravel());
    }
}

// The offset is travel x percent / 100 with the fraction dropped: 1 percent of 240 is 2, 99
// percent is 237. The largest 32-bit value is included because multiplying it by the travel before
// clamping would wrap round.
TEST_F(ScrollTest, APercentagePlacesTheSliderAlongItsTravelClampedAt100)
{
    Tolvane::SmartPtr<ScrollBar> bar(new ScrollBar(RectSizeI{15, 553}));
    // The slide region and the slider have to follow the new size, or the heights set below would
    // be shares of the old 553.
    bar->setRect(1700, 200, 20, 400);
    EXPECT_EQ(XY(1700, 200), placeOf(bar));
    EXPECT_EQ(XY(20, 400), sizeOf(bar));
    EXPECT_EQ(XY(20, 400), sizeOf(bar->getSlideRegion()));
    EXPECT_EQ(20, bar->getSlider()->getWidth());
    bar->setContentHeight(1000, 400);   // slider 160, travel 240
    ASSERT_EQ(240, bar->getTravel());
    struct Case {
        uint32_t percent;
        int32_t y;
    };
    const Case cases[] = {{0, 0}, {1, 2}, {50, 120}, {99, 237}, {100, 240}, {250, 240}, {UINT32_MAX, 240}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.percent);
        bar->setScrollPercent(c.percent);
        EXPECT_EQ(XY(0, c.y), placeOf(bar->getSlider()));
    }
}

// The name is given after construction, so setName() has to pass it on to parts that already
// exist.
TEST_F(ScrollTest, TheBarNamesItsPartsAndHighlightsTheSliderAndRegion)
{
    Tolvane::SmartPtr<ScrollBar> bar(new ScrollBar(RectSizeI{15, 553}));
    bar->setName("list");
    EXPECT_EQ("list:Slider", bar->getSlider()->getName());
    EXPECT_EQ("list:SlideRegion", bar->getSlideRegion()->getName());
    EXPECT_FALSE(bar->getSlideRegion()->isBlendingAllowed());
    EXPECT_EQ((Color{255, 29, 31, 31}), bar->getSlideRegion()->getFillColor());
    bar->highlight();
    EXPECT_TRUE(bar->getSlider()->isSelected());
    EXPECT_EQ((Color{255, 74, 74, 74}), bar->getSlideRegion()->getFillColor());
    bar->unhighlight();
    EXPECT_FALSE(bar->getSlider()->isSelected());
    EXPECT_EQ((Color{255, 29, 31, 31}), bar->getSlideRegion()->getFillColor());
}

// The steps build on each other: each delta starts from the position the previous step left. Moves
// past an end are cut there and not remembered, so 10 more at 600 followed by -100 gives 500 and
// not 510.
TEST_F(ScrollTest, TheAreaScrollsBetweenItsEndsWithTheFadesOnTheSidesLeft)
{
    Tolvane::SmartPtr<ScrollArea> area = tallArea();
    Icon* lower = area->getLowerFade();
    Icon* upper = area->getUpperFade();
    ASSERT_EQ(1000, area->getContentHeight());
    ASSERT_EQ(600, area->getMaxYScrollPos());
    // 553 of the bar: slider 553 * 400 / 1000 = 221, travel 332.
    ASSERT_EQ(332, area->getScrollBar()->getTravel());
    struct Step {
        const char* what;
        int delta;
        int position;
        bool lowerShown, upperShown;
    };
    const Step steps[] = {
        {"at the top", 0, 0, true, false},
        {"up past the top", -50, 0, true, false},
        {"down", 570, 570, true, true},
        {"50 with 30 left", 50, 600, false, true},
        {"down at the end", 10, 600, false, true},
        {"up a little", -100, 500, true, true},
        {"far up", -5000, 0, true, false},
        {"far down", 5000, 600, false, true},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        area->scrollY(s.delta);
        EXPECT_EQ(s.position, area->getYScrollPos());
        // The contents move the opposite way to the position: scrolled down by 570, they sit 570
        // above the window's top.
        EXPECT_EQ(-s.position, area->getContents()->getParentOrigin().y);
        // The fraction is dropped twice, first in the percentage and then in the offset. At 500
        // that is 83 percent and 332 x 83 / 100 = 275, where a direct 332 x 500 / 600 would give
        // 276.
        const int32_t percent = s.position * 100 / 600;
        EXPECT_EQ(XY(0, 332 * percent / 100), placeOf(area->getScrollBar()->getSlider()));
        EXPECT_EQ(s.lowerShown, lower->isExposed());
        EXPECT_EQ(s.upperShown, upper->isExposed());
    }

    area->setYScrollPos(150);
    EXPECT_EQ(150, area->getYScrollPos());
    EXPECT_FALSE(area->scroll(GridContainer::kDown, 20));
    EXPECT_EQ(170, area->getYScrollPos());
    EXPECT_FALSE(area->scroll(GridContainer::kUp, 70));
    EXPECT_EQ(100, area->getYScrollPos());
    // Only kUp and kDown scroll. kTop and kBottom do not jump to the ends but leave the position
    // alone, like the sideways directions.
    for (GridContainer::GridDirection d : {GridContainer::kLeft, GridContainer::kRight, GridContainer::kTop,
                                           GridContainer::kBottom}) {
        EXPECT_FALSE(area->scroll(d, 70));
        EXPECT_EQ(100, area->getYScrollPos());
    }
}

// The range must come out as 0 and not negative when the content is shorter than the window. The
// last case has zero for both heights, so neither the slider's share nor the percentage may divide
// by them unchecked.
TEST_F(ScrollTest, ContentNoTallerThanTheWindowNeverScrollsAndShowsNoFade)
{
    struct Case {
        const char* what;
        int32_t contentHeight;
        int32_t areaHeight;
    };
    const Case cases[] = {
        {"as tall as the window", 400, 400},
        {"shorter than the window", 150, 400},
        {"no content, no height", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Tolvane::SmartPtr<ScrollArea> area(new ScrollArea(RectSizeI{600, c.areaHeight}));
        if (c.contentHeight)
            area->addWidget(probe("page", nullptr, RectSizeI{500, c.contentHeight}, PointI{0, 0}));
        area->scrollY(0);
        EXPECT_EQ(0, area->getMaxYScrollPos());
        EXPECT_FALSE(area->getLowerFade()->isExposed());
        EXPECT_FALSE(area->getUpperFade()->isExposed());
        area->scrollY(80);
        area->setYScrollPos(30);
        EXPECT_EQ(0, area->getYScrollPos());
        EXPECT_EQ(0, area->getContents()->getParentOrigin().y);
    }
}

// The content height is the lowest bottom edge seen so far: a widget 100 high at 800 makes it 900,
// and one ending at 150 leaves it there.
TEST_F(ScrollTest, WidgetsGoIntoTheContentsWhoseHeightOnlyGrows)
{
    Tolvane::SmartPtr<ScrollArea> area = tallArea(300);
    EXPECT_EQ("info:Contents", area->getContents()->getName());
    EXPECT_EQ("info:ScrollBar", area->getScrollBar()->getName());
    EXPECT_EQ("info:ScrollBar:Slider", area->getScrollBar()->getSlider()->getName());
    EXPECT_EQ(area->getContents(), area->findWidget("page")->getParent());
    EXPECT_EQ(300, area->getContentHeight());

    area->addWidget(probe("low", nullptr, RectSizeI{100, 100}, PointI{0, 800}));
    EXPECT_EQ(900, area->getContentHeight());
    // The container's own height is not the content height: it is 553 more, 1453 here. Scroll
    // ranges have to be taken from getContentHeight().
    EXPECT_EQ(553 + 900, area->getContents()->getHeight());
    area->addWidget(probe("high", nullptr, RectSizeI{100, 100}, PointI{0, 50}));
    EXPECT_EQ(900, area->getContentHeight());
    // A null widget is accepted and adds nothing, so the heights below are unaffected.
    area->addWidget(nullptr);

    area->scrollY(200);
    // Grown further, the same position is a smaller share: 200 of 600.
    area->addWidget(probe("lower", nullptr, RectSizeI{100, 100}, PointI{0, 900}));
    EXPECT_EQ(200, area->getYScrollPos());
    // Adding a widget has to place the slider anew although the position stays. Before, 200 of 500
    // was 40 percent; now 200 of 600 is 33.
    EXPECT_EQ(area->getScrollBar()->getTravel() * 33 / 100, area->getScrollBar()->getSlider()->getParentOrigin().y);
    area->clearContents();
    EXPECT_EQ(nullptr, area->getContents()->getFirstWidget());
    // Clearing removes the widgets but keeps the height, and with it the range and position. New
    // content shorter than the old therefore still scrolls over the old range.
    EXPECT_EQ(1000, area->getContentHeight());
    EXPECT_EQ(200, area->getYScrollPos());

    area->select();
    EXPECT_TRUE(area->getScrollBar()->getSlider()->isSelected());
    area->deselect();
    EXPECT_FALSE(area->getScrollBar()->getSlider()->isSelected());

    area->setScrollBarHidden(true);
    EXPECT_FALSE(area->getScrollBar()->isExposed());
    area->setScrollBarHidden(false);
    EXPECT_TRUE(area->getScrollBar()->isExposed());
}

TEST_F(ScrollTest, TheFadesTakeTheRoomRightOfTheBarNearBothEdgesOfTheWindow)
{
    Tolvane::SmartPtr<ScrollArea> area = tallArea();
    EXPECT_EQ(XY(600 - 15, 400), sizeOf(area->getLowerFade()));
    // Scrolling off the top first shows both fades, so moving the bar can be seen to keep the
    // position and both fades.
    area->scrollY(100);
    area->setScrollBarRect(RectI{10, 20, 20, 360});
    EXPECT_EQ(XY(10, 20), placeOf(area->getScrollBar()));
    EXPECT_EQ(XY(20, 360), sizeOf(area->getScrollBar()));
    // The fades begin at the bar's right edge, 10 + 20 = 30, and take the remaining 570 of the
    // width. Their height is the window's 400 whatever the bar's height.
    for (Icon* fade : {area->getLowerFade(), area->getUpperFade()})
        EXPECT_EQ(XY(600 - 30, 400), sizeOf(fade));
    EXPECT_EQ(XY(30, 400 / 16), placeOf(area->getLowerFade()));
    EXPECT_EQ(XY(30, -400 / 4), placeOf(area->getUpperFade()));
    // The slider is sized and placed for the new region: 400 of 1000 of
    // 360 is 144, leaving 216, of which 100 of 600 (16 %) is 34.
    EXPECT_EQ(XY(20, 144), sizeOf(area->getScrollBar()->getSlider()));
    EXPECT_EQ(216, area->getScrollBar()->getTravel());
    EXPECT_EQ(XY(0, 34), placeOf(area->getScrollBar()->getSlider()));
    // Both still shown: the place is kept, content lies on both sides.
    EXPECT_EQ(100, area->getYScrollPos());
    EXPECT_TRUE(area->getLowerFade()->isExposed());
    EXPECT_TRUE(area->getUpperFade()->isExposed());
}

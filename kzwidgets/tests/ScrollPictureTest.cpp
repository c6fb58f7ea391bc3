// A settings-like page drawn through the rendering service with the real
// font and image modules at both window sizes: a scroll area of text-box
// rows scrolled half way, its bar highlighted and both fades over the
// rows, beside a focused text box with a border. Held against committed
// reference pictures and probed where the bar and the box's state decide
// the colour. PAVO_UPDATE_REFERENCES=1 rewrites the references.

#include "TestWidgets.h"
#include "TextPictureBox.h"

#include "Icon.h"
#include "ScrollArea.h"
#include "TextBox.h"

using namespace kz_widgets;
using namespace kz_widgets_test;

namespace {

const Color kBackground{255, 16, 24, 48};
const Color kRow{255, 34, 44, 70};
const Color kRowFocused{255, 40, 90, 160};
const Color kBox{255, 50, 50, 56};
const Color kBoxFocused{255, 70, 110, 190};
const Color kRegionHighlighted{255, 74, 74, 74};

std::string reference(const char* name)
{
    return std::string(WIDGET_REFERENCES) + "/" + name;
}

} // namespace

class ScrollPictureTest : public TextPictureBox
{
protected:
    // In canvas units:
    //   background, filled;
    //   info (scroll area) at (200, 150), 900 x 600, bar at (0, 20),
    //     15 x 560, holding eight 150-high text-box rows (1200 in all),
    //     scrolled to 300 of 600 and selected;
    //   name (text box) at (1200, 200), 560 x 120, with an 8-wide border,
    //     focused.
    Tolvane::SmartPtr<Container> page()
    {
        Tolvane::SmartPtr<Container> root = container("root");
        Tolvane::SmartPtr<TextBox> name(new TextBox(RectSizeI{560, 120}, PointI{1200, 200}));
        name->setName("name");
        name->setFillColor(kBox);
        name->setHighlightBackgroundColor(kBoxFocused);
        name->setHighlightFontColor(Color{255, 250, 220, 90});
        name->setBorderColor(Color{255, 255, 255, 255});
        name->setBorderWidth(8);
        name->setFontSize(40);
        name->setHorizontalAlign(TextRenderer::HAlignType::Left);
        name->setTextLeftMargin(16);
        name->setText("Living room");
        root->addWidget(name);

        Tolvane::SmartPtr<ScrollArea> info(new ScrollArea(RectSizeI{900, 600}, PointI{200, 150}));
        info->setName("info");
        info->setScrollBarRect(RectI{0, 20, 15, 560});
        for (int i = 0; i < 8; ++i) {
            Tolvane::SmartPtr<TextBox> row(new TextBox(RectSizeI{860, 140}, PointI{30, 150 * i}));
            row->setName("row" + std::to_string(i));
            row->setFillColor(i == 3 ? kRowFocused : kRow);
            row->setFontSize(36);
            row->setHorizontalAlign(TextRenderer::HAlignType::Left);
            row->setTextLeftMargin(24);
            row->setText("Setting " + std::to_string(i + 1));
            info->addWidget(row);
        }
        info->setYScrollPos(300);
        root->addWidget(info);
        root->addWidget(probe("background", nullptr, RectSizeI{1920, 1080}, PointI{0, 0}, fillWith(kBackground)));
        info->select();
        name->select();
        return root;
    }

};

TEST_F(ScrollPictureTest, AScrolledAreaAndAFocusedBoxMatchTheirReferencesAtBothSizes)
{
    for (bool hd : {true, false}) {
        SCOPED_TRACE(hd ? "1920x1080" : "1280x720");
        useWindowSize(hd);
        Tolvane::SmartPtr<Container> root = page();
        ScrollArea* info = static_cast<ScrollArea*>(root->findWidget("info"));
        ASSERT_NE(nullptr, info);
        ASSERT_EQ(300, info->getYScrollPos());
        ASSERT_TRUE(info->getLowerFade()->isExposed());
        ASSERT_TRUE(info->getUpperFade()->isExposed());
        const Picture picture = drawTree(*root);
        ASSERT_EQ(hd ? 1920u : 1280u, picture.width());
        const char* name = hd ? "scroll_page_1920x1080.png" : "scroll_page_1280x720.png";
        EXPECT_TRUE(matchesReference(picture, reference(name), 2));

        const auto px = [&](int32_t v) { return hd ? v : v * 2 / 3; };
        // No border line: the focused fill reaches the box's edge.
        EXPECT_TRUE(allPixelsAre(picture, Rect{px(1202), px(202), 4, 4}, kBoxFocused));
        // The highlighted region above the half-way slider (280 high from 160).
        EXPECT_TRUE(allPixelsAre(picture, Rect{px(203), px(175), 2, 4}, kRegionHighlighted));
        // Nothing of the rows outside the window.
        EXPECT_TRUE(allPixelsAre(picture, Rect{px(240), px(120), 4, 4}, kBackground));
        EXPECT_TRUE(allPixelsAre(picture, Rect{px(240), px(770), 4, 4}, kBackground));
        // The middle of the window is clear of both fades: the focused row
        // (150 * 3 - 300 below the window's top) shows as it is.
        EXPECT_TRUE(allPixelsAre(picture, Rect{px(600), px(150 + 160), 4, 4}, kRowFocused));
    }
}

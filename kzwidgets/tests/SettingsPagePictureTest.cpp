// A settings-like page drawn through the rendering service with the real
// font and image modules at both window sizes: a title, a grid of text
// boxes with whole-row selection and the focus on one row's value, a
// scroll area of rows scrolled part way with its bar and both fades, and a
// focused button wearing its glow frame. Held against committed reference
// pictures and probed where focus, glow and fades decide what shows.
// PAVO_UPDATE_REFERENCES=1 rewrites the references.

#include "TestWidgets.h"
#include "TextPictureBox.h"

#include "Button.h"
#include "GridContainer.h"
#include "Icon.h"
#include "ScrollArea.h"
#include "TextBox.h"

#include <cstdint>
#include <string>

using namespace kz_widgets;
using namespace kz_widgets_test;

namespace {

const Color kBackground{255, 16, 24, 48};
const Color kTitle{255, 24, 36, 70};
const Color kCell{255, 34, 44, 70};
const Color kCellFocused{255, 40, 90, 160};
const Color kRow{255, 44, 52, 64};
const Color kButton{255, 60, 60, 72};
const Color kWhite{255, 255, 255, 255};
const Color kYellow{255, 250, 220, 90};

// Where the pieces lie, in canvas units (1920 x 1080).
const RectI kGridAt{96, 180, 0, 0};
const RectSizeI kCellSize{420, 90};
const int32_t kCellRowGap = 12;
const int32_t kCellColumnGap = 18;
const RectI kAreaAt{1062, 180, 756, 402};
const RectSizeI kAreaRowSize{702, 90};
const int32_t kAreaRowPitch = 102;
const int32_t kAreaScroll = 102;
const RectI kButtonAt{759, 750, 402, 111};
const uint32_t kGlowRadius = 12;

const char* const kSettings[4][2] = {
    {"Picture", "Auto"},
    {"Sound", "Stereo"},
    {"Subtitles", "Off"},
    {"Language", "English"},
};
const uint32_t kFocusedRow = 2;
const uint32_t kFocusedColumn = 1;

std::string reference(const char* name)
{
    return std::string(WIDGET_REFERENCES) + "/" + name;
}

// How bright a pixel shows over the black of an empty video plane.
unsigned overBlack(const Color& c)
{
    return (unsigned(c.red) + c.green + c.blue) * c.alpha / 255;
}

} // namespace

class SettingsPagePictureTest : public TextPictureBox
{
protected:
    static Tolvane::SmartPtr<TextBox> textBox(RectSizeI size, PointI origin, Color fill, uint32_t fontSize,
                                              const std::string& text)
    {
        Tolvane::SmartPtr<TextBox> box(new TextBox(size, origin));
        box->setFillColor(fill);
        box->setFontSize(fontSize);
        box->setFontColor(kWhite);
        box->setHorizontalAlign(TextRenderer::HAlignType::Left);
        box->setTextLeftMargin(24);
        box->setText(text);
        return box;
    }

    // The grid "settings": 4 rows of label and value, the focus moved down
    // whole rows from the first row's value to the focused row's.
    static Tolvane::SmartPtr<GridContainer> settings()
    {
        Tolvane::SmartPtr<GridContainer> grid(new GridContainer(RectSizeI{0, 0}, PointI{kGridAt.x, kGridAt.y}));
        grid->setName("settings");
        Tolvane::SmartPtr<TextBox> cell = textBox(kCellSize, PointI{0, 0}, kCell, 40, "");
        cell->setName("cell");
        cell->setHighlightBackgroundColor(kCellFocused);
        cell->setHighlightFontColor(kYellow);
        grid->initGrid(4, 2, cell, kCellRowGap, kCellColumnGap, false);
        for (uint32_t r = 0; r < 4; ++r) {
            for (uint32_t c = 0; c < 2; ++c) {
                TextBox* box = dynamic_cast<TextBox*>(grid->getWidgetAtRowColumn(r, c));
                EXPECT_NE(nullptr, box);
                if (box)
                    box->setText(kSettings[r][c]);
            }
        }
        grid->setFocus(grid->getWidgetAtRowColumn(0, kFocusedColumn));
        grid->getWidgetAtRowColumn(0, 0)->select();
        grid->getWidgetAtRowColumn(0, 1)->select();
        for (uint32_t r = 0; r < kFocusedRow; ++r)
            grid->selectAndGetNextWidget(GridContainer::kDown, true, true);
        return grid;
    }

    // The scroll area "channels": eight rows, scrolled to show rows 1 to 4
    // with rows above and below the window, and selected.
    static Tolvane::SmartPtr<ScrollArea> channels()
    {
        Tolvane::SmartPtr<ScrollArea> area(
            new ScrollArea(RectSizeI{kAreaAt.width, kAreaAt.height}, PointI{kAreaAt.x, kAreaAt.y}));
        area->setName("channels");
        area->setScrollBarRect(RectI{0, 21, 15, 360});
        for (int i = 0; i < 8; ++i) {
            Tolvane::SmartPtr<TextBox> row = textBox(kAreaRowSize, PointI{39, kAreaRowPitch * i}, kRow, 36,
                                                     "Channel " + std::to_string(101 + i));
            row->setName("channel" + std::to_string(i));
            area->addWidget(row);
        }
        area->setYScrollPos(kAreaScroll);
        return area;
    }

    // Drawn first, the background and the button's body; the button is
    // focused last, so it is drawn over everything.
    Tolvane::SmartPtr<Container> page()
    {
        Tolvane::SmartPtr<Container> root = container("root");
        Tolvane::SmartPtr<TextBox> title = textBox(RectSizeI{1728, 96}, PointI{96, 48}, kTitle, 56, "Settings");
        title->setName("title");
        root->addWidget(title);
        root->addWidget(settings());
        Tolvane::SmartPtr<ScrollArea> area = channels();
        root->addWidget(area);

        Tolvane::SmartPtr<Button> button(
            new Button(RectSizeI{kButtonAt.width, kButtonAt.height}, PointI{kButtonAt.x, kButtonAt.y}));
        button->setName("save");
        button->setFontSize(48);
        button->setFontColor(kWhite);
        button->setHighlightFontColor(kYellow);
        button->setText("Save");
        button->setGlowRadius(kGlowRadius);
        root->addWidget(button);
        root->addWidget(probe("button body", nullptr, RectSizeI{kButtonAt.width, kButtonAt.height},
                              PointI{kButtonAt.x, kButtonAt.y}, fillWith(kButton)));
        root->addWidget(probe("background", nullptr, RectSizeI{1920, 1080}, PointI{0, 0}, fillWith(kBackground)));
        area->select();
        button->select();
        return root;
    }

};

TEST_F(SettingsPagePictureTest, AGridAScrollAreaAndAGlowingButtonMatchTheirReferencesAtBothSizes)
{
    for (bool hd : {true, false}) {
        SCOPED_TRACE(hd ? "1920x1080" : "1280x720");
        useWindowSize(hd);
        if (!hd) {
            // The glow image of the smaller UI, as such a box ships it.
            ASSERT_NO_FATAL_FAILURE(scaleInstalledImage(Button::kGlowImage, pavo_rendering::RectSize{94, 94}));
        }
        Tolvane::SmartPtr<Container> root = page();
        GridContainer* grid = dynamic_cast<GridContainer*>(root->findWidget("settings"));
        ScrollArea* area = dynamic_cast<ScrollArea*>(root->findWidget("channels"));
        Button* button = dynamic_cast<Button*>(root->findWidget("save"));
        ASSERT_NE(nullptr, grid);
        ASSERT_NE(nullptr, area);
        ASSERT_NE(nullptr, button);
        // The state the picture shows: the whole focused row selected, the
        // focus on its value; the area part way with both fades; the
        // button focused with its glow image.
        ASSERT_EQ(kFocusedRow, grid->getFocusedRow());
        ASSERT_EQ(kFocusedColumn, grid->getFocusedColumn());
        for (uint32_t r = 0; r < 4; ++r) {
            for (uint32_t c = 0; c < 2; ++c) {
                SCOPED_TRACE("cell " + std::to_string(r) + "," + std::to_string(c));
                EXPECT_EQ(r == kFocusedRow, grid->getWidgetAtRowColumn(r, c)->isSelected());
                EXPECT_EQ(r == kFocusedRow && c == kFocusedColumn, grid->getWidgetAtRowColumn(r, c)->isFocused());
            }
        }
        ASSERT_EQ(kAreaScroll, area->getYScrollPos());
        ASSERT_TRUE(area->getUpperFade()->isExposed());
        ASSERT_TRUE(area->getLowerFade()->isExposed());
        ASSERT_TRUE(button->isFocused());
        ASSERT_NE(nullptr, button->getGlowImage());

        const Picture picture = drawTree(*root);
        ASSERT_EQ(hd ? 1920u : 1280u, picture.width());
        ASSERT_EQ(hd ? 1080u : 720u, picture.height());
        const char* name = hd ? "settings_page_1920x1080.png" : "settings_page_1280x720.png";
        EXPECT_TRUE(matchesReference(picture, reference(name), 2));

        // Canvas units to the window's pixels; every place probed is a
        // multiple of 3, so both sizes land on whole pixels.
        const auto px = [&](int32_t v) { return hd ? v : v * 2 / 3; };
        const auto pixel = [&](int32_t x, int32_t y) { return picture.at(uint32_t(px(x)), uint32_t(px(y))); };
        const auto spot = [&](int32_t x, int32_t y) { return Rect{px(x), px(y), 4, 4}; };
        const auto cellX = [](uint32_t c) { return kGridAt.x + int32_t(c) * (kCellSize.width + kCellColumnGap); };
        const auto cellY = [](uint32_t r) { return kGridAt.y + int32_t(r) * (kCellSize.height + kCellRowGap); };

        // Only the focused cell takes the focused fill; the rest of its row
        // is selected but not focused and keeps the plain one, like the
        // rows above and below. Probed near each cell's lower right corner,
        // clear of the text.
        for (uint32_t r = 0; r < 4; ++r) {
            for (uint32_t c = 0; c < 2; ++c) {
                SCOPED_TRACE("cell " + std::to_string(r) + "," + std::to_string(c));
                const Color fill = (r == kFocusedRow && c == kFocusedColumn) ? kCellFocused : kCell;
                EXPECT_TRUE(allPixelsAre(picture, spot(cellX(c) + 390, cellY(r) + 72), fill));
            }
        }
        // The gap between rows shows the background.
        EXPECT_TRUE(allPixelsAre(picture, Rect{px(cellX(1) + 99), px(cellY(kFocusedRow) - 9), 4, 3}, kBackground));

        // The glow lies just outside the button on every side and brightens
        // the background there; well past its radius, the background is
        // untouched. The body inside keeps its fill.
        const int32_t midX = kButtonAt.x + 201, midY = kButtonAt.y + 54;
        const PointI glowSpots[] = {
            PointI{midX, kButtonAt.y - 6},
            PointI{midX, kButtonAt.y + kButtonAt.height + 3},
            PointI{kButtonAt.x - 6, midY},
            PointI{kButtonAt.x + kButtonAt.width + 3, midY},
        };
        for (const PointI& at : glowSpots) {
            SCOPED_TRACE("glow at " + std::to_string(at.x) + "," + std::to_string(at.y));
            const Color glow = pixel(at.x, at.y);
            EXPECT_GT(overBlack(glow), overBlack(kBackground) + 30) << describe(glow);
        }
        EXPECT_TRUE(allPixelsAre(picture, spot(midX, kButtonAt.y - 3 * int32_t(kGlowRadius)), kBackground));
        EXPECT_TRUE(allPixelsAre(picture, spot(kButtonAt.x + 9, kButtonAt.y + 9), kButton));

        // The fades cut the rows at the window's top and bottom edges: those
        // show darker over the video plane than the same kind of row in the
        // middle of the window, which shows as it is.
        const int32_t rowX = kAreaAt.x + 39 + 600;
        const Color middle = pixel(rowX, kAreaAt.y + 246);
        EXPECT_TRUE(allPixelsAre(picture, spot(rowX, kAreaAt.y + 246), kRow));
        const Color top = pixel(rowX, kAreaAt.y + 6);
        const Color bottom = pixel(rowX, kAreaAt.y + kAreaAt.height - 9);
        EXPECT_LT(overBlack(top), overBlack(middle) / 2) << describe(top);
        EXPECT_LT(overBlack(bottom), overBlack(middle) / 2) << describe(bottom);
        // Nothing of the rows outside the window.
        EXPECT_TRUE(allPixelsAre(picture, spot(rowX, kAreaAt.y - 9), kBackground));
        EXPECT_TRUE(allPixelsAre(picture, spot(rowX, kAreaAt.y + kAreaAt.height + 6), kBackground));
    }
}

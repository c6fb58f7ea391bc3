// Texts drawn with the real font module and the box's pinned default font,
// at both window sizes: English, Spanish and Portuguese samples with their
// accents held against committed reference pictures, every pixel of ink
// inside its text's area, and an unchanged text redrawn with one blend.
// PAVO_UPDATE_REFERENCES=1 rewrites the references.

#include "RecordingBlitter.h"
#include "TestWidgets.h"
#include "TextHost.h"
#include "WidgetBox.h"

#include "TextRendererHelper.h"

using namespace kz_widgets;
using namespace kz_widgets_test;

namespace {

// One label to draw. The name goes to the TextLabel too, and marks the failing sample in the ink
// check.
struct Sample {
    const char* name;
    const char* text;
    RectI area;   // canvas units
    uint32_t fontSize;
    TextRenderer::VAlignType v;
    TextRenderer::HAlignType h;
    Color color;
};

// The areas don't overlap, and each sample has its own vertical and horizontal alignment. A
// literal is split after an escape when the next letter is a hex digit, as between \xBF and the D
// of Desea, because a hex escape takes in every hex digit that follows. The redraw test spells out
// the second sample's area, so change both together.
const Sample kSamples[] = {
    {"english", "The quick brown fox jumps over the lazy dog. Your settings were saved.", RectI{100, 80, 820, 220}, 40,
     TextRenderer::VAlignType::Top, TextRenderer::HAlignType::Left, Color{255, 90, 220, 140}},
    {"spanish",
     "Configuraci\xC3\xB3n de subt\xC3\xADtulos: \xC2\xBF" "Desea guardar los cambios? A\xC3\xB1o, se\xC3\xB1" "al, "
     "peque\xC3\xB1o, \xC3\x81" "frica.",
     RectI{100, 400, 760, 300}, 36, TextRenderer::VAlignType::Center, TextRenderer::HAlignType::Center,
     Color{255, 250, 220, 90}},
    {"portuguese",
     "Configura\xC3\xA7\xC3\xB5" "es de legendas: N\xC3\xA3o foi poss\xC3\xAD" "vel conectar. Informa\xC3\xA7\xC3\xB5"
     "es, a\xC3\xA7\xC3\xA3o, voc\xC3\xAA, \xC3\xB4nibus.",
     RectI{980, 400, 820, 340}, 34, TextRenderer::VAlignType::Bottom, TextRenderer::HAlignType::Right,
     Color{255, 120, 200, 255}},
};

std::string reference(const std::string& name)
{
    return std::string(WIDGET_REFERENCES) + "/" + name;
}

} // namespace

class TextPictureTest : public WidgetBox
{
protected:
    void SetUp() override
    {
        WidgetBox::SetUp();
        installAssets();
        loadFontModule();
        // The renderer gets a pointer to a member of this fixture, so TearDown takes it back
        // before the fixture is destroyed.
        TextRenderer::setTextRendererHelper(&mHelper);
    }

    void TearDown() override
    {
        TextRenderer::setTextRendererHelper(nullptr);
        WidgetBox::TearDown();
    }

    // Builds a new tree on each call, so no label is carried over from one window size to the
    // next.
    Tolvane::SmartPtr<Container> screen()
    {
        Tolvane::SmartPtr<Container> root = container("root");
        for (const Sample& s : kSamples) {
            Tolvane::SmartPtr<TextLabel> text(
                new TextLabel(s.name, RectSizeI{s.area.width, s.area.height}, PointI{s.area.x, s.area.y}));
            text->setFontSize(s.fontSize);
            text->setVerticalAlign(s.v);
            text->setHorizontalAlign(s.h);
            text->setFontColor(s.color);
            text->setTextLeftMargin(10);
            text->setTextRightMargin(10);
            text->setText(s.text);
            root->addWidget(text);
        }
        return root;
    }

    TextRendererHelper mHelper;
};

TEST_F(TextPictureTest, SamplesWithAccentsMatchTheirReferencesAtBothSizes)
{
    for (bool hd : {true, false}) {
        SCOPED_TRACE(hd ? "1920x1080" : "1280x720");
        useWindowSize(hd);
        Tolvane::SmartPtr<Container> root = screen();
        const Picture picture = drawTree(*root);
        ASSERT_EQ(hd ? 1920u : 1280u, picture.width());
        EXPECT_TRUE(matchesReference(picture, reference(hd ? "texts_1920x1080.png" : "texts_1280x720.png"), 2));

        // Ink only inside the text areas, and some in each.
        const auto inside = [&](uint32_t x, uint32_t y) {
            for (const Sample& s : kSamples) {
                // Canvas units become pixels by multiplying first, then dividing and rounding
                // down. The right edge is scaled from the sum: at 1280 wide the Portuguese area,
                // 980 to 1800, gives 653 to 1200, while 653 plus its scaled width of 546 would
                // stop at 1199.
                const uint32_t left = uint32_t(s.area.x) * picture.width() / 1920;
                const uint32_t top = uint32_t(s.area.y) * picture.height() / 1080;
                const uint32_t right = uint32_t(s.area.x + s.area.width) * picture.width() / 1920;
                const uint32_t bottom = uint32_t(s.area.y + s.area.height) * picture.height() / 1080;
                if (x >= left && x < right && y >= top && y < bottom)
                    return true;
            }
            return false;
        };
        // Counted first and checked once, so a bad picture gives one failure instead of one per
        // pixel.
        uint32_t strays = 0;
        for (uint32_t y = 0; y < picture.height(); ++y)
            for (uint32_t x = 0; x < picture.width(); ++x)
                strays += !inside(x, y) && picture.at(x, y).alpha != 0;
        EXPECT_EQ(0u, strays);
        for (const Sample& s : kSamples) {
            SCOPED_TRACE(s.name);
            // The width is scaled by itself here, so this area can end a pixel before the edge
            // used above, which still serves to find some ink.
            const Rect area{int32_t(uint32_t(s.area.x) * picture.width() / 1920),
                            int32_t(uint32_t(s.area.y) * picture.height() / 1080),
                            uint32_t(s.area.width) * picture.width() / 1920,
                            uint32_t(s.area.height) * picture.height() / 1080};
            EXPECT_FALSE(allPixelsAre(picture, area, Color{0, 0, 0, 0})) << "no ink";
        }
        // The brackets hold the first sample's name, so the two must change together.
        EXPECT_FALSE(logged(2, "Widget too small for string on TextRenderer [english]"));
    }
}

TEST_F(TextPictureTest, AnUnchangedTextIsRedrawnWithOneBlend)
{
    Tolvane::SmartPtr<Container> root = container("root");
    const Sample& s = kSamples[1];
    Tolvane::SmartPtr<TextLabel> text(
        new TextLabel(s.name, RectSizeI{s.area.width, s.area.height}, PointI{s.area.x, s.area.y}));
    text->setFontSize(s.fontSize);
    text->setText(s.text);
    root->addWidget(text);
    Tolvane::SmartPtr<RecordingBlitter> recorder(new RecordingBlitter(blitter()));
    Drawable::setBlitterInterface(recorder);
    root->setBuffer(newWindowBuffer());
    root->draw();
    // The whole list is compared, so a second recorded call would fail too. The place is the
    // sample's area unscaled, as at 1920x1080.
    EXPECT_EQ(std::vector<std::string>{"blend (100, 400) from (0, 0, 760, 300)"}, recorder->calls);
    recorder->calls.clear();
    root->draw();
    EXPECT_EQ(std::vector<std::string>{"blend (100, 400) from (0, 0, 760, 300)"}, recorder->calls);
    // The checks above are EXPECTs, so this line is reached even when they fail and later drawing
    // bypasses the recorder.
    Drawable::setBlitterInterface(blitter());
}

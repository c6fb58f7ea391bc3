// A small screen drawn through the rendering service at both window sizes:
// nested clip containers holding widgets that fill, shade and blend, held
// against committed reference pictures and probed where the clipping rules
// decide what shows. PAVO_UPDATE_REFERENCES=1 rewrites the references.

#include "TestWidgets.h"
#include "WidgetBox.h"

#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <vector>

using namespace kz_widgets;
using namespace kz_widgets_test;
using pavo_rendering::kBlitSourceOver;

namespace {

const Color kBackground{255, 16, 24, 48};
const Color kPanel{255, 40, 90, 160};
const Color kTile{255, 200, 60, 40};
const Color kCorner{255, 230, 230, 230};
const Color kLoud{255, 0, 255, 0};   // painted only by widgets that must not show

// Blends a source of its own, made at the window's scale: two
// translucent halves (premultiplied), over what lies below.
Probe::Paint blendTwoHalves()
{
    return [](Probe& self) {
        const RectSizeI size = self.getDisplaySize();
        Tolvane::SmartPtr<IGraphicsBuffer> source(self.allocBackBuffer(size));
        IBlitter* blitter = Drawable::getBlitterInterface();
        if (!source || !blitter)
            return;
        const uint32_t half = uint32_t(size.width) / 2;
        blitter->fillBlit(source, Rect{0, 0, half, uint32_t(size.height)}, Color{160, 160, 160, 0});
        blitter->fillBlit(source, Rect{int32_t(half), 0, uint32_t(size.width) - half, uint32_t(size.height)},
                          Color{96, 0, 48, 96});
        const RectI clip = self.getClipRect();
        self.blendRect(PointI{clip.x, clip.y}, source, self.getClipDisplayRect(), kBlitSourceOver);
    };
}

std::string reference(const char* name)
{
    return std::string(WIDGET_REFERENCES) + "/" + name;
}

} // namespace

class WidgetPictureTest : public WidgetBox
{
protected:
    // The screen, in canvas units:
    //   outer (clip container) at (150, 90), 900 x 540, holding
    //     panel, filled, reaching out of outer's upper left corner;
    //     stripe, shaded half white, reaching past outer's right edge;
    //     inner (clip container) at (600, 300), 500 x 400, reaching past
    //       outer's right and bottom edges, holding
    //         tile, filled, all of inner;
    //         glass, blending its two halves over the tile;
    //         shadow, shaded, reaching out of inner's left and bottom edges;
    //     beyond, filled loud, wholly right of outer's visible part;
    //   hidden, filled loud, hidden;
    //   corner, filled, in the window's lower right corner.
    Tolvane::SmartPtr<Container> buildScreen()
    {
        Tolvane::SmartPtr<Container> root = container("root");
        root->addWidget(probe("background", nullptr, RectSizeI{1920, 1080}, PointI{0, 0}, fillWith(kBackground)));

        Tolvane::SmartPtr<ClipContainer> outer(new ClipContainer(RectSizeI{900, 540}, PointI{150, 90}));
        outer->setName("outer");
        outer->addWidget(probe("panel", nullptr, RectSizeI{600, 300}, PointI{-60, -30}, fillWith(kPanel)));
        outer->addWidget(probe("stripe", nullptr, RectSizeI{800, 60}, PointI{300, 200},
                               shadeWith(Color{128, 255, 255, 255})));
        Tolvane::SmartPtr<ClipContainer> inner(new ClipContainer(RectSizeI{500, 400}, PointI{600, 300}));
        inner->setName("inner");
        inner->addWidget(probe("tile", nullptr, RectSizeI{500, 400}, PointI{0, 0}, fillWith(kTile)));
        inner->addWidget(probe("glass", nullptr, RectSizeI{300, 200}, PointI{100, 100}, blendTwoHalves()));
        inner->addWidget(probe("shadow", nullptr, RectSizeI{400, 100}, PointI{-100, 350},
                               shadeWith(Color{100, 0, 0, 0})));
        outer->addWidget(inner);
        outer->addWidget(probe("beyond", nullptr, RectSizeI{100, 100}, PointI{1000, 0}, fillWith(kLoud)));
        root->addWidget(outer);

        Tolvane::SmartPtr<Probe> hidden = probe("hidden", nullptr, RectSizeI{300, 300}, PointI{1400, 100},
                                                fillWith(kLoud));
        hidden->hide();
        root->addWidget(hidden);
        root->addWidget(probe("corner", nullptr, RectSizeI{300, 100}, PointI{1620, 980}, fillWith(kCorner)));

        // Children were added bottom-first; keep that painting order.
        for (Container* c : {root.get(), static_cast<Container*>(outer.get()), static_cast<Container*>(inner.get())})
            for (uint32_t i = 0; Widget* w = c->getWidgetAtIndex(i); ++i)
                c->setTopWidget(w);
        return root;
    }
};

TEST_F(WidgetPictureTest, NestedClipContainersMatchTheirReferencesAtBothSizes)
{
    struct Case {
        bool hd;
        const char* reference;
    };
    const Case cases[] = {{true, "clip_tree_1920x1080.png"}, {false, "clip_tree_1280x720.png"}};
    // Canvas points and what must show there at either size.
    struct Probe {
        const char* what;
        int32_t x, y;
        Color color;
    };
    const Probe probes[] = {
        {"background", 100, 50, kBackground},
        {"panel inside outer", 200, 120, kPanel},
        {"panel cut at outer's left edge", 120, 150, kBackground},
        {"stripe cut at outer's right edge", 1150, 320, kBackground},
        {"inner shows outside outer: it clips on its own", 1200, 720, kTile},
        {"beyond outer's visible part", 1200, 120, kBackground},
        {"shadow cut at inner's left edge", 700, 760, kBackground},
        {"hidden widget", 1500, 200, kBackground},
        {"window corner", 1900, 1070, kCorner},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reference);
        useWindowSize(c.hd);
        Tolvane::SmartPtr<Container> screen = buildScreen();
        const Picture picture = drawTree(*screen);
        ASSERT_EQ(c.hd ? 1920u : 1280u, picture.width());
        EXPECT_TRUE(matchesReference(picture, reference(c.reference), 2));
        for (const Probe& p : probes) {
            SCOPED_TRACE(p.what);
            const uint32_t x = uint32_t(p.x) * picture.width() / 1920, y = uint32_t(p.y) * picture.height() / 1080;
            EXPECT_EQ(p.color, picture.at(x, y)) << "at " << x << "," << y;
        }
    }
}

// Trace lines are built only when asked for; asked for, they name the
// widget and the pixels handed to the blitter.
TEST_F(WidgetPictureTest, TraceLinesNameTheWidgetAndItsPixels)
{
    struct TraceLevel {
        TraceLevel() { EXPECT_LT(0, logging_set_level("kzwidgets", 7)); }
        ~TraceLevel() { logging_set_level("kzwidgets", 5); }
    } trace;
    useWindowSize(false);
    Tolvane::SmartPtr<Container> screen = buildScreen();
    drawTree(*screen);
    EXPECT_TRUE(logged(7, "ClipContainer applying full clip rect [150, 90, 900, 540]"));
    EXPECT_TRUE(logged(7, "Drawable[panel] - fillBlit - dstRect[100, 60, 360, 180]"));
    EXPECT_TRUE(logged(7, "Drawable[glass] - blendBlit - dstPt[566, 326] srcRect[0, 0, 200, 133]"));
    EXPECT_TRUE(logged(6, "Drawable is outside visible clipping area, so we won't draw it"));
    EXPECT_TRUE(logged(7, "Widget [hidden] is not exposed"));
}

namespace {

// A PNG of 8-bit RGBA rows as given (each row led by its filter byte).
void writeRawPng(const std::string& path, uint32_t width, uint32_t height, const std::vector<uint8_t>& raw)
{
    uLongf packedSize = compressBound(uLong(raw.size()));
    std::vector<uint8_t> packed(packedSize);
    ASSERT_EQ(Z_OK, compress(packed.data(), &packedSize, raw.data(), uLong(raw.size())));
    packed.resize(packedSize);
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const auto be32 = [&png](uint32_t n) {
        png.insert(png.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
    };
    const auto chunk = [&](const char* type, const std::vector<uint8_t>& data) {
        be32(uint32_t(data.size()));
        const size_t start = png.size();
        png.insert(png.end(), type, type + 4);
        png.insert(png.end(), data.begin(), data.end());
        be32(uint32_t(crc32(0, png.data() + start, uInt(png.size() - start))));
    };
    std::vector<uint8_t> header;
    for (uint32_t v : {width, height})
        header.insert(header.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
    header.insert(header.end(), {8, 6, 0, 0, 0});
    chunk("IHDR", header);
    chunk("IDAT", packed);
    chunk("IEND", {});
    FILE* out = fopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, out);
    fwrite(png.data(), 1, png.size(), out);
    fclose(out);
}

} // namespace

TEST(PictureTest, APictureReadsBackAsWrittenAndDiffersBeyondTheTolerance)
{
    std::string folder = (std::filesystem::temp_directory_path() / "kzwidgets-picture-XXXXXX").string();
    ASSERT_NE(nullptr, mkdtemp(folder.data()));
    // Rows: opaque red, translucent green, transparent; then opaque white.
    std::vector<uint8_t> raw = {0, 255, 0, 0, 255, 0, 200, 0, 128, 0, 0, 0, 0,
                                0, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255};
    writeRawPng(folder + "/known.png", 3, 2, raw);
    Picture picture;
    std::string why;
    ASSERT_TRUE(picture.readPng(folder + "/known.png", why)) << why;
    EXPECT_EQ(Color({255, 255, 0, 0}), picture.at(0, 0));
    EXPECT_EQ(Color({128, 0, 200, 0}), picture.at(1, 0));
    EXPECT_EQ(Color({0, 0, 0, 0}), picture.at(2, 0));
    EXPECT_EQ(Color({0, 0, 0, 0}), picture.at(3, 0));   // outside
    EXPECT_TRUE(allPixelsAre(picture, Rect{0, 1, 3, 1}, Color{255, 255, 255, 255}));
    EXPECT_FALSE(allPixelsAre(picture, Rect{0, 0, 3, 1}, Color{255, 255, 0, 0}));
    EXPECT_FALSE(allPixelsAre(picture, Rect{0, 0, 3, 3}, Color{255, 255, 255, 255}));   // reaches outside

    // Written and read back, it is the same picture.
    ASSERT_TRUE(picture.writePng(folder + "/copy.png", why)) << why;
    EXPECT_TRUE(matchesReference(picture, folder + "/copy.png", 0));

    // One channel of one pixel off by 3: within a tolerance of 3, not of 2.
    raw[6] = 203;   // the translucent pixel's green
    writeRawPng(folder + "/off.png", 3, 2, raw);
    Picture off;
    ASSERT_TRUE(off.readPng(folder + "/off.png", why)) << why;
    EXPECT_TRUE(matchesReference(off, folder + "/copy.png", 3));
    const ::testing::AssertionResult differs = matchesReference(off, folder + "/copy.png", 2);
    EXPECT_FALSE(differs);
    EXPECT_NE(std::string::npos, std::string(differs.message()).find("1 pixels differ")) << differs.message();
    std::filesystem::remove("copy.actual.png");   // the comparison's picture of what differed

    EXPECT_FALSE(matchesReference(off, folder + "/missing.png", 255));
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

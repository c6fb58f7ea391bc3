// The text renderer laying out and rendering a wrapped paragraph into its
// render cache (the font module's glyph cache warm, as on a screen that
// changes its text), beside FreeType used directly on the same text, size
// and width: each glyph loaded and rendered, words wrapped by their
// advances, coverage blended into a buffer of the same size. Then the
// redraw of an unchanged text, which costs its widget one blend (the
// blits per redraw are counted). Run from an optimised build:
//   cmake --build build/bench --target text_bench && build/bench/bin/text_bench

#include "BlitterBase.h"
#include "OffscreenWidgets.h"
#include "MemoryBuffer.h"

#include "IDisplayService.h"
#include "KZFontManager.h"
#include "TextRenderer.h"
#include "TextRendererHelper.h"
#include "Widget.h"
#include "pavocommon/PavoAssets.h"

#include "kz/KZCOM.h"

#include <benchmark/benchmark.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace pavo_rendering;
using pavo_rendering::testing::MemoryBuffer;

namespace {

const char kParagraph[] =
    "Your box found a new software version. It will be installed the next time the box goes to standby, "
    "which takes about five minutes; recordings that are scheduled meanwhile start as planned. You can "
    "also install it now: choose Install and keep the box switched on until the picture comes back. "
    "Captions, audio and picture settings stay as they are.";
constexpr uint32_t kFontSize = 32;
// The label takes its size from this box and the FreeType side its wrap width and buffer size, so
// a change here reaches both sides and the ratio still compares equal areas.
const RectSizeI kBox{820, 400};   // canvas units at 1920 x 1080: pixels

// The software blitter, counting the operations it is asked for.
class CountingBlitter final : public BlitterBase
{
public:
    // Only ever counts up. A benchmark reads it before and after its loop and uses the difference,
    // so blits made during setup don't matter.
    std::atomic<uint64_t> calls{0};
    bool blendBlit(IGraphicsBuffer* dst, const Point& p, IGraphicsBuffer* src, const Rect& r, BlitFlags f, bool a,
                   bool b) override
    {
        ++calls;
        return BlitterBase::blendBlit(dst, p, src, r, f, a, b);
    }
    bool fillBlit(IGraphicsBuffer* dst, const Rect& r, const Color& c, bool a, bool b) override
    {
        ++calls;
        return BlitterBase::fillBlit(dst, r, c, a, b);
    }
    bool resizeBlit(IGraphicsBuffer* dst, const Rect& d, IGraphicsBuffer* src, const Rect& s, bool a,
                    bool b) override
    {
        ++calls;
        return BlitterBase::resizeBlit(dst, d, src, s, a, b);
    }
};

// Widget and text renderer in one object, which is why it passes itself to renderText: the
// renderer half asks for sizes and the blitter through the overrides below, and the widget half
// answers them.
class TextLabel final : public kz_widgets::Widget, public kz_widgets::TextRenderer
{
public:
    TextLabel() : Widget(kBox, PointI{100, 100}) {}
    RectSizeI getTextOutputSize() const override { return getOutputSize(); }
    RectSizeI getTextDisplaySize() const override { return getDisplaySize(); }
    IBlitter* getBlitter() override { return getBlitterInterface(); }

protected:
    // Renders the text first, because the blend needs the cache that renderText leaves behind.
    // Without a cache nothing is blended and the window keeps its content.
    void onDraw() override
    {
        renderText(this);
        if (IGraphicsBuffer* cache = getRenderCache())
            blendRect(PointI{0, 0}, cache, RectI{0, 0, getDisplayWidth(), getDisplayHeight()}, kBlitSourceOver);
    }
};

// The blitter, display service and text helper are installed before the label is created and given
// its text. Members are destroyed in reverse order of declaration, so the label's reference goes
// first, then the window's, then the helper, the blitter and the display.
struct Setup {
    Setup()
    {
        pavo_common::PavoAssets::getSingleton()->addSearchPath(PAVO_ASSETS_SOURCE);
        KZCOM::getComponentManager()->registerService("KZFontManager", new kz_font::KZFontManager());
        kz_widgets::Drawable::setBlitterInterface(blitter);
        kz_widgets::Drawable::setDisplayServiceInterface(display);
        // Registers the address of a member, so this object has to outlive any text rendering. The
        // static in setup() sees to that.
        kz_widgets::TextRenderer::setTextRendererHelper(&helper);
        window = display->allocateGfxBuffer(RectSize{1920, 1080}, PixelFormatEnum::kPixelFormatARGB32);
        window->clear();
        label = new TextLabel();
        label->setFontSize(kFontSize);
        label->setHorizontalAlign(kz_widgets::TextRenderer::HAlignType::Left);
        label->setVerticalAlign(kz_widgets::TextRenderer::VAlignType::Top);
        label->setText(kParagraph);
        label->setBuffer(window);
    }
    Tolvane::SmartPtr<pavo_bench::BenchDisplay> display{new pavo_bench::BenchDisplay()};
    Tolvane::SmartPtr<CountingBlitter> blitter{new CountingBlitter()};
    kz_widgets::TextRendererHelper helper;
    Tolvane::SmartPtr<IGraphicsBuffer> window;
    Tolvane::SmartPtr<TextLabel> label;
};

// Nanoseconds per iteration of the last run of each side, for the ratio.
double gRendererNs = 0, gFreeTypeNs = 0;

// Mean time per iteration since `start`. Zero iterations give 0, which main takes as no result for
// that side.
double nsSince(std::chrono::steady_clock::time_point start, benchmark::IterationCount iterations)
{
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
    return iterations ? double(ns.count()) / double(iterations) : 0;
}

// Built on the first call and shared by the benchmarks that draw the label, so either can run
// alone or first. The cost of building it falls outside their timed loops.
Setup& setup()
{
    static Setup s;
    return s;
}

void BM_TextRendererWrapsAndRendersIntoItsCache(benchmark::State& state)
{
    Setup& s = setup();
    s.label->damageText();
    s.label->draw();   // the glyph cache warm, the render cache made
    if (!s.label->getRenderCache()) {
        state.SkipWithError("no render cache: is the default font in app/pavo/assets?");
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // Marks the text as changed on every pass; otherwise later passes would measure the
        // unchanged case. Calling renderText directly instead of draw() keeps the blend into the
        // window out of the time.
        s.label->damageText();
        s.label->renderText(s.label.get());
        benchmark::DoNotOptimize(s.label->getRenderCache());
    }
    // The library may call this function several times while it looks for a suitable iteration
    // count. Each call overwrites the value, so the last one stays.
    gRendererNs = nsSince(start, state.iterations());
}
BENCHMARK(BM_TextRendererWrapsAndRendersIntoItsCache);

// FreeType used directly: the same text, size and width.
void BM_FreeTypeWrapsAndRendersDirectly(benchmark::State& state)
{
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    const std::string font = std::string(PAVO_ASSETS_SOURCE) + "/fonts/ui/TovrKEZ-Light.otf";
    if (FT_Init_FreeType(&library) || FT_New_Face(library, font.c_str(), 0, &face)) {
        state.SkipWithError("no font");
        return;
    }
    FT_Set_Pixel_Sizes(face, 0, kFontSize);
    // FreeType's scaled metrics are in 1/64 pixel, so the shift by 6 gives whole pixels: 2560
    // becomes 40.
    const int lineSpace = int(face->size->metrics.height >> 6);
    const int ascent = int(face->size->metrics.ascender >> 6);
    const uint32_t width = uint32_t(kBox.width), height = uint32_t(kBox.height);
    std::vector<uint8_t> argb(size_t(width) * height * 4);
    const std::string text = kParagraph;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // The blend below reads what is already in the buffer, so without clearing, each pass
        // would draw over the text of the one before.
        std::memset(argb.data(), 0, argb.size());
        // Greedy wrap by advances, words kept whole.
        std::vector<std::pair<size_t, size_t>> lines;
        // npos means that the current line has no space to break at yet.
        size_t lineStart = 0, lastBreak = std::string::npos;
        long pen = 0;
        for (size_t i = 0; i < text.size(); ++i) {
            FT_Load_Char(face, FT_ULong(uint8_t(text[i])), FT_LOAD_DEFAULT);
            pen += face->glyph->advance.x >> 6;
            if (text[i] == ' ')
                lastBreak = i;
            // The width includes the current glyph. With spaces at 3 and 7 and the overflow at 9,
            // the line is [lineStart, 7), the space itself is dropped and the next line starts at
            // 8. A word wider than the box has no break before it, so it runs on and is clipped
            // when drawn.
            if (pen > long(width) && lastBreak != std::string::npos && lastBreak > lineStart) {
                lines.emplace_back(lineStart, lastBreak);
                lineStart = lastBreak + 1;
                // The loop's ++i then lands on lineStart, so the part of the word already measured
                // is measured again for the new line.
                i = lineStart - 1;
                pen = 0;
                lastBreak = std::string::npos;
            }
        }
        lines.emplace_back(lineStart, text.size());
        int baseline = ascent;
        for (const auto& line : lines) {
            // Keeps a quarter of the line height free below the baseline. At a line height of 40,
            // a baseline of 390 is the last that fits a height of 400.
            if (baseline + lineSpace / 4 > int(height))
                break;
            long x = 0;
            for (size_t i = line.first; i < line.second; ++i) {
                // Each load overwrites the face's single glyph slot, so the bitmap and advance
                // must be used before the next character is loaded.
                FT_Load_Char(face, FT_ULong(uint8_t(text[i])), FT_LOAD_RENDER);
                const FT_GlyphSlot g = face->glyph;
                for (unsigned r = 0; r < g->bitmap.rows; ++r) {
                    // bitmap_top counts upwards from the baseline while y grows downwards:
                    // baseline 30 and top 22 put row 0 at y = 8.
                    const int y = baseline - g->bitmap_top + int(r);
                    if (y < 0 || y >= int(height))
                        continue;
                    for (unsigned c = 0; c < g->bitmap.width; ++c) {
                        const long px = x + g->bitmap_left + long(c);
                        if (px < 0 || px >= long(width))
                            continue;
                        // Rows are pitch bytes apart, which can be more than the bitmap's width.
                        const uint8_t a = g->bitmap.buffer[r * unsigned(g->bitmap.pitch) + c];
                        uint8_t* p = &argb[(size_t(y) * width + size_t(px)) * 4];
                        // Source-over with premultiplied white. Coverage 128 over a stored 100
                        // gives 128 + 100 * 127 / 255 = 177, and the sum can't pass 255.
                        const unsigned inv = 255u - a;
                        p[0] = uint8_t(a + p[0] * inv / 255);
                        for (int k = 1; k < 4; ++k)
                            p[k] = uint8_t(a + p[k] * inv / 255);   // white, premultiplied
                    }
                }
                x += g->advance.x >> 6;
            }
            // Lines are one and an eighth line heights apart: 40 gives a step of 45.
            baseline += lineSpace + lineSpace / 8;
        }
        benchmark::DoNotOptimize(argb.data());
    }
    gFreeTypeNs = nsSince(start, state.iterations());
    FT_Done_Face(face);
    FT_Done_FreeType(library);
}
BENCHMARK(BM_FreeTypeWrapsAndRendersDirectly);

// An unchanged text drawn again: no layout, no glyph, one blend of the cache.
void BM_UnchangedTextRedraw(benchmark::State& state)
{
    Setup& s = setup();
    s.label->damageText();
    s.label->draw();
    // Read after the first draw, so the blits of laying out and rendering the text aren't counted
    // as redraws.
    const uint64_t before = s.blitter->calls;
    for (auto _ : state)
        s.label->draw();
    state.counters["blits_per_redraw"] = double(s.blitter->calls - before) / double(state.iterations());
}
BENCHMARK(BM_UnchangedTextRedraw);

} // namespace

int main(int argc, char** argv)
{
    // Takes the library's own flags out of argv, so whatever is left counts as unrecognised and
    // ends the program with 1.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // A side that was filtered out or skipped leaves its time at 0, and then no ratio is printed.
    // Above 1 the text renderer is the slower: 300 against 200 ns prints 1.50.
    if (gRendererNs > 0 && gFreeTypeNs > 0)
        printf("text renderer / FreeType direct, wrapped paragraph: %.0f / %.0f ns = %.2f\n", gRendererNs,
               gFreeTypeNs, gRendererNs / gFreeTypeNs);
    return 0;
}

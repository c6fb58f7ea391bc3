// One full redraw of the caption renderer (4 rows of 32 characters on their
// panels, uniform edges, the first caption face) at 720p and at 1080p:
// the window wiped, each row's panel filled and each character measured and
// drawn with its eight edge copies, through the software blitter and the
// font module into a window buffer in the box's layout. Beside it, in the
// same run, the plainest thing that does the same work: pixman clearing the
// same buffer and filling the same panels, and FreeType's glyphs (rendered
// once into a map) drawn nine times each, source over, at the same places.
// The ratio is the renderer's own cost on top of that work:
//   cmake --build build/bench --target caption_render_bench && build/bench/bin/caption_render_bench

#include "BlitterBase.h"
#include "MemoryBuffer.h"
#include "NullRendering.h"

#include "CCRenderer.h"
#include "IWindow.h"
#include "KZFontManager.h"

#include "IRenderingService.h"
#include "kz/BoxPath.h"
#include "kz/ComponentManagerUtils.h"
#include "kz/Log.h"
#include "pavocommon/PavoAssets.h"
#include "platform/SimulatedPlatformSettings.h"

#include <benchmark/benchmark.h>
#include <pixman.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

using namespace pavo_rendering;
using pavo_rendering::testing::MemoryBuffer;

namespace {

const wchar_t* const kRows[4] = {
    L"THE QUICK BROWN FOX JUMPS OVER A",
    L"lazy dog while captions roll up,",
    L"Wide glyphs: MMMM WWWW @@@@ %%%%",
    L"and narrow ones: iiii llll !!!!.",
};
const Color kFont{255, 235, 235, 235};
const Color kPanel{255, 0, 0, 0};
const Color kEdge{255, 40, 40, 40};

// The renderer is expected to cost at most this much more than the plain work.
constexpr double kGoal = 2.0;

class SoftwareBlitter final : public BlitterBase
{
};

// Only the blitter is asked of the rendering service.
class BenchRendering final : public pavo_rendering::testing::NullRendering
{
public:
    IBlitter* getBlitter() override { return mBlitter.get(); }

private:
    Tolvane::SmartPtr<IBlitter> mBlitter{new SoftwareBlitter()};
};

// A window over one buffer in plain memory; showing it is not timed.
class BenchWindow final : public pavo_windowmanager::IWindow
{
public:
    bool show(const std::string&) override { return true; }
    bool hide(const std::string&) override { return true; }
    bool clear(const std::string&) override { return mBuffer->clear(); }
    IGraphicsBuffer* getGraphicsBuffer(const std::string&) override { return mBuffer.get(); }
    bool update(const std::string&, const Rect*) override { return true; }
    bool setPosition(int32_t, int32_t, const std::string&) override { return true; }
    bool setSize(uint32_t width, uint32_t height, const std::string&) override
    {
        if (!mBuffer || mBuffer->getSize().width != width || mBuffer->getSize().height != height)
            mBuffer = new MemoryBuffer(width, height, PixelFormatEnum::kPixelFormatARGB32);
        return true;
    }
    RectSize getSize() override { return mBuffer ? mBuffer->getSize() : RectSize{0, 0}; }
    Rect getBounds() override { return Rect{0, 0, getSize().width, getSize().height}; }
    bool setBounds(const Rect& bounds, const std::string& layer) override
    {
        return setSize(bounds.width, bounds.height, layer);
    }
    bool setResolution(uint32_t, uint32_t, const std::string&) override { return true; }
    bool setZOrder(int32_t, const std::string&) override { return true; }
    bool prepareLayer(const std::string&) override { return true; }
    bool lockLayer(const std::string&) override { return true; }
    bool unlockLayer(const std::string&) override { return true; }
    bool showAsScreen() override { return true; }
    bool showAsOverlay() override { return true; }
    const std::string& getName() const override { return mName; }
    uint32_t getUpdateCount() const override { return 0; }

    MemoryBuffer* buffer() { return mBuffer.get(); }

private:
    ~BenchWindow() override {}
    Tolvane::SmartPtr<MemoryBuffer> mBuffer;
    const std::string mName = "CCWindow";
};

std::string gFace;   // the first caption face's file

// The renderer with four full rows shown at the given output.
struct Captions {
    Tolvane::SmartPtr<BenchRendering> rendering{new BenchRendering()};
    Tolvane::SmartPtr<BenchWindow> window{new BenchWindow()};
    Tolvane::SmartPtr<pavo_cc::CCRenderer> renderer;

    explicit Captions(uint32_t width, uint32_t height)
    {
        renderer = new pavo_cc::CCRenderer(rendering.get(), nullptr);
        renderer->setWindow(window.get());
        renderer->setResolution(width, height);
        renderer->mFontColor = kFont;
        renderer->mPanelColor = kPanel;
        renderer->mEdgeType = kEdgeTypeUniform;
        renderer->mEdgeColor = kEdge;
        renderer->defineBuffer(0, pavo_cc::GridPoint{5, 10}, 32, 4, 0, 0);
        renderer->setCurrentBuffer(0);
        for (uint32_t row = 0; row < 4; ++row) {
            renderer->setCursorPosition(pavo_cc::GridPoint{0, int32_t(row)}, 0, 0);
            for (const wchar_t* c = kRows[row]; *c; ++c)
                renderer->addCharacter(*c, 0, 0);
        }
        renderer->showBuffers(1);
    }
};

// FreeType with a plain map of rendered glyphs, and pixman for the fills.
class PlainCaptions
{
public:
    PlainCaptions(uint32_t width, uint32_t height) : mBuffer(new MemoryBuffer(width, height, PixelFormatEnum::kPixelFormatARGB32))
    {
        // The caption geometry of the renderer: safe area, grid and font size.
        mSafeX = int(width / 20);
        mSafeY = int(height / 20);
        mColumn = int(width * 9 / 10 / 42);
        mRow = int(height * 9 / 10 / 15);
        mSize = std::min(24 * int(height) / 480, mRow);
        mShift = std::max(1, (mSize + 10) / 20);
        if (FT_Init_FreeType(&mLibrary) || FT_New_Face(mLibrary, gFace.c_str(), 0, &mFace))
            return;
        FT_Set_Char_Size(mFace, 0, FT_F26Dot6(mSize * 64), 72, 72);
        mSpace = glyph(' ').advance;
        mAscent = int((mFace->size->metrics.ascender + 63) >> 6);
        mImage = pixman_image_create_bits(PIXMAN_b8g8r8a8, int(width), int(height),
                                          reinterpret_cast<uint32_t*>(mBuffer->data()), int(mBuffer->pitch()));
    }
    ~PlainCaptions()
    {
        if (mImage)
            pixman_image_unref(mImage);
        if (mFace)
            FT_Done_Face(mFace);
        if (mLibrary)
            FT_Done_FreeType(mLibrary);
    }
    bool ready() const { return mImage != nullptr; }

    void redraw()
    {
        const RectSize size = mBuffer->getSize();
        // The box's layout (a, r, g, b bytes) is pixman's b8g8r8a8 here.
        pixman_fill(reinterpret_cast<uint32_t*>(mBuffer->data()), int(mBuffer->pitch() / 4), 32, 0, 0, int(size.width),
                    int(size.height), 0);
        for (int row = 0; row < 4; ++row) {
            const int x = mSafeX + mColumn * 5, y = mSafeY + mRow * (10 + row);
            int width = 2 * mSpace;
            for (const wchar_t* c = kRows[row]; *c; ++c)
                width += glyph(uint32_t(*c)).advance;
            pixman_fill(reinterpret_cast<uint32_t*>(mBuffer->data()), int(mBuffer->pitch() / 4), 32, x, y, width, mRow,
                        word(kPanel));
            int pen = x + mSpace;
            const int baseline = y + (mRow - mAscent) / 2 + mAscent;
            for (const wchar_t* c = kRows[row]; *c; ++c) {
                const Glyph& g = glyph(uint32_t(*c));
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx)
                        if (dx || dy)
                            draw(g, pen + dx * mShift, baseline + dy * mShift, kEdge);
                draw(g, pen, baseline, kFont);
                pen += g.advance;
            }
        }
    }

private:
    struct Glyph {
        int advance = 0, left = 0, top = 0, width = 0, rows = 0;
        std::vector<uint8_t> coverage;
    };

    static uint8_t mul255(unsigned a, unsigned b) { return uint8_t((a * b + 127) / 255); }
    static uint32_t word(const Color& c)
    {
        return uint32_t(c.blue) << 24 | uint32_t(c.green) << 16 | uint32_t(c.red) << 8 | c.alpha;
    }

    const Glyph& glyph(uint32_t codePoint)
    {
        auto found = mGlyphs.find(codePoint);
        if (found != mGlyphs.end())
            return found->second;
        Glyph& made = mGlyphs[codePoint];
        if (FT_Load_Char(mFace, codePoint, FT_LOAD_DEFAULT | FT_LOAD_RENDER))
            return made;
        const FT_GlyphSlot slot = mFace->glyph;
        made.advance = int((slot->advance.x + 32) >> 6);
        made.left = slot->bitmap_left;
        made.top = slot->bitmap_top;
        made.width = int(slot->bitmap.width);
        made.rows = int(slot->bitmap.rows);
        made.coverage.resize(size_t(made.width) * size_t(made.rows));
        for (int row = 0; row < made.rows; ++row)
            std::copy(slot->bitmap.buffer + long(row) * slot->bitmap.pitch,
                      slot->bitmap.buffer + long(row) * slot->bitmap.pitch + made.width,
                      made.coverage.data() + size_t(row) * size_t(made.width));
        return made;
    }

    void draw(const Glyph& g, int x, int y, const Color& color)
    {
        const RectSize size = mBuffer->getSize();
        const int gx = x + g.left, gy = y - g.top;
        for (int row = 0; row < g.rows; ++row) {
            if (gy + row < 0 || gy + row >= int(size.height))
                continue;
            const uint8_t* cover = g.coverage.data() + size_t(row) * size_t(g.width);
            for (int column = 0; column < g.width; ++column) {
                if (cover[column] == 0 || gx + column < 0 || gx + column >= int(size.width))
                    continue;
                uint8_t* p = mBuffer->pixel(uint32_t(gx + column), uint32_t(gy + row));
                const unsigned a = mul255(color.alpha, cover[column]);
                const unsigned keep = 255u - a;
                p[0] = uint8_t(a + mul255(p[0], keep));
                p[1] = uint8_t(mul255(color.red, a) + mul255(p[1], keep));
                p[2] = uint8_t(mul255(color.green, a) + mul255(p[2], keep));
                p[3] = uint8_t(mul255(color.blue, a) + mul255(p[3], keep));
            }
        }
    }

    Tolvane::SmartPtr<MemoryBuffer> mBuffer;
    pixman_image_t* mImage = nullptr;
    FT_Library mLibrary = nullptr;
    FT_Face mFace = nullptr;
    std::unordered_map<uint32_t, Glyph> mGlyphs;
    int mSafeX = 0, mSafeY = 0, mColumn = 0, mRow = 0, mSize = 0, mShift = 1, mSpace = 0, mAscent = 0;
};

void BM_CaptionRedraw(benchmark::State& state)
{
    Captions captions(uint32_t(state.range(0)), uint32_t(state.range(1)));
    if (captions.renderer->getScaledFontSize() == 24 && state.range(1) != 480) {
        state.SkipWithError("the caption face did not load");
        return;
    }
    for (auto _ : state)
        captions.renderer->redraw(0, 0);
}
BENCHMARK(BM_CaptionRedraw)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);

void BM_PixmanFreeType(benchmark::State& state)
{
    PlainCaptions plain(uint32_t(state.range(0)), uint32_t(state.range(1)));
    if (!plain.ready()) {
        state.SkipWithError("the caption face did not load");
        return;
    }
    for (auto _ : state)
        plain.redraw();
}
BENCHMARK(BM_PixmanFreeType)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);

// Keeps each case's processor time per iteration (microseconds) for the
// ratios at the end: a busy machine stretches the wall-clock time of either
// side unevenly.
class Recorder final : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (run.iterations > 0 && !run.error_occurred)
                microseconds[run.benchmark_name()] = run.GetAdjustedCPUTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> microseconds;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // A box of its own for the platform values: the HD widget size, so that
    // 1080p captions are drawn at 1080p.
    std::string root = (std::filesystem::temp_directory_path() / "captionbench.XXXXXX").string();
    if (!mkdtemp(root.data())) {
        fprintf(stderr, "caption_render_bench: no box folder\n");
        return 1;
    }
    Tolvane::setBoxRoot(root);
    std::ofstream(root + "/platform.json") << "{\"hasWidgetsHDUI\": true, \"getLocale\": 0}";
    Tolvane::SimulatedPlatformSettings::reload();
    logging_set_file(nullptr);
    pavo_common::PavoAssets::getSingleton()->addSearchPath(PAVO_ASSETS_SOURCE);
    gFace = std::string(PAVO_ASSETS_SOURCE) + "/fonts/cc/CC_VXC_TG_BC.ttf";
    Tolvane::SmartPtr<kz_font::KZFontManager> fonts(new kz_font::KZFontManager());
    KZCOM::getComponentManager()->registerService("KZFontManager", fonts.get());

    Recorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);
    benchmark::Shutdown();
    for (const char* size : {"1280/720", "1920/1080"}) {
        const double renderer = recorder.microseconds[std::string("BM_CaptionRedraw/") + size];
        const double plain = recorder.microseconds[std::string("BM_PixmanFreeType/") + size];
        if (renderer > 0 && plain > 0)
            printf("%-9s caption redraw %8.0f us, pixman + FreeType %8.0f us: %.2fx (expected: at most %.1fx)\n", size,
                   renderer, plain, renderer / plain, kGoal);
    }
    KZCOM::getComponentManager()->unregisterService("KZFontManager");
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    return 0;
}

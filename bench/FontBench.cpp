// The font module's measuring and drawing of one 40-character line of
// DejaVu Sans at a caption's size, with its glyph cache warm, beside the
// plainest thing that does the same work: FreeType's glyphs rendered once
// into a map by code point, the line laid out with the same kerning and
// drawn source-over into the same buffer. The ratios say what the module's
// own cost is on top of that work:
//   cmake --build build/bench --target font_bench && build/bench/bin/font_bench

#include "KZFontManager.h"
#include "PlainBuffer.h"

#include <benchmark/benchmark.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdio>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// The module's fixture and the plain map are both given this path, so the two sides of a ratio
// draw the same outlines.
const char kDejaVu[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const std::wstring kLine = L"The quick brown fox jumps over lazy dogs";   // 40 characters
constexpr double kSize = 36;
// In a buffer 64 rows high this baseline leaves 48 rows above it and 16 from it down, room for a
// line at size 36.
constexpr int kBaselineX = 8, kBaselineY = 48;
const pavo_rendering::Color kWhite{255, 255, 255, 255};

// The module is no slower than the plain map at the same work.
constexpr double kGoal = 1.0;

// The order of the members matters: the font is looked up through the manager, so the manager must
// be declared first. The font can come back null, which each case checks before timing anything.
struct Fixture {
    Tolvane::SmartPtr<kz_font::KZFontManager> manager{new kz_font::KZFontManager()};
    Tolvane::SmartPtr<pavo_rendering::IFont> font{manager->findFont(kDejaVu, kSize)};
    Tolvane::SmartPtr<PlainBuffer> buffer{new PlainBuffer(1280, 64)};
};

// FreeType with a plain map of rendered glyphs: no bound, no clip beyond the
// buffer, no edges.
class GlyphMap
{
public:
    // The two calls run in order and stop at the first failure, leaving mReady false. A caller
    // must ask ready() before measuring or drawing, since both use the face.
    GlyphMap()
    {
        if (FT_Init_FreeType(&mLibrary) || FT_New_Face(mLibrary, kDejaVu, 0, &mFace))
            return;
        // Sizes are in 64ths of a point: 36 becomes 2304. At 72 dots per inch a point is one
        // pixel, so the em is 36 pixels; the width of 0 means the same as the height.
        FT_Set_Char_Size(mFace, 0, FT_F26Dot6(kSize * 64), 72, 72);
        mReady = true;
    }
    // The face goes before the library that owns it. The null checks cover a constructor that
    // stopped halfway.
    ~GlyphMap()
    {
        if (mFace)
            FT_Done_Face(mFace);
        if (mLibrary)
            FT_Done_FreeType(mLibrary);
    }
    bool ready() const { return mReady; }

    // The line's advance, with kerning.
    long measure(const std::wstring& text)
    {
        long pen = 0;
        // Index 0 marks the start of the line, for which kern() returns 0.
        FT_UInt previous = 0;
        for (wchar_t c : text) {
            const Glyph& g = glyph(uint32_t(c));
            pen += kern(previous, g.index) + g.advance;
            previous = g.index;
        }
        return pen;
    }

    // Here x is where the pen starts and y is the baseline. Each glyph is placed by its bearings
    // from the pen, so with y 48 a glyph whose top is 26 begins at row 22.
    void draw(PlainBuffer& target, const std::wstring& text, const pavo_rendering::Color& color, int x, int y)
    {
        uint8_t* pixels = nullptr;
        uint32_t pitch = 0;
        target.lockBuffer(pixels, pitch);
        const pavo_rendering::RectSize size = target.getSize();
        long pen = x;
        FT_UInt previous = 0;
        for (wchar_t c : text) {
            const Glyph& g = glyph(uint32_t(c));
            pen += kern(previous, g.index);
            previous = g.index;
            const long gx = pen + g.left, gy = y - g.top;
            pen += g.advance;
            for (int row = 0; row < g.rows; ++row) {
                if (gy + row < 0 || gy + row >= long(size.height))
                    continue;
                const uint8_t* cover = g.coverage.data() + size_t(row) * size_t(g.width);
                uint8_t* p = pixels + size_t(gy + row) * pitch + size_t(gx) * 4;
                for (int column = 0; column < g.width; ++column, p += 4) {
                    // Clipping is done pixel by pixel, so a glyph half over an edge still draws
                    // the part inside.
                    if (cover[column] == 0 || gx + column < 0 || gx + column >= long(size.width))
                        continue;
                    // Source over, in premultiplied ARGB.
                    const unsigned a = mul255(color.alpha, cover[column]);
                    // With white at full alpha and coverage 128, a is 128 and keep is 127. Over
                    // opaque black the alpha byte becomes 128 + 127 = 255 and each colour byte
                    // 128. As a and keep add up to 255, no sum overflows its byte.
                    const unsigned keep = 255u - a;
                    p[0] = uint8_t(a + mul255(p[0], keep));
                    p[1] = uint8_t(mul255(color.red, a) + mul255(p[1], keep));
                    p[2] = uint8_t(mul255(color.green, a) + mul255(p[2], keep));
                    p[3] = uint8_t(mul255(color.blue, a) + mul255(p[3], keep));
                }
            }
        }
        target.unlockBuffer();
    }

private:
    // The zero defaults let a glyph that failed to load pass through measuring and drawing as
    // nothing, with no advance.
    struct Glyph {
        FT_UInt index = 0;
        int advance = 0, left = 0, top = 0, width = 0, rows = 0;
        std::vector<uint8_t> coverage;
    };

    // Adding 127 rounds to the nearest: 255 * 128 gives 128, and 255 * 255 gives exactly 255.
    static uint8_t mul255(unsigned a, unsigned b) { return uint8_t((a * b + 127) / 255); }

    // The default mode returns grid-fitted distances in 64ths of a pixel, so -64 becomes -1. A
    // missing glyph has index 0 and is not kerned.
    long kern(FT_UInt previous, FT_UInt index)
    {
        FT_Vector delta{0, 0};
        if (previous && index && FT_Get_Kerning(mFace, previous, index, FT_KERNING_DEFAULT, &delta) == 0)
            return delta.x >> 6;
        return 0;
    }

    // References into an unordered_map survive later insertions, so the returned glyph stays valid
    // while others are added. A failed glyph is kept too and not tried again.
    const Glyph& glyph(uint32_t codePoint)
    {
        auto found = mGlyphs.find(codePoint);
        if (found != mGlyphs.end())
            return found->second;
        Glyph& made = mGlyphs[codePoint];
        made.index = FT_Get_Char_Index(mFace, codePoint);
        if (FT_Load_Glyph(mFace, made.index, FT_LOAD_DEFAULT | FT_LOAD_RENDER))
            return made;
        const FT_GlyphSlot slot = mFace->glyph;
        // Rounds to whole pixels: 1320 / 64 is 20.6, and (1320 + 32) >> 6 is 21.
        made.advance = int((slot->advance.x + 32) >> 6);
        made.left = slot->bitmap_left;
        made.top = slot->bitmap_top;
        made.width = int(slot->bitmap.width);
        made.rows = int(slot->bitmap.rows);
        // The face's slot is overwritten by the next load, so the coverage is copied out, row by
        // row because the bitmap's pitch may differ from its width.
        made.coverage.resize(size_t(made.width) * size_t(made.rows));
        for (int row = 0; row < made.rows; ++row)
            memcpy(made.coverage.data() + size_t(row) * size_t(made.width),
                   slot->bitmap.buffer + long(row) * slot->bitmap.pitch, size_t(made.width));
        return made;
    }

    FT_Library mLibrary = nullptr;
    FT_Face mFace = nullptr;
    bool mReady = false;
    std::unordered_map<uint32_t, Glyph> mGlyphs;
};

void BM_MeasureLineCached(benchmark::State& state)
{
    // Built outside the timed loop, so finding the font is not counted.
    Fixture f;
    if (!f.font) {
        state.SkipWithError("no DejaVu Sans");
        return;
    }
    pavo_rendering::RectSizeI size{0, 0};
    int ascent = 0;
    for (auto _ : state) {
        f.font->getStringSize(kLine, size, ascent);
        benchmark::DoNotOptimize(size);
    }
}
BENCHMARK(BM_MeasureLineCached);

void BM_MeasureLineGlyphMap(benchmark::State& state)
{
    // The map starts empty: the first iteration renders the line's glyphs and later ones find
    // them.
    GlyphMap map;
    if (!map.ready()) {
        state.SkipWithError("no DejaVu Sans");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(map.measure(kLine));
}
BENCHMARK(BM_MeasureLineGlyphMap);

void BM_DrawLineCached(benchmark::State& state)
{
    Fixture f;
    if (!f.font) {
        state.SkipWithError("no DejaVu Sans");
        return;
    }
    for (auto _ : state)
        f.font->drawString(f.buffer, kLine, kWhite, pavo_rendering::Point{kBaselineX, kBaselineY},
                           pavo_rendering::kEdgeTypeNone, pavo_rendering::Color{255, 0, 0, 0});
}
BENCHMARK(BM_DrawLineCached);

void BM_DrawLineGlyphMap(benchmark::State& state)
{
    GlyphMap map;
    Tolvane::SmartPtr<PlainBuffer> buffer(new PlainBuffer(1280, 64));
    if (!map.ready()) {
        state.SkipWithError("no DejaVu Sans");
        return;
    }
    // The buffer is not cleared between iterations. Which pixels are blended depends on coverage
    // and bounds alone, so the work stays the same.
    for (auto _ : state)
        map.draw(*buffer, kLine, kWhite, kBaselineX, kBaselineY);
}
BENCHMARK(BM_DrawLineGlyphMap);

// Keeps each case's processor time per iteration for the ratios at the end:
// a busy machine stretches the wall-clock time of either side unevenly.
class Recorder final : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (run.iterations > 0)
                nanoseconds[run.benchmark_name()] = run.GetAdjustedCPUTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> nanoseconds;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    Recorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);
    benchmark::Shutdown();
    // The keys are put together from the function names, as in BM_MeasureLineCached, so renaming a
    // case loses its ratio without an error. A case filtered out or skipped reads as 0 and its
    // line is not printed.
    for (const char* what : {"Measure", "Draw"}) {
        const double module = recorder.nanoseconds[std::string("BM_") + what + "LineCached"];
        const double map = recorder.nanoseconds[std::string("BM_") + what + "LineGlyphMap"];
        if (module > 0 && map > 0)
            printf("%-7s font module %8.0f ns, plain glyph map %8.0f ns: %.2fx (goal: at most %.1fx)\n", what,
                   module, map, module / map, kGoal);
    }
    // The goal is only printed; missing it does not change the exit code.
    return 0;
}

// The font module's measuring and drawing of one 40-character line of
// DejaVu Sans at a caption's size, with its glyph cache warm, beside
// FreeType rendering every glyph of the same line afresh (what a font
// without a cache pays on each call):
//   cmake --build build/bench --target font_bench && build/bench/bin/font_bench

#include "KZFontManager.h"
#include "PlainBuffer.h"

#include <benchmark/benchmark.h>

#include <ft2build.h>
#include FT_FREETYPE_H

namespace {

const char kDejaVu[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const std::wstring kLine = L"The quick brown fox jumps over lazy dogs";   // 40 characters
constexpr double kSize = 36;

struct Fixture {
    Tolvane::SmartPtr<kz_font::KZFontManager> manager{new kz_font::KZFontManager()};
    Tolvane::SmartPtr<pavo_rendering::IFont> font{manager->findFont(kDejaVu, kSize)};
    Tolvane::SmartPtr<PlainBuffer> buffer{new PlainBuffer(1280, 64)};
};

void BM_MeasureLineCached(benchmark::State& state)
{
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

void BM_DrawLineCached(benchmark::State& state)
{
    Fixture f;
    if (!f.font) {
        state.SkipWithError("no DejaVu Sans");
        return;
    }
    for (auto _ : state)
        f.font->drawString(f.buffer, kLine, pavo_rendering::Color{255, 255, 255, 255}, pavo_rendering::Point{8, 48},
                           pavo_rendering::kEdgeTypeNone, pavo_rendering::Color{255, 0, 0, 0});
}
BENCHMARK(BM_DrawLineCached);

void BM_FreeTypeRendersEveryGlyph(benchmark::State& state)
{
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    if (FT_Init_FreeType(&library) || FT_New_Face(library, kDejaVu, 0, &face)) {
        state.SkipWithError("no DejaVu Sans");
        return;
    }
    FT_Set_Char_Size(face, 0, FT_F26Dot6(kSize * 64), 72, 72);
    for (auto _ : state) {
        long pen = 0;
        for (wchar_t c : kLine) {
            FT_Load_Char(face, FT_ULong(c), FT_LOAD_DEFAULT | FT_LOAD_RENDER);
            pen += face->glyph->advance.x;
        }
        benchmark::DoNotOptimize(pen);
    }
    FT_Done_Face(face);
    FT_Done_FreeType(library);
}
BENCHMARK(BM_FreeTypeRendersEveryGlyph);

} // namespace

BENCHMARK_MAIN();

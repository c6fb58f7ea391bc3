// Makes the self-test server's bitmap font source from a TrueType font:
// the printable ASCII characters rendered in one bit per pixel into a
// 24-pixel cell, each clipped to the advance width the menus are laid out
// with. Run by hand when the glyphs are to change; its output is kept in
// the tree.
//
//   c++ -O2 bistfont.cpp $(pkg-config --cflags --libs freetype2) -o bistfont
//   ./bistfont /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf > starf20_font.c

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdio>
#include <vector>

namespace {

constexpr int kCell = 24;
constexpr int kBaseline = 18;
constexpr int kPixelSize = 17;
// Advance widths of the characters 32 to 126.
constexpr unsigned char kAdvances[95] = {
    6, 8, 10, 11, 11, 20, 14, 6, 7, 7, 11, 12, 6, 7, 6, 8, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 6, 6,
    12, 12, 12, 10, 14, 13, 11, 11, 13, 10, 9, 13, 13, 5, 7, 12, 9, 17, 13, 14, 10, 14, 11, 10, 10, 13, 12,
    18, 12, 12, 10, 6, 7, 6, 11, 9, 5, 10, 11, 8, 11, 10, 7, 11, 11, 5, 5, 10, 5, 16, 11, 11, 11, 11, 7, 8,
    7, 11, 10, 16, 10, 10, 9, 6, 4, 6, 11};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: bistfont FONT.ttf\n");
        return 2;
    }
    FT_Library library;
    FT_Face face;
    if (FT_Init_FreeType(&library) || FT_New_Face(library, argv[1], 0, &face) ||
        FT_Set_Pixel_Sizes(face, 0, kPixelSize)) {
        fprintf(stderr, "bistfont: cannot load %s\n", argv[1]);
        return 1;
    }
    unsigned char offsets[256] = {0}, rows[256] = {0}, advances[256] = {0};
    bool present[256] = {false};
    printf("/* Made by tools/bistfont from a DejaVu Sans rendering; see there. */\n\n");
    printf("#include \"server/hal/starf20_font.h\"\n\n");
    for (int c = 32; c <= 126; ++c) {
        const int advance = kAdvances[c - 32];
        advances[c] = (unsigned char)advance;
        if (FT_Load_Char(face, (FT_ULong)c, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO | FT_LOAD_MONOCHROME))
            continue;
        const FT_GlyphSlot g = face->glyph;
        const FT_Bitmap& b = g->bitmap;
        if (b.rows == 0 || b.width == 0)
            continue;
        // Centred in its advance.
        const int shift = (advance - int(b.width)) / 2;
        int top = kBaseline - g->bitmap_top;
        if (top < 0)
            top = 0;
        int height = int(b.rows);
        if (top + height > kCell)
            height = kCell - top;
        const int stride = (advance - 1) / 8 + 1;
        std::vector<unsigned char> bits(size_t(stride) * height, 0);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < int(b.width); ++x) {
                const bool on = b.buffer[y * b.pitch + x / 8] & (0x80 >> (x % 8));
                const int at = x + shift;
                if (on && at >= 0 && at < advance)
                    bits[size_t(y) * stride + at / 8] |= (unsigned char)(0x80 >> (at % 8));
            }
        offsets[c] = (unsigned char)top;
        rows[c] = (unsigned char)height;
        present[c] = true;
        printf("static const u8 kGlyph%d[] = {", c);
        for (size_t i = 0; i < bits.size(); ++i)
            printf("%s0x%02X", i ? ", " : "", bits[i]);
        printf("};\n");
    }
    auto table = [](const char* name, const unsigned char* values) {
        printf("    .%s = {", name);
        for (int i = 0; i < 256; ++i)
            printf("%s%s%u", i ? "," : "", i % 16 == 0 ? "\n        " : " ", values[i]);
        printf("},\n");
    };
    printf("\nconst GFX_FONT starf20_font = {\n    .height = %d,\n", kCell);
    table("advances", advances);
    table("offsets", offsets);
    table("rows", rows);
    printf("    .glyphs = {\n");
    for (int c = 0; c < 256; ++c)
        if (present[c])
            printf("        [%d] = kGlyph%d,\n", c, c);
    printf("    },\n};\n");
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    return 0;
}

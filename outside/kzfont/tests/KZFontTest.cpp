// The font module on DejaVu Sans: loaded by file name, fonts found by file
// and size, text measured (line space, box and ascent, fitting lengths,
// kerning, surrogate pairs) and drawn only inside its measured box, with
// every edge type; at the caption sizes, glyphs and edges pinned against
// FreeType's own rendering.

#include "KZFontManager.h"
#include "PlainBuffer.h"

#include "IFont.h"
#include "IFontManager.h"

#include "kz/ComponentManagerUtils.h"
#include "pavotest/Prerequisite.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using namespace pavo_rendering;

namespace {

const char kDejaVu[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

bool fileExists(const char* path)
{
    struct stat info;
    return stat(path, &info) == 0;
}

int widthOf(IFont* font, const std::wstring& text)
{
    RectSizeI size{-1, -1};
    int ascent = -1;
    EXPECT_TRUE(font->getStringSize(text, size, ascent));
    return size.width;
}

} // namespace

// Loads the module the way a program does, through the component manager, and gives each test the
// manager and DejaVu at 24 pixels.
class KZFontTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Checked before the module is loaded, so that a missing font package is named as the
        // cause rather than showing up as a null font.
        if (!fileExists(kDejaVu))
            PAVO_MISSING_PREREQUISITE(std::string(kDejaVu) + " (package fonts-dejavu-core)");
        KZCOM::getComponentManager()->setModuleDirectory(MODULE_DIR);
        ASSERT_EQ(KZCOM::kOk, KZCOM::getComponentManager()->loadLibrary("libkzfont.so"));
        mManager = KZCOM::GetServiceHelper("KZFontManager", nullptr, true);
        ASSERT_TRUE(mManager);
        mFont = mManager->findFont(kDejaVu, 24);
        ASSERT_TRUE(mFont);
    }

    void TearDown() override
    {
        mFont = nullptr;
        mManager = nullptr;
        KZCOM::getComponentManager()->unregisterService("KZFontManager");
    }

    Tolvane::SmartPtr<IFontManager> mManager;
    Tolvane::SmartPtr<IFont> mFont;
};

// Checks that both routes lead to the same manager and so to the same cache: equal pointers prove
// that nothing was loaded twice.
TEST_F(KZFontTest, OneManagerAsServiceAndClassKeepsEachFontAndSize)
{
    Tolvane::SmartPtr<IFontManager> made;
    made = KZCOM::CreateInstanceHelper("KZFontManager", nullptr, true);
    ASSERT_TRUE(made);
    EXPECT_EQ(mManager.get(), made.get());
    EXPECT_EQ(mFont.get(), made->findFont(kDejaVu, 24));

    Tolvane::SmartPtr<IFont> large(mManager->findFont(kDejaVu, 48));
    ASSERT_TRUE(large);
    EXPECT_NE(mFont.get(), large.get());

    int small = 0, big = 0;
    ASSERT_TRUE(mFont->getLineSpace(small));
    ASSERT_TRUE(large->getLineSpace(big));
    EXPECT_GT(small, 24);   // DejaVu's lines are taller than its em
    EXPECT_LT(small, 40);
    // Each line space is a whole number of pixels, so doubling the small one doubles its rounding
    // too: 28 would accept 54 to 58.
    EXPECT_NEAR(2 * small, big, 2);

    RectSizeI size{0, 0};
    int ascent = 0;
    ASSERT_TRUE(mFont->getStringSize(L"Hg", size, ascent));
    EXPECT_GT(ascent, 12);
    EXPECT_LT(ascent, size.height);
    EXPECT_LE(size.height, small + 2);
    // Nothing to measure is still a line's height, no width.
    ASSERT_TRUE(mFont->getStringSize(L"", size, ascent));
    EXPECT_EQ(0, size.width);
    EXPECT_GT(size.height, 0);
}

TEST_F(KZFontTest, WhatFreeTypeCannotOpenGivesNoFont)
{
    const std::string dir = testing::TempDir() + "kzfont-" + std::to_string(getpid());
    mkdir(dir.c_str(), 0700);
    // The temporary stream closes at the end of the statement, so the bytes are on file before
    // findFont opens it.
    std::ofstream(dir + "/text.ttf") << "not a font at all\n";
    {
        std::ifstream in(kDejaVu, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::ofstream(dir + "/cut.ttf", std::ios::binary).write(bytes.data(), 2000);
    }
    struct Case {
        std::string path;
        double size;
    };
    // The cases fall in two groups: paths FreeType cannot open as a font, and sizes outside the
    // range, which findFont refuses before it opens anything. NaN fails every comparison with the
    // limits, so it needs its own case.
    const Case cases[] = {
        {dir + "/missing.ttf", 24},
        {"", 24},
        {dir, 24},                      // a folder
        {dir + "/text.ttf", 24},
        {dir + "/cut.ttf", 24},         // the first 2,000 bytes of DejaVu
        {kDejaVu, 0},
        {kDejaVu, -12},
        {kDejaVu, std::numeric_limits<double>::quiet_NaN()},
        {kDejaVu, 1e9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " at " + std::to_string(c.size));
        EXPECT_EQ(nullptr, mManager->findFont(c.path, c.size));
    }
    // A refused file is not remembered as refused: once readable, it loads.
    std::ifstream in(kDejaVu, std::ios::binary);
    // The path that failed as the first case now holds the whole font; only successful loads enter
    // the manager's map, so this call opens the file again.
    std::ofstream(dir + "/missing.ttf", std::ios::binary) << in.rdbuf();
    EXPECT_NE(nullptr, mManager->findFont(dir + "/missing.ttf", 24));
    for (const char* name : {"/text.ttf", "/cut.ttf", "/missing.ttf"})
        unlink((dir + name).c_str());
    rmdir(dir.c_str());
}

// Each text extends the one before it, so a width that does not grow means a lost advance or
// kerning pulled too far.
TEST_F(KZFontTest, WidthsGrowWithTheTextAndKerningTightensPairs)
{
    const std::wstring texts[] = {L"i", L"ii", L"iii", L"iiiW", L"iiiW Hello", L"iiiW Hello, world"};
    int last = 0;
    for (const std::wstring& text : texts) {
        SCOPED_TRACE(std::string(text.begin(), text.end()));
        const int width = widthOf(mFont, text);
        EXPECT_GT(width, last);
        last = width;
    }
    // DejaVu's kerning table moves V under the arm of A.
    EXPECT_LT(widthOf(mFont, L"AV"), widthOf(mFont, L"A") + widthOf(mFont, L"V"));
}

// Tries every width from below zero to past the whole line, at three starts, and checks each
// answer against getStringSize, so the two methods cannot drift apart.
TEST_F(KZFontTest, AFittingLengthStopsAtTheWidth)
{
    const std::wstring text = L"Hello, wide world";
    const int whole = widthOf(mFont, text);
    for (uint32_t start : {0u, 4u, 7u}) {
        // -1 must behave like 0: nothing fits, and the width reported is 0, not negative.
        for (int maxWidth = -1; maxWidth <= whole + 2; ++maxWidth) {
            SCOPED_TRACE("from " + std::to_string(start) + " within " + std::to_string(maxWidth));
            int width = -1;
            uint32_t count = 99;
            ASSERT_TRUE(mFont->getFittingLength(text, start, maxWidth, width, count));
            ASSERT_LE(start + count, text.size());
            // The piece fits, its width is what measuring it gives, and one
            // character more would not fit.
            EXPECT_LE(width, std::max(maxWidth, 0));
            EXPECT_EQ(widthOf(mFont, text.substr(start, count)), width);
            if (start + count < text.size()) {
                // The extra character is measured with its kerning, so this holds only if
                // getFittingLength took as many characters as possible.
                EXPECT_GT(widthOf(mFont, text.substr(start, count + 1)), maxWidth);
            }
        }
    }
    int width = -1;
    uint32_t count = 99;
    // A start equal to the length is valid and finds an empty rest; one further is refused. With
    // 17 characters, 17 succeeds and 18 fails.
    EXPECT_TRUE(mFont->getFittingLength(text, uint32_t(text.size()), 1000, width, count));
    EXPECT_EQ(0u, count);
    EXPECT_FALSE(mFont->getFittingLength(text, uint32_t(text.size()) + 1, 1000, width, count));
    EXPECT_EQ(0u, count);
}

TEST_F(KZFontTest, ASurrogatePairIsOneGlyphAndIsNeverSplit)
{
    // U+1D400, a mathematical bold capital A, as UTF-16 and as one wide character.
    const std::wstring pair = {wchar_t(0xD835), wchar_t(0xDC00)};
    // 0x1D400 less 0x10000 is 0xD400: its top ten bits, 0x35, make the unit 0xD835 and its low
    // ten, 0, make 0xDC00.
    const std::wstring whole = {wchar_t(0x1D400)};
    const int pairWidth = widthOf(mFont, pair);
    EXPECT_GT(pairWidth, 0);
    EXPECT_EQ(widthOf(mFont, whole), pairWidth);
    // Either half alone is a replacement character of its own.
    const std::wstring halves = {wchar_t(0xDC00), wchar_t(0xD835)};
    // The low half comes first, so the two cannot be read as a pair and each is measured as
    // U+FFFD.
    EXPECT_EQ(widthOf(mFont, halves), 2 * widthOf(mFont, std::wstring(1, wchar_t(0xFFFD))));

    const std::wstring text = L"x" + pair + L"y";
    const int x = widthOf(mFont, L"x");
    const int xPair = widthOf(mFont, L"x" + pair);
    struct Case {
        int maxWidth;
        uint32_t count;
    };
    // The text is four code units. One pixel short of the pair must give 1, not 2, since stopping
    // at 2 would cut the pair in half; the full width gives 3.
    const Case cases[] = {{x, 1}, {xPair - 1, 1}, {xPair, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maxWidth);
        int width = 0;
        uint32_t count = 0;
        ASSERT_TRUE(mFont->getFittingLength(text, 0, c.maxWidth, width, count));
        EXPECT_EQ(c.count, count);
    }
    int width = 0;
    uint32_t count = 9;
    ASSERT_TRUE(mFont->getFittingLength(text, 1, pairWidth, width, count));
    EXPECT_EQ(2u, count);
    EXPECT_EQ(pairWidth, width);
}

TEST_F(KZFontTest, InkStaysInsideTheMeasuredBoxWithEveryEdge)
{
    // Chosen for ink that strays: descenders, a tall bar, accents above capitals, cedillas below
    // the baseline and a character outside the basic plane.
    const std::wstring texts[] = {L"Hello", L"jagged Qy", L"Wj|", L"\u00C0\u00C7\u00E7", L"x\xD835\xDC00y"};
    const EdgeType edges[] = {kEdgeTypeNone, kEdgeTypeRightDropShadow, kEdgeTypeLeftDropShadow, kEdgeTypeRaised,
                              kEdgeTypeDepressed, kEdgeTypeUniform};
    const Color white{255, 255, 255, 255};
    const Color black{255, 0, 0, 0};
    const Point at{20, 40};
    for (const std::wstring& text : texts) {
        RectSizeI box{0, 0};
        int ascent = 0;
        ASSERT_TRUE(mFont->getStringSize(text, box, ascent));
        // The box hangs from the baseline point: with an ascent of 22, it would start at row 18.
        const int top = at.y - ascent;
        std::vector<std::vector<uint8_t>> pictures;
        for (EdgeType edge : edges) {
            SCOPED_TRACE(std::string(text.begin(), text.end()) + " edge " + std::to_string(int(edge)));
            Tolvane::SmartPtr<PlainBuffer> buffer(new PlainBuffer(200, 100));
            ASSERT_TRUE(buffer->clear());
            ASSERT_TRUE(mFont->drawString(buffer, text, white, at, edge, black));
            int ink = 0, outside = 0, edgeInk = 0;
            std::vector<uint8_t> picture;
            for (uint32_t y = 0; y < 100; ++y)
                for (uint32_t x = 0; x < 200; ++x) {
                    const uint8_t* p = buffer->at(x, y);
                    picture.insert(picture.end(), p, p + 4);
                    if (p[0] == 0)
                        continue;
                    ++ink;
                    // Byte 0 is alpha. White text makes colour equal to alpha, so full alpha with
                    // no red can only be the black edge.
                    if (p[0] == 255 && p[1] == 0)
                        ++edgeInk;
                    if (int(x) < at.x || int(x) >= at.x + box.width || int(y) < top || int(y) >= top + box.height)
                        ++outside;
                    // Premultiplied colour can never exceed its alpha.
                    EXPECT_LE(p[1], p[0]) << "not premultiplied at " << x << "," << y;
                }
            EXPECT_GT(ink, 20);
            EXPECT_EQ(0, outside);
            if (edge == kEdgeTypeNone)
                EXPECT_EQ(0, edgeInk);
            else
                EXPECT_GT(edgeInk, 5);
            for (const std::vector<uint8_t>& other : pictures)
                EXPECT_NE(other, picture);
            pictures.push_back(picture);
        }
    }
}

TEST_F(KZFontTest, TextAtTheBufferEdgesIsCutNotWrittenBeyond)
{
    // Places that cut the text on the left, right and top, a baseline below the buffer, and points
    // so far off that added offsets come near the int limit of 2,147,483,647.
    const Point places[] = {{-30, 10}, {190, 10}, {50, 3}, {50, 120}, {-100000, -100000}, {2000000000, 2000000000}};
    for (const Point& at : places) {
        SCOPED_TRACE(std::to_string(at.x) + "," + std::to_string(at.y));
        Tolvane::SmartPtr<PlainBuffer> buffer(new PlainBuffer(200, 100));
        ASSERT_TRUE(buffer->clear());
        // Text wholly outside is still a success, not an error: nothing has to be visible for
        // drawString to return true.
        EXPECT_TRUE(mFont->drawString(buffer, L"Wide text", Color{255, 255, 255, 255}, at, kEdgeTypeUniform,
                                      Color{255, 0, 0, 0}));
        // The padding after each row stays as it was.
        for (uint32_t y = 0; y < 100; ++y)
            for (int pad = 0; pad < 8; ++pad)
                ASSERT_EQ(0, buffer->at(200, y)[pad]) << "row " << y;
    }
    EXPECT_FALSE(mFont->drawString(nullptr, L"x", Color{255, 255, 255, 255}, Point{0, 20}, kEdgeTypeNone,
                                   Color{255, 0, 0, 0}));
}

// Measures 3,000 code points in runs of 100, about three times what the cache may hold, so it has
// to let glyphs go along the way.
TEST(KZFontGlyphs, TheGlyphCacheStaysBounded)
{
    if (!fileExists(kDejaVu))
        PAVO_MISSING_PREREQUISITE(std::string(kDejaVu) + " (package fonts-dejavu-core)");
    Tolvane::SmartPtr<kz_font::KZFontManager> manager(new kz_font::KZFontManager());
    Tolvane::SmartPtr<IFont> font(manager->findFont(kDejaVu, 12));
    ASSERT_TRUE(font);
    // cachedGlyphs is not part of IFont. The cast holds because findFont returns the KZFont
    // objects it makes.
    kz_font::KZFont* kz = static_cast<kz_font::KZFont*>(font.get());
    RectSizeI size{0, 0};
    int ascent = 0;
    for (wchar_t from = 0x20; from < 0x20 + 3000; from += 100) {
        std::wstring text;
        for (wchar_t c = from; c < from + 100; ++c)
            text += c;
        ASSERT_TRUE(font->getStringSize(text, size, ascent));
        // The check tolerates one text's worth above the cap: 1,024 + 100.
        EXPECT_LE(kz->cachedGlyphs(), kz_font::KZFont::kMaxGlyphs + 100);
    }
    EXPECT_GT(kz->cachedGlyphs(), 0u);
}

namespace {

// Product of two fractions held as 0 to 255, rounded to nearest: 128 x 127 is 16,256, and with 127
// added, division by 255 gives 64. The expected edge coverage below is built with it.
uint8_t mul255(unsigned a, unsigned b)
{
    return uint8_t((a * b + 127) / 255);
}

} // namespace

// At the sizes captions use, with the first caption face: each glyph is
// FreeType's own rendering with the default load (hinted, anti-aliased),
// and each edge is copies of that coverage shifted by max(1, (size + 10) / 20)
// pixels (one copy for either shadow, three for raised and depressed, the
// eight neighbours for uniform), laid under the text and cut at the
// measured box. The caption renderer draws no edges of its own.
TEST(KZFontCaptionSizes, GlyphsAreFreeTypesDefaultRenderingAndEdgesAreShiftedCopies)
{
    const std::string face = std::string(PAVO_ASSETS_SOURCE) + "/fonts/cc/CC_VXC_TG_BC.ttf";
    Tolvane::SmartPtr<kz_font::KZFontManager> manager(new kz_font::KZFontManager());
    FT_Library library = nullptr;
    // A second FreeType, apart from the manager's, so that the reference glyphs do not pass
    // through the code under test.
    ASSERT_EQ(0, FT_Init_FreeType(&library));
    FT_Face ftFace = nullptr;
    ASSERT_EQ(0, FT_New_Face(library, face.c_str(), 0, &ftFace));

    struct Offset {
        int x, y;
    };
    struct Edge {
        EdgeType type;
        std::vector<Offset> unit;   // times the shift
    };
    // Read as where the copy goes: {1, 1} is right and down, since y grows downwards. Raised goes
    // up and left, depressed down and right.
    const Edge edges[] = {
        {kEdgeTypeRightDropShadow, {{1, 1}}},
        {kEdgeTypeLeftDropShadow, {{-1, 1}}},
        {kEdgeTypeRaised, {{-1, -1}, {0, -1}, {-1, 0}}},
        {kEdgeTypeDepressed, {{1, 1}, {0, 1}, {1, 0}}},
        {kEdgeTypeUniform, {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}}},
    };
    const uint32_t kWidth = 260, kHeight = 120;   // the line and its edges fit
    const Point at{30, 80};
    // Pixel sizes; the reference face is set to the same in 1/64 points at 72 dpi, where a point
    // is a pixel: 24 becomes 1,536.
    for (int size : {24, 26, 36, 39, 54, 58}) {
        SCOPED_TRACE("size " + std::to_string(size));
        // Integer division: 24 and 26 give 1, 36 and 39 give 2, 54 and 58 give 3, so each shift is
        // tried at two sizes.
        const int shift = std::max(1, (size + 10) / 20);
        Tolvane::SmartPtr<IFont> font(manager->findFont(face, size));
        ASSERT_TRUE(font);

        // One character: the coverage FreeType renders, where FreeType puts it.
        ASSERT_EQ(0, FT_Set_Char_Size(ftFace, 0, size * 64, 72, 72));
        for (wchar_t c : {L'M', L'g', L'W'}) {
            SCOPED_TRACE(std::string(1, char(c)));
            Tolvane::SmartPtr<PlainBuffer> buffer(new PlainBuffer(kWidth, kHeight));
            ASSERT_TRUE(buffer->clear());
            ASSERT_TRUE(font->drawString(buffer, std::wstring(1, c), Color{255, 255, 255, 255}, at, kEdgeTypeNone,
                                         Color{255, 0, 0, 0}));
            ASSERT_EQ(0, FT_Load_Char(ftFace, FT_ULong(c), FT_LOAD_DEFAULT | FT_LOAD_RENDER));
            const FT_Bitmap& bitmap = ftFace->glyph->bitmap;
            // Ink left of the pen moves the line right to stay in the box: a bitmap_left of -2
            // gives at.x + 2 - 2, a bitmap_left of 3 gives at.x + 3.
            const int left = at.x + std::max(0, -ftFace->glyph->bitmap_left) + ftFace->glyph->bitmap_left;
            const int top = at.y - ftFace->glyph->bitmap_top;
            int wrong = 0;
            for (uint32_t y = 0; y < kHeight; ++y)
                for (uint32_t x = 0; x < kWidth; ++x) {
                    const int bx = int(x) - left, by = int(y) - top;
                    const uint8_t expected = bx >= 0 && by >= 0 && bx < int(bitmap.width) && by < int(bitmap.rows)
                                                 ? bitmap.buffer[by * bitmap.pitch + bx]
                                                 : 0;
                    // Opaque white text on a cleared buffer leaves the coverage itself in the
                    // alpha byte.
                    wrong += buffer->at(x, y)[0] != expected;
                }
            EXPECT_EQ(0, wrong);
        }

        // A line's edges: its coverage shifted, under a text that is not drawn.
        const std::wstring text = L"Hg,W";
        Tolvane::SmartPtr<PlainBuffer> plain(new PlainBuffer(kWidth, kHeight));
        ASSERT_TRUE(plain->clear());
        ASSERT_TRUE(font->drawString(plain, text, Color{255, 255, 255, 255}, at, kEdgeTypeNone, Color{255, 0, 0, 0}));
        RectSizeI box{0, 0};
        int ascent = 0;
        ASSERT_TRUE(font->getStringSize(text, box, ascent));
        const auto coverage = [&](int x, int y) -> unsigned {
            return x >= 0 && y >= 0 && x < int(kWidth) && y < int(kHeight) ? plain->at(uint32_t(x), uint32_t(y))[0] : 0;
        };
        for (const Edge& edge : edges) {
            SCOPED_TRACE("edge " + std::to_string(int(edge.type)));
            Tolvane::SmartPtr<PlainBuffer> buffer(new PlainBuffer(kWidth, kHeight));
            ASSERT_TRUE(buffer->clear());
            // The text colour has alpha 0, so only the edge reaches the buffer and its alpha can
            // be compared on its own.
            ASSERT_TRUE(font->drawString(buffer, text, Color{0, 255, 255, 255}, at, edge.type, Color{255, 0, 0, 0}));
            int wrong = 0, ink = 0;
            for (int y = 0; y < int(kHeight); ++y)
                for (int x = 0; x < int(kWidth); ++x) {
                    unsigned expected = 0;
                    const bool inBox = x >= at.x && x < at.x + box.width && y >= at.y - ascent &&
                                       y < at.y - ascent + box.height;
                    if (inBox)
                        for (const Offset& o : edge.unit) {
                            // A copy moved by the offset puts at x what the line has at x minus
                            // it: with shift 2 and {-1, 1}, pixel (50, 60) reads (52, 58).
                            const unsigned a = coverage(x - o.x * shift, y - o.y * shift);
                            // Source over, copy by copy: coverage 128 over 128 already there gives
                            // 128 + 64 = 192. Each copy is rounded on its own, so the order in the
                            // table can matter to the byte.
                            expected = a + mul255(expected, 255 - a);
                        }
                    wrong += buffer->at(uint32_t(x), uint32_t(y))[0] != expected;
                    ink += expected > 0;
                }
            EXPECT_EQ(0, wrong);
            EXPECT_GT(ink, 50);
        }
    }
    FT_Done_Face(ftFace);
    FT_Done_FreeType(library);
}

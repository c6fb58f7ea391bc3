/*
 * Measures and draws text with one FreeType face at one pixel size. Each request runs through
 * layout(), which decodes the text, fetches glyphs from a cache and places them on a single line;
 * boxOf() then derives the box from that line. Because measuring and drawing share this path, a
 * measured size matches what is drawn. The line, the glyph cache and the face are shared working
 * state, so the public methods take mLock and the private helpers expect it to be held.
 */
#include "KZFont.h"

#include "IGraphicsBuffer.h"

#include "kz/Log.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include FT_GLYPH_H

KZ_LOG_MODULE()

using namespace pavo_rendering;

namespace kz_font {

namespace {

// The Unicode replacement character, which stands in for units that form no valid code point.
constexpr uint32_t kReplacement = 0xFFFD;

// FreeType measures in 1/64 pixel. Adding 63 before the shift rounds up: 64 gives 1 pixel, 65
// gives 2.
int ceilPixels(FT_Pos value)
{
    return int((value + 63) >> 6);
}

// Positions are summed in 64 bits; a plain cast could turn the width of a huge text negative.
int32_t clampInt(int64_t value)
{
    return int32_t(std::min<int64_t>(std::max<int64_t>(value, INT32_MIN), INT32_MAX));
}

// Multiplies two values on a 0 to 255 scale with rounding. 255 acts as one, so mul255(255, b) is
// exactly b, and mul255(128, 128) is 64.
uint8_t mul255(unsigned a, unsigned b)
{
    return uint8_t((a * b + 127) / 255);
}

} // namespace

// Takes over the face from the start, so the caller must not close it, even when null comes back.
Tolvane::SmartPtr<KZFont> KZFont::create(FreeTypeLibrary* library, FT_Face face, double pixelSize, const std::string& path)
{
    // A failure below releases the new font, which closes the face.
    Tolvane::SmartPtr<KZFont> font(new KZFont(library, face, path));
    // The size is in 1/64 point, and at 72 dpi a point is one pixel: 12.5 pixels become 800. The
    // width of 0 makes FreeType use the height for both.
    const FT_F26Dot6 size = FT_F26Dot6(std::lround(pixelSize * 64));
    const FT_Error error = FT_Set_Char_Size(face, 0, size, 72, 72);
    if (error) {
        KZ_LOG(1, "KZFont %s: size %.2f not possible (FreeType error %d)", path.c_str(), pixelSize, int(error));
        return nullptr;
    }
    const FT_Size_Metrics& metrics = face->size->metrics;
    font->mPixelSize = std::max(1, int(std::lround(pixelSize)));
    font->mAscent = ceilPixels(metrics.ascender);
    // FreeType gives the descender as negative below the baseline; mDescent is kept as a positive
    // distance.
    font->mDescent = ceilPixels(-metrics.descender);
    // Rounding can make ascent plus descent exceed the font's own height. With ascender 1000,
    // descender -250 and height 1200 the parts are 16, 4 and 19 pixels, so the line space becomes
    // 20 and neighbouring lines do not overlap.
    font->mLineSpace = std::max(ceilPixels(metrics.height), font->mAscent + font->mDescent);
    if (font->mLineSpace <= 0) {
        KZ_LOG(1, "KZFont %s: no line space at size %.2f, refused", path.c_str(), pixelSize);
        return nullptr;
    }
    KZ_LOG(6, "KZFont %s: size %.2f, ascent %d, descent %d, line space %d%s", path.c_str(), pixelSize,
           font->mAscent, font->mDescent, font->mLineSpace, FT_HAS_KERNING(face) ? ", kerning" : "");
    return font;
}

KZFont::KZFont(FreeTypeLibrary* library, FT_Face face, const std::string& path)
    : mLibrary(library), mFace(face), mPath(path)
{
}

KZFont::~KZFont()
{
    // Closed through the library, whose lock keeps this from running alongside another face being
    // opened or closed.
    mLibrary->closeFace(mFace);
}

void KZFont::setScaling(int numerator, int denominator)
{
    std::lock_guard<std::mutex> guard(mLock);
    mScaleNumerator = numerator;
    mScaleDenominator = denominator;
}

size_t KZFont::cachedGlyphs()
{
    std::lock_guard<std::mutex> guard(mLock);
    return mGlyphs.size();
}

bool KZFont::getLineSpace(int& lineSpace)
{
    std::lock_guard<std::mutex> guard(mLock);
    lineSpace = mLineSpace;
    return true;
}

// Reads one code point and reports how many units it took, for wide strings of 16-bit or 32-bit
// units. The caller must pass an index inside the text. The pair D83D DE00 gives 0x10000 + 0xF400
// + 0x200 = 0x1F600 with units set to 2.
uint32_t KZFont::codePointAt(const std::wstring& text, size_t at, size_t& units)
{
    units = 1;
    const uint32_t unit = uint32_t(text[at]);
    if (unit > 0x10FFFF)
        return kReplacement;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
        if (at + 1 < text.size()) {
            const uint32_t low = uint32_t(text[at + 1]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                units = 2;
                return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            }
        }
        // A high half without its low one uses up a single unit, so the character after it is
        // still decoded by itself.
        return kReplacement;
    }
    if (unit >= 0xDC00 && unit <= 0xDFFF)
        return kReplacement;   // a low half without its high one
    return unit;
}

// The returned pointer stays good until layout() empties the cache.
const KZFont::Glyph* KZFont::glyph(uint32_t codePoint)
{
    auto found = mGlyphs.find(codePoint);
    if (found != mGlyphs.end())
        return &found->second;
    // Entered before loading, so a glyph that fails is remembered too and is neither tried nor
    // logged again on each draw.
    Glyph& made = mGlyphs[codePoint];
    // Index 0 means the font lacks the character; FreeType then renders the font's own
    // missing-glyph shape.
    made.index = FT_Get_Char_Index(mFace, codePoint);
    const FT_Error error = FT_Load_Glyph(mFace, made.index, FT_LOAD_DEFAULT | FT_LOAD_RENDER);
    if (error) {
        // Kept as an empty glyph, so that the text around it still shows.
        KZ_LOG(2, "KZFont %s: glyph of U+%04X not rendered (FreeType error %d), left out", mPath.c_str(),
               codePoint, int(error));
        return &made;
    }
    const FT_GlyphSlot slot = mFace->glyph;
    // Rounded to the nearest pixel: 500 / 64 is about 7.8 and becomes 8.
    made.advance = int((slot->advance.x + 32) >> 6);
    const FT_Bitmap& bitmap = slot->bitmap;
    // A space has an advance but no pixels. It leaves here with empty coverage, so the pen still
    // moves while nothing is drawn.
    if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY || bitmap.width == 0 || bitmap.rows == 0)
        return &made;
    made.left = slot->bitmap_left;
    made.top = slot->bitmap_top;
    made.width = int(bitmap.width);
    made.rows = int(bitmap.rows);
    // The pixels are copied because the face has one glyph slot, which the next load overwrites.
    // Rows are packed at exactly width bytes, without FreeType's padding, and drawString() indexes
    // them that way.
    made.coverage.resize(size_t(bitmap.width) * bitmap.rows);
    for (unsigned row = 0; row < bitmap.rows; ++row) {
        // A negative pitch means the rows are stored bottom up.
        const uint8_t* from = bitmap.pitch >= 0 ? bitmap.buffer + size_t(row) * unsigned(bitmap.pitch)
                                                : bitmap.buffer + size_t(bitmap.rows - 1 - row) * unsigned(-bitmap.pitch);
        std::copy(from, from + bitmap.width, made.coverage.begin() + size_t(row) * bitmap.width);
    }
    return &made;
}

// Rebuilds mLine from the units in [from, to) and returns the pen position after the last glyph.
// Positions count in pixels from 0, wherever in the text the piece starts.
int64_t KZFont::layout(const std::wstring& text, size_t from, size_t to)
{
    // Cleared only here, never while a line holds pointers into the cache;
    // one very long line may overshoot the bound until the next layout.
    if (mGlyphs.size() >= kMaxGlyphs) {
        KZ_LOG(6, "KZFont %s: glyph cache full (%zu), emptied", mPath.c_str(), mGlyphs.size());
        mGlyphs.clear();
    }
    mLine.clear();
    const bool kerning = FT_HAS_KERNING(mFace);
    int64_t pen = 0;
    FT_UInt previous = 0;
    for (size_t at = from; at < to;) {
        size_t units = 1;
        const Glyph* g = glyph(codePointAt(text, at, units));
        // Kerning needs a known glyph on both sides; index 0, at the start or for a missing
        // character, skips it.
        if (kerning && previous && g->index) {
            FT_Vector delta{0, 0};
            if (FT_Get_Kerning(mFace, previous, g->index, FT_KERNING_DEFAULT, &delta) == 0)
                pen += delta.x >> 6;
        }
        mLine.push_back(Placed{g, pen, uint32_t(units)});
        pen += g->advance;
        previous = g->index;
        // Advances by units rather than by one, so the low half of a pair is not decoded a second
        // time.
        at += units;
    }
    return pen;
}

// Starts from the pen origin and the font's ascent and descent, so the extent can only grow from
// there. A glyph with top 10 and 14 rows reaches 4 pixels below the baseline.
void KZFont::inkExtent(int64_t& left, int64_t& right, int& above, int& below) const
{
    left = 0;
    right = 0;
    above = mAscent;
    below = mDescent;
    for (const Placed& placed : mLine) {
        const Glyph& g = *placed.glyph;
        if (g.coverage.empty())
            continue;
        left = std::min(left, placed.penX + g.left);
        right = std::max(right, placed.penX + g.left + g.width);
        above = std::max(above, g.top);
        below = std::max(below, g.rows - g.top);
    }
}

void KZFont::boxOf(int64_t penEnd, RectSizeI& size, int& ascent, int& shiftX) const
{
    int64_t left = 0, right = 0;
    int above = 0, below = 0;
    inkExtent(left, right, above, below);
    // Ink may begin left of the pen origin, and the shift moves it back into the box. With left =
    // -2, right = 48 and penEnd = 50 the shift is 2 and the width 52. Empty text has width 0 but
    // keeps the font's full height.
    shiftX = clampInt(-left);
    size.width = clampInt(std::max(penEnd, right) - left);
    size.height = above + below;
    ascent = above;
}

bool KZFont::getStringSize(const std::wstring& text, RectSizeI& size, int& ascent)
{
    std::lock_guard<std::mutex> guard(mLock);
    int shift = 0;
    boxOf(layout(text, 0, text.size()), size, ascent, shift);
    return true;
}

// Finds the longest run from start that fits maxWidth, with count in string units, so a surrogate
// pair adds 2 and is never split. A start at the very end is valid and yields 0. With glyphs 10
// pixels wide and maxWidth 25, count is 2 and width 20.
bool KZFont::getFittingLength(const std::wstring& text, uint32_t start, int maxWidth, int& width, uint32_t& count)
{
    std::lock_guard<std::mutex> guard(mLock);
    width = 0;
    count = 0;
    if (start > text.size()) {
        KZ_LOG(2, "KZFont %s: fitting from %u in a text of %zu characters refused", mPath.c_str(), start,
               text.size());
        return false;
    }
    layout(text, start, text.size());
    // The width of each prefix is the width of its box, as getStringSize
    // gives it, so a caller may measure a fitted piece and get the same.
    int64_t left = 0, right = 0;
    for (const Placed& placed : mLine) {
        const Glyph& g = *placed.glyph;
        int64_t pieceLeft = left, pieceRight = std::max(right, placed.penX + g.advance);
        if (!g.coverage.empty()) {
            pieceLeft = std::min(pieceLeft, placed.penX + g.left);
            pieceRight = std::max(pieceRight, placed.penX + g.left + g.width);
        }
        // The extent is committed after this test, so the glyph that no longer fits leaves width
        // and count untouched.
        if (pieceRight - pieceLeft > maxWidth)
            break;
        left = pieceLeft;
        right = pieceRight;
        width = clampInt(right - left);
        count += placed.units;
    }
    return true;
}

int KZFont::edgeOffset() const
{
    // A twentieth of the pixel size, rounded, but at least one pixel so that small text still
    // shows its edge: 8 gives 1, 30 gives 2, 50 gives 3.
    return std::max(1, (mPixelSize + 10) / 20);
}

bool KZFont::drawString(IGraphicsBuffer* target, const std::wstring& text, Color color, Point baseline, EdgeType edge,
                        Color edgeColor)
{
    std::lock_guard<std::mutex> guard(mLock);
    if (!target) {
        KZ_LOG(2, "KZFont %s: no buffer to draw %zu characters into", mPath.c_str(), text.size());
        return false;
    }
    if (target->getPixelFormat() != PixelFormatEnum::kPixelFormatARGB32) {
        KZ_LOG(2, "KZFont %s: buffer of pixel format %d not drawn into, only ARGB-32", mPath.c_str(),
               int(target->getPixelFormat()));
        return false;
    }
    // Edges are extra copies of the text moved by d pixels. y grows downwards, so {d, d} lies to
    // the lower right and {-d, -d} to the upper left.
    const int d = edgeOffset();
    struct Offset {
        int x, y;
    };
    static const Offset kNone[1] = {};
    const Offset right[1] = {{d, d}};
    const Offset left[1] = {{-d, d}};
    const Offset raised[3] = {{-d, -d}, {0, -d}, {-d, 0}};
    const Offset depressed[3] = {{d, d}, {0, d}, {d, 0}};
    const Offset uniform[8] = {{-d, -d}, {0, -d}, {d, -d}, {-d, 0}, {d, 0}, {-d, d}, {0, d}, {d, d}};
    const Offset* offsets = kNone;
    size_t offsetCount = 0;
    switch (edge) {
    case kEdgeTypeNone: break;
    case kEdgeTypeRightDropShadow: offsets = right; offsetCount = 1; break;
    case kEdgeTypeLeftDropShadow: offsets = left; offsetCount = 1; break;
    case kEdgeTypeRaised: offsets = raised; offsetCount = 3; break;
    case kEdgeTypeDepressed: offsets = depressed; offsetCount = 3; break;
    case kEdgeTypeUniform: offsets = uniform; offsetCount = 8; break;
    default:
        KZ_LOG(2, "KZFont %s: edge type %d unknown, drawn without edges", mPath.c_str(), int(edge));
        break;
    }

    RectSizeI box{0, 0};
    int ascent = 0, shift = 0;
    boxOf(layout(text, 0, text.size()), box, ascent, shift);
    // Empty text counts as drawn, and the buffer is neither locked nor marked dirty.
    if (mLine.empty())
        return true;
    uint8_t* pixels = nullptr;
    uint32_t pitch = 0;
    const RectSize bounds = target->getSize();
    if (!target->lockBuffer(pixels, pitch) || !pixels || pitch < uint64_t(bounds.width) * 4) {
        KZ_LOG(2, "KZFont %s: buffer of %ux%u could not be locked, \"%ls\" not drawn", mPath.c_str(), bounds.width,
               bounds.height, text.c_str());
        return false;
    }
    // The clip: the text's box, within the buffer.
    const int64_t clipLeft = std::max<int64_t>(0, baseline.x);
    // The box hangs from the baseline: with baseline y 20, ascent 16 and height 20 it covers rows
    // 4 to 23. It is not widened for edges, so edge pixels outside the measured box are cut off
    // and drawing stays within the size getStringSize() reports.
    const int64_t clipTop = std::max<int64_t>(0, int64_t(baseline.y) - ascent);
    const int64_t clipRight = std::min<int64_t>(bounds.width, int64_t(baseline.x) + box.width);
    const int64_t clipBottom = std::min<int64_t>(bounds.height, int64_t(baseline.y) - ascent + box.height);
    const int64_t penStart = int64_t(baseline.x) + shift;

    // Blends the whole line once in one colour, moved by dx and dy. It reads the line that
    // layout() has just filled, so no other layout may run before the last call.
    auto paint = [&](const Color& paintColor, int dx, int dy) {
        if (paintColor.alpha == 0)
            return;
        for (const Placed& placed : mLine) {
            const Glyph& g = *placed.glyph;
            const int64_t gx = penStart + placed.penX + g.left + dx;
            const int64_t gy = int64_t(baseline.y) - g.top + dy;
            // Cuts the glyph to the clip; when the two do not meet, the range is empty and the
            // loops write nothing.
            const int64_t x0 = std::max(gx, clipLeft), x1 = std::min(gx + g.width, clipRight);
            const int64_t y0 = std::max(gy, clipTop), y1 = std::min(gy + g.rows, clipBottom);
            for (int64_t y = y0; y < y1; ++y) {
                const uint8_t* cover = g.coverage.data() + size_t(y - gy) * size_t(g.width) + size_t(x0 - gx);
                uint8_t* p = pixels + size_t(y) * pitch + size_t(x0) * 4;
                for (int64_t x = x0; x < x1; ++x, ++cover, p += 4) {
                    if (*cover == 0)
                        continue;
                    // Source over, in premultiplied ARGB.
                    const unsigned a = mul255(paintColor.alpha, *cover);
                    // Coverage scales the colour's alpha, and the old pixel keeps the rest. Opaque
                    // black at coverage 128 over opaque white gives a = 128 and keep = 127: alpha
                    // stays 255 and each colour byte becomes 127. The two shares cannot exceed a
                    // and keep, so the byte sums never pass 255.
                    const unsigned keep = 255u - a;
                    p[0] = uint8_t(a + mul255(p[0], keep));
                    p[1] = uint8_t(mul255(paintColor.red, a) + mul255(p[1], keep));
                    p[2] = uint8_t(mul255(paintColor.green, a) + mul255(p[2], keep));
                    p[3] = uint8_t(mul255(paintColor.blue, a) + mul255(p[3], keep));
                }
            }
        }
    };
    // Edges go first, so that the text itself lies on top of them.
    for (size_t i = 0; i < offsetCount; ++i)
        paint(edgeColor, offsets[i].x, offsets[i].y);
    paint(color, 0, 0);
    target->setDirty(true);
    target->unlockBuffer();
    return true;
}

} // namespace kz_font

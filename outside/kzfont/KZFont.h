#pragma once

#include "FreeTypeLibrary.h"

#include "IFont.h"

#include "kz/SmartPtr.h"

#include <mutex>
#include <unordered_map>
#include <vector>

namespace kz_font {

// One font file at one pixel size: measures and draws wide text. Text is
// UTF-16 in wide characters (a surrogate pair is one character of the
// font, and a wide character above 0xFFFF is taken as it is); counts and
// start indices are code units, and a pair is never split. Glyphs are
// rendered once and kept, up to kMaxGlyphs per font; kerning from the
// font's kerning table applies between neighbours.
//
// What is drawn stays inside the box getStringSize gives for the same text
// at the baseline point (ascent above it): the box holds every glyph's ink,
// and the edge effects, drawn a pixel or two around the ink, are cut at
// its border rather than spill onto a neighbour's text.
//
// Threads: any; the calls of one font are serialised.
class KZFont final : public pavo_rendering::IFont
{
public:
    static constexpr size_t kMaxGlyphs = 1024;

    // Takes the face over (closed through the library when the font goes);
    // null when the face cannot take that size.
    static Tolvane::SmartPtr<KZFont> create(FreeTypeLibrary* library, FT_Face face, double pixelSize, const std::string& path);

    bool getLineSpace(int& lineSpace) override;
    bool getStringSize(const std::wstring& text, pavo_rendering::RectSizeI& size, int& ascent) override;
    bool getFittingLength(const std::wstring& text, uint32_t start, int maxWidth, int& width,
                          uint32_t& count) override;
    bool drawString(pavo_rendering::IGraphicsBuffer* target, const std::wstring& text, pavo_rendering::Color color,
                    pavo_rendering::Point baseline, pavo_rendering::EdgeType edge,
                    pavo_rendering::Color edgeColor) override;
    // Kept only: text is drawn at the font's own size whatever the output.
    void setScaling(int numerator, int denominator) override;

    size_t cachedGlyphs();   // for tests

private:
    KZFont(FreeTypeLibrary* library, FT_Face face, const std::string& path);
    ~KZFont() override;   // only Release() deletes

    // A rendered glyph: its coverage bitmap and where it sits against the pen.
    struct Glyph {
        FT_UInt index = 0;
        int advance = 0;         // pixels
        int left = 0, top = 0;   // bitmap's offset from the pen on the baseline (top: up)
        int width = 0, rows = 0;
        std::vector<uint8_t> coverage;   // rows x width
    };
    // One character's place on the line.
    struct Placed {
        const Glyph* glyph;
        int64_t penX;            // from the line's start
        uint32_t units;          // code units of the text it stands for
    };

    const Glyph* glyph(uint32_t codePoint);
    // The code point at text[at] and the code units it takes.
    static uint32_t codePointAt(const std::wstring& text, size_t at, size_t& units);
    // Lays text[from, to) out on mLine; returns the pen's end.
    int64_t layout(const std::wstring& text, size_t from, size_t to);
    // The ink box of mLine against the line's start and the baseline.
    void inkExtent(int64_t& left, int64_t& right, int& above, int& below) const;
    int edgeOffset() const;
    // The box of mLine (pen end penEnd) and how far right of the box's left
    // edge the pen starts, so that ink left of the pen stays inside.
    void boxOf(int64_t penEnd, pavo_rendering::RectSizeI& size, int& ascent, int& shiftX) const;

    std::mutex mLock;
    Tolvane::SmartPtr<FreeTypeLibrary> mLibrary;
    FT_Face mFace;
    const std::string mPath;
    int mAscent = 0, mDescent = 0, mLineSpace = 0, mPixelSize = 0;
    int mScaleNumerator = 1, mScaleDenominator = 1;
    std::unordered_map<uint32_t, Glyph> mGlyphs;
    std::vector<Placed> mLine;   // kept between calls so that layout allocates nothing
};

} // namespace kz_font

/*
 * Draws a line of text from left to right, swapping registered pieces for other text or a picture.
 * The addTextReplacement overloads fill mReplacements; drawLine searches that map again for each
 * stretch of the line, draws the plain text before the match, then the replacement, and moves the
 * pen by the width of each. Replacement text is not searched itself, so one that contains its own
 * match text cannot loop.
 */
#include "TextRendererHelper.h"

#include "kz/Log.h"

KZ_LOG_MODULE()

namespace kz_widgets {

using pavo_rendering::Color;
using pavo_rendering::Point;
using pavo_rendering::Rect;
using pavo_rendering::RectSize;
using pavo_rendering::RectSizeI;

namespace {

const Color kEdgeColor{255, 0, 0, 0};

} // namespace

TextRendererHelper::TextRendererHelper() {}

TextRendererHelper::~TextRendererHelper() {}

void TextRendererHelper::addTextReplacement(const std::wstring& match, const std::wstring& replacement)
{
    TextReplacement& r = mReplacements[match];
    // Wipes what an earlier call stored under this match. A leftover isIcon would win over the new
    // text, because drawLine tests isIcon first.
    r = TextReplacement();
    r.isText = true;
    r.isUndefined = false;
    r.text = replacement;
}

void TextRendererHelper::addTextReplacement(const std::wstring& match, const TextReplacerIcon& icon)
{
    TextReplacement& r = mReplacements[match];
    r = TextReplacement();
    r.isIcon = true;
    r.isUndefined = false;
    r.icon = icon;
}

void TextRendererHelper::drawLine(pavo_rendering::IGraphicsBuffer* target, const std::wstring& line, Color color,
                                  Point position, pavo_rendering::IFont* font, pavo_rendering::IBlitter* blitter)
{
    if (!font)
        return;
    size_t from = 0;   // what is left of the line starts here
    // The pen is summed in 64 bits and cut to 32 only where a draw call takes it.
    int64_t x = position.x;
    while (from < line.size()) {
        // The earliest match, the longest of those at one place.
        size_t at = std::wstring::npos;
        const std::wstring* match = nullptr;
        for (const auto& entry : mReplacements) {
            // An empty match would be found at from with length 0, so from would not advance and
            // the loop would not end.
            if (entry.first.empty())
                continue;
            const size_t found = line.find(entry.first, from);
            if (found == std::wstring::npos)
                continue;
            // The first hit passes the left test because at is still npos, so match is not null
            // when the right one reads it. With "[O" and "[OK]" both found at 4, the sizes 2 and 4
            // pick "[OK]".
            if (found < at || (found == at && entry.first.size() > match->size())) {
                at = found;
                match = &entry.first;
            }
        }
        RectSizeI size{0, 0};
        int ascent = 0;
        const Point pen{int32_t(x), position.y};
        if (!match) {
            const std::wstring rest = from == 0 ? line : line.substr(from);
            if (!font->drawString(target, rest, color, pen, pavo_rendering::kEdgeTypeNone, kEdgeColor))
                KZ_LOG(2, "Couldn't draw string");
            return;
        }
        if (at > from) {
            const std::wstring prefix = line.substr(from, at - from);
            if (!font->getStringSize(prefix, size, ascent)) {
                KZ_LOG(2, "Couldn't get string size");
                return;
            }
            if (!font->drawString(target, prefix, color, pen, pavo_rendering::kEdgeTypeNone, kEdgeColor)) {
                KZ_LOG(2, "Couldn't draw string");
                return;
            }
            x += size.width;
        }
        // match points at a key of this map, so the lookup finds its entry and inserts nothing.
        const TextReplacement& r = mReplacements[*match];
        if (r.isIcon) {
            if (!font->getStringSize(*match, size, ascent)) {
                KZ_LOG(2, "Couldn't get string size");
                return;
            }
            const RectSize icon = r.icon.image ? r.icon.image->getSize() : RectSize{0, 0};
            if (icon.width > 0 && icon.height > 0 && size.height > 0) {
                const uint32_t textHeight = uint32_t(size.height);
                // The picture keeps its proportions at the text's height: 40x20 beside text 20
                // high gives 20 * 40 / 20 = 40 wide, and a scale of 1.5 then makes it 60x30.
                const uint32_t scaledWidth = uint32_t(uint64_t(textHeight) * icon.width / icon.height);
                const uint32_t width = uint32_t(float(scaledWidth) * r.icon.scale);
                const uint32_t height = uint32_t(float(textHeight) * r.icon.scale);
                // Centres the picture on the text's box. With the baseline at 100, ascent 16, text
                // height 20 and picture height 30, y is 100 - 16 - 5 = 79, so both have their
                // middle at 94.
                const int64_t y = int64_t(position.y) - ascent - (int64_t(height) - int64_t(textHeight)) / 2;
                if (blitter)
                    blitter->resizeBlit(target, Rect{int32_t(x), int32_t(y), width, height}, r.icon.image,
                                        Rect{0, 0, icon.width, icon.height}, false, false);
                // The pen moves on even without a blitter, so the text that follows keeps its
                // place.
                x += width;
            } else {
                KZ_LOG(2, "Replacement icon for [%ls] has no picture to draw", match->c_str());
            }
        } else if (r.isText) {
            if (!font->getStringSize(r.text, size, ascent)) {
                KZ_LOG(2, "Couldn't get string size");
                return;
            }
            if (!font->drawString(target, r.text, color, Point{int32_t(x), position.y},
                                  pavo_rendering::kEdgeTypeNone, kEdgeColor)) {
                KZ_LOG(2, "Couldn't draw string");
                return;
            }
            x += size.width;
        } else {
            KZ_LOG(2, "Replacement found, but replacement type undefined!");
        }
        // The marked piece is consumed even when its replacement drew nothing.
        from = at + match->size();
    }
}

} // namespace kz_widgets


/*
 * Draws a window of a text's wrapped lines and keeps the number of the line that window starts at.
 * The line count and the number of lines that fit are measured afresh from the font and the pixel
 * area, and their difference is the furthest the window may start. Scrolling moves the first line
 * within that limit and then damages the text; the damage checks the limit again, so a shorter
 * text pulls the window back. Rendering lays the text out once more and draws from the first line
 * on, with the same line pitch as the measuring.
 */
#include "TextBoxScrollable.h"

#include "Saturate.h"

#include "kz/Log.h"

#include <algorithm>

KZ_LOG_MODULE()

namespace kz_widgets {

using pavo_rendering::IFont;

namespace {

int pitchOf(int lineSpace)
{
    // Adds an eighth of the line space: 24 gives 24 + 3 = 27, while 7 stays 7. Measuring and
    // drawing both take their pitch from here; a different pitch in one of them would make the
    // scroll limit disagree with the lines drawn.
    return lineSpace + (lineSpace >> 3);
}

} // namespace

TextBoxScrollable::TextBoxScrollable(RectSizeI size, PointI origin, RectSizeI canvas)
    : TextBox(size, origin, canvas), mFirstVisibleLine(0)
{
}

TextBoxScrollable::TextBoxScrollable(RectSizeI size, PointI origin)
    : TextBoxScrollable(size, origin, getDefaultCanvasSize())
{
}

TextBoxScrollable::TextBoxScrollable(RectSizeI size) : TextBoxScrollable(size, PointI{0, 0}, getDefaultCanvasSize()) {}

TextBoxScrollable::~TextBoxScrollable() {}

TextBoxScrollable* TextBoxScrollable::clone()
{
    // The defaulted copy constructor copies the first visible line too, so the clone starts out
    // scrolled to the same place.
    return new TextBoxScrollable(*this);
}

RectI TextBoxScrollable::textAreaInPixels() const
{
    // Scaled as the text renderer scales the area it renders into, far
    // edges as coordinates, so the lines counted here are the lines drawn.
    const RectI box = getTextBoundingBox();
    // Summed in 64 bits, because a position plus a margin near the int32_t limits would overflow
    // before it could be saturated.
    const int64_t x = int64_t(box.x) + getTextLeftMargin(), y = int64_t(box.y) + getTextTopMargin();
    const int64_t w = int64_t(box.width) - (int64_t(getTextLeftMargin()) + getTextRightMargin());
    const int64_t h = int64_t(box.height) - (int64_t(getTextTopMargin()) + getTextBottomMargin());
    const int32_t sx = scaleToHorizontalDisplay(saturate32(x));
    const int32_t sy = scaleToVerticalDisplay(saturate32(y));
    // Scaling both edges and subtracting can differ from scaling the width. With a scale of 1.5
    // rounded down, x = 1 and w = 1 give edges 1 and 3, so 2 pixels, where the width alone would
    // give 1. Margins that use up the box give 0, not a negative size.
    return RectI{sx, sy, w > 0 ? saturate32(int64_t(scaleToHorizontalDisplay(saturate32(x + w))) - sx) : 0,
                 h > 0 ? saturate32(int64_t(scaleToVerticalDisplay(saturate32(y + h))) - sy) : 0};
}

uint32_t TextBoxScrollable::getTextLineCount()
{
    // Without a width (no buffer yet, or margins that take it all) there is
    // no layout to count: every character would count as a line.
    const int32_t width = textAreaInPixels().width;
    if (width <= 0)
        return 0;
    Tolvane::SmartPtr<IFont> font = getFont(getScaledFontSize(this));
    if (!font)
        return 0;
    Tolvane::vector<std::wstring> lines;
    // The whole text is laid out again on each call, so a caller that needs the count more than
    // once should keep it in a local.
    getTextLines(font, width, lines);
    return uint32_t(lines.size());
}

uint32_t TextBoxScrollable::getMaxDisplayLines()
{
    Tolvane::SmartPtr<IFont> font = getFont(getScaledFontSize(this));
    if (!font)
        return 0;
    int lineSpace = 0;
    if (!font->getLineSpace(lineSpace)) {
        KZ_LOG(0, "Failed to get line space from font!");
        return 0;
    }
    const int pitch = pitchOf(lineSpace);
    // Guards the division below against a zero pitch; a negative one would turn into a count
    // without meaning.
    if (pitch <= 0) {
        KZ_LOG(2, "TextBoxScrollable [%s]: font line space %d, no line fits", getName().c_str(), lineSpace);
        return 0;
    }
    // Counts whole lines only: a height of 100 with a pitch of 27 gives 3, since a fourth line
    // would need 108.
    const int32_t lines = textAreaInPixels().height / pitch;
    return lines > 0 ? uint32_t(lines) : 0;
}

void TextBoxScrollable::damageText()
{
    TextRenderer::damageText();
    // Without a buffer the lines cannot be counted; the first line is kept
    // until they can (a screen taken off and put back keeps its place).
    if (!isRenderDamaged() || !getAssignedBuffer())
        return;
    const uint32_t lines = getTextLineCount();
    const uint32_t visible = getMaxDisplayLines();
    if (visible >= lines)
        mFirstVisibleLine = 0;
    else if (mFirstVisibleLine > lines - visible)
        mFirstVisibleLine = lines - visible;
}

bool TextBoxScrollable::scrollTextBox(GridContainer::GridDirection direction, uint32_t amount)
{
    const uint32_t lines = getTextLineCount();
    const uint32_t visible = getMaxDisplayLines();
    // The furthest first line that still fills the window: 20 lines with 6 shown give 14. It is 0
    // when the lines cannot be counted, so Down and Bottom then do nothing while Up and Top still
    // work.
    const uint32_t last = lines > visible ? lines - visible : 0;
    const uint32_t before = mFirstVisibleLine;
    bool moved = false;
    switch (direction) {
    case GridContainer::kUp:
        if (mFirstVisibleLine != 0) {
            mFirstVisibleLine -= std::min(amount, mFirstVisibleLine);
            moved = true;
        }
        break;
    case GridContainer::kDown:
        if (mFirstVisibleLine < last) {
            // Limited by the remaining distance, not by checking the sum, so a huge amount cannot
            // overflow: from 12 with a last of 14 it moves 2.
            mFirstVisibleLine += std::min(amount, last - mFirstVisibleLine);
            moved = true;
        }
        break;
    case GridContainer::kTop:
        if (mFirstVisibleLine != 0) {
            mFirstVisibleLine = 0;
            moved = true;
        }
        break;
    case GridContainer::kBottom:
        if (mFirstVisibleLine < last) {
            mFirstVisibleLine = last;
            moved = true;
        }
        break;
    default:
        break;
    }
    if (moved)
        KZ_LOG(6, "TextBoxScrollable [%s] first line %u -> %u of %u, %u shown", getName().c_str(), before,
               mFirstVisibleLine, lines, visible);
    damageText();
    return moved;
}

void TextBoxScrollable::renderText(IGraphicsBuffer* target, const RectI& area, uint32_t fontSize)
{
    if (!target)
        return;
    // Cleared before the first check that can fail, so a missing font leaves an empty buffer and
    // not the previous text.
    target->clear();
    // The font the rest of the text uses, scaled for the output as every
    // renderer scales it: the font manager shares one font per file and
    // size, so a scaling of our own would squeeze the other texts too.
    Tolvane::SmartPtr<IFont> font = getFont(fontSize);
    if (!font)
        return;
    int lineSpace = 0;
    if (!font->getLineSpace(lineSpace))
        return;
    const int pitch = pitchOf(lineSpace);
    if (pitch <= 0) {
        KZ_LOG(2, "TextBoxScrollable [%s]: font line space %d, nothing drawn", getName().c_str(), lineSpace);
        return;
    }
    const int fitting = area.height / pitch;
    Tolvane::vector<std::wstring> lines;
    getTextLines(font, area.width, lines);
    const uint32_t total = uint32_t(lines.size());
    // Besides the empty cases, this keeps the unsigned subtraction in the next statement from
    // wrapping.
    if (mFirstVisibleLine >= total || fitting <= 0)
        return;
    const uint32_t count = std::min(total - mFirstVisibleLine, uint32_t(fitting));
    const Color color = getFontColor();
    for (uint32_t i = 0; i < count; ++i) {
        const std::wstring& line = lines[mFirstVisibleLine + i];
        RectSizeI size{0, 0};
        int ascent = 0;
        if (!font->getStringSize(line, size, ascent)) {
            KZ_LOG(2, "Couldn't get string size");
            return;
        }
        const int64_t baseline = (int64_t(area.height) - area.y - size.height) > (int64_t(size.height) - ascent)
                                     ? ascent
                                     : size.height;
        int64_t x = area.x;
        switch (getHorizontalAlign()) {
        case HAlignType::Left:
            break;
        case HAlignType::Center:
            x = area.x + (int64_t(area.width) - size.width) / 2;
            break;
        case HAlignType::Right:
            x = int64_t(area.x) + area.width - size.width;
            break;
        }
        int64_t y = 0;
        switch (getVerticalAlign()) {
        case VAlignType::Top:
            // The first drawn line sits one pitch below the top edge: with area.y = 10 and a pitch
            // of 27 the lines go to 37, 64 and so on.
            y = int64_t(area.y) + pitch;
            break;
        case VAlignType::Center:
            y = (int64_t(area.height) + baseline + area.y - int64_t(pitch) * (int64_t(total) - 1)) / 2;
            break;
        case VAlignType::Bottom:
            y = int64_t(area.y) + area.height + baseline - int64_t(pitch) * int64_t(total);
            break;
        }
        // Counts from the window's first line, not the text's, so scrolled lines move up into the
        // places of those before them.
        y += int64_t(pitch) * i;
        const Point at{saturate32(std::max<int64_t>(x, 0)), saturate32(std::max<int64_t>(y, 0))};
        // One failed line ends the drawing; the lines already drawn stay in the buffer.
        if (!font->drawString(target, line, color, at, pavo_rendering::kEdgeTypeNone, Color{255, 0, 0, 0})) {
            KZ_LOG(2, "Couldn't draw string");
            KZ_LOG(2, "Failed string is for Widget: [%s]", getName().c_str());
            return;
        }
    }
}

} // namespace kz_widgets

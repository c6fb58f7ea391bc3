/*
 * Draws a filled box with text whose colours depend on the focused and enabled state. Setters and
 * state callbacks damage the text when its shown colour may change; onDraw then picks the colours,
 * paints the background, has the text rendered and blends the text's cache over it. The plain fill
 * and font colours stay in the base classes and are swapped only for the length of a draw.
 */
#include "TextBox.h"

#include "kz/Log.h"

#include <algorithm>
#include <utility>

KZ_LOG_MODULE()

namespace kz_widgets {

namespace {

const Color kNoColor{0, 0, 0, 0};

} // namespace

// The state colours start as copies of the plain ones, but the flags keep them out of use until
// their setters run.
TextBox::TextBox(RectSizeI size, PointI origin, RectSizeI canvas)
    : FillWidget(size, origin, canvas),
      mHighlightBackgroundColor(getFillColor()),
      mDisabledBackgroundColor(getFillColor()),
      mBorderColor(kNoColor),
      mBorderWidth(0),
      mHighlightFontColor(getFontColor()),
      mDisabledFontColor(getFontColor()),
      mBorderEnabled(false),
      mHighlightFontColorSet(false),
      mHighlightBackgroundColorSet(false),
      mDisabledFontColorSet(false),
      mDisabledBackgroundColorSet(false)
{
}

TextBox::TextBox(RectSizeI size, PointI origin) : TextBox(size, origin, getDefaultCanvasSize()) {}

TextBox::TextBox(RectSizeI size) : TextBox(size, PointI{0, 0}, getDefaultCanvasSize()) {}

TextBox::~TextBox() {}

TextBox* TextBox::clone()
{
    return new TextBox(*this);
}

void TextBox::setWText(std::wstring text)
{
    TextRenderer::setWText(std::move(text));
}

void TextBox::internalSetBuffer(IGraphicsBuffer* buffer)
{
    FillWidget::internalSetBuffer(buffer);
    // Without a buffer the rendered text is dropped as well; the damage below applies in both
    // cases.
    if (!buffer)
        clearTextRenderCache();
    damageText();
}

void TextBox::setHighlightFontColor(Color color)
{
    mHighlightFontColor = color;
    mHighlightFontColorSet = true;
    // An unfocused box does not show this colour yet; onSelect damages the text when focus
    // arrives.
    if (isFocused())
        damageText();
}

void TextBox::setDisabledFontColor(Color color)
{
    mDisabledFontColor = color;
    mDisabledFontColorSet = true;
    if (!isEnabled())
        damageText();
}

void TextBox::setHighlightBackgroundColor(Color color)
{
    // No text damage here: the background is filled anew at each draw and is not part of the text
    // cache.
    mHighlightBackgroundColor = color;
    mHighlightBackgroundColorSet = true;
}

void TextBox::setDisabledBackgroundColor(Color color)
{
    mDisabledBackgroundColor = color;
    mDisabledBackgroundColorSet = true;
}

void TextBox::setBorderColor(Color color)
{
    mBorderColor = color;
    enableBorderIfComplete();
}

bool TextBox::getHighlightFontColor(Color& color) const
{
    if (mHighlightFontColorSet)
        color = mHighlightFontColor;
    return mHighlightFontColorSet;
}

bool TextBox::getDisabledFontColor(Color& color) const
{
    if (mDisabledFontColorSet)
        color = mDisabledFontColor;
    return mDisabledFontColorSet;
}

bool TextBox::getHighlightBackgroundColor(Color& color) const
{
    if (mHighlightBackgroundColorSet)
        color = mHighlightBackgroundColor;
    return mHighlightBackgroundColorSet;
}

bool TextBox::getDisabledBackgroundColor(Color& color) const
{
    if (mDisabledBackgroundColorSet)
        color = mDisabledBackgroundColor;
    return mDisabledBackgroundColorSet;
}

void TextBox::setBorderWidth(int32_t width)
{
    mBorderWidth = width;
    enableBorderIfComplete();
    // A border wider than half the box would leave the text a negative area.
    const int32_t halfWidth = getWidth() / 2, halfHeight = getHeight() / 2;
    if (mBorderWidth > halfWidth || mBorderWidth > halfHeight) {
        // A 100x30 box has halves 50 and 15, so a width of 20 becomes 15 and the text area 70x0.
        // The outer max keeps the width from going below 0.
        const int32_t cut = std::max(std::min(halfWidth, halfHeight), 0);
        KZ_LOG(5, "TextBox [%s] border width %d cut to %d for a %dx%d box", getName().c_str(), mBorderWidth, cut,
               getWidth(), getHeight());
        mBorderWidth = cut;
    }
}

void TextBox::enableBorderIfComplete()
{
    // Both border setters call this, so colour and width may come in either order.
    if (mBorderWidth > 0 && mBorderColor != kNoColor)
        mBorderEnabled = true;
}

RectI TextBox::getTextBoundingBox() const
{
    const int32_t b = mBorderWidth;
    // The flag stays on when the width is later set to 0, so the width is tested as well.
    if (mBorderEnabled && b >= 1)
        return RectI{b, b, getWidth() - 2 * b, getHeight() - 2 * b};
    return RectI{0, 0, getWidth(), getHeight()};
}

void TextBox::onSelect()
{
    // The test does not look at the focus itself, so onDeselect can share it. A highlight colour
    // equal to the plain one needs no new rendering.
    if (mHighlightFontColorSet && mHighlightFontColor != getFontColor())
        damageText();
}

void TextBox::onDeselect()
{
    onSelect();
}

void TextBox::onEnable()
{
    if (mDisabledFontColorSet && mDisabledFontColor != getFontColor())
        damageText();
}

void TextBox::onDisable()
{
    onEnable();
}

bool TextBox::stateFontColor(Color& color) const
{
    // Tested first so that the disabled colour wins in a box that is also focused; if it was never
    // set, the highlight colour can still apply.
    if (mDisabledFontColorSet && !isEnabled()) {
        color = mDisabledFontColor;
        return true;
    }
    if (mHighlightFontColorSet && isFocused()) {
        color = mHighlightFontColor;
        return true;
    }
    return false;
}

void TextBox::onDraw()
{
    // Kept because FillWidget paints with its own fill colour: without putting it back, the next
    // draw would take a state colour for the plain one.
    const Color fill = getFillColor();
    if (mDisabledBackgroundColorSet && !isEnabled())
        setFillColor(mDisabledBackgroundColor);
    else if (mHighlightBackgroundColorSet && isFocused())
        setFillColor(mHighlightBackgroundColor);
    FillWidget::onDraw();
    setFillColor(fill);

    Color color;
    if (stateFontColor(color)) {
        // The plain colour goes back after rendering, since onSelect and onEnable compare against
        // getFontColor().
        const Color plain = exchangeFontColor(color);
        renderText(this, getTextBoundingBox());
        exchangeFontColor(plain);
    } else {
        renderText(this, getTextBoundingBox());
    }

    if (IGraphicsBuffer* cache = getRenderCache()) {
        const RectI clip = getClipRect();
        blendRect(PointI{clip.x, clip.y}, cache, getClipDisplayRect(), pavo_rendering::kBlitSourceOver);
    }
}

} // namespace kz_widgets

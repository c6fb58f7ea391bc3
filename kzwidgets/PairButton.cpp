#include "PairButton.h"

#include "kz/Log.h"

#include <utility>

KZ_LOG_MODULE()

namespace kz_widgets {

PairButton::PairButton(RectSizeI size, PointI origin, RectSizeI canvas)
    : SelectionPair(size, origin, canvas),
      mHighlightFontColor(getFontColor()),
      mHighlightFontColorSet(false),
      mDisabledFontColor(getFontColor()),
      mDisabledFontColorSet(false)
{
}

PairButton::PairButton(RectSizeI size, PointI origin) : PairButton(size, origin, getDefaultCanvasSize()) {}

PairButton::PairButton(RectSizeI size) : PairButton(size, PointI{0, 0}, getDefaultCanvasSize()) {}

PairButton::PairButton(PairButton& other)
    : SelectionPair(other),
      TextRenderer(other),
      mHighlightFontColor(other.mHighlightFontColor),
      mHighlightFontColorSet(other.mHighlightFontColorSet),
      mDisabledFontColor(other.mDisabledFontColor),
      mDisabledFontColorSet(other.mDisabledFontColorSet)
{
}

PairButton::~PairButton() {}

PairButton* PairButton::clone()
{
    return new PairButton(*this);
}

void PairButton::internalSetBuffer(IGraphicsBuffer* buffer)
{
    SelectionPair::internalSetBuffer(buffer);
    if (!buffer)
        clearTextRenderCache();
    damageText();
}

void PairButton::setWText(std::wstring text)
{
    TextRenderer::setWText(std::move(text));
}

IBlitter* PairButton::getBlitter()
{
    return getBlitterInterface();
}

RectSizeI PairButton::getTextOutputSize() const
{
    return getOutputSize();
}

RectSizeI PairButton::getTextDisplaySize() const
{
    return getDisplaySize();
}

void PairButton::setHighlightFontColor(Color color)
{
    mHighlightFontColor = color;
    mHighlightFontColorSet = true;
    if (isFocused())
        damageText();
}

void PairButton::setDisabledFontColor(Color color)
{
    mDisabledFontColor = color;
    mDisabledFontColorSet = true;
    if (!isEnabled())
        damageText();
}

bool PairButton::getHighlightFontColor(Color& color) const
{
    if (mHighlightFontColorSet)
        color = mHighlightFontColor;
    return mHighlightFontColorSet;
}

bool PairButton::getDisabledFontColor(Color& color) const
{
    if (mDisabledFontColorSet)
        color = mDisabledFontColor;
    return mDisabledFontColorSet;
}

void PairButton::onSelect()
{
    SelectionPair::onSelect();
    if (mHighlightFontColorSet && mHighlightFontColor != getFontColor())
        damageText();
}

void PairButton::onDeselect()
{
    SelectionPair::onDeselect();
    if (mHighlightFontColorSet && mHighlightFontColor != getFontColor())
        damageText();
}

void PairButton::onEnable()
{
    SelectionPair::onEnable();
    if (mDisabledFontColorSet && mDisabledFontColor != getFontColor())
        damageText();
}

void PairButton::onDisable()
{
    SelectionPair::onDisable();
    if (mDisabledFontColorSet && mDisabledFontColor != getFontColor())
        damageText();
}

Color PairButton::stateFontColor() const
{
    if (mDisabledFontColorSet && !isEnabled())
        return mDisabledFontColor;
    if (mHighlightFontColorSet && isFocused())
        return mHighlightFontColor;
    return getFontColor();
}

void PairButton::draw()
{
    SelectionPair::draw();
    // A hidden pair's widgets are hidden with it; its text goes with them.
    if (!isExposed() || !getAssignedBuffer()) {
        KZ_LOG(7, "PairButton [%s] %s, no text drawn", getName().c_str(),
               isExposed() ? "has null buffer" : "is not exposed");
        return;
    }
    const Color kept = exchangeFontColor(stateFontColor());
    renderText(this);
    exchangeFontColor(kept);
    if (IGraphicsBuffer* cache = getRenderCache()) {
        const RectI clip = getClipRect();
        blendRect(PointI{clip.x, clip.y}, cache, getClipDisplayRect(), pavo_rendering::kBlitSourceOver);
    }
}

} // namespace kz_widgets

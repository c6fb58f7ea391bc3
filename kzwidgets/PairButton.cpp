/*
 * Puts a text on top of a selection pair by joining two bases: SelectionPair draws the widgets and
 * tracks focus and enabling, TextRenderer renders the text into a cache. State changes reach the
 * base first and then damage the text if its colour depends on them; draw renders the text and
 * blends the cache over the widgets.
 */
#include "PairButton.h"

#include "kz/Log.h"

#include <utility>

KZ_LOG_MODULE()

namespace kz_widgets {

PairButton::PairButton(RectSizeI size, PointI origin, RectSizeI canvas)
    : SelectionPair(size, origin, canvas)
{
}

PairButton::PairButton(RectSizeI size, PointI origin) : PairButton(size, origin, getDefaultCanvasSize()) {}

PairButton::PairButton(RectSizeI size) : PairButton(size, PointI{0, 0}, getDefaultCanvasSize()) {}

// Each base copies its own part; the state colours are the one member added here.
PairButton::PairButton(PairButton& other)
    : SelectionPair(other),
      TextRenderer(other),
      mStateColors(other.mStateColors)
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
    // Damaged for a new buffer as well as for null, so the next draw renders the text anew.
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
    mStateColors.setHighlight(color);
    // The highlight colour can show only while focused, so otherwise nothing needs rendering
    // again.
    if (isFocused())
        damageText();
}

void PairButton::setDisabledFontColor(Color color)
{
    mStateColors.setDisabled(color);
    if (!isEnabled())
        damageText();
}

bool PairButton::getHighlightFontColor(Color& color) const
{
    return mStateColors.getHighlight(color);
}

bool PairButton::getDisabledFontColor(Color& color) const
{
    return mStateColors.getDisabled(color);
}

void PairButton::onSelect()
{
    SelectionPair::onSelect();
    // Tested against the normal font colour, so that a focus change which leaves the colour alone
    // costs no text rendering.
    if (mStateColors.focusChangesColor(getFontColor()))
        damageText();
}

void PairButton::onDeselect()
{
    SelectionPair::onDeselect();
    if (mStateColors.focusChangesColor(getFontColor()))
        damageText();
}

void PairButton::onEnable()
{
    SelectionPair::onEnable();
    if (mStateColors.enableChangesColor(getFontColor()))
        damageText();
}

void PairButton::onDisable()
{
    SelectionPair::onDisable();
    if (mStateColors.enableChangesColor(getFontColor()))
        damageText();
}

void PairButton::draw()
{
    // The widgets go first, so that the text ends up above them.
    SelectionPair::draw();
    // A hidden pair's widgets are hidden with it; its text goes with them.
    if (!isExposed() || !getAssignedBuffer()) {
        KZ_LOG(7, "PairButton [%s] %s, no text drawn", getName().c_str(),
               isExposed() ? "has null buffer" : "is not exposed");
        return;
    }
    // The state's colour is lent to the renderer for this one rendering and the normal one put
    // back afterwards. Without that, getFontColor would return the state colour and the next pick
    // would start from it.
    const Color kept = exchangeFontColor(mStateColors.pick(getFontColor(), isFocused(), isEnabled()));
    renderText(this);
    exchangeFontColor(kept);
    // With no cache there is nothing to blend, and the pair shows without text.
    if (IGraphicsBuffer* cache = getRenderCache()) {
        const RectI clip = getClipRect();
        blendRect(PointI{clip.x, clip.y}, cache, getClipDisplayRect(), pavo_rendering::kBlitSourceOver);
    }
}

} // namespace kz_widgets

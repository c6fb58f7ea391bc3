#include "Button.h"

#include "GeometryText.h"

#include "kz/Log.h"

#include <utility>

KZ_LOG_MODULE()

namespace kz_widgets {

namespace {

// Where each of the eight pieces of the glow frame is cut from the glow
// image: one set for the HD widget UI's 140 x 140 image, one for the other
// UI's 94 x 94 image. Corners first and last, in drawing order.
struct GlowCut {
    RectI hd;
    RectI other;
};

const GlowCut kGlowCuts[8] = {
    {{0, 0, 36, 35}, {0, 0, 24, 24}},        // top-left corner
    {{36, 0, 68, 35}, {24, 0, 46, 24}},      // top edge
    {{104, 0, 36, 35}, {70, 0, 24, 24}},     // top-right corner
    {{0, 35, 36, 68}, {0, 24, 24, 46}},      // left edge
    {{104, 35, 36, 68}, {70, 24, 24, 46}},   // right edge
    {{0, 103, 36, 37}, {0, 70, 24, 24}},     // bottom-left corner
    {{36, 103, 68, 37}, {24, 70, 46, 24}},   // bottom edge
    {{104, 103, 36, 37}, {70, 70, 24, 24}},  // bottom-right corner
};

const RectSizeI kGlowImageHD{140, 140};
const RectSizeI kGlowImageOther{94, 94};

} // namespace

const char Button::kGlowImage[] = "kez_icon_square_hl.png";

Button::Button(RectSizeI size, PointI origin, RectSizeI canvas)
    : Icon(size, origin, canvas),
      mGlowRadius(0)
{
}

Button::Button(RectSizeI size, PointI origin) : Button(size, origin, getDefaultCanvasSize()) {}

Button::Button(RectSizeI size) : Button(size, PointI{0, 0}, getDefaultCanvasSize()) {}

Button::~Button() {}

Button* Button::clone()
{
    return new Button(*this);
}

void Button::internalSetBuffer(IGraphicsBuffer* buffer)
{
    Icon::internalSetBuffer(buffer);
    if (!buffer)
        clearTextRenderCache();
    damageText();
}

void Button::setWText(std::wstring text)
{
    TextRenderer::setWText(std::move(text));
}

IBlitter* Button::getBlitter()
{
    return getBlitterInterface();
}

RectSizeI Button::getTextOutputSize() const
{
    return getOutputSize();
}

RectSizeI Button::getTextDisplaySize() const
{
    return getDisplaySize();
}

void Button::setHighlightFontColor(Color color)
{
    mStateColors.setHighlight(color);
    if (isFocused())
        damageText();
}

void Button::setDisabledFontColor(Color color)
{
    mStateColors.setDisabled(color);
    if (!isEnabled())
        damageText();
}

bool Button::getHighlightFontColor(Color& color) const
{
    return mStateColors.getHighlight(color);
}

bool Button::getDisabledFontColor(Color& color) const
{
    return mStateColors.getDisabled(color);
}

void Button::onSelect()
{
    if (mStateColors.focusChangesColor(getFontColor()))
        damageText();
    else
        Icon::onSelect();
}

void Button::onDeselect()
{
    if (mStateColors.focusChangesColor(getFontColor()))
        damageText();
    else
        Icon::onDeselect();
}

void Button::onEnable()
{
    if (mStateColors.enableChangesColor(getFontColor()))
        damageText();
    else
        Icon::onEnable();
}

void Button::onDisable()
{
    if (mStateColors.enableChangesColor(getFontColor()))
        damageText();
    else
        Icon::onDisable();
}

void Button::setGlowRadius(uint32_t radius)
{
    mGlowRadius = radius;
    if (radius == 0) {
        mGlowImage = nullptr;
        return;
    }
    if (mGlowImage)
        return;
    mGlowImage = getIconBuff(kGlowImage, pavo_rendering::IImageDecoder::kImageTypePNG);
    if (!mGlowImage)
        KZ_LOG(2, "Button[%s]: no glow image %s, glow radius %u draws no frame", getName().c_str(), kGlowImage,
               radius);
}

void Button::onDraw()
{
    Icon::onDraw();
    const Color kept = exchangeFontColor(mStateColors.pick(getFontColor(), isFocused(), isEnabled()));
    renderText(this);
    exchangeFontColor(kept);
    if (IGraphicsBuffer* cache = getRenderCache()) {
        const RectI clip = getClipRect();
        blendRect(PointI{clip.x, clip.y}, cache, getClipDisplayRect(), pavo_rendering::kBlitSourceOver);
    }
    if (mGlowRadius && mGlowImage && isFocused())
        drawGlowFrame();
}

void Button::drawGlowFrame()
{
    // The pieces are cut at fixed places of a 140 or a 94 pixel image. The
    // box ships one image for both widget UIs, so the cuts follow the image
    // that was loaded, not the UI: cutting a 140 image at the 94 places draws
    // its empty middle as the right and bottom edges. An image too small for
    // either set would have the pieces read past its edge.
    const pavo_rendering::RectSize size = mGlowImage->getSize();
    const auto holds = [&size](RectSizeI needed) {
        return int64_t(size.width) >= needed.width && int64_t(size.height) >= needed.height;
    };
    const bool hd = holds(kGlowImageHD);
    if (!hd && !holds(kGlowImageOther)) {
        KZ_LOG(2, "Button[%s]: glow image %s is %s, its frame needs %s: no frame drawn", getName().c_str(),
               kGlowImage, text(size).s, text(kGlowImageOther).s);
        return;
    }
    const int32_t r = mGlowRadius > uint32_t(INT32_MAX) ? INT32_MAX : int32_t(mGlowRadius);
    const int32_t w = getWidth(), h = getHeight();
    const RectI destinations[8] = {
        {-r, -r, r, r}, {0, -r, w, r}, {w, -r, r, r}, {-r, 0, r, h},
        {w, 0, r, h},   {-r, h, r, r}, {0, h, w, r},  {w, h, r, r},
    };
    for (int i = 0; i < 8; ++i)
        drawResizeAndBlendRect(destinations[i], mGlowImage, hd ? kGlowCuts[i].hd : kGlowCuts[i].other,
                               pavo_rendering::kBlitSourceOver);
}

} // namespace kz_widgets

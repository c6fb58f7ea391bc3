/*
 * Paints the clip rectangle in one colour, choosing at each draw between blending it over what is
 * there and filling it outright. The colour starts with all four components 0, which changes
 * nothing when blended but writes zeros when filled.
 */
#include "SolidFillPanel.h"

#include "kz/Log.h"

KZ_LOG_MODULE()

namespace kz_widgets {

SolidFillPanel::SolidFillPanel(RectSizeI size, PointI origin, RectSizeI canvas)
    : Container(size, origin, canvas), mFillColor{0, 0, 0, 0}
{
}

SolidFillPanel::SolidFillPanel(RectSizeI size, PointI origin) : SolidFillPanel(size, origin, getDefaultCanvasSize())
{
}

SolidFillPanel::SolidFillPanel(RectSizeI size) : SolidFillPanel(size, PointI{0, 0}, getDefaultCanvasSize()) {}

SolidFillPanel::SolidFillPanel(const SolidFillPanel& other) : Container(other), mFillColor(other.mFillColor) {}

SolidFillPanel::~SolidFillPanel() {}

SolidFillPanel* SolidFillPanel::clone()
{
    SolidFillPanel* copy = new SolidFillPanel(*this);
    cloneChildrenTo(copy);
    return copy;
}

void SolidFillPanel::onDraw()
{
    const RectI clip = getClipRect();
    // A running SimpleWidgetAnimation marks its widget, so the panel changes to the plain fill for
    // the run and goes back to blending once the mark is cleared.
    if (getParent() && !getAnimation()) {
        KZ_LOG(7, "SolidFillPanel [%s] draw shade rect x:%u, y:%u, h:%u, w:%u", getName().c_str(), unsigned(clip.x),
               unsigned(clip.y), unsigned(clip.width), unsigned(clip.height));
        shadeRect(clip, mFillColor, pavo_rendering::kBlitSourceOver);
        return;
    }
    KZ_LOG(7, "SolidFillPanel [%s] draw filled rect x:%u, y:%u, h:%u, w:%u", getName().c_str(), unsigned(clip.x),
           unsigned(clip.y), unsigned(clip.width), unsigned(clip.height));
    drawFilledRect(clip, mFillColor);
}

} // namespace kz_widgets

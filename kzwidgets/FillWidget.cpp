#include "FillWidget.h"

#include "kz/Log.h"

KZ_LOG_MODULE()

namespace kz_widgets {

FillWidget::FillWidget(RectSizeI size, PointI origin, RectSizeI canvas)
    : Widget(size, origin, canvas), mFillColor{0, 0, 0, 0}, mBlendingAllowed(true)
{
}

FillWidget::FillWidget(RectSizeI size, PointI origin) : FillWidget(size, origin, getDefaultCanvasSize()) {}

FillWidget::FillWidget(RectSizeI size) : FillWidget(size, PointI{0, 0}, getDefaultCanvasSize()) {}

FillWidget::~FillWidget() {}

FillWidget* FillWidget::clone()
{
    return new FillWidget(*this);
}

void FillWidget::onDraw()
{
    const RectI clip = getClipRect();
    if (getParent() && !getAnimation() && mBlendingAllowed) {
        // A clear colour blended over leaves every pixel as it was: rows and
        // text boxes without a background of their own skip the pass.
        if (mFillColor.alpha == 0)
            return;
        KZ_LOG(7, "FillWidget [%s] draw shade rect x:%u, y:%u, w:%u, h:%u", getName().c_str(), unsigned(clip.x),
               unsigned(clip.y), unsigned(clip.width), unsigned(clip.height));
        shadeRect(clip, mFillColor, pavo_rendering::kBlitSourceOver);
        return;
    }
    KZ_LOG(7, "FillWidget [%s] draw filled rect x:%u, y:%u, w:%u, h:%u", getName().c_str(), unsigned(clip.x),
           unsigned(clip.y), unsigned(clip.width), unsigned(clip.height));
    drawFilledRect(clip, mFillColor);
}

} // namespace kz_widgets

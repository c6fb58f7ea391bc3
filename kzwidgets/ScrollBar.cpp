/*
 * Draws a slider over a slide region, its length showing how much of the content is visible and
 * its offset how far the content is scrolled. setContentHeight works out the length and the travel
 * left over; setScrollPercent turns a percentage of that travel into the slider's position.
 * Neither calls the other, so after a change of size or content the caller needs both, in that
 * order.
 */
#include "ScrollBar.h"

#include "Button.h"
#include "FillWidget.h"

#include "IImageDecoder.h"
#include "kz/Log.h"

#include <algorithm>
#include <utility>

KZ_LOG_MODULE()

namespace kz_widgets {

namespace {

const char kSlider[] = ":Slider";
const char kSlideRegion[] = ":SlideRegion";
const uint32_t kSliderGlowRadius = 40;

} // namespace

ScrollBar::ScrollBar(RectSizeI size, PointI origin, RectSizeI canvas)
    : Container(size, origin, canvas), mNormalRegionColor{0, 0, 0, 0}, mHighlightRegionColor{0, 0, 0, 0}, mTravel(0)
{
    createWidgets();
}

ScrollBar::ScrollBar(RectSizeI size, PointI origin) : ScrollBar(size, origin, getDefaultCanvasSize()) {}

ScrollBar::ScrollBar(RectSizeI size) : ScrollBar(size, PointI{0, 0}, getDefaultCanvasSize()) {}

ScrollBar::~ScrollBar() {}

void ScrollBar::createWidgets()
{
    const pavo_rendering::IImageDecoder::ImageType png = pavo_rendering::IImageDecoder::kImageTypePNG;
    mSlider = new Button(getSize());
    mSlider->loadIconAsset("kez_mark_bg.png", png);
    mSlider->loadHighlightIconAsset("kez_mark_bg_hl.png", png);
    mSlider->setGlowRadius(kSliderGlowRadius);
    mSlider->setName(getName() + kSlider);
    addWidget(mSlider.get());

    mSlideRegion = new FillWidget(getSize());
    mHighlightRegionColor = Color{255, 74, 74, 74};
    mNormalRegionColor = Color{255, 29, 31, 31};
    mSlideRegion->setFillColor(mNormalRegionColor);
    mSlideRegion->setBlendingAllowed(false);
    mSlideRegion->setName(getName() + kSlideRegion);
    // Added after the slider, so it lies under it.
    addWidget(mSlideRegion.get());

    // Content as high as the window: the slider fills the region and has no travel until real
    // heights are set.
    setContentHeight(getHeight(), getHeight());
}

void ScrollBar::setName(std::string name)
{
    Container::setName(std::move(name));
    mSlider->setName(getName() + kSlider);
    mSlideRegion->setName(getName() + kSlideRegion);
}

void ScrollBar::setRect(int32_t x, int32_t y, int32_t width, int32_t height)
{
    setParentOrigin(PointI{x, y});
    setWidth(width);
    setHeight(height);
    mSlideRegion->setWidth(width);
    mSlideRegion->setHeight(height);
    // Only the width is adapted here; the slider's height, travel and position still belong to the
    // old region until setContentHeight and setScrollPercent are called.
    mSlider->setWidth(width);
}

void ScrollBar::setContentHeight(int32_t contentHeight, int32_t visibleHeight)
{
    const int32_t region = mSlideRegion->getHeight();
    int64_t slider = region;
    // The slider takes the same share of the region as the window takes of the content: 600
    // visible of 900 in a region of 553 gives 368, leaving a travel of 185. Content shorter than
    // the window is cut to a full-length slider, and a content height of 0 or less skips the
    // division.
    if (contentHeight > 0)
        slider = std::clamp<int64_t>(int64_t(std::max(visibleHeight, 0)) * region / contentHeight, 0, region);
    mSlider->setHeight(int32_t(slider));
    mTravel = std::max<int32_t>(region - int32_t(slider), 0);
    KZ_LOG(7, "ScrollBar [%s] content %d, visible %d: slider %d of %d, travel %d", getName().c_str(), contentHeight,
           visibleHeight, int32_t(slider), region, mTravel);
}

void ScrollBar::setScrollPercent(uint32_t percent)
{
    const uint32_t p = std::min<uint32_t>(percent, 100);
    // At 83 percent of a travel of 185 the offset is 153; at 100 it is the whole 185, which puts
    // the slider's lower end on the region's.
    const uint32_t offset = uint32_t(uint64_t(p) * uint32_t(mTravel) / 100);
    const PointI region = mSlideRegion->getParentOrigin();
    mSlider->setParentOrigin(PointI{region.x, region.y + int32_t(offset)});
}

void ScrollBar::highlight()
{
    mSlider->select();
    mSlideRegion->setFillColor(mHighlightRegionColor);
}

void ScrollBar::unhighlight()
{
    mSlider->deselect();
    mSlideRegion->setFillColor(mNormalRegionColor);
}

} // namespace kz_widgets

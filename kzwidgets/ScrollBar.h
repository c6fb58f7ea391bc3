#pragma once

#include "Container.h"

#include "kz/SmartPtr.h"

#include <cstdint>
#include <string>

namespace kz_widgets {

class Button;
class FillWidget;

// A vertical scroll bar: a slide region with a slider over it whose height
// is the visible share of the content and whose position is the scrolled
// share of its travel. Highlighted, the slider is selected and the region
// lighter.
//
// A bar named "list" names its children "list:Slider" and
// "list:SlideRegion".
//
// Threads: the local UI's event thread, like the whole tree.
class ScrollBar : public Container
{
public:
    ScrollBar(RectSizeI size, PointI origin, RectSizeI canvas);
    ScrollBar(RectSizeI size, PointI origin);
    explicit ScrollBar(RectSizeI size);
    ~ScrollBar() override;

    void setName(std::string name) override;

    // Places the bar in its parent and sizes it and its region; the slider
    // takes the width only.
    void setRect(int32_t x, int32_t y, int32_t width, int32_t height);
    // The slider's height is visible / content of the region, never more
    // than the region; content of 0 or less makes it fill the region.
    void setContentHeight(int32_t contentHeight, int32_t visibleHeight);
    // Above 100 counts as 100.
    void setScrollPercent(uint32_t percent);
    void highlight();
    void unhighlight();

    Button* getSlider() const { return mSlider.get(); }               // no reference added
    FillWidget* getSlideRegion() const { return mSlideRegion.get(); }   // no reference added
    int32_t getTravel() const { return mTravel; }

private:
    void createWidgets();

    Tolvane::SmartPtr<FillWidget> mSlideRegion;
    Color mNormalRegionColor;
    Color mHighlightRegionColor;
    Tolvane::SmartPtr<Button> mSlider;
    int32_t mTravel;   // region height less slider height, never below 0
};

} // namespace kz_widgets

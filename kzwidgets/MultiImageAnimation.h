#pragma once

#include "Animation.h"
#include "MultiImageIcon.h"

#include "kz/SmartPtr.h"

namespace kz_widgets {

// Cycles a multi-image icon through its images (a flipping signal icon),
// one image per kImagePeriodMs of elapsed time from the start, whatever the
// step rate: at the redraw rate one image per step would flicker. It never
// stops by itself; stopping lets the icon go.
//
// Threads: the local UI's event thread, like every animation.
class MultiImageAnimation : public Animation
{
public:
    static constexpr uint64_t kImagePeriodMs = 250;

    explicit MultiImageAnimation(pavo_rendering::RectSizeI size);

    // Holds the icon.
    void setWidget(MultiImageIcon* icon) { mIcon = icon; }

protected:
    ~MultiImageAnimation() override;

    // Starts with image 0 of the icon's images at this moment.
    void onStart() override;
    void onStop() override;
    void onStepTo(uint64_t elapsedMs) override;

private:
    uint32_t mCurrentImage;
    uint32_t mImageCount;
    Tolvane::SmartPtr<MultiImageIcon> mIcon;
};

} // namespace kz_widgets

/*
 * Derives the shown image from elapsed time instead of counting steps, so late or skipped steps
 * cause no drift.
 */
#include "MultiImageAnimation.h"

#include "kz/Log.h"

KZ_LOG_MODULE()

namespace kz_widgets {

MultiImageAnimation::MultiImageAnimation(pavo_rendering::RectSizeI size)
    : Animation(size), mCurrentImage(0), mImageCount(0)
{
}

MultiImageAnimation::~MultiImageAnimation() {}

void MultiImageAnimation::onStart()
{
    if (!mIcon) {
        KZ_LOG(0, "No widget set yet!");
    } else {
        setSize(mIcon->getSize());
        mCurrentImage = 0;
        // Counted once per start; images added later stay out of the cycle until the next start.
        mImageCount = mIcon->getTotalNumImages();
        mIcon->setCurrentImageNum(mCurrentImage);
    }
    Animation::onStart();
}

void MultiImageAnimation::onStop()
{
    Animation::onStop();
    mIcon = nullptr;
}

void MultiImageAnimation::onStepTo(uint64_t elapsedMs)
{
    if (!isRunning() || !mIcon || mImageCount == 0)
        return;
    // With 3 images, 800 ms gives 800 / 250 = 3, and 3 % 3 = 0, the first image again.
    const uint32_t image = static_cast<uint32_t>(elapsedMs / kImagePeriodMs % mImageCount);
    if (image == mCurrentImage)
        return;
    mCurrentImage = image;
    mIcon->setCurrentImageNum(image);
    KZ_LOG(7, "icon [%s] shows image %u of %u", mIcon->getName().c_str(), image, mImageCount);
}

} // namespace kz_widgets

/*
 * Draws one picture out of several: the normal image Icon holds, or an added one that is swapped
 * into mImage for the length of one draw. Images are addressed by number, so a caller can step a
 * counter and let setCurrentImageNum wrap it.
 */
#include "MultiImageIcon.h"

#include <utility>

namespace kz_widgets {

MultiImageIcon::MultiImageIcon(RectSizeI size, PointI origin, RectSizeI canvas)
    : Icon(size, origin, canvas), mSecondaryCount(0), mCurrentImage(0)
{
}

MultiImageIcon::MultiImageIcon(RectSizeI size, PointI origin) : MultiImageIcon(size, origin, getDefaultCanvasSize())
{
}

MultiImageIcon::MultiImageIcon(RectSizeI size) : MultiImageIcon(size, PointI{0, 0}, getDefaultCanvasSize()) {}

MultiImageIcon::~MultiImageIcon() {}

MultiImageIcon* MultiImageIcon::clone()
{
    return new MultiImageIcon(*this);
}

void MultiImageIcon::setCurrentImageNum(uint32_t number)
{
    // With two added images there are three in all, so 5 becomes 5 % 3 = 2 and 3 goes back to the
    // normal image, 0.
    if (number > mSecondaryCount)
        number %= mSecondaryCount + 1;
    mCurrentImage = number;
}

void MultiImageIcon::addSecondaryIconAsset(std::string name, ImageType type)
{
    IGraphicsBuffer* image = getIconBuff(std::move(name), type);
    if (!image)
        return;
    mSecondaryImages.push_back(Tolvane::SmartPtr<IGraphicsBuffer>(image));
    ++mSecondaryCount;
}

void MultiImageIcon::onDraw()
{
    if (mCurrentImage == 0 || mCurrentImage > mSecondaryCount) {
        Icon::onDraw();
        return;
    }
    // The secondary image stands in for the normal one for this draw only.
    Tolvane::SmartPtr<IGraphicsBuffer> normal = mImage;
    // Number 1 is stored at index 0, hence the minus one.
    mImage = mSecondaryImages[mCurrentImage - 1];
    Icon::onDraw();
    mImage = normal;
}

} // namespace kz_widgets

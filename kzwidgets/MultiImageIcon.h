#pragma once

#include "Icon.h"

namespace kz_widgets {

// An icon with further images of which one is current: image 0 is the
// normal image, 1 to n the secondary images in the order they were added.
// The disabled and highlight images still win over the current one. Used by
// image-cycling animations and by marks that show a state.
//
// Threads: the local UI's event thread, like the whole tree.
class MultiImageIcon : public Icon
{
public:
    MultiImageIcon(RectSizeI size, PointI origin, RectSizeI canvas);
    MultiImageIcon(RectSizeI size, PointI origin);
    explicit MultiImageIcon(RectSizeI size);
    ~MultiImageIcon() override;

    MultiImageIcon* clone() override;

    // A number past the last image wraps around the images there are.
    void setCurrentImageNum(uint32_t number);
    uint32_t getCurrentImageNum() const { return mCurrentImage; }
    uint32_t getTotalNumImages() const { return mSecondaryCount + 1; }
    // A failed load adds nothing.
    void addSecondaryIconAsset(std::string name, ImageType type);

protected:
    MultiImageIcon(const MultiImageIcon& other) = default;

    void onDraw() override;

private:
    Tolvane::vector<Tolvane::SmartPtr<IGraphicsBuffer>> mSecondaryImages;
    uint32_t mSecondaryCount;
    uint32_t mCurrentImage;
};

} // namespace kz_widgets

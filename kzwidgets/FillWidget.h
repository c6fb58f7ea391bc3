#pragma once

#include "Widget.h"

namespace kz_widgets {

// A widget painted with one colour over its clip area: blended over what
// lies below while it sits in a tree, written over it as a tree root, while
// an animation drives it, or when blending is not allowed.
//
// Threads: the local UI's event thread, like the whole tree.
class FillWidget : public Widget
{
public:
    FillWidget(RectSizeI size, PointI origin, RectSizeI canvas);
    FillWidget(RectSizeI size, PointI origin);
    explicit FillWidget(RectSizeI size);
    ~FillWidget() override;

    FillWidget* clone() override;

    void setFillColor(Color color) { mFillColor = color; }
    Color getFillColor() const { return mFillColor; }
    void setBlendingAllowed(bool allowed) { mBlendingAllowed = allowed; }
    bool isBlendingAllowed() const { return mBlendingAllowed; }

protected:
    FillWidget(const FillWidget& other) = default;

    void onDraw() override;

private:
    Color mFillColor;
    bool mBlendingAllowed;
};

} // namespace kz_widgets

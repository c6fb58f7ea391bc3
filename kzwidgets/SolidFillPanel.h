#pragma once

#include "Container.h"

namespace kz_widgets {

// A container painted with one colour under its children: blended over
// what lies below while it sits in a tree, written over it as a tree root
// or while an animation drives it.
//
// Threads: the local UI's event thread, like the whole tree.
class SolidFillPanel : public Container
{
public:
    SolidFillPanel(RectSizeI size, PointI origin, RectSizeI canvas);
    SolidFillPanel(RectSizeI size, PointI origin);
    explicit SolidFillPanel(RectSizeI size);
    ~SolidFillPanel() override;

    // The panel's fields and colour, with clones of the children.
    SolidFillPanel* clone() override;

    void setFillColor(Color color) { mFillColor = color; }
    Color getFillColor() const { return mFillColor; }

protected:
    SolidFillPanel(const SolidFillPanel& other);

    void onDraw() override;

private:
    Color mFillColor;
};

} // namespace kz_widgets

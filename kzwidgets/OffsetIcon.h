#pragma once

#include "Icon.h"

namespace kz_widgets {

// An icon that grows or shrinks around its centre by scale modifiers
// (setScaleModifierX 0.5 halves the width and keeps the middle where it
// was). The geometry setters convert their arguments through the stored
// modifiers, which stay at 1.0, so they store what they are given.
//
// Threads: the local UI's event thread, like the whole tree.
class OffsetIcon : public Icon
{
public:
    OffsetIcon(RectSizeI size, PointI origin, RectSizeI canvas);
    OffsetIcon(RectSizeI size, PointI origin);
    explicit OffsetIcon(RectSizeI size);
    ~OffsetIcon() override;

    void setParentOrigin(const PointI& origin) override;
    void setX(int32_t x) override;
    void setY(int32_t y) override;
    void setWidth(int32_t width) override;
    void setHeight(int32_t height) override;
    void shiftVert(int32_t dy) override;
    void shiftHorz(int32_t dx) override;
    void setVisibleRect(const RectI& rect) override;
    OffsetIcon* clone() override;

    // A modifier of zero or less (or not a number) is refused with a log
    // line: it would collapse or mirror the icon.
    void setScaleModifierX(float scale);
    void setScaleModifierY(float scale);

protected:
    OffsetIcon(const OffsetIcon& other) = default;

private:
    int32_t convertX(int32_t x) const;
    int32_t convertY(int32_t y) const;

    float mScaleX;
    float mScaleY;
};

} // namespace kz_widgets

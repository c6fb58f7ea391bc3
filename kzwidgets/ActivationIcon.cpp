/*
 * Keeps a mark's image and geometry in step with its state. The selection and enable hooks and
 * setActive all end in refreshIconState, which picks the image from the selected and active flags.
 * The geometry setters hand their values to the base class, converted first while glow rescale is
 * on, so the inherited getters then return the converted geometry. setGlowRescale converts what is
 * already stored when the mode changes.
 */
#include "ActivationIcon.h"
#include "Saturate.h"

namespace kz_widgets {

namespace {

// A nominal position to the glow image's, and back, for an extent whose
// stored (doubled) size is `extent`.
int32_t toGlow(int32_t position, int32_t extent)
{
    // Computed in 64 bits because eight times a 32-bit position can overflow; the division drops
    // any fraction toward zero. Position 10 with extent 20 gives (80 - 20) / 4 = 15.
    return saturate32((8 * int64_t(position) - extent) / 4);
}

int32_t fromGlow(int32_t position, int32_t halvedExtent)
{
    // Undoes toGlow for the same extent, up to rounding: 15 with extent 20 gives (60 + 20) / 8 =
    // 10.
    return saturate32((4 * int64_t(position) + halvedExtent) / 8);
}

} // namespace

ActivationIcon::ActivationIcon(RectSizeI size, PointI origin, RectSizeI canvas)
    : MultiImageIcon(size, origin, canvas), mActive(false), mGlowRescale(false)
{
}

ActivationIcon::ActivationIcon(RectSizeI size, PointI origin) : ActivationIcon(size, origin, getDefaultCanvasSize())
{
}

ActivationIcon::ActivationIcon(RectSizeI size) : ActivationIcon(size, PointI{0, 0}, getDefaultCanvasSize()) {}

ActivationIcon::~ActivationIcon() {}

ActivationIcon* ActivationIcon::clone()
{
    // The defaulted copy takes the glow flag along, so the copy's setters go on converting.
    return new ActivationIcon(*this);
}

void ActivationIcon::setParentOrigin(const PointI& origin)
{
    if (!mGlowRescale) {
        MultiImageIcon::setParentOrigin(origin);
        return;
    }
    MultiImageIcon::setParentOrigin(PointI{toGlow(origin.x, getWidth()), toGlow(origin.y, getHeight())});
}

void ActivationIcon::setX(int32_t x)
{
    MultiImageIcon::setX(mGlowRescale ? toGlow(x, getWidth()) : x);
}

void ActivationIcon::setY(int32_t y)
{
    MultiImageIcon::setY(mGlowRescale ? toGlow(y, getHeight()) : y);
}

void ActivationIcon::setWidth(int32_t width)
{
    MultiImageIcon::setWidth(mGlowRescale ? saturate32(2 * int64_t(width)) : width);
}

void ActivationIcon::setHeight(int32_t height)
{
    MultiImageIcon::setHeight(mGlowRescale ? saturate32(2 * int64_t(height)) : height);
}

void ActivationIcon::shiftVert(int32_t dy)
{
    // A distance is only doubled, without toGlow's size term, which cancels out between two
    // positions.
    MultiImageIcon::shiftVert(mGlowRescale ? saturate32(2 * int64_t(dy)) : dy);
}

void ActivationIcon::shiftHorz(int32_t dx)
{
    MultiImageIcon::shiftHorz(mGlowRescale ? saturate32(2 * int64_t(dx)) : dx);
}

void ActivationIcon::setVisibleRect(const RectI& rect)
{
    if (!mGlowRescale) {
        MultiImageIcon::setVisibleRect(rect);
        return;
    }
    MultiImageIcon::setVisibleRect(
        RectI{toGlow(rect.x, getWidth()), toGlow(rect.y, getHeight()), saturate32(2 * int64_t(rect.width)),
              saturate32(2 * int64_t(rect.height))});
}

void ActivationIcon::setGlowRescale(bool glow)
{
    if (glow == mGlowRescale)
        return;
    // Position and size are read before the setters below overwrite them, since the conversions
    // work from the old values.
    const PointI p = getParentOrigin();
    const int32_t w = getWidth(), h = getHeight();
    // The size setters reset the visible rect: a rect that was set is
    // carried over by hand.
    const bool hadVisibleRect = isClipEnabled();
    const RectI v = getVisibleRect();
    // If a base setter calls another setter virtually, the override must pass the value through
    // instead of doubling it again.
    mGlowRescale = false;   // the plain setters from here
    if (glow) {
        MultiImageIcon::setWidth(saturate32(2 * int64_t(w)));
        MultiImageIcon::setHeight(saturate32(2 * int64_t(h)));
        MultiImageIcon::setParentOrigin(PointI{toGlow(p.x, w), toGlow(p.y, h)});
        if (hadVisibleRect)
            MultiImageIcon::setVisibleRect(
                RectI{toGlow(v.x, v.width), toGlow(v.y, v.height), saturate32(2 * int64_t(v.width)),
                      saturate32(2 * int64_t(v.height))});
    } else {
        MultiImageIcon::setWidth(w / 2);
        MultiImageIcon::setHeight(h / 2);
        MultiImageIcon::setParentOrigin(PointI{fromGlow(p.x, w / 2), fromGlow(p.y, h / 2)});
        if (hadVisibleRect)
            MultiImageIcon::setVisibleRect(RectI{fromGlow(v.x, v.width / 2), fromGlow(v.y, v.height / 2),
                                                 v.width / 2, v.height / 2});
    }
    mGlowRescale = glow;
}

void ActivationIcon::refreshIconState()
{
    // setActive on a disabled mark still records the flag; the next refresh while enabled shows
    // it.
    if (!isEnabled())
        return;
    if (isSelected())
        setCurrentImageNum(mActive ? 4 : 3);
    else
        setCurrentImageNum(mActive ? 2 : 1);
}

void ActivationIcon::setActive(bool active)
{
    mActive = active;
    refreshIconState();
}

void ActivationIcon::onSelect()
{
    refreshIconState();
}

void ActivationIcon::onDeselect()
{
    refreshIconState();
}

void ActivationIcon::onEnable()
{
    refreshIconState();
}

void ActivationIcon::onDisable()
{
    refreshIconState();
}

} // namespace kz_widgets

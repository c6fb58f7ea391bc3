/*
 * Resizes an icon around its middle. The ordinary geometry setters pass their arguments through
 * convertX, convertY or a multiplication by the stored modifier, while the scale modifier methods
 * work out the new geometry themselves and hand it straight to Icon. Results computed in double go
 * through truncated, so a huge product ends at the 32-bit limits.
 */
#include "OffsetIcon.h"

#include "Saturate.h"

#include "kz/Log.h"

KZ_LOG_MODULE()

namespace kz_widgets {

namespace {

int32_t truncated(double v)
{
    // Clamped before the cast, since converting a double beyond the integer's range is undefined
    // in C++; 3e9 gives 2147483647. The fraction is cut towards zero.
    return saturate32(int64_t(v > 2147483647.0 ? 2147483647.0 : v < -2147483648.0 ? -2147483648.0 : v));
}

// The start of an extent resized from `extent` to `resized` around its
// middle.
int32_t centred(int32_t start, int32_t extent, int32_t resized)
{
    // A start of 100 and an extent of 200 resized to 100 give (200 + 200 - 100) / 2 = 150, so the
    // middle stays at 200.
    return saturate32((int64_t(extent) + 2 * int64_t(start) - resized) / 2);
}

} // namespace

OffsetIcon::OffsetIcon(RectSizeI size, PointI origin, RectSizeI canvas)
    : Icon(size, origin, canvas), mScaleX(1.0f), mScaleY(1.0f)
{
}

OffsetIcon::OffsetIcon(RectSizeI size, PointI origin) : OffsetIcon(size, origin, getDefaultCanvasSize()) {}

OffsetIcon::OffsetIcon(RectSizeI size) : OffsetIcon(size, PointI{0, 0}, getDefaultCanvasSize()) {}

OffsetIcon::~OffsetIcon() {}

OffsetIcon* OffsetIcon::clone()
{
    return new OffsetIcon(*this);
}

int32_t OffsetIcon::convertX(int32_t x) const
{
    // At a modifier of 1.0 the width cancels out: for w 200 and x 50, (200 + (100 - 200)) / 2 is
    // 50 again.
    const double w = getWidth();
    return truncated((w + (2.0 * x - w) * mScaleX) / (2.0 * mScaleX));
}

int32_t OffsetIcon::convertY(int32_t y) const
{
    const double h = getHeight();
    return truncated((h + (2.0 * y - h) * mScaleY) / (2.0 * mScaleY));
}

void OffsetIcon::setParentOrigin(const PointI& origin)
{
    Icon::setParentOrigin(PointI{convertX(origin.x), convertY(origin.y)});
}

void OffsetIcon::setX(int32_t x)
{
    Icon::setX(convertX(x));
}

void OffsetIcon::setY(int32_t y)
{
    Icon::setY(convertY(y));
}

void OffsetIcon::setWidth(int32_t width)
{
    Icon::setWidth(truncated(double(width) * mScaleX));
}

void OffsetIcon::setHeight(int32_t height)
{
    Icon::setHeight(truncated(double(height) * mScaleY));
}

void OffsetIcon::shiftVert(int32_t dy)
{
    Icon::shiftVert(truncated(double(dy) * mScaleY));
}

void OffsetIcon::shiftHorz(int32_t dx)
{
    Icon::shiftHorz(truncated(double(dx) * mScaleX));
}

void OffsetIcon::setVisibleRect(const RectI& rect)
{
    Icon::setVisibleRect(RectI{convertX(rect.x), convertY(rect.y), truncated(double(rect.width) * mScaleX),
                               truncated(double(rect.height) * mScaleY)});
}

void OffsetIcon::setScaleModifierX(float scale)
{
    // Written as a negated comparison so that NaN, which compares false with everything, is
    // refused too.
    if (!(scale > 0.0f)) {
        KZ_LOG(2, "OffsetIcon [%s] refuses horizontal scale modifier %g: it must be above 0", getName().c_str(),
               double(scale));
        return;
    }
    // The ratio applies to the present width, and mScaleX is not changed here, so two calls with
    // 0.5 leave a quarter of the width.
    const double r = double(scale) / mScaleX;
    const int32_t w = getWidth(), x = getParentOrigin().x;
    const int32_t newWidth = truncated(r * w);
    // Clip state and rect are read before the width is set, because afterwards the old rect is
    // gone.
    const bool hadVisibleRect = isClipEnabled();
    const RectI v = getVisibleRect();
    const int32_t newVisibleWidth = truncated(r * v.width);
    // The Icon methods are named outright to bypass this class's overrides, which would convert
    // the finished values again.
    Icon::setX(centred(x, w, newWidth));
    Icon::setWidth(newWidth);   // resets the visible rect: one that was set is carried over
    if (hadVisibleRect)
        Icon::setVisibleRect(RectI{centred(v.x, v.width, newVisibleWidth), v.y, newVisibleWidth, v.height});
}

void OffsetIcon::setScaleModifierY(float scale)
{
    if (!(scale > 0.0f)) {
        KZ_LOG(2, "OffsetIcon [%s] refuses vertical scale modifier %g: it must be above 0", getName().c_str(),
               double(scale));
        return;
    }
    const double r = double(scale) / mScaleY;
    const int32_t h = getHeight(), y = getParentOrigin().y;
    const int32_t newHeight = truncated(r * h);
    // As for the width: the visible rect must be saved ahead of setHeight and is put back resized
    // around its own middle.
    const bool hadVisibleRect = isClipEnabled();
    const RectI v = getVisibleRect();
    const int32_t newVisibleHeight = truncated(r * v.height);
    Icon::setY(centred(y, h, newHeight));
    Icon::setHeight(newHeight);
    if (hadVisibleRect)
        Icon::setVisibleRect(RectI{v.x, centred(v.y, v.height, newVisibleHeight), v.width, newVisibleHeight});
}

} // namespace kz_widgets

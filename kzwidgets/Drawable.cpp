/*
 * Places a rectangle on a virtual canvas and paints it into a graphics buffer whose pixel size may
 * differ. Positions and sizes are kept in canvas units, source rectangles in pixels of their own
 * buffer. A drawing primitive adds the position, scales by output size over canvas size, crops to
 * the buffers if cropping is on, lets prepare judge zero-area results and then calls the shared
 * blitter. Clipping is a separate path: updateClipRect works out the visible part and draw skips
 * onDraw when none is left, but the primitives do not read that rectangle themselves. A buffer and
 * a blitter must be set before anything can be painted.
 */
#include "Drawable.h"

#include "GeometryText.h"
#include "Saturate.h"

#include "kz/Log.h"

#include <algorithm>
#include <cstdint>
#include <limits>

KZ_LOG_MODULE()

namespace kz_widgets {

// Shared by all drawables and held as plain pointers without a reference: the object must outlive
// its use here or be replaced by null first.
IBlitter* Drawable::sBlitter = nullptr;
IDisplayService* Drawable::sDisplayService = nullptr;
// Copied into a drawable when it falls back on the default, so a later change does not reach
// drawables that already exist.
RectSizeI Drawable::sDefaultCanvas = RectSizeI{1920, 1080};

namespace {

int64_t scaleAxis(int64_t v, int32_t output, int32_t canvas)
{
    // Multiplies before dividing to keep the precision: 960 on a 1920 canvas with 1280 output
    // pixels gives 960 * 1280 / 1920 = 640. Division cuts towards zero, so small lengths can
    // become 0.
    return canvas > 0 ? v * output / canvas : 0;
}

bool isEmpty(const Rect& r)
{
    return r.width == 0 || r.height == 0;
}

bool isEmpty(const RectI& r)
{
    // Signed sizes may be negative, which counts as empty too.
    return r.width <= 0 || r.height <= 0;
}

bool sameRect(const Rect& a, const Rect& b)
{
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

// Overlap of two rectangles, or all zeroes when they do not overlap.
Rect intersect(const Rect& a, const Rect& b)
{
    // Right and bottom edges are made in 64 bits, since x plus width can pass the 32-bit range.
    const int64_t aRight = int64_t(a.x) + a.width, aBottom = int64_t(a.y) + a.height;
    const int64_t bRight = int64_t(b.x) + b.width, bBottom = int64_t(b.y) + b.height;
    // The comparisons are strict, so rectangles that merely touch do not overlap.
    if (!(b.x < aRight && b.y < aBottom && a.x < bRight && a.y < bBottom))
        return Rect{0, 0, 0, 0};
    const int32_t x = std::max(a.x, b.x), y = std::max(a.y, b.y);
    // For example {0, 0, 100, 100} and {60, -20, 100, 50} share {60, 0, 40, 30}. The result is no
    // larger than either input, so the casts lose nothing.
    return Rect{x, y, uint32_t(std::min(aRight, bRight) - x), uint32_t(std::min(aBottom, bBottom) - y)};
}

RectI intersect(const RectI& a, const RectI& b)
{
    const int64_t aRight = int64_t(a.x) + a.width, aBottom = int64_t(a.y) + a.height;
    const int64_t bRight = int64_t(b.x) + b.width, bBottom = int64_t(b.y) + b.height;
    // Callers compare the result with all zeroes to learn that nothing overlaps, so this exact
    // value matters.
    if (!(b.x < aRight && b.y < aBottom && a.x < bRight && a.y < bBottom))
        return RectI{0, 0, 0, 0};
    const int32_t x = std::max(a.x, b.x), y = std::max(a.y, b.y);
    return RectI{x, y, saturate32(std::min(aRight, bRight) - x), saturate32(std::min(aBottom, bBottom) - y)};
}

// The start of a signed extent clamped to 0, and what is left of its length.
void clampAxis(int64_t start, int64_t length, int32_t& outStart, uint32_t& outLength)
{
    outStart = saturate32(std::max<int64_t>(start, 0));
    // What lies before 0 is cut off, not moved: start -30 with length 100 leaves start 0 and
    // length 70, and with length 20 leaves nothing. A negative length becomes 0.
    int64_t left = start < 0 ? (length >= -start ? length + start : 0) : std::max<int64_t>(length, 0);
    // Capped at the signed maximum, although the field is unsigned.
    outLength = uint32_t(std::min<int64_t>(left, std::numeric_limits<int32_t>::max()));
}

Rect clampSigned(int64_t x, int64_t y, int64_t width, int64_t height)
{
    Rect r;
    clampAxis(x, width, r.x, r.width);
    clampAxis(y, height, r.y, r.height);
    return r;
}

// The part [cutStart, cutEnd) of [from, from + fromLength) carried over, in
// proportion, to [to, to + toLength). fromLength is never 0 here.
void carryAxis(int64_t from, int64_t fromLength, int64_t cutStart, int64_t cutEnd, int64_t to,
               int64_t toLength, int32_t& outStart, uint32_t& outLength)
{
    // Both ends are carried over and the length is their difference, so two cuts that share an
    // edge still meet after rounding. Cutting [25, 75) out of [0, 100) and carrying it to [200,
    // 250) gives start 212, end 237 and length 25.
    const int64_t start = to + (cutStart - from) * toLength / fromLength;
    const int64_t end = to + (cutEnd - from) * toLength / fromLength;
    outStart = saturate32(start);
    outLength = uint32_t(std::max<int64_t>(end - start, 0));
}

// `cut` is a part of `whole`; the same part of `other`.
Rect carry(const Rect& whole, const Rect& cut, const Rect& other)
{
    Rect r;
    carryAxis(whole.x, whole.width, cut.x, int64_t(cut.x) + cut.width, other.x, other.width, r.x, r.width);
    carryAxis(whole.y, whole.height, cut.y, int64_t(cut.y) + cut.height, other.y, other.height, r.y, r.height);
    return r;
}

// Both rectangles cut to their buffers and kept in step; false (both
// emptied) when nothing of either is left to draw.
bool crop(Rect& src, const RectSize& srcBufSize, Rect& dst, const RectSize& dstBufSize)
{
    KZ_LOG(7, "Cropping source [%s] with size [%s] and destination [%s] with size [%s]", text(src).s,
           text(srcBufSize).s, text(dst).s, text(dstBufSize).s);
    // Checked first: the cuts below divide by these sizes.
    if (isEmpty(src) || isEmpty(dst)) {
        KZ_LOG(6, "Nothing to crop: source [%s] or destination [%s] is empty", text(src).s, text(dst).s);
        src = dst = Rect{0, 0, 0, 0};
        return false;
    }
    // The source is cut first and the destination shrinks in proportion. Source {50, 0, 100, 100}
    // in a 100 x 100 buffer keeps {50, 0, 50, 100}, and a destination {0, 0, 200, 100} becomes {0,
    // 0, 100, 100}.
    const Rect srcClipped = intersect(src, Rect{0, 0, srcBufSize.width, srcBufSize.height});
    if (isEmpty(srcClipped)) {
        KZ_LOG(6, "Source [%s] lies outside its buffer [%s]", text(src).s, text(srcBufSize).s);
        src = dst = Rect{0, 0, 0, 0};
        return false;
    }
    // Carried over only after a real cut; otherwise the destination stays exactly as given.
    const Rect dst1 = sameRect(srcClipped, src) ? dst : carry(src, srcClipped, dst);
    KZ_LOG(7, "Source cropping complete, source' is [%s], destination' is [%s]", text(srcClipped).s, text(dst1).s);

    // Works on the destination already reduced by the source cut, so the two cuts add up.
    const Rect dstClipped = intersect(dst1, Rect{0, 0, dstBufSize.width, dstBufSize.height});
    if (isEmpty(dstClipped)) {
        KZ_LOG(6, "Destination [%s] lies outside its buffer [%s]", text(dst1).s, text(dstBufSize).s);
        src = dst = Rect{0, 0, 0, 0};
        return false;
    }
    Rect src2 = srcClipped;
    if (!sameRect(dstClipped, dst1)) {
        // The same step backwards: destination {1900, 0, 100, 100} on a 1920 x 1080 buffer keeps
        // 20 columns, so a source {0, 0, 100, 100} is reduced to {0, 0, 20, 100}. dst1 cannot be
        // empty here, as its overlap with the buffer is not.
        src2 = carry(dst1, dstClipped, srcClipped);
        KZ_LOG(7, "Dst rect clipped to [%s], rescaled src rect [%s] to [%s]", text(dstClipped).s,
               text(srcClipped).s, text(src2).s);
    }
    src = src2;
    dst = dstClipped;
    KZ_LOG(7, "Destination cropping complete, source'' is [%s], destination'' is [%s]", text(src).s, text(dst).s);
    // Rounding in carry can shrink a side to nothing even though both overlaps had an area, hence
    // this last test.
    return !isEmpty(src) && !isEmpty(dst);
}

} // namespace

// Clipping starts off, with the visible rect and the clip rect covering the whole size. They begin
// to count once setVisibleRect or updateClipRect turns clipping on.
Drawable::Drawable(RectSizeI size, PointI origin, RectSizeI canvas)
    : mX(origin.x),
      mY(origin.y),
      mWidth(size.width),
      mHeight(size.height),
      mVisibleRect{0, 0, size.width, size.height},
      mCanvas(canvas),
      mClipEnabled(false),
      mProtectScaledArea(false),
      mCropping(false),
      mClipRect{0, 0, size.width, size.height}
{
    // Scaling divides by the canvas, so both of its sides must be above 0 from here on.
    if (canvas.width <= 0 || canvas.height <= 0) {
        KZ_LOG(0, "Drawable given canvas %dx%d, which nothing can be scaled by; using the default %dx%d",
               canvas.width, canvas.height, sDefaultCanvas.width, sDefaultCanvas.height);
        mCanvas = sDefaultCanvas;
    }
}

Drawable::Drawable(RectSizeI size, RectSizeI canvas) : Drawable(size, PointI{0, 0}, canvas) {}

Drawable::~Drawable()
{
    KZ_LOG(7, ">>>> Deleting Drawable %p", static_cast<void*>(this));
}

int32_t Drawable::getX() const
{
    return mX;
}

int32_t Drawable::getY() const
{
    return mY;
}

PointI Drawable::getAbsoluteOrigin() const
{
    // Without a parent to add, the own position is the absolute one.
    return PointI{getX(), getY()};
}

void Drawable::setParentOrigin(const PointI& origin)
{
    mX = origin.x;
    mY = origin.y;
    if (mY < 0)
        KZ_LOG(6, "Drawable [%s] has entered negative parental offset space", logName());
}

void Drawable::setX(int32_t x)
{
    mX = x;
}

void Drawable::setY(int32_t y)
{
    mY = y;
}

void Drawable::setWidth(int32_t width)
{
    mWidth = width;
    // Sets the visible rect back to the full size, so a part chosen with setVisibleRect is lost
    // and has to be set again after resizing. setHeight does the same.
    mVisibleRect = RectI{0, 0, mWidth, mHeight};
}

void Drawable::setHeight(int32_t height)
{
    mHeight = height;
    mVisibleRect = RectI{0, 0, mWidth, mHeight};
}

void Drawable::shiftVert(int32_t dy)
{
    // Added in 64 bits and narrowed by saturate32, so a large shift stops at the limit and does
    // not wrap to the other side.
    mY = saturate32(int64_t(mY) + dy);
}

void Drawable::shiftHorz(int32_t dx)
{
    mX = saturate32(int64_t(mX) + dx);
}

RectI Drawable::getVisibleRect() const
{
    // The stored rect counts only while clipping is on; until then the whole drawable is visible.
    return mClipEnabled ? mVisibleRect : RectI{0, 0, mWidth, mHeight};
}

void Drawable::setVisibleRect(const RectI& rect)
{
    mVisibleRect = rect;
    // Needed for the rect to take effect, since getVisibleRect ignores it while clipping is off.
    mClipEnabled = true;
}

void Drawable::setProtectScaledArea(bool protect)
{
    // Matters for thin shapes on a smaller output, such as a line one unit high that scales to 0
    // pixels: prepare then widens it to 1.
    mProtectScaledArea = protect;
}

void Drawable::setCropping(bool cropping)
{
    // While off, rectangles go to the blitter as scaled, even where they reach past the right or
    // bottom edge of the buffer.
    mCropping = cropping;
}

void Drawable::updateClipRect(const RectI& parentClip)
{
    const PointI origin = getAbsoluteOrigin();
    const RectI vis = getVisibleRect();
    // The visible rect is relative to this drawable and parentClip is absolute, so it is moved by
    // the origin before the two are compared.
    const RectI target{saturate32(int64_t(vis.x) + origin.x), saturate32(int64_t(vis.y) + origin.y), vis.width, vis.height};
    if (KZ_LOG_ON(7)) {
        KZ_LOG(7, "====[%s]====", logName());
        KZ_LOG(7, "Drawable Size: [%s]", text(getSize()).s);
        KZ_LOG(7, "Visible Rect: [%s]", text(vis).s);
        KZ_LOG(7, "Absolute Origin: [%s]", text(origin).s);
        KZ_LOG(7, ">Parent clip rect: [%s]", text(parentClip).s);
        KZ_LOG(7, ">Target rect: [%s]", text(target).s);
    }
    const RectI inter = intersect(parentClip, target);
    KZ_LOG(7, "!Reported intersection: [%s]", text(inter).s);
    if (inter == RectI{0, 0, 0, 0}) {
        KZ_LOG(6, "Drawable is outside visible clipping area, so we won't draw it");
        mClipRect = inter;
        // Clipping has to be on for the empty rect to count; otherwise getClipRect would return
        // the whole drawable and draw would go on.
        mClipEnabled = true;
        return;
    }
    // An intersection with the drawable's full rect always passes these tests. They can fail only
    // when setVisibleRect gave a rect reaching outside the drawable, for instance one starting at
    // x -10, and then clipping is already on.
    const char* invalid = nullptr;
    if (inter.x < origin.x)
        invalid = "x";
    else if (inter.y < origin.y)
        invalid = "y";
    else if (inter.width > mWidth)
        invalid = "width";
    else if (inter.height > mHeight)
        invalid = "height";
    if (invalid) {
        KZ_LOG(0, "Drawable [%s] has Invalid clip rect %s", logName(), invalid);
        mClipRect = RectI{0, 0, 0, 0};
        return;
    }
    // Stored relative to the drawable again. At origin (100, 50) with size 200 x 100, a parent
    // clip {150, 0, 100, 100} meets it in {150, 50, 100, 50}, which is kept as {50, 0, 100, 50}.
    mClipRect = RectI{saturate32(int64_t(inter.x) - origin.x), saturate32(int64_t(inter.y) - origin.y), inter.width,
                      inter.height};
    mClipEnabled = true;
}

bool Drawable::isClipEnabled() const
{
    return mClipEnabled;
}

void Drawable::draw()
{
    if (mClipEnabled && mClipRect == RectI{0, 0, 0, 0}) {
        KZ_LOG(7, "Widget clipped from view");
        return;
    }
    // onDraw can therefore count on a positive width and height.
    if (mWidth <= 0 || mHeight <= 0) {
        KZ_LOG(7, "Drawable [%s] has no area (%dx%d), nothing to draw", logName(), mWidth, mHeight);
        return;
    }
    onDraw();
}

void Drawable::internalSetBuffer(IGraphicsBuffer* buffer)
{
    mBuffer = buffer;   // the new one is held before the old one goes
}

int32_t Drawable::getOutputWidth() const
{
    // No buffer gives 0, which in turn makes every scaled length 0.
    return mBuffer ? saturate32(mBuffer->getSize().width) : 0;
}

int32_t Drawable::getOutputHeight() const
{
    return mBuffer ? saturate32(mBuffer->getSize().height) : 0;
}

RectSizeI Drawable::getOutputSize() const
{
    if (!mBuffer)
        return RectSizeI{0, 0};
    const RectSize size = mBuffer->getSize();
    return RectSizeI{saturate32(size.width), saturate32(size.height)};
}

int32_t Drawable::scaleToHorizontalDisplay(int32_t v) const
{
    // Both factors are 32-bit values, so their product fits in the 64 bits that scaleAxis works
    // in.
    return saturate32(scaleAxis(v, getOutputWidth(), mCanvas.width));
}

int32_t Drawable::scaleToVerticalDisplay(int32_t v) const
{
    return saturate32(scaleAxis(v, getOutputHeight(), mCanvas.height));
}

int32_t Drawable::getDisplayWidth() const
{
    return scaleToHorizontalDisplay(mWidth);
}

int32_t Drawable::getDisplayHeight() const
{
    return scaleToVerticalDisplay(mHeight);
}

RectSizeI Drawable::getDisplaySize() const
{
    return RectSizeI{getDisplayWidth(), getDisplayHeight()};
}

RectI Drawable::getClipRect() const
{
    // Relative to the drawable; the whole of it while clipping is off.
    return mClipEnabled ? mClipRect : RectI{0, 0, mWidth, mHeight};
}

RectI Drawable::getAbsClipRect() const
{
    const RectI clip = getClipRect();
    const PointI origin = getAbsoluteOrigin();
    // This is what a container hands its children as their parent clip.
    return RectI{saturate32(int64_t(clip.x) + origin.x), saturate32(int64_t(clip.y) + origin.y), clip.width, clip.height};
}

RectI Drawable::getClipDisplayRect() const
{
    const RectI clip = getClipRect();
    // Position and size are scaled one by one, so the right edge can fall a pixel short of the
    // scaled edge. From canvas 1920 to 1280 pixels, x 1 and width 2 give 0 and 1, ending at 1,
    // while convertRectToAbsolute would end at 2.
    return RectI{scaleToHorizontalDisplay(clip.x), scaleToVerticalDisplay(clip.y), scaleToHorizontalDisplay(clip.width),
                 scaleToVerticalDisplay(clip.height)};
}

RectI Drawable::getAbsClipDisplayRect() const
{
    const RectI clip = getAbsClipRect();
    return RectI{scaleToHorizontalDisplay(clip.x), scaleToVerticalDisplay(clip.y), scaleToHorizontalDisplay(clip.width),
                 scaleToVerticalDisplay(clip.height)};
}

void Drawable::setBuffer(IGraphicsBuffer* buffer)
{
    // Goes through internalSetBuffer so that a container passes the buffer on to its children.
    internalSetBuffer(buffer);
}

void Drawable::swapBuffers(Drawable& other)
{
    Tolvane::SmartPtr<IGraphicsBuffer> mine = mBuffer;   // kept alive across the exchange
    // Both sides use internalSetBuffer as well, so the children of a container change buffers with
    // it.
    internalSetBuffer(other.mBuffer);
    other.internalSetBuffer(mine);
}

IGraphicsBuffer* Drawable::allocBackBuffer(RectSizeI size)
{
    // One side of 0 is enough to fall back on the full output size; the other side is then
    // ignored.
    if (size.width == 0 || size.height == 0)
        size = getOutputSize();
    if (!sDisplayService) {
        KZ_LOG(2, "Drawable [%s] has no display service for a %dx%d back buffer", logName(), size.width, size.height);
        return nullptr;
    }
    // Negative sides become 0 first, as the cast alone would turn them into huge sizes.
    const RectSize pixels{uint32_t(std::max(size.width, 0)), uint32_t(std::max(size.height, 0))};
    return sDisplayService->allocateGfxBuffer(pixels, pavo_rendering::PixelFormatEnum::kPixelFormatARGB32);
}

Rect Drawable::clampRect(const RectI& rect)
{
    // For source rectangles, which are already in pixels: no origin is added and nothing is
    // scaled.
    return clampSigned(rect.x, rect.y, rect.width, rect.height);
}

Rect Drawable::convertRectToAbsolute(const RectI& rect) const
{
    const int64_t ax = int64_t(rect.x) + getX();
    const int64_t ay = int64_t(rect.y) + getY();
    const int32_t outW = getOutputWidth(), outH = getOutputHeight();
    const int64_t left = scaleAxis(ax, outW, mCanvas.width);
    const int64_t top = scaleAxis(ay, outH, mCanvas.height);
    // Edges are scaled, not the width, so neighbouring rectangles meet without gaps. From canvas
    // 1920 to 1280 pixels, three columns one unit wide starting at 0, 1 and 2 have edges 0, 0, 1,
    // 2: the first is left with no width, the others get one pixel each.
    const int64_t right = scaleAxis(ax + rect.width, outW, mCanvas.width);
    const int64_t bottom = scaleAxis(ay + rect.height, outH, mCanvas.height);
    // The part left of or above the buffer is cut off here, whether or not cropping is on.
    return clampSigned(left, top, right - left, bottom - top);
}

Point Drawable::convertPointToAbsolute(const PointI& point) const
{
    const int64_t x = scaleAxis(int64_t(point.x) + getX(), getOutputWidth(), mCanvas.width);
    const int64_t y = scaleAxis(int64_t(point.y) + getY(), getOutputHeight(), mCanvas.height);
    // There is no length to shorten, so a negative position is simply raised to 0.
    return Point{saturate32(std::max<int64_t>(x, 0)), saturate32(std::max<int64_t>(y, 0))};
}

Rect Drawable::scaleRect(const Rect& r, const Rect& from, const Rect& to)
{
    // The sizes of from are divisors below.
    if (from.width == 0 || from.height == 0) {
        KZ_LOG(2, "Cannot scale [%s] from the empty rect [%s]", text(r).s, text(from).s);
        return Rect{0, 0, 0, 0};
    }
    // v is 64-bit and signed so that a negative position keeps its sign when multiplied by an
    // unsigned size.
    const auto scaled = [](int64_t v, uint32_t num, uint32_t den) { return v * num / den; };
    // Only the sizes of from and to count, not their positions: {10, 10, 20, 20} scaled from 100 x
    // 100 to 50 x 200 gives {5, 20, 10, 40}.
    return Rect{saturate32(scaled(r.x, to.width, from.width)), saturate32(scaled(r.y, to.height, from.height)),
                uint32_t(std::min<int64_t>(scaled(r.width, to.width, from.width), UINT32_MAX)),
                uint32_t(std::min<int64_t>(scaled(r.height, to.height, from.height), UINT32_MAX))};
}

void Drawable::cropSrcAndDestToBufSize(Rect& src, const RectSize& srcBufSize, Rect& dst, const RectSize& dstBufSize)
{
    // The return value is dropped; callers of this function go by the rectangles.
    crop(src, srcBufSize, dst, dstBufSize);
}

// What one primitive hands the blitter, and what it was asked for.
struct Drawable::Blit {
    const char* srcIgnored;   // zero-area messages; null for a side not checked
    const char* dstIgnored;
    // Empty before scaling, or marked so after a crop that left nothing to draw. prepare then
    // skips the blit and does not widen it.
    bool srcAskedEmpty;
    bool dstAskedEmpty;
    Rect src;
    Rect dst;
};

// Applies the zero-area rules to a blit about to be made; false when it is
// to be skipped. A rectangle asked for empty, or cropped away, is never
// widened: protect scaled area only saves what scaling shrank to nothing.
bool Drawable::prepare(Blit& blit) const
{
    const struct {
        const char* ignored;
        bool askedEmpty;
        Rect* rect;
    } sides[2] = {{blit.srcIgnored, blit.srcAskedEmpty, &blit.src}, {blit.dstIgnored, blit.dstAskedEmpty, &blit.dst}};
    for (const auto& side : sides) {
        // A side without a message is not checked, such as the source of a fill, which has none.
        if (!side.ignored || !isEmpty(*side.rect))
            continue;
        if (side.askedEmpty || !mProtectScaledArea) {
            KZ_LOG(6, "%s", side.ignored);
            return false;
        }
        // Only a side that is 0 changes: 0 x 12 becomes 1 x 12.
        side.rect->width = std::max(side.rect->width, 1u);
        side.rect->height = std::max(side.rect->height, 1u);
    }
    return true;
}

bool Drawable::drawFilledRect(const RectI& rect, Color color)
{
    if (!mBuffer || !sBlitter)
        return false;
    Blit blit{nullptr, "Ignoring fillBlit with zero area", false, isEmpty(rect), Rect{}, convertRectToAbsolute(rect)};
    if (mCropping) {
        const RectSize own = mBuffer->getSize();
        // crop works on a pair, so the destination stands in as its own source with the same
        // buffer size, and both are cut alike.
        blit.src = blit.dst;
        blit.dstAskedEmpty |= !crop(blit.src, own, blit.dst, own);
    }
    KZ_LOG(7, "Drawable[%s] - fillBlit - dstRect[%s]", logName(), text(blit.dst).s);
    // A blit skipped for lack of area counts as success; false is kept for a missing buffer or
    // blitter and for what the blitter itself reports. The other primitives do the same.
    if (!prepare(blit))
        return true;
    return sBlitter->fillBlit(mBuffer, blit.dst, color, false, false);
}

bool Drawable::shadeRect(const RectI& rect, Color color, BlitFlags flags)
{
    if (!mBuffer || !sBlitter)
        return false;
    Blit blit{nullptr, "Ignoring shadeBlit with zero area", false, isEmpty(rect), Rect{}, convertRectToAbsolute(rect)};
    if (mCropping) {
        const RectSize own = mBuffer->getSize();
        // As in drawFilledRect, the destination is cropped against itself.
        blit.src = blit.dst;
        blit.dstAskedEmpty |= !crop(blit.src, own, blit.dst, own);
    }
    KZ_LOG(7, "Drawable[%s] - shadeblit - dstRect[%s]", logName(), text(blit.dst).s);
    if (!prepare(blit))
        return true;
    return sBlitter->shadeBlit(mBuffer, blit.dst, color, flags, false, false);
}

bool Drawable::copyRect(const PointI& point, IGraphicsBuffer* src, const RectI& srcRect)
{
    if (!mBuffer || !sBlitter)
        return false;
    if (!src) {
        KZ_LOG(2, "Drawable [%s] asked to copy from no buffer", logName());
        return false;
    }
    // The copy is made pixel for pixel, so only the target point is scaled. The destination has no
    // size of its own, which is why only the source is checked for area.
    Blit blit{"Ignoring copyblit with zero area", nullptr, isEmpty(srcRect), false, clampRect(srcRect), Rect{}};
    Point dstPoint = convertPointToAbsolute(point);
    if (mCropping) {
        // The destination gets the source's size just for the crop, so that what would fall
        // outside this buffer is also taken off the source.
        blit.dst = Rect{dstPoint.x, dstPoint.y, blit.src.width, blit.src.height};
        blit.srcAskedEmpty |= !crop(blit.src, src->getSize(), blit.dst, mBuffer->getSize());
        dstPoint = Point{blit.dst.x, blit.dst.y};
    }
    KZ_LOG(7, "Drawable[%s] - copyBlit - dstPt[%s] srcRect[%s]", logName(), text(dstPoint).s, text(blit.src).s);
    if (!prepare(blit))
        return true;
    return sBlitter->copyBlit(mBuffer, dstPoint, src, blit.src, false, false);
}

bool Drawable::blendRect(const PointI& point, IGraphicsBuffer* src, const RectI& srcRect, BlitFlags flags)
{
    if (!mBuffer)
        return false;
    if (!sBlitter) {
        KZ_LOG(2, "blendBlit failed for Drawable [%s]", logName());
        return false;
    }
    if (!src) {
        KZ_LOG(2, "Drawable [%s] asked to blend from no buffer", logName());
        return false;
    }
    Blit blit{"Ignoring blendBlit with zero area", nullptr, isEmpty(srcRect), false, clampRect(srcRect), Rect{}};
    Point dstPoint = convertPointToAbsolute(point);
    if (mCropping) {
        // Built for the crop in the same way as in copyRect; the blitter gets only the point.
        blit.dst = Rect{dstPoint.x, dstPoint.y, blit.src.width, blit.src.height};
        blit.srcAskedEmpty |= !crop(blit.src, src->getSize(), blit.dst, mBuffer->getSize());
        dstPoint = Point{blit.dst.x, blit.dst.y};
    }
    KZ_LOG(7, "Drawable[%s] - blendBlit - dstPt[%s] srcRect[%s]", logName(), text(dstPoint).s, text(blit.src).s);
    if (!prepare(blit))
        return true;
    const bool ok = sBlitter->blendBlit(mBuffer, dstPoint, src, blit.src, flags, false, false);
    if (!ok)
        KZ_LOG(2, "blendBlit failed for Drawable [%s]", logName());
    return ok;
}

bool Drawable::drawResizeRect(const RectI& rect, IGraphicsBuffer* src, const RectI& srcRect)
{
    if (!mBuffer || !sBlitter)
        return false;
    if (!src) {
        KZ_LOG(2, "Drawable [%s] asked to resize from no buffer", logName());
        return false;
    }
    // rect is in canvas units and srcRect in source pixels. Both sides can end up empty
    // independently, so each has its own message.
    Blit blit{"Ignoring resizeBlit with zero area source rect", "Ignoring resizeBlit with zero area dest rect",
              isEmpty(srcRect), isEmpty(rect), clampRect(srcRect), convertRectToAbsolute(rect)};
    // A failed crop marks both sides, since the two are cut in step and neither may be widened
    // afterwards.
    if (mCropping && !crop(blit.src, src->getSize(), blit.dst, mBuffer->getSize()))
        blit.srcAskedEmpty = blit.dstAskedEmpty = true;
    KZ_LOG(7, "Drawable[%s] - resizeBlit - dstRect[%s] srcRect[%s]", logName(), text(blit.dst).s, text(blit.src).s);
    if (!prepare(blit))
        return true;
    return sBlitter->resizeBlit(mBuffer, blit.dst, src, blit.src, false, false);
}

bool Drawable::drawResizeAndBlendRect(const RectI& rect, IGraphicsBuffer* src, const RectI& srcRect, BlitFlags flags)
{
    if (!mBuffer || !sBlitter)
        return false;
    if (!src) {
        KZ_LOG(2, "Drawable [%s] asked to resize and blend from no buffer", logName());
        return false;
    }
    Blit blit{"Ignoring resizeAndBlendBlit with zero area source rect",
              "Ignoring resizeAndBlendBlit with zero area dest rect",
              isEmpty(srcRect),
              isEmpty(rect),
              clampRect(srcRect),
              convertRectToAbsolute(rect)};
    // Same rule as in drawResizeRect: after a failed crop neither side is widened.
    if (mCropping && !crop(blit.src, src->getSize(), blit.dst, mBuffer->getSize()))
        blit.srcAskedEmpty = blit.dstAskedEmpty = true;
    KZ_LOG(7, "Drawable[%s] - resizeAndBlendBlit - dstRect[%s] srcRect[%s]", logName(), text(blit.dst).s,
           text(blit.src).s);
    if (!prepare(blit))
        return true;
    return sBlitter->resizeAndBlendBlit(mBuffer, blit.dst, src, blit.src, flags, 255, false, false);
}

bool Drawable::blendRectWithAlpha(const PointI& point, IGraphicsBuffer* src, const RectI& srcRect, uint8_t alpha,
                                  BlitFlags flags)
{
    if (!mBuffer || !sBlitter)
        return false;
    if (!src) {
        KZ_LOG(2, "Drawable [%s] asked to blend from no buffer", logName());
        return false;
    }
    // The target takes the width and height of srcRect and is then scaled like any canvas
    // rectangle.
    const RectI dstRect{point.x, point.y, srcRect.width, srcRect.height};
    Blit blit{"Ignoring multiSourceBlendBlit with zero area (source 1)",
              "Ignoring multiSourceBlendBlit with zero area (source 2)",
              isEmpty(srcRect),
              isEmpty(dstRect),
              clampRect(srcRect),
              convertRectToAbsolute(dstRect)};
    if (mCropping && !crop(blit.src, src->getSize(), blit.dst, mBuffer->getSize()))
        blit.srcAskedEmpty = blit.dstAskedEmpty = true;
    KZ_LOG(7, "Drawable[%s] - multiSourceBlendBlit - dstRect[%s] srcRect[%s] ", logName(), text(blit.dst).s,
           text(blit.src).s);
    if (!prepare(blit))
        return true;
    // The global alpha travels in the colour's last byte; the buffer's own
    // pixels are the second source.
    const Color constant{0, 0, 0, alpha};
    // blit.dst is used twice: its corner is the target point, and the whole of it selects the
    // pixels of this buffer that src is blended with.
    return sBlitter->multiSourceBlendBlit(mBuffer, Point{blit.dst.x, blit.dst.y}, src, blit.src, mBuffer, blit.dst,
                                          constant, flags, true, true, false, false, false);
}

void Drawable::setDefaultCanvasSize(RectSizeI size)
{
    // Refused for the same reason the constructor replaces such a canvas: it ends up as a divisor.
    if (size.width <= 0 || size.height <= 0) {
        KZ_LOG(0, "Refusing default canvas %dx%d; keeping %dx%d", size.width, size.height, sDefaultCanvas.width,
               sDefaultCanvas.height);
        return;
    }
    sDefaultCanvas = size;
}

void Drawable::setBlitterInterface(IBlitter* blitter)
{
    // Null is allowed and makes the primitives return false without drawing.
    sBlitter = blitter;
}

void Drawable::setDisplayServiceInterface(IDisplayService* displayService)
{
    // Used only by allocBackBuffer, which returns null while none is set.
    sDisplayService = displayService;
}

} // namespace kz_widgets

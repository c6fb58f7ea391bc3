/*
 * Runs each drawing operation on the hardware blitter where possible and on the inherited software
 * blitter otherwise. An operation first gets graphics objects for its buffers from hardwareView,
 * then calls the driver and marks the destination dirty; if either step refuses, the work goes to
 * the BlitterBase method of the same name with both trailing flags off. resizeBlit and
 * resizeAndBlendBlit first ask resizeBlitCheckAndDivide for a source close enough in size for one
 * last pass, and that method calls resizeBlit back for each intermediate pass. The scaling limits
 * and pixel thresholds are read once, in the constructor, and steer these choices from then on.
 */
#include "BlitterContext.h"

#include "GraphicsBuffer.h"
#include "IDisplayService.h"

#include "directcdi/presentation/Blitter.h"
#include "kz/Log.h"

KZ_LOG_MODULE()

namespace pavo_rendering {

namespace {

// Scaling limits until the hardware reports its own. A limit below 2 would
// never let a split make progress, so such a report is not taken.
constexpr uint32_t kDefaultScalingLimit = 2;

// Alpha goes in the top byte, then red, green and blue: alpha 255, red 16, green 32, blue 48 gives
// 0xFF102030. The casts come before the shifts because a plain int would have alpha shifted into
// its sign bit.
uint32_t colorWord(const Color& c)
{
    return uint32_t(c.alpha) << 24 | uint32_t(c.red) << 16 | uint32_t(c.green) << 8 | c.blue;
}

// The hardware writes a non-premultiplied destination's colour as given, so
// it gets the colour with its premultiplication undone.
uint32_t colorWordFor(IGraphicsBuffer* dst, const Color& c)
{
    // Alpha 0 would divide by zero below, and alpha 255 would leave the channels unchanged, so
    // both take the colour as it is.
    if (dst->getPixelFormat() != PixelFormatEnum::kPixelFormatARGB32_NPM || c.alpha == 0 ||
        c.alpha == 255)
        return colorWord(c);
    Color straight = c;
    // A red of 64 at alpha 128 becomes 64 * 255 / 128 = 127, rounded down. This counts on a
    // premultiplied input, where no channel exceeds alpha and the quotient therefore stays within
    // 255.
    straight.red = uint8_t(unsigned(c.red) * 255 / c.alpha);
    straight.green = uint8_t(unsigned(c.green) * 255 / c.alpha);
    straight.blue = uint8_t(unsigned(c.blue) * 255 / c.alpha);
    return colorWord(straight);
}

// The casts would turn a negative coordinate into a huge one. Callers therefore convert a
// rectangle only after hardwareView has accepted it, and it refuses negative origins.
DirectCDI::Rectangle hw(const Rect& r)
{
    return DirectCDI::Rectangle{uint32_t(r.x), uint32_t(r.y), r.width, r.height};
}

// The sum is taken in 64 bits so that adding b - 1 cannot wrap for a large a. b must not be 0. For
// example 7 by 2 is (7 + 1) / 2 = 4.
uint32_t ceilDiv(uint32_t a, uint32_t b)
{
    return uint32_t((uint64_t(a) + b - 1) / b);
}

// Whether one axis scales from s to d beyond the limits, and which way.
enum class Exceeds { None, Enlargement, Reduction };

// The factor is rounded up so that the smallest overshoot counts. With a limit of 2, 100 to 200
// gives 2 and passes, while 100 to 201 gives 3 and is an enlargement beyond the limit. Both
// lengths must be nonzero, since either can be the divisor.
Exceeds axisExceeds(uint32_t d, uint32_t s, uint32_t maxEnlargement, uint32_t maxReduction)
{
    if (d > s && ceilDiv(d, s) > maxEnlargement)
        return Exceeds::Enlargement;
    if (s > d && ceilDiv(s, d) > maxReduction)
        return Exceeds::Reduction;
    return Exceeds::None;
}

// The length one axis gets in the next pass: as far towards d as the limit allows, or d itself
// when the axis is within its limits. With limits of 4, 100 to 1000 goes to 400 first, and 1000 to
// 100 goes to 250 first; either leaves a factor that rounds up to 3.
uint32_t intermediateLength(Exceeds exceeds, uint32_t d, uint32_t s, uint32_t maxEnlargement,
                            uint32_t maxReduction)
{
    switch (exceeds) {
    case Exceeds::Enlargement:
        return s * maxEnlargement;   // below d, which fits in 32 bits
    case Exceeds::Reduction:
        // Rounding up keeps this pass within the limit: 1001 with a limit of 4 gives 251, whereas
        // 250 would need a factor slightly above 4. The result also stays above d, so a reduction
        // never overshoots its target.
        return ceilDiv(s, maxReduction);
    case Exceeds::None:
        break;
    }
    return d;
}

// The non-premultiplied label of a 32-bit format for the duration of a
// multi-source blend, and back.
bool relabelledFormat(uint32_t code, bool toStraight, uint32_t& out)
{
    // The two arrays are paired by index, so an entry added to one needs its counterpart at the
    // same place in the other. A code that is not in the array being searched, including one
    // already in the wanted form, returns false and leaves out untouched.
    const uint32_t premultiplied[2] = {DirectCDI::kGraphicsFormat0x4000, DirectCDI::kGraphicsFormat0x200000};
    const uint32_t straight[2] = {DirectCDI::kGraphicsFormat0x2, DirectCDI::kGraphicsFormat0x100000};
    for (int i = 0; i < 2; ++i) {
        if (code == (toStraight ? premultiplied[i] : straight[i])) {
            out = toStraight ? straight[i] : premultiplied[i];
            return true;
        }
    }
    return false;
}

// Labels source 1 of a multi-source blend straight (non-premultiplied), so
// that the hardware premultiplies it on the way in, or premultiplied again
// afterwards. A CLUT buffer changes its palette's format instead.
bool relabelSource(DirectCDI::Graphics* label, bool toStraight)
{
    const char* back = toStraight ? "" : " back";
    const uint32_t code = label->getFormat();
    uint32_t relabelled = 0;
    // The buffer keeps its CLUT8 code and only the palette's format changes, so the code read
    // above cannot tell which form the palette is in. The direction alone picks the value to set.
    if (code == DirectCDI::kGraphicsFormatCLUT8) {
        if (!label->setCLUTFormat(toStraight ? DirectCDI::kGraphicsFormat0x2 : DirectCDI::kGraphicsFormat0x4000)) {
            KZ_LOG(2, "Couldn't set CLUT format for src1%s", back);
            return false;
        }
    } else if (!relabelledFormat(code, toStraight, relabelled)) {
        KZ_LOG(2, "Unknown src1 pixel format");
        return false;
    } else if (!label->setFormat(relabelled)) {
        KZ_LOG(2, "Couldn't set format for src1%s", back);
        return false;
    }
    return true;
}

} // namespace

BlitterContext::BlitterContext(DirectCDI::Blitter* blitter, IRenderingService* service)
    : mBlitter(blitter),
      mService(service),
      mMaxHorizontalEnlargement(kDefaultScalingLimit),
      mMaxHorizontalReduction(kDefaultScalingLimit),
      mMaxVerticalEnlargement(kDefaultScalingLimit),
      mMaxVerticalReduction(kDefaultScalingLimit),
      mCopyThreshold(0),
      mFillThreshold(0),
      mColorKeyOnly(false)
{
    // The defaults still matter without a blitter: resizeBlitCheckAndDivide splits by them even
    // when each pass is then drawn in software.
    if (!mBlitter)
        return;
    DirectCDI::Blitter::BlitterResizeCapability caps{};
    // caps starts zeroed, so a field the driver leaves unfilled reads as 0 and is turned down by
    // take. If the query fails, all four limits stay at the default.
    if (mBlitter->getScalingLimits(16384, 16384, caps)) {
        // Each limit is judged by itself, so one unusable report does not discard the others. A
        // limit of 1 would make an intermediate as long as its source and the splitting loop would
        // never end; a limit of 0 would be a division by zero.
        auto take = [](uint32_t reported, uint32_t& limit) {
            if (reported >= kDefaultScalingLimit)
                limit = reported;
        };
        take(caps.maxHorizontalEnlargement, mMaxHorizontalEnlargement);
        take(caps.maxHorizontalReduction, mMaxHorizontalReduction);
        take(caps.maxVerticalEnlargement, mMaxVerticalEnlargement);
        take(caps.maxVerticalReduction, mMaxVerticalReduction);
    }
    const int copy = mBlitter->getCopyBlitPixelThreshold();
    const int fill = mBlitter->getFillBlitPixelThreshold();
    // The driver reports signed numbers. A negative one cast directly would become a huge
    // threshold and keep every ordinary copy away from the hardware; as 0 it lets copies of any
    // size through.
    mCopyThreshold = copy > 0 ? uint32_t(copy) : 0;
    mFillThreshold = fill > 0 ? uint32_t(fill) : 0;
    mColorKeyOnly = mBlitter->hasOnlyColorKeyTransparent();
}

// Every hardware path goes through here for each buffer it touches, and a null result is what
// sends the operation to software. It must be called with the same rectangle that is later given
// to the driver, because nothing checks the bounds after this.
DirectCDI::Graphics* BlitterContext::hardwareView(IGraphicsBuffer* buffer, const Rect& rect) const
{
    // The cast yields null both for a null buffer and for another implementation of the interface,
    // so callers need no separate test for the buffer's type.
    GraphicsBuffer* graphicsBuffer = dynamic_cast<GraphicsBuffer*>(buffer);
    DirectCDI::Graphics* graphics = graphicsBuffer ? graphicsBuffer->getGraphics() : nullptr;
    if (!graphics)
        return nullptr;
    // The driver takes rectangles as they come; one that reaches outside the
    // buffer is left to the software path, which refuses it.
    const RectSize size = buffer->getSize();
    // The sums are made in 64 bits so that a large width cannot wrap back into range: x 10 with
    // width 0xFFFFFFFF would be 9 in 32 bits. The sign tests are needed as well, because x -5 with
    // width 10 would wrap to 5 even in 64 bits.
    if (rect.x < 0 || rect.y < 0 || uint64_t(rect.x) + rect.width > size.width ||
        uint64_t(rect.y) + rect.height > size.height)
        return nullptr;
    return graphics;
}

// The enumerators have the hardware's own values, so the switch acts only as a filter. A value
// outside it becomes 0, which the blending methods pass on to the driver as the rule.
uint32_t BlitterContext::convertPorterDuffRule(BlitFlags flags)
{
    switch (flags) {
    case kBlitSourceOver:
    case kBlitSourceIn:
    case kBlitSourceOut:
    case kBlitDestinationOver:
    case kBlitDestinationIn:
    case kBlitDestinationOut:
        return uint32_t(flags);
    }
    KZ_LOG(2, "Unknown Porter Duff rule");
    return 0;
}

// Unlike a rule, a 0 from here ends the operation: colorKeyResizeBlit returns false on it before
// it looks at anything else.
uint32_t BlitterContext::convertColorKeyAction(ColorKeyActions action)
{
    switch (action) {
    case kColorKeySkip:
        return 1;
    case kColorKeyReplace:
        return 2;
    case kColorKeyPaintOthers:
        return 4;
    }
    KZ_LOG(2, "Unknown action");
    return 0;
}

// Queueing belongs to whichever side exists: with a blitter the driver's answer is final, and a
// refusal is not retried on the software base. dispatchBlitQueue decides by the same pointer,
// which stays as constructed, so both calls reach the same side.
bool BlitterContext::enableBlitQueue()
{
    return mBlitter ? mBlitter->enableQueue() : BlitterBase::enableBlitQueue();
}

bool BlitterContext::dispatchBlitQueue()
{
    return mBlitter ? mBlitter->dispatchQueue() : BlitterBase::dispatchBlitQueue();
}

bool BlitterContext::copyBlit(IGraphicsBuffer* dst, const Point& dstPoint, IGraphicsBuffer* src,
                              const Rect& srcRect, bool flag, bool isBlitQueue)
{
    (void)flag;
    // The threshold itself belongs to the hardware: if it were 4096, a 64x64 copy would go to the
    // driver and a 63x64 one, with 4032 pixels, to software.
    if (mBlitter && dst && src && srcRect.width * srcRect.height >= mCopyThreshold) {
        DirectCDI::Graphics* s = hardwareView(src, srcRect);
        // A copy does not scale, so the destination area has the source's size. It is built here
        // to have the destination's bounds checked too.
        DirectCDI::Graphics* d =
            hardwareView(dst, Rect{dstPoint.x, dstPoint.y, srcRect.width, srcRect.height});
        if (s && d &&
            mBlitter->copyArea(s, hw(srcRect), d, uint32_t(dstPoint.x), uint32_t(dstPoint.y),
                               isBlitQueue)) {
            dst->setDirty(true);
            return true;
        }
    }
    // Falling through is ordinary for small copies, hence the quiet log level; the operations
    // without a threshold report the same event at level 2.
    if (KZ_LOG_ON(6))
        KZ_LOG(6, "Couldn't copy blit with HW blitter.");
    return BlitterBase::copyBlit(dst, dstPoint, src, srcRect, false, false);
}

bool BlitterContext::fillBlit(IGraphicsBuffer* dst, const Rect& rect, const Color& color,
                              bool flag, bool isBlitQueue)
{
    (void)flag;
    if (mBlitter && dst && rect.width * rect.height >= mFillThreshold) {
        DirectCDI::Graphics* d = hardwareView(dst, rect);
        // Only the hardware gets the colour converted for the destination's format. The software
        // path below receives the caller's colour unchanged.
        if (d && mBlitter->fillArea(d, hw(rect), colorWordFor(dst, color), isBlitQueue)) {
            dst->setDirty(true);
            return true;
        }
    }
    if (KZ_LOG_ON(6))
        KZ_LOG(6, "Couldn't fill blit with HW blitter.");
    return BlitterBase::fillBlit(dst, rect, color, false, false);
}

bool BlitterContext::shadeBlit(IGraphicsBuffer* dst, const Rect& rect, const Color& color,
                               BlitFlags flags, bool flag, bool isBlitQueue)
{
    (void)flag;
    // There is no pixel threshold for shading, so even a single pixel is offered to the hardware
    // first.
    DirectCDI::Graphics* d = mBlitter && dst ? hardwareView(dst, rect) : nullptr;
    if (d && mBlitter->shadeArea(d, hw(rect), colorWordFor(dst, color),
                                 convertPorterDuffRule(flags), isBlitQueue)) {
        dst->setDirty(true);
        return true;
    }
    KZ_LOG(2, "Couldn't shade blit with HW blitter");
    return BlitterBase::shadeBlit(dst, rect, color, flags, false, false);
}

bool BlitterContext::blendBlit(IGraphicsBuffer* dst, const Point& dstPoint, IGraphicsBuffer* src,
                               const Rect& srcRect, BlitFlags flags, bool flag, bool isBlitQueue)
{
    (void)flag;
    // The lookups are chained: d can only be set when the blitter, the source and the destination
    // were all accepted, so testing d alone covers all of them. The other two-buffer operations
    // use the same pattern.
    DirectCDI::Graphics* s = mBlitter && src ? hardwareView(src, srcRect) : nullptr;
    DirectCDI::Graphics* d =
        s && dst ? hardwareView(dst, Rect{dstPoint.x, dstPoint.y, srcRect.width, srcRect.height})
                 : nullptr;
    if (d && mBlitter->blendArea(s, hw(srcRect), d, uint32_t(dstPoint.x), uint32_t(dstPoint.y),
                                 convertPorterDuffRule(flags), isBlitQueue)) {
        dst->setDirty(true);
        return true;
    }
    KZ_LOG(2, "Couldn't blend blit with HW blitter");
    return BlitterBase::blendBlit(dst, dstPoint, src, srcRect, flags, false, false);
}

// Also serves as the single pass that resizeBlitCheckAndDivide makes into an intermediate buffer.
// Such a pass is within the limits by construction, so the nested check returns at once and the
// recursion goes no deeper than one level.
bool BlitterContext::resizeBlit(IGraphicsBuffer* dst, const Rect& dstRect, IGraphicsBuffer* src,
                                const Rect& srcRect, bool flag, bool isBlitQueue)
{
    (void)flag;
    // Zero lengths must stop here because the scale factors are computed by dividing by them. An
    // empty request fails, whereas resizeAndBlendBlit and colorKeyResizeBlit report it as done.
    if (srcRect.width == 0 || srcRect.height == 0 || dstRect.width == 0 || dstRect.height == 0) {
        KZ_LOG(2, "INVALID resizeBlit, skipping it!, srcWidth = %u, srcHeight = %u, dstWidth = %u "
                  "dstHeight = %u",
               srcRect.width, srcRect.height, dstRect.width, dstRect.height);
        return false;
    }
    Tolvane::SmartPtr<IGraphicsBuffer> source;
    uint32_t x = 0, y = 0, w = 0, h = 0;
    // split is true whenever one pass from source is enough, also when no intermediate buffer was
    // needed. It is false when a pass could not be made, and source then holds the last buffer
    // reached, or null if src was null.
    const bool split = resizeBlitCheckAndDivide(dst, uint32_t(dstRect.x), uint32_t(dstRect.y),
                                                dstRect.width, dstRect.height, src,
                                                uint32_t(srcRect.x), uint32_t(srcRect.y),
                                                srcRect.width, srcRect.height, source, x, y, w, h);
    if (!source)
        return false;
    const Rect rect{int32_t(x), int32_t(y), w, h};
    if (!split) {
        // The factor is beyond the hardware and no pass could be made: only
        // the software path scales it in one go.
        return BlitterBase::resizeBlit(dst, dstRect, source.get(), rect, false, false);
    }
    DirectCDI::Graphics* s = mBlitter ? hardwareView(source.get(), rect) : nullptr;
    DirectCDI::Graphics* d = s && dst ? hardwareView(dst, dstRect) : nullptr;
    // Equal sizes mean the caller's own source, not an intermediate one: an axis that had to be
    // split always stops short of its target length. The copy threshold is not applied on this
    // path.
    if (w == dstRect.width && h == dstRect.height) {
        KZ_LOG(6, "Source and destination width and height are the same, use a copy rather than a "
                  "resize");
        if (d && mBlitter->copyArea(s, hw(rect), d, uint32_t(dstRect.x), uint32_t(dstRect.y),
                                    isBlitQueue)) {
            dst->setDirty(true);
            return true;
        }
        KZ_LOG(2, "Couldn't copy blit, srcWidth = %u, srcHeight = %u, dstWidth = %u, dstHeight = "
                  "%u with HW blitter.",
               w, h, dstRect.width, dstRect.height);
        return BlitterBase::copyBlit(dst, Point{dstRect.x, dstRect.y}, source.get(), rect, false,
                                     false);
    }
    if (d && mBlitter->resizeArea(s, hw(rect), d, hw(dstRect), isBlitQueue)) {
        dst->setDirty(true);
        return true;
    }
    KZ_LOG(2, "Couldn't resize blit, srcWidth = %u, srcHeight = %u, dstWidth = %u, dstHeight = %u "
              "with HW blitter.",
           w, h, dstRect.width, dstRect.height);
    // Software continues from source and rect rather than from the caller's arguments, so passes
    // already made are not repeated.
    return BlitterBase::resizeBlit(dst, dstRect, source.get(), rect, false, false);
}

bool BlitterContext::resizeAndBlendBlit(IGraphicsBuffer* dst, const Rect& dstRect,
                                        IGraphicsBuffer* src, const Rect& srcRect,
                                        BlitFlags flags, uint8_t globalAlpha, bool flag,
                                        bool isBlitQueue)
{
    (void)flag;
    // 255 is the one global alpha that is carried out, which is why the calls below pass it as a
    // constant. A skipped request draws nothing but returns true.
    if (srcRect.width == 0 || srcRect.height == 0 || dstRect.width == 0 ||
        dstRect.height == 0 || globalAlpha != 255) {
        KZ_LOG(2, "INVALID resizeAndBlendBlit, skipping it!, srcWidth = %u, srcHeight = %u, "
                  "dstWidth = %u dstHeight = %u\n",
               srcRect.width, srcRect.height, dstRect.width, dstRect.height);
        return true;
    }
    Tolvane::SmartPtr<IGraphicsBuffer> source;
    uint32_t x = 0, y = 0, w = 0, h = 0;
    // Intermediate passes are plain resizes into separate buffers. The Porter-Duff rule is applied
    // only in the last pass, so dst is blended once however many passes there are.
    const bool split = resizeBlitCheckAndDivide(dst, uint32_t(dstRect.x), uint32_t(dstRect.y),
                                                dstRect.width, dstRect.height, src,
                                                uint32_t(srcRect.x), uint32_t(srcRect.y),
                                                srcRect.width, srcRect.height, source, x, y, w, h);
    if (!source) {
        KZ_LOG(2, "Failed to resizeAndBlendBlit: dstRec position[%d, %d], dstRec size[%d, %d], "
                  "srcRect position[%d, %d], srcRect size[%d, %d]",
               dstRect.x, dstRect.y, int(dstRect.width), int(dstRect.height), srcRect.x,
               srcRect.y, int(srcRect.width), int(srcRect.height));
        return false;
    }
    const Rect rect{int32_t(x), int32_t(y), w, h};
    // When the limits could not be met the hardware is not tried, and the software base blends
    // from the last source reached.
    if (split) {
        DirectCDI::Graphics* s = mBlitter ? hardwareView(source.get(), rect) : nullptr;
        DirectCDI::Graphics* d = s && dst ? hardwareView(dst, dstRect) : nullptr;
        if (d && mBlitter->resizeAndBlendArea(s, hw(rect), d, hw(dstRect),
                                              convertPorterDuffRule(flags), 255, isBlitQueue)) {
            dst->setDirty(true);
            return true;
        }
    }
    KZ_LOG(2, "Couldn't resize and blend blit, srcWidth = %u, srcHeight = %u, dstWidth = %u, "
              "dstHeight = %u with HW blitter",
           w, h, dstRect.width, dstRect.height);
    return BlitterBase::resizeAndBlendBlit(dst, dstRect, source.get(), rect, flags, 255, false,
                                           false);
}

// Works in three steps that must stay in this order: label source 1 straight if asked to, blend in
// hardware or else in software, then put the label back. The software attempt therefore also runs
// with the changed label.
bool BlitterContext::multiSourceBlendBlit(IGraphicsBuffer* dst, const Point& dstPoint,
                                          IGraphicsBuffer* src1, const Rect& src1Rect,
                                          IGraphicsBuffer* src2, const Rect& src2Rect,
                                          const Color& color, BlitFlags flags, bool useColorRGB,
                                          bool useColorAlpha, bool premultiplySrc1, bool flag,
                                          bool isBlitQueue)
{
    (void)flag;
    // Without premultiplySrc1, or for a buffer with no graphics object, label stays null and both
    // relabelling steps are skipped.
    GraphicsBuffer* labelled = premultiplySrc1 ? dynamic_cast<GraphicsBuffer*>(src1) : nullptr;
    DirectCDI::Graphics* label = labelled ? labelled->getGraphics() : nullptr;
    if (label && !relabelSource(label, true))
        return false;

    const uint32_t mode = useColorRGB ? (useColorAlpha ? 8 : 4) : (useColorAlpha ? 2 : 1);
    // The output area takes its size from source 2; source 1's rectangle is only checked against
    // its own buffer.
    const Rect outRect{dstPoint.x, dstPoint.y, src2Rect.width, src2Rect.height};
    DirectCDI::Graphics* s1 = mBlitter && src1 ? hardwareView(src1, src1Rect) : nullptr;
    DirectCDI::Graphics* s2 = s1 && src2 ? hardwareView(src2, src2Rect) : nullptr;
    DirectCDI::Graphics* d = s2 && dst ? hardwareView(dst, outRect) : nullptr;
    // The colour goes through colorWord, not colorWordFor, so it is passed as given even when the
    // destination is non-premultiplied.
    bool result = d && mBlitter->multiSourceBlendArea(
                           s1, hw(src1Rect), s2, hw(src2Rect), d, uint32_t(dstPoint.x),
                           uint32_t(dstPoint.y), colorWord(color), mode,
                           convertPorterDuffRule(flags), isBlitQueue);
    if (!result) {
        KZ_LOG(2, "Couldn't perform hardware multi source blend blit");
        result = BlitterBase::multiSourceBlendBlit(dst, dstPoint, src1, src1Rect, src2, src2Rect,
                                                   color, flags, useColorRGB, useColorAlpha,
                                                   premultiplySrc1, false, false);
        if (!result)
            KZ_LOG(2, "Couldn't perform software multi source blend blit");
    }

    // This has to run whether or not the blend worked, since the label belongs to the caller's
    // buffer and later operations read it. If it fails the call returns false even after a
    // successful blend.
    if (label && !relabelSource(label, false))
        return false;
    if (dst)
        dst->setDirty(true);
    return result;
}

bool BlitterContext::colorKeyResizeBlit(IGraphicsBuffer* dst, const Rect& dstRect,
                                        IGraphicsBuffer* src, const Rect& srcRect,
                                        const Color& keyColor, const Color& color2,
                                        ColorKeyActions action, bool flag, bool isBlitQueue)
{
    (void)flag;
    (void)isBlitQueue;   // the hardware runs colour keying at once, never queued
    // The action is checked before the sizes, so an unknown action fails even for an empty
    // rectangle, while a known action with an empty rectangle counts as done.
    const uint32_t code = convertColorKeyAction(action);
    if (code == 0)
        return false;
    if (srcRect.width == 0 || srcRect.height == 0 || dstRect.width == 0 || dstRect.height == 0) {
        KZ_LOG(2, "INVALID colorKeyResizeBlit, skipping it!, srcWidth = %u, srcHeight = %u, "
                  "dstWidth = %u dstHeight = %u\n",
               srcRect.width, srcRect.height, dstRect.width, dstRect.height);
        return true;
    }
    // Hardware that reports colour-key transparency only is limited to the skip action; replace
    // and paint-others then go directly to software. The scale is not split here, so a factor the
    // driver refuses also ends in software.
    if (mBlitter && (!mColorKeyOnly || action == kColorKeySkip)) {
        DirectCDI::Graphics* s = src ? hardwareView(src, srcRect) : nullptr;
        DirectCDI::Graphics* d = s && dst ? hardwareView(dst, dstRect) : nullptr;
        if (d && mBlitter->colorKeyResizeArea(s, hw(srcRect), d, hw(dstRect), colorWord(keyColor),
                                              code, colorWord(color2))) {
            dst->setDirty(true);
            return true;
        }
        KZ_LOG(2, "Couldn't perform hardware color key resize blit, srcWidth = %u, srcHeight = %u, "
                  "dstWidth = %u, dstHeight = %u.",
               srcRect.width, srcRect.height, dstRect.width, dstRect.height);
    }
    return BlitterBase::colorKeyResizeBlit(dst, dstRect, src, srcRect, keyColor, color2, action,
                                           false, false);
}

// Repeats passes until what is left fits the limits. With limits of 4, 100x100 to 1000x100 makes
// one 400x100 buffer and returns true with that as the source, because 1000 / 400 rounds up to 3.
// The scale depends on sizes alone, so dx and dy play no part.
bool BlitterContext::resizeBlitCheckAndDivide(IGraphicsBuffer* dst, uint32_t dx, uint32_t dy,
                                              uint32_t dw, uint32_t dh, IGraphicsBuffer* src,
                                              uint32_t sx, uint32_t sy, uint32_t sw, uint32_t sh,
                                              Tolvane::SmartPtr<IGraphicsBuffer>& outSrc,
                                              uint32_t& outX, uint32_t& outY, uint32_t& outW,
                                              uint32_t& outH)
{
    (void)dx;
    (void)dy;
    // Each pass reads the previous one's buffer; holding it here keeps it
    // alive until the pass after it is done.
    outSrc = src;
    // The outputs describe a usable source from the start and are only advanced after a pass has
    // succeeded, so a caller can go on from them after a failure.
    outX = sx, outY = sy, outW = sw, outH = sh;
    if (!src || !dst || sw == 0 || sh == 0 || dw == 0 || dh == 0)
        return false;
    // The loop ends because every limit is at least 2, so each pass brings an exceeding axis
    // closer. With a limit of 2, 100 to 1000 goes through 200, 400 and 800, and 1000 / 800 then
    // rounds up to 2.
    for (;;) {
        const Exceeds vertical =
            axisExceeds(dh, outH, mMaxVerticalEnlargement, mMaxVerticalReduction);
        const Exceeds horizontal =
            axisExceeds(dw, outW, mMaxHorizontalEnlargement, mMaxHorizontalReduction);
        if (vertical == Exceeds::None && horizontal == Exceeds::None)
            return true;

        // The axes are handled independently: one may grow while the other shrinks, and an axis
        // within its limits goes to its final length in the first pass and stays there.
        const uint32_t width = intermediateLength(horizontal, dw, outW, mMaxHorizontalEnlargement,
                                                  mMaxHorizontalReduction);
        const uint32_t height =
            intermediateLength(vertical, dh, outH, mMaxVerticalEnlargement, mMaxVerticalReduction);
        IDisplayService* display = mService ? mService->getDisplayService() : nullptr;
        Tolvane::SmartPtr<IGraphicsBuffer> intermediate;
        if (display)
            intermediate = display->allocateGfxBuffer(RectSize{width, height}, dst->getPixelFormat());
        if (!intermediate) {
            KZ_LOG(2, "Couldn't allocate a %ux%u buffer to scale %ux%u to %ux%u in passes", width,
                   height, outW, outH, dw, dh);
            return false;
        }
        const Rect from{int32_t(outX), int32_t(outY), outW, outH};
        // The qualified name calls this class's version directly, without virtual dispatch. The
        // queue flag is off because the next pass reads this one's result.
        if (!BlitterContext::resizeBlit(intermediate.get(), Rect{0, 0, width, height},
                                        outSrc.get(), from, false, false))
            return false;
        outSrc = intermediate;
        // An intermediate buffer is filled completely, so the next pass reads it from its origin
        // and the caller's source offset no longer applies.
        outX = 0, outY = 0, outW = width, outH = height;
    }
}

} // namespace pavo_rendering

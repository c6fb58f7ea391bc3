/*
 * Sits in front of a blitter and notes the blits aimed at one target buffer, so that a later frame
 * can be redrawn only where its blits differ from the last frame's. A frame begun with whole set
 * is drawn as it is noted and closed by endWhole. Otherwise its blits are only noted, and
 * drawChanges compares the two lists and replays what the changed area needs. Blits into other
 * buffers go straight through. After kDrawWhole nothing is remembered, and the frame has to be
 * begun again with whole set.
 */
#include "FrameRecorder.h"

#include "kz/Log.h"

#include <algorithm>

KZ_LOG_MODULE()

namespace kz_widgets {

using pavo_rendering::BlitFlags;
using pavo_rendering::Color;
using pavo_rendering::IBlitter;
using pavo_rendering::IGraphicsBuffer;
using pavo_rendering::Point;
using pavo_rendering::Rect;
using pavo_rendering::RectSize;

namespace {

bool isEmpty(const Rect& r)
{
    return r.width == 0 || r.height == 0;
}

// Whether the rectangle lies inside a buffer of that size: the blitter
// refuses any other, and draws nothing of it.
bool fits(const Rect& r, const RectSize& size)
{
    // The sign tests come first because a negative x would turn huge as unsigned. The sums are
    // 64-bit so they cannot wrap: x 10 with width 4294967290 would come to 4 in 32 bits and seem
    // to fit.
    return r.x >= 0 && r.y >= 0 && uint64_t(r.x) + r.width <= size.width && uint64_t(r.y) + r.height <= size.height;
}

bool sameRect(const Rect& a, const Rect& b)
{
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

// A part of the target, edges in 64 bits; empty when left >= right or top >= bottom.
struct Area {
    int64_t left = 0, top = 0, right = 0, bottom = 0;

    static Area of(const Rect& r) { return Area{r.x, r.y, int64_t(r.x) + r.width, int64_t(r.y) + r.height}; }
    bool empty() const { return left >= right || top >= bottom; }
    // Grows to the bounding box of both. An empty side is left out, or the zero edges of a fresh
    // Area would pull the box to the origin: adding 100..120 to a fresh one must give 100..120,
    // not 0..120.
    void add(const Area& o)
    {
        if (o.empty())
            return;
        if (empty()) {
            *this = o;
            return;
        }
        left = std::min(left, o.left);
        top = std::min(top, o.top);
        right = std::max(right, o.right);
        bottom = std::max(bottom, o.bottom);
    }
    // Right and bottom edges are exclusive, so 0..10 and 10..20 touch but do not meet.
    bool meets(const Area& o) const { return left < o.right && o.left < right && top < o.bottom && o.top < bottom; }
    bool covers(const Area& o) const
    {
        return left <= o.left && top <= o.top && right >= o.right && bottom >= o.bottom;
    }
    // The narrowing holds only for a non-empty area whose edges fit 32 bits, as those built from
    // noted blits do.
    Rect rect() const { return Rect{int32_t(left), int32_t(top), uint32_t(right - left), uint32_t(bottom - top)}; }
};

// Separate bits of Op::options, so one byte carries all five switches and one comparison in sameAs
// covers them.
constexpr uint8_t kUseColorRGB = 1;
constexpr uint8_t kUseColorAlpha = 2;
constexpr uint8_t kPremultiplySrc1 = 4;
constexpr uint8_t kStatsFlag = 8;
constexpr uint8_t kQueued = 16;

uint8_t callOptions(bool flag, bool isBlitQueue)
{
    return uint8_t((flag ? kStatsFlag : 0) | (isBlitQueue ? kQueued : 0));
}

} // namespace

// Compares the arguments only. The same source buffer with a new picture in it still compares
// equal, which is why drawChanges tests srcChanged as well.
bool FrameRecorder::Op::sameAs(const Op& last) const
{
    return kind == last.kind && sameRect(area, last.area) && src == last.src && sameRect(srcRect, last.srcRect) &&
           color == last.color && flags == last.flags && globalAlpha == last.globalAlpha && options == last.options;
}

void FrameRecorder::begin(IBlitter* blitter, IGraphicsBuffer* target, bool whole)
{
    // The last frame describes the old target's pixels and is worthless for another buffer. The
    // test has to come before mTarget is overwritten.
    if (target != mTarget.get()) {
        mHasLast = false;
        mLast.clear();
    }
    mBlitter = blitter;
    mTarget = target;
    mWhole = whole;
    mKeepable = true;
    // Remembered from the start of a frame that is only noted; drawChanges asks the target again
    // at the end, and either answer rules out a partial redraw.
    mTargetDirty = !whole && target && target->isDirty();
    mFrame.clear();
    mRead.clear();
}

// With the target gone no blit is noted, and with the blitter gone each one answers false, until
// the next begin.
void FrameRecorder::forget()
{
    mHasLast = false;
    mLast.clear();
    mFrame.clear();
    mRead.clear();
    mTarget = nullptr;
    mBlitter = nullptr;
}

// Tells whether src has changed since its dirty flag was last cleared, and clears the flag at the
// first read of a frame. If the flag is set again later in the frame, the source was drawn between
// or after its reads.
bool FrameRecorder::readSource(IGraphicsBuffer* src)
{
    for (auto& read : mRead) {
        if (read.first != src)
            continue;
        // Drawn again after an earlier blit of this frame read it: made
        // again later, that blit would read the new picture.
        if (src->isDirty()) {
            KZ_LOG(7, "A source is drawn after a blit read it: the frame is drawn whole");
            mKeepable = false;
            src->setDirty(false);
            read.second = true;
        }
        // The first read cleared the flag, so later blits from the same source get the stored
        // answer; otherwise only the first of them would count as changed.
        return read.second;
    }
    const bool changed = src->isDirty();
    src->setDirty(false);
    mRead.emplace_back(src, changed);
    return changed;
}

// For a blit into the target that cannot be replayed. A frame that is only noted answers true
// without drawing, because the lost mKeepable makes drawChanges ask for a whole frame, in which
// the blit is made.
template <class Draw>
bool FrameRecorder::unkept(Draw draw)
{
    KZ_LOG(7, "A blit the recorder cannot make again: the frame is drawn whole");
    mKeepable = false;
    return mWhole ? draw() : true;
}

// Common path of the blits into the target: draw makes the real call, and runs at once only in a
// whole frame. Otherwise the answer is a forecast: true for a noted blit, false for one that does
// not fit.
template <class Draw>
bool FrameRecorder::note(Op& op, IGraphicsBuffer* src, Draw draw)
{
    // What the blitter draws nothing of (empty) or refuses (reaching past a
    // buffer) leaves no trace to compare; the answer is the blitter's.
    if (isEmpty(op.area) || (src && isEmpty(op.srcRect)))
        return mWhole ? draw() : true;
    // A replay would read the target as it stands by then, not as it was when the blit was first
    // made. A fill passes null, which never matches, since callers get here only with a non-null
    // target.
    if (src == mTarget.get())
        return unkept(draw);
    if (!fits(op.area, mTarget->getSize()) || (src && !fits(op.srcRect, src->getSize()))) {
        if (!mWhole)
            return false;
        // A blitter that crops rather than refuses drew some of it: the
        // frame does not say what the target shows.
        const bool drawn = draw();
        // Had the blitter refused, the target would be untouched and the frame could still be
        // kept.
        mKeepable = mKeepable && !drawn;
        return drawn;
    }
    // Reached only by a blit that will be noted, so a skipped or refused one does not clear its
    // source's dirty flag.
    if (src) {
        op.src = src;
        op.srcChanged = readSource(src);
    }
    mFrame.push_back(std::move(op));
    if (!mWhole)
        return true;
    const bool drawn = draw();
    if (!drawn)
        mKeepable = false;   // the target does not show what the frame says
    return drawn;
}

// Ends a frame that was only noted. The area is written only when a redraw is tried; kUnchanged
// leaves it as the caller had it.
FrameRecorder::Outcome FrameRecorder::drawChanges(Rect& area)
{
    // The target must show the last frame, and each blit must read what it
    // read then.
    bool usable = mHasLast && mKeepable && mBlitter && !mTargetDirty && !mTarget->isDirty();
    // A source dirtied after its last read no longer holds the picture that the noted blit stands
    // for.
    for (const auto& read : mRead)
        usable = usable && !read.first->isDirty();
    mRead.clear();
    if (!usable) {
        forget();
        return Outcome::kDrawWhole;
    }

    // Blits equal at the two ends of both frames draw the same, and so do
    // equal blits at the same place of frames of one length; every other
    // blit of either frame marks its area as changed.
    const auto same = [](const Op& now, const Op& last) { return !now.srcChanged && now.sameAs(last); };
    const size_t n = mFrame.size(), m = mLast.size();
    // Counts the equal blits at the front, then at the back. If the last frame was A B C D and
    // this one is A X C D, head is 1 and tail is 2, and only the areas of B and X are marked.
    size_t head = 0;
    while (head < n && head < m && same(mFrame[head], mLast[head]))
        ++head;
    size_t tail = 0;
    // The limits keep the tail from counting a blit the head already has. Going from A A to A
    // gives head 1 and tail 0, so the dropped second A still marks its area.
    while (tail < n - head && tail < m - head && same(mFrame[n - 1 - tail], mLast[m - 1 - tail]))
        ++tail;
    Area changed;
    for (size_t i = head; i < n - tail; ++i) {
        if (n == m && same(mFrame[i], mLast[i]))
            continue;
        changed.add(Area::of(mFrame[i].area));
        if (n == m)
            changed.add(Area::of(mLast[i].area));
    }
    // With different lengths the middles cannot be paired by index, so the whole middle of the
    // last frame is marked too. This clears what vanished blits left behind: from A B D to A D,
    // the area of B.
    if (n != m)
        for (size_t i = head; i < m - tail; ++i)
            changed.add(Area::of(mLast[i].area));
    // Noted areas are never empty, so an empty result means the frames match blit for blit, and
    // the blitter is not called.
    if (changed.empty()) {
        mLast.swap(mFrame);
        mFrame.clear();
        mBlitter = nullptr;
        return Outcome::kUnchanged;
    }

    // Grown until every blit that reaches into it lies wholly inside it: a
    // blit is only ever made again whole, with its own arguments. Every
    // blit lies inside the target, and so does the area.
    for (bool grown = true; grown;) {
        grown = false;
        for (const Op& op : mFrame) {
            const Area at = Area::of(op.area);
            if (changed.meets(at) && !changed.covers(at)) {
                changed.add(at);
                grown = true;
            }
        }
    }
    area = changed.rect();
    // Cleared first, since the blends replayed below would otherwise mix with the last frame's
    // pixels.
    bool drawn = mBlitter->fillBlit(mTarget.get(), area, Color{0, 0, 0, 0}, false, false);
    // Replays in the frame's order, unchanged blits included, because the clear wiped their pixels
    // as well. The replay stands before the && so that one failure does not stop the rest.
    for (const Op& op : mFrame)
        if (changed.meets(Area::of(op.area)))
            drawn = replay(op) && drawn;
    mLast.swap(mFrame);
    mFrame.clear();
    mBlitter = nullptr;
    if (!drawn) {
        KZ_LOG(2, "Redrawing %ux%u at %d,%d of a frame failed: the next frame is drawn whole", area.width,
               area.height, area.x, area.y);
        // The list just swapped in is dropped again: the target shows only part of it.
        forget();
        return Outcome::kDrawWhole;
    }
    return Outcome::kDrawn;
}

// Closes a frame begun with whole set. The list is kept for the next comparison only if each noted
// blit was drawn, none was unkept, and no source was dirtied after it was read.
void FrameRecorder::endWhole()
{
    for (const auto& read : mRead)
        mKeepable = mKeepable && !read.first->isDirty();
    mRead.clear();
    mLast.swap(mFrame);
    mFrame.clear();
    mHasLast = mKeepable;
    if (!mHasLast)
        mLast.clear();
    mBlitter = nullptr;
}

// Makes a noted blit again with its own arguments, on the current blitter and target.
bool FrameRecorder::replay(const Op& op)
{
    IGraphicsBuffer* target = mTarget.get();
    const bool flag = op.options & kStatsFlag, queued = op.options & kQueued;
    const Point at{op.area.x, op.area.y};
    switch (op.kind) {
    case Op::kFill:
        return mBlitter->fillBlit(target, op.area, op.color, flag, queued);
    case Op::kShade:
        return mBlitter->shadeBlit(target, op.area, op.color, op.flags, flag, queued);
    case Op::kCopy:
        return mBlitter->copyBlit(target, at, op.src.get(), op.srcRect, flag, queued);
    case Op::kBlend:
        return mBlitter->blendBlit(target, at, op.src.get(), op.srcRect, op.flags, flag, queued);
    case Op::kResize:
        return mBlitter->resizeBlit(target, op.area, op.src.get(), op.srcRect, flag, queued);
    case Op::kResizeAndBlend:
        return mBlitter->resizeAndBlendBlit(target, op.area, op.src.get(), op.srcRect, op.flags, op.globalAlpha, flag,
                                            queued);
    // The target serves as second source with op.area as its rectangle; multiSourceBlendBlit notes
    // only calls where both hold, so neither is stored.
    case Op::kBlendOverTarget:
        return mBlitter->multiSourceBlendBlit(target, at, op.src.get(), op.srcRect, target, op.area, op.color,
                                              op.flags, op.options & kUseColorRGB, op.options & kUseColorAlpha,
                                              op.options & kPremultiplySrc1, flag, queued);
    }
    // An unknown kind counts as a failed redraw and so leads to a whole frame.
    return false;
}

// ---------------------------------------------------------------------------
// The blitter's operations: the target's noted, every other buffer's passed on.

bool FrameRecorder::copyBlit(IGraphicsBuffer* dst, const Point& dstPoint, IGraphicsBuffer* src, const Rect& srcRect,
                             bool flag, bool isBlitQueue)
{
    const auto draw = [&] { return mBlitter && mBlitter->copyBlit(dst, dstPoint, src, srcRect, flag, isBlitQueue); };
    if (!dst || dst != mTarget.get() || !src)
        return draw();
    Op op;
    op.kind = Op::kCopy;
    // A copy does not scale, so the area takes the source's size: 64 x 32 pixels put at 10,20
    // cover 10..74 across and 20..52 down.
    op.area = Rect{dstPoint.x, dstPoint.y, srcRect.width, srcRect.height};
    op.srcRect = srcRect;
    op.options = callOptions(flag, isBlitQueue);
    return note(op, src, draw);
}

bool FrameRecorder::fillBlit(IGraphicsBuffer* dst, const Rect& rect, const Color& color, bool flag, bool isBlitQueue)
{
    const auto draw = [&] { return mBlitter && mBlitter->fillBlit(dst, rect, color, flag, isBlitQueue); };
    if (!dst || dst != mTarget.get())
        return draw();
    Op op;
    op.kind = Op::kFill;
    op.area = rect;
    op.color = color;
    op.options = callOptions(flag, isBlitQueue);
    return note(op, nullptr, draw);
}

bool FrameRecorder::resizeBlit(IGraphicsBuffer* dst, const Rect& dstRect, IGraphicsBuffer* src, const Rect& srcRect,
                               bool flag, bool isBlitQueue)
{
    const auto draw = [&] { return mBlitter && mBlitter->resizeBlit(dst, dstRect, src, srcRect, flag, isBlitQueue); };
    if (!dst || dst != mTarget.get() || !src)
        return draw();
    Op op;
    op.kind = Op::kResize;
    // Source and destination sizes may differ here, so both rectangles are kept; the area marked
    // as changed is the destination's.
    op.area = dstRect;
    op.srcRect = srcRect;
    op.options = callOptions(flag, isBlitQueue);
    return note(op, src, draw);
}

bool FrameRecorder::shadeBlit(IGraphicsBuffer* dst, const Rect& rect, const Color& color, BlitFlags flags, bool flag,
                              bool isBlitQueue)
{
    const auto draw = [&] { return mBlitter && mBlitter->shadeBlit(dst, rect, color, flags, flag, isBlitQueue); };
    if (!dst || dst != mTarget.get())
        return draw();
    Op op;
    op.kind = Op::kShade;
    op.area = rect;
    op.color = color;
    op.flags = flags;
    op.options = callOptions(flag, isBlitQueue);
    return note(op, nullptr, draw);
}

bool FrameRecorder::blendBlit(IGraphicsBuffer* dst, const Point& dstPoint, IGraphicsBuffer* src, const Rect& srcRect,
                              BlitFlags flags, bool flag, bool isBlitQueue)
{
    const auto draw = [&] {
        return mBlitter && mBlitter->blendBlit(dst, dstPoint, src, srcRect, flags, flag, isBlitQueue);
    };
    if (!dst || dst != mTarget.get() || !src)
        return draw();
    Op op;
    op.kind = Op::kBlend;
    op.area = Rect{dstPoint.x, dstPoint.y, srcRect.width, srcRect.height};
    op.srcRect = srcRect;
    op.flags = flags;
    op.options = callOptions(flag, isBlitQueue);
    return note(op, src, draw);
}

bool FrameRecorder::resizeAndBlendBlit(IGraphicsBuffer* dst, const Rect& dstRect, IGraphicsBuffer* src,
                                       const Rect& srcRect, BlitFlags flags, uint8_t globalAlpha, bool flag,
                                       bool isBlitQueue)
{
    const auto draw = [&] {
        return mBlitter &&
               mBlitter->resizeAndBlendBlit(dst, dstRect, src, srcRect, flags, globalAlpha, flag, isBlitQueue);
    };
    if (!dst || dst != mTarget.get() || !src)
        return draw();
    Op op;
    op.kind = Op::kResizeAndBlend;
    op.area = dstRect;
    op.srcRect = srcRect;
    op.flags = flags;
    // Part of the comparison, so a fade that alters nothing but the alpha still gets its area
    // redrawn.
    op.globalAlpha = globalAlpha;
    op.options = callOptions(flag, isBlitQueue);
    return note(op, src, draw);
}

bool FrameRecorder::multiSourceBlendBlit(IGraphicsBuffer* dst, const Point& dstPoint, IGraphicsBuffer* src1,
                                         const Rect& src1Rect, IGraphicsBuffer* src2, const Rect& src2Rect,
                                         const Color& color, BlitFlags flags, bool useColorRGB, bool useColorAlpha,
                                         bool premultiplySrc1, bool flag, bool isBlitQueue)
{
    const auto draw = [&] {
        return mBlitter && mBlitter->multiSourceBlendBlit(dst, dstPoint, src1, src1Rect, src2, src2Rect, color, flags,
                                                          useColorRGB, useColorAlpha, premultiplySrc1, flag,
                                                          isBlitQueue);
    };
    if (!dst || dst != mTarget.get())
        return draw();
    // The extent comes from the second source, not the first.
    const Rect area{dstPoint.x, dstPoint.y, src2Rect.width, src2Rect.height};
    // A blend over the target's own pixels under it reads nothing but the
    // pixels it draws; over any other picture it is not kept.
    if (!src1 || src2 != dst || !sameRect(src2Rect, area))
        return unkept(draw);
    Op op;
    op.kind = Op::kBlendOverTarget;
    op.area = area;
    op.srcRect = src1Rect;
    op.color = color;
    op.flags = flags;
    op.options = uint8_t(callOptions(flag, isBlitQueue) | (useColorRGB ? kUseColorRGB : 0) |
                         (useColorAlpha ? kUseColorAlpha : 0) | (premultiplySrc1 ? kPremultiplySrc1 : 0));
    // Only src1 goes through the source checks; passing the target as src1 makes the blit unkept.
    return note(op, src1, draw);
}

bool FrameRecorder::colorKeyResizeBlit(IGraphicsBuffer* dst, const Rect& dstRect, IGraphicsBuffer* src,
                                       const Rect& srcRect, const Color& keyColor, const Color& color2,
                                       pavo_rendering::ColorKeyActions action, bool flag, bool isBlitQueue)
{
    const auto draw = [&] {
        return mBlitter &&
               mBlitter->colorKeyResizeBlit(dst, dstRect, src, srcRect, keyColor, color2, action, flag, isBlitQueue);
    };
    if (!dst || dst != mTarget.get())
        return draw();
    // Op has no kind for a colour key blit, so one into the target costs the frame its partial
    // redraw.
    return unkept(draw);
}

bool FrameRecorder::shadeAlphaBlit(IGraphicsBuffer* dst, const Point& dstPoint, const Color& color,
                                   const uint8_t* alpha, const RectSize& size, BlitFlags flags, bool flag,
                                   bool isBlitQueue)
{
    const auto draw = [&] {
        return mBlitter && mBlitter->shadeAlphaBlit(dst, dstPoint, color, alpha, size, flags, flag, isBlitQueue);
    };
    if (!dst || dst != mTarget.get())
        return draw();
    // The alpha values come through a bare pointer without a dirty flag, so the same address in
    // two frames would not prove the same picture.
    return unkept(draw);
}

} // namespace kz_widgets

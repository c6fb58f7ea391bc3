/*
 * Wraps another blitter so that drawing calls run one at a time and can be measured. Each drawing
 * method works out a pixel count and hands run() a lambda that makes the matching call on the
 * wrapped blitter; run() takes the lock, times the call if anyone listens and passes the result
 * back unchanged. Listeners are called before the lock is released, so a slow one delays every
 * other thread that wants to draw. The two queue calls go straight through, neither locked nor
 * timed.
 */
#include "BlitStatManager.h"

#include <sys/time.h>

namespace pavo_rendering {

namespace {

// The pixel count is meant for the reports only and does not affect the drawing: 1920 by 1080
// gives 2073600.
uint32_t area(uint32_t width, uint32_t height)
{
    return width * height;
}

} // namespace

// The true makes the mutex recursive, which a listener needs to add or remove listeners, or to
// blit, from inside its callback; with a plain mutex it would block on its own thread.
BlitStatManager::BlitStatManager(IBlitter* blitter)
    : mMutex(true), mListeners(32), mBlitter(blitter)
{
}

// The lambdas capture their arguments by reference, which holds because blit is called before run
// returns and is not stored. type, pixels, flag and isBlitQueue serve only the report here; the
// wrapped blitter gets its own arguments through the lambda. Without a blitter the result is false
// and nothing is reported.
template <class Blit>
bool BlitStatManager::run(BlitType type, uint32_t pixels, bool flag, bool isBlitQueue, Blit blit)
{
    Tolvane::AutoLock lock(mMutex);
    if (!mBlitter)
        return false;
    // The clock is read only for someone who listens.
    const bool timed = !mListeners.empty();
    timeval start{};
    if (timed)
        gettimeofday(&start, nullptr);
    const bool result = blit(mBlitter.get());
    // Uses the answer taken before the blit, so the end time is never compared with a start that
    // was not read.
    if (timed) {
        timeval end{};
        gettimeofday(&end, nullptr);
        // The microsecond part may be negative and is made up by the seconds: from 10 s 999900 us
        // to 11 s 150 us is 1000000 - 999750 = 250 us.
        const uint32_t us = uint32_t((end.tv_sec - start.tv_sec) * 1000000 + (end.tv_usec - start.tv_usec));
        // Failed blits are reported too, with result false, so listeners have to look at it before
        // counting the pixels as drawn.
        notifyListeners(type, us, pixels, flag, isBlitQueue, result);
    }
    return result;
}

// Runs with the lock held by run(). A listener added during a callback goes to the end of the list
// and so still hears about the current blit.
void BlitStatManager::notifyListeners(BlitType type, uint32_t timeUs, uint32_t pixels, bool flag,
                                      bool isBlitQueue, bool result)
{
    // A listener may add or remove listeners from here: the lock is
    // recursive, and the index is checked on every round.
    for (unsigned i = 0; i < mListeners.size(); ++i)
        mListeners[i]->handleBlitStats(type, timeUs, pixels, flag, isBlitQueue, result);
}

bool BlitStatManager::copyBlit(IGraphicsBuffer* dst, const Point& dstPoint, IGraphicsBuffer* src,
                               const Rect& srcRect, bool flag, bool isBlitQueue)
{
    // Counts the source rectangle, since the destination is given only as a point and a copy does
    // not scale.
    return run(kBlitTypeCopy, area(srcRect.width, srcRect.height), flag, isBlitQueue,
               [&](IBlitter* b) { return b->copyBlit(dst, dstPoint, src, srcRect, flag, isBlitQueue); });
}

bool BlitStatManager::fillBlit(IGraphicsBuffer* dst, const Rect& rect, const Color& color,
                               bool flag, bool isBlitQueue)
{
    return run(kBlitTypeFill, area(rect.width, rect.height), flag, isBlitQueue,
               [&](IBlitter* b) { return b->fillBlit(dst, rect, color, flag, isBlitQueue); });
}

bool BlitStatManager::resizeBlit(IGraphicsBuffer* dst, const Rect& dstRect, IGraphicsBuffer* src,
                                 const Rect& srcRect, bool flag, bool isBlitQueue)
{
    // Counts the destination, so enlarging 100x100 to 200x200 is reported as 40000 pixels and not
    // 10000.
    return run(kBlitTypeResize, area(dstRect.width, dstRect.height), flag, isBlitQueue,
               [&](IBlitter* b) { return b->resizeBlit(dst, dstRect, src, srcRect, flag, isBlitQueue); });
}

bool BlitStatManager::shadeBlit(IGraphicsBuffer* dst, const Rect& rect, const Color& color,
                                BlitFlags flags, bool flag, bool isBlitQueue)
{
    return run(kBlitTypeShade, area(rect.width, rect.height), flag, isBlitQueue,
               [&](IBlitter* b) { return b->shadeBlit(dst, rect, color, flags, flag, isBlitQueue); });
}

bool BlitStatManager::blendBlit(IGraphicsBuffer* dst, const Point& dstPoint, IGraphicsBuffer* src,
                                const Rect& srcRect, BlitFlags flags, bool flag, bool isBlitQueue)
{
    // Sized by the source as in copyBlit; the blend flags are forwarded but are not part of the
    // report.
    return run(kBlitTypeBlend, area(srcRect.width, srcRect.height), flag, isBlitQueue,
               [&](IBlitter* b) {
                   return b->blendBlit(dst, dstPoint, src, srcRect, flags, flag, isBlitQueue);
               });
}

bool BlitStatManager::resizeAndBlendBlit(IGraphicsBuffer* dst, const Rect& dstRect,
                                         IGraphicsBuffer* src, const Rect& srcRect,
                                         BlitFlags flags, uint8_t globalAlpha, bool flag,
                                         bool isBlitQueue)
{
    // Scaling again makes the destination the measure, as in resizeBlit.
    return run(kBlitTypeResizeAndBlend, area(dstRect.width, dstRect.height), flag, isBlitQueue,
               [&](IBlitter* b) {
                   return b->resizeAndBlendBlit(dst, dstRect, src, srcRect, flags, globalAlpha,
                                                flag, isBlitQueue);
               });
}

bool BlitStatManager::multiSourceBlendBlit(IGraphicsBuffer* dst, const Point& dstPoint,
                                           IGraphicsBuffer* src1, const Rect& src1Rect,
                                           IGraphicsBuffer* src2, const Rect& src2Rect,
                                           const Color& color, BlitFlags flags, bool useColorRGB,
                                           bool useColorAlpha, bool premultiplySrc1, bool flag,
                                           bool isBlitQueue)
{
    // Both sources are counted, even where they cover the same destination pixels: two of 100x50
    // are reported as 10000.
    const uint32_t pixels =
        area(src1Rect.width, src1Rect.height) + area(src2Rect.width, src2Rect.height);
    return run(kBlitTypeMultiSourceBlend, pixels, flag, isBlitQueue, [&](IBlitter* b) {
        return b->multiSourceBlendBlit(dst, dstPoint, src1, src1Rect, src2, src2Rect, color, flags,
                                       useColorRGB, useColorAlpha, premultiplySrc1, flag,
                                       isBlitQueue);
    });
}

bool BlitStatManager::colorKeyResizeBlit(IGraphicsBuffer* dst, const Rect& dstRect,
                                         IGraphicsBuffer* src, const Rect& srcRect,
                                         const Color& keyColor, const Color& color2,
                                         ColorKeyActions action, bool flag, bool isBlitQueue)
{
    // Counts the destination as the other resizing blits do; the colours and the action reach only
    // the wrapped blitter.
    return run(kBlitTypeColorKeyResize, area(dstRect.width, dstRect.height), flag, isBlitQueue,
               [&](IBlitter* b) {
                   return b->colorKeyResizeBlit(dst, dstRect, src, srcRect, keyColor, color2,
                                                action, flag, isBlitQueue);
               });
}

bool BlitStatManager::shadeAlphaBlit(IGraphicsBuffer* dst, const Point& dstPoint,
                                     const Color& color, const uint8_t* alpha,
                                     const RectSize& size, BlitFlags flags, bool flag,
                                     bool isBlitQueue)
{
    // Reported under the same type as shadeBlit, so listeners cannot tell the two apart. The size
    // stands in for a rectangle, as the alpha data comes with no buffer to measure.
    return run(kBlitTypeShade, area(size.width, size.height), flag, isBlitQueue,
               [&](IBlitter* b) {
                   return b->shadeAlphaBlit(dst, dstPoint, color, alpha, size, flags, flag,
                                            isBlitQueue);
               });
}

void BlitStatManager::addBlitStatListener(IBlitStatListener* listener)
{
    // Null is kept out here because notifyListeners calls each entry without checking it.
    if (!listener)
        return;
    Tolvane::AutoLock lock(mMutex);
    mListeners.push_back(listener);
}

void BlitStatManager::removeBlitStatListener(IBlitStatListener* listener)
{
    Tolvane::AutoLock lock(mMutex);
    // Walks from the end so that an erase moves only entries already looked at. Removing A from A,
    // B, A erases index 2, then index 0, and leaves B. The test before the decrement also ends the
    // loop properly for an empty list, where an unsigned index could not go below zero.
    for (unsigned i = mListeners.size(); i-- > 0;)
        if (mListeners[i] == listener)
            mListeners.erase(i);
}

bool BlitStatManager::enableBlitQueue()
{
    // False can mean either that there is no wrapped blitter or that it refused; the caller cannot
    // tell which.
    return mBlitter ? mBlitter->enableBlitQueue() : false;
}

bool BlitStatManager::dispatchBlitQueue()
{
    return mBlitter ? mBlitter->dispatchBlitQueue() : false;
}

} // namespace pavo_rendering

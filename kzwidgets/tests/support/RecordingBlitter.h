/*
 * Wraps a blitter so that drawing calls leave a readable trace in order while still being carried
 * out. Each drawing method follows the same two steps: append a line to calls, then forward the
 * unchanged arguments and return the inner blitter's answer. Because the line comes first, a call
 * is on record even when the drawing fails or there is no inner blitter. The two queue controls
 * stand apart, being neither recorded nor forwarded.
 */
#pragma once

// A blitter in front of the real one: notes each call with the rectangles
// and points it was given, in pixels, then lets the real blitter draw it.
// The geometry a widget hands over is thereby seen exactly, while the
// pixels still come from the rendering service.

#include "IBlitter.h"

#include <cstdio>
#include <string>
#include <vector>

namespace kz_widgets_test {

// The recorder only ever appends to calls, so a test that wants the calls of one drawing step
// clears the vector itself beforehand. Lines are compared as text, which makes the exact wording
// and spacing part of what tests rely on.
class RecordingBlitter final : public pavo_rendering::IBlitter
{
public:
    // inner: the blitter that draws, borrowed (the rendering service's
    // outlives the recorder); may be null, and every call then fails.
    explicit RecordingBlitter(pavo_rendering::IBlitter* inner) : mInner(inner) {}

    // "fill (x, y, w, h)", "shade (...)", "copy (x, y) from (x, y, w, h)",
    // "blend (x, y) from (...)", "resize (...) from (...)",
    // "resizeAndBlend (...) from (...)", "multiSourceBlend (x, y) from (...) over (...)".
    std::vector<std::string> calls;

    // Position is signed and size unsigned, as the format shows, so a rectangle starting left of
    // or above the target reads like (-60, -30, 600, 300). The longest possible text fits the 64
    // bytes.
    static std::string rect(const pavo_rendering::Rect& r)
    {
        char text[64];
        snprintf(text, sizeof text, "(%d, %d, %u, %u)", r.x, r.y, r.width, r.height);
        return text;
    }
    static std::string point(const pavo_rendering::Point& p)
    {
        char text[32];
        snprintf(text, sizeof text, "(%d, %d)", p.x, p.y);
        return text;
    }

    // The destination is noted as a point only, because a copy keeps the source's size; the extent
    // is read from the source rectangle. Which buffers were involved is not noted.
    bool copyBlit(pavo_rendering::IGraphicsBuffer* dst, const pavo_rendering::Point& dstPoint,
                  pavo_rendering::IGraphicsBuffer* src, const pavo_rendering::Rect& srcRect, bool flag,
                  bool isBlitQueue) override
    {
        calls.push_back("copy " + point(dstPoint) + " from " + rect(srcRect));
        // The null test comes first, so without an inner blitter the result is false and nothing
        // is dereferenced. The other drawing methods use the same pattern.
        return mInner && mInner->copyBlit(dst, dstPoint, src, srcRect, flag, isBlitQueue);
    }
    // The colour is passed on but not noted: two fills of one rectangle in different colours leave
    // identical lines, and telling them apart takes the pixels.
    bool fillBlit(pavo_rendering::IGraphicsBuffer* dst, const pavo_rendering::Rect& r,
                  const pavo_rendering::Color& color, bool flag, bool isBlitQueue) override
    {
        calls.push_back("fill " + rect(r));
        return mInner && mInner->fillBlit(dst, r, color, flag, isBlitQueue);
    }
    bool resizeBlit(pavo_rendering::IGraphicsBuffer* dst, const pavo_rendering::Rect& dstRect,
                    pavo_rendering::IGraphicsBuffer* src, const pavo_rendering::Rect& srcRect, bool flag,
                    bool isBlitQueue) override
    {
        // Both rectangles are noted because their sizes may differ, and the scale follows from the
        // pair: (0, 0, 200, 100) from (0, 0, 100, 50) is a doubling.
        calls.push_back("resize " + rect(dstRect) + " from " + rect(srcRect));
        return mInner && mInner->resizeBlit(dst, dstRect, src, srcRect, flag, isBlitQueue);
    }
    bool shadeBlit(pavo_rendering::IGraphicsBuffer* dst, const pavo_rendering::Rect& r,
                   const pavo_rendering::Color& color, pavo_rendering::BlitFlags flags, bool flag,
                   bool isBlitQueue) override
    {
        calls.push_back("shade " + rect(r));
        return mInner && mInner->shadeBlit(dst, r, color, flags, flag, isBlitQueue);
    }
    // Blending at (566, 326) from a 200 x 133 source is noted as "blend (566, 326) from (0, 0,
    // 200, 133)". The flags are not part of the line.
    bool blendBlit(pavo_rendering::IGraphicsBuffer* dst, const pavo_rendering::Point& dstPoint,
                   pavo_rendering::IGraphicsBuffer* src, const pavo_rendering::Rect& srcRect,
                   pavo_rendering::BlitFlags flags, bool flag, bool isBlitQueue) override
    {
        calls.push_back("blend " + point(dstPoint) + " from " + rect(srcRect));
        return mInner && mInner->blendBlit(dst, dstPoint, src, srcRect, flags, flag, isBlitQueue);
    }
    bool resizeAndBlendBlit(pavo_rendering::IGraphicsBuffer* dst, const pavo_rendering::Rect& dstRect,
                            pavo_rendering::IGraphicsBuffer* src, const pavo_rendering::Rect& srcRect,
                            pavo_rendering::BlitFlags flags, uint8_t globalAlpha, bool flag,
                            bool isBlitQueue) override
    {
        // globalAlpha and the flags go to the inner blitter without being noted, so a fade changes
        // the pixels but not the trace.
        calls.push_back("resizeAndBlend " + rect(dstRect) + " from " + rect(srcRect));
        return mInner && mInner->resizeAndBlendBlit(dst, dstRect, src, srcRect, flags, globalAlpha, flag, isBlitQueue);
    }
    bool multiSourceBlendBlit(pavo_rendering::IGraphicsBuffer* dst, const pavo_rendering::Point& dstPoint,
                              pavo_rendering::IGraphicsBuffer* src1, const pavo_rendering::Rect& src1Rect,
                              pavo_rendering::IGraphicsBuffer* src2, const pavo_rendering::Rect& src2Rect,
                              const pavo_rendering::Color& color, pavo_rendering::BlitFlags flags,
                              bool useColorRGB, bool useColorAlpha, bool premultiplySrc1, bool flag,
                              bool isBlitQueue) override
    {
        // "from" introduces the first source's rectangle and "over" the second's; swapping them
        // would change the meaning of the line.
        calls.push_back("multiSourceBlend " + point(dstPoint) + " from " + rect(src1Rect) + " over " +
                        rect(src2Rect));
        return mInner && mInner->multiSourceBlendBlit(dst, dstPoint, src1, src1Rect, src2, src2Rect, color, flags,
                                                      useColorRGB, useColorAlpha, premultiplySrc1, flag,
                                                      isBlitQueue);
    }
    bool colorKeyResizeBlit(pavo_rendering::IGraphicsBuffer* dst, const pavo_rendering::Rect& dstRect,
                            pavo_rendering::IGraphicsBuffer* src, const pavo_rendering::Rect& srcRect,
                            const pavo_rendering::Color& keyColor, const pavo_rendering::Color& color2,
                            pavo_rendering::ColorKeyActions action, bool flag, bool isBlitQueue) override
    {
        // The key colour, second colour and action are left out of the line, so it shows where the
        // blit went but not what was keyed.
        calls.push_back("colorKeyResize " + rect(dstRect) + " from " + rect(srcRect));
        return mInner &&
               mInner->colorKeyResizeBlit(dst, dstRect, src, srcRect, keyColor, color2, action, flag, isBlitQueue);
    }
    bool shadeAlphaBlit(pavo_rendering::IGraphicsBuffer* dst, const pavo_rendering::Point& dstPoint,
                        const pavo_rendering::Color& color, const uint8_t* alpha,
                        const pavo_rendering::RectSize& size, pavo_rendering::BlitFlags flags, bool flag,
                        bool isBlitQueue) override
    {
        // Just the point is noted; the size of the alpha mask has to be checked some other way.
        calls.push_back("shadeAlpha " + point(dstPoint));
        return mInner && mInner->shadeAlphaBlit(dst, dstPoint, color, alpha, size, flags, flag, isBlitQueue);
    }
    // Answers false without asking the inner blitter, so a caller that heeds the answer keeps to
    // direct calls. The isBlitQueue arguments above are still handed through as given.
    bool enableBlitQueue() override { return false; }
    bool dispatchBlitQueue() override { return false; }

private:
    // Being private, this rules out a recorder on the stack or a delete through this type from
    // outside; create it with new.
    ~RecordingBlitter() override {}

    // Set once in the constructor and not released here, so it must stay valid as long as drawing
    // calls are made through the recorder.
    pavo_rendering::IBlitter* mInner;
};

} // namespace kz_widgets_test

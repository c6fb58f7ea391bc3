#pragma once

#include "IBlitter.h"
#include "IGraphicsBuffer.h"
#include "RenderingTypes.h"

#include "kz/SmartPtr.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace kz_widgets {

// Remembers what one drawing of a widget tree did to the buffer it draws
// into (the target), blit by blit, so that the next drawing can be limited
// to the part of the target where the two differ: a moving bar then costs
// its own few pixels, not an erase and a redraw of the whole window, and a
// frame that comes out as the last one costs nothing at all.
//
// It stands in for the shared blitter while the tree draws (the caller puts
// it in with Drawable::setBlitterInterface and the real one back after).
// Blits into any other buffer (text caches, images) go to the real blitter
// as they come. Blits into the target are noted; in a whole frame they are
// drawn as they come as well, in a rehearsed frame they are held back until
// drawChanges() has compared the frame with the last one.
//
// The part drawn again is exact: it is erased as the whole target is before
// a whole drawing, and every blit of the frame that reaches into it lies
// wholly inside it (the part grows until that holds) and is made again with
// its own arguments in its own order, so each pixel in it goes through the
// very operations a whole drawing puts it through; every pixel outside it
// goes through the same operations in both frames. That holds while the
// pixels a blit reads are those it read last time, so a source drawn since
// (its dirty flag: the recorder is the reader of the tree's images and
// caches, and clears it) counts as changed, and a frame that reads the
// target elsewhere than where it draws, or draws into a source after a blit
// read it, is only ever drawn whole.
//
// Threads: the thread that draws the tree; no locks.
class FrameRecorder final : public pavo_rendering::IBlitter
{
public:
    enum class Outcome {
        kUnchanged,     // the frame is the last one: nothing drawn
        kDrawn,         // the area where it differs was drawn again
        kDrawWhole,     // nothing usable drawn: the tree has to be drawn whole
    };

    FrameRecorder() = default;

    // Starts a frame of the tree into target through blitter (borrowed for
    // the frame). whole: the target was erased and its blits are drawn as
    // they come; otherwise they are held for drawChanges().
    void begin(pavo_rendering::IBlitter* blitter, pavo_rendering::IGraphicsBuffer* target, bool whole);
    // Ends a whole frame: the next one is compared with it, unless one of
    // its blits into the target failed.
    void endWhole();
    // Ends a rehearsed frame: compares it with the last one and draws the
    // target's area where they differ (area, in the target's pixels), ready
    // to be composed.
    Outcome drawChanges(pavo_rendering::Rect& area);
    // The target no longer shows the last frame (erased, drawn by someone
    // else, a frame not recorded): the next one has nothing to be compared with.
    void forget();
    // The target of the last frame; null when there is none to compare with.
    pavo_rendering::IGraphicsBuffer* lastTarget() const { return mHasLast ? mTarget.get() : nullptr; }

    bool copyBlit(pavo_rendering::IGraphicsBuffer* dst, const pavo_rendering::Point& dstPoint,
                  pavo_rendering::IGraphicsBuffer* src, const pavo_rendering::Rect& srcRect, bool flag,
                  bool isBlitQueue) override;
    bool fillBlit(pavo_rendering::IGraphicsBuffer* dst, const pavo_rendering::Rect& rect,
                  const pavo_rendering::Color& color, bool flag, bool isBlitQueue) override;
    bool resizeBlit(pavo_rendering::IGraphicsBuffer* dst, const pavo_rendering::Rect& dstRect,
                    pavo_rendering::IGraphicsBuffer* src, const pavo_rendering::Rect& srcRect, bool flag,
                    bool isBlitQueue) override;
    bool shadeBlit(pavo_rendering::IGraphicsBuffer* dst, const pavo_rendering::Rect& rect,
                   const pavo_rendering::Color& color, pavo_rendering::BlitFlags flags, bool flag,
                   bool isBlitQueue) override;
    bool blendBlit(pavo_rendering::IGraphicsBuffer* dst, const pavo_rendering::Point& dstPoint,
                   pavo_rendering::IGraphicsBuffer* src, const pavo_rendering::Rect& srcRect,
                   pavo_rendering::BlitFlags flags, bool flag, bool isBlitQueue) override;
    bool resizeAndBlendBlit(pavo_rendering::IGraphicsBuffer* dst, const pavo_rendering::Rect& dstRect,
                            pavo_rendering::IGraphicsBuffer* src, const pavo_rendering::Rect& srcRect,
                            pavo_rendering::BlitFlags flags, uint8_t globalAlpha, bool flag,
                            bool isBlitQueue) override;
    bool multiSourceBlendBlit(pavo_rendering::IGraphicsBuffer* dst, const pavo_rendering::Point& dstPoint,
                              pavo_rendering::IGraphicsBuffer* src1, const pavo_rendering::Rect& src1Rect,
                              pavo_rendering::IGraphicsBuffer* src2, const pavo_rendering::Rect& src2Rect,
                              const pavo_rendering::Color& color, pavo_rendering::BlitFlags flags, bool useColorRGB,
                              bool useColorAlpha, bool premultiplySrc1, bool flag, bool isBlitQueue) override;
    bool colorKeyResizeBlit(pavo_rendering::IGraphicsBuffer* dst, const pavo_rendering::Rect& dstRect,
                            pavo_rendering::IGraphicsBuffer* src, const pavo_rendering::Rect& srcRect,
                            const pavo_rendering::Color& keyColor, const pavo_rendering::Color& color2,
                            pavo_rendering::ColorKeyActions action, bool flag, bool isBlitQueue) override;
    bool shadeAlphaBlit(pavo_rendering::IGraphicsBuffer* dst, const pavo_rendering::Point& dstPoint,
                        const pavo_rendering::Color& color, const uint8_t* alpha, const pavo_rendering::RectSize& size,
                        pavo_rendering::BlitFlags flags, bool flag, bool isBlitQueue) override;
    bool enableBlitQueue() override { return false; }
    bool dispatchBlitQueue() override { return false; }

private:
    ~FrameRecorder() override = default;   // only Release() deletes

    // One blit into the target, with all it was given.
    struct Op {
        enum Kind : uint8_t { kFill, kShade, kCopy, kBlend, kResize, kResizeAndBlend, kBlendOverTarget };
        Kind kind = kFill;
        pavo_rendering::Rect area{};   // the target's pixels it draws
        Tolvane::SmartPtr<pavo_rendering::IGraphicsBuffer> src;   // null for fills and shades
        pavo_rendering::Rect srcRect{};
        pavo_rendering::Color color{};
        pavo_rendering::BlitFlags flags = pavo_rendering::kBlitSourceOver;
        uint8_t globalAlpha = 255;
        uint8_t options = 0;      // kBlendOverTarget: its three flags
        bool srcChanged = false;  // the source was drawn since the last frame read it

        bool sameAs(const Op& last) const;
    };

    // Notes a blit into the target and, in a whole frame, draws it; draw
    // makes it through the real blitter.
    template <class Draw>
    bool note(Op& op, pavo_rendering::IGraphicsBuffer* src, Draw draw);
    // The target's blit the frame could not keep: the frame is only drawn whole.
    template <class Draw>
    bool unkept(Draw draw);
    bool replay(const Op& op);
    // Whether the source was drawn since the last frame read it.
    bool readSource(pavo_rendering::IGraphicsBuffer* src);

    pavo_rendering::IBlitter* mBlitter = nullptr;                // borrowed for the frame
    Tolvane::SmartPtr<pavo_rendering::IGraphicsBuffer> mTarget;
    bool mWhole = false;       // the frame's blits are drawn as they come
    bool mKeepable = false;    // the frame may be drawn in part, and compared with later
    bool mHasLast = false;     // mLast is what the target shows
    bool mTargetDirty = false; // the target was drawn by someone else before the frame began
    std::vector<Op> mFrame;
    std::vector<Op> mLast;
    // The sources the frame read, with whether each was drawn since the
    // last frame read it.
    std::vector<std::pair<pavo_rendering::IGraphicsBuffer*, bool>> mRead;
};

} // namespace kz_widgets

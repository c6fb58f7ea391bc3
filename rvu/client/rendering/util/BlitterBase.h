#pragma once

#include "IBlitter.h"

namespace pavo_rendering {

// The CPU blitter: every operation of IBlitter over the pixel memory of
// graphics buffers, in all six pixel formats. The hardware-or-software
// blitter derives from it and falls back to it.
//
// Each operation resolves the formats once and then works row by row: a
// source row is brought into a premultiplied alpha-red-green-blue working
// row (or used in place when both sides already share a layout), the rule is
// applied to whole rows, and the result is written in the destination's
// format.
//
// Rectangles must lie inside their buffers; an operation that would reach
// outside is refused. Calls of its own operations from inside another are
// virtual, so a derived blitter sees them.
//
// Threads: no state and no lock; the shared blitter's wrapper serialises
// every call.
class BlitterBase : public IBlitter
{
public:
    BlitterBase() {}

    // copyBlit to colorKeyResizeBlit of IBlitter:
#include "IBlitterOverrides.inc"
    bool shadeAlphaBlit(IGraphicsBuffer* dst, const Point& dstPoint, const Color& color,
                        const uint8_t* alpha, const RectSize& size, BlitFlags flags,
                        bool flag = false, bool isBlitQueue = false) override;
    bool enableBlitQueue() override { return false; }    // no queue in software
    bool dispatchBlitQueue() override { return false; }

    // The CLUT index nearest to a colour: smallest 2·Δa² + 3·Δr² + 6·Δg² + Δb²,
    // the lowest index on a tie.
    static uint8_t nearestIndex(const CLUT& clut, const Color& color);

protected:
    ~BlitterBase() override {}
};

} // namespace pavo_rendering

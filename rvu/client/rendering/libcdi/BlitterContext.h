#pragma once

#include "BlitterBase.h"
#include "IRenderingService.h"

#include "kz/SmartPtr.h"

#include <cstdint>

namespace DirectCDI {
class Blitter;
class Graphics;
} // namespace DirectCDI

namespace pavo_rendering {

// The shared blitter's working half: chooses per operation between the
// hardware blitter and the software blitter it derives from. Copies and
// fills reach the hardware from the platform's pixel-count thresholds on
// (below them a driver request costs more than the work); shades, blends,
// multi-source blends and colour-key scaling always try the hardware first.
// Whatever the hardware refuses is drawn in software. Scale factors beyond
// the hardware's limits are split into passes through intermediate buffers.
//
// The hardware only sees buffers that carry a graphics object of the
// presentation layer; any other buffer is drawn in software.
//
// Threads: no lock of its own; every call comes through the statistics
// wrapper, which serialises them.
class BlitterContext : public BlitterBase
{
public:
    // blitter may be null (software only); service is borrowed and must
    // outlive the context (intermediate buffers come from its display service).
    BlitterContext(DirectCDI::Blitter* blitter, IRenderingService* service);

    // copyBlit to colorKeyResizeBlit of IBlitter; shadeAlphaBlit is the
    // software base's alone.
#include "IBlitterOverrides.inc"
    bool enableBlitQueue() override;
    bool dispatchBlitQueue() override;

    // The source and rectangle from which one last pass reaches dstRect:
    // the source itself when the scale factors are within the hardware's
    // limits, else an intermediate buffer scaled towards the target. On
    // failure outSrc still holds the last source reached (null when none).
    bool resizeBlitCheckAndDivide(IGraphicsBuffer* dst, uint32_t dx, uint32_t dy, uint32_t dw,
                                  uint32_t dh, IGraphicsBuffer* src, uint32_t sx, uint32_t sy,
                                  uint32_t sw, uint32_t sh,
                                  Tolvane::SmartPtr<IGraphicsBuffer>& outSrc, uint32_t& outX,
                                  uint32_t& outY, uint32_t& outW, uint32_t& outH);

    // The hardware's rule and action codes; 0 for a value it has none for.
    static uint32_t convertPorterDuffRule(BlitFlags flags);
    static uint32_t convertColorKeyAction(ColorKeyActions action);

protected:
    ~BlitterContext() override {}

private:
    // The graphics object the hardware can be handed for a buffer and a
    // rectangle of it; null when the buffer has none or the rectangle does
    // not lie inside it.
    DirectCDI::Graphics* hardwareView(IGraphicsBuffer* buffer, const Rect& rect) const;

    DirectCDI::Blitter* mBlitter;          // borrowed from the presentation manager; may be null
    IRenderingService* mService;           // borrowed
    uint32_t mMaxHorizontalEnlargement;
    uint32_t mMaxHorizontalReduction;
    uint32_t mMaxVerticalEnlargement;
    uint32_t mMaxVerticalReduction;
    uint32_t mCopyThreshold;
    uint32_t mFillThreshold;
    bool mColorKeyOnly;
};

} // namespace pavo_rendering

#pragma once

#include "CdiGraphics.h"

namespace DirectCDI {

// What a graphics buffer asks of the presentation manager that made its
// graphics object: new objects, giving them back, the platform's graphics
// byte order and a whole-area hardware copy. The presentation manager
// implements it.
//
// Threads: the caller's; the presentation manager serialises the hardware.
class GraphicsSource
{
public:
    virtual ~GraphicsSource() {}

    virtual Graphics* getOffscreenGraphics() = 0;    // new, not yet configured
    virtual Graphics* getIFrameGraphics() = 0;       // a free I-frame surface, or null
    virtual bool releaseGraphics(Graphics* graphics) = 0;
    virtual bool isBigEndianPlatform() = 0;
    // The hardware blitter's copy, run at once (never queued).
    virtual bool copyArea(const Graphics* src, const Rectangle& srcRect, Graphics* dst,
                          uint32_t dstX, uint32_t dstY) = 0;
};

} // namespace DirectCDI

#pragma once

#include "IGraphicsBuffer.h"
#include "RenderingTypes.h"

#include "kz/RefCount.h"

namespace pavo_rendering {

// Porter-Duff rules; an operation takes exactly one of them. "Source" is the
// colour drawn, "destination" the pixel already there.
enum BlitFlags {
    kBlitSourceOver = 1,
    kBlitSourceIn = 2,
    kBlitSourceOut = 4,
    kBlitDestinationOver = 8,
    kBlitDestinationIn = 16,
    kBlitDestinationOut = 32,
};

// What colour-key scaling does with the pixels that match the key.
enum ColorKeyActions {
    kColorKeySkip = 1,             // matching pixels keep the destination, others copied
    kColorKeyReplace = 2,          // matching pixels become the second colour, others copied
    kColorKeyPaintOthers = 3,      // matching pixels skipped, others become the second colour
};

// The operation a statistics report is about.
enum BlitType {
    kBlitTypeCopy = 0,
    kBlitTypeFill = 1,
    kBlitTypeResize = 2,
    kBlitTypeShade = 3,            // shadeBlit and shadeAlphaBlit
    kBlitTypeBlend = 4,
    kBlitTypeResizeAndBlend = 5,
    kBlitTypeMultiSourceBlend = 6,
    kBlitTypeColorKeyResize = 7,
};

class IBlitStatListener
{
public:
    virtual void handleBlitStats(BlitType type, uint32_t timeUs, uint32_t pixels, bool flag,
                                 bool isBlitQueue, bool result) = 0;

protected:
    virtual ~IBlitStatListener() {}
};

// Every 2D operation of the system. The last two flags of each blit are for
// the statistics listeners (flag) and for queuing on the hardware
// (isBlitQueue); the software blitter ignores both.
//
// Threads: the shared blitter serialises every call under one lock.
class IBlitter : public Tolvane::RefCount
{
public:
    virtual bool copyBlit(IGraphicsBuffer* dst, const Point& dstPoint, IGraphicsBuffer* src,
                          const Rect& srcRect, bool flag = false, bool isBlitQueue = false) = 0;
    virtual bool fillBlit(IGraphicsBuffer* dst, const Rect& rect, const Color& color,
                          bool flag = false, bool isBlitQueue = false) = 0;
    virtual bool resizeBlit(IGraphicsBuffer* dst, const Rect& dstRect, IGraphicsBuffer* src,
                            const Rect& srcRect, bool flag = false, bool isBlitQueue = false) = 0;
    virtual bool shadeBlit(IGraphicsBuffer* dst, const Rect& rect, const Color& color,
                           BlitFlags flags, bool flag = false, bool isBlitQueue = false) = 0;
    virtual bool blendBlit(IGraphicsBuffer* dst, const Point& dstPoint, IGraphicsBuffer* src,
                           const Rect& srcRect, BlitFlags flags, bool flag = false,
                           bool isBlitQueue = false) = 0;
    virtual bool resizeAndBlendBlit(IGraphicsBuffer* dst, const Rect& dstRect,
                                    IGraphicsBuffer* src, const Rect& srcRect, BlitFlags flags,
                                    uint8_t globalAlpha, bool flag = false,
                                    bool isBlitQueue = false) = 0;
    // The first three flags: useColorRGB, useColorAlpha, premultiplySrc1.
    virtual bool multiSourceBlendBlit(IGraphicsBuffer* dst, const Point& dstPoint,
                                      IGraphicsBuffer* src1, const Rect& src1Rect,
                                      IGraphicsBuffer* src2, const Rect& src2Rect,
                                      const Color& color, BlitFlags flags, bool useColorRGB,
                                      bool useColorAlpha, bool premultiplySrc1,
                                      bool flag = false, bool isBlitQueue = false) = 0;
    virtual bool colorKeyResizeBlit(IGraphicsBuffer* dst, const Rect& dstRect,
                                    IGraphicsBuffer* src, const Rect& srcRect,
                                    const Color& keyColor, const Color& color2,
                                    ColorKeyActions action, bool flag = false,
                                    bool isBlitQueue = false) = 0;
    // alpha: size.width x size.height bytes, row after row.
    virtual bool shadeAlphaBlit(IGraphicsBuffer* dst, const Point& dstPoint, const Color& color,
                                const uint8_t* alpha, const RectSize& size, BlitFlags flags,
                                bool flag = false, bool isBlitQueue = false) = 0;
    virtual void addBlitStatListener(IBlitStatListener* listener) { (void)listener; }
    virtual void removeBlitStatListener(IBlitStatListener* listener) { (void)listener; }
    virtual bool enableBlitQueue() = 0;
    virtual bool dispatchBlitQueue() = 0;
};

} // namespace pavo_rendering

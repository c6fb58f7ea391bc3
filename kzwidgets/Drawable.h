#pragma once

#include "IBlitter.h"
#include "IDisplayService.h"
#include "IGraphicsBuffer.h"
#include "RenderingTypes.h"

#include "kz/SmartPtr.h"

#include <cstdint>

namespace kz_widgets {

using pavo_rendering::BlitFlags;
using pavo_rendering::Color;
using pavo_rendering::IBlitter;
using pavo_rendering::IDisplayService;
using pavo_rendering::IGraphicsBuffer;
using pavo_rendering::Point;
using pavo_rendering::PointI;
using pavo_rendering::Rect;
using pavo_rendering::RectI;
using pavo_rendering::RectSize;
using pavo_rendering::RectSizeI;

// The root of the widget toolkit: a position in the parent's space, a size,
// the rectangle that may be shown, the clip rectangle left by the ancestors,
// and the graphics buffer it draws into.
//
// Geometry is kept in units of a fixed design canvas (1920 x 1080) and
// scaled to the pixels of the buffer at the moment of drawing, so one screen
// description serves the 1920 x 1080 and the 1280 x 720 windows. A far edge
// is always scaled as a coordinate (x + width), so neighbouring rectangles
// stay seamless at 2/3 scale.
//
// The drawing primitives each make exactly one call of the shared blitter
// and allocate nothing. A primitive given an empty rectangle draws nothing;
// one whose rectangle shrinks to nothing on the way to pixels is skipped as
// well, unless protect scaled area asks for a one-pixel line instead.
//
// Threads: the thread that builds and draws the widget tree (the local UI's
// event thread); no locks. The statics are set at start-up, before drawing.
class Drawable
{
public:
    Drawable(RectSizeI size, PointI origin, RectSizeI canvas);
    Drawable(RectSizeI size, RectSizeI canvas);
    virtual ~Drawable();

    // Position; widgets answer absolute canvas coordinates here.
    virtual int32_t getX() const;
    virtual int32_t getY() const;
    virtual PointI getAbsoluteOrigin() const;
    // Position and size setters work in the parent's space.
    virtual void setParentOrigin(const PointI& origin);
    virtual void setX(int32_t x);
    virtual void setY(int32_t y);
    virtual void setWidth(int32_t width);     // also resets the visible rect
    virtual void setHeight(int32_t height);   // also resets the visible rect
    virtual void shiftVert(int32_t dy);
    virtual void shiftHorz(int32_t dx);
    virtual RectI getVisibleRect() const;     // full size until one is set
    virtual void setVisibleRect(const RectI& rect);
    virtual void setProtectScaledArea(bool protect);
    virtual void setCropping(bool cropping);
    bool isProtectScaledArea() const { return mProtectScaledArea; }
    bool isCropping() const { return mCropping; }
    // parentClip: absolute canvas units.
    virtual void updateClipRect(const RectI& parentClip);
    virtual bool isClipEnabled() const;
    virtual void draw();
    // Holds a reference on the new buffer and lets the old one go;
    // containers pass it on to their children.
    virtual void internalSetBuffer(IGraphicsBuffer* buffer);

    int32_t getWidth() const { return mWidth; }
    int32_t getHeight() const { return mHeight; }
    RectSizeI getSize() const { return RectSizeI{mWidth, mHeight}; }
    PointI getParentOrigin() const { return PointI{mX, mY}; }
    RectSizeI getCanvasSize() const { return mCanvas; }

    // The assigned buffer's size in pixels; 0 without a buffer.
    int32_t getOutputWidth() const;
    int32_t getOutputHeight() const;
    RectSizeI getOutputSize() const;
    // Canvas units to buffer pixels, truncating toward zero; 0 without a buffer.
    int32_t scaleToHorizontalDisplay(int32_t v) const;
    int32_t scaleToVerticalDisplay(int32_t v) const;
    int32_t getDisplayWidth() const;
    int32_t getDisplayHeight() const;
    RectSizeI getDisplaySize() const;

    // In the drawable's own space (full size until a clip was computed),
    // or moved to its absolute origin; the display forms scale each of the
    // four numbers on its own.
    RectI getClipRect() const;
    RectI getAbsClipRect() const;
    RectI getClipDisplayRect() const;
    RectI getAbsClipDisplayRect() const;

    void setBuffer(IGraphicsBuffer* buffer);
    IGraphicsBuffer* getAssignedBuffer() const { return mBuffer; }   // no reference added
    void swapBuffers(Drawable& other);
    // A new off-screen buffer (count 0: the caller takes it over) of the
    // given size, or of the assigned buffer's size when either side is 0;
    // null without a display service.
    IGraphicsBuffer* allocBackBuffer(RectSizeI size);

    // Own canvas coordinates to buffer pixels, through the absolute origin;
    // negative results are clamped to the buffer's edge (see clampRect).
    Rect convertRectToAbsolute(const RectI& rect) const;
    Point convertPointToAbsolute(const PointI& point) const;
    // r scaled by to/from on each axis; empty when from is.
    static Rect scaleRect(const Rect& r, const Rect& from, const Rect& to);
    // Cuts both rectangles to their buffers, keeping them in step: what is
    // cut from one side is cut, scaled, from the other. Both end empty when
    // nothing of either is left (or either was empty to begin with).
    static void cropSrcAndDestToBufSize(Rect& src, const RectSize& srcBufSize, Rect& dst,
                                        const RectSize& dstBufSize);
    // A signed rectangle to the blitter's: the origin moves to 0 and the
    // extent shrinks by what lay before it; a source is not moved with it.
    static Rect clampRect(const RectI& rect);

    // Drawing primitives. Rectangles and points are the drawable's own
    // space in canvas units; source rectangles are pixels of the source.
    // false without a buffer or a blitter, else the blitter's answer (an
    // area that comes to nothing is skipped and counts as drawn).
    bool drawFilledRect(const RectI& rect, Color color);
    bool shadeRect(const RectI& rect, Color color, BlitFlags flags);
    bool copyRect(const PointI& point, IGraphicsBuffer* src, const RectI& srcRect);
    bool blendRect(const PointI& point, IGraphicsBuffer* src, const RectI& srcRect, BlitFlags flags);
    bool drawResizeRect(const RectI& rect, IGraphicsBuffer* src, const RectI& srcRect);
    bool drawResizeAndBlendRect(const RectI& rect, IGraphicsBuffer* src, const RectI& srcRect,
                                BlitFlags flags);
    // Blends src over what the buffer already holds at point, with a
    // global alpha.
    bool blendRectWithAlpha(const PointI& point, IGraphicsBuffer* src, const RectI& srcRect,
                            uint8_t alpha, BlitFlags flags);

    // A size of 0 or less on either side is refused: the canvas is what
    // every coordinate is divided by.
    static void setDefaultCanvasSize(RectSizeI size);
    static RectSizeI getDefaultCanvasSize() { return sDefaultCanvas; }
    static void setBlitterInterface(IBlitter* blitter);
    static void setDisplayServiceInterface(IDisplayService* displayService);
    static IBlitter* getBlitterInterface() { return sBlitter; }
    static IDisplayService* getDisplayServiceInterface() { return sDisplayService; }

protected:
    Drawable(const Drawable& other) = default;   // for the widgets' clones
    Drawable& operator=(const Drawable&) = delete;

    virtual void onDraw() = 0;
    // The name log lines give; widgets answer theirs.
    virtual const char* logName() const { return ""; }

private:
    struct Blit;
    bool prepare(Blit& blit) const;

    int32_t mX;
    int32_t mY;
    int32_t mWidth;
    int32_t mHeight;
    RectI mVisibleRect;
    RectSizeI mCanvas;
    bool mClipEnabled;
    bool mProtectScaledArea;
    bool mCropping;
    Tolvane::SmartPtr<IGraphicsBuffer> mBuffer;
    RectI mClipRect;

    static IBlitter* sBlitter;                  // borrowed: the rendering service's
    static IDisplayService* sDisplayService;    // borrowed: the rendering service's
    static RectSizeI sDefaultCanvas;
};

} // namespace kz_widgets

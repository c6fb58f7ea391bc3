/*
 * Turns drawing calls into parameter blocks for the blitter driver. Each drawing method zeroes a
 * block, lets setBuffer() describe its graphics objects, fills in rectangles and colours, and
 * hands the block to operation(). There it is either sent at once as a list of one or copied to
 * the heap and queued. dispatchQueue() later sends the queued operations in the order they were
 * added, and clearQueues() frees the copies. Queuing follows the argument of each call; the flag
 * set by enableQueue() is only reported to callers and is not consulted here.
 */
#include "directcdi/presentation/Blitter.h"

#include "directcdi/presentation/IFrameGraphics.h"
#include "directcdi/presentation/OnscreenGraphics.h"
#include "directcdi/presentation/Surface.h"

#include "kz/Log.h"
#include "platform/Q600BcmPlatformSettings.h"

#include <cstring>
#include <new>

KZ_LOG_MODULE()

namespace DirectCDI {

namespace {

// One object shared by all Blitter instances; the threshold and capability getters below just
// forward to it.
Tolvane::Q600BcmPlatformSettings gPlatform;

BlitterRectangle_cdi rectangle(const Rectangle& r)
{
    return BlitterRectangle_cdi{r.x, r.y, r.width, r.height};
}

} // namespace

// The names serve the log only: operation() uses them when a copy cannot be allocated, and
// printBlitInfo() refuses a type that has no entry. A new operation type therefore needs its name
// added here as well.
Blitter::Blitter()
    : Device(CDI_NODE_BLITTER, -1), mQueueEnabled(false), mQueuedOperations(32), mQueuedParams(32)
{
    mOperationNames[BLITTER_OP_FILL_AREA] = "FillArea";
    mOperationNames[BLITTER_OP_COPY_AREA] = "CopyArea";
    mOperationNames[BLITTER_OP_RESIZE_AREA] = "ResizeArea";
    mOperationNames[BLITTER_OP_SHADE_AREA] = "ShadeArea";
    mOperationNames[BLITTER_OP_BLEND_AREA] = "BlendArea";
    mOperationNames[BLITTER_OP_RESIZE_AND_BLEND_AREA] = "ResizeAndBlendArea";
    mOperationNames[BLITTER_OP_MULTI_SOURCE_BLEND] = "MultiSourceBlend";
    mOperationNames[BLITTER_OP_COLOR_KEY] = "ColorKey";
}

// Operations still queued are dropped, not sent. Their parameter blocks are owned through raw
// pointers, so they must be freed explicitly here.
Blitter::~Blitter()
{
    clearQueues();
    close();
}

// Describes one graphics object to the driver in one of two ways: a surface by its index, or
// offscreen memory by address, pitch, size and format. It returns false for a null object, an
// unknown type or a surface without a valid index, and the drawing methods then give up before
// anything is sent or queued.
bool Blitter::setBuffer(BlitterBuffer_cdi* slot, const Graphics* graphics)
{
    if (!slot) {
        KZ_LOG(2, "Bad input buffer");
        return false;
    }
    if (!graphics) {
        KZ_LOG(2, "Src buffer is null");
        return false;
    }
    // The graphics objects' getters are not const; reading them changes nothing.
    Graphics* g = const_cast<Graphics*>(graphics);
    switch (g->getType()) {
    // Both types are backed by a Surface but reach it through unrelated getters, so the dynamic
    // casts find out which class it is. A negative index is refused before the cast to uint8_t,
    // which would otherwise turn -1 into 255.
    case kGraphicsOnscreen:
    case kGraphicsIFrame: {
        Surface* surface = nullptr;
        if (auto* onscreen = dynamic_cast<OnscreenGraphics*>(g))
            surface = onscreen->getSurface();
        else if (auto* iframe = dynamic_cast<IFrameGraphics*>(g))
            surface = iframe->getSurface();
        if (!surface || surface->getIndex() < 0) {
            KZ_LOG(2, "Unknown Graphics type");
            return false;
        }
        slot->kind = BLITTER_BUFFER_SURFACE;
        slot->u.surface.id = static_cast<uint8_t>(surface->getIndex());
        return true;
    }
    case kGraphicsOffscreen: {
        slot->kind = BLITTER_BUFFER_MEMORY;
        auto& memory = slot->u.memory;
        memory.format = g->getFormat();
        // Only the CLUT8 format carries a colour table. For other formats these two fields keep
        // the zeros from the caller's memset.
        if (memory.format == kGraphicsFormatCLUT8) {
            memory.clutFormat = g->getCLUTFormat();
            memory.clut = g->getCLUT();
        }
        memory.address = g->getBuffer();
        memory.pitch = g->getPitch();
        memory.width = g->getWidth();
        memory.height = g->getHeight();
        return true;
    }
    default:
        KZ_LOG(2, "Unknown Graphics type");
        return false;
    }
}

// Common end of every drawing method. The lock covers either the whole driver request or both
// queue appends, so the parameter list and the operation list grow in step.
bool Blitter::operation(uint32_t type, blit_params_t& params, bool queue)
{
    Tolvane::AutoLock lock(mLock);
    if (!queue) {
        // The caller's block can be used directly here, since it lives on the caller's stack until
        // the request has returned.
        BlitterOperation_cdi one{type, &params};
        BlitterOperationList_cdi list{&one, 1};
        if (request(BLITTER_RUN_OPERATIONS, &list) < 0) {
            KZ_LOG(3, "ioctl failed");
            return false;
        }
        return true;
    }
    // A queued operation outlives the drawing method, so it needs its own heap copy of the block.
    // The nothrow form turns a failed allocation into a false return, with nothing added to the
    // queue.
    blit_params_t* copy = new (std::nothrow) blit_params_t();
    if (!copy) {
        KZ_LOG(1, "Couldn't queue %s", mOperationNames[type].c_str());
        return false;
    }
    std::memcpy(copy, &params, sizeof params);
    // mQueuedParams owns the copy; the operation record pushed next only points to it. Both must
    // stay until the batch has been sent.
    mQueuedParams.push_back(copy);
    mQueuedOperations.push_back(BlitterOperation_cdi{type, copy});
    return true;
}

// The block is zeroed first so that fields not set below reach the driver as 0 and not as leftover
// stack contents. The other drawing methods do the same.
bool Blitter::fillArea(Graphics* dst, const Rectangle& rect, uint32_t colour, bool queue)
{
    blit_params_t p;
    std::memset(&p, 0, sizeof p);
    if (!setBuffer(&p.fill.dst, dst)) {
        KZ_LOG(2, "Couldn't set buffer");
        return false;
    }
    p.fill.rect = rectangle(rect);
    p.fill.colour = colour;
    return operation(BLITTER_OP_FILL_AREA, p, queue);
}

// The destination is given only as a position, because a copy keeps the size of srcRect. If the
// source cannot be described, the destination is not tried.
bool Blitter::copyArea(const Graphics* src, const Rectangle& srcRect, Graphics* dst, uint32_t dstX,
                       uint32_t dstY, bool queue)
{
    blit_params_t p;
    std::memset(&p, 0, sizeof p);
    if (!setBuffer(&p.copy.src, src) || !setBuffer(&p.copy.dst, dst)) {
        KZ_LOG(2,
               "Couldn't set buffers for copyArea: src[%p] dst[%p] srcRect.x[%u] srcRect.y[%u] "
               "srcRect.width[%u] srcRect.H[%u] dstX[%u] dstY[%u] isBlitQueue[%d]",
               static_cast<const void*>(src), static_cast<void*>(dst), srcRect.x, srcRect.y,
               srcRect.width, srcRect.height, dstX, dstY, queue ? 1 : 0);
        return false;
    }
    p.copy.srcRect = rectangle(srcRect);
    p.copy.dstX = dstX;
    p.copy.dstY = dstY;
    p.copy.globalBlending = 255;
    return operation(BLITTER_OP_COPY_AREA, p, queue);
}

// The scale follows from the two rectangles: a source 100 wide and a destination 200 wide enlarge
// horizontally by two. getScalingLimits() tells callers which ratios to stay within.
bool Blitter::resizeArea(const Graphics* src, const Rectangle& srcRect, Graphics* dst,
                         const Rectangle& dstRect, bool queue)
{
    blit_params_t p;
    std::memset(&p, 0, sizeof p);
    if (!setBuffer(&p.resize.src, src) || !setBuffer(&p.resize.dst, dst)) {
        KZ_LOG(2, "Couldn't set buffers");
        return false;
    }
    p.resize.srcRect = rectangle(srcRect);
    p.resize.dstRect = rectangle(dstRect);
    p.resize.globalBlending = 255;
    return operation(BLITTER_OP_RESIZE_AREA, p, queue);
}

// Works on one buffer: there is no source, and the rule and colour are applied to the given
// rectangle of dst.
bool Blitter::shadeArea(const Graphics* dst, const Rectangle& rect, uint32_t colour, uint32_t rule,
                        bool queue)
{
    blit_params_t p;
    std::memset(&p, 0, sizeof p);
    if (!setBuffer(&p.shade.dst, dst)) {
        KZ_LOG(2, "Couldn't set buffer");
        return false;
    }
    p.shade.rect = rectangle(rect);
    p.shade.colour = colour;
    p.shade.rule = rule;
    KZ_LOG(6,
           "Sending BLITTER_OPERATION_SHADE_AREA [%d] with shadeArea [%p] x [%d] y[%d] width [%d] "
           "height [%d] color [%d] rule [%d]",
           int(BLITTER_OP_SHADE_AREA), static_cast<void*>(&p.shade), rect.x, rect.y, rect.width,
           rect.height, colour, rule);
    return operation(BLITTER_OP_SHADE_AREA, p, queue);
}

// Like copyArea() with a blend rule added: no scaling, so only a destination position is passed.
// The rule goes to the driver unchanged.
bool Blitter::blendArea(const Graphics* src, const Rectangle& srcRect, Graphics* dst, uint32_t dstX,
                        uint32_t dstY, uint32_t rule, bool queue)
{
    blit_params_t p;
    std::memset(&p, 0, sizeof p);
    if (!setBuffer(&p.blend.src, src) || !setBuffer(&p.blend.dst, dst)) {
        KZ_LOG(2, "Couldn't set buffers");
        return false;
    }
    p.blend.srcRect = rectangle(srcRect);
    p.blend.dstX = dstX;
    p.blend.dstY = dstY;
    p.blend.rule = rule;
    p.blend.globalBlending = 255;
    return operation(BLITTER_OP_BLEND_AREA, p, queue);
}

// The one drawing method whose caller chooses globalBlending; the others that have this field fix
// it at 255.
bool Blitter::resizeAndBlendArea(const Graphics* src, const Rectangle& srcRect, Graphics* dst,
                                 const Rectangle& dstRect, uint32_t rule, uint8_t globalBlending,
                                 bool queue)
{
    blit_params_t p;
    std::memset(&p, 0, sizeof p);
    if (!setBuffer(&p.resizeAndBlend.src, src) || !setBuffer(&p.resizeAndBlend.dst, dst)) {
        KZ_LOG(2, "Couldn't set buffers");
        return false;
    }
    p.resizeAndBlend.srcRect = rectangle(srcRect);
    p.resizeAndBlend.dstRect = rectangle(dstRect);
    p.resizeAndBlend.rule = rule;
    p.resizeAndBlend.globalBlending = globalBlending;
    return operation(BLITTER_OP_RESIZE_AND_BLEND_AREA, p, queue);
}

// Takes two sources, each with its own rectangle, but a single destination position. All three
// buffers must be describable or the operation is abandoned.
bool Blitter::multiSourceBlendArea(const Graphics* src1, const Rectangle& rect1, const Graphics* src2,
                                   const Rectangle& rect2, Graphics* dst, uint32_t dstX, uint32_t dstY,
                                   uint32_t colour, uint32_t selection, uint32_t rule, bool queue)
{
    blit_params_t p;
    std::memset(&p, 0, sizeof p);
    // A reference into p, so the fields set through m are part of the block handed to operation().
    BlitterMultiSourceBlend_cdi& m = p.multiSource;
    if (!setBuffer(&m.src1, src1) || !setBuffer(&m.src2, src2) || !setBuffer(&m.dst, dst)) {
        KZ_LOG(2, "Couldn't set buffers");
        return false;
    }
    m.rect1 = rectangle(rect1);
    m.colour = colour;
    m.selection = selection;
    m.rect2 = rectangle(rect2);
    m.dstX = dstX;
    m.dstY = dstY;
    m.rule = rule;
    m.globalBlending = 255;
    return operation(BLITTER_OP_MULTI_SOURCE_BLEND, p, queue);
}

// Has no queue argument and passes false to operation(), so it can overtake operations queued
// earlier but not yet dispatched. A caller that depends on their result must dispatch first.
bool Blitter::colorKeyResizeArea(const Graphics* src, const Rectangle& srcRect, Graphics* dst,
                                 const Rectangle& dstRect, uint32_t colourKey, uint32_t action,
                                 uint32_t colour)
{
    blit_params_t p;
    std::memset(&p, 0, sizeof p);
    BlitterColorKey_cdi& k = p.colorKey;
    if (!setBuffer(&k.src, src) || !setBuffer(&k.dst, dst)) {
        KZ_LOG(2, "Couldn't set buffers");
        return false;
    }
    k.srcRect = rectangle(srcRect);
    k.colourKey = colourKey;
    k.colour = colour;
    k.action = action;
    k.dstRect = rectangle(dstRect);
    k.globalBlending = 255;
    return operation(BLITTER_OP_COLOR_KEY, p, false);
}

bool Blitter::enableQueue()
{
    mQueueEnabled = true;
    return true;
}

// An empty queue still makes a request, with a null pointer and a count of 0. The return value
// tells whether the driver accepted the list; after a failure the operations are gone and would
// have to be drawn again.
bool Blitter::dispatchQueue()
{
    KZ_LOG(6, "Queue size %d", int(mQueuedOperations.size()));
    // The list points straight into mQueuedOperations, so the queue must not grow or be cleared
    // until the request has returned.
    BlitterOperationList_cdi list{mQueuedOperations.empty() ? nullptr : mQueuedOperations.begin(),
                                  mQueuedOperations.size()};
    bool sent;
    {
        Tolvane::AutoLock lock(mLock);
        sent = request(BLITTER_RUN_OPERATIONS, &list) >= 0;
    }
    if (!sent)
        KZ_LOG(3, "ioctl failed");
    // Comes after the request because it frees the parameter blocks the list points to. It also
    // switches the queue flag off, so the next batch starts with enableQueue() again.
    clearQueues();
    return sent;
}

// Ends the batch without sending it. Clearing the vector of raw pointers would not free the
// blocks, so they are deleted first; the operations point to the same blocks and have to go
// together with them.
void Blitter::clearQueues()
{
    mQueueEnabled = false;
    for (blit_params_t* params : mQueuedParams)
        delete params;
    mQueuedParams.clear();
    mQueuedOperations.clear();
}

int Blitter::getCopyBlitPixelThreshold() const
{
    return gPlatform.getBlitterCopyThreshold();
}

int Blitter::getFillBlitPixelThreshold() const
{
    return gPlatform.getBlitterFillThreshold();
}

bool Blitter::hasCLUT8Support() const
{
    return gPlatform.hasCLUT8Support();
}

bool Blitter::hasOnlyColorKeyTransparent() const
{
    return gPlatform.hasOnlyColorKeyTransparent();
}

// The limits are fixed and do not depend on the width and height passed in: up to 100 for
// enlargement both ways, 15 for horizontal and 7 for vertical reduction.
bool Blitter::getScalingLimits(uint32_t, uint32_t, BlitterResizeCapability& caps)
{
    caps = BlitterResizeCapability{100, 15, 100, 7};
    return true;
}

// Logging only; it changes neither the operation nor the queue. Unknown types and missing
// parameters are reported and end the call.
void Blitter::printBlitInfo(BlitterOperation_cdi op)
{
    // Uses find() because operator[] would add an empty name for an unknown type.
    const auto name = mOperationNames.find(op.type);
    if (name == mOperationNames.end()) {
        KZ_LOG(1, "Can't find print info for operation[%d]", int(op.type));
        return;
    }
    if (!op.params) {
        KZ_LOG(5, "%s is NULL, can't print info", name->second.c_str());
        return;
    }
    const blit_params_t& p = *op.params;
    // The type decides which member of the parameter block was filled in, so each case must read
    // only the member that belongs to it.
    switch (op.type) {
    case BLITTER_OP_FILL_AREA:
        // A fill into memory has no surface id and is logged as -1.
        KZ_LOG(5, "FillArea:surfaceId[%d] x[%d] y[%d] width[%d] height[%d] color[%u]",
               p.fill.dst.kind == BLITTER_BUFFER_SURFACE ? int(p.fill.dst.u.surface.id) : -1, p.fill.rect.x,
               p.fill.rect.y, p.fill.rect.width, p.fill.rect.height, p.fill.colour);
        break;
    case BLITTER_OP_COPY_AREA:
        KZ_LOG(5, "CopyArea:srcX[%d] srcY[%d] srcWidth[%d] srcHeight[%d] dstX[%d] dstY[%d] globalBlending[%d]",
               p.copy.srcRect.x, p.copy.srcRect.y, p.copy.srcRect.width, p.copy.srcRect.height, p.copy.dstX,
               p.copy.dstY, p.copy.globalBlending);
        break;
    case BLITTER_OP_RESIZE_AREA:
        KZ_LOG(5,
               "ResizeArea:srcX[%d] srcY[%d] srcWidth[%d] srcHeight[%d] dstX[%d] dstY[%d] dstWidth[%d] "
               "dstHeight[%d] globalBlending[%d]",
               p.resize.srcRect.x, p.resize.srcRect.y, p.resize.srcRect.width, p.resize.srcRect.height,
               p.resize.dstRect.x, p.resize.dstRect.y, p.resize.dstRect.width, p.resize.dstRect.height,
               p.resize.globalBlending);
        break;
    case BLITTER_OP_SHADE_AREA:
        KZ_LOG(5, "ShadeArea:x[%d] y[%d] width[%d] height[%d] color[%d] rule[%d]", p.shade.rect.x,
               p.shade.rect.y, p.shade.rect.width, p.shade.rect.height, p.shade.colour, p.shade.rule);
        break;
    case BLITTER_OP_BLEND_AREA:
        KZ_LOG(5,
               "BlendArea:srcX[%d] srcY[%d] srcWidth[%d] srcHeight[%d] dstX[%d] dstY[%d] rule[%d] "
               "globalBlending[%d]",
               p.blend.srcRect.x, p.blend.srcRect.y, p.blend.srcRect.width, p.blend.srcRect.height,
               p.blend.dstX, p.blend.dstY, p.blend.rule, p.blend.globalBlending);
        break;
    case BLITTER_OP_RESIZE_AND_BLEND_AREA: {
        const BlitterResizeAndBlendArea_cdi& r = p.resizeAndBlend;
        KZ_LOG(5,
               "ResizeAndBlendArea:srcX[%d] srcY[%d] srcWidth[%d] srcHeight[%d] dstX[%d] dstY[%d] "
               "dstWidth[%d] dstHeight[%d] rule[%d] globalBlending[%d]",
               r.srcRect.x, r.srcRect.y, r.srcRect.width, r.srcRect.height, r.dstRect.x, r.dstRect.y,
               r.dstRect.width, r.dstRect.height, r.rule, r.globalBlending);
        break;
    }
    case BLITTER_OP_MULTI_SOURCE_BLEND: {
        const BlitterMultiSourceBlend_cdi& m = p.multiSource;
        KZ_LOG(5,
               "MultiSourceBlend:srcX1[%d] srcY1[%d] srcWidth1[%d] srcHeight1[%d] srcX2[%d] srcY2[%d] "
               "srcWidth2[%d] srcHeight2[%d] dstX[%d] dstY[%d] color[%d] selection[%d] rule[%d] "
               "globalBlending[%d]",
               m.rect1.x, m.rect1.y, m.rect1.width, m.rect1.height, m.rect2.x, m.rect2.y, m.rect2.width,
               m.rect2.height, m.dstX, m.dstY, m.colour, m.selection, m.rule, m.globalBlending);
        break;
    }
    case BLITTER_OP_COLOR_KEY: {
        const BlitterColorKey_cdi& k = p.colorKey;
        KZ_LOG(5,
               "ColorKey:srcX1[%d] srcY1[%d] srcWidth1[%d] srcHeight1[%d] dstX[%d] dstY[%d] dstWidth[%d] "
               "dstHeight[%d] colorKey[%d] color[%d] action[%d] globalBlending[%d]",
               k.srcRect.x, k.srcRect.y, k.srcRect.width, k.srcRect.height, k.dstRect.x, k.dstRect.y,
               k.dstRect.width, k.dstRect.height, k.colourKey, k.colour, k.action, k.globalBlending);
        break;
    }
    }
}

} // namespace DirectCDI

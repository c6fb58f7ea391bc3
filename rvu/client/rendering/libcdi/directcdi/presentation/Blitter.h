#pragma once

#include "directcdi/Device.h"

#include "CdiGraphics.h"
#include "cdi/cdi_blitter.h"
#include "kz/Vector.h"

#include <map>
#include <string>

namespace DirectCDI {

// The hardware blitter ("/dev/vaz/blitter"). Each operation turns graphics
// objects and rectangles into one parameter block and either sends it at
// once or copies it into the queue, which dispatchQueue() sends as one list.
// It also answers the platform's questions that decide between hardware
// and software drawing.
//
// Threads: any. The device lock serialises single operations and queue
// appends; enableQueue, dispatchQueue and clearQueues take no lock, so a
// batch is opened, filled and dispatched by one caller at a time.
class Blitter : public Device
{
public:
    typedef BlitterParams_cdi blit_params_t;

    struct BlitterResizeCapability {
        uint32_t maxHorizontalEnlargement;
        uint32_t maxHorizontalReduction;
        uint32_t maxVerticalEnlargement;
        uint32_t maxVerticalReduction;
    };

    Blitter();
    ~Blitter() override;   // clears the queue

    // The last argument asks for queuing instead of sending.
    bool fillArea(Graphics* dst, const Rectangle& rect, uint32_t colour, bool queue);
    bool copyArea(const Graphics* src, const Rectangle& srcRect, Graphics* dst, uint32_t dstX,
                  uint32_t dstY, bool queue);
    bool resizeArea(const Graphics* src, const Rectangle& srcRect, Graphics* dst,
                    const Rectangle& dstRect, bool queue);
    bool shadeArea(const Graphics* dst, const Rectangle& rect, uint32_t colour, uint32_t rule,
                   bool queue);
    bool blendArea(const Graphics* src, const Rectangle& srcRect, Graphics* dst, uint32_t dstX,
                   uint32_t dstY, uint32_t rule, bool queue);
    bool resizeAndBlendArea(const Graphics* src, const Rectangle& srcRect, Graphics* dst,
                            const Rectangle& dstRect, uint32_t rule, uint8_t globalBlending,
                            bool queue);
    bool multiSourceBlendArea(const Graphics* src1, const Rectangle& rect1, const Graphics* src2,
                              const Rectangle& rect2, Graphics* dst, uint32_t dstX, uint32_t dstY,
                              uint32_t colour, uint32_t selection, uint32_t rule, bool queue);
    // Always sent at once, also while a batch is open.
    bool colorKeyResizeArea(const Graphics* src, const Rectangle& srcRect, Graphics* dst,
                            const Rectangle& dstRect, uint32_t colourKey, uint32_t action,
                            uint32_t colour);

    bool enableQueue();
    bool dispatchQueue();      // sends the queue and always empties it
    void clearQueues();
    bool isQueueEnabled() const { return mQueueEnabled; }
    unsigned getQueueSize() const { return mQueuedOperations.size(); }

    int getCopyBlitPixelThreshold() const;
    int getFillBlitPixelThreshold() const;
    bool hasCLUT8Support() const;
    bool hasOnlyColorKeyTransparent() const;
    bool getScalingLimits(uint32_t width, uint32_t height, BlitterResizeCapability& caps);

    void printBlitInfo(BlitterOperation_cdi operation);

private:
    bool setBuffer(BlitterBuffer_cdi* slot, const Graphics* graphics);
    bool operation(uint32_t type, blit_params_t& params, bool queue);

    bool mQueueEnabled;
    Tolvane::vector<BlitterOperation_cdi> mQueuedOperations;
    Tolvane::vector<blit_params_t*> mQueuedParams;   // owned
    std::map<uint32_t, std::string> mOperationNames;
};

} // namespace DirectCDI

#pragma once

#include "CdiGraphics.h"

#include "kz/Mutex.h"

namespace DirectCDI {

class Surface;

// An I-frame surface as a graphics object: the I-frame decoder draws into
// it once attached; the processor never does (no buffer, no colour table).
// It keeps its own pixel format, picked by the presentation manager from
// what the surface supports.
//
// Threads: any; operations hold the object's lock.
class IFrameGraphics : public Graphics
{
public:
    explicit IFrameGraphics(Surface* surface);   // borrowed
    ~IFrameGraphics() override;

    bool configure(uint32_t width, uint32_t height, uint32_t format) override;
    bool update() override { return false; }
    uint32_t getWidth() override;
    uint32_t getHeight() override;
    uint32_t getPitch() override;
    uint32_t getBPP() override;
    uint32_t getFormat() override;
    bool setFormat(uint32_t format) override;
    uint32_t getCLUTFormat() override { return 0; }
    bool setCLUTFormat(uint32_t) override { return false; }
    void* getBuffer() override { return nullptr; }
    uint32_t* getCLUT() override { return nullptr; }
    bool setCLUT(uint32_t, Tolvane::vector<unsigned int>&) override { return false; }
    int getType() override { return kGraphicsIFrame; }

    bool isDecoderAttached() override;
    bool attachDecoder(const char* path) override;

    Surface* getSurface() const { return mSurface; }

private:
    Surface* mSurface;
    uint32_t mFormat;
    Tolvane::Mutex mLock;
    bool mDecoderAttached;
};

} // namespace DirectCDI

#pragma once

#include "CdiGraphicsSource.h"
#include "kz/Vector.h"

namespace Tolvane {
class BestFitAllocator;
}

namespace DirectCDI {

class AudioMixer;
class Blender;
class Blitter;
class CDIManager;
class IFrameGraphics;
class Surface;

// The surfaces by index: 1 the HD graphics plane, 2 its back buffer (only
// with double buffering), 3 the SD plane, 0 the video.
enum Surfaces { kSurface0 = 0, kSurface1 = 1, kSurface2 = 2, kSurface3 = 3 };
// Blender 1 composes the HD picture and always exists; blender 0 the SD
// picture, absent on model "Q610".
enum Blenders { kBlender0 = 0, kBlender1 = 1 };

// The presentation manager: owns the display surfaces, the I-frame
// surfaces, the blenders, the hardware blitter and the audio mixer, and
// hands out graphics objects over them: on-screen planes, off-screen buffers
// in its 90 MiB of contiguous memory, and I-frame surfaces.
//
// Threads: no lock of its own; each device and graphics object serialises
// itself. The I-frame list changes in getIFrameGraphics and releaseGraphics,
// which their callers keep from running at the same time.
class Presentation : public GraphicsSource
{
public:
    struct IFrameGraphicsAvailable {
        IFrameGraphics* graphics;   // owned
        Surface* surface;           // owned
        bool available;
    };

    explicit Presentation(CDIManager* owner);
    ~Presentation() override;

    Presentation(const Presentation&) = delete;
    Presentation& operator=(const Presentation&) = delete;

    // A missing or failing device destroys everything and answers false;
    // then the I-frame surfaces that open are taken.
    bool open();
    bool initialize();

    Graphics* getOnscreenGraphics(Surfaces id);          // new; null for no such surface
    Graphics* getOffscreenGraphics() override;           // new, not yet configured
    Graphics* getIFrameGraphics() override;              // the first free one, or null
    bool releaseGraphics(Graphics* graphics) override;
    bool isBigEndianPlatform() override;
    bool copyArea(const Graphics* src, const Rectangle& srcRect, Graphics* dst, uint32_t dstX,
                  uint32_t dstY) override;

    Blender* getBlender(Blenders id);
    bool isBlenderSupported(Blenders id);
    bool hasMaxRes720p();

    Tolvane::BestFitAllocator* getAllocator() const { return mAllocator; }   // null before initialize
    Blitter* getBlitter() const { return mBlitter; }
    AudioMixer* getAudioMixer() const { return mAudioMixer; }
    Surface* getSurface(Surfaces id) const;
    unsigned getIFrameCount() const { return mIFrameCount; }

private:
    void destroy();
    bool initializeDisplay(uint32_t format);

    CDIManager* mOwner;
    Tolvane::BestFitAllocator* mAllocator;
    Surface* mSurface1;
    Surface* mSurface2;
    Surface* mSurface3;
    Surface* mSurface0;
    Tolvane::vector<IFrameGraphicsAvailable> mIFrames;
    unsigned mIFrameCount;                  // entries handed out; 0 when no format fits
    Blender* mBlender0;
    Blender* mBlender1;
    Blitter* mBlitter;
    AudioMixer* mAudioMixer;
};

} // namespace DirectCDI

/*
 * Builds and owns the display, blending, blitting and mixing devices and lends out graphics
 * objects over them. The order is construction, open(), then initialize(): the constructor makes
 * the device objects, open() opens their nodes and collects the I-frame surfaces, and initialize()
 * sets up the contiguous memory, the planes, the I-frame format and the audio connections.
 * On-screen and off-screen graphics are made anew for each request and deleted on release, while
 * I-frame graphics come from a fixed pool and are only marked free again. The platform settings
 * decide which optional devices take part.
 */
#include "directcdi/presentation/Presentation.h"

#include "directcdi/CDIManager.h"
#include "directcdi/ContigMem.h"
#include "directcdi/Peripherals.h"
#include "directcdi/backend/AudioMixer.h"
#include "directcdi/backend/AudioOutput.h"
#include "directcdi/backend/Backend.h"
#include "directcdi/backend/SPDIF.h"
#include "directcdi/decode/AudioDecoder.h"
#include "directcdi/decode/Decode.h"
#include "directcdi/presentation/Blender.h"
#include "directcdi/presentation/Blitter.h"
#include "directcdi/presentation/IFrameGraphics.h"
#include "directcdi/presentation/OffscreenGraphics.h"
#include "directcdi/presentation/OnscreenGraphics.h"
#include "directcdi/presentation/Surface.h"

#include "kz/BestFitAllocator.h"
#include "kz/Log.h"
#include "platform/Q600BcmPlatformSettings.h"

#include <fcntl.h>

KZ_LOG_MODULE()

namespace DirectCDI {

namespace {

Tolvane::Q600BcmPlatformSettings gPlatform;

constexpr size_t kContigMemSize = 0x5A00000;   // 90 MiB for off-screen buffers
constexpr size_t kAllocatorGranule = 128;
constexpr uint32_t kPlaneWidth = 720;
constexpr uint32_t kPlaneHeight = 480;
// Indexes 0 to 3 are the fixed surfaces of the Surfaces enum, so the search for I-frame surfaces
// starts after them.
constexpr int kFirstIFrameSurface = 4;

ContigMem* contigMemOf(CDIManager* owner)
{
    Peripherals* peripherals = owner ? owner->getPeripherals() : nullptr;
    return peripherals ? peripherals->getContigMem() : nullptr;
}

} // namespace

// Creates the objects without opening a node. Surface 2 and blender 0 stay null where the platform
// lacks them, which later code relies on when it tests those pointers.
Presentation::Presentation(CDIManager* owner)
    : mOwner(owner),
      mAllocator(nullptr),
      mSurface1(new Surface()),
      mSurface2(gPlatform.supportsDoubleBuffering() ? new Surface() : nullptr),
      mSurface3(new Surface()),
      mSurface0(new Surface()),
      mIFrames(4),
      mIFrameCount(0),
      mBlender0(nullptr),
      mBlender1(new Blender()),
      mBlitter(new Blitter()),
      mAudioMixer(new AudioMixer())
{
    if (isBlenderSupported(kBlender0))
        mBlender0 = new Blender();
}

Presentation::~Presentation()
{
    destroy();
    mOwner = nullptr;
}

// Serves both a failed open() and the destructor, so each pointer is nulled and a second run finds
// nothing to delete. After a failed open() the devices are gone for good, and another open() on
// the same object fails at its first null test.
void Presentation::destroy()
{
    for (IFrameGraphicsAvailable& entry : mIFrames) {
        // The graphics object goes before the surface it was built on.
        delete entry.graphics;
        delete entry.surface;
    }
    mIFrames.clear();
    mIFrameCount = 0;
    delete mAudioMixer;
    mAudioMixer = nullptr;
    delete mBlitter;
    mBlitter = nullptr;
    delete mBlender1;
    mBlender1 = nullptr;
    delete mBlender0;
    mBlender0 = nullptr;
    delete mSurface0;
    mSurface0 = nullptr;
    delete mSurface1;
    mSurface1 = nullptr;
    delete mSurface2;
    mSurface2 = nullptr;
    delete mSurface3;
    mSurface3 = nullptr;
    delete mAllocator;
    mAllocator = nullptr;
}

bool Presentation::open()
{
    // The chain stops at the first device that fails, so later ones are not opened. Blender 0 and
    // surface 2 are required only where the platform has them.
    bool opened = mSurface1 && mSurface1->open(1, O_RDWR) && mSurface3 && mSurface3->open(3, O_RDWR) &&
                  mSurface0 && mSurface0->open(0, O_RDWR);
    if (opened && isBlenderSupported(kBlender0))
        opened = mBlender0 && mBlender0->open(0, O_RDWR);
    opened = opened && mBlender1 && mBlender1->open(1, O_RDWR) && mBlitter && mBlitter->open(-1, O_RDWR) &&
             mAudioMixer && mAudioMixer->open(0, O_RDWR);
    if (opened && gPlatform.supportsDoubleBuffering())
        opened = mSurface2 && mSurface2->open(2, O_RDWR);
    if (!opened) {
        KZ_LOG(1, "Couldn't open Presentation");
        destroy();
        return false;
    }
    // Takes surfaces from index 4 upwards until one does not open; that is the normal end, not an
    // error. With 4 and 5 present and 6 missing, the pool has two entries and 7 is not tried.
    for (int index = kFirstIFrameSurface;; ++index) {
        Surface* surface = new Surface();
        if (!surface->open(index, O_RDWR)) {
            delete surface;
            break;
        }
        mIFrames.push_back(IFrameGraphicsAvailable{new IFrameGraphics(surface), surface, true});
    }
    mIFrameCount = mIFrames.size();
    return true;
}

// Gives both graphics planes, and the back buffer if there is one, the same 720 by 480 size and
// format. Surface 0, the video, is not configured here.
bool Presentation::initializeDisplay(uint32_t format)
{
    if (!mSurface1 || !mSurface1->configure(kPlaneWidth, kPlaneHeight, format) || !mSurface3 ||
        !mSurface3->configure(kPlaneWidth, kPlaneHeight, format))
        return false;
    if (isBlenderSupported(kBlender0) && (!mBlender0 || !mBlender0->initialize()))
        return false;
    if (mSurface2 && !mSurface2->configure(kPlaneWidth, kPlaneHeight, format))
        return false;
    return true;
}

bool Presentation::initialize()
{
    ContigMem* contig = contigMemOf(mOwner);
    if (!contig || !contig->configure(kContigMemSize, true)) {
        KZ_LOG(1, "Unable to configure contig mem");
        return false;
    }
    // The allocator manages the block that configure() has just set up, so it is built after it.
    // Off-screen graphics take this pointer when they are created and must not outlive the
    // allocator.
    delete mAllocator;
    mAllocator = new Tolvane::BestFitAllocator(contig->getAddress(), contig->getLength(), kAllocatorGranule);

    // The planes' pixel format follows the platform's byte order; both choices take 4 bytes per
    // pixel.
    const uint32_t format = isBigEndianPlatform() ? kGraphicsFormat0x4000 : kGraphicsFormat0x200000;
    if (!initializeDisplay(format)) {
        KZ_LOG(1, "Couldn't initialize Presentation");
        delete mAllocator;
        mAllocator = nullptr;
        return false;
    }
    if (mBlender1)
        mBlender1->initialize();

    if (!mIFrames.empty()) {
        SurfaceCaps_cdi caps{};
        uint32_t picked = 0;
        // The first surface's capabilities decide for the whole pool. The candidates are in order
        // of preference, not of value: a mask of 0x12 lacks 0x800 and 0x1000 and has both 0x10 and
        // 0x2, so 0x10 is picked.
        if (mIFrames[0].surface->getSurfaceCapsEx(caps)) {
            for (uint32_t candidate : {0x800u, 0x1000u, 0x10u, 0x2u}) {
                if (caps.formats & candidate) {
                    picked = candidate;
                    break;
                }
            }
        }
        if (picked == 0) {
            KZ_LOG(1,
                   "Couldn't pick a pixel format for the iframe surface.  Iframe decoding unavailable "
                   "[0x%08x]. IFrame decoding unavailable.",
                   caps.formats);
            // A zero count makes getIFrameGraphics() answer null, while the entries stay in
            // mIFrames for destroy() to delete. Initialisation goes on without I-frames.
            mIFrameCount = 0;
        } else {
            for (IFrameGraphicsAvailable& entry : mIFrames)
                entry.graphics->setFormat(picked);
        }
    }

    Backend* backend = mOwner ? mOwner->getBackend() : nullptr;
    // A box with digital outputs alone has no analogue audio output to attach, so the mixer goes
    // straight to the S/PDIF formatter below.
    if (!gPlatform.hasOnlyDigitalOutputs()) {
        AudioOutput* output = backend ? backend->getAudioOutput() : nullptr;
        if (!output || !output->attach(mAudioMixer)) {
            KZ_LOG(1, "Couldn't attach Presentation to Backend");
            return false;
        }
    }
    SPDIF* spdif = backend ? backend->getSPDIF() : nullptr;
    Decode* decode = mOwner ? mOwner->getDecode() : nullptr;
    const Device* decoder = decode ? decode->getAudioDecoder() : nullptr;
    SPDIFAudioConfiguration mode{SPDIF_FORMAT_PCM, 1};
    // The order matters: the formatter gets its sources, then PCM mode, and is unmuted last, once
    // both are in place. The decoder may be null here; the mixer is then the one source.
    if (!spdif || !spdif->attach(decoder, mAudioMixer) || !spdif->setAudioMode(mode) || !spdif->mute(false)) {
        KZ_LOG(1, "Couldn't attach Presentation to Backend");
        return false;
    }
    return true;
}

Surface* Presentation::getSurface(Surfaces id) const
{
    switch (id) {
    case kSurface0: return mSurface0;
    case kSurface1: return mSurface1;
    case kSurface2: return mSurface2;
    case kSurface3: return mSurface3;
    }
    return nullptr;
}

// Each call makes a new view, so several can share one surface. Releasing a view leaves the
// surface open.
Graphics* Presentation::getOnscreenGraphics(Surfaces id)
{
    Surface* surface = getSurface(id);
    return surface ? new OnscreenGraphics(surface) : nullptr;
}

// Before initialize() the allocator is null, and configure() on the new object then fails.
Graphics* Presentation::getOffscreenGraphics()
{
    return new OffscreenGraphics(mAllocator, contigMemOf(mOwner));
}

Graphics* Presentation::getIFrameGraphics()
{
    for (unsigned i = 0; i < mIFrameCount; ++i) {
        if (mIFrames[i].available) {
            mIFrames[i].available = false;
            return mIFrames[i].graphics;
        }
    }
    return nullptr;
}

// Takes back what the three getters hand out. The type decides: I-frame graphics belong to the
// pool and are marked free, anything else is deleted and its pointer is dead afterwards.
bool Presentation::releaseGraphics(Graphics* graphics)
{
    if (!graphics) {
        KZ_LOG(2, "Tried to release graphics interface with a NULL pointer");
        return false;
    }
    if (graphics->getType() != kGraphicsIFrame) {
        delete graphics;
        return true;
    }
    for (unsigned i = 0; i < mIFrameCount; ++i) {
        if (mIFrames[i].graphics == graphics) {
            // A second release of the same I-frame graphics is refused, as the entry may be handed
            // out again at any time.
            if (mIFrames[i].available) {
                KZ_LOG(1, "Tried to release a IFrame graphics that was not in use.");
                return false;
            }
            mIFrames[i].available = true;
            return true;
        }
    }
    KZ_LOG(1, "Tried to release an invalid graphics pointer");
    return false;
}

bool Presentation::isBigEndianPlatform()
{
    return gPlatform.hasBigEndianGraphicsByteOrder();
}

bool Presentation::copyArea(const Graphics* src, const Rectangle& srcRect, Graphics* dst, uint32_t dstX,
                            uint32_t dstY)
{
    return mBlitter && mBlitter->copyArea(src, srcRect, dst, dstX, dstY, false);
}

Blender* Presentation::getBlender(Blenders id)
{
    switch (id) {
    case kBlender0: return mBlender0;
    case kBlender1: return mBlender1;
    }
    KZ_LOG(2, "Unknown blender id");
    return nullptr;
}

bool Presentation::isBlenderSupported(Blenders id)
{
    switch (id) {
    case kBlender0: return gPlatform.getModel() != "Q610";
    case kBlender1: return true;
    }
    KZ_LOG(2, "Unknown blender id");
    return false;
}

bool Presentation::hasMaxRes720p()
{
    return gPlatform.hasMaxRes720p();
}

} // namespace DirectCDI

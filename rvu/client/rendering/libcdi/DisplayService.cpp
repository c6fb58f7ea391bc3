/*
 * Sets up the display planes, hands them out for drawing, presents them and decides through the
 * blenders' z-lists which are shown. Init must succeed first, as it fetches the presentation
 * objects that the other methods work through. With double buffering, update presents and swaps
 * the display and back planes, then posts updateZList to the service's own thread, which makes the
 * new display plane visible. mBufferReady is false between the two, and getDisplay and the next
 * update wait on it. mMutex guards the planes, the z-list and the frame count.
 */
#include "DisplayService.h"

#include "RenderingService.h"

#include "directcdi/CDIManager.h"
#include "directcdi/ContigMem.h"
#include "directcdi/Peripherals.h"
#include "directcdi/presentation/Blender.h"
#include "directcdi/presentation/Presentation.h"
#include "kz/BestFitAllocator.h"
#include "kz/EventAgent.h"
#include "kz/Log.h"
#include "platform/Q600BcmPlatformSettings.h"

#include <cassert>
#include <limits>

KZ_LOG_MODULE()

namespace pavo_rendering {

namespace {

// The constructor of DisplayService reads this object, so no service may be created during another
// source file's static initialisation, whose order relative to this one is not fixed.
Tolvane::Q600BcmPlatformSettings gPlatform;

constexpr uint32_t kSurfaceVideo = DirectCDI::kSurface0;
// With double buffering this and kSurfaceBackBuffer are only the starting roles: every update
// swaps them, and currentDisplaySurfaceLocked tells which surface is the display at the moment.
constexpr uint32_t kSurfaceDisplay = DirectCDI::kSurface1;
constexpr uint32_t kSurfaceBackBuffer = DirectCDI::kSurface2;
constexpr uint32_t kSurfaceSdDisplay = DirectCDI::kSurface3;
constexpr RectSize kSdSize{720, 480};
constexpr uint8_t kUnusedZListEntry = 255;
// The model whose only blender is the HD one.
const char* const kModelWithoutSdBlender = "Q610";

// A z-list as the blenders take it: bytes, last entry first, the role
// entries turned into surface numbers.
Tolvane::vector<unsigned char> blenderZList(const Tolvane::vector<uint32_t>& list,
                                            uint32_t displaySurface)
{
    Tolvane::vector<unsigned char> bytes;
    // Counting down this way ends correctly with an unsigned index and does nothing for an empty
    // list. A list of video then current display, with the display on surface 2, becomes the bytes
    // for surface 2 then surface 0. Other entries are narrowed to a byte, so they must be below
    // 256.
    for (unsigned i = list.size(); i-- > 0;) {
        const uint32_t entry = list[i];
        if (entry == kZListCurrentDisplay)
            bytes.push_back(static_cast<unsigned char>(displaySurface));
        else if (entry == kZListVideo)
            bytes.push_back(static_cast<unsigned char>(kSurfaceVideo));
        else
            bytes.push_back(static_cast<unsigned char>(entry));
    }
    return bytes;
}

// Where size_t has 64 bits, a plain cast would report 5 GiB as 1 GiB; this reports the largest
// 32-bit value instead.
uint32_t saturated(size_t value)
{
    return value > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                        : static_cast<uint32_t>(value);
}

} // namespace

// Does nothing for a plane whose setup failed, so update can call it without checking the buffer.
void DisplayService::DisplayBuffer::present() const
{
    DirectCDI::Graphics* graphics = mBuffer ? mBuffer->getGraphics() : nullptr;
    if (graphics)
        graphics->update();
}

DisplayService::DisplayService()
    : mRenderingService(nullptr),
      mOutputService(nullptr),
      mCDIManager(nullptr),
      mDecode(nullptr),
      mPresentation(nullptr),
      mDisplayOrigin{0, 0},
      mDisplaySize{0, 0},
      mMutex(true),
      mRui3DStructure(255),
      mZList(32),
      mBackgroundColor{0, 0, 0, 0},
      mFrameTracking(false),
      mFrameCount(0),
      mBufferReady(true),
      mDoubleBuffering(gPlatform.supportsDoubleBuffering())
{
    // Only the swap needs the thread. Without double buffering mThread stays null and updateZList
    // is never posted.
    if (mDoubleBuffering)
        mThread.reset(new Tolvane::EventThread("displayservice"));
}

DisplayService::~DisplayService()
{
    mRenderingService = nullptr;
    mOutputService = nullptr;
    mDisplay = nullptr;
    mBackBuffer = nullptr;
    if (mThread) {
        // Posted updateZList events carry this object as their receiver, so they are removed
        // before the thread ends and the members go away.
        mThread->removeAgentsByReceiver(this);
        mThread.reset();
    }
    mSdDisplay = nullptr;
}

// Stops at the first piece that is missing, leaving those already fetched in place. The display is
// configured last because creating the planes needs mPresentation.
bool DisplayService::Init(RenderingService* renderingService, IOutputService* outputService)
{
    if (!renderingService || !outputService) {
        KZ_LOG(0, "Rendering or Output Service is NULL");
        return false;
    }
    mRenderingService = renderingService;
    mOutputService = outputService;
    mCDIManager = renderingService->getCDIManager();
    if (!mCDIManager) {
        KZ_LOG(0, "CDI Manager is NULL");
        return false;
    }
    mDecode = mCDIManager->getDecode();
    if (!mDecode) {
        KZ_LOG(2, "Couldn't get Decode");
        return false;
    }
    mPresentation = mCDIManager->getPresentation();
    if (!mPresentation) {
        KZ_LOG(2, "Couldn't get Presentation");
        return false;
    }
    const RectSize size = outputService->getOutputSize();
    if (!configureDisplay(size, size, PixelFormatEnum::kPixelFormatARGB32)) {
        KZ_LOG(2, "Couldn't get display");
        return false;
    }
    return true;
}

// Returns an object even on failure, one with a null buffer but the right surface number. Callers
// must therefore check buffer(), not the pointer. It also means configureDisplay does not try a
// failed plane again, since it only creates those whose pointer is null.
Tolvane::SmartPtr<DisplayService::DisplayBuffer>
DisplayService::createCDIGraphicsBuffer(const RectSize& size, uint32_t surface)
{
    Tolvane::SmartPtr<GraphicsBuffer> buffer(new GraphicsBuffer());
    if (!mPresentation) {
        KZ_LOG(2, "Couldn't check platform endianness");
        return new DisplayBuffer(nullptr, surface);
    }
    const uint32_t format = mPresentation->isBigEndianPlatform()
                                ? DirectCDI::kGraphicsFormat0x4000
                                : DirectCDI::kGraphicsFormat0x200000;
    DirectCDI::Graphics* graphics =
        mPresentation->getOnscreenGraphics(static_cast<DirectCDI::Surfaces>(surface));
    if (!graphics || !graphics->configure(size.width, size.height, format)) {
        KZ_LOG(2, "Couldn't configure display for surface[%d]", int(surface));
        // The buffer has not taken the graphics object over yet, so it must be given back by hand
        // here. After InitDisplay has been called that is no longer this method's job.
        if (graphics)
            mPresentation->releaseGraphics(graphics);
        return new DisplayBuffer(nullptr, surface);
    }
    // From here the buffer owns the graphics object and gives it back.
    if (!buffer->InitDisplay(mPresentation, graphics)) {
        KZ_LOG(2, "Couldn't init display for surface[%d]", int(surface));
        return new DisplayBuffer(nullptr, surface);
    }
    return new DisplayBuffer(buffer.get(), surface);
}

// The planes take the output service's size, and canvas is only recorded as the display size.
// Existing planes are kept, so a second call neither resizes nor replaces them. True does not
// promise usable planes: one that could not be set up shows later as a null from getDisplay.
bool DisplayService::configureDisplay(const RectSize& canvas, const RectSize& display,
                                      PixelFormatEnum::PixelFormat format)
{
    (void)display;
    (void)format;
    Tolvane::AutoLock lock(mMutex);
    if (!mOutputService) {
        KZ_LOG(2, "Couldn't configure display: no output service");
        return false;
    }
    const RectSize size = mOutputService->getOutputSize();
    // The planes are cleared through the shared blitter.
    if (!mRenderingService || !mRenderingService->getBlitter())
        KZ_LOG(2, "Could not get blitter, displays may not be cleared.");
    if (mDoubleBuffering && !mBackBuffer)
        mBackBuffer = createCDIGraphicsBuffer(size, kSurfaceBackBuffer);
    if (!mDisplay)
        mDisplay = createCDIGraphicsBuffer(size, kSurfaceDisplay);
    // The SD plane is 720x480 whatever the output size is, and it is made with or without double
    // buffering.
    if (!mSdDisplay)
        mSdDisplay = createCDIGraphicsBuffer(kSdSize, kSurfaceSdDisplay);
    mDisplaySize = canvas;
    return true;
}

// The plane to draw the next frame on: the back plane with double buffering, the display itself
// otherwise. The swap in update changes the answer, so callers must ask again for each frame. The
// pointer is borrowed, and null if the plane has no buffer.
IGraphicsBuffer* DisplayService::getDisplay()
{
    Tolvane::AutoLock lock(mMutex);
    if (mDoubleBuffering) {
        // Right after a swap the back plane is the one still on screen. Waiting until updateZList
        // has run keeps the client from drawing on a visible plane.
        waitBufferReadyLocked();
        GraphicsBuffer* buffer = mBackBuffer ? mBackBuffer->buffer() : nullptr;
        if (!buffer)
            KZ_LOG(0, "Unable to get back buffer display");
        return buffer;
    }
    GraphicsBuffer* buffer = mDisplay ? mDisplay->buffer() : nullptr;
    if (!buffer)
        KZ_LOG(0, "Unable to get buffer display");
    return buffer;
}

IGraphicsBuffer* DisplayService::getSdDisplay()
{
    Tolvane::AutoLock lock(mMutex);
    return mSdDisplay ? mSdDisplay->buffer() : nullptr;
}

bool DisplayService::setDisplayPos(const Point& origin)
{
    Tolvane::AutoLock lock(mMutex);
    mDisplayOrigin = origin;
    return true;
}

// The caller must hold mMutex; the wait gives it up while sleeping, which lets updateZList take it
// and signal. The loop checks again after each wake-up because another thread may have swapped
// first. It must not run on the service's own thread, where the awaited updateZList would then
// never get its turn.
void DisplayService::waitBufferReadyLocked()
{
    while (!mBufferReady)
        mBufferReadyChanged.Wait(mMutex);
}

bool DisplayService::update(const Rect* rect)
{
    (void)rect;   // whole planes are presented
    Tolvane::AutoLock lock(mMutex);
    // Counts calls to update, before anything can fail, so a frame whose swap fails below is
    // counted too.
    if (mFrameTracking)
        ++mFrameCount;
    if (mDoubleBuffering && mBackBuffer)
        mBackBuffer->present();
    if (mDisplay)
        mDisplay->present();
    if (mSdDisplay)
        mSdDisplay->present();
    if (!mDoubleBuffering)
        return true;

    // At most one swap may be outstanding: a second update waits here until the previous one is on
    // screen.
    waitBufferReadyLocked();
    // With the display on surface 1 and the back plane on surface 2, the roles are exchanged, and
    // the next getDisplay returns the plane of surface 1. The local pointer keeps the drawn plane
    // referenced while the members are reassigned.
    Tolvane::SmartPtr<DisplayBuffer> drawn = mBackBuffer;
    mBackBuffer = mDisplay;
    mDisplay = drawn;
    if (!mDisplay || !mBackBuffer) {
        KZ_LOG(2, "mDisplay[%p] or mBackBuffer[%p] is NULL", (void*)mDisplay.get(),
               (void*)mBackBuffer.get());
        // No updateZList will follow this failed swap, so the flag is set and waiters are woken
        // here.
        mBufferReady = true;
        mBufferReadyChanged.Broadcast();
        return false;
    }
    KZ_LOG(7, "DisplaySurface[%d] BackBufferSurface[%d] RUIZlist.size[%d]", int(mDisplay->surface()),
           int(mBackBuffer->surface()), int(mZList.size()));
    // Cleared before the event is posted and under the lock that updateZList also takes, so the
    // handler cannot set it to true too early.
    mBufferReady = false;
    (new Tolvane::AsyncEventAgent0<DisplayService>(this, &DisplayService::updateZList))
        ->send(mThread.get());
    return true;
}

// The second half of update, on the service's thread: sends the stored z-list again with the
// display role now resolved to the swapped surface. Only the HD blender is touched, as the SD
// plane keeps its surface.
void DisplayService::updateZList()
{
    assert(mThread->isThreadCurrent());
    Tolvane::AutoLock lock(mMutex);
    DirectCDI::Blender* hd = mPresentation ? mPresentation->getBlender(DirectCDI::kBlender1) : nullptr;
    if (!hd || !hd->setZList(blenderZList(mZList, currentDisplaySurfaceLocked())))
        KZ_LOG(2, "Couldn't show display surface[%d]", int(currentDisplaySurfaceLocked()));
    // Ready also after a failure: a waiting client must not hang on it.
    mBufferReady = true;
    mBufferReadyChanged.Broadcast();
}

// The caller must hold mMutex, because update exchanges mDisplay under it.
uint32_t DisplayService::currentDisplaySurfaceLocked() const
{
    if (mDoubleBuffering && mDisplay)
        return mDisplay->surface();
    return kSurfaceDisplay;
}

bool DisplayService::setZList(const Tolvane::vector<uint32_t>& list)
{
    Tolvane::AutoLock lock(mMutex);
    // Stored for updateZList, which sends it again after every swap. It is kept even if the
    // blender refuses it below.
    if (mDoubleBuffering)
        mZList = list;
    DirectCDI::Blender* hd = mPresentation ? mPresentation->getBlender(DirectCDI::kBlender1) : nullptr;
    if (!hd) {
        KZ_LOG(2, "Couldn't set ZList: no HD blender");
        return false;
    }
    const bool hdSet = hd->setZList(blenderZList(list, currentDisplaySurfaceLocked()));
    // A platform without the SD blender is not an error; the HD result alone then counts.
    if (!mPresentation->isBlenderSupported(DirectCDI::kBlender0))
        return hdSet;
    DirectCDI::Blender* sd = mPresentation->getBlender(DirectCDI::kBlender0);
    // The same list serves both blenders, but here the current-display role means the SD plane.
    // This is tried even if the HD blender refused.
    const bool sdSet = sd && sd->setZList(blenderZList(list, kSurfaceSdDisplay));
    return hdSet && sdSet;
}

// The inverse of blenderZList: reads the bytes last to first and turns surface numbers back into
// roles. With the display on surface 2, the bytes surface 2, 255, surface 0 give video then
// current display. On failure the caller's list is left as it was. A successful read also presents
// the display and SD planes.
bool DisplayService::getZList(Tolvane::vector<uint32_t>& list)
{
    Tolvane::AutoLock lock(mMutex);
    DirectCDI::Blender* hd = mPresentation ? mPresentation->getBlender(DirectCDI::kBlender1) : nullptr;
    Tolvane::vector<unsigned char> bytes;
    if (!hd || !hd->getZList(bytes)) {
        KZ_LOG(2, "Couldn't get ZList");
        return false;
    }
    const uint32_t displaySurface = currentDisplaySurfaceLocked();
    list.clear();
    for (unsigned i = bytes.size(); i-- > 0;) {
        const unsigned char entry = bytes[i];
        if (entry == kUnusedZListEntry)
            continue;
        if (entry == displaySurface)
            list.push_back(kZListCurrentDisplay);
        else if (entry == kSurfaceVideo)
            list.push_back(kZListVideo);
        else
            list.push_back(entry);
    }
    if (mDisplay)
        mDisplay->present();
    if (mSdDisplay)
        mSdDisplay->present();
    return true;
}

bool DisplayService::setBackgroundColor(Color color)
{
    Tolvane::AutoLock lock(mMutex);
    if (!mPresentation) {
        KZ_LOG(2, "Couldn't set background colour: no presentation");
        return false;
    }
    const uint32_t value = uint32_t(color.alpha) << 24 | uint32_t(color.red) << 16 |
                           uint32_t(color.green) << 8 | color.blue;
    bool ok = true;
    for (DirectCDI::Blenders id : {DirectCDI::kBlender0, DirectCDI::kBlender1}) {
        if (!mPresentation->isBlenderSupported(id))
            continue;
        DirectCDI::Blender* blender = mPresentation->getBlender(id);
        // ok comes last in the expression so that the second blender is still given the colour
        // after the first has failed.
        ok = blender && blender->setBackgroundColor(value) && ok;
    }
    // Recorded only when every supported blender took it, so after a partial failure
    // getBackgroundColor still returns the previous colour.
    if (ok)
        mBackgroundColor = color;
    return ok;
}

Color DisplayService::getBackgroundColor()
{
    Tolvane::AutoLock lock(mMutex);
    return mBackgroundColor;
}

// The buffer is returned with no reference counted yet, so the caller must put it in a SmartPtr,
// as the blitter does with its intermediate buffers.
IGraphicsBuffer* DisplayService::allocateGfxBuffer(const RectSize& size,
                                                   PixelFormatEnum::PixelFormat format)
{
    GraphicsBuffer* buffer = new GraphicsBuffer();
    if (!buffer->InitMemory(mPresentation, size, format)) {
        KZ_LOG(2, "Could not initialize graphics buffer");
        Tolvane::SmartPtr<GraphicsBuffer> discard(buffer);   // counted from 0: this ends it
        return nullptr;
    }
    return buffer;
}

// A count of 0 and a platform without vertical sync waiting both return true at once, so success
// does not prove that any time has passed.
bool DisplayService::waitVSync(int count)
{
    if (count == 0 || !gPlatform.supportsWaitVSync())
        return true;
    const DirectCDI::Blenders id = gPlatform.getModel() == kModelWithoutSdBlender
                                       ? DirectCDI::kBlender1
                                       : DirectCDI::kBlender0;
    // Not under the service's lock: the wait must not hold up drawing.
    DirectCDI::Blender* blender = mPresentation ? mPresentation->getBlender(id) : nullptr;
    if (!blender || !blender->waitVSync(count)) {
        KZ_LOG(2, "Could not wait for vertical sync");
        return false;
    }
    return true;
}

bool DisplayService::getGraphicsCapabilities(uint32_t& blitOps, uint32_t& clutClutBlits,
                                             uint32_t& videoInputFormats,
                                             uint32_t& videoDisplayFormats,
                                             uint32_t& videoStreamCount, uint32_t& clutDestBlits,
                                             std::string& structures3D, bool& setZListSupported)
{
    blitOps = 127;
    clutClutBlits = 10;
    videoInputFormats = uint32_t(gPlatform.getSupportedResolutions());
    videoDisplayFormats = uint32_t(gPlatform.getSupportedResolutions());
    videoStreamCount = 1;
    clutDestBlits = 14;
    setZListSupported = true;
    Capabilities3D caps;
    // Without an output service the 3D structures come from a default-constructed caps, and the
    // call still succeeds.
    if (mOutputService)
        mOutputService->getCapabilities3D(&caps);
    structures3D = caps.structures;
    return true;
}

// The total is the length of the contiguous memory and the free figure comes from the
// presentation's allocator, so both must be there. On failure neither output is written.
bool DisplayService::getGraphicsMemoryInfo(uint32_t& total, uint32_t& free)
{
    Tolvane::BestFitAllocator* allocator = mPresentation ? mPresentation->getAllocator() : nullptr;
    DirectCDI::Peripherals* peripherals = mCDIManager ? mCDIManager->getPeripherals() : nullptr;
    DirectCDI::ContigMem* memory = peripherals ? peripherals->getContigMem() : nullptr;
    if (!allocator || !memory) {
        KZ_LOG(2, "Couldn't get graphics memory info: no graphics memory");
        return false;
    }
    total = saturated(memory->getLength());
    free = saturated(allocator->getFreeSpace());
    return true;
}

void DisplayService::setRui3DStructure(uint32_t structure)
{
    Tolvane::AutoLock lock(mMutex);
    mRui3DStructure = structure;
}

void DisplayService::startFrameTracking()
{
    Tolvane::AutoLock lock(mMutex);
    // Every start begins again from zero, even if tracking was already on.
    mFrameCount = 0;
    mFrameTracking = true;
}

// The count is not cleared, so stopping twice returns the same number: start, three updates and
// stop give 3, and so does another stop.
uint32_t DisplayService::stopFrameTracking()
{
    Tolvane::AutoLock lock(mMutex);
    mFrameTracking = false;
    return mFrameCount;
}

} // namespace pavo_rendering

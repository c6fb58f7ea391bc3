/*
 * Places the video picture on the screen, hides it on request and follows the parameters of the
 * running stream. Window requests become fractions of the source or screen, go to the presentation
 * surface and are remembered in mWindows once the surface has taken them. The video decoder
 * reports stream changes through handleParamsChange, which stores the parameters, passes them to
 * the HDMI device, the output service and the listeners, and then works out the window again.
 * Devices are reachable between init and detach; outside that span the lookups give null and the
 * calls that need a device fail. One mutex guards the state and stays held while listeners run; it
 * has to be recursive, since locked methods call others that lock again.
 */
#include "VideoService.h"

#include "IOutputService.h"
#include "OutputService.h"
#include "RenderingService.h"

#include "directcdi/CDIManager.h"
#include "directcdi/backend/Backend.h"
#include "directcdi/backend/DVIHDMI.h"
#include "directcdi/decode/Decode.h"
#include "directcdi/decode/VideoDecoder.h"
#include "directcdi/presentation/Presentation.h"
#include "directcdi/presentation/Surface.h"
#include "kz/Log.h"

#include <cstring>

KZ_LOG_MODULE()

namespace pavo_rendering {

namespace {

// Window values are fractions of the whole source or screen in these units.
constexpr uint32_t kWhole = 32767;
// With kThreeQuarters the sum is exact: 4096 + 24575 + 4096 = 32767, so both bars are equally
// wide. Change one and the other must follow.
constexpr uint32_t kQuarter = 4096;               // an eighth of the whole on each side
constexpr uint32_t kThreeQuarters = 24575;

const SurfaceWindow_cdi kWholeWindow{1, 0, 0, kWhole, kWhole};
const SurfaceWindow_cdi kBarsAboveAndBelow{1, 0, kQuarter, kWhole, kThreeQuarters};
const SurfaceWindow_cdi kBarsLeftAndRight{1, kQuarter, 0, kThreeQuarters, kWhole};

// Compared field by field, so padding bytes in the device structure can't make equal windows look
// different.
bool sameWindow(const SurfaceWindow_cdi& a, const SurfaceWindow_cdi& b)
{
    return a.enable == b.enable && a.x == b.x && a.y == b.y && a.width == b.width &&
           a.height == b.height;
}

bool sameWindows(const SurfaceWindows_cdi& a, const SurfaceWindows_cdi& b)
{
    return sameWindow(a.source, b.source) && sameWindow(a.destination, b.destination);
}

// Pixels to 1/32767 units, rounded to nearest. Wide arithmetic: a caller's
// rectangle may be anywhere in 32 bits.
uint32_t toUnits(int64_t pixels, uint32_t size)
{
    // size is a divisor and must not be 0; configureVideoWindow makes sure of that for both
    // rectangles. Example: 960 of 1920 pixels gives (960 * 32767 + 960) / 1920 = 16384.
    return static_cast<uint32_t>((pixels * kWhole + size / 2) / size);
}

// A size of 0 stands for the whole extent. That matters for the source rectangle, where a caller
// may leave the size open; configureVideoWindow turns down an empty destination before it gets
// here.
uint32_t sizeToUnits(uint32_t pixels, uint32_t size)
{
    return pixels == 0 ? kWhole : toUnits(pixels, size);
}

// The way back from toUnits, also rounded to nearest: 16384 units of 1920 pixels give 960 again. A
// size of 0 yields 0, so this may be used before the stream size is known.
uint32_t toPixels(uint32_t units, uint32_t size)
{
    return static_cast<uint32_t>((static_cast<uint64_t>(units) * size + kWhole / 2) / kWhole);
}

// For log lines; a value without a case prints as "unknown".
const char* resolutionName(VideoResolution resolution)
{
    switch (resolution) {
    case kVideoResolution_480i: return "480i";
    case kVideoResolution_480p: return "480p";
    case kVideoResolution_720p: return "720p";
    case kVideoResolution_1080i: return "1080i";
    case kVideoResolution_1080p: return "1080p";
    case kVideoResolution_2160p: return "2160p";
    default: return "unknown";
    }
}

// Everything but the auxiliary type is logged as primary.
const char* contentName(ContentTypes type)
{
    return type == kContentTypeAuxiliary ? "AUXILIARY" : "PRIMARY";
}

} // namespace

VideoService::VideoService()
    : mMutex(true),
      mRenderingService(nullptr),
      mBlindRequests(0),
      mWindows(),
      mAspectRatio(kAspectRatio_4_3),
      mScreenFormat(kScreenFormatFull),
      mFullscreen(true),
      mProvisional(false),
      mProvisionalDst(),
      mProvisionalSrc(),
      mListeners(32),
      mResolutionListener(nullptr),
      mStream(),
      mContentType(kContentTypePrimary)
{
    // Sets the stream to "size unknown, 4:3, interlaced". With mAspectRatio also starting at 4:3,
    // the first configureFullscreen finds no mismatch and uses the whole source and screen.
    resetStreamParams();
}

VideoService::~VideoService()
{
    Tolvane::AutoLock lock(mMutex);
    mListeners.clear();
}

bool VideoService::init(RenderingService* service)
{
    // Checked before anything is stored, so a refused service leaves the object as it was.
    if (!service) {
        KZ_LOG(0, "Rendering Service is NULL");
        return false;
    }
    if (!service->getCDIManager()) {
        KZ_LOG(0, "CDI Manager is NULL");
        return false;
    }
    {
        // Must come before configureFullscreen, which finds the surface through mRenderingService.
        // The lock covers just the assignment.
        Tolvane::AutoLock lock(mMutex);
        mRenderingService = service;
    }
    if (!configureFullscreen()) {
        KZ_LOG(2, "Couldn't set video to fullscreen");
        return false;
    }
    // Registered last, when the window state is already set up, because parameter changes may
    // arrive from here on. A missing decoder doesn't fail init; there are then no parameter
    // events.
    if (DirectCDI::VideoDecoder* decoder = videoDecoder())
        decoder->setVideoParamsHandler(this);
    return true;
}

void VideoService::detach()
{
    // The handler is removed without holding the mutex across the call, so a handleParamsChange
    // under way can still take it and finish.
    if (DirectCDI::VideoDecoder* decoder = videoDecoder())
        decoder->setVideoParamsHandler(nullptr);
    // Waits for a parameter change that is running now.
    Tolvane::AutoLock lock(mMutex);
    // From here on the device lookups below return null, and window or blinding calls report
    // failure instead of reaching a device.
    mRenderingService = nullptr;
}

// ---------------------------------------------------------------------------
// Devices, reached through the rendering service each time

DirectCDI::Surface* VideoService::videoSurface()
{
    // Each link of the chain may be missing, so the result can be null and callers have to check
    // it. The other lookups below work the same way.
    Tolvane::AutoLock lock(mMutex);
    DirectCDI::Presentation* presentation = mRenderingService ? mRenderingService->getPresentation() : nullptr;
    return presentation ? presentation->getSurface(DirectCDI::kSurface0) : nullptr;
}

DirectCDI::VideoDecoder* VideoService::videoDecoder()
{
    Tolvane::AutoLock lock(mMutex);
    DirectCDI::Decode* decode = mRenderingService ? mRenderingService->getDecode() : nullptr;
    return decode ? decode->getVideoDecoder() : nullptr;
}

DirectCDI::DVIHDMI* VideoService::hdmi()
{
    Tolvane::AutoLock lock(mMutex);
    DirectCDI::CDIManager* cdi = mRenderingService ? mRenderingService->getCDIManager() : nullptr;
    DirectCDI::Backend* backend = cdi ? cdi->getBackend() : nullptr;
    return backend ? backend->getDVIHDMI() : nullptr;
}

IOutputService* VideoService::outputService()
{
    Tolvane::AutoLock lock(mMutex);
    return mRenderingService ? mRenderingService->getOutputService() : nullptr;
}

bool VideoService::outputSize(RectSize& size)
{
    IOutputService* output = outputService();
    if (!output) {
        KZ_LOG(2, "Couldn't get output size: no output service");
        return false;
    }
    size = output->getOutputSize();
    // A zero width or height counts as failure because the callers scale by this size, and
    // configureVideoWindow divides by it.
    if (size.width == 0 || size.height == 0) {
        KZ_LOG(2, "Couldn't get output size: %ux%u", size.width, size.height);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Windows

bool VideoService::getDisplaySettings(Rect& videoWindow, RectSize& streamSize, bool& progressive,
                                      RectSize& displaySize, Rect& sourceWindow, bool& blind)
{
    // Without an output size nothing is filled in and the caller's variables keep their values.
    RectSize output{0, 0};
    if (!outputSize(output))
        return false;
    // All values are read under one lock, so they belong to the same moment. The windows are kept
    // as fractions and turned back into pixels here: the destination against the output size, the
    // source against the stream size.
    Tolvane::AutoLock lock(mMutex);
    const SurfaceWindow_cdi& dst = mWindows.destination;
    videoWindow.x = static_cast<int32_t>(toPixels(dst.x, output.width));
    videoWindow.y = static_cast<int32_t>(toPixels(dst.y, output.height));
    videoWindow.width = toPixels(dst.width, output.width);
    videoWindow.height = toPixels(dst.height, output.height);
    streamSize = mStream.size;
    progressive = mStream.progressive;
    // The display size is reported as the coded stream size; the aspect ratio isn't worked in.
    // Before the first stream parameters both are 0x0, and the source window comes out as all
    // zeros.
    displaySize = mStream.size;
    const SurfaceWindow_cdi& src = mWindows.source;
    sourceWindow.x = static_cast<int32_t>(toPixels(src.x, mStream.size.width));
    sourceWindow.y = static_cast<int32_t>(toPixels(src.y, mStream.size.height));
    sourceWindow.width = toPixels(src.width, mStream.size.width);
    sourceWindow.height = toPixels(src.height, mStream.size.height);
    blind = mBlindRequests != 0;
    return true;
}

bool VideoService::setScreenFormat(ScreenFormats format)
{
    // Just remembered: the picture changes with the next configureFullscreen, for example when new
    // stream parameters arrive in fullscreen.
    Tolvane::AutoLock lock(mMutex);
    mScreenFormat = format;
    return true;
}

bool VideoService::setAspectRatio(AspectRatios ratio)
{
    Tolvane::AutoLock lock(mMutex);
    // Stored before the device is looked up, so the next configureFullscreen uses the new ratio
    // even if this call returns false. The windows themselves aren't recalculated here.
    mAspectRatio = ratio;
    DirectCDI::DVIHDMI* device = hdmi();
    if (!device) {
        KZ_LOG(2, "Couldn't pass the aspect ratio on: no HDMI output");
        return false;
    }
    return device->setAspectRatio(ratio);
}

bool VideoService::applyWindows(SurfaceWindows_cdi& windows, const char* failure)
{
    // Callers copy the windows to mWindows only after this succeeds, which keeps mWindows equal to
    // what the surface last accepted.
    DirectCDI::Surface* surface = videoSurface();
    if (!surface || !surface->setWindows(windows)) {
        KZ_LOG(2, "%s", failure);
        return false;
    }
    return true;
}

bool VideoService::configureFullscreen()
{
    Tolvane::AutoLock lock(mMutex);
    // Fullscreen replaces a window still waiting for stream parameters; otherwise the next
    // parameter change would bring that window back.
    mProvisional = false;
    SurfaceWindows_cdi windows;
    windows.source = kWholeWindow;
    windows.destination = kWholeWindow;

    // mAspectRatio is the screen's ratio. If the stream has the same one, the whole source fills
    // the whole screen and the format doesn't matter.
    if (mStream.aspectRatio != mAspectRatio) {
        switch (mScreenFormat) {
        // The whole picture is stretched over the whole screen, without bars or cropping.
        case kScreenFormatNormal:
        case kScreenFormatFull:
            break;
        // Shrinks the destination so the whole picture stays visible. A 16:9 stream on a 4:3
        // screen needs three quarters of the height, hence bars above and below; a 4:3 stream on a
        // 16:9 screen needs three quarters of the width.
        case kScreenFormatLetterbox:
            if (mAspectRatio == kAspectRatio_4_3)
                windows.destination = kBarsAboveAndBelow;
            else if (mAspectRatio == kAspectRatio_16_9)
                windows.destination = kBarsLeftAndRight;
            break;
        // Cuts the source instead and fills the screen. For a 16:9 stream on a 4:3 screen the
        // middle three quarters of the width are kept: 16 * 3/4 = 12, and 12:9 is 4:3.
        case kScreenFormatCrop:
            if (mAspectRatio == kAspectRatio_4_3)
                windows.source = kBarsLeftAndRight;
            else if (mAspectRatio == kAspectRatio_16_9)
                windows.source = kBarsAboveAndBelow;
            break;
        default:
            KZ_LOG(0, "mScreenFormat not set!");
            break;
        }
    }

    // Sent to the surface even when the windows equal mWindows, unlike in configureVideoWindow;
    // the comparison below decides only whether listeners are told.
    if (!applyWindows(windows, "Couldn't configure fullscreen"))
        return false;
    mFullscreen = true;
    if (!sameWindows(windows, mWindows)) {
        mWindows = windows;
        notifyVideoDisplaySettingsChanged();
    }
    return true;
}

bool VideoService::configureVideoWindow(Rect& dst, Rect src)
{
    // Must be refused here, since sizeToUnits would turn an empty destination into the whole
    // screen.
    if (dst.width == 0 || dst.height == 0) {
        KZ_LOG(2, "Skipping a configureVideoWindow because output width or height is 0");
        return false;
    }
    RectSize output{0, 0};
    if (!outputSize(output))
        return false;

    Tolvane::AutoLock lock(mMutex);
    // A new request replaces an older provisional one; the flag is set again below if the stream
    // size is still unknown.
    mProvisional = false;
    RectSize stream = mStream.size;
    if (stream.width == 0 || stream.height == 0) {
        KZ_LOG(5, "Make provisional change until actual stream params are available");
        mProvisional = true;
        // Set already here, not just at the end: handleParamsChange looks at mFullscreen first and
        // would otherwise skip the provisional window if applying it fails below.
        mFullscreen = false;
        // Kept in pixels, before dst is overwritten with units further down, so that
        // handleParamsChange can repeat the request with the real stream size.
        mProvisionalDst = dst;
        mProvisionalSrc = src;
        // Stands in for the stream size so that the source can be scaled without dividing by zero.
        stream = output;
    }

    SurfaceWindows_cdi windows;
    windows.source = {1, toUnits(src.x, stream.width), toUnits(src.y, stream.height),
                      sizeToUnits(src.width, stream.width), sizeToUnits(src.height, stream.height)};
    windows.destination = {1, toUnits(dst.x, output.width), toUnits(dst.y, output.height),
                           sizeToUnits(dst.width, output.width), sizeToUnits(dst.height, output.height)};
    // dst is also an output: the caller gets its rectangle back in 1/32767 units. On a 1920-pixel
    // screen an x of 960 returns as 16384, so the same variable can't be passed in again as
    // pixels.
    dst.x = static_cast<int32_t>(windows.destination.x);
    dst.y = static_cast<int32_t>(windows.destination.y);
    dst.width = windows.destination.width;
    dst.height = windows.destination.height;

    // Unchanged windows cost neither a device call nor a notification, yet the call still succeeds
    // and leaves fullscreen mode.
    if (!sameWindows(windows, mWindows)) {
        if (!applyWindows(windows, "Couldn't configure windowed window"))
            return false;
        mWindows = windows;
        notifyVideoDisplaySettingsChanged();
    }
    mFullscreen = false;
    return true;
}

bool VideoService::isFullscreen()
{
    Tolvane::AutoLock lock(mMutex);
    return mFullscreen;
}

// ---------------------------------------------------------------------------
// Blinding

std::string VideoService::blindNames(BlindOrigins mask)
{
    // Returned early because the last character is replaced below; with no names that would be the
    // opening bracket.
    if (mask == 0)
        return "[not blind]";
    std::string names = "[";
    // Tests one bit at a time, lowest first. Each name is followed by a bar, and the last bar
    // becomes the closing bracket: "[RUI|" ends as "[RUI]". Bits without a name appear in hex.
    for (unsigned bit = 0; bit < 32; ++bit) {
        const BlindOrigins origin = BlindOrigins(1) << bit;
        if (!(mask & origin))
            continue;
        switch (origin) {
        case kBlindOriginRUI: names += "RUI"; break;
        case kBlindOriginChannelChange: names += "ChannelChange"; break;
        case kBlindOriginHdmiVersionQuery: names += "HdmiVersionQuery"; break;
        default: {
            char hex[16];
            snprintf(hex, sizeof hex, "0x%x", origin);
            names += hex;
            break;
        }
        }
        names += "|";
    }
    names.back() = ']';
    return names;
}

bool VideoService::setBlindRequest(BlindOrigins origin)
{
    Tolvane::AutoLock lock(mMutex);
    // Each origin is one bit, not a count: asking twice from the same origin is undone by a single
    // clear. The video shows again when the last origin has cleared its bit.
    return changeBlindRequests("setBlindRequest", origin, mBlindRequests | origin);
}

bool VideoService::clearBlindRequest(BlindOrigins origin)
{
    Tolvane::AutoLock lock(mMutex);
    return changeBlindRequests("clearBlindRequest", origin, mBlindRequests & ~origin);
}

bool VideoService::changeBlindRequests(const char* operation, BlindOrigins origin, BlindOrigins mask)
{
    const BlindOrigins old = mBlindRequests;
    // Stored before blindVideo, which reads the member. The new mask stays in place even if the
    // surface refuses.
    mBlindRequests = mask;
    KZ_LOG(2, "%s(%s) mBlindRequests %s --> %s", operation, blindNames(origin).c_str(),
           blindNames(old).c_str(), blindNames(mask).c_str());
    // A repeated request succeeds without touching the surface or telling the listeners.
    if (mask == old)
        return true;
    return blindVideo();
}

BlindOrigins VideoService::getBlindRequests()
{
    Tolvane::AutoLock lock(mMutex);
    return mBlindRequests;
}

bool VideoService::blindVideo()
{
    const bool blind = mBlindRequests != 0;
    KZ_LOG(6, "blindVideo(), mBlindRequests=%s -- %s video", blindNames(mBlindRequests).c_str(),
           blind ? "hide" : "show");
    DirectCDI::Surface* surface = videoSurface();
    // Listeners are told after the surface has accepted the change, so a failure here leaves them
    // uninformed.
    if (!surface || !surface->blankVideo(blind)) {
        KZ_LOG(2, "Couldn't %s video", blind ? "hide" : "show");
        return false;
    }
    notifyVideoDisplaySettingsChanged();
    return true;
}

// ---------------------------------------------------------------------------
// Listeners

void VideoService::addVideoSettings(IVideoSettings* listener)
{
    if (!listener)
        return;
    Tolvane::AutoLock lock(mMutex);
    // Duplicates aren't filtered: a listener added twice is called twice, until
    // removeVideoSettings takes out all its entries.
    mListeners.push_back(listener);
}

void VideoService::removeVideoSettings(IVideoSettings* listener)
{
    Tolvane::AutoLock lock(mMutex);
    // Runs from the back, so erasing moves only entries already looked at and none is skipped.
    // Counting i down to 0 and using i - 1 keeps the unsigned index from wrapping.
    for (unsigned i = mListeners.size(); i > 0; --i)
        if (mListeners[i - 1] == listener)
            mListeners.erase(i - 1);
}

void VideoService::setVideoResolutionChangedListener(IVideoResolutionChangedListener* listener)
{
    Tolvane::AutoLock lock(mMutex);
    mResolutionListener = listener;
}

IVideoResolutionChangedListener* VideoService::getVideoResolutionChangedListener()
{
    Tolvane::AutoLock lock(mMutex);
    return mResolutionListener;
}

void VideoService::notifyVideoDisplaySettingsChanged()
{
    Tolvane::AutoLock lock(mMutex);
    // A copy: a listener may add or remove listeners while it is told.
    const Tolvane::vector<IVideoSettings*> listeners(mListeners);
    for (IVideoSettings* listener : listeners)
        listener->handleVideoDisplaySettingsChanged();
}

void VideoService::notifyOutputSettingsChanged(bool capabilitiesChanged)
{
    Tolvane::AutoLock lock(mMutex);
    // Copied for the same reason as in notifyVideoDisplaySettingsChanged.
    const Tolvane::vector<IVideoSettings*> listeners(mListeners);
    for (IVideoSettings* listener : listeners)
        listener->handleOutputSettingsChanged(capabilitiesChanged);
}

// ---------------------------------------------------------------------------
// Stream parameters

bool VideoService::getStreamParameters(RectSize& size, AspectRatios& aspectRatio, bool& progressive)
{
    Tolvane::AutoLock lock(mMutex);
    size = mStream.size;
    aspectRatio = mStream.aspectRatio;
    progressive = mStream.progressive;
    return true;
}

void VideoService::resetStreamParams()
{
    Tolvane::AutoLock lock(mMutex);
    // A size of 0x0 means "not known yet" and makes configureVideoWindow treat its request as
    // provisional. Windows and listeners are left alone here; the next handleParamsChange sees a
    // changed size and tells them.
    mStream.size = {0, 0};
    mStream.aspectRatio = kAspectRatio_4_3;
    mStream.progressive = false;
}

void VideoService::setContentType(ContentTypes type)
{
    Tolvane::AutoLock lock(mMutex);
    KZ_LOG(6, "Content type updated from %s to %s", contentName(mContentType), contentName(type));
    // Takes effect with the next handleParamsChange, which keeps auxiliary streams away from the
    // resolution listener.
    mContentType = type;
}

VideoResolution VideoService::resolutionForStream(uint32_t width, bool progressive, uint32_t frameRate)
{
    // Goes by width alone, so 720x576 also counts as 480. Each limit belongs to the lower class:
    // 1920 isn't 2160p, and 1280 is 720p.
    if (width > 1920)
        return kVideoResolution_2160p;
    if (width > 1280) {
        // Above 1280, 1080p is chosen only for progressive film rates: 1920 progressive at 24
        // gives 1080p, while 1920 progressive at any other rate, or interlaced, gives 1080i.
        const bool film = frameRate == kVideoFrameRate_23_976 || frameRate == kVideoFrameRate_24;
        return progressive && film ? kVideoResolution_1080p : kVideoResolution_1080i;
    }
    if (width > 720)
        return kVideoResolution_720p;
    return progressive ? kVideoResolution_480p : kVideoResolution_480i;
}

void VideoService::handleParamsChange()
{
    Tolvane::AutoLock lock(mMutex);
    DirectCDI::VideoDecoder* decoder = videoDecoder();
    if (!decoder) {
        KZ_LOG(0, "Couldn't get video decoder parameters");
        return;
    }

    VideoParametersEx_cdi extended;
    // Zeroed so that fields the decoder doesn't fill in read as 0.
    memset(&extended, 0, sizeof extended);
    DirectCDI::DVIHDMI* device = hdmi();
    // HDR is optional: a failure is logged and the ordinary parameters below are still handled.
    if (!decoder->getParametersEx(extended))
        KZ_LOG(2, "Couldn't get video decoder parametersEX");
    else if (!device || !device->setHDRSettings(extended))
        KZ_LOG(2, "Couldn't set HDR settings");

    VideoParams_cdi params;
    memset(&params, 0, sizeof params);
    // Here a failure ends the update, and the previous stream parameters stay in force.
    if (!decoder->getParams(params)) {
        KZ_LOG(0, "Couldn't get video decoder parameters");
        return;
    }

    StreamParams fresh;
    fresh.size = {params.width, params.height};
    if (fresh.size.width == 0 || fresh.size.height == 0) {
        // The fallback guarantees that mStream.size isn't 0 afterwards, which the provisional
        // window needs to become final.
        fresh.size = {720, 480};
        KZ_LOG(0, "NULL videoSize, using default [%d,%d]", 720, 480);
    }

    const char* aspectName = "4:3";
    switch (params.aspectRatio) {
    case VIDEO_ASPECT_1_1: fresh.aspectRatio = kAspectRatio_1_1; aspectName = "1:1"; break;
    case VIDEO_ASPECT_4_3: fresh.aspectRatio = kAspectRatio_4_3; aspectName = "4:3"; break;
    case VIDEO_ASPECT_16_9: fresh.aspectRatio = kAspectRatio_16_9; aspectName = "16:9"; break;
    case VIDEO_ASPECT_21_9: fresh.aspectRatio = kAspectRatio_21_9; aspectName = "21:9"; break;
    // Treated like an unlisted value, as 4:3; the separate cases only keep the log lines apart.
    case VIDEO_ASPECT_UNKNOWN:
        KZ_LOG(0, "NULL aspect ratio, using default [kAspectRatio_4_3]");
        fresh.aspectRatio = kAspectRatio_4_3;
        aspectName = "None";
        break;
    default:
        KZ_LOG(0, "Unknown aspect ratio [%x], using default [kAspectRatio_4_3]", params.aspectRatio);
        fresh.aspectRatio = kAspectRatio_4_3;
        aspectName = "Unknown";
        break;
    }

    const char* scanName = "Interlaced";
    // Set before the switch, so every case but the progressive one ends up interlaced.
    fresh.progressive = false;
    switch (params.scanType) {
    case VIDEO_SCAN_PROGRESSIVE: fresh.progressive = true; scanName = "Progressive"; break;
    case VIDEO_SCAN_INTERLACED: break;
    case VIDEO_SCAN_UNKNOWN:
        KZ_LOG(0, "NULL scantype, using default [Interlaced]");
        scanName = "None";
        break;
    default:
        KZ_LOG(0, "Unknown scantype [%x], using default [Interlaced]", params.scanType);
        scanName = "Unknown";
        break;
    }

    // Taken over by number, so the decoder's rate values and VideoFrameRate have to match.
    const VideoFrameRate frameRate = static_cast<VideoFrameRate>(params.frameRate);
    const VideoResolution resolution = resolutionForStream(fresh.size.width, fresh.progressive, frameRate);
    KZ_LOG(5, "New stream params: AspectRatio [%s], scanType [%s], size[w:%d,h:%d], frameRate is %d, "
              "New Video Resolution name %s, Content Type is %s",
           aspectName, scanName, fresh.size.width, fresh.size.height, params.frameRate,
           resolutionName(resolution), contentName(mContentType));

    // The frame rate isn't compared: a change of rate alone doesn't reach the display settings
    // listeners, but it does reach the output service and the resolution listener below.
    const bool changed = fresh.size.width != mStream.size.width ||
                         fresh.size.height != mStream.size.height ||
                         fresh.aspectRatio != mStream.aspectRatio ||
                         fresh.progressive != mStream.progressive;
    // Stored before anyone is told, so a listener that asks reads the new ones.
    mStream = fresh;
    if (changed)
        notifyVideoDisplaySettingsChanged();

    // setFrameRate is called on the concrete class. The cast gives null for a missing service or
    // another implementation, and the step is then skipped.
    if (OutputService* output = dynamic_cast<OutputService*>(outputService()))
        output->setFrameRate(frameRate);

    // Called on every parameter change, even if the resolution is the same as before. Auxiliary
    // streams are left out so they don't drive the resolution.
    if (mResolutionListener) {
        if (mContentType == kContentTypeAuxiliary)
            KZ_LOG(5, "Ignoring video resolution changes from auxiliary stream");
        else
            mResolutionListener->handleVideoResolutionChanged(resolution, frameRate);
    }

    // The new aspect ratio may call for other bars or cropping. If the windows do change,
    // listeners hear a second time, now with the final windows. A window that is neither
    // fullscreen nor provisional keeps its fractions.
    if (mFullscreen) {
        configureFullscreen();
    } else if (mProvisional) {
        // A copy, because configureVideoWindow overwrites its first argument with units.
        Rect dst = mProvisionalDst;
        configureVideoWindow(dst, mProvisionalSrc);
        // Needed for the case where configureVideoWindow returns before clearing the flag itself,
        // as it does without an output size; the provisional request is then dropped.
        mProvisional = false;
    }
}

} // namespace pavo_rendering

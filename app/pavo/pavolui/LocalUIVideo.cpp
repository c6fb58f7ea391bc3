// The remote UI's video around the local screens, the background plane's
// colour, 3D flattening, images by name and the rejected-key sound.

#include "LocalUI.h"

#include "IDisplayService.h"
#include "IImageDecoder.h"
#include "IOutputService.h"
#include "IVideoService.h"
#include "ScreenManager.h"

#include "kz/ComponentManagerUtils.h"
#include "kz/File.h"
#include "kz/Log.h"
#include "kz/Path.h"
#include "pavocommon/PavoAssets.h"

#include <cstdio>
#include <fstream>

KZ_LOG_MODULE()

namespace pavo_localui {

using pavo_rendering::Rect;
using pavo_rendering::RectSize;

namespace {

const char kBarColor[] = "HDTV.Video.BarColor";
const char kBonkFile[] = "bonk.pcm";
// Images at least this big are full-screen pictures: decoded each time
// rather than kept.
constexpr uint32_t kCacheBelowWidth = 720;
constexpr uint32_t kCacheBelowHeight = 480;
// A clip is a fraction of a second; anything far larger is not one and is
// not read into memory.
constexpr std::streamoff kMaxClipBytes = 1024 * 1024;

// The longest result is 54 characters, two signed numbers of 11 and two unsigned of 10 plus 12 of
// fixed text, so it fits the 80-byte buffer with its terminator.
std::string text(const Rect& r)
{
    char out[80];
    snprintf(out, sizeof out, "(%d, %d, w:%u, h:%u)", r.x, r.y, r.width, r.height);
    return out;
}

std::string text(const RectSize& s)
{
    char out[48];
    snprintf(out, sizeof out, "(w: %u, h:%u)", s.width, s.height);
    return out;
}

const char* text(bool flag)
{
    return flag ? "Yes" : "No";
}

// value * to / from, rounded half up, in signed arithmetic.
int32_t scaled(int64_t value, int64_t to, int64_t from)
{
    // Multiplies before dividing, in 64 bits, so no precision is lost and large products do not
    // overflow. Going from 1280 to 1920, 101 gives (193920 + 640) / 1280 = 152 for an exact 151.5.
    // from must not be zero: the callers test their canvas, display and stream sizes first.
    return static_cast<int32_t>((value * to + from / 2) / from);
}

// Position and size are rounded separately, so a right or bottom edge can land a unit away from
// where the edge itself would scale to. From 1280 to 1920 wide, x 101 and width 101 become 152 and
// 152, ending at 304, while 202 alone scales to 303.
Rect scaledRect(const Rect& r, const RectSize& from, const RectSize& to)
{
    return Rect{scaled(r.x, to.width, from.width), scaled(r.y, to.height, from.height),
                static_cast<uint32_t>(scaled(r.width, to.width, from.width)),
                static_cast<uint32_t>(scaled(r.height, to.height, from.height))};
}

// The same window within the rounding of the video surface's units.
bool near(const Rect& a, const Rect& b)
{
    // The int64_t parameters keep unsigned widths from wrapping below zero: 638 against 640 gives
    // -2 and counts as close, 637 gives -3 and does not.
    const auto close = [](int64_t x, int64_t y) { return x - y <= 2 && y - x <= 2; };
    return close(a.x, b.x) && close(a.y, b.y) && close(a.width, b.width) && close(a.height, b.height);
}

} // namespace

// ---------------------------------------------------------------------------
// The remote UI's video window

void LocalUI::handleRuiVideoWindowUpdate()
{
    {
        // Counted before any test, so videoWindowUpdates tells how many notices came in, including
        // those that store nothing because the local UI's video is inactive or the window cannot
        // be read.
        std::lock_guard<std::mutex> guard(mInfoLock);
        ++mVideoWindowUpdates;
    }
    {
        // The lock covers the flag alone and is let go before the video service is asked, so no
        // service call here runs under mVideoLock.
        std::lock_guard<std::mutex> guard(mVideoLock);
        if (!mLocalUIVideoActive)
            return;
    }
    if (!mRenderingService)
        return;
    pavo_rendering::IVideoService* video = mRenderingService->getVideoService();
    pavo_rendering::IOutputService* output = mRenderingService->getOutputService();
    if (!video || !output) {
        KZ_LOG(2, "LocalUI: no video or output service, the remote UI's video window is not stored");
        return;
    }
    // Filled locally and copied to mStoredVideo only once complete, so a failed read cannot leave
    // a half-written window behind.
    StoredVideo stored;
    bool progressive = false, hidden = false;
    RectSize displaySize{0, 0};
    if (!video->getDisplaySettings(stored.output, stored.stream, progressive, displaySize, stored.input, hidden)) {
        KZ_LOG(2, "LocalUI: the video window could not be read, the stored one stays");
        return;
    }
    // The output size is stored with the window because restoreRuiVideoWindow needs it as the
    // scale's base if the output resolution has changed by then.
    stored.display = output->getOutputSize();
    stored.fullScreen = video->isFullscreen();
    bool inCutOut;
    {
        // The comparison and the store share one lock, so screenPushed cannot change the cut-out
        // between them. With a cut-out at (100, 50) of 640 by 360, a report of (101, 50) at the
        // same size is ours and is not stored; one at (110, 50) is the remote UI's and replaces
        // the stored window.
        std::lock_guard<std::mutex> guard(mVideoLock);
        // Another element starting over a cut-out screen: the video is where
        // we put it, and the remote UI's own window must survive.
        inCutOut = mVideoInCutOut && !stored.fullScreen && near(stored.output, mCutOutWindow);
        if (!inCutOut) {
            mVideoInCutOut = false;
            mStoredVideo = stored;
        }
    }
    if (inCutOut) {
        KZ_LOG(6, "LocalUI: the video is in our cut-out %s, the remote UI's window stays stored",
               text(stored.output).c_str());
        return;
    }
    KZ_LOG(4, "STORING RUI STATE - OUTPUT: %s INPUT: %s FULLSCREEN: %s DISPLAY: %s STREAM: %s",
           text(stored.output).c_str(), text(stored.input).c_str(), text(stored.fullScreen),
           text(stored.display).c_str(), text(stored.stream).c_str());
}

unsigned LocalUI::videoWindowUpdates()
{
    // Guarded by mInfoLock, as the increment is, not by the mVideoLock that protects the stored
    // window.
    std::lock_guard<std::mutex> guard(mInfoLock);
    return mVideoWindowUpdates;
}

void LocalUI::restoreRuiVideoWindow()
{
    StoredVideo stored;
    {
        // The flag is cleared in the same lock that copies the stored window, so a window update
        // handled from here on is no longer taken for our cut-out. The rest works on the copy,
        // without the lock.
        std::lock_guard<std::mutex> guard(mVideoLock);
        mVideoInCutOut = false;
        stored = mStoredVideo;
    }
    KZ_LOG(6, "RESTORING RUI STATE - OUTPUT: %s INPUT: %s FULLSCREEN: %s", text(stored.output).c_str(),
           text(stored.input).c_str(), text(stored.fullScreen));
    if (!mRenderingService)
        return;
    pavo_rendering::IVideoService* video = mRenderingService->getVideoService();
    pavo_rendering::IOutputService* output = mRenderingService->getOutputService();
    if (!video || !output) {
        KZ_LOG(2, "LocalUI: no video or output service, the remote UI's video is left as it is");
        return;
    }
    // Full screen needs no rectangles, so this case is settled before the size checks and works
    // even when no display or stream size was stored.
    if (stored.fullScreen) {
        KZ_LOG(6, "RESTORING FULLSCREEN RUI");
        if (!video->configureFullscreen())
            KZ_LOG(2, "LocalUI: the video did not go back to full screen");
        return;
    }
    // An all-zero input rectangle stands for the whole stream, the same form screenPushed passes
    // when it places the cut-out.
    const bool wholeStream = !stored.input.x && !stored.input.y && !stored.input.width && !stored.input.height;
    // A window the server placed before its stream began has no stream size
    // yet; it is put back all the same when it shows the whole stream, which
    // needs no stream size, rather than leaving the video in our cut-out.
    if (!stored.display.width || !stored.display.height ||
        ((!stored.stream.width || !stored.stream.height) && !wholeStream))
        return;
    KZ_LOG(6, "RESTORING WINDOWED RUI");
    Rect window{0, 0, 0, 0}, source{0, 0, 0, 0};
    RectSize stream{0, 0}, displaySize{0, 0};
    bool progressive = false, hidden = false;
    // Asked only for the current stream size; the other values it fills in are not used.
    if (!video->getDisplaySettings(window, stream, progressive, displaySize, source, hidden) || !stream.width ||
        !stream.height) {
        // Without today's stream size the input stays in the units it was stored in.
        stream = stored.stream;
    }
    // The current output size, which may differ from the stored one. A window at (480, 270) of 960
    // by 540 stored on 1920 by 1080 becomes (320, 180) of 640 by 360 on 1280 by 720.
    const RectSize display = output->getOutputSize();
    Rect outputRect = scaledRect(stored.output, stored.display, display);
    // A whole-stream rectangle passes through as it is, which also keeps a zero stored stream size
    // from becoming a divisor. When the stream size fell back to the stored one, both sizes are
    // equal and scaling returns the input unchanged.
    const Rect inputRect = wholeStream || !stored.stream.width || !stored.stream.height
                               ? stored.input
                               : scaledRect(stored.input, stored.stream, stream);
    KZ_LOG(6, "SCALING OUTPUT WINDOW - INITAL OUTPUT: %s INITAL DISPLAY: %s NEW DISPLAY: %s",
           text(stored.output).c_str(), text(stored.display).c_str(), text(display).c_str());
    KZ_LOG(6, "SCALING INPUT WINDOW - INITAL INPUT: %s INITAL STREAM: %s NEW STREAM: %s", text(stored.input).c_str(),
           text(stored.stream).c_str(), text(stream).c_str());
    KZ_LOG(6, "APPLYING SCALED WINDOWS - OUTPUT: %s INPUT: %s", text(outputRect).c_str(), text(inputRect).c_str());
    if (!video->configureVideoWindow(outputRect, inputRect))
        KZ_LOG(2, "LocalUI: the remote UI's video window %s was refused", text(outputRect).c_str());
}

void LocalUI::screenPushed(const std::string& screen, bool hasPiG, bool isOverlay)
{
    // A screen with a cut-out moves the video into it, an overlay without one gets the remote UI's
    // window back, and any other screen leaves the video where it is.
    if (hasPiG) {
        if (!mRenderingService || !mRenderingService->getVideoService() || !mRenderingService->getOutputService() ||
            !mScreenManager)
            return;
        const RectSize output = mRenderingService->getOutputService()->getOutputSize();
        const pavo_rendering::RectSizeI canvas = mScreenManager->getScreenCanvasSize();
        // The canvas size is signed here: this test keeps zero from becoming a divisor and a
        // negative size from turning into a huge unsigned one in the casts below.
        if (canvas.width <= 0 || canvas.height <= 0)
            return;
        // The cut-out is laid out in canvas units and the video in output units. On a 1280 by 720
        // canvas and a 1920 by 1080 output, (100, 50) of 320 by 180 becomes (150, 75) of 480 by
        // 270.
        Rect window = scaledRect(getPigRect(), RectSize{uint32_t(canvas.width), uint32_t(canvas.height)}, output);
        KZ_LOG(5, "LocalUI: screen %s shows the video in its cut-out %s", screen.c_str(), text(window).c_str());
        // Copied before the call, so that mCutOutWindow holds the window asked for whatever the
        // video service does with its argument.
        const Rect wanted = window;
        if (!mRenderingService->getVideoService()->configureVideoWindow(window, Rect{0, 0, 0, 0})) {
            KZ_LOG(2, "LocalUI: the video would not go into the cut-out of %s", screen.c_str());
            return;
        }
        // Recorded only after the video service accepted the window: handleRuiVideoWindowUpdate
        // relies on this pair to tell our cut-out from the remote UI's own window.
        std::lock_guard<std::mutex> guard(mVideoLock);
        mCutOutWindow = wanted;
        mVideoInCutOut = true;
    } else if (isOverlay) {
        restoreRuiVideoWindow();
    }
}

bool LocalUI::handle3DTVFlatten(bool flatten)
{
    pavo_rendering::IOutputService* output = mRenderingService ? mRenderingService->getOutputService() : nullptr;
    if (!output)
        return true;   // no outputs, nothing to flatten
    const bool ok = output->setLUI3DTVFlatten(flatten);
    if (!ok)
        KZ_LOG(2, "Couldn't flatten 3DTV for Local UI");
    return ok;
}

void LocalUI::initBackground()
{
    std::string value;
    // Without a settings manager or a stored value the background colour is not touched at all.
    if (!mSettingsManager || !mSettingsManager->Get(kBarColor, value))
        return;
    // Stays in force for every value other than the two compared below, unknown ones included.
    pavo_rendering::Color color{0xFF, 0x00, 0x00, 0x00};
    if (value == "HDTV.Video.BarColor.Gray")
        color = pavo_rendering::Color{0xFF, 0x99, 0x99, 0x99};
    else if (value == "HDTV.Video.BarColor.DarkGray")
        color = pavo_rendering::Color{0xFF, 0x80, 0x80, 0x80};
    pavo_rendering::IDisplayService* display = mRenderingService ? mRenderingService->getDisplayService() : nullptr;
    if (!display || !display->setBackgroundColor(color))
        KZ_LOG(2, "Couldn't set background color");
    else
        KZ_LOG(5, "LocalUI: bars are %s", value.c_str());
}

// ---------------------------------------------------------------------------
// Images

pavo_rendering::IGraphicsBuffer* LocalUI::loadImage(std::string name)
{
    // The returned pointer is borrowed on every path: mImageCache holds the small images,
    // mLastLargeImage the latest large one. A caller that keeps a picture needs its own reference.
    auto cached = mImageCache.find(name);
    if (cached != mImageCache.end()) {
        KZ_LOG(6, "Found cached file [%s]", name.c_str());
        return cached->second.get();
    }
    Tolvane::Path path;
    if (!pavo_common::PavoAssets::getSingleton()->findImage(name, path))
        return nullptr;
    Tolvane::File file;
    if (file.open(path.getString(), Tolvane::File::kRead) != 0) {
        KZ_LOG(3, "Unable to open image [%s]", name.c_str());
        return nullptr;
    }
    pavo_rendering::IDisplayService* display = mRenderingService ? mRenderingService->getDisplayService() : nullptr;
    const std::string::size_type dot = name.rfind('.');
    // Taken after the last dot and compared with case: "a.b.mpg" is a still for the I-frame
    // decoder, while "a.MPG" or a name without a dot goes to the general decoder.
    const std::string extension = dot == std::string::npos ? "" : name.substr(dot + 1);
    if (extension == "mpg") {
        pavo_rendering::IImageDecoder* still = mRenderingService ? mRenderingService->getIFrameImageDecoder() : nullptr;
        if (!still) {
            KZ_LOG(0, "IFrameImageDecoder buffer is NULL, can't decode image[%s]", name.c_str());
            return nullptr;
        }
        if (!still->loadImage(&file)) {
            KZ_LOG(0, "Couldn't load image[%s]", name.c_str());
            return nullptr;
        }
        pavo_rendering::IGraphicsBuffer* picture =
            still->decode(display, pavo_rendering::IImageDecoder::kImageTypeUnknown);
        // A failed decode is not returned early: the null also replaces mLastLargeImage, dropping
        // the picture held before, and is then handed to the caller.
        if (!picture)
            KZ_LOG(2, "Decode of image failed");
        // A full-screen still: kept only until the next load, the caller
        // takes its own reference.
        mLastLargeImage = picture;
        return picture;
    }
    Tolvane::SmartPtr<pavo_rendering::IImageDecoder> decoder;
    decoder = KZCOM::CreateInstanceHelper("KZImageDecoder");
    if (!decoder) {
        KZ_LOG(0, "ImageDecoder buffer is NULL, can't decode image[%s]", name.c_str());
        KZ_LOG(2, "Decode of image failed");
        return nullptr;
    }
    if (!decoder->loadImage(&file)) {
        KZ_LOG(0, "Couldn't load Image");
        return nullptr;
    }
    pavo_rendering::IGraphicsBuffer* image = decoder->decode(display, pavo_rendering::IImageDecoder::kImageTypeUnknown);
    if (!image) {
        KZ_LOG(2, "Decode of image failed");
        return nullptr;
    }
    const RectSize size = image->getSize();
    // One small side is enough to be cached: a 1280 by 100 banner is kept, a 720 by 480 picture is
    // not.
    if (size.width < kCacheBelowWidth || size.height < kCacheBelowHeight) {
        KZ_LOG(7, "Caching PNG [%s]", name.c_str());
        mImageCache[name] = image;
    } else {
        // The decoder lets its picture go with it: kept until the next
        // load, for the caller to take its own reference.
        mLastLargeImage = image;
    }
    return image;
}

// ---------------------------------------------------------------------------
// The rejected-key sound

void LocalUI::loadBonk()
{
    // Dropping the old sound first means that every early return below leaves no decoder, which
    // Bonk treats as silence and not as an error.
    releaseBonk();
    if (!mRenderingService)
        return;
    Tolvane::SmartPtr<pavo_rendering::IAudioDecoder> decoder = mRenderingService->openAudioDecoder(0);
    if (!decoder) {
        KZ_LOG(2, "Couldn't open audio decoder");
        return;
    }
    Tolvane::Path path;
    if (!pavo_common::PavoAssets::getSingleton()->findSound(kBonkFile, path)) {
        KZ_LOG(2, "Couldn't open file %s", kBonkFile);
        return;
    }
    // Opened at its end so that tellg gives the length. A failed tellg gives -1, which the range
    // check below turns away together with an empty file.
    std::ifstream in(path.getString(), std::ios::binary | std::ios::ate);
    if (!in) {
        KZ_LOG(2, "Couldn't open file %s", path.getString().c_str());
        return;
    }
    const std::streamoff length = in.tellg();
    if (length <= 0 || length > kMaxClipBytes) {
        KZ_LOG(2, "LocalUI: %s holds %lld bytes, not a clip; no sound", path.getString().c_str(),
               static_cast<long long>(length));
        return;
    }
    std::vector<uint8_t> data(static_cast<size_t>(length));
    in.seekg(0);
    // A file that yields fewer bytes than measured fails the read, so a partial clip is never
    // kept.
    if (!in.read(reinterpret_cast<char*>(data.data()), length)) {
        KZ_LOG(2, "Couldn't read audio data");
        return;
    }
    // Both members are set together once everything has succeeded, so a decoder in mBonkDecoder
    // implies a non-empty clip in mBonkData.
    mBonkDecoder = decoder;
    mBonkData = std::move(data);
    KZ_LOG(6, "LocalUI: rejected-key sound of %u bytes ready", unsigned(mBonkData.size()));
}

void LocalUI::releaseBonk()
{
    mBonkDecoder = nullptr;
    // Swapping with an empty temporary hands back the memory; clear() would keep the capacity, up
    // to a megabyte.
    std::vector<uint8_t>().swap(mBonkData);
}

bool LocalUI::Bonk()
{
    if (!mBonkDecoder)
        return true;   // no sound is no error
    // Configured before each playback, not once in loadBonk, so a refusal affects this press only
    // and the next one tries again.
    if (!mBonkDecoder->configure(8, 4, 0x19, 0x80, 1, 0, 0, false)) {
        KZ_LOG(2, "Couldn't configure audio decoder");
        return false;
    }
    if (!mBonkDecoder->playBuffer(mBonkData.data(), static_cast<uint32_t>(mBonkData.size()), 0)) {
        KZ_LOG(2, "Couldn't play audio");
        return false;
    }
    mBonkDecoder->flush(true);
    return true;
}

} // namespace pavo_localui

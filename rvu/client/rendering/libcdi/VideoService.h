#pragma once

#include "IVideoService.h"

#include "directcdi/decode/VideoParamsHandler.h"
#include "cdi/cdi_surface.h"
#include "kz/Mutex.h"
#include "kz/Vector.h"

#include <string>

namespace DirectCDI {
class DVIHDMI;
class Surface;
class VideoDecoder;
} // namespace DirectCDI

namespace pavo_rendering {

class IOutputService;
class RenderingService;

// The video window on the video surface (surface 0), the screen format and
// aspect ratio, blinding, and the stream parameters the video decoder
// reports. Full screen at start; a window asked for before the stream's
// size is known is kept (provisional) and placed when the size arrives.
//
// Threads: callers on any thread and the video decoder's event thread
// (handleParamsChange) meet on mMutex, which is recursive so a listener may
// call back in. Lock order: this service's mutex before the output
// service's; the output service calls in here without its own held.
class VideoService final : public IVideoService, public DirectCDI::VideoParamsHandler
{
public:
    VideoService();

    // Goes full screen and takes the decoder's parameter changes.
    bool init(RenderingService* service);
    // The rendering service is going: no device is touched from here on.
    void detach();

    // IVideoService
    bool getDisplaySettings(Rect& videoWindow, RectSize& streamSize, bool& progressive,
                            RectSize& displaySize, Rect& sourceWindow, bool& blind) override;
    bool setScreenFormat(ScreenFormats format) override;
    bool configureFullscreen() override;
    bool configureVideoWindow(Rect& dst, Rect src) override;
    bool setBlindRequest(BlindOrigins origin) override;
    bool clearBlindRequest(BlindOrigins origin) override;
    BlindOrigins getBlindRequests() override;
    bool setAspectRatio(AspectRatios ratio) override;
    void addVideoSettings(IVideoSettings* listener) override;
    void removeVideoSettings(IVideoSettings* listener) override;
    void setVideoResolutionChangedListener(IVideoResolutionChangedListener* listener) override;
    bool isFullscreen() override;
    void notifyVideoDisplaySettingsChanged() override;
    void notifyOutputSettingsChanged(bool capabilitiesChanged) override;
    IVideoResolutionChangedListener* getVideoResolutionChangedListener() override;

    // DirectCDI::VideoParamsHandler, on the video decoder's event thread.
    void handleParamsChange() override;

    // For the streaming service, once per stream.
    bool getStreamParameters(RectSize& size, AspectRatios& aspectRatio, bool& progressive);
    void resetStreamParams();
    void setContentType(ContentTypes type);

    // The output resolution a stream of this width, scan and frame-rate code asks for.
    static VideoResolution resolutionForStream(uint32_t width, bool progressive, uint32_t frameRate);
    // "[RUI|ChannelChange]"; "[not blind]" for an empty mask.
    static std::string blindNames(BlindOrigins mask);

private:
    ~VideoService() override;   // only Release() deletes

    // Shows or hides the video as the blind mask says.
    bool blindVideo();
    bool changeBlindRequests(const char* operation, BlindOrigins origin, BlindOrigins mask);
    bool applyWindows(SurfaceWindows_cdi& windows, const char* failure);
    bool outputSize(RectSize& size);

    DirectCDI::Surface* videoSurface();
    DirectCDI::VideoDecoder* videoDecoder();
    DirectCDI::DVIHDMI* hdmi();
    IOutputService* outputService();

    struct StreamParams {
        RectSize size;
        AspectRatios aspectRatio;
        bool progressive;
    };

    Tolvane::Mutex mMutex;                              // recursive
    RenderingService* mRenderingService;                // borrowed; null once detached
    BlindOrigins mBlindRequests;
    SurfaceWindows_cdi mWindows;                        // as last given to the surface
    AspectRatios mAspectRatio;                          // the output's
    ScreenFormats mScreenFormat;
    bool mFullscreen;
    bool mProvisional;
    Rect mProvisionalDst;                               // output pixels, as asked for
    Rect mProvisionalSrc;                               // stream pixels, as asked for
    Tolvane::vector<IVideoSettings*> mListeners;        // borrowed, in registration order
    IVideoResolutionChangedListener* mResolutionListener;   // borrowed
    StreamParams mStream;
    ContentTypes mContentType;
};

} // namespace pavo_rendering

#pragma once

#include "RenderingTypes.h"

#include "directcdi/backend/OutputTypes.h"
#include "kz/RefCount.h"

#include <cstdint>

namespace pavo_rendering {

// Who asks for the video to be hidden, one bit each; the video stays blanked
// while any bit of the mask is set, whoever set it.
using BlindOrigins = uint32_t;

constexpr BlindOrigins kBlindOriginRUI = 0x01;             // the remote UI
constexpr BlindOrigins kBlindOriginChannelChange = 0x04;
// The output service, while it asks the sink for its HDMI version.
constexpr BlindOrigins kBlindOriginHdmiVersionQuery = 0x10;

// How a picture whose aspect ratio differs from the output's is fitted.
enum ScreenFormats : uint32_t {
    kScreenFormatNormal = 1,      // stretched to fill the screen
    kScreenFormatLetterbox = 2,   // whole picture with bars (pillar box on a wide output)
    kScreenFormatFull = 4,        // stretched to fill the screen
    kScreenFormatCrop = 8,        // fills the screen, the picture's excess cut off
};

// Where the decoded stream comes from. Only the primary content may change
// the output resolution.
enum ContentTypes : uint32_t {
    kContentTypePrimary = 0,
    kContentTypeAuxiliary = 1,
};

// Hears that the video window or stream, or the outputs, changed. Called with
// the video service's (recursive) lock held, on the thread that made the
// change, which may be the video decoder's event thread; the listener may
// call back into the service.
class IVideoSettings
{
public:
    virtual ~IVideoSettings() {}
    virtual void handleVideoDisplaySettingsChanged() = 0;
    // capabilitiesChanged: the graphics capabilities differ from before.
    virtual void handleOutputSettingsChanged(bool capabilitiesChanged) = 0;
};

// Hears the output resolution a new primary stream would like, with its
// frame-rate code (kVideoFrameRate_Unknown when there is none).
class IVideoResolutionChangedListener
{
public:
    virtual ~IVideoResolutionChangedListener() {}
    virtual void handleVideoResolutionChanged(VideoResolution resolution,
                                              VideoFrameRate frameRate) = 0;
};

// Places and scales the decoded video on the screen, keeps the aspect-ratio
// and screen-format choices, blanks the video while anybody asks for it and
// tells its listeners when the window, the stream or the outputs change.
//
// Windows travel in two units: pixels where a caller gives or reads them
// (configureVideoWindow's arguments, getDisplaySettings), and 1/32767 of the
// whole source or screen where they go to the video surface (0 the left or
// top edge, 32767 the whole width or height).
//
// Threads: any. The service's recursive lock orders callers with the video
// decoder's parameter changes; listeners are called with it held.
class IVideoService : public Tolvane::RefCount
{
public:
    // The current window on the screen in output pixels, the stream's size and
    // scan, the display size (the stream's size again), the part of the
    // stream shown in stream pixels, and whether the video is blinded.
    virtual bool getDisplaySettings(Rect& videoWindow, RectSize& streamSize, bool& progressive,
                                    RectSize& displaySize, Rect& sourceWindow, bool& blind) = 0;
    // Takes effect at the next configureFullscreen.
    virtual bool setScreenFormat(ScreenFormats format) = 0;
    virtual bool configureFullscreen() = 0;
    // Shows the stream's pixels src in the output pixels dst; on return dst
    // holds the destination in 1/32767 units. Before the stream's size is
    // known the window is kept and placed again when it arrives.
    virtual bool configureVideoWindow(Rect& dst, Rect src) = 0;
    virtual bool setBlindRequest(BlindOrigins origin) = 0;
    virtual bool clearBlindRequest(BlindOrigins origin) = 0;
    virtual BlindOrigins getBlindRequests() = 0;
    // The output's aspect ratio; false (the value still kept) without HDMI.
    virtual bool setAspectRatio(AspectRatios ratio) = 0;
    // Borrowed: a listener removes itself before it goes. Null is ignored;
    // one listener added twice hears every change twice.
    virtual void addVideoSettings(IVideoSettings* listener) = 0;
    virtual void removeVideoSettings(IVideoSettings* listener) = 0;   // every occurrence
    // Replaces the one listener (borrowed); null removes it.
    virtual void setVideoResolutionChangedListener(IVideoResolutionChangedListener* listener) = 0;
    virtual bool isFullscreen() = 0;
    virtual void notifyVideoDisplaySettingsChanged() = 0;
    // From the output service after a resolution or capability change.
    virtual void notifyOutputSettingsChanged(bool capabilitiesChanged) = 0;
    virtual IVideoResolutionChangedListener* getVideoResolutionChangedListener() = 0;
};

} // namespace pavo_rendering

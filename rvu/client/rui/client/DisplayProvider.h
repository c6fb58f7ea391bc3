#pragma once

#include "IDisplayService.h"
#include "ILocalUI.h"
#include "IOutputService.h"
#include "IRenderingService.h"
#include "IVideoService.h"
#include "IWindow.h"

#include "kz/SmartPtr.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pavo_rui {

class Client;
class Command;
class IRvuCaptionControl;
class IServiceProvider;
class Session;

// Executes the server's display commands: where the remote-UI window sits
// and at what resolution it is shown, the video window (full screen, scaled
// or cropped), background colour, blinding, decode resolution, 3D, the
// output and video-display reports, and whether captions may be shown. As a
// listener of the video service it tells the server when the output or the
// video window changed and posts the window as "Display.Video.Window".
//
// Threads: command handlers run on the informer's thread. The two
// video-settings callbacks run on whichever thread changed the video
// service (under its listener lock) and from the handlers; they only look
// up a command channel and post a status. Construction, Init and
// destruction belong to the remote-UI manager.
class DisplayProvider final : public pavo_rendering::IVideoSettings
{
public:
    static constexpr uint32_t kVideoBufferId = 0x7FFFFFFE;     // the video plane
    static constexpr uint32_t kDisplayBufferId = 0x7FFFFFFF;   // the remote-UI graphics
    static constexpr const char* kFrameRate = "59.94";

    // The local UI is borrowed and may be null.
    DisplayProvider(pavo_rendering::IRenderingService* rendering, pavo_localui::ILocalUI* localUI);
    ~DisplayProvider() override;
    bool Init(Client* client, pavo_windowmanager::IWindow* window);
    void setRvuCaptionControl(IRvuCaptionControl* control) { mCaptions = control; }   // borrowed

    bool handleGetVideoBuffer(Command* command, Command* response);
    bool handleReleaseVideoBuffer(Command* command, Command* response);
    bool handleSetBackgroundColor(Command* command, Command* response);
    bool handleReconfigureDisplayBuffer(Command* command, Command* response);
    bool handleConfigureDisplayBuffer(Command* command, Command* response);
    bool handleConfigureVideoFullscreen(Command* command, Command* response);
    bool handleConfigureVideoWindow(Command* command, Command* response);
    bool handleConfigureWindowedVideoWindow(Command* command, Command* response);
    bool handleConfigureVideoDecodeResolution(Command* command, Command* response);
    bool handleBlindVideo(Command* command, Command* response);
    bool handleGetOutputSettings(Command* command, Command* response);
    bool handleGetVideoDisplaySettings(Command* command, Command* response);
    bool handleAllowClosedCaptioning(Command* command, Command* response);
    bool handleReconfigureDisplayBuffer3DTV(Command* command, Command* response);
    bool handleSet3DTVFlattenStructure(Command* command, Command* response);

    // pavo_rendering::IVideoSettings
    void handleOutputSettingsChanged(bool capabilitiesChanged) override;
    void handleVideoDisplaySettingsChanged() override;

    // The highest output resolution for a picture of that size.
    static pavo_rendering::VideoResolution decodeResolutionFor(uint32_t xRes, uint32_t yRes);

private:
    DisplayProvider(const DisplayProvider&) = delete;
    DisplayProvider& operator=(const DisplayProvider&) = delete;

    void tellLocalUI(const char* missing);
    // The output's and the display's 3D structure set, then the answer and
    // the settings change sent; the answer is ERR_FAIL when the output refuses.
    bool apply3DStructure(uint32_t structure, Command* response);
    bool outputSupports3D();   // false, logged, without a sink that reports 3D
    // The video settings in the answer's order; false when unavailable.
    bool appendVideoSettings(Command* out, pavo_rendering::Rect* window);
    void sendToServer(Command* command, const char* what);

    Tolvane::SmartPtr<pavo_rendering::IRenderingService> mRendering;
    pavo_localui::ILocalUI* mLocalUI;   // borrowed: the application's; may be null
    Tolvane::SmartPtr<pavo_rendering::IDisplayService> mDisplay;
    Tolvane::SmartPtr<pavo_rendering::IVideoService> mVideo;
    Tolvane::SmartPtr<pavo_rendering::IOutputService> mOutput;
    Tolvane::SmartPtr<pavo_windowmanager::IWindow> mWindow;
    IRvuCaptionControl* mCaptions = nullptr;   // borrowed: the caption manager outlives the session
    Tolvane::SmartPtr<Client> mClient;
    Session* mSession = nullptr;               // the client's own
    bool mSetZListSupported = false;
    bool mListening = false;                   // registered with the video service
    std::vector<std::unique_ptr<IServiceProvider>> mInvokers;
};

} // namespace pavo_rui

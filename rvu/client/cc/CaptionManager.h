#pragma once

#include "CaptionFonts.h"
#include "CaptionPipeline.h"
#include "CaptionRenderingHandler.h"
#include "ICaptionControl.h"
#include "ICaptionOverride.h"
#include "IRvuCaptionControl.h"

#include "IStatusUpdateListener.h"

#include "kz/RefCount.h"
#include "kz/SmartPtr.h"

#include <memory>
#include <string>

namespace Tolvane {
class EventThread;
}
namespace pavo_localui {
class ISettingsManager;
}
namespace pavo_rendering {
class IRenderingService;
class IStreamingService;
}
namespace pavo_windowmanager {
class IWindow;
}

namespace pavo_cc {

// Who asks the manager for something.
enum CommandSource { kSourceRemote = 0, kSourceLocal = 1, kSourceOverride = 2 };

// The one controller of captions in the application. It builds the caption
// pipeline (renderers, the platform's decoders, the rendering handler, which
// it registers with the streaming service as the receiver of caption data),
// follows the user's persisted caption settings, and decides from the
// remote UI's and the local UI's show requests, the user's caption switch
// and the server's override whether captions run and with which look.
//
// Captions run exactly when the remote UI allows them, the local UI allows
// them, and the user enabled them or the server's override is on. The
// remote UI's allowance starts off, so nothing shows before the server's
// first ruiShowCC(true).
//
// Threads: init runs on the application's thread before any other call.
// Every other call may come from any thread and is moved onto the manager's
// own "Caption Manager" thread, where all state lives; getCCStatus and
// shutdown wait for it there. Before init the override setters store their
// value directly.
class CaptionManager final : public pavo_rui::IRvuCaptionControl,
                             public pavo_localui::ICaptionControl,
                             public pavo_localui::ICaptionOverride,
                             public IStatusUpdateListener,
                             public Tolvane::RefCount
{
public:
    typedef CaptionRenderingHandler::CaptionRenderingSettings Settings;

    CaptionManager();

    // The application's "pavo::rvu" thread (borrowed; the renderers and the
    // handler run their time-outs on it), the settings manager, the
    // rendering service and the caption window (references kept), and the
    // font table (borrowed; it outlives the manager). False, with nothing
    // registered, when a part is missing or the pipeline cannot be built.
    bool init(Tolvane::EventThread* applicationThread, pavo_localui::ISettingsManager* settingsManager,
              pavo_rendering::IRenderingService* renderingService, pavo_windowmanager::IWindow* window,
              vecFontStyleStruct& fonts);
    // (sync) Ends the status subscription and detaches the handler from the
    // streaming service. A second call only logs.
    void shutdown();

    // IRvuCaptionControl
    void ruiEnableCC(bool enable) override;
    void ruiShowCC(bool show) override;
    // (sync) enabled: the user's switch while no override is on.
    void getCCStatus(bool& enabled, bool& allowed) override;

    // ICaptionControl
    void luiEnableCC(bool enable) override;
    void luiShowCC(bool show) override;
    void applySettings() override;

    // ICaptionOverride
    void overrideEnableCC(bool enable) override;
    void resetOverrides() override;
    void overrideDigitalTrack(CCService service) override;
    void overrideFontStyle(cosFontStyle::Enum style) override;
    void overrideFontSize(cosFontSize::Enum size) override;
    void overrideFontColor(pavo_rendering::Color color) override;
    void overridePanelColor(pavo_rendering::Color color) override;
    void overrideFontOpacity(cosOpacity::Enum opacity) override;
    void overridePanelOpacity(cosOpacity::Enum opacity) override;
    void overrideEdgeType(pavo_rendering::EdgeType edge) override;
    void overrideEdgeColor(pavo_rendering::Color color) override;

    // IStatusUpdateListener, on "Caption Manager"
    void notifyStatusChanged(StatusMap values) override;

    // The settings tables. An unknown text is logged and gives the default
    // named at each; an unknown colour leaves the colour as it was.
    static CCService mapDigitalTrack(const std::string& track, const std::string& language);
    static uint8_t mapFontSize(const std::string& size);               // 22 when unknown
    static uint8_t mapFontSize(cosFontSize::Enum size);                // 22 when unknown
    static bool mapColor(const std::string& color, pavo_rendering::Color& out);   // red, green, blue
    static void mapOpacity(const std::string& opacity, uint8_t& alpha, bool& flash);   // 255, clear
    static void mapOpacity(cosOpacity::Enum opacity, uint8_t& alpha, bool& flash);     // 255, clear
    static pavo_rendering::EdgeType mapEdgeType(const std::string& edge);   // none when unknown

    // For tests and tools: the manager's state, read on its thread.
    struct State {
        bool initialised;
        bool enabled;
        bool overrideActive;
        bool remoteAllows;
        bool localAllows;
        Settings persisted;
        Settings overrides;
    };
    State state();                                       // (sync) before init: read directly
    CaptionRenderingHandler* getHandler() { return mHandler.get(); }   // null before init
    // The decoders init made (null ones not made).
    const CaptionDecoders& decoders() const { return mDecoders; }
    CCRenderer* getCCRenderer() { return mCCRenderer.get(); }

private:
    ~CaptionManager() override;   // only Release() deletes

    // On the manager's thread, all of them.
    void enableCC(CommandSource source, bool enable);
    void showCC(CommandSource source, bool show);
    void doApplySettings();
    void applyOverrideSettings();
    void applyPersistedSettings();
    void doResetOverrides();
    void doGetCCStatus(bool& enabled, bool& allowed);
    void doShutdown();
    void subscribe();
    void doNotifyStatusChanged(StatusMap values);
    void startCCRenderer();
    void stopCCRenderer();
    void runOrStop(bool wanted);
    void loadCaptionSettingsFromStatus(const StatusMap& values);
    void doState(State& out);

    void setDigitalTrack(CCService service);
    void setFontStyle(cosFontStyle::Enum style);
    void setFontSize(cosFontSize::Enum size);
    void setFontColor(pavo_rendering::Color color);
    void setPanelColor(pavo_rendering::Color color);
    void setFontOpacity(cosOpacity::Enum opacity);
    void setPanelOpacity(cosOpacity::Enum opacity);
    void setEdgeType(pavo_rendering::EdgeType edge);
    void setEdgeColor(pavo_rendering::Color color);

    // False when the call was posted to the manager's thread instead.
    bool onThread() const;

    Tolvane::EventThread* mApplicationThread = nullptr;   // borrowed
    std::unique_ptr<Tolvane::EventThread> mThread;        // "Caption Manager"
    Tolvane::SmartPtr<pavo_localui::ISettingsManager> mSettingsManager;
    Tolvane::SmartPtr<pavo_rendering::IStreamingService> mStreamingService;
    Tolvane::SmartPtr<CaptionRenderingHandler> mHandler;
    bool mEnabled = false;
    bool mOverrideActive = false;
    bool mRemoteAllows = false;
    bool mLocalAllows = true;
    Settings mPersisted;
    Settings mOverrides;
    bool mInitialised = false;
    std::string mSubtitleLanguage;
    std::string mUILanguage;
    Tolvane::SmartPtr<CaptionFonts> mFonts;
    StatusKeys mKeys;

    // The pipeline; the handler holds them too.
    Tolvane::SmartPtr<CCRenderer> mCCRenderer;
    Tolvane::SmartPtr<GCRenderer> mGCRenderer;
    CaptionDecoders mDecoders;
};

} // namespace pavo_cc

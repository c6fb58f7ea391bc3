#pragma once

#include "ILocalUI.h"
#include "ILocalUICallback.h"
#include "IRenderingService.h"
#include "IWindow.h"

#include "kz/SmartPtr.h"

#include <memory>
#include <string>
#include <vector>

namespace pavo_rui {

class Client;
class Command;
class DisplayProvider;
class IRvuCaptionControl;
class IServiceProvider;

// Joins the server's remote UI with the box's own local UI. The server
// lists the local-UI elements it may call up, starts and stops them
// ("RequestLocalUI") and switches captions; as the local UI's callback this
// provider tells the server when an element started or stopped on the box
// ("LocalUIEvent"), when the local UI wants the server to show one
// ("ClientRequestLocalUI") and when the box goes to standby ("Shutdown").
// The remote-UI window is hidden while a server-requested element runs and
// shown again when one stops.
//
// Threads: command handlers run on the informer's thread. The callbacks run
// on the local UI's thread, which in the application is the informer's own:
// there an answer could not be dispatched while we waited for it, so
// Request and Shutdown send without waiting on that thread (and wait up to
// a second on any other). No locks are taken.
class LocalUIProvider final : public pavo_localui::ILocalUICallback
{
public:
    static constexpr int32_t kStartWaitMs = 4000;
    static constexpr uint32_t kAnswerSeconds = 1;
    static constexpr uint32_t kNoKey = 65535;

    // Element names the server knows the remote-control set-up by.
    static constexpr const char* kRemoteElement = "com.vexacom.rvu.Remote";
    static constexpr const char* kRemoteGuidedElement = "com.vexacom.rvu.Remote.Guided";
    static constexpr const char* kRemoteProgramElement = "com.vexacom.rvu.Remote.Program";
    static constexpr const char* kTVKeysNotProgrammedElement = "TVKeysNotProgrammed";
    static constexpr const char* kLowBatteryElement = "com.vexacom.rvu.Remote.LowBatteryOSD";

    // The local UI and the display provider are borrowed: the manager
    // drops us first.
    LocalUIProvider(pavo_localui::ILocalUI* localUI, DisplayProvider* display,
                    pavo_rendering::IRenderingService* rendering);
    ~LocalUIProvider() override;
    // The window is the remote-UI window that elements cover.
    bool Init(Client* client, pavo_windowmanager::IWindow* window);
    void setRvuCaptionControl(IRvuCaptionControl* control) { mCaptions = control; }   // borrowed

    bool handleListLocalUIElements(Command* command, Command* response);
    bool handleRequestLocalUI(Command* command, Command* response);
    bool handleEnableClosedCaptioning(Command* command, Command* response);
    bool handleGetClosedCaptioningState(Command* command, Command* response);

    // pavo_localui::ILocalUICallback
    bool Request(const std::string& element) override;
    void Start(const std::string& element, pavo_rendering::InputEvent event) override;
    void Stop(const std::string& element, pavo_rendering::InputEvent event) override;
    void Shutdown() override;

    // The element name the server knows a box element by.
    static std::string serverElementName(const std::string& element);

private:
    LocalUIProvider(const LocalUIProvider&) = delete;
    LocalUIProvider& operator=(const LocalUIProvider&) = delete;

    void sendEvent(bool starting, const std::string& element, pavo_rendering::InputEvent event);
    bool onInformerThread();
    // Queues the command on a command channel without waiting for its
    // answer, which is dropped when it comes; false when it could not go.
    bool sendWithoutWaiting(Command* command);
    void showWindow();

    pavo_localui::ILocalUI* mLocalUI;   // borrowed
    DisplayProvider* mDisplay;          // borrowed: only tested for presence
    Tolvane::SmartPtr<Client> mClient;
    Tolvane::SmartPtr<pavo_rendering::IRenderingService> mRendering;
    Tolvane::SmartPtr<pavo_windowmanager::IWindow> mWindow;
    std::vector<std::unique_ptr<IServiceProvider>> mInvokers;
    IRvuCaptionControl* mCaptions = nullptr;   // borrowed: null until the manager sets it
};

} // namespace pavo_rui

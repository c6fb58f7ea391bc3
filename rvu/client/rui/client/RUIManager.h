#pragma once

#include "IInputDispatcher.h"
#include "IInputDispatcherListener.h"
#include "IRUIManager.h"
#include "IRenderingService.h"
#include "KeyListener.h"

#include "kz/Mutex.h"
#include "kz/SmartPtr.h"
#include "kz/Supports.h"

#include <memory>
#include <shared_mutex>

namespace pavo_rui {

class AudioProvider;
class Client;
class DisplayProvider;
class GraphicsProvider;
class InfoProvider;
class QueueManager;
class LocalUIProvider;
class UserInputProvider;

// The remote-UI session's owner: builds the client and the providers in
// Init, connects, waits for the end of the session and tears it all down in
// shutdown; sends the box's keys to the server and passes the local UI's
// element reports on.
//
// Threads: as IRUIManager; handleEvent runs on the key dispatcher's thread
// and the local-UI callbacks on the local UI's (the standby's Shutdown often
// on the key dispatcher's). No lock of ours is held while we call another
// component: mMutex guards only the few fields other threads read.
class RUIManager final : public KZCOM::Supports<IRUIManager>,
                         public pavo_rendering::IInputDispatcherListener,
                         public pavo_localui::ILocalUICallback
{
public:
    static constexpr uint16_t kCallbackPort = 31330;

    RUIManager();

    bool Init(Tolvane::EventThread* thread, pavo_localui::ILocalUI* localUI,
              pavo_windowmanager::IWindow* window) override;
    bool clientConnect(Tolvane::Socket::Address& server) override;
    void clientWait() override;
    void shutdown() override;
    void setClientListener(IRuiClientConnectionListener* listener) override;
    void setRvuCaptionControl(IRvuCaptionControl* control) override;

    // The local UI's callback, passed on to the local-UI provider.
    bool Request(const std::string& element) override;
    void Start(const std::string& element, pavo_rendering::InputEvent event) override;
    void Stop(const std::string& element, pavo_rendering::InputEvent event) override;
    void Shutdown() override;

    bool handleEvent(pavo_rendering::InputEvent event) override;

private:
    ~RUIManager() override;   // only Release() deletes

    // What other threads read: mLocalUI, mClient, mShutdown. The rest is set
    // up by Init and taken down by shutdown, which the application serialises.
    Tolvane::Mutex mMutex{"RUIManager::mMutex", false};
    // The local UI's callbacks reach the local-UI provider on the local UI's
    // threads without mMutex; they hold this shared while they are inside
    // it, and it is replaced or deleted only under it held exclusively.
    std::shared_mutex mLocalUIProviderLock;
    std::unique_ptr<LocalUIProvider> mLocalUIProvider;
    std::unique_ptr<DisplayProvider> mDisplayProvider;
    std::unique_ptr<GraphicsProvider> mGraphicsProvider;
    std::unique_ptr<AudioProvider> mAudioProvider;
    std::unique_ptr<InfoProvider> mInfoProvider;
    std::unique_ptr<UserInputProvider> mUserInputProvider;
    std::unique_ptr<QueueManager> mQueueManager;
    pavo_localui::ILocalUI* mLocalUI = nullptr;   // borrowed: the application's
    Tolvane::SmartPtr<Client> mClient;
    Tolvane::SmartPtr<pavo_rendering::IRenderingService> mRendering;
    Tolvane::SmartPtr<pavo_rendering::IInputDispatcher> mKeyDispatcher;
    Tolvane::SmartPtr<pavo_windowmanager::IWindow> mWindow;
    KeyListener mKeys;
    bool mShutdown = true;   // guarded by mMutex
};

} // namespace pavo_rui

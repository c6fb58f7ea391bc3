#include "RUIManager.h"

#include "AudioProvider.h"
#include "Client.h"
#include "DisplayProvider.h"
#include "GraphicsProvider.h"
#include "InfoProvider.h"
#include "LocalUIProvider.h"
#include "QueueManager.h"
#include "UserInputProvider.h"

#include "kz/ComponentManagerUtils.h"
#include "kz/Log.h"

KZ_LOG_MODULE()

using namespace pavo_rendering;

namespace pavo_rui {

RUIManager::RUIManager() = default;

RUIManager::~RUIManager()
{
    shutdown();
}

bool RUIManager::Init(Tolvane::EventThread* thread, pavo_localui::ILocalUI* localUI,
                      pavo_windowmanager::IWindow* window)
{
    Tolvane::AutoLock lock(mMutex);
    mWindow = window;
    if (!mWindow) {
        KZ_LOG(1, "mWindow is NULL.");
        return false;
    }
    mWindow->show("");
    // Above the local UI's windows while a session runs.
    mWindow->setZOrder(1, "");

    mRendering = KZCOM::GetServiceHelper("RenderingService", nullptr, true);
    if (!mRendering) {
        KZ_LOG(1, "Failed to get RenderingService, no remote-UI session");
        return false;
    }
    mLocalUI = localUI;

    mClient = new Client(Tolvane::Socket::Address("0.0.0.0", kCallbackPort), thread);
    mKeys.setClient(mClient.get());
    mShutdown = false;

    mDisplayProvider.reset(new DisplayProvider(mRendering.get(), localUI));
    if (!mDisplayProvider->Init(mClient.get(), mWindow.get())) {
        KZ_LOG(1, "Couldn't initialize DisplayProvider");
        return false;
    }
    mGraphicsProvider.reset(new GraphicsProvider(mRendering.get(), thread));
    if (!mGraphicsProvider->Init(mClient.get(), mWindow.get())) {
        KZ_LOG(1, "Couldn't initialize GraphicsProvider");
        return false;
    }
    mAudioProvider.reset(new AudioProvider(mRendering.get()));
    if (!mAudioProvider->Init(mClient.get())) {
        KZ_LOG(1, "Couldn't initialize AudioProvider");
        return false;
    }
    // Asked last added first: the audio figures lead the memory report.
    mInfoProvider.reset(new InfoProvider());
    mInfoProvider->addMemInfoHandler(mGraphicsProvider.get());
    mInfoProvider->addMemInfoHandler(mAudioProvider.get());
    if (!mInfoProvider->Init(mClient.get())) {
        KZ_LOG(1, "Couldn't initialize InfoProvider");
        return false;
    }
    mUserInputProvider.reset(new UserInputProvider());
    if (!mUserInputProvider->Init(mClient.get())) {
        KZ_LOG(1, "Couldn't initialize UserInputProvider");
        return false;
    }
    // Drawing the server holds back: kept here, executed by the graphics provider.
    mQueueManager.reset(new QueueManager());
    mQueueManager->setListener(mGraphicsProvider.get());
    mGraphicsProvider->setQueueManager(mQueueManager.get());
    {
        std::unique_lock<std::shared_mutex> hold(mLocalUIProviderLock);
        mLocalUIProvider.reset(new LocalUIProvider(localUI, mDisplayProvider.get(), mRendering.get()));
    }
    if (!mLocalUIProvider->Init(mClient.get(), mWindow.get())) {
        KZ_LOG(1, "Couldn't initialize LocalUIProvider");
        return false;
    }
    mKeyDispatcher = mRendering->getInputDispatcher(InputEventEnums::kInputSourceAll);
    return true;
}

bool RUIManager::clientConnect(Tolvane::Socket::Address& server)
{
    if (mLocalUI)
        mLocalUI->setLocalUICallback(this);
    if (mKeyDispatcher)
        mKeyDispatcher->addListener(this, 100);
    Tolvane::SmartPtr<Client> client;
    {
        Tolvane::AutoLock lock(mMutex);
        if (!mClient || mShutdown || mClient->isShutdown()) {
            KZ_LOG(1, "Trying to connect after shutting down the client");
            return false;
        }
        mKeys.resetFormat();
        client = mClient;
    }
    return client->connect(server);
}

void RUIManager::clientWait()
{
    Tolvane::SmartPtr<Client> client;
    {
        Tolvane::AutoLock lock(mMutex);
        client = mClient;
    }
    if (client)
        client->wait();
}

void RUIManager::shutdown()
{
    pavo_localui::ILocalUI* localUI = nullptr;
    {
        Tolvane::AutoLock lock(mMutex);
        if (mShutdown) {
            KZ_LOG(5, "RUIManager already shutdown");
            return;
        }
        localUI = mLocalUI;
    }
    // Cleared without our lock: the local UI waits for a Shutdown of ours
    // under way on its standby or reboot thread, and that call takes it.
    if (localUI)
        localUI->setLocalUICallback(nullptr);
    Tolvane::AutoLock lock(mMutex);
    if (mShutdown) {
        KZ_LOG(5, "RUIManager already shutdown");
        return;
    }
    mLocalUI = nullptr;
    if (mClient)
        mClient->shutdown();
    if (mGraphicsProvider)
        mGraphicsProvider->setQueueManager(nullptr);
    mQueueManager.reset();   // its kept commands name the graphics provider
    {
        // A callback may still be inside it.
        std::unique_lock<std::shared_mutex> hold(mLocalUIProviderLock);
        mLocalUIProvider.reset();
    }
    mDisplayProvider.reset();
    mGraphicsProvider.reset();
    mAudioProvider.reset();
    mInfoProvider.reset();
    mUserInputProvider.reset();
    if (mKeyDispatcher)
        mKeyDispatcher->removeListener(this);
    mKeyDispatcher = nullptr;
    if (mWindow) {
        if (IGraphicsBuffer* buffer = mWindow->getGraphicsBuffer(""))
            buffer->clear();
    }
    mWindow = nullptr;
    mKeys.setClient(nullptr);
    mClient = nullptr;
    mRendering = nullptr;
    mShutdown = true;
}

void RUIManager::setClientListener(IRuiClientConnectionListener* listener)
{
    Tolvane::AutoLock lock(mMutex);
    if (mClient)
        mClient->setListener(listener);
}

void RUIManager::setRvuCaptionControl(IRvuCaptionControl* control)
{
    Tolvane::AutoLock lock(mMutex);
    if (mDisplayProvider)
        mDisplayProvider->setRvuCaptionControl(control);
    if (mLocalUIProvider)
        mLocalUIProvider->setRvuCaptionControl(control);
}

bool RUIManager::Request(const std::string& element)
{
    std::shared_lock<std::shared_mutex> hold(mLocalUIProviderLock);
    return mLocalUIProvider ? mLocalUIProvider->Request(element) : false;
}

void RUIManager::Start(const std::string& element, InputEvent event)
{
    std::shared_lock<std::shared_mutex> hold(mLocalUIProviderLock);
    if (mLocalUIProvider)
        mLocalUIProvider->Start(element, event);
}

void RUIManager::Stop(const std::string& element, InputEvent event)
{
    std::shared_lock<std::shared_mutex> hold(mLocalUIProviderLock);
    if (mLocalUIProvider)
        mLocalUIProvider->Stop(element, event);
}

void RUIManager::Shutdown()
{
    Tolvane::AutoLock lock(mMutex);
    if (mLocalUIProvider)
        mLocalUIProvider->Shutdown();
}

bool RUIManager::handleEvent(InputEvent event)
{
    return mKeys.handleEvent(event);
}

} // namespace pavo_rui

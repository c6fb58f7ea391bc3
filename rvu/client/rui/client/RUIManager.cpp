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
    // The set-up calls into the window, the rendering service and the
    // providers, whose locks their own threads hold while they call us: it
    // runs without our lock, which only guards what other threads read.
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
    {
        Tolvane::AutoLock lock(mMutex);
        mLocalUI = localUI;
        mClient = new Client(Tolvane::Socket::Address("0.0.0.0", kCallbackPort), thread);
        mShutdown = false;
    }
    mKeys.setClient(mClient.get());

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
    pavo_localui::ILocalUI* localUI;
    {
        Tolvane::AutoLock lock(mMutex);
        localUI = mLocalUI;
    }
    if (localUI)
        localUI->setLocalUICallback(this);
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
    // under way on its standby or reboot thread.
    if (localUI)
        localUI->setLocalUICallback(nullptr);
    Tolvane::SmartPtr<Client> client;
    {
        Tolvane::AutoLock lock(mMutex);
        if (mShutdown) {
            KZ_LOG(5, "RUIManager already shutdown");
            return;
        }
        mShutdown = true;
        mLocalUI = nullptr;
        client = mClient;
    }
    // The session is taken down without our lock: the client, the key
    // dispatcher and the window take locks of their own, and the key
    // dispatcher's thread may be inside the local UI's standby, on its way
    // to us.
    if (client)
        client->shutdown();
    if (mGraphicsProvider)
        mGraphicsProvider->setQueueManager(nullptr);
    mQueueManager.reset();   // its kept commands name the graphics provider
    std::unique_ptr<LocalUIProvider> localUIProvider;
    {
        // A callback may still be inside it: taken out once none is, and
        // deleted without the lock.
        std::unique_lock<std::shared_mutex> hold(mLocalUIProviderLock);
        localUIProvider = std::move(mLocalUIProvider);
    }
    localUIProvider.reset();
    mDisplayProvider.reset();
    mGraphicsProvider.reset();
    mAudioProvider.reset();
    mInfoProvider.reset();
    mUserInputProvider.reset();
    // Returns once no key is being sent through us.
    if (mKeyDispatcher)
        mKeyDispatcher->removeListener(this);
    mKeyDispatcher = nullptr;
    if (mWindow) {
        if (IGraphicsBuffer* buffer = mWindow->getGraphicsBuffer(""))
            buffer->clear();
    }
    mWindow = nullptr;
    mKeys.setClient(nullptr);
    {
        Tolvane::AutoLock lock(mMutex);
        mClient = nullptr;
    }
    client = nullptr;
    mRendering = nullptr;
}

void RUIManager::setClientListener(IRuiClientConnectionListener* listener)
{
    Tolvane::SmartPtr<Client> client;
    {
        Tolvane::AutoLock lock(mMutex);
        client = mClient;
    }
    if (client)
        client->setListener(listener);
}

void RUIManager::setRvuCaptionControl(IRvuCaptionControl* control)
{
    // The providers are the session's thread's (Init and shutdown run there).
    if (mDisplayProvider)
        mDisplayProvider->setRvuCaptionControl(control);
    std::shared_lock<std::shared_mutex> hold(mLocalUIProviderLock);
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
    // Often on the key dispatcher's thread, in the power key's standby. Like
    // the other callbacks it needs only the local-UI provider, which the
    // session's end lets go of once no callback is inside it.
    std::shared_lock<std::shared_mutex> hold(mLocalUIProviderLock);
    if (mLocalUIProvider)
        mLocalUIProvider->Shutdown();
}

bool RUIManager::handleEvent(InputEvent event)
{
    return mKeys.handleEvent(event);
}

} // namespace pavo_rui

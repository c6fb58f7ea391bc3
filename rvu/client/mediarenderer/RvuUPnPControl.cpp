/*
 * Puts the client's UPnP side behind one process-wide object. Searches go to mFinder, the server
 * list to mCache, and calls and subscriptions on the selected server to mServices; the local media
 * renderer, the worker thread and the search registration are handled here. Devices reported by
 * the controller pass through notifyDevice into mCache, and setServerSelection then picks the
 * server that later calls use. Both shutdown and the destructor stop the searches before they take
 * the rest down.
 */
#include "RvuUPnPControl.h"

#include <mutex>

#include "Controller.h"
#include "MediaRenderer.h"
#include "kz/Log.h"

KZ_LOG_MODULE();

using pavo_upnp::RemoteDevice;

namespace pavo_rvu_upnp {

namespace {

// The library may stay mapped after the component manager let the control
// go, so the next registration must make a new one rather than hand out the
// deleted object.
std::mutex gInstanceLock;
RvuUPnPControl* gInstance = nullptr;

} // namespace

RvuUPnPControl* RvuUPnPControl::getInstance()
{
    // Held while the object is built, so two first callers get the same one. The constructor must
    // therefore not call getInstance, which would deadlock on this lock.
    std::lock_guard<std::mutex> hold(gInstanceLock);
    if (!gInstance)
        gInstance = new RvuUPnPControl();
    return gInstance;
}

// Members are built in the order the class declares them, not the order listed here. mLock must
// precede mCache, mCache must precede mFinder, and mThread must precede mServices, whose
// subscription listener still uses the thread while it is being destroyed.
RvuUPnPControl::RvuUPnPControl()
    : mController(pavo_upnp::Controller::getInstance()),
      mThread("RvuUPnPControl", 0),
      mMediaRenderer(nullptr),
      mCacheEnabled(false),
      mPeriodicSearchId(-1),
      mLock(true),
      mCache(mLock),
      mFinder(mCache),
      mServices(mLock, mCache, *this, &mThread)
{
}

RvuUPnPControl::~RvuUPnPControl()
{
    {
        std::lock_guard<std::mutex> hold(gInstanceLock);
        if (gInstance == this)
            gInstance = nullptr;
    }
    // The stack must not report to a control that is gone.
    enableRvuServerCache(false);
    removeMediaRenderer();
    mThread.shutdown();
}

bool RvuUPnPControl::init(pavo::net::INetworkInterfaceMonitor* monitor, Tolvane::vector<std::string> interfaceNames,
                          Tolvane::map<std::string, remoteDeviceAllowedInterfaces> policy)
{
    Tolvane::vector<std::string> types;
    types.push_back("RVUServer");
    // The policy and the interface names are in place before the controller is initialised, so
    // devices it reports and events it delivers meet both.
    mCache.setPolicy(policy);
    mServices.getSubscriptionListener().setInterfaces(interfaceNames);
    mController->init(monitor, interfaceNames, types);
    return true;
}

bool RvuUPnPControl::shutdown()
{
    KZ_LOG(5, "shutting down");
    enableRvuServerCache(false);
    // Cleared only after the search is cancelled; the other way round, a device reported in
    // between could enter the emptied list.
    mCache.clear();
    mServices.dropSelection();
    removeMediaRenderer();
    mController->shutdown();
    mThread.removeAgentsByReceiver(this);
    // The listener queues its work under its own address, so removing this object's agents does
    // not cover it. It comes after dropSelection so that a restart queued up to then goes too. The
    // thread itself keeps running until the destructor.
    mServices.getSubscriptionListener().cancelDeferred();
    return true;
}

bool RvuUPnPControl::addMediaRenderer(pavo_mediatransfer::IMediaTransfer* mediaTransfer, const RvuDeviceInfo& info,
                                      bool withManagementDevice, bool withBookmarks)
{
    // An existing renderer is kept and the new arguments are ignored; removeMediaRenderer has to
    // come first to replace it.
    if (mMediaRenderer) {
        KZ_LOG(1, "MediaRenderer device already active");
        return false;
    }
    // Bound while it is built, before it is published.
    mMediaRenderer = new MediaRenderer(info, withManagementDevice, withBookmarks, mediaTransfer);
    return true;
}

void RvuUPnPControl::removeMediaRenderer()
{
    // Deleting null does nothing, so the destructor may repeat this after shutdown.
    delete mMediaRenderer;
    mMediaRenderer = nullptr;
}

void RvuUPnPControl::resetTransportState()
{
    if (mMediaRenderer)
        mMediaRenderer->resetTransportState();
}

bool RvuUPnPControl::updateUPnPServiceParam(std::string service, std::string key, std::string value, bool flag)
{
    if (!mMediaRenderer) {
        KZ_LOG(7, "MediaRenderer is NULL and cannot update service[%s] with key, value pair [%s, %s]",
               service.c_str(), key.c_str(), value.c_str());
        return false;
    }
    if (mMediaRenderer->updateUPnPServiceParam(service, key, value, flag))
        return true;
    KZ_LOG(2, "Couldn't update service[%s] with [key, value] pair [%s, %s]", service.c_str(), key.c_str(),
           value.c_str());
    // False stands for both a missing renderer and a refused update; only the log tells them
    // apart.
    return false;
}

void RvuUPnPControl::setBasicManagementListener(IBasicManagementListener* listener)
{
    if (!mMediaRenderer) {
        KZ_LOG(1, "MediaRenderer is NULL can't set BasicManagementService listener");
        return;
    }
    mMediaRenderer->setBasicManagementListener(listener);
}

Tolvane::vector<RvuServer> RvuUPnPControl::findRvuServers(unsigned int timeoutSeconds)
{
    return mFinder.findRvuServers(timeoutSeconds);
}

std::string RvuUPnPControl::getCachedServerHost()
{
    return mFinder.getCachedServerHost();
}

bool RvuUPnPControl::clearKnownRvuServer()
{
    return mFinder.clearKnownRvuServer();
}

bool RvuUPnPControl::setKnownRvuServer()
{
    // The local smart pointer keeps the device alive while the finder works with the raw one, even
    // if another thread changes the selection meanwhile.
    Tolvane::SmartPtr<RemoteDevice> selected = mServices.getSelected();
    return mFinder.setKnownRvuServer(selected.get());
}

bool RvuUPnPControl::setServerSelection(RvuServer* server)
{
    if (!mServices.setServerSelection(server))
        return false;
    // A missing renderer is only logged: the selection stands and the result is still true.
    if (!mMediaRenderer)
        KZ_LOG(1, "Connecting to RVU Server While MediaRenderer is NULL");
    return true;
}

void RvuUPnPControl::addUPnPErrorHandler(pavo_upnp::IUPnPErrorHandler* handler)
{
    mServices.addUPnPErrorHandler(handler);
}

Tolvane::URI RvuUPnPControl::getCompatibleUI()
{
    return mServices.getCompatibleUI();
}

Tolvane::vector<RemoteUI> RvuUPnPControl::getCompatibleUIs()
{
    return mServices.getCompatibleUIs();
}

void RvuUPnPControl::subscribeToClientImageManager(ICiaUpdateHandler* handler)
{
    mServices.subscribeToClientImageManager(handler);
}

void RvuUPnPControl::unsubscribeClientImageManager()
{
    mServices.unsubscribeClientImageManager();
}

void RvuUPnPControl::subscribeToClientOverride(IClientOverrideListener* listener)
{
    mServices.subscribeToClientOverride(listener);
}

void RvuUPnPControl::initClientOverride()
{
    mServices.initClientOverride();
}

// The argument is ignored: whichever listener is passed, the one ClientOverride subscription is
// ended. The subscription listener also calls this when it restarts a refused subscription.
void RvuUPnPControl::unsubscribeClientOverride(IClientOverrideListener*)
{
    mServices.unsubscribeClientOverride();
}

std::string RvuUPnPControl::getLanguage()
{
    return mServices.getLanguage();
}

CCParameters RvuUPnPControl::getCCParameters(bool withLocalSettings)
{
    return mServices.getCCParameters(withLocalSettings);
}

std::string RvuUPnPControl::getScrollingEffects()
{
    return mServices.getScrollingEffects();
}

uint32_t RvuUPnPControl::getCurrentTime()
{
    return mServices.getCurrentTime();
}

void RvuUPnPControl::enableRvuServerCache(bool on)
{
    // Repeating the current state does nothing, so the destructor after shutdown does not cancel
    // the searches a second time.
    if (on == mCacheEnabled)
        return;
    if (on) {
        // Registered before the periodic search starts, so this object is already listed when
        // answers to it come in.
        mController->registerSearch(RvuServerCache::kSearchTarget, this, kSearchMx, false);
        mPeriodicSearchId =
            static_cast<int>(mController->startPeriodicSearch(RvuServerCache::kSearchTarget, kSearchPeriodSeconds));
    } else {
        mController->cancelSearch(RvuServerCache::kSearchTarget, this);
        if (mPeriodicSearchId > 0)
            mController->cancelPeriodicSearch(static_cast<unsigned int>(mPeriodicSearchId));
        // -1 marks that no periodic search is running, as after construction.
        mPeriodicSearchId = -1;
    }
    mCacheEnabled = on;
}

Tolvane::vector<RvuServer> RvuUPnPControl::getRvuServers()
{
    return mCache.getRvuServers();
}

void RvuUPnPControl::removeFromCache(RvuServer* server)
{
    mCache.removeFromCache(server);
}

void RvuUPnPControl::addServerListListener(IServerListListener* listener)
{
    mCache.addServerListListener(listener);
}

void RvuUPnPControl::removeServerListListener(IServerListListener* listener)
{
    mCache.removeServerListListener(listener);
}

// The controller calls this object because registerSearch was given it as the listener; the cache
// does the work.
void RvuUPnPControl::notifyDevice(RemoteDevice* device)
{
    mCache.notifyDevice(device);
}

void RvuUPnPControl::notifyDeviceOffline(RemoteDevice* device)
{
    mCache.notifyDeviceOffline(device);
}

} // namespace pavo_rvu_upnp

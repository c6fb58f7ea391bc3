#include "Kdx.h"

#include <functional>

#include "Controller.h"
#include "KDXBlobWriter.h"
#include "LogWatchHandler.h"
#include "ManageableDevice.h"
#include "WebServer.h"
#include "kz/EventAgent.h"
#include "kz/Log.h"
#include "kz/Selector.h"
#include "netmesh/NetworkManager.h"
#include "platform/Q600BcmPlatformSettings.h"

KZ_LOG_MODULE()

namespace pavo_kdx {

namespace {

Tolvane::Q600BcmPlatformSettings gPlatform;

} // namespace

KdxControl::KdxControl(unsigned scriptLimitMs)
    : mScriptLimitMs(scriptLimitMs),
      mBlobWriter(nullptr),
      mLogWatch(nullptr),
      mController(pavo_upnp::Controller::getInstance()),
      mLock(true),
      mStopped(false)
{
}

KdxControl::~KdxControl() = default;

bool KdxControl::start()
{
    // Held through the steps too: a stop that comes meanwhile waits for them,
    // rather than taking down what is being built.
    Tolvane::AutoLock lock(mLock);
    if (!initNetwork()) {
        KZ_LOG(1, "Failed to initialize the Network Monitor");
        return false;
    }
    if (!initManageableDevice()) {
        KZ_LOG(1, "Failed to initialize the ManageableDevice");
        return false;
    }
    if (!initLogWatch()) {
        KZ_LOG(1, "Failed to initialize LogWatch");
        return false;
    }
    KZ_LOG(5, "KDX Control started");
    // Woken by stop() only: a spurious wake-up waits again.
    while (!mStopped)
        mStopCondition.Wait(mLock);
    return true;
}

bool KdxControl::stop()
{
    Tolvane::AutoLock lock(mLock);
    // The log requests are refused before the scripts under way are ended:
    // a request whose script the stop ends is answered 503 like the others,
    // not as a log that is missing. Ending the scripts keeps a slow one from
    // holding up the stop; then each request has had its one answer before
    // its listener goes.
    const std::function<void()> endScripts = [this] {
        if (mLogWatch)
            mLogWatch->stop();
    };
    if (mDevice) {
        mDevice->stopLogRequests(endScripts);
        mDevice->setBasicManagementListener(nullptr);
        mDevice->setConfigurationManagementListener(nullptr);
    } else {
        endScripts();
    }
    // The listeners are called on the web server's thread: once it has run
    // this, no call that picked one up before it was detached is still in
    // progress, and the objects may go.
    (new Tolvane::SyncEventAgent0<KdxControl>(this, &KdxControl::nothing))
        ->send(pavo_http::WebServer::getSingleton()->getSelector());
    delete mBlobWriter;
    mBlobWriter = nullptr;
    delete mLogWatch;
    mLogWatch = nullptr;
    mController->shutdown();
    if (mNetworkMonitor)
        mNetworkMonitor->stop();

    mStopped = true;
    mStopCondition.Broadcast();
    return true;
}

bool KdxControl::initNetwork()
{
    mNetworkMonitor = new pavo::net::NetworkManager();
    mNetworkMonitor->start();
    mNetworkMonitor->monitor();
    Tolvane::vector<std::string> interfaces;
    interfaces.push_back(gPlatform.getAutoIPInterface());
    interfaces.push_back(gPlatform.getEthernetInterface());
    Tolvane::vector<std::string> deviceTypes;
    deviceTypes.push_back("RVUServer");
    mController->init(mNetworkMonitor.get(), interfaces, deviceTypes);
    return true;
}

bool KdxControl::initManageableDevice()
{
    UPnPDeviceInfo info;
    info.modelName = gPlatform.getModel();
    info.modelDescription = "VEXACOM " + info.modelName + "-" + gPlatform.getManufacturerId();
    info.friendlyName = gPlatform.getManufacturer() + " RVU Client";
    info.manufacturer = gPlatform.getManufacturer();
    info.modelNumber = gPlatform.getManufacturerId();
    KZ_LOG(7, "Identifying client as [%s]", info.modelDescription.c_str());

    mBlobWriter = new KDXBlobWriter();
    mBlobWriter->start();
    mDevice = new ManageableDevice(info);
    mDevice->setConfigurationManagementListener(mBlobWriter);
    return true;
}

bool KdxControl::initLogWatch()
{
    if (!mDevice)
        return false;
    mLogWatch = new LogWatchHandler(mDevice.get(), mScriptLimitMs);
    mDevice->setBasicManagementListener(mLogWatch);
    return true;
}

} // namespace pavo_kdx

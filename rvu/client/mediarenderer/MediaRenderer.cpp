/*
 * Assembles the renderer's device tree, publishes it and takes it down again. The constructor
 * creates all five services, lists those that the platform and the caller's flags allow, and hands
 * the device to the Controller last. Binding and resetting go to the services directly, listed or
 * not, while parameter updates search the embedded devices by service type. The destructor
 * reverses this: withdrawal first, then the unlisted services, and the base class deletes the
 * listed ones.
 */
#include "MediaRenderer.h"

#include "AVTransportService.h"
#include "ConnectionManagerService.h"
#include "Controller.h"
#include "LocalService.h"
#include "ManageableDevice.h"
#include "RenderingControlService.h"
#include "StreamBookmarkService.h"
#include "StreamSplicingService.h"
#include "StatusManager.h"
#include "TypeID.h"
#include "kz/Log.h"
#include "platform/Q600BcmPlatformSettings.h"

KZ_LOG_MODULE();

namespace pavo_rvu_upnp {

namespace {

const Tolvane::Q600BcmPlatformSettings gPlatform;

// The client status that holds the box's serial number.
const char* const kEsnStatus = "ESN";

// Compares by pointer, which tells the destructor whether the root device will delete this
// service.
bool isListed(pavo_upnp::LocalDevice& device, pavo_upnp::LocalService* service)
{
    Tolvane::vector<pavo_upnp::LocalService*>& services = device.getServiceList();
    for (unsigned int i = 0; i < services.size(); ++i)
        if (services[i] == service)
            return true;
    return false;
}

} // namespace

MediaRenderer::MediaRenderer(const RvuDeviceInfo& info, bool withManagementDevice, bool withBookmarks,
                             pavo_mediatransfer::IMediaTransfer* mediaTransfer,
                             const Tolvane::PlatformSettings* platform)
    : mAVTransport(nullptr),
      mStreamBookmark(nullptr),
      mStreamSplicing(nullptr),
      mRenderingControl(nullptr),
      mConnectionManager(nullptr),
      mManageableDevice(nullptr)
{
    if (!platform)
        platform = &gPlatform;
    setDevTypeID(new pavo_upnp::TypeID("MediaRenderer", "schemas-upnp-org", 1, true));
    makeURLs();
    makeUDN();

    setFriendlyName(info.friendlyName + " MediaRenderer");
    setManufacturer(info.manufacturer);
    setModelName(info.modelName);
    setModelNumber(info.modelNumber);
    setModelDescription(info.modelDescription);
    setSerialNumber(StatusManager::getInstance(false)->getClientInfoValue(kEsnStatus));
    KZ_LOG(5, "Using strings [%s] [%s] [%s] [%s]", getFriendlyName().c_str(), getManufacturer().c_str(),
           getModelNumber().c_str(), getModelDescription().c_str());
    setSpecVersion(2, 0);

    // All five are created whatever the platform supports, so setMediaTransfer and
    // resetTransportState can call them without null checks.
    mAVTransport = new AVTransportService(this, this);
    mStreamBookmark = new StreamBookmarkService(this, this);
    mStreamSplicing = new StreamSplicingService(this, this);
    mConnectionManager = new ConnectionManagerService(this, this);
    mRenderingControl = new RenderingControlService(this, this);

    if (withManagementDevice) {
        mManageableDevice = new ManageableDevice(this, info);
        addDevice(mManageableDevice);
    }

    addService(mAVTransport);
    // A service skipped here stays out of the device's list but still exists. With withBookmarks
    // true and hasStreamBookmarks() false, for example, StreamBookmark is bound and reset like the
    // others, and the destructor deletes it.
    if (platform->hasStreamSplicing())
        addService(mStreamSplicing);
    if (withBookmarks && platform->hasStreamBookmarks())
        addService(mStreamBookmark);
    addService(mRenderingControl);
    addService(mConnectionManager);

    // The description is generated after the embedded device and the services have been added, as
    // it has to cover them.
    genXMLDefinition();
    if (mediaTransfer)
        setMediaTransfer(mediaTransfer);
    // Publishing comes last because requests may arrive on the stack's thread from here on, while
    // this constructor is still on the caller's.
    pavo_upnp::Controller::getInstance()->addRootDevice(this);
}

MediaRenderer::~MediaRenderer()
{
    // Withdrawn before anything of ours goes: the stack may be serving our
    // description or matching a search against us right now, and only the
    // removal waits for that to end. The root device's own withdrawal comes
    // too late, once this part of the object is gone.
    pavo_upnp::Controller::getInstance()->removeDevice(this);
    // The root device deletes what is in its lists; the services the
    // platform left out are ours.
    for (pavo_upnp::LocalService* service : {static_cast<pavo_upnp::LocalService*>(mAVTransport),
                                             static_cast<pavo_upnp::LocalService*>(mStreamBookmark),
                                             static_cast<pavo_upnp::LocalService*>(mStreamSplicing),
                                             static_cast<pavo_upnp::LocalService*>(mRenderingControl),
                                             static_cast<pavo_upnp::LocalService*>(mConnectionManager)})
        if (service && !isListed(*this, service))
            delete service;
}

void MediaRenderer::setMediaTransfer(pavo_mediatransfer::IMediaTransfer* mediaTransfer)
{
    mAVTransport->setMediaTransfer(mediaTransfer);
    mStreamBookmark->setMediaTransfer(mediaTransfer);
    mStreamSplicing->setMediaTransfer(mediaTransfer);
    mRenderingControl->setMediaTransfer(mediaTransfer);
    mConnectionManager->setMediaTransfer(mediaTransfer);
}

void MediaRenderer::resetTransportState()
{
    mAVTransport->resetTransport();
    mStreamBookmark->clearBookmarkActivity();
    mStreamSplicing->clearStreamSplicingActivity();
}

void MediaRenderer::setBasicManagementListener(IBasicManagementListener* listener)
{
    if (!mManageableDevice) {
        KZ_LOG(1, "ManageableDevice is NULL, can't set BasicManagementListener");
        return;
    }
    mManageableDevice->setBasicManagementListener(listener);
}

// The first service with a matching type takes the update and ends the search. Without the
// management device this renderer adds no embedded device, so the lookup finds nothing and returns
// false.
bool MediaRenderer::updateUPnPServiceParam(std::string serviceType, std::string key, std::string value,
                                           bool sendNow)
{
    Tolvane::vector<pavo_upnp::LocalDevice*>& devices = getDeviceList();
    for (unsigned int d = 0; d < devices.size(); ++d) {
        Tolvane::vector<pavo_upnp::LocalService*>& services = devices[d]->getServiceList();
        for (unsigned int s = 0; s < services.size(); ++s) {
            if (services[s]->getServiceTypeIDString() == serviceType) {
                services[s]->updateServiceParam(key, value, sendNow);
                return true;
            }
        }
    }
    KZ_LOG(7, "Couldn't find service[%s]", serviceType.c_str());
    return false;
}

} // namespace pavo_rvu_upnp

/*
 * Builds the embedded management device in its constructor: identity first, then the two services,
 * then their entry in the service list. Afterwards it only passes the listener on to the
 * BasicManagement service. The pointers kept here are for access, as the service list owns the
 * objects.
 */
#include "ManageableDevice.h"

#include "BasicManagementService.h"
#include "ConfigurationManagementService.h"
#include "StatusManager.h"
#include "TypeID.h"
#include "kz/Log.h"

KZ_LOG_MODULE()

namespace pavo_rvu_upnp {

ManageableDevice::ManageableDevice(pavo_upnp::LocalDevice* parent, const RvuDeviceInfo& info)
    : LocalDevice(parent), mBasicManagement(nullptr), mConfigurationManagement(nullptr)
{
    setDevTypeID(new pavo_upnp::TypeID("ManageableDevice", "schemas-upnp-org", 1, true));
    makeURLs();
    makeUDN();

    setFriendlyName(info.friendlyName + " ManageableDevice");
    setManufacturer(info.manufacturer);
    setModelName(info.modelName);
    setModelNumber(info.modelNumber);
    setModelDescription(info.modelDescription);
    setSerialNumber(StatusManager::getInstance(false)->getClientInfoValue("ESN"));
    KZ_LOG(5, "Using strings [%s] [%s] [%s] [%s]", getFriendlyName().c_str(), getManufacturer().c_str(),
           getModelNumber().c_str(), getModelDescription().c_str());
    setSpecVersion(1, 0);

    // MediaRenderer passes itself while its own constructor is still running, but its RootDevice
    // part is complete by then, so the cast succeeds. A parent that is not a RootDevice would give
    // the services a null root.
    pavo_upnp::RootDevice* root = dynamic_cast<pavo_upnp::RootDevice*>(parent);
    mBasicManagement = new BasicManagementService(this, root);
    mBasicManagement->start();   // whole now: callbacks may come
    mConfigurationManagement = new ConfigurationManagementService(this, root);
    addService(mConfigurationManagement);
    addService(mBasicManagement);
}

ManageableDevice::~ManageableDevice() = default;

void ManageableDevice::setBasicManagementListener(IBasicManagementListener* listener)
{
    if (!mBasicManagement) {
        KZ_LOG(0, "BasicManagementService is NULL, can't set BasicManagementListener");
        return;
    }
    mBasicManagement->setBasicManagementListener(listener);
}

} // namespace pavo_rvu_upnp

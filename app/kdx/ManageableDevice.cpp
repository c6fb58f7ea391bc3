/*
 * Builds the root device with its two services, publishes it through the Controller singleton, and
 * passes later listener, stop and parameter calls on to the services. The constructor fills in
 * type and identity, creates the services, puts them in the service list, generates the XML
 * definition and registers the device last. Later calls go through the two service pointers or
 * search the service list by type string.
 */
#include "ManageableDevice.h"

#include "BasicManagement.h"
#include "ConfigurationManagementService.h"
#include "Controller.h"
#include "TypeID.h"
#include "kz/Log.h"

KZ_LOG_MODULE()

namespace pavo_kdx {

ManageableDevice::ManageableDevice(const UPnPDeviceInfo& info)
    : mBasicManagementService(nullptr), mConfigurationManagementService(nullptr)
{
    setDevTypeID(new pavo_upnp::TypeID("ManageableDevice", "schemas-upnp-org", 1, true));
    makeURLs();
    makeUDN();

    setFriendlyName(info.friendlyName + " ManageableDevice");
    setManufacturer(info.manufacturer);
    setModelName(info.modelName);
    setModelNumber(info.modelNumber);
    setModelDescription(info.modelDescription);
    KZ_LOG(5, "Using strings [%s] [%s] [%s] [%s]", getFriendlyName().c_str(), getManufacturer().c_str(),
           getModelNumber().c_str(), getModelDescription().c_str());

    mBasicManagementService = new BasicManagementService(this, this);
    mBasicManagementService->start();   // whole now: callbacks may come
    mConfigurationManagementService = new ConfigurationManagementService(this, this);
    // The order of these two calls is the order of the service list: ConfigurationManagement comes
    // first although BasicManagement was created and started before it.
    addService(mConfigurationManagementService);
    addService(mBasicManagementService);

    genXMLDefinition();
    pavo_upnp::Controller::getInstance()->addRootDevice(this);
}

ManageableDevice::~ManageableDevice() = default;

void ManageableDevice::setBasicManagementListener(BasicManagementListener* listener)
{
    if (!mBasicManagementService) {
        KZ_LOG(1, "BasicManagementService is NULL, can't set BasicManagementListener");
        return;
    }
    mBasicManagementService->setBasicManagementListener(listener);
}

void ManageableDevice::setConfigurationManagementListener(ConfigurationManagementListener* listener)
{
    if (!mConfigurationManagementService) {
        KZ_LOG(1, "mConfigurationManagementService is NULL, can't set mConfigurationManagementListener");
        return;
    }
    mConfigurationManagementService->setConfigurationManagementListener(listener);
}

void ManageableDevice::stopLogRequests(const std::function<void()>& endScripts)
{
    // With no service the callback still has to run, so it is called here. An empty one is
    // skipped, since calling an empty std::function throws.
    if (mBasicManagementService)
        mBasicManagementService->stopLogRequests(endScripts);
    else if (endScripts)
        endScripts();
}

bool ManageableDevice::updateUPnPServiceParam(std::string serviceType, std::string name, std::string value,
                                              bool flag)
{
    // The type string must match exactly and the search ends at the first match. True means that a
    // service took the call, not that it knows the name.
    for (unsigned int i = 0; i < getNumServices(); ++i) {
        pavo_upnp::LocalService* service = getLocalService(i);
        if (service && service->getServiceTypeIDString() == serviceType) {
            service->updateServiceParam(name, value, flag);
            return true;
        }
    }
    KZ_LOG(7, "Couldn't find service[%s]", serviceType.c_str());
    return false;
}

} // namespace pavo_kdx

#pragma once

#include "LocalDevice.h"
#include "mediarenderer/RvuRecords.h"

namespace pavo_rvu_upnp {

class BasicManagementService;
class ConfigurationManagementService;
class IBasicManagementListener;

// The device-management face of the client, embedded in its media renderer:
// the ConfigurationManagement service (a read-only tree of settings and
// statuses) and the BasicManagement service (log files). The services
// belong to the device's service list.
class ManageableDevice : public pavo_upnp::LocalDevice
{
public:
    // The parent is the media renderer, which is also the services' root.
    ManageableDevice(pavo_upnp::LocalDevice* parent, const RvuDeviceInfo& info);
    ~ManageableDevice() override;

    bool getIsRoot() const override { return false; }

    void setBasicManagementListener(IBasicManagementListener* listener);

    BasicManagementService* getBasicManagementService() const { return mBasicManagement; }
    ConfigurationManagementService* getConfigurationManagementService() const
    {
        return mConfigurationManagement;
    }

private:
    BasicManagementService* mBasicManagement;
    ConfigurationManagementService* mConfigurationManagement;
};

} // namespace pavo_rvu_upnp

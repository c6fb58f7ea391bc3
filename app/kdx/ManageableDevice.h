#pragma once

#include <functional>
#include <string>

#include "BasicManagementListener.h"
#include "LocalDevice.h"
#include "UPnPDeviceInfo.h"
#include "kz/RefCount.h"

namespace pavo_kdx {

class BasicManagementService;
class ConfigurationManagementListener;
class ConfigurationManagementService;

// The box's manageable device as the diagnostics daemon publishes it: a
// root device of its own with the ConfigurationManagement service (listed
// first) and the BasicManagement service. Building it publishes it.
//
// Threads: built on the daemon's thread; afterwards the stack's.
class ManageableDevice : public pavo_upnp::RootDevice, public Tolvane::RefCount
{
public:
    explicit ManageableDevice(const UPnPDeviceInfo& info);

    // Borrowed; null detaches.
    void setBasicManagementListener(BasicManagementListener* listener);
    void setConfigurationManagementListener(ConfigurationManagementListener* listener);

    // (sync) The BasicManagement service's log requests: see
    // BasicManagementService::stopLogRequests.
    void stopLogRequests(const std::function<void()>& endScripts = nullptr);

    // Hands a value to the first service of that type; false when there is none.
    bool updateUPnPServiceParam(std::string serviceType, std::string name, std::string value, bool flag);

    ConfigurationManagementService* getConfigurationManagementService() const
    {
        return mConfigurationManagementService;
    }

protected:
    ~ManageableDevice() override;   // only Release() deletes

private:
    BasicManagementService* mBasicManagementService;                  // in the service list
    ConfigurationManagementService* mConfigurationManagementService;  // in the service list
};

} // namespace pavo_kdx

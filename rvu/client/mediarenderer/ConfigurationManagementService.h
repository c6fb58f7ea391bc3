#pragma once

#include <string>

#include "ConfigurationManagementBase.h"
#include "IStatusUpdateListener.h"
#include "kz/Map.h"
#include "kz/Vector.h"

namespace pavo_upnp {
class LocalDevice;
class RootDevice;
}

namespace pavo_rvu_upnp {

// The ConfigurationManagement service of the manageable device: a read-only
// tree of client parameters under "/vxc/", each fed by one status key. The
// service follows those keys, keeps every parameter's latest value in the
// form the server shows, counts the updates and events the count through
// SupportedParametersUpdate.
//
// Threads: everything runs on the UPnP stack's dispatcher (status callbacks
// are delivered there, SOAP actions run there, and updateServiceParam from
// any other thread re-posts itself there), so no lock is taken.
class ConfigurationManagementService : public ConfigurationManagementBase, public IStatusUpdateListener
{
public:
    ConfigurationManagementService(pavo_upnp::LocalDevice* device, pavo_upnp::RootDevice* root);
    ~ConfigurationManagementService() override;

    // Takes the name as a status key and sets the parameters it feeds.
    void updateServiceParam(std::string key, std::string value, bool notify) override;
    void notifyStatusChanged(StatusMap values) override;

    pavo_upnp::UPnPReturn GetValues(std::string parameters, std::string& parameterValueList) override;
    pavo_upnp::UPnPReturn GetAttributes(std::string parameters, std::string& nodeAttributeValueList) override;

    // The parameter values in tree order (path, shown value).
    const Tolvane::map<std::string, std::string>& getParameterValues() const { return mValues; }
    int getUpdateCount() const { return mUpdateCount; }

protected:
    bool getValidPaths(const std::string& path, Tolvane::vector<std::string>& list, int limit) const override;

private:
    void storeSettings();
    void doUpdateServiceParam(std::string key, std::string value, bool notify);

    Tolvane::map<std::string, std::string> mValues;                   // path -> shown value
    Tolvane::map<std::string, Tolvane::vector<std::string>> mKeyPaths;   // key -> paths it feeds
    int32_t mUpdateCount;
    StatusKeys mSubscribedKeys;
};

} // namespace pavo_rvu_upnp

#pragma once

#include <string>

#include "TypeID.h"
#include "kz/URI.h"
#include "kz/Vector.h"

namespace pavo_upnp {

class DevIcon;
class IService;

// A UPnP device as the stack hands it around: one this process publishes
// (LocalDevice, RootDevice) or one found on the network. Texts and URLs are
// returned by reference and live as long as the device.
class IDevice
{
public:
    virtual ~IDevice() {}

    virtual int getMajorSpec() const = 0;
    virtual int getMinorSpec() const = 0;
    virtual unsigned int getConfigId() const = 0;
    virtual unsigned int getBootId() const = 0;
    virtual std::string getXmlns() const = 0;
    virtual const TypeID* getDevTypeID() const = 0;
    virtual const std::string& getDevTypeIDString() const = 0;
    virtual const std::string& getFriendlyName() const = 0;
    virtual const std::string& getManufacturer() const = 0;
    virtual const std::string& getModelDescription() const = 0;
    virtual const std::string& getModelName() const = 0;
    virtual const std::string& getModelNumber() const = 0;
    virtual const std::string& getSerialNumber() const = 0;
    virtual const std::string& getUDN() const = 0;
    virtual const std::string& getUSN() const = 0;
    virtual const std::string& getUPC() const = 0;
    virtual const Tolvane::URI& getModelURL() const = 0;
    virtual const Tolvane::URI& getDescriptionURL() const = 0;
    virtual const Tolvane::URI& getManufacturerURL() const = 0;
    virtual const Tolvane::URI& getBaseURL() const = 0;
    virtual const Tolvane::URI& getPresentationURL() const = 0;
    virtual const Tolvane::vector<DevIcon*>& getIconList() const = 0;
    virtual bool getIsRoot() const = 0;
    virtual IService* getService(unsigned int index) = 0;          // null past the end
    virtual IService* getService(const TypeID& type) = 0;          // exact type text
    virtual unsigned int getNumServices() const = 0;
    virtual IDevice* getDevice(unsigned int index) = 0;            // null past the end
    virtual IDevice* getDevice(const TypeID& type) = 0;            // exact type text
    virtual unsigned int getNumDevices() const = 0;
    virtual IDevice* getParentDevice() = 0;                        // null for a root
    virtual IDevice* getRootDevice() = 0;
};

} // namespace pavo_upnp

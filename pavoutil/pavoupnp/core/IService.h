#pragma once

#include <string>

#include "TypeID.h"
#include "kz/URI.h"

class TiXmlElement;

namespace pavo_upnp {

class Actions;
class IDevice;
class Vars;

// A UPnP service as the stack hands it around: one this process publishes
// (LocalService) or one of another host.
class IService
{
public:
    virtual unsigned int getServiceMajorSpec() const = 0;
    virtual unsigned int getServiceMinorSpec() const = 0;
    virtual std::string getXmlns() const = 0;
    virtual std::string getConfigId() const = 0;
    virtual const std::string& getServiceID() const = 0;
    virtual const TypeID* getTypeID() const = 0;
    virtual std::string getServiceTypeIDString() const = 0;
    virtual const Tolvane::URI& getControlURL() const = 0;
    virtual const Tolvane::URI& getEventURL() const = 0;
    virtual const Tolvane::URI& getSCPDURL() const = 0;
    virtual TiXmlElement* getXML() const = 0;   // new element, caller owns
    virtual Vars& getVars() = 0;
    virtual Actions& getActions() = 0;
    virtual IDevice* getParentDev() = 0;
    virtual IDevice* getRootDev() = 0;
    // For a concrete service to set one of its values by name.
    virtual void updateServiceParam(std::string name, std::string value, bool sendNow) = 0;

    virtual ~IService() {}
};

} // namespace pavo_upnp

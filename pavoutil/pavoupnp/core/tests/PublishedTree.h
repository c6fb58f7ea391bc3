#pragma once

// A small published tree for the tests: a root device (Root:2) with one
// service, and an embedded device (Leaf:1) with another, every service with
// evented variables and a few actions.

#include <string>

#include "ActionT.h"
#include "LocalDevice.h"
#include "LocalService.h"

namespace publish_test {

// Play (one input, two outputs), Fail (the UPnP error asked for), and
// evented Count, Label and LastChange besides a quiet argument variable.
class TestService : public pavo_upnp::LocalService
{
public:
    TestService(pavo_upnp::LocalDevice* parent, const std::string& type, unsigned int version,
                const std::string& tag)
        : LocalService(parent, nullptr), mTag(tag)
    {
        using namespace pavo_upnp;
        setServiceType(new TypeID(type, "pavo-test", version, false));
        setSpecVersion(1, 0);
        Vars& vars = getVars();
        vars.push_back(Var("Count", "0", kVarUi4, true));
        vars.push_back(Var("Label", "start", kVarString, true));
        vars.push_back(Var("LastChange", "", kVarString, true));
        vars.push_back(Var("A_ARG_Number", "0", kVarI4, false));
        vars.push_back(Var("A_ARG_Text", "", kVarString, false));
        getActions().push_back(new ActionT3<TestService, int, std::string&, unsigned int&>(
            this, &TestService::play, "Speed:A_ARG_Number ", "Tag:A_ARG_Text Count:Count ", "Play"));
        getActions().push_back(new ActionT2<TestService, unsigned int, std::string>(
            this, &TestService::set, "Count:Count Label:Label ", "", "Set"));
        getActions().push_back(
            new ActionT1<TestService, int>(this, &TestService::fail, "Code:A_ARG_Number ", "", "Fail"));
        makeURLs();
        makeServiceID();
        genSCPDXML();
    }

    pavo_upnp::UPnPReturn play(int speed, std::string& tag, unsigned int& count)
    {
        tag = mTag + ":" + std::to_string(speed);
        count = getVars()["Count"];
        return pavo_upnp::UPnPReturn();
    }

    // Changes the evented variables and tells the subscribers.
    pavo_upnp::UPnPReturn set(unsigned int count, std::string label)
    {
        getVars()["Count"] = count;
        getVars()["Label"] = label;
        sendChangedVars();
        return pavo_upnp::UPnPReturn();
    }

    pavo_upnp::UPnPReturn fail(int code)
    {
        return pavo_upnp::UPnPReturn(1, "Invalid InstanceID", static_cast<unsigned int>(code));
    }

private:
    std::string mTag;
};

class TestLeaf : public pavo_upnp::LocalDevice
{
public:
    explicit TestLeaf(pavo_upnp::LocalDevice* parent) : LocalDevice(parent)
    {
        setDevTypeID(new pavo_upnp::TypeID("Leaf", "pavo-test", 1, true));
        setFriendlyName("leaf");
        makeURLs();
        makeUDN();
        addService(new TestService(this, "Other", 1, "other"));
    }
};

class TestRoot : public pavo_upnp::RootDevice
{
public:
    TestRoot()
    {
        setDevTypeID(new pavo_upnp::TypeID("Root", "pavo-test", 2, true));
        setFriendlyName("root");
        makeURLs();
        makeUDN();
        addService(new TestService(this, "Main", 2, "main"));
        addDevice(new TestLeaf(this));
        genXMLDefinition();
    }

    TestService* mainService() { return static_cast<TestService*>(getLocalService(0u)); }
    TestService* otherService()
    {
        return static_cast<TestService*>(getLocalDevice(0u)->getLocalService(0u));
    }
};

} // namespace publish_test

/*
 * Runs Controller against small trees of devices and services whose type names are chosen by the
 * test. Text building and the depth-first walk are checked without starting the stack; the last
 * test starts it, registers devices, looks up actions and shuts it down. The tests share the one
 * Controller::getInstance() object and the log sink, so order matters: the shutdown and filter
 * tests expect a controller that has not been initialised and stand before the one that calls
 * init.
 */
#include <gtest/gtest.h>

#include <string>

#include "ActionT.h"
#include "Controller.h"
#include "IFunctor.h"
#include "LocalDevice.h"
#include "LocalService.h"
#include "kz/Log.h"

using namespace pavo_upnp;

namespace {

// Collects the log lines that a test looks for.
struct LogCapture {
    LogCapture() { logging_set_sink(&LogCapture::sink, this); }
    // Clears the sink instead of restoring an earlier one, so two captures must not overlap.
    ~LogCapture() { logging_set_sink(nullptr, nullptr); }
    // Static so that it can be passed as a plain function pointer; the context argument brings the
    // object back.
    static void sink(int, const char*, const char*, int, const char* message, void* context)
    {
        static_cast<LogCapture*>(context)->text += std::string(message) + "\n";
    }
    std::string text;
};

class NamedService : public LocalService
{
public:
    NamedService(LocalDevice* parent, const std::string& type) : LocalService(parent, nullptr)
    {
        // The type comes first because the URLs and the service ID are built from it and stay
        // empty without one. The SCPD text comes last, once the variable and the action are in
        // their lists.
        setServiceType(new TypeID(type, "schemas-upnp-org", 1, false));
        getVars().push_back(Var("V", "0", kVarUi4, false));
        // Every NamedService offers an action called Play, which lets the findAction check below
        // tell registration order from service name.
        getActions().push_back(new ActionT0<NamedService, void>(this, &NamedService::noop, "", "", "Play"));
        makeURLs();
        makeServiceID();
        genSCPDXML();
    }
    UPnPReturn noop() { return UPnPReturn(); }
};

class NamedDevice : public RootDevice
{
public:
    explicit NamedDevice(const std::string& type)
    {
        setDevTypeID(new TypeID(type, "schemas-upnp-org", 1, true));
        makeURLs();
        makeUDN();
    }
};

class NamedEmbedded : public LocalDevice
{
public:
    // Makes neither URLs nor a UDN, since the walk reads just the type.
    NamedEmbedded(LocalDevice* parent, const std::string& type) : LocalDevice(parent)
    {
        setDevTypeID(new TypeID(type, "schemas-upnp-org", 1, true));
    }
};

// Records the walk as "device:<type>@depth" and "service:<type>@depth".
class Recorder : public IFunctor
{
public:
    void operator()(IDevice* device) override
    {
        walk += "d:" + device->getDevTypeID()->getType() + "@" + std::to_string(mDepth) + " ";
    }
    // A service is recorded at the depth of its owning device: SA under the embedded device A is
    // expected at 1, not 2.
    void operator()(IService* service) override
    {
        walk += "s:" + service->getTypeID()->getType() + "@" + std::to_string(mDepth) + " ";
    }
    std::string walk;
};

TEST(Controller, SearchTextsAndCookies)
{
    EXPECT_EQ("ssdp:all", Controller::buildSearchStringAll());
    EXPECT_EQ("upnp:rootdevice", Controller::buildSearchStringRootDevs());
    EXPECT_EQ("uuid:abc", Controller::buildSearchStringUUID("abc"));
    EXPECT_EQ("urn:schemas-upnp-org:device:MediaRenderer:1",
              Controller::buildSearchStringDeviceType("MediaRenderer", 1, "schemas-upnp-org"));
    EXPECT_EQ("urn:rvualliance-org:service:X:2",
              Controller::buildSearchStringServiceType("X", 2, "rvualliance-org"));
    // Untruncated, the text would be 13 characters for "urn:d:device:", 400 for the type and 2 for
    // ":1", 415 in all; the builder cuts it at 279.
    EXPECT_EQ(279u, Controller::buildSearchStringDeviceType(std::string(400, 'a'), 1, "d").size());

    // Compared with a first value, not a fixed number, because the counter belongs to the process
    // and may already have moved.
    const unsigned int first = Controller::cookie();
    EXPECT_EQ(first + 1, Controller::cookie());
    EXPECT_EQ(first + 2, Controller::cookie());

    const std::string uuid = Controller::generateUUID();
    EXPECT_EQ(uuid, Controller::generateUUID());   // same hardware, same text
    // 32 hex digits and 4 hyphens, so the text carries no "uuid:" prefix.
    EXPECT_EQ(36u, uuid.size());
}

TEST(Controller, ApplyVisitsDeviceServicesThenEmbeddedDepthFirst)
{
    NamedDevice root("Root");
    root.addService(new NamedService(&root, "S1"));
    root.addService(new NamedService(&root, "S2"));
    NamedEmbedded* a = new NamedEmbedded(&root, "A");
    a->addService(new NamedService(a, "SA"));
    NamedEmbedded* b = new NamedEmbedded(&root, "B");
    root.addDevice(a);
    root.addDevice(b);

    Recorder recorder;
    Controller::apply(&root, &recorder, 0);
    // Root's own services come in the order they were added, then A with its service before its
    // sibling B. The trailing space comes from the recorder.
    EXPECT_EQ("d:Root@0 s:S1@0 s:S2@0 d:A@1 s:SA@1 d:B@1 ", recorder.walk);
    Controller::apply(nullptr, &recorder, 0);   // nothing for no device
}

TEST(Controller, ShutdownBeforeInitOnlyWarns)
{
    LogCapture log;
    Controller::getInstance()->shutdown();
    EXPECT_NE(std::string::npos,
              log.text.find("trying to shutdown controller without having been initialized"));
}

// The argument has the form of a USN: a UDN, two colons and a device type.
TEST(Controller, FilterAcceptsEverythingWhenEmpty)
{
    // Before any init the filter is empty.
    EXPECT_TRUE(Controller::getInstance()->isValidDevice("uuid:x::urn:a:device:Any:1"));
}

} // namespace

namespace {

class FakeInterface : public pavo::net::IInterfaceInfo
{
public:
    FakeInterface(const std::string& name, const std::string& address)
        : mName(name), mAddress(address) {}
    // Up and not loopback, so that the name is what sets this interface apart in the test below.
    bool isUp() const override { return true; }
    bool isLoopback() const override { return false; }
    const std::string& getName() const override { return mName; }
    const std::string& getAddress() const override { return mAddress; }

private:
    std::string mName;
    std::string mAddress;
};

// The one in-process test that binds the stack's HTTP port (on this host).
TEST(Controller, InitPublishFindAndShutdown)
{
    Controller* controller = Controller::getInstance();
    LogCapture log;
    Tolvane::vector<std::string> names;
    names.push_back("eth9");
    // A null network monitor is accepted with a warning. The assertion is fatal because the rest
    // of the test needs a running controller.
    ASSERT_TRUE(controller->init(nullptr, names, Tolvane::vector<std::string>()));
    EXPECT_NE(std::string::npos, log.text.find("not handed a network monitor in Controller::init"));
    const int port = controller->getTcpPort();
    EXPECT_GE(port, 63444);
    EXPECT_LE(port, 63448);
    // A second init succeeds without rebinding: the port stays the same although the interface
    // list is now empty.
    EXPECT_TRUE(controller->init(nullptr, Tolvane::vector<std::string>(), Tolvane::vector<std::string>()));
    EXPECT_EQ(port, controller->getTcpPort());
    ASSERT_NE(nullptr, controller->getNetworkThread());
    EXPECT_EQ(controller->getNetworkThread(), controller->getInternalThread());

    NamedDevice* first = new NamedDevice("First");
    NamedService* firstService = new NamedService(first, "FirstService");
    first->addService(firstService);
    NamedDevice* second = new NamedDevice("Second");
    second->addService(new NamedService(second, "SecondService"));
    controller->addRootDevice(first);
    controller->addRootDevice(second);
    EXPECT_EQ(2u, controller->getRootDevices().size());
    EXPECT_EQ(2u, controller->getLocalServices().size());

    // Both offer Play: the first registered wins, whatever service is named.
    EXPECT_EQ(firstService->getActions()["Play"], controller->findAction("SecondService", "Play"));
    EXPECT_EQ(nullptr, controller->findAction("FirstService", "Seek"));

    // An address of an interface the stack does not listen to is ignored.
    Tolvane::SmartPtr<FakeInterface> other(new FakeInterface("eth3", "192.0.2.3"));
    // Drops the lines from init so that the search below sees just what the address event logs.
    log.text.clear();
    controller->handleAddressAdd(other);
    controller->removeDevice(nullptr);   // a synchronous round trip: the event has run
    EXPECT_NE(std::string::npos,
              log.text.find("Ignoring request to AddressAdd because we are not listening to [eth3]"));
    EXPECT_TRUE(controller->getInterfaces().empty());

    delete first;   // withdraws itself
    EXPECT_EQ(1u, controller->getRootDevices().size());
    EXPECT_EQ(1u, controller->getLocalServices().size());

    // Shutdown empties the lists but does not delete the devices, so second still belongs to the
    // test and is deleted afterwards.
    controller->shutdown();
    EXPECT_TRUE(controller->getRootDevices().empty());
    EXPECT_TRUE(controller->getLocalServices().empty());
    delete second;   // already withdrawn by the shutdown
}

} // namespace

/*
 * Compares the generated device and service descriptions with their full expected text, and checks
 * the URLs, UDNs and lookups that go with them. The fixture gives each test a temporary box root
 * whose platform.json names the DHCP interface. That interface's hardware address ends up in the
 * UDN, and PlainRoot makes its UDN while being constructed, so a test that wants another interface
 * must choose it before creating the device. Descriptions are generated after the tree is
 * complete, because the text reflects what has been added by then.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include "ActionT.h"
#include "DevIcon.h"
#include "LocalDevice.h"
#include "LocalService.h"
#include "kz/BoxPath.h"
#include "platform/SimulatedPlatformSettings.h"

using namespace pavo_upnp;

namespace {

// A box of its own per test, with the DHCP interface chosen by the test.
class DescriptionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A writable array, not a pointer to a literal, because mkdtemp replaces the six X
        // characters in place.
        char path[] = "/tmp/pavoupnp-desc-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(path));
        mRoot = path;
        // The box root must be set before the settings are reloaded, since platform.json is
        // written below it.
        Tolvane::setBoxRoot(mRoot);
        // On Linux the loopback interface has an all-zero hardware address, which gives the tests
        // a UDN that is the same on each machine.
        setDhcpInterface("lo");
    }
    void TearDown() override
    {
        Tolvane::setBoxRoot("");
        // The path needs no shell quoting: it is the fixed template with six characters filled in
        // by mkdtemp.
        std::system(("rm -rf " + mRoot).c_str());
    }
    // Can be called again within a test; the file is then overwritten and the settings are read
    // anew.
    void setDhcpInterface(const std::string& name)
    {
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before reload reads the file.
        std::ofstream(mRoot + "/platform.json") << "{\"getDHCPInterface\": \"" << name << "\"}";
        Tolvane::SimulatedPlatformSettings::reload();
    }

    std::string mRoot;
};

// A service with two state variables whose eventing and single action are switched by the
// constructor. The tests use the switches to get a filled or empty actionList and a filled or
// empty eventSubURL.
class PlainService : public LocalService
{
public:
    PlainService(LocalDevice* parent, RootDevice* root, const std::string& type, bool evented,
                 bool withAction)
        : LocalService(parent, root)
    {
        setServiceType(new TypeID(type, "schemas-upnp-org", 1, false));
        setSpecVersion(1, 0);
        // Zeta goes in before Alpha so that the expected state table proves insertion order; a
        // sorted table would put Alpha first. The evented flag applies to Zeta alone, so with
        // false the service has no evented variable at all.
        getVars().push_back(Var("Zeta", "0", kVarUi4, evented));
        getVars().push_back(Var("Alpha", "x", kVarString, false));
        if (withAction) {
            // An argument text pairs an argument name with its state variable and ends in a space:
            // "In:Zeta " becomes the argument In with the relatedStateVariable Zeta.
            Action* action = new ActionT2<PlainService, unsigned int, std::string&>(
                this, &PlainService::get, "In:Zeta ", "Out:Alpha ", "Get");
            // The action is listed if its parameter types match this text. The list then takes
            // over the pointer; otherwise it is deleted here.
            if (action->checkTypes("ui4, string &"))
                getActions().push_back(action);
            else
                delete action;
        }
        // These calls come after the type, variables and actions are set, because the URLs and ID
        // use the type and the SCPD text lists the actions and variables.
        makeURLs();
        makeServiceID();
        genSCPDXML();
    }
    // The signature is what counts here: an unsigned int is described as ui4 and a string
    // reference as an out argument.
    UPnPReturn get(unsigned int, std::string& out)
    {
        out = "y";
        return UPnPReturn();
    }
};

class PlainRoot : public RootDevice
{
public:
    // An empty model number leaves the modelNumber element out of the description, which the bare
    // device test relies on.
    explicit PlainRoot(const std::string& modelNumber)
    {
        // Must precede makeURLs and makeUDN, which produce empty results while no type is set.
        setDevTypeID(new TypeID("MediaRenderer", "schemas-upnp-org", 1, true));
        setSpecVersion(1, 0);
        setFriendlyName("Living room");
        setManufacturer("Maker");
        setModelName("Model");
        setModelNumber(modelNumber);
        setSerialNumber("42");
        makeURLs();
        makeUDN();
    }
};

// Sets no spec version, because specVersion is written once under the root element and not inside
// an embedded device. With no model number set, that element is left out too.
class PlainEmbedded : public LocalDevice
{
public:
    explicit PlainEmbedded(LocalDevice* parent) : LocalDevice(parent)
    {
        // Version 2, so that a lookup for version 1 has something to miss.
        setDevTypeID(new TypeID("Inner", "schemas-upnp-org", 2, true));
        setFriendlyName("Inner");
        setManufacturer("Maker");
        setModelName("In");
        setSerialNumber("43");
        makeURLs();
        makeUDN();
    }
};

TEST_F(DescriptionTest, BareDeviceWritesOnlyWhatItHas)
{
    PlainRoot root("");
    // The file name is the type followed by its version: MediaRenderer and 1 give
    // MediaRenderer1.xml.
    EXPECT_EQ("/upnp/xml/devices/MediaRenderer1.xml", root.getDescriptionURL().getPath());
    // Built from the device type and the hardware address, with underscores between the bytes. The
    // USN is this text, two colons and the full device type.
    EXPECT_EQ("uuid:MediaRenderer-00_00_00_00_00_00", root.getUDN());
    EXPECT_EQ("uuid:MediaRenderer-00_00_00_00_00_00::urn:schemas-upnp-org:device:MediaRenderer:1",
              root.getUSN());
    root.genXMLDefinition();
    // No element appears for the manufacturer URL, model number, UPC, icons, services or embedded
    // devices, as none was given.
    EXPECT_EQ("<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n"
              "<root xmlns=\"urn:schemas-upnp-org:device-1-0\">\n"
              "    <specVersion>\n"
              "        <major>1</major>\n"
              "        <minor>0</minor>\n"
              "    </specVersion>\n"
              "    <device>\n"
              "        <deviceType>urn:schemas-upnp-org:device:MediaRenderer:1</deviceType>\n"
              "        <friendlyName>Living room</friendlyName>\n"
              "        <manufacturer>Maker</manufacturer>\n"
              "        <modelName>Model</modelName>\n"
              "        <serialNumber>42</serialNumber>\n"
              "        <UDN>uuid:MediaRenderer-00_00_00_00_00_00</UDN>\n"
              "    </device>\n"
              "</root>\n",
              root.getXMLDefinition());
}

TEST_F(DescriptionTest, MissingHardwareAddressGivesThePlaceholderUdn)
{
    // Has to come before the device is constructed, since the constructor makes the UDN. The
    // placeholder separates its bytes with colons, unlike a UDN made from a real address.
    setDhcpInterface("nosuchif0");
    PlainRoot root("7");
    EXPECT_EQ("uuid:MediaRenderer-FF:EE:DD:CC:BB:AA", root.getUDN());
}

TEST_F(DescriptionTest, FullDeviceListsIconsServicesThenEmbeddedDevices)
{
    // Allocated on the heap so that the test can delete it at the end and exercise the clean-up of
    // the whole tree.
    PlainRoot* root = new PlainRoot("7");
    root->setManufacturerURL(Tolvane::URI("http://maker.example/"));
    root->setUPC("123 & <456>");   // markup in a value is escaped
    root->addIcon(new DevIcon("image/png", 48, 32, 24, Tolvane::URI("/icon.png")));
    root->addService(new PlainService(root, root, "Quiet", false, false));
    PlainEmbedded* inner = new PlainEmbedded(root);
    // The service hangs under the embedded device but is given the outermost root, which
    // getRootDev returns at the end of this test.
    inner->addService(new PlainService(inner, root, "Loud", true, true));
    root->addDevice(inner);
    // Called after everything is added, including the service inside the embedded device, so that
    // one call writes the nested tree.
    root->genXMLDefinition();

    // Quiet has no evented variable, so its eventSubURL is an empty element, while Loud gets
    // /upnp/event/Loud1. In the serviceId the domain loses its "schemas-" part: schemas-upnp-org
    // is written as upnp-org.
    EXPECT_EQ("<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n"
              "<root xmlns=\"urn:schemas-upnp-org:device-1-0\">\n"
              "    <specVersion>\n"
              "        <major>1</major>\n"
              "        <minor>0</minor>\n"
              "    </specVersion>\n"
              "    <device>\n"
              "        <deviceType>urn:schemas-upnp-org:device:MediaRenderer:1</deviceType>\n"
              "        <friendlyName>Living room</friendlyName>\n"
              "        <manufacturer>Maker</manufacturer>\n"
              "        <manufacturerURL>http://maker.example/</manufacturerURL>\n"
              "        <modelName>Model</modelName>\n"
              "        <modelNumber>7</modelNumber>\n"
              "        <serialNumber>42</serialNumber>\n"
              "        <UDN>uuid:MediaRenderer-00_00_00_00_00_00</UDN>\n"
              "        <UPC>123 &amp; &lt;456&gt;</UPC>\n"
              "        <iconList>\n"
              "            <icon>\n"
              "                <mimetype>image/png</mimetype>\n"
              "                <width>48</width>\n"
              "                <height>32</height>\n"
              "                <depth>24</depth>\n"
              "                <url>/icon.png</url>\n"
              "            </icon>\n"
              "        </iconList>\n"
              "        <serviceList>\n"
              "            <service>\n"
              "                <serviceType>urn:schemas-upnp-org:service:Quiet:1</serviceType>\n"
              "                <serviceId>urn:upnp-org:serviceId:Quiet</serviceId>\n"
              "                <SCPDURL>/upnp/xml/services/Quiet1.xml</SCPDURL>\n"
              "                <controlURL>/upnp/control/Quiet1</controlURL>\n"
              "                <eventSubURL />\n"
              "            </service>\n"
              "        </serviceList>\n"
              "        <deviceList>\n"
              "            <device>\n"
              "                <deviceType>urn:schemas-upnp-org:device:Inner:2</deviceType>\n"
              "                <friendlyName>Inner</friendlyName>\n"
              "                <manufacturer>Maker</manufacturer>\n"
              "                <modelName>In</modelName>\n"
              "                <serialNumber>43</serialNumber>\n"
              "                <UDN>uuid:Inner-00_00_00_00_00_00</UDN>\n"
              "                <serviceList>\n"
              "                    <service>\n"
              "                        <serviceType>urn:schemas-upnp-org:service:Loud:1</serviceType>\n"
              "                        <serviceId>urn:upnp-org:serviceId:Loud</serviceId>\n"
              "                        <SCPDURL>/upnp/xml/services/Loud1.xml</SCPDURL>\n"
              "                        <controlURL>/upnp/control/Loud1</controlURL>\n"
              "                        <eventSubURL>/upnp/event/Loud1</eventSubURL>\n"
              "                    </service>\n"
              "                </serviceList>\n"
              "            </device>\n"
              "        </deviceList>\n"
              "    </device>\n"
              "</root>\n",
              root->getXMLDefinition());

    // Lookups by type text are exact: a lower version finds nothing.
    EXPECT_NE(nullptr, root->getService(TypeID("urn:schemas-upnp-org:service:Quiet:1")));
    EXPECT_EQ(nullptr, root->getService(TypeID("urn:schemas-upnp-org:service:Quiet:0")));
    EXPECT_EQ(inner, root->getDevice(TypeID("urn:schemas-upnp-org:device:Inner:2")));
    // The embedded device has version 2, so a request for version 1 finds nothing: a higher
    // version does not stand in for a lower one.
    EXPECT_EQ(nullptr, root->getDevice(TypeID("urn:schemas-upnp-org:device:Inner:1")));
    // Indexes start at 0 and the root holds one service and one embedded device, so index 1 is
    // just past the end and gives null.
    EXPECT_EQ(nullptr, root->getService(1u));
    EXPECT_EQ(nullptr, root->getDevice(1u));
    EXPECT_EQ(root, inner->getRootDevice());
    EXPECT_EQ(root, inner->getParentDevice());
    EXPECT_EQ(nullptr, root->getParentDevice());
    EXPECT_EQ(root, inner->getLocalService(0u)->getRootDev());

    delete root;   // deletes the services and the embedded device (ASan checks)
}

TEST_F(DescriptionTest, ServiceDescriptionListsActionsThenStateTableInOrder)
{
    PlainRoot root("");
    // The root argument is null here, yet getRootDev returns the root once the service has been
    // added, so a service can do without it.
    PlainService* service = new PlainService(&root, nullptr, "AVTransport", true, true);
    root.addService(service);
    // The accessor returns the bare type name, whereas the device description writes the full
    // urn:upnp-org:serviceId form.
    EXPECT_EQ("AVTransport", service->getServiceID());
    EXPECT_EQ("/upnp/event/AVTransport1", service->getEventURL().getPath());
    EXPECT_EQ(&root, service->getRootDev());
    EXPECT_EQ(0u, service->getNumSubscribers());
    // Arguments follow the method's parameters, In then Out, and the variables keep the order in
    // which PlainService added them. The sendEvents attribute comes from the evented flag of the
    // variable.
    EXPECT_EQ("<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n"
              "<scpd xmlns=\"urn:schemas-upnp-org:service-1-0\">\n"
              "    <specVersion>\n"
              "        <major>1</major>\n"
              "        <minor>0</minor>\n"
              "    </specVersion>\n"
              "    <actionList>\n"
              "        <action>\n"
              "            <name>Get</name>\n"
              "            <argumentList>\n"
              "                <argument>\n"
              "                    <name>In</name>\n"
              "                    <direction>in</direction>\n"
              "                    <relatedStateVariable>Zeta</relatedStateVariable>\n"
              "                </argument>\n"
              "                <argument>\n"
              "                    <name>Out</name>\n"
              "                    <direction>out</direction>\n"
              "                    <relatedStateVariable>Alpha</relatedStateVariable>\n"
              "                </argument>\n"
              "            </argumentList>\n"
              "        </action>\n"
              "    </actionList>\n"
              "    <serviceStateTable>\n"
              "        <stateVariable sendEvents=\"yes\">\n"
              "            <name>Zeta</name>\n"
              "            <dataType>ui4</dataType>\n"
              "        </stateVariable>\n"
              "        <stateVariable sendEvents=\"no\">\n"
              "            <name>Alpha</name>\n"
              "            <dataType>string</dataType>\n"
              "        </stateVariable>\n"
              "    </serviceStateTable>\n"
              "</scpd>\n",
              service->getSCPD());

    // Without actions the actionList element stays, but empty; it is not left out as an empty
    // model number is.
    PlainService* bare = new PlainService(&root, nullptr, "Bare", false, false);
    root.addService(bare);
    EXPECT_NE(std::string::npos, bare->getSCPD().find("    <actionList />\n"));
}

TEST_F(DescriptionTest, NothingIsMadeBeforeTheTypeIsSet)
{
    // A plain RootDevice has no type. The make calls must then leave the texts empty and not build
    // a URL or UDN from missing parts.
    RootDevice root;
    root.makeURLs();
    root.makeUDN();
    EXPECT_EQ("", root.getDescriptionURL().getString());
    EXPECT_EQ("", root.getUDN());
    EXPECT_EQ("", root.getXmlns());

    class Untyped : public LocalService
    {
    public:
        // The same device serves as both parent and root.
        explicit Untyped(RootDevice* root) : LocalService(root, root) {}
    };
    // Allocated with new because the root deletes the services added to it.
    Untyped* service = new Untyped(&root);
    root.addService(service);
    service->makeURLs();
    service->makeServiceID();
    EXPECT_EQ("", service->getSCPDURL().getString());
    EXPECT_EQ("", service->getServiceID());
}

} // namespace

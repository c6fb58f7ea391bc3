// Remote device trees built from description documents, without a network:
// structure and lookups, URL rules, what makes a tree invalid, and the one
// reference count of a tree.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <tinyxml.h>

#include "DevIcon.h"
#include "RemoteDevice.h"
#include "RemoteFixtures.h"
#include "RemoteService.h"
#include "XMLDoc.h"
#include "kz/Log.h"

using namespace pavo_upnp;
using namespace upnp_test;

namespace {

// build() puts this in front of each document path, so "/d.xml" becomes a full URL on this host
// and port. The URL tests spell their expected results against it, so a change here must be
// repeated there.
const char* const kBase = "http://192.0.2.10:4000";

// Installed as the log sink for exactly its own lifetime: the destructor clears the sink, so the
// context pointer cannot be used after the object is gone. The text is appended without a lock, so
// use it only where the logging happens on the test's own thread.
struct LogCapture {
    LogCapture() { logging_set_sink(&LogCapture::sink, this); }
    ~LogCapture() { logging_set_sink(nullptr, nullptr); }
    static void sink(int, const char*, const char*, int, const char* message, void* context)
    {
        static_cast<LogCapture*>(context)->text += std::string(message) + "\n";
    }
    std::string text;
};

// Documents as the downloader hands them over: the description first.
Tolvane::SmartPtr<RemoteDevice> build(const std::vector<std::pair<std::string, std::string>>& documents)
{
    // The device gets a pointer to this local vector, which is gone once build() returns. Whatever
    // the tree needs from it must be taken during construction.
    Tolvane::vector<XMLDoc> docs;
    for (size_t i = 0; i < documents.size(); ++i) {
        std::shared_ptr<TiXmlDocument> document(new TiXmlDocument());
        // The parse result is not looked at here. Text that is not XML still goes in as a
        // document, and it is the tree's validity that reports it; the "not XML" case depends on
        // that.
        document->Parse(documents[i].second.c_str());
        // Only the first document is flagged as the device description, so the order of the
        // caller's list matters; the others are found by their URL.
        docs.push_back(XMLDoc{document, Tolvane::URI(std::string(kBase) + documents[i].first), i == 0});
    }
    return Tolvane::SmartPtr<RemoteDevice>(new RemoteDevice(&docs, nullptr, nullptr));
}

// The paths must equal the SCPDURL texts in rootServices() and leafServices(). A service whose
// description is not among the documents makes the whole tree invalid.
std::vector<std::pair<std::string, std::string>> fixtureDocuments(const std::string& description)
{
    return {{"/description.xml", description},
            {"/scpd/counter.xml", counterScpd()},
            {"/scpd/clock.xml", plainScpd("Time")},
            {"/scpd/light.xml", plainScpd("Level")}};
}

TEST(RemoteDevice, FixtureTreeReadsItsDevicesServicesAndLookups)
{
    Tolvane::SmartPtr<RemoteDevice> root = build(fixtureDocuments(fixtureDescription()));
    ASSERT_TRUE(root->getIsValid());
    EXPECT_TRUE(root->getIsRoot());
    EXPECT_EQ("urn:schemas-upnp-org:device-1-0", root->getXmlns());
    // The config id 7 and the spec version 1.1 below are the values that description() writes into
    // the root element.
    EXPECT_EQ(7u, root->getConfigId());
    EXPECT_EQ(1, root->getMajorSpec());
    EXPECT_EQ(1, root->getMinorSpec());
    EXPECT_EQ(0u, root->getBootId());
    EXPECT_EQ(nullptr, root->getXML());
    // The USN is the UDN, "::" and the device type joined together.
    EXPECT_EQ("uuid:root-1::urn:pavo-test:device:Root:2", root->getUSN());
    EXPECT_EQ(std::string(kBase) + "/description.xml", root->getDescriptionURL().getString());
    ASSERT_EQ(2u, root->getNumServices());
    ASSERT_EQ(1u, root->getNumDevices());

    RemoteDevice* leaf = root->getRemoteDevice(0u);
    EXPECT_FALSE(leaf->getIsRoot());
    // description() writes specVersion once, beside the root's device element, so an embedded
    // device has none of its own and reads 255.
    EXPECT_EQ(255, leaf->getMajorSpec());
    EXPECT_EQ(root.get(), leaf->getRootRemoteDevice());
    EXPECT_EQ(root.get(), leaf->getParentRemoteDevice());
    EXPECT_EQ(root->getDescriptionURL(), leaf->getDescriptionURL());

    // Services by type: a later version serves an earlier request, and the
    // embedded device is searched; devices by type are the own ones only.
    struct Case { const char* type; unsigned int version; const char* serviceId; };
    // The fixture's Counter is version 2: requests for 1 and 2 find it, a request for 3 does not.
    // Light belongs to the leaf alone, so finding it shows that the search goes down the tree. A
    // null serviceId means that nothing may be found.
    const Case cases[] = {
        {"Counter", 1, "urn:upnp-org:serviceId:Counter"},
        {"Counter", 2, "urn:upnp-org:serviceId:Counter"},
        {"Counter", 3, nullptr},
        {"Light", 1, "urn:upnp-org:serviceId:Light"},
        {"Dimmer", 1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + ":" + std::to_string(c.version));
        RemoteService* found = root->getRemoteService(TypeID(c.type, "pavo-test", c.version, false));
        if (!c.serviceId) {
            EXPECT_EQ(nullptr, found);
        } else {
            // A fatal assertion, because the next line dereferences the result.
            ASSERT_NE(nullptr, found);
            EXPECT_EQ(c.serviceId, found->getServiceID());
        }
    }
    EXPECT_EQ(leaf, root->getRemoteDevice(TypeID("Leaf", "pavo-test", 1, true)));
    EXPECT_EQ(nullptr, root->getRemoteDevice(TypeID("Leaf", "pavo-test", 2, true)));
    // The search by type covers the devices below the root, not the root itself, even when its own
    // type and version are asked for.
    EXPECT_EQ(nullptr, root->getRemoteDevice(TypeID("Root", "pavo-test", 2, true)));

    // Past its own services the root asks its embedded devices with the same index.
    EXPECT_EQ("urn:upnp-org:serviceId:Clock", root->getRemoteService(1u)->getServiceID());
    // The index is handed down unchanged, not reduced by the root's two services: 2 is past the
    // end of the leaf's single service too, so the result is null. The leaf's Light is at index 0
    // of the leaf only.
    EXPECT_EQ(nullptr, root->getRemoteService(2u));
    EXPECT_EQ("urn:upnp-org:serviceId:Light", leaf->getRemoteService(0u)->getServiceID());

    RemoteService* counter = root->getRemoteService(0u);
    EXPECT_EQ(std::string(kBase) + "/control/counter", counter->getControlURL().getString());
    EXPECT_EQ(std::string(kBase) + "/event/counter", counter->getEventURL().getString());
    EXPECT_EQ(std::string(kBase) + "/scpd/counter.xml", counter->getSCPDURL().getString());
    EXPECT_EQ(root.get(), counter->getRootRemoteDev());
    EXPECT_EQ(4u, counter->getActions().size());
    // The cast makes the lookup by name use the const operator[], whose result here is a pointer
    // that can be tested for null.
    const Action* increment = static_cast<const Actions&>(counter->getActions())["Increment"];
    ASSERT_NE(nullptr, increment);
    EXPECT_EQ("Amount", increment->getInputParams()[0u].getName());
    // Amount takes its type from the related state variable A_ARG_Amount, which is declared as
    // ui2.
    EXPECT_TRUE(Var::isUnsignedType(increment->getInputParams()[0u].getType()));
    EXPECT_EQ("NewCount", increment->getOutputParams()[0u].getName());

    // Defaults and evented flags are each variable's own.
    const Vars& vars = counter->getVars();
    // Count declares the default 0. Label declares none and reads as empty text.
    EXPECT_EQ("0", vars["Count"].getVal());
    EXPECT_EQ("", vars["Label"].getVal());
    EXPECT_TRUE(vars["Label"].isEvented());
    // Two ways of not being evented: A_ARG_Amount says sendEvents="no", while A_ARG_Offset has no
    // such attribute at all.
    EXPECT_FALSE(vars["A_ARG_Amount"].isEvented());
    EXPECT_FALSE(vars["A_ARG_Offset"].isEvented());
}

// A path is put behind the description's scheme, host and port, and a full URL is kept as written.
// A full URL must name the description's host, though its port may differ; a foreign host makes
// the whole tree invalid, not just the service. An empty control URL is allowed and stays empty.
TEST(RemoteDevice, ControlAndEventUrlsStayOnTheDescriptionsHost)
{
    struct Case {
        const char* control;
        bool valid;
        // Null where the tree is invalid; it is then never read.
        const char* resolved;
    };
    const Case cases[] = {
        {"/control/a", true, "http://192.0.2.10:4000/control/a"},
        {"http://192.0.2.10:4100/control/a", true, "http://192.0.2.10:4100/control/a"},
        {"", true, ""},
        // Capitals are not the scheme: the text is taken as a path.
        {"HTTP://192.0.2.10/x", true, "http://192.0.2.10:4000HTTP://192.0.2.10/x"},
        {"http://192.0.2.99/control/a", false, nullptr},
        {"http://127.0.0.1:5556/", false, nullptr},
        {"https://198.51.100.1/x", false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.control);
        FixtureService service = {"urn:pavo-test:service:Clock:1", "urn:upnp-org:serviceId:Clock",
                                  "/scpd/clock.xml", c.control, "/event/clock"};
        const std::string text = description(deviceBody("urn:pavo-test:device:Root:2", "uuid:r", "R", {service}));
        Tolvane::SmartPtr<RemoteDevice> root = build({{"/d.xml", text}, {"/scpd/clock.xml", plainScpd("Time")}});
        EXPECT_EQ(c.valid, root->getIsValid());
        // Invalid cases stop here, since their expected text is a null pointer and must not be
        // compared with a string.
        if (c.valid) {
            EXPECT_EQ(c.resolved, root->getRemoteService(0u)->getControlURL().getString());
        }
    }
}

// The document is always stored under one leading slash, while the service names it with one,
// none, two or as a full URL. A valid tree proves that the match was made, because a service
// without its description would invalidate it.
TEST(RemoteDevice, ServiceDescriptionsAreFoundWithOrWithoutLeadingSlashes)
{
    for (const char* scpd : {"/scpd/clock.xml", "scpd/clock.xml", "//scpd/clock.xml",
                             "http://192.0.2.10:4000/scpd/clock.xml"}) {
        SCOPED_TRACE(scpd);
        FixtureService service = {"urn:pavo-test:service:Clock:1", "urn:upnp-org:serviceId:Clock", scpd,
                                  "/control/clock", "/event/clock"};
        const std::string text = description(deviceBody("urn:pavo-test:device:Root:2", "uuid:r", "R", {service}));
        Tolvane::SmartPtr<RemoteDevice> root = build({{"/d.xml", text}, {"/scpd/clock.xml", plainScpd("Time")}});
        EXPECT_TRUE(root->getIsValid());
    }
}

// The services differ only in their ids, C0, C1 and so on, and share one SCPDURL, so a single
// service description serves any count.
std::string manyServices(unsigned int count)
{
    std::string services;
    for (unsigned int i = 0; i < count; ++i)
        services += serviceEntry({"urn:pavo-test:service:Clock:1", "urn:upnp-org:serviceId:C" + std::to_string(i),
                                  "/scpd/clock.xml", "/c", "/e"});
    return description("<deviceType>urn:pavo-test:device:Root:1</deviceType><friendlyName>R</friendlyName>"
                       "<manufacturer>M</manufacturer><modelName>N</modelName><UDN>uuid:r</UDN><serviceList>" +
                       services + "</serviceList>");
}

// The devices lie side by side under the root, each with its own UDN and without services, so the
// description is the only document needed.
std::string manyDevices(unsigned int count)
{
    std::string devices;
    for (unsigned int i = 0; i < count; ++i)
        devices += "<device>" + deviceBody("urn:pavo-test:device:Leaf:1", "uuid:l" + std::to_string(i), "L", {}) +
                   "</device>";
    return description(deviceBody("urn:pavo-test:device:Root:1", "uuid:r", "R", {}, devices));
}

TEST(RemoteDevice, IncompleteOrHostileDescriptionsGiveInvalidTrees)
{
    const std::string icon = "<iconList><icon><mimetype>image/png</mimetype><width>48</width><height>48</height>"
                             "<depth>0</depth><url>/i.png</url></icon></iconList>";
    // The argument T refers to a variable "Nothing", but the state table declares only Time.
    const std::string badScpd = "<scpd><serviceStateTable><stateVariable><name>Time</name><dataType>string"
                                "</dataType></stateVariable></serviceStateTable><actionList><action><name>Get"
                                "</name><argumentList><argument><name>T</name><direction>out</direction>"
                                "<relatedStateVariable>Nothing</relatedStateVariable></argument></argumentList>"
                                "</action></actionList></scpd>";
    const FixtureService clock = {"urn:pavo-test:service:Clock:1", "urn:upnp-org:serviceId:Clock",
                                  "/scpd/clock.xml", "/c", "/e"};
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> documents;
    };
    // "no UDN" must stay first, because cases[0] is built again after the loop. "no friendlyName"
    // is written out by hand since deviceBody() always adds that element. The last two cases
    // repeat well-formed entries in large numbers.
    const Case cases[] = {
        {"no UDN", {{"/d.xml", description(deviceBody("urn:pavo-test:device:Root:1", "", "R", {}))}}},
        {"no friendlyName", {{"/d.xml", description("<deviceType>urn:pavo-test:device:Root:1</deviceType>"
                                                    "<manufacturer>M</manufacturer><modelName>N</modelName>"
                                                    "<UDN>uuid:r</UDN>")}}},
        {"icon of depth 0", {{"/d.xml", description(deviceBody("urn:pavo-test:device:Root:1", "uuid:r", "R", {}, "", icon))}}},
        {"service description not fetched",
         {{"/d.xml", description(deviceBody("urn:pavo-test:device:Root:1", "uuid:r", "R", {clock}))}}},
        {"argument of no state variable",
         {{"/d.xml", description(deviceBody("urn:pavo-test:device:Root:1", "uuid:r", "R", {clock}))},
          {"/scpd/clock.xml", badScpd}}},
        {"no root element", {{"/d.xml", "<device>" + deviceBody("urn:pavo-test:device:Root:1", "uuid:r", "R", {}) + "</device>"}}},
        {"no device element", {{"/d.xml", "<root xmlns=\"urn:schemas-upnp-org:device-1-0\"></root>"}}},
        {"not XML", {{"/d.xml", "{\"root\": 1}"}}},
        {"10,000 services", {{"/d.xml", manyServices(10000)}, {"/scpd/clock.xml", plainScpd("Time")}}},
        {"1,000 embedded devices", {{"/d.xml", manyDevices(1000)}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tolvane::SmartPtr<RemoteDevice> root = build(c.documents);
        // Even for unusable input build() returns an object that can be asked for its state;
        // failure shows in getIsValid(), not as a null pointer.
        EXPECT_FALSE(root->getIsValid());
    }
    Tolvane::SmartPtr<RemoteDevice> noUdn = build(cases[0].documents);
    // An invalid tree still answers: the missing UDN counts as empty text, which leaves "::" at
    // the front.
    EXPECT_EQ("::urn:pavo-test:device:Root:1", noUdn->getUSN());
}

TEST(RemoteDevice, PrefixedNamesAndIconsAreRead)
{
    const std::string icons = "<iconList><icon><mimetype>image/png</mimetype><width>48</width><height>32</height>"
                              "<depth>24</depth><url>/small.png</url></icon><icon><mimetype>image/jpeg</mimetype>"
                              "<width>120</width><height>96</height><depth>8</depth><url>/big.jpg</url></icon></iconList>";
    // The outer elements carry a prefix while the device's children from deviceBody() do not, so
    // one document covers both spellings.
    const std::string text = "<u:root xmlns:u=\"urn:schemas-upnp-org:device-1-0\"><u:specVersion><u:major>1</u:major>"
                             "<u:minor>0</u:minor></u:specVersion><u:device>" +
                             deviceBody("urn:pavo-test:device:Root:1", "uuid:r", "R", {}, "", icons) +
                             "</u:device></u:root>";
    Tolvane::SmartPtr<RemoteDevice> root = build({{"/d.xml", text}});
    ASSERT_TRUE(root->getIsValid());
    ASSERT_EQ(2u, root->getIconList().size());
    // Icons keep the order of the document. Width 48 and height 32 differ so that a mix-up of the
    // two would show.
    const DevIcon* small = root->getIconList()[0];
    const DevIcon* big = root->getIconList()[1];
    EXPECT_EQ("image/png", small->getMimetype());
    EXPECT_EQ(48u, small->getWidth());
    EXPECT_EQ(32u, small->getHeight());
    EXPECT_EQ(24u, small->getDepth());
    // The icon URL stays as written, unlike control and event URLs, which are completed with the
    // description's host.
    EXPECT_EQ("/small.png", small->getURL().getString());
    EXPECT_EQ("image/jpeg", big->getMimetype());
    EXPECT_EQ(120u, big->getWidth());
}

TEST(RemoteDevice, LastReferenceOnAnyPartDeletesTheWholeTree)
{
    // Raised so that the destruction messages are logged; the test reads the end of the tree from
    // them. It is put to 5 at the end.
    logging_set_level("pavoutil/pavoupnp/core/RemoteDevice", 7);
    // Declared before the smart pointers and therefore destroyed after them, so the sink is still
    // in place if they release the tree on the way out.
    LogCapture log;
    Tolvane::SmartPtr<RemoteDevice> root = build(fixtureDocuments(fixtureDescription()));
    // A reference to the deepest part: a service of the embedded device.
    Tolvane::SmartPtr<RemoteService> light(root->getRemoteDevice(0u)->getRemoteService(0u));
    // The root's own pointer goes, yet nothing may be destroyed, since the service's reference
    // counts for the whole tree.
    root = nullptr;
    EXPECT_EQ(std::string::npos, log.text.find("destructing remote device"));
    EXPECT_EQ("Light", light->getTypeID()->getType());
    // Now the last reference goes, and both the root and the leaf must report their destruction.
    light = nullptr;
    EXPECT_NE(std::string::npos, log.text.find("destructing remote device urn:pavo-test:device:Root:2"));
    EXPECT_NE(std::string::npos, log.text.find("destructing remote device urn:pavo-test:device:Leaf:1"));
    logging_set_level("pavoutil/pavoupnp/core/RemoteDevice", 5);
}

} // namespace

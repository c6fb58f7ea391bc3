/*
 * Builds UPnP descriptions by joining strings from the inside out: a service entry goes into a
 * device body, and the body into a complete document. The root description embeds a leaf device in
 * the same way, and separate functions supply the service descriptions that its SCPDURLs point to.
 * Values are inserted without escaping, so they must already be valid as XML, and callers may pass
 * whole elements where extra text is accepted. Nothing is shared or kept between calls; tests
 * compare against the types, ids, paths and order written here.
 */
#pragma once

// Descriptions of a remote device for the control-point tests: a root
// device (Root:2) with two services and an embedded device (Leaf:1) with
// one, each service with a small description of its own.

#include <string>
#include <vector>

namespace upnp_test {

// Tests fill this by position in braces. All fields are strings, so a change of their order would
// compile and silently swap values.
struct FixtureService
{
    std::string type;      // "urn:pavo-test:service:Counter:1"
    std::string id;        // "urn:upnp-org:serviceId:Counter"
    std::string scpd;      // SCPDURL text as written
    std::string control;   // controlURL text
    std::string event;     // eventSubURL text
};

// Empty fields give empty elements, not missing ones; a test uses this for an empty control URL.
inline std::string serviceEntry(const FixtureService& service)
{
    return "<service><serviceType>" + service.type + "</serviceType><serviceId>" + service.id +
           "</serviceId><SCPDURL>" + service.scpd + "</SCPDURL><controlURL>" + service.control +
           "</controlURL><eventSubURL>" + service.event + "</eventSubURL></service>";
}

// Returns only the inside of a device element. description() adds the tags for the root; for
// embedded devices the caller adds them before passing the text as embedded. The extra text, such
// as an icon list, goes in unchanged before the services.
inline std::string deviceBody(const std::string& type, const std::string& udn, const std::string& name,
                              const std::vector<FixtureService>& services, const std::string& embedded = "",
                              const std::string& extra = "")
{
    std::string text = "<deviceType>" + type + "</deviceType><friendlyName>" + name +
                       "</friendlyName><manufacturer>Pavo tests</manufacturer><modelName>Fixture</modelName>";
    // An empty UDN leaves the element out altogether, which is how a test gets a description
    // without one.
    if (!udn.empty())
        text += "<UDN>" + udn + "</UDN>";
    text += extra;
    if (!services.empty()) {
        text += "<serviceList>";
        for (const FixtureService& service : services)
            text += serviceEntry(service);
        text += "</serviceList>";
    }
    if (!embedded.empty())
        text += "<deviceList>" + embedded + "</deviceList>";
    return text;
}

// The configId and the spec version are checked by the tree test. rootExtra lands beside the
// device element, not inside it.
inline std::string description(const std::string& device, const std::string& rootExtra = "")
{
    return "<?xml version=\"1.0\"?>\n<root xmlns=\"urn:schemas-upnp-org:device-1-0\" configId=\"7\">"
           "<specVersion><major>1</major><minor>1</minor></specVersion>" +
           rootExtra + "<device>" + device + "</device></root>";
}

// Counter: GetCount (out Count), Increment (in Amount, out NewCount),
// SetLabel (in Label, in Enabled, in Offset), Reset (no arguments).
inline std::string counterScpd()
{
    // Tests rely on details here: Count has a default and Label has none, Amount's variable is
    // unsigned, and A_ARG_Offset leaves out sendEvents where A_ARG_Amount says "no".
    return "<?xml version=\"1.0\"?>\n<scpd xmlns=\"urn:schemas-upnp-org:service-1-0\">"
           "<specVersion><major>1</major><minor>0</minor></specVersion><actionList>"
           "<action><name>GetCount</name><argumentList><argument><name>Count</name>"
           "<direction>out</direction><relatedStateVariable>Count</relatedStateVariable></argument>"
           "</argumentList></action>"
           "<action><name>Increment</name><argumentList>"
           "<argument><name>Amount</name><direction>in</direction><relatedStateVariable>A_ARG_Amount</relatedStateVariable></argument>"
           "<argument><name>NewCount</name><direction>out</direction><relatedStateVariable>Count</relatedStateVariable></argument>"
           "</argumentList></action>"
           "<action><name>SetLabel</name><argumentList>"
           "<argument><name>Label</name><direction>in</direction><relatedStateVariable>Label</relatedStateVariable></argument>"
           "<argument><name>Enabled</name><direction>in</direction><relatedStateVariable>Enabled</relatedStateVariable></argument>"
           "<argument><name>Offset</name><direction>in</direction><relatedStateVariable>A_ARG_Offset</relatedStateVariable></argument>"
           "</argumentList></action>"
           "<action><name>Reset</name></action>"
           "</actionList><serviceStateTable>"
           "<stateVariable sendEvents=\"yes\"><name>Count</name><dataType>ui4</dataType><defaultValue>0</defaultValue></stateVariable>"
           "<stateVariable sendEvents=\"yes\"><name>Label</name><dataType>string</dataType></stateVariable>"
           "<stateVariable sendEvents=\"yes\"><name>Enabled</name><dataType>boolean</dataType><defaultValue>1</defaultValue></stateVariable>"
           "<stateVariable sendEvents=\"no\"><name>A_ARG_Amount</name><dataType>ui2</dataType></stateVariable>"
           "<stateVariable><name>A_ARG_Offset</name><dataType>i4</dataType></stateVariable>"
           "</serviceStateTable></scpd>";
}

// One evented string variable and no action list: the least that the tests need for a service to
// be accepted.
inline std::string plainScpd(const std::string& variable)
{
    return "<?xml version=\"1.0\"?>\n<scpd xmlns=\"urn:schemas-upnp-org:service-1-0\"><serviceStateTable>"
           "<stateVariable sendEvents=\"yes\"><name>" +
           variable + "</name><dataType>string</dataType></stateVariable></serviceStateTable></scpd>";
}

// Order counts: Counter is index 0 and Clock index 1, and listeners are told in this order.
// Counter is version 2 so that requests for an earlier, equal and later version can be told apart.
inline std::vector<FixtureService> rootServices()
{
    return {{"urn:pavo-test:service:Counter:2", "urn:upnp-org:serviceId:Counter", "/scpd/counter.xml",
             "/control/counter", "/event/counter"},
            {"urn:pavo-test:service:Clock:1", "urn:upnp-org:serviceId:Clock", "/scpd/clock.xml", "/control/clock",
             "/event/clock"}};
}

inline std::vector<FixtureService> leafServices()
{
    return {{"urn:pavo-test:service:Light:1", "urn:upnp-org:serviceId:Light", "/scpd/light.xml", "/control/light",
             "/event/light"}};
}

// Only the root's UDN can be chosen; the leaf stays "uuid:leaf-1", which a search test registers
// for.
inline std::string fixtureDescription(const std::string& udn = "uuid:root-1")
{
    const std::string leaf = "<device>" +
                             deviceBody("urn:pavo-test:device:Leaf:1", "uuid:leaf-1", "Leaf", leafServices()) +
                             "</device>";
    return description(deviceBody("urn:pavo-test:device:Root:2", udn, "Fixture root", rootServices(), leaf));
}

} // namespace upnp_test

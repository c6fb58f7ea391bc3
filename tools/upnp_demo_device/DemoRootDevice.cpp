/*
 * Builds the demo's device tree: constructing the root fills in its description, then creates the
 * counter service and the embedded device, whose own constructor attaches the transport service.
 */
#include "DemoRootDevice.h"

#include "CounterService.h"
#include "DevIcon.h"
#include "TransportService.h"

using namespace pavo_upnp;

DemoRootDevice::DemoRootDevice(const std::string& friendlyName)
{
    setDevTypeID(new TypeID("DemoRoot", "pavo-demo", 1, true));
    setSpecVersion(1, 0);
    setFriendlyName(friendlyName);
    setManufacturer("Pavo demo");
    setManufacturerURL(Tolvane::URI("http://example.com/"));
    setModelDescription("Demo device for UPnP tests & peers");
    setModelName("Demo Root");
    setModelNumber("1");
    setSerialNumber("0001");
    makeURLs();
    makeUDN();

    addService(new CounterService(this, this));
    addDevice(new DemoEmbeddedDevice(this));

    // Comes last, once the service and the embedded device are attached.
    genXMLDefinition();
}

DemoEmbeddedDevice::DemoEmbeddedDevice(DemoRootDevice* root) : LocalDevice(root)
{
    setDevTypeID(new TypeID("DemoEmbedded", "pavo-demo", 1, true));
    setSpecVersion(1, 0);
    setFriendlyName("Demo embedded");
    setManufacturer("Pavo demo");
    setModelName("Demo Embedded");
    setSerialNumber("0002");
    setUPC("012345678905");
    makeURLs();
    makeUDN();

    // The parent is this embedded device, but the root is passed through from the constructor's
    // argument.
    addService(new TransportService(this, root));
}

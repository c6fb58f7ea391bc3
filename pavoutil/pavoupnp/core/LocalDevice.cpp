/*
 * Keeps the description of a published device and turns it into the XML document that other hosts
 * fetch. The type has to be set first, since the description URL, the UDN and the USN are derived
 * from it. getXML() builds one device element and calls itself for the embedded devices;
 * RootDevice wraps the result in a root element, and genXMLDefinition() stores the printed text.
 * handleRequest() then sends that stored text without rendering anything anew.
 */
#include "LocalDevice.h"

#include <cstdio>
#include <ctime>
#include <tinyxml.h>

#include "Controller.h"
#include "DescriptionResponse.h"
#include "DevIcon.h"
#include "LocalService.h"
#include "UpnpProtocol.h"
#include "XmlText.h"
#include "kz/Log.h"
#include "kz/Socket.h"
#include "kz/Tracer.h"
#include "WebRequest.h"
#include "WebResponse.h"
#include "WebSocket.h"
#include "platform/Q600BcmPlatformSettings.h"

KZ_LOG_MODULE()

namespace pavo_upnp {

namespace {

Tolvane::Q600BcmPlatformSettings gPlatform;

// Returned by reference when no type is set, so it has to outlive the call; a local string would
// leave the caller with a dangling reference.
const std::string kEmpty;

} // namespace

// Both advertisement values start at 1800 seconds, half an hour. The start time in seconds serves
// as boot id and as configuration id, so both are the same number and differ between runs started
// at different seconds.
LocalDevice::LocalDevice(LocalDevice* parent)
    : mAdvertPeriod(1800), mAdvertCountdown(1800), mMajorSpec(0), mMinorSpec(0),
      mDevType(nullptr), mParent(parent)
{
    const unsigned int now = static_cast<unsigned int>(time(nullptr));
    mBootId = now;
    mConfigId = now;
}

// Embedded devices are left alone here, as the root device deletes them. For a RootDevice the
// service and icon lists are already empty by now.
LocalDevice::~LocalDevice()
{
    for (LocalService* service : mServices)
        delete service;
    mServices.clear();
    for (DevIcon* icon : mIcons)
        delete icon;
    mIcons.clear();
    delete mDevType;
}

std::string LocalDevice::getXmlns() const
{
    if (!mDevType) {
        KZ_LOG(0, "Must set TypeID first");
        return std::string();
    }
    return mDevType->getTypeIdString();
}

const std::string& LocalDevice::getDevTypeIDString() const
{
    return mDevType ? mDevType->getTypeIdString() : kEmpty;
}

void LocalDevice::setDevTypeID(TypeID* type)
{
    // Setting the same pointer again must not delete it, or mDevType would be left pointing at
    // freed memory.
    if (type != mDevType)
        delete mDevType;
    mDevType = type;
}

IService* LocalDevice::getService(unsigned int index)
{
    return getLocalService(index);
}

IService* LocalDevice::getService(const TypeID& type)
{
    return getLocalService(type);
}

IDevice* LocalDevice::getDevice(unsigned int index)
{
    return getLocalDevice(index);
}

IDevice* LocalDevice::getDevice(const TypeID& type)
{
    return getLocalDevice(type);
}

LocalService* LocalDevice::getLocalService(unsigned int index)
{
    return index < mServices.size() ? mServices[index] : nullptr;
}

// Compares the full type text and returns the first match in the order of adding; null when there
// is none.
LocalService* LocalDevice::getLocalService(const TypeID& type)
{
    for (LocalService* service : mServices) {
        if (service->getServiceTypeIDString() == type.getTypeIdString())
            return service;
    }
    return nullptr;
}

LocalDevice* LocalDevice::getLocalDevice(unsigned int index)
{
    return index < mDevices.size() ? mDevices[index] : nullptr;
}

LocalDevice* LocalDevice::getLocalDevice(const TypeID& type)
{
    for (LocalDevice* device : mDevices) {
        if (device->getDevTypeIDString() == type.getTypeIdString())
            return device;
    }
    return nullptr;
}

// Climbs the parent chain until a device says it is a root. The result is null if the chain ends
// at a device that is not one.
LocalDevice* LocalDevice::getRootLocalDevice()
{
    if (getIsRoot())
        return this;
    return mParent ? mParent->getRootLocalDevice() : nullptr;
}

void LocalDevice::makeURLs()
{
    if (!mDevType) {
        KZ_LOG(0, "Must set device TypeID before generating the URL");
        return;
    }
    char url[256];
    // Only the path carries information here; host and port are left at zero. Type "MediaRenderer"
    // with version 1 gives /upnp/xml/devices/MediaRenderer1.xml. A text longer than 255 characters
    // would be cut by snprintf.
    snprintf(url, sizeof(url), "http://0.0.0.0:0/upnp/xml/devices/%s%u.xml",
             mDevType->getType().c_str(), mDevType->getVersionNumber());
    mDescriptionURL = Tolvane::URI(url);
}

void LocalDevice::makeUDN()
{
    if (!mDevType) {
        KZ_LOG(0, "must set device TypeID before generating the UDN");
        return;
    }
    char address[64] = {0};
    // Zero means the address was read. Its colons become underscores, so a part like 0a:1b ends up
    // as 0a_1b in the UDN.
    if (Tolvane::Socket::getHardwareAddress(gPlatform.getDHCPInterface().c_str(), address) == 0) {
        std::string mac = address;
        for (char& c : mac) {
            if (c == ':')
                c = '_';
        }
        mUDN = "uuid:" + mDevType->getType() + "-" + mac;
    } else {
        KZ_LOG(2, "socket failed to get hardware address to use as UDN,using temporary value");
        mUDN = "uuid:" + mDevType->getType() + "-FF:EE:DD:CC:BB:AA";
    }
    // Built from the UDN, so it comes after both branches. Changing the type later updates
    // neither; makeUDN() has to run again.
    mUSN = mUDN + "::" + mDevType->getTypeIdString();
}

TiXmlElement* LocalDevice::getXMLIconList() const
{
    TiXmlElement* list = new TiXmlElement("iconList");
    for (const DevIcon* icon : mIcons)
        list->LinkEndChild(icon->getXML());
    return list;
}

TiXmlElement* LocalDevice::getXMLServiceList() const
{
    TiXmlElement* list = new TiXmlElement("serviceList");
    for (const LocalService* service : mServices)
        list->LinkEndChild(service->getXML());
    return list;
}

TiXmlElement* LocalDevice::getXML() const
{
    TiXmlElement* device = new TiXmlElement("device");
    // A default-built URI stands for "not set": a URL equal to it gets no element. Optional texts
    // are left out when empty, while values such as friendlyName and serialNumber are written even
    // then.
    const Tolvane::URI noURI;
    addTextElement(device, "deviceType", getDevTypeIDString());
    addTextElement(device, "friendlyName", mFriendlyName);
    addTextElement(device, "manufacturer", mManufacturer);
    if (mManufacturerURL != noURI)
        addTextElement(device, "manufacturerURL", mManufacturerURL.getString());
    if (!mModelDescription.empty())
        addTextElement(device, "modelDescription", mModelDescription);
    addTextElement(device, "modelName", mModelName);
    if (!mModelNumber.empty())
        addTextElement(device, "modelNumber", mModelNumber);
    if (mModelURL != noURI)
        addTextElement(device, "modelURL", mModelURL.getString());
    addTextElement(device, "serialNumber", mSerialNumber);
    addTextElement(device, "UDN", mUDN);
    if (!mUPC.empty())
        addTextElement(device, "UPC", mUPC);
    if (!mIcons.empty())
        device->LinkEndChild(getXMLIconList());
    if (!mServices.empty())
        device->LinkEndChild(getXMLServiceList());
    if (!mDevices.empty()) {
        TiXmlElement* list = new TiXmlElement("deviceList");
        // Each embedded device renders its own services, icons and devices, so the recursion
        // covers the whole tree. It ends at devices whose list is empty.
        for (const LocalDevice* embedded : mDevices)
            list->LinkEndChild(embedded->getXML());
        device->LinkEndChild(list);
    }
    return device;
}

RootDevice::RootDevice() : LocalDevice(nullptr) {}

RootDevice::~RootDevice()
{
    KZ_TRACE(6);
    KZ_LOG(6, "Destroying root device %s", mModelName.c_str());
    // Comes before any deletion, so that the device is withdrawn while its services and embedded
    // devices still exist.
    Controller::getInstance()->removeDevice(this);
    // The lists are cleared after deleting because ~LocalDevice runs next and walks mServices and
    // mIcons again; stale pointers there would be deleted twice.
    for (LocalService* service : mServices)
        delete service;
    mServices.clear();
    for (LocalDevice* device : mDevices)
        delete device;
    mDevices.clear();
    for (DevIcon* icon : mIcons)
        delete icon;
    mIcons.clear();
}

void RootDevice::getXMLRootDeviceDefinition(TiXmlDocument& document) const
{
    document.LinkEndChild(new TiXmlDeclaration("1.0", "utf-8", ""));
    TiXmlElement* root = new TiXmlElement("root");
    root->SetAttribute("xmlns", kDeviceNamespace);
    TiXmlElement* spec = new TiXmlElement("specVersion");
    // Sixteen characters hold any 32-bit number, which has at most ten digits, plus the
    // terminator.
    char number[16];
    snprintf(number, sizeof(number), "%u", static_cast<unsigned int>(mMajorSpec));
    addTextElement(spec, "major", number);
    snprintf(number, sizeof(number), "%u", static_cast<unsigned int>(mMinorSpec));
    addTextElement(spec, "minor", number);
    root->LinkEndChild(spec);
    root->LinkEndChild(getXML());
    document.LinkEndChild(root);
}

// The text is a snapshot. Call this after the last setter, addService, addDevice or addIcon, and
// again after a change; before the first call the stored text is empty.
void RootDevice::genXMLDefinition()
{
    TiXmlDocument document;
    getXMLRootDeviceDefinition(document);
    mXMLDefinition = printDocument(document);
}

void RootDevice::handleRequest(pavo_http::WebSocket* connection, pavo_http::WebRequest* request)
{
    // The same document goes out whatever path was asked for; the path only decides whether the
    // line below is logged. The request may be null, the connection may not.
    sendDescription(connection, mXMLDefinition);

    if (request && request->getPath().find("MediaRenderer") != std::string::npos) {
        Tolvane::Socket::Address peer;
        Tolvane::Socket::Address local;
        connection->getRemoteAddress(peer);
        connection->getLocalAddress(local);
        KZ_LOG(5, "[%s] sent to RVU Server at [%s:%u].  Location at [%s:%u] should be Authorized.",
               request->getPath().c_str(), peer.toString().c_str(),
               static_cast<unsigned int>(peer.getPort()), local.toString().c_str(),
               static_cast<unsigned int>(local.getPort()));
    }
    // Closed last, because the block above still asks the connection for both of its addresses.
    connection->close();
}

} // namespace pavo_upnp

/*
 * Builds a tree of devices, services and icons from downloaded XML documents and answers lookups
 * on it. The constructor does all the parsing: parseDevice reads the texts, then passes the lists
 * to parseIcons, parseServices and parseDevices, and the last constructs embedded devices that
 * parse themselves the same way. Bad input shows only in the logs and in mInvalid, so a caller
 * must ask getIsValid after construction. The limits on devices and services and the reference
 * count are kept on the topmost device, so the tree is bounded, held and freed as a whole.
 */
#include "RemoteDevice.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include <tinyxml.h>

#include "ControlPointLimits.h"
#include "DevIcon.h"
#include "ModelLog.h"
#include "RemoteService.h"
#include "RemoteXml.h"
#include "kz/Log.h"

KZ_LOG_MODULE()

namespace pavo_upnp {

namespace {

// Reads a required or optional child text into `out`; false, with the line
// in the model log, when it is missing or empty.
bool readText(TiXmlElement* parent, const char* name, std::string& out, const char* missing)
{
    // The parent may be null here: parseDevice passes a null device on purpose to have every
    // element reported as missing. On failure `out` keeps its earlier value.
    const char* text = remote_xml::childText(parent, name);
    if (!text) {
        pavotestmodel::MODEL_LOG(missing);
        KZ_LOG(6, "%s", missing);
        return false;
    }
    out = text;
    return true;
}

bool readURI(TiXmlElement* parent, const char* name, Tolvane::URI& out, const char* missing)
{
    std::string text;
    if (!readText(parent, name, text, missing))
        return false;
    // True says only that there was text; whether it forms a valid URI is not checked here.
    out = Tolvane::URI(text);
    return true;
}

void readSpecVersion(TiXmlElement* root, const char* name, unsigned char& out, const char* missing)
{
    TiXmlElement* spec = root->FirstChildElement("specVersion");
    const char* text = remote_xml::childText(spec, name);
    if (!text) {
        KZ_LOG(0, "%s", missing);
        pavotestmodel::MODEL_LOG(missing);
        // The caller's value stays, which for both version fields is the 255 set by the
        // constructor, so 255 stands for a version that was not given.
        return;
    }
    out = static_cast<unsigned char>(atoi(text));
}

} // namespace

RemoteDevice::RemoteDevice(Tolvane::vector<XMLDoc>* documents, TiXmlElement* deviceElement,
                           RemoteDevice* parent)
    : mConfigId(0), mSpecMajor(255), mSpecMinor(255), mIcons(32), mServices(32), mDevices(32),
      mParent(parent), mRoot(nullptr), mCountLock(false), mRefCount(0), mInvalid(false),
      mIsRoot(false), mServicesSeen(0), mDevicesSeen(0)
{
    // The first document is the device description and the search for service descriptions runs
    // over the same vector, so without documents there is nothing to parse.
    if (!documents || documents->empty()) {
        mInvalid = true;
        return;
    }
    // Embedded devices get the root's description URL too; they need its host and port to resolve
    // their own service URLs.
    mDescriptionURL = (*documents)[0].url;

    if (deviceElement) {
        // Embedded: its parent has the documents in hand.
        if (++top()->mDevicesSeen > kRemoteMaxDevices) {
            KZ_LOG(2, "[%s] holds more than %u devices; refused", mDescriptionURL.getString().c_str(),
                   kRemoteMaxDevices);
            mInvalid = true;
            return;
        }
        parseDevice(documents, deviceElement);
        return;
    }

    // The root counts as the first device: with a limit of 3, two embedded devices fit and a third
    // is refused.
    mDevicesSeen = 1;
    const XMLDoc& description = (*documents)[0];
    TiXmlElement* first = description.document ? description.document->RootElement() : nullptr;
    // Must come before the lookups below, which search for plain tag names such as "root" and
    // "device".
    remote_xml::stripPrefixes(first);
    if (!description.root) {
        // Not a device description: every required element is missing.
        mRoot = this;
        mIsRoot = true;
        // A null device makes parseDevice log each missing element and set mInvalid, so the
        // outcome is an invalid root with a full report.
        parseDevice(documents, nullptr);
        return;
    }
    TiXmlElement* root = description.document->FirstChildElement("root");
    if (!root) {
        pavotestmodel::MODEL_LOG("Did not get the root tag");
        KZ_LOG(5, "Did not get the root tag in [%s]", mDescriptionURL.getString().c_str());
        mInvalid = true;
        // Returning before mRoot and mIsRoot are set means that getRootRemoteDevice gives null for
        // such a device.
        return;
    }
    if (const char* xmlns = root->Attribute("xmlns"))
        mXmlns = xmlns;
    else
        pavotestmodel::MODEL_LOG("Did not find xmlns attribute");
    if (const char* configId = root->Attribute("configId"))
        mConfigId = atoi(configId);
    else
        pavotestmodel::MODEL_LOG("Did not find configId attribute");

    // Version and URLBase are optional: a missing one is logged but does not make the device
    // invalid.
    readSpecVersion(root, "major", mSpecMajor, "Missing <root>, <specVersion> or <major> tags or element text");
    readSpecVersion(root, "minor", mSpecMinor, "Missing <root>, <specVersion> or <minor> tags or element text");
    readURI(root, "URLBase", mBaseURL, "Did not get the URLBase");

    TiXmlElement* device = root->FirstChildElement("device");
    if (!device) {
        pavotestmodel::MODEL_LOG("Did not get the device tag");
        KZ_LOG(5, "Did not get the device tag in [%s]", mDescriptionURL.getString().c_str());
        mInvalid = true;
        return;
    }
    // Set before parsing, so that services and embedded devices created by parseDevice can already
    // reach the root through their parents.
    mRoot = this;
    mIsRoot = true;
    parseDevice(documents, device);
}

RemoteDevice::~RemoteDevice()
{
    KZ_LOG(6, "destructing remote device %s", mDeviceType.getTypeIdString().c_str());
    // The lists hold plain owning pointers. Deleting an embedded device runs this destructor for
    // it, so the whole subtree goes.
    for (RemoteService* service : mServices)
        delete service;
    mServices.clear();
    for (RemoteDevice* device : mDevices)
        delete device;
    mDevices.clear();
    for (DevIcon* icon : mIcons)
        delete icon;
    mIcons.clear();
}

RemoteDevice* RemoteDevice::top()
{
    // Relies on mParent alone, which the initializer list sets, so it works while the tree is
    // still being built and mRoot is not yet known.
    RemoteDevice* device = this;
    while (device->mParent)
        device = device->mParent;
    return device;
}

void RemoteDevice::AddRef()
{
    // A reference to an embedded device is counted on the root and so keeps the whole tree alive,
    // as an embedded device cannot outlive the parent that deletes it.
    if (mParent) {
        mParent->AddRef();
        return;
    }
    Tolvane::AutoLock lock(mCountLock);
    ++mRefCount;
}

void RemoteDevice::Release()
{
    if (mParent) {
        mParent->Release();
        return;
    }
    mCountLock.Lock();
    const int count = --mRefCount;
    // The lock is released before the delete because it is a member of the object being destroyed.
    // The decremented value is copied under the lock, so with two holders the counts go 2, 1, 0
    // and just the one that sees 0 deletes.
    mCountLock.Unlock();
    if (count <= 0)
        delete this;
}

bool RemoteDevice::getIsValid() const
{
    if (mInvalid)
        return false;
    // Children rejected during parsing are not in these lists; they show through mInvalid, which
    // their parent set when it dropped them. One bad service deep in the tree thus makes every
    // device above it invalid.
    for (const RemoteService* service : mServices) {
        if (!service->getIsValid())
            return false;
    }
    for (const RemoteDevice* device : mDevices) {
        if (!device->getIsValid())
            return false;
    }
    return true;
}

void RemoteDevice::parseDevice(Tolvane::vector<XMLDoc>* documents, TiXmlElement* device)
{
    std::string type;
    // Required are deviceType, friendlyName, manufacturer, modelName and UDN; the other texts are
    // only logged when absent. Parsing goes on after a failure, so one pass reports everything
    // that is missing.
    if (readText(device, "deviceType", type, "Did not get the deviceType"))
        mDeviceType.parseString(type);   // a type that does not parse is not held against it
    else
        mInvalid = true;
    if (!readText(device, "friendlyName", mFriendlyName, "Did not get the friendlyName"))
        mInvalid = true;
    if (!readText(device, "manufacturer", mManufacturer, "Did not get the manufacturer"))
        mInvalid = true;
    readURI(device, "manufacturerURL", mManufacturerURL, "Did not get the manufacturerURL");
    readText(device, "modelDescription", mModelDescription, "Did not get the modelDescription");
    if (!readText(device, "modelName", mModelName, "Did not get the modelName"))
        mInvalid = true;
    readText(device, "modelNumber", mModelNumber, "Did not get the modelNumber");
    readURI(device, "modelURL", mModelURL, "Did not get the modelURL");
    readText(device, "serialNumber", mSerialNumber, "Did not get the serialNumber");
    if (!readText(device, "UDN", mUDN, "Did not get the UDN"))
        mInvalid = true;
    // Joined after both parts are read: a UDN of uuid:12 and a type string T give uuid:12::T.
    mUSN = mUDN + "::" + mDeviceType.getTypeIdString();
    readText(device, "UPC", mUPC, "Did not get the UPC");

    TiXmlElement* iconList = device ? device->FirstChildElement("iconList") : nullptr;
    if (iconList)
        parseIcons(iconList);
    else
        pavotestmodel::MODEL_LOG("No Icons Available");
    TiXmlElement* serviceList = device ? device->FirstChildElement("serviceList") : nullptr;
    if (serviceList)
        parseServices(documents, serviceList);
    else
        pavotestmodel::MODEL_LOG("No Services Available");
    TiXmlElement* deviceList = device ? device->FirstChildElement("deviceList") : nullptr;
    if (deviceList)
        parseDevices(documents, deviceList);
    else
        pavotestmodel::MODEL_LOG("No Embedded Devices Available");
    readURI(device, "presentationURL", mPresentationURL, "Did not get a presentationURL");
}

void RemoteDevice::parseIcons(TiXmlElement* iconList)
{
    for (TiXmlElement* icon = iconList->FirstChildElement("icon"); icon;
         icon = icon->NextSiblingElement("icon")) {
        const char* mimetype = remote_xml::childText(icon, "mimetype");
        const char* width = remote_xml::childText(icon, "width");
        const char* height = remote_xml::childText(icon, "height");
        const char* depth = remote_xml::childText(icon, "depth");
        const char* url = remote_xml::childText(icon, "url");
        // The first failing test names the problem, and each null test guards the atoi after it.
        // Sizes must begin with a number other than zero: "48" passes, while "0" and "abc" count
        // as missing.
        const char* missing = !mimetype ? "Did not get a Mimetype"
                              : (!width || atoi(width) == 0)   ? "Did not get a Width"
                              : (!height || atoi(height) == 0) ? "Did not get a Height"
                              : (!depth || atoi(depth) == 0)   ? "Did not get a Depth"
                              : !url                           ? "Did not get a URL"
                                                               : nullptr;
        if (missing) {
            pavotestmodel::MODEL_LOG(missing);
            KZ_LOG(5, "icon of [%s] discarded: %s", mFriendlyName.c_str(), missing);
            // A bad icon is skipped and the rest are still read, but the device as a whole becomes
            // invalid.
            mInvalid = true;
            continue;
        }
        mIcons.push_back(new DevIcon(mimetype, static_cast<unsigned int>(atoi(width)),
                                     static_cast<unsigned int>(atoi(height)),
                                     static_cast<unsigned int>(atoi(depth)), Tolvane::URI(url)));
    }
}

// The downloader fetched each service description from the SCPDURL text
// resolved under the description's host; the document is found again by
// that URL, by its full text or by its path.
const XMLDoc* RemoteDevice::findServiceDocument(Tolvane::vector<XMLDoc>* documents,
                                                const std::string& scpd) const
{
    std::string resolved;
    if (scpd.compare(0, 7, "http://") == 0) {
        resolved = scpd;
    } else {
        char base[300];
        snprintf(base, sizeof(base), "http://%s:%d/", mDescriptionURL.getHost().c_str(),
                 mDescriptionURL.getPort());
        resolved = base + scpd.substr(scpd.find_first_not_of('/') == std::string::npos
                                          ? scpd.size()
                                          : scpd.find_first_not_of('/'));
    }
    const Tolvane::URI resolvedURI(resolved);
    for (const XMLDoc& document : *documents) {
        // The resolved form is compared only if it is valid. The pointer returned points into the
        // caller's vector, so it holds only while that vector is unchanged.
        if (document.url.getString() == scpd || document.url.getPath() == scpd ||
            (resolvedURI.isValid() && document.url == resolvedURI))
            return &document;
    }
    return nullptr;
}

// Control and event URLs: a path is put under the description's host and
// port; a URL that names a host must name that one.
bool RemoteDevice::resolveServiceURL(const char* text, const char* what, std::string& url) const
{
    url = text ? text : "";
    // An empty URL is accepted and stays empty; the service is kept without that address.
    if (url.empty())
        return true;
    if (url.compare(0, 4, "http") != 0) {
        char prefix[128];
        snprintf(prefix, sizeof(prefix), "http://%s:%d", mDescriptionURL.getHost().c_str(),
                 mDescriptionURL.getPort());
        url = prefix + url;
    }
    const Tolvane::URI uri(url);
    if (!uri.isValid()) {
        KZ_LOG(2, "%s [%s] of [%s] is not a URL", what, url.c_str(), mDescriptionURL.getString().c_str());
        return true;   // nothing can be sent there
    }
    // Host names are compared without regard to case, and the port is not compared. False makes
    // parseServices drop the service.
    if (strcasecmp(uri.getHost().c_str(), mDescriptionURL.getHost().c_str()) != 0) {
        KZ_LOG(2, "%s [%s] is not on the host of [%s]; service refused", what, url.c_str(),
               mDescriptionURL.getString().c_str());
        return false;
    }
    return true;
}

void RemoteDevice::parseServices(Tolvane::vector<XMLDoc>* documents, TiXmlElement* serviceList)
{
    for (TiXmlElement* service = serviceList->FirstChildElement("service"); service;
         service = service->NextSiblingElement("service")) {
        // Counted before any check and on the topmost device, so discarded entries use up the
        // limit as well, and it spans all devices of the tree. Past it the remaining entries are
        // not read.
        if (++top()->mServicesSeen > kRemoteMaxServices) {
            KZ_LOG(2, "[%s] lists more than %u services; refused", mDescriptionURL.getString().c_str(),
                   kRemoteMaxServices);
            mInvalid = true;
            return;
        }
        const char* serviceType = remote_xml::childText(service, "serviceType");
        const char* serviceId = remote_xml::childText(service, "serviceId");
        const char* scpd = remote_xml::childText(service, "SCPDURL");
        TiXmlElement* control = service->FirstChildElement("controlURL");
        TiXmlElement* event = service->FirstChildElement("eventSubURL");
        // controlURL and eventSubURL need only be present and may be empty, while the first three
        // must have text. The first one missing is the one logged.
        const char* missing = !serviceType ? "Did not get serviceType and text"
                              : !serviceId ? "Did not get serviceId and text"
                              : !scpd      ? "Did not get SCPDURL and text"
                              : !control   ? "Did not get controlURL"
                              : !event     ? "Did not get eventSubURL"
                                           : nullptr;
        if (missing) {
            pavotestmodel::MODEL_LOG(missing);
            KZ_LOG(5, "service of [%s] discarded: %s", mFriendlyName.c_str(), missing);
            mInvalid = true;
            continue;
        }
        const XMLDoc* document = findServiceDocument(documents, scpd);
        if (!document) {
            KZ_LOG(5, "Didn't find service XML for URL %s", scpd);
            mInvalid = true;
            continue;
        }
        if (!control->GetText())
            pavotestmodel::MODEL_LOG("Control URL has no text");
        if (!event->GetText())
            pavotestmodel::MODEL_LOG("Event Sub URL has no text");
        std::string controlURL;
        std::string eventURL;
        if (!resolveServiceURL(control->GetText(), "control URL", controlURL) ||
            !resolveServiceURL(event->GetText(), "event URL", eventURL)) {
            mInvalid = true;
            continue;
        }
        KZ_LOG(6, "creating RemoteService with ServiceID: %s", serviceId);
        RemoteService* remote = new RemoteService(document->document.get(), this, document->url,
                                                  controlURL, eventURL, serviceId, serviceType);
        if (!remote->getIsValid()) {
            KZ_LOG(5, "Remote Service not valid");
            // Ownership passes to mServices only at the push_back below, so a rejected service is
            // deleted here.
            delete remote;
            mInvalid = true;
            continue;
        }
        mServices.push_back(remote);
    }
}

void RemoteDevice::parseDevices(Tolvane::vector<XMLDoc>* documents, TiXmlElement* deviceList)
{
    for (TiXmlElement* element = deviceList->FirstChildElement("device"); element;
         element = element->NextSiblingElement("device")) {
        // Tested before the allocation, and since each level of nesting costs at least one device,
        // this also bounds the recursion through the constructor.
        if (top()->mDevicesSeen >= kRemoteMaxDevices) {
            KZ_LOG(2, "[%s] holds more than %u devices; refused", mDescriptionURL.getString().c_str(),
                   kRemoteMaxDevices);
            mInvalid = true;
            return;
        }
        RemoteDevice* device = new RemoteDevice(documents, element, this);
        if (!device->getIsValid()) {
            KZ_LOG(2, "Remote Device not valid");
            // Deleted directly, because Release on an embedded device would lower the root's count
            // instead. Its destructor frees the services and devices it had already taken in.
            delete device;
            mInvalid = true;
            continue;
        }
        mDevices.push_back(device);
    }
}

IService* RemoteDevice::getService(unsigned int index)
{
    return getRemoteService(index);
}

IService* RemoteDevice::getService(const TypeID& type)
{
    return getRemoteService(type);
}

IDevice* RemoteDevice::getDevice(unsigned int index)
{
    return getRemoteDevice(index);
}

IDevice* RemoteDevice::getDevice(const TypeID& type)
{
    return getRemoteDevice(type);
}

RemoteService* RemoteDevice::getRemoteService(unsigned int index)
{
    if (index < mServices.size())
        return mServices[index];
    // The index is handed on unchanged, not reduced by the number of services here. With 2
    // services here and 4 in the first embedded device, index 3 gives that device's fourth. The
    // result belongs to the tree and lives as long as it.
    for (RemoteDevice* device : mDevices) {
        if (RemoteService* service = device->getRemoteService(index))
            return service;
    }
    return nullptr;
}

RemoteService* RemoteDevice::getRemoteService(const TypeID& type)
{
    for (RemoteService* service : mServices) {
        // Compatibility decides, not equality, and the first match wins: this device's own
        // services in listed order, then each embedded device in depth.
        if (service->getTypeID()->isCompatibleWith(type))
            return service;
    }
    for (RemoteDevice* device : mDevices) {
        if (RemoteService* service = device->getRemoteService(type))
            return service;
    }
    return nullptr;
}

RemoteDevice* RemoteDevice::getRemoteDevice(unsigned int index)
{
    return index < mDevices.size() ? mDevices[index] : nullptr;
}

RemoteDevice* RemoteDevice::getRemoteDevice(const TypeID& type)
{
    // Unlike the service lookup, this looks at direct children only, does not descend, and needs
    // the type strings to be equal.
    for (RemoteDevice* device : mDevices) {
        if (device->getDevTypeIDString() == type.getTypeIdString())
            return device;
    }
    return nullptr;
}

RemoteDevice* RemoteDevice::getRootRemoteDevice()
{
    if (mIsRoot)
        return mRoot;
    // Embedded devices never set mIsRoot, so the question climbs to the topmost device; the answer
    // is null if that one failed before it was marked as root.
    return mParent ? mParent->getRootRemoteDevice() : nullptr;
}

} // namespace pavo_upnp

#pragma once

#include <string>

#include "IDevice.h"
#include "TypeID.h"
#include "XMLDoc.h"
#include "kz/Mutex.h"
#include "kz/URI.h"
#include "kz/Vector.h"

class TiXmlElement;

namespace pavo_upnp {

class DevIcon;
class RemoteService;

// A device of another host as the control point sees it: built from its
// device description and service descriptions (XMLDownloader), with its
// embedded devices and its services. The root constructor builds the whole
// tree; a tree is valid only when every required element of every device
// and service was found, every service description was fetched, and every
// URL stays on the description's host. Invalid trees are discarded by their
// creator.
//
// Ownership: one reference count for the whole tree, kept at the root.
// AddRef and Release of any device or service of the tree count there, and
// the last Release deletes the root with everything in it, on the thread
// that released it.
//
// Threads: the structure never changes after construction and is read from
// any thread without a lock.
class RemoteDevice : public IDevice
{
public:
    // The downloader passes the documents with no element and no parent to
    // build a root; the root passes each embedded <device> and itself.
    RemoteDevice(Tolvane::vector<XMLDoc>* documents, TiXmlElement* deviceElement,
                 RemoteDevice* parent);

    void AddRef();
    void Release();
    bool getIsValid() const;

    // IDevice
    int getMajorSpec() const override { return mSpecMajor; }
    int getMinorSpec() const override { return mSpecMinor; }
    unsigned int getConfigId() const override { return static_cast<unsigned int>(mConfigId); }
    unsigned int getBootId() const override { return 0; }
    std::string getXmlns() const override { return mXmlns; }
    const TypeID* getDevTypeID() const override { return &mDeviceType; }
    const std::string& getDevTypeIDString() const override { return mDeviceType.getTypeIdString(); }
    const std::string& getFriendlyName() const override { return mFriendlyName; }
    const std::string& getManufacturer() const override { return mManufacturer; }
    const std::string& getModelDescription() const override { return mModelDescription; }
    const std::string& getModelName() const override { return mModelName; }
    const std::string& getModelNumber() const override { return mModelNumber; }
    const std::string& getSerialNumber() const override { return mSerialNumber; }
    const std::string& getUDN() const override { return mUDN; }
    const std::string& getUSN() const override { return mUSN; }
    const std::string& getUPC() const override { return mUPC; }
    const Tolvane::URI& getModelURL() const override { return mModelURL; }
    const Tolvane::URI& getDescriptionURL() const override { return mDescriptionURL; }
    const Tolvane::URI& getManufacturerURL() const override { return mManufacturerURL; }
    const Tolvane::URI& getBaseURL() const override { return mBaseURL; }
    const Tolvane::URI& getPresentationURL() const override { return mPresentationURL; }
    const Tolvane::vector<DevIcon*>& getIconList() const override { return mIcons; }
    bool getIsRoot() const override { return mIsRoot; }
    // Past the own services, every embedded device is asked with the same n.
    IService* getService(unsigned int index) override;
    // A service of that type and domain whose version is at least the one
    // asked for; own services first, then embedded devices, recursively.
    IService* getService(const TypeID& type) override;
    unsigned int getNumServices() const override { return mServices.size(); }
    IDevice* getDevice(unsigned int index) override;
    // Own embedded devices of exactly that type text.
    IDevice* getDevice(const TypeID& type) override;
    unsigned int getNumDevices() const override { return mDevices.size(); }
    IDevice* getParentDevice() override { return mParent; }
    IDevice* getRootDevice() override { return getRootRemoteDevice(); }

    virtual TiXmlElement* getXML() { return nullptr; }   // no element is kept
    virtual RemoteService* getRemoteService(unsigned int index);
    virtual RemoteService* getRemoteService(const TypeID& type);
    virtual RemoteDevice* getRemoteDevice(unsigned int index);
    virtual RemoteDevice* getRemoteDevice(const TypeID& type);
    virtual RemoteDevice* getParentRemoteDevice() { return mParent; }
    virtual RemoteDevice* getRootRemoteDevice();

private:
    ~RemoteDevice() override;   // the root's last Release, or a parent discarding it

    RemoteDevice(const RemoteDevice&) = delete;
    RemoteDevice& operator=(const RemoteDevice&) = delete;

    void parseDevice(Tolvane::vector<XMLDoc>* documents, TiXmlElement* device);
    void parseIcons(TiXmlElement* iconList);
    void parseServices(Tolvane::vector<XMLDoc>* documents, TiXmlElement* serviceList);
    void parseDevices(Tolvane::vector<XMLDoc>* documents, TiXmlElement* deviceList);
    const XMLDoc* findServiceDocument(Tolvane::vector<XMLDoc>* documents, const std::string& scpd) const;
    bool resolveServiceURL(const char* text, const char* what, std::string& url) const;
    RemoteDevice* top();

    std::string mXmlns;
    int mConfigId;
    Tolvane::URI mDescriptionURL;
    TypeID mDeviceType;
    std::string mFriendlyName;
    std::string mManufacturer;
    unsigned char mSpecMajor;
    unsigned char mSpecMinor;
    Tolvane::URI mManufacturerURL;
    std::string mModelDescription;
    std::string mModelName;
    std::string mModelNumber;
    Tolvane::URI mModelURL;
    std::string mSerialNumber;
    std::string mUDN;
    std::string mUPC;
    std::string mUSN;
    Tolvane::vector<DevIcon*> mIcons;          // owned
    Tolvane::URI mBaseURL;                     // kept as written, never used to resolve
    Tolvane::URI mPresentationURL;
    Tolvane::vector<RemoteService*> mServices; // owned
    Tolvane::vector<RemoteDevice*> mDevices;   // owned
    RemoteDevice* mParent;                     // not owned; null for the root
    RemoteDevice* mRoot;                       // the root itself; null in embedded devices
    Tolvane::Mutex mCountLock;
    int mRefCount;                             // meaningful at the root only
    bool mInvalid;
    bool mIsRoot;
    unsigned int mServicesSeen;                // whole tree, counted at the root
    unsigned int mDevicesSeen;                 // whole tree, counted at the root
};

} // namespace pavo_upnp

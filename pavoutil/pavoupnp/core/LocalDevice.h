#pragma once

#include <cstdint>
#include <string>

#include "IDevice.h"
#include "IWebServiceProvider.h"

class TiXmlDocument;
class TiXmlElement;

namespace pavo_upnp {

class LocalService;

// A device this process publishes: its description values, services,
// embedded devices and icons. The concrete device's constructor sets the
// type and the texts, then calls makeURLs and makeUDN, then adds services,
// embedded devices and icons.
//
// Threads: built on the creator's thread before publication; afterwards
// read on the stack's selector thread only.
class LocalDevice : public IDevice
{
public:
    explicit LocalDevice(LocalDevice* parent);
    ~LocalDevice() override;   // deletes the type, the icons and the services

    // IDevice
    int getMajorSpec() const override { return mMajorSpec; }
    int getMinorSpec() const override { return mMinorSpec; }
    unsigned int getConfigId() const override { return mConfigId; }
    unsigned int getBootId() const override { return mBootId; }
    std::string getXmlns() const override;
    const TypeID* getDevTypeID() const override { return mDevType; }
    const std::string& getDevTypeIDString() const override;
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
    bool getIsRoot() const override { return false; }
    IService* getService(unsigned int index) override;
    IService* getService(const TypeID& type) override;
    unsigned int getNumServices() const override { return mServices.size(); }
    IDevice* getDevice(unsigned int index) override;
    IDevice* getDevice(const TypeID& type) override;
    unsigned int getNumDevices() const override { return mDevices.size(); }
    IDevice* getParentDevice() override { return mParent; }
    IDevice* getRootDevice() override { return getRootLocalDevice(); }

    virtual Tolvane::vector<LocalService*>& getServiceList() { return mServices; }
    virtual Tolvane::vector<LocalDevice*>& getDeviceList() { return mDevices; }
    virtual LocalService* getLocalService(unsigned int index);
    virtual LocalService* getLocalService(const TypeID& type);
    virtual LocalDevice* getLocalDevice(unsigned int index);
    virtual LocalDevice* getLocalDevice(const TypeID& type);
    virtual LocalDevice* getParentLocalDevice() { return mParent; }
    virtual LocalDevice* getRootLocalDevice();
    // Description URL from the type: /upnp/xml/devices/<type><version>.xml.
    virtual void makeURLs();
    // "uuid:<type>-<MAC of the DHCP interface, ':' as '_'>".
    virtual void makeUDN();
    virtual TiXmlElement* getXMLIconList() const;      // new element, caller owns
    virtual TiXmlElement* getXMLServiceList() const;   // new element, caller owns
    virtual TiXmlElement* getXML() const;              // new "device" element, caller owns

    // Set up by the concrete device.
    void setDevTypeID(TypeID* type);   // takes ownership
    void setSpecVersion(int8_t major, int8_t minor) { mMajorSpec = major; mMinorSpec = minor; }
    void setFriendlyName(const std::string& text) { mFriendlyName = text; }
    void setManufacturer(const std::string& text) { mManufacturer = text; }
    void setModelDescription(const std::string& text) { mModelDescription = text; }
    void setModelName(const std::string& text) { mModelName = text; }
    void setModelNumber(const std::string& text) { mModelNumber = text; }
    void setSerialNumber(const std::string& text) { mSerialNumber = text; }
    void setUPC(const std::string& text) { mUPC = text; }
    void setManufacturerURL(const Tolvane::URI& url) { mManufacturerURL = url; }
    void setModelURL(const Tolvane::URI& url) { mModelURL = url; }
    void setBaseURL(const Tolvane::URI& url) { mBaseURL = url; }
    void setPresentationURL(const Tolvane::URI& url) { mPresentationURL = url; }
    void addService(LocalService* service) { mServices.push_back(service); }   // owned
    void addDevice(LocalDevice* device) { mDevices.push_back(device); }
    void addIcon(DevIcon* icon) { mIcons.push_back(icon); }                  // owned

    // Kept for the periodic re-advertisement, in seconds.
    unsigned int getAdvertisementPeriod() const { return mAdvertPeriod; }
    unsigned int getAdvertisementCountdown() const { return mAdvertCountdown; }
    void setAdvertisementPeriod(unsigned int seconds) { mAdvertPeriod = seconds; }
    void setAdvertisementCountdown(unsigned int seconds) { mAdvertCountdown = seconds; }

protected:
    unsigned int mAdvertPeriod;
    unsigned int mAdvertCountdown;
    int8_t mMajorSpec;
    int8_t mMinorSpec;
    Tolvane::URI mDescriptionURL;
    Tolvane::URI mManufacturerURL;
    Tolvane::URI mModelURL;
    Tolvane::URI mBaseURL;
    Tolvane::URI mPresentationURL;
    std::string mFriendlyName;
    std::string mManufacturer;
    std::string mModelDescription;
    std::string mModelName;
    std::string mModelNumber;
    std::string mSerialNumber;
    std::string mUDN;
    std::string mUPC;
    std::string mUSN;
    TypeID* mDevType;                           // owned
    LocalDevice* mParent;                       // null for a root device
    Tolvane::vector<DevIcon*> mIcons;           // owned
    Tolvane::vector<LocalDevice*> mDevices;     // deleted by the root device
    Tolvane::vector<LocalService*> mServices;   // owned
    unsigned int mBootId;
    unsigned int mConfigId;

private:
    LocalDevice(const LocalDevice&) = delete;
    LocalDevice& operator=(const LocalDevice&) = delete;
};

// A local device without parent: renders the whole description document
// once and serves it over HTTP.
//
// Threads: handleRequest runs on the stack's selector thread.
class RootDevice : public LocalDevice, public pavo_http::IWebServiceProvider
{
public:
    RootDevice();
    // Takes the device off the network, then deletes services, embedded
    // devices and icons. A published device of a derived class is withdrawn
    // first (Controller::removeDevice, by its owner or its own destructor):
    // the stack's thread may call it until the removal returns, and by the
    // time this destructor runs the derived part is already gone.
    ~RootDevice() override;

    bool getIsRoot() const override { return true; }

    virtual void genXMLDefinition();   // renders and caches the description
    virtual void getXMLRootDeviceDefinition(TiXmlDocument& document) const;
    void handleRequest(pavo_http::WebSocket* connection, pavo_http::WebRequest* request) override;

    const std::string& getXMLDefinition() const { return mXMLDefinition; }

private:
    std::string mXMLDefinition;
};

} // namespace pavo_upnp

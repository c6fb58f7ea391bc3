#pragma once

#include <atomic>
#include <string>

#include "IWebServiceProvider.h"
#include "IXMLDownloaderCallback.h"
#include "kz/EventAgent.h"
#include "kz/SmartPtr.h"
#include "kz/Vector.h"
#include "kz/Socket.h"
#include "netmesh/INetworkInterfaceMonitor.h"

namespace Tolvane {
class Selector;
class ServerSocket;
}

namespace pavo_http {
class WebResponse;
class WebServer;
}

namespace pavo_upnp {

class Action;
class IDevice;
class IFunctor;
class LocalDevice;
class LocalService;
class ISearchListener;
class RemoteService;
class RootDevice;
class SearchManager;
class SearchEnabledInterface;
class SOAPDownloader;
class SOAPManager;
class SSDPManager;
class SubscriptionManager;
class Vars;

// The process-wide engine of the UPnP stack: owns the HTTP port on which
// other hosts reach the published devices, routes their requests, follows
// network addresses as they come and go, drives the stack's one-second tick
// and keeps the published root devices and services.
//
// Threads: everything that touches the network or the lists runs on the web
// server's selector, which the controller takes as its network, internal and
// user-callback thread. init, shutdown, addRootDevice and removeDevice may be
// called from any thread (sync: they run there and the caller waits); the
// interface events are re-posted there asynchronously.
class Controller : public pavo_http::IWebServiceProvider,
                   public IXMLDownloaderCallback,
                   public pavo::net::INetworkInterfaceListener
{
public:
    static Controller* getInstance();   // created while the library loads

    // Does nothing when already initialised; always true. Without a monitor
    // the stack serves HTTP but has no network interfaces.
    bool init(pavo::net::INetworkInterfaceMonitor* monitor,
              Tolvane::vector<std::string> interfaceNames,
              Tolvane::vector<std::string> deviceTypes);
    void ensureInit();
    // (sync) Takes every published device off the network; init may run again.
    void shutdown();

    const std::string& getServerString() const { return mServerString; }
    void setServerString(const std::string& text) { mServerString = text; }
    int getTcpPort() const { return mTcpPort; }
    const Tolvane::vector<SearchEnabledInterface*>& getInterfaces() const { return mInterfaces; }
    Tolvane::Selector* getNetworkThread() const { return mNetworkThread; }
    Tolvane::Selector* getInternalThread() const { return mInternalThread; }
    Tolvane::Selector* getUserCallbackThread() const { return mNetworkThread; }
    // The managers; null before init and after shutdown.
    SubscriptionManager* getSubscriptionManager() const { return mSubscriptionManager; }
    SSDPManager* getSSDPManager() const { return mSsdpManager; }
    SearchManager* getSearchManager() const { return mSearchManager; }
    SOAPManager* getSOAPManager() const { return mSoapManager; }

    static unsigned int cookie();          // 0, 1, 2, ... per process
    static std::string generateUUID();     // same hardware, same text

    // (sync) Serves the description, registers the services and embedded
    // devices and advertises the device.
    void addRootDevice(RootDevice* root);
    void addDevice(LocalDevice* device);
    void addService(LocalService* service);
    // (sync) Withdraws a root device; the object is not deleted.
    void removeDevice(RootDevice* root);
    // The first registered service's action of that name; the service name
    // only goes into the log.
    Action* findAction(const std::string& service, const std::string& action);
    // The action of the service whose control path the request named, so
    // that services with actions of the same name keep to their own; null
    // when no service has that control path.
    Action* findAction(const std::string& controlPath, const std::string& service,
                       const std::string& action);
    // Unless shutting down, the SOAP manager runs the call and answers it.
    void doAction(SOAPDownloader* downloader, Action* action, Vars& arguments);

    // SSDP: one M-SEARCH on every endpoint; a search answer whose delay has
    // passed. Nothing while shutting down.
    void sendSearchRequest(const std::string& target, unsigned int mx);

    // Control point: search registrations, periodic searches and direct
    // downloads, kept by the search manager. Each runs on the network thread
    // (the caller waits) and does nothing while shutting down.
    void registerSearch(const std::string& target, ISearchListener* listener, unsigned int mx,
                        bool listenOnly);
    void cancelSearch(std::string target, ISearchListener* listener);
    unsigned int startPeriodicSearch(const std::string& target, unsigned int periodSeconds);   // 0 when shut down
    bool cancelPeriodicSearch(unsigned int id);
    void downloadRemoteDevice(const Tolvane::URI& location);
    // The SID of the service's subscription; empty when it has none.
    std::string getSID(RemoteService* service) const;
    void sendResponse(pavo_http::WebResponse* response, Tolvane::Socket::Address remote,
                      Tolvane::Socket::Address local);

    void registerWebProvider(pavo_http::IWebServiceProvider* provider, const std::string& method,
                             const std::string& path);
    void unregisterWebProvider(pavo_http::IWebServiceProvider* provider);

    // True when the device-type filter is empty or the USN holds one entry.
    bool isValidDevice(const std::string& usn) const;

    const Tolvane::vector<RootDevice*>& getRootDevices() const { return mRootDevices; }
    const Tolvane::vector<LocalService*>& getLocalServices() const { return mLocalServices; }

    static void apply(IDevice* device, IFunctor* functor, unsigned int depth);
    static void printTree(IDevice* device);
    static std::string buildSearchStringAll();
    static std::string buildSearchStringRootDevs();
    static std::string buildSearchStringUUID(const std::string& id);
    static std::string buildSearchStringDeviceType(const std::string& type, int version,
                                                   const std::string& domain);
    static std::string buildSearchStringServiceType(const std::string& type, int version,
                                                    const std::string& domain);

    // pavo_http::IWebServiceProvider: every request on the HTTP port that no
    // description path claims.
    void handleRequest(pavo_http::WebSocket* connection, pavo_http::WebRequest* request) override;

    // IXMLDownloaderCallback
    void complete(RemoteDevice* device) override;
    void failed(const Tolvane::URI& location) override;

    // pavo::net::INetworkInterfaceListener
    void handleAddressAdd(pavo::net::IInterfaceInfo* info) override;
    void handleAddressDelete(pavo::net::IInterfaceInfo* info) override;
    void handleInterfaceAdd(pavo::net::IInterfaceInfo* info) override;
    void handleInterfaceDelete(pavo::net::IInterfaceInfo* info) override;

    void handleTick();

private:
    Controller();
    ~Controller() override;   // never: the controller lives as long as the process

    bool doInit(pavo::net::INetworkInterfaceMonitor* monitor,
                Tolvane::vector<std::string> interfaceNames,
                Tolvane::vector<std::string> deviceTypes);
    void doShutdown();
    void doRegisterSearch(const std::string& target, ISearchListener* listener, unsigned int mx,
                          bool listenOnly);
    void doCancelSearch(const std::string& target, ISearchListener* listener);
    unsigned int doStartPeriodicSearch(const std::string& target, unsigned int periodSeconds);
    bool doCancelPeriodicSearch(unsigned int id);
    void doDownloadRemoteDevice(const Tolvane::URI& location);
    void doAddRootDevice(RootDevice* root);
    void doRemoveDevice(RootDevice* root);
    void doAddressAdd(pavo::net::IInterfaceInfo* info);
    void doAddressDelete(pavo::net::IInterfaceInfo* info);
    void doInterfaceChange(pavo::net::IInterfaceInfo* info);
    bool bindPorts();
    void registerWithWebServer();
    SearchEnabledInterface* newSearchEnabledInterface(const pavo::net::IInterfaceInfo* info);
    void logActiveInterfaces();
    bool onNetworkThread() const;
    void routeSubscription(pavo_http::WebSocket* connection, pavo_http::WebRequest* request,
                           bool unsubscribe);

    // The two flags and the two threads are read on any thread (the public
    // calls' first checks) and written on the network thread only.
    std::atomic<bool> mInitialised;
    int mTcpPort;
    std::string mServerString;
    Tolvane::ServerSocket* mServerSocket;                 // owned
    Tolvane::vector<std::string> mInterfaceNames;         // empty: every interface
    Tolvane::vector<std::string> mDeviceTypes;            // empty: every device
    Tolvane::vector<SearchEnabledInterface*> mInterfaces; // owned
    pavo_http::WebServer* mWebServer;
    Tolvane::SmartPtr<Tolvane::AsyncEventAgent0<Controller>> mTickEvent;
    Tolvane::vector<RootDevice*> mRootDevices;            // not owned
    Tolvane::vector<LocalService*> mLocalServices;        // not owned
    SOAPManager* mSoapManager;                            // owned
    SSDPManager* mSsdpManager;                            // owned
    SubscriptionManager* mSubscriptionManager;            // owned
    SearchManager* mSearchManager;                        // owned
    std::atomic<bool> mShuttingDown;
    std::atomic<Tolvane::Selector*> mInternalThread;
    std::atomic<Tolvane::Selector*> mNetworkThread;
    Tolvane::SmartPtr<pavo::net::INetworkInterfaceMonitor> mMonitor;
};

} // namespace pavo_upnp

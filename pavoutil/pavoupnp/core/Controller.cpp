/*
 * Runs the UPnP stack as one process-wide object that publishes local devices over HTTP and SSDP
 * and looks for remote ones. doInit creates the SOAP, SSDP, search and subscription managers,
 * binds an HTTP port and opens an SSDP endpoint for each chosen interface; doShutdown takes these
 * down in an order that still lets byebyes go out. Calls such as addRootDevice and registerSearch
 * hop to the web server's selector thread and run a matching do-method there. Incoming requests
 * are routed by handleRequest, and handleTick drives the managers' timers. mInitialised and
 * mShuttingDown decide whether work is accepted.
 */
#include "Controller.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <netinet/in.h>
#include <sys/socket.h>

#include "Action.h"
#include "HttpAnswer.h"
#include "IFunctor.h"
#include "LocalDevice.h"
#include "LocalService.h"
#include "SOAPManager.h"
#include "SSDPManager.h"
#include "SearchEnabledInterface.h"
#include "SearchManager.h"
#include "SsdpFunctors.h"
#include "SubscriptionManager.h"
#include "UpnpProtocol.h"
#include "WebRequest.h"
#include "WebResponse.h"
#include "WebServer.h"
#include "WebSocket.h"
#include "kz/Log.h"
#include "kz/MulticastSocket.h"
#include "kz/Selector.h"
#include "kz/ServerSocket.h"
#include "kz/Socket.h"
#include "platform/Q600BcmPlatformSettings.h"

KZ_LOG_MODULE()

namespace pavo_upnp {

namespace {

// generateUUID asks it for the interface whose MAC address seeds the identifier.
Tolvane::Q600BcmPlatformSettings gPlatform;

// The dotted address a request came from: the peer of a connection, the
// sender of a datagram.
std::string remoteHost(pavo_http::WebSocket* connection)
{
    // If the peer's address cannot be read, the result is an empty string rather than an error.
    Tolvane::Socket::Address from;
    return connection->getRemoteAddress(from) == 0 ? from.toString() : std::string();
}

// The next value cookie() hands out; it wraps to 0 after the largest unsigned int.
unsigned int gCookie = 0;

// Reads "aa:bb:cc:dd:ee:ff" into the two halves the SSDP endpoints keep.
bool macHalves(const std::string& text, int& high, int& low)
{
    unsigned int octets[6];
    // %2x reads at most two hex digits, so an octet stays within 0 to 255. With fewer than six
    // fields the parse fails and high and low keep their old values.
    if (sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x", &octets[0], &octets[1], &octets[2],
               &octets[3], &octets[4], &octets[5]) != 6)
        return false;
    // "00:11:22:33:44:55" gives high 0x0011 and low 0x22334455. A third octet of 0x80 or more
    // makes low negative as an int, with the same bits.
    high = static_cast<int>((octets[0] << 8) | octets[1]);
    low = static_cast<int>((octets[2] << 24) | (octets[3] << 16) | (octets[4] << 8) | octets[5]);
    return true;
}

// Sets up one SSDP socket of an endpoint: bound to the port on every
// address, sending from the interface and member of the group there.
Tolvane::MulticastSocket* ssdpSocket(const Tolvane::Socket::Address& interfaceAddress, uint16_t port,
                                     const std::string& name)
{
    Tolvane::MulticastSocket* socket = new Tolvane::MulticastSocket();
    const Tolvane::Socket::Address group(kSsdpAddress, static_cast<uint16_t>(kSsdpPort));
    // A step runs only if those before it worked. After a failure the rest are skipped and logged,
    // and the socket is still returned as far as it got, so the callers need no null test.
    bool ok = socket->bind(Tolvane::Socket::Address("0.0.0.0", port)) == 0;
    ok = ok && socket->setTTL(kSsdpTtl) == 0;
    ok = ok && socket->setInterface(interfaceAddress) == 0;
    ok = ok && socket->setBroadcast(true) == 0;
    ok = ok && socket->joinGroup(group, interfaceAddress) == 0;
    // Every socket on the port would otherwise receive the group's traffic
    // of every interface, and answer a search from one network with the
    // address of another.
    const int all = 0;
    ok = ok && setsockopt(socket->getFd(), IPPROTO_IP, IP_MULTICAST_ALL, &all, sizeof(all)) == 0;
    if (!ok)
        KZ_LOG(0, "SSDP socket on port %u of [%s] is not set up fully", port, name.c_str());
    return socket;
}

} // namespace

// Exists before any user calls: the library's static initialisation makes it.
Controller* gController = Controller::getInstance();

Controller* Controller::getInstance()
{
    // A null pointer constant needs no run-time initialisation, so a call made while other static
    // objects are being built still finds this variable ready.
    static Controller* instance = nullptr;
    if (!instance)
        instance = new Controller();
    return instance;
}

// Stores defaults and fetches the web server singleton. Sockets, managers and threads wait for
// doInit, because this constructor runs during static initialisation.
Controller::Controller()
    : mInitialised(false), mTcpPort(kFirstHttpPort), mServerString(kDefaultServerString),
      mServerSocket(nullptr), mInterfaceNames(5), mInterfaces(5),
      mWebServer(pavo_http::WebServer::getSingleton()), mSoapManager(nullptr), mSsdpManager(nullptr),
      mSubscriptionManager(nullptr), mSearchManager(nullptr), mShuttingDown(false),
      mInternalThread(nullptr), mNetworkThread(nullptr)
{
}

Controller::~Controller() {}

bool Controller::onNetworkThread() const
{
    // Read once into a local, so that the null test and the call use the same pointer. Before the
    // first doInit it is null and the answer is false.
    Tolvane::Selector* network = mNetworkThread;
    return network && network->isThreadCurrent();
}

unsigned int Controller::cookie()
{
    return gCookie++;
}

// Builds the text from rand() seeded with part of the MAC address, so the same interface gives the
// same identifier at each call: equal seeds yield equal sequences.
std::string Controller::generateUUID()
{
    const std::string interfaceName = gPlatform.getDHCPInterface();
    char address[64] = {0};
    unsigned int seed = 0;
    const std::string mac =
        Tolvane::Socket::getHardwareAddress(interfaceName.c_str(), address) == 0 ? address : "";
    // A full MAC text has 17 characters; on a shorter one the substr at position 15 could be out
    // of range and throw.
    if (mac.size() < 17) {
        KZ_LOG(0, "Cannot get Hardware Address for interface %s", interfaceName.c_str());
        // Without a MAC the text is still stable within one boot.
        seed = 0;
    } else {
        // These are the positions where octets three to six start: "00:11:22:33:44:55" gives the
        // seed 0x22334455.
        for (size_t position : {6u, 9u, 12u, 15u})
            seed = (seed << 8) | static_cast<unsigned int>(strtoul(mac.substr(position, 2).c_str(), nullptr, 16));
    }
    srand(seed);
    // The order of the draws is part of the result; swapping or adding one changes the identifier
    // of a device. The remainder by 65535 keeps the middle values within 0 to 65534, so they fit
    // four hex digits.
    const int r1 = rand();
    const int r2 = rand() % 65535;
    const int r3 = rand() % 65535;
    const int r4 = rand() % 65535;
    const int r5 = rand() % 65535;
    const int r6 = rand();
    char text[64];
    snprintf(text, sizeof(text), "%08x-%04x-%04x-%04x-%04x%08x", r1, r2, r3, r4, r5, r6);
    return text;
}

bool Controller::init(pavo::net::INetworkInterfaceMonitor* monitor,
                      Tolvane::vector<std::string> interfaceNames,
                      Tolvane::vector<std::string> deviceTypes)
{
    // The selector comes from the web server because mNetworkThread is still null before the first
    // doInit. On that thread the work runs directly, since a synchronous send would wait for
    // itself.
    Tolvane::Selector* selector = mWebServer->getSelector();
    if (selector->isThreadCurrent())
        return doInit(monitor, interfaceNames, deviceTypes);
    // On the stack's thread, so that interface events that the monitor
    // reports meanwhile find the lists complete.
    return (new Tolvane::SyncRetEventAgent3<Controller, bool, pavo::net::INetworkInterfaceMonitor*,
                                            Tolvane::vector<std::string>,
                                            Tolvane::vector<std::string>>(
                this, &Controller::doInit, monitor, interfaceNames, deviceTypes))
        ->send(selector);
}

bool Controller::doInit(pavo::net::INetworkInterfaceMonitor* monitor,
                        Tolvane::vector<std::string> interfaceNames,
                        Tolvane::vector<std::string> deviceTypes)
{
    // A repeated init changes nothing: the monitor, names and types passed with it are ignored.
    if (mInitialised)
        return true;

    // doShutdown leaves this flag set; clearing it here lets init bring the stack up again.
    mShuttingDown = false;
    mInterfaceNames = interfaceNames;
    mDeviceTypes = deviceTypes;

    // Both pointers name the web server's selector. They are set before the monitor is hooked up,
    // because the interface handlers drop an event while mNetworkThread is null.
    mInternalThread = mWebServer->getSelector();
    mNetworkThread = mInternalThread.load();

    // The managers come before bindPorts, which gives mSsdpManager to the search sockets as their
    // receiver.
    mSoapManager = new SOAPManager();
    mSubscriptionManager = new SubscriptionManager(mLocalServices);
    mSsdpManager = new SSDPManager(mRootDevices, mInterfaces);
    // The search manager reaches SSDP sending and the device filter through these callbacks.
    // sendSearchRequest tests mShuttingDown and mSsdpManager itself, so a callback during teardown
    // does nothing.
    mSearchManager = new SearchManager(
        mNetworkThread, mRootDevices,
        [this](const std::string& target, unsigned int mx) { sendSearchRequest(target, mx); },
        [this](const std::string& usn) { return isValidDevice(usn); });

    if (monitor) {
        KZ_LOG(6, "using supplied network monitor");
        if (mMonitor)
            mMonitor->removeInterfaceListener(this);
        mMonitor = monitor;
        // Listening starts before bindPorts reads the current interfaces, so an address that
        // appears in between is not missed: its event, if reported by another thread, queues for
        // this one, and doAddressAdd replaces an endpoint of the same name.
        mMonitor->addInterfaceListener(this);
    } else {
        KZ_LOG(0, "not handed a network monitor in Controller::init");
    }

    // The order matters: bindPorts creates mServerSocket, and the registrations that follow are
    // made on it.
    const bool bound = bindPorts();
    registerWithWebServer();

    // The pending tick is kept so that doShutdown can withdraw it.
    mTickEvent = new Tolvane::AsyncEventAgent0<Controller>(this, &Controller::handleTick);
    mTickEvent->sendTimed(mInternalThread, kTickMs);

    // Set last, since handleTick and the address handlers ignore calls until then. It is set
    // whatever bindPorts returned; the port result goes to the caller alone.
    mInitialised = true;
    return bound;
}

// Lets a device be published without an explicit init. There is no monitor in that case, so
// bindPorts opens no SSDP endpoints, but the HTTP side comes up.
void Controller::ensureInit()
{
    if (!mInitialised)
        init(nullptr, Tolvane::vector<std::string>(), Tolvane::vector<std::string>());
}

// Looks for a usable HTTP port, then creates endpoints for the interfaces the monitor already
// knows. The result speaks of the HTTP port alone; endpoints are made even when no port was bound.
bool Controller::bindPorts()
{
    mServerSocket = new Tolvane::ServerSocket(true);
    bool bound = false;
    // mTcpPort moves on after a failed bind and so ends as the port in use: with the first two
    // taken it is kFirstHttpPort + 2.
    for (int attempt = 0; attempt < kHttpPortAttempts; ++attempt) {
        const Tolvane::Socket::Address any("0.0.0.0", static_cast<uint16_t>(mTcpPort));
        if (mServerSocket->bind(any) == 0) {
            bound = true;
            break;
        }
        KZ_LOG(4, "HTTP port %d is taken, trying the next", mTcpPort);
        ++mTcpPort;
    }
    if (!bound) {
        KZ_LOG(0, "none of the HTTP ports %d to %d could be bound", kFirstHttpPort,
               kFirstHttpPort + kHttpPortAttempts - 1);
    } else if (mServerSocket->listen(kHttpBacklog) != 0) {
        KZ_LOG(0, "listen on HTTP port %d failed", mTcpPort);
        bound = false;
    } else {
        KZ_LOG(4, "serving UPnP HTTP on port %d", mTcpPort);
    }

    if (!mMonitor)
        return bound;
    const Tolvane::vector<Tolvane::SmartPtr<pavo::net::IInterfaceInfo>> current =
        mMonitor->getInterfaces();
    for (const Tolvane::SmartPtr<pavo::net::IInterfaceInfo>& info : current) {
        // With a name list, only listed interfaces are used, and loopback counts if it is listed.
        // Without one, every interface but loopback gets an endpoint.
        if (!mInterfaceNames.empty()) {
            for (const std::string& name : mInterfaceNames) {
                if (name == info->getName()) {
                    if (SearchEnabledInterface* endpoint = newSearchEnabledInterface(info))
                        mInterfaces.push_back(endpoint);
                }
            }
        } else if (!info->isLoopback()) {
            if (SearchEnabledInterface* endpoint = newSearchEnabledInterface(info))
                mInterfaces.push_back(endpoint);
        }
    }
    return bound;
}

// Registers the controller for the methods it routes itself. NOTIFY is tied to the event callback
// path, while handleRequest and the methods it calls sort the others by path.
void Controller::registerWithWebServer()
{
    const int post = static_cast<int>(mWebServer->getMethod("POST"));
    const int subscribe = static_cast<int>(mWebServer->getMethod("SUBSCRIBE"));
    const int unsubscribe = static_cast<int>(mWebServer->getMethod("UNSUBSCRIBE"));
    const int notify = static_cast<int>(mWebServer->getMethod("NOTIFY"));
    mWebServer->registerProvider(this, mServerSocket, post, "");
    mWebServer->registerProvider(this, mServerSocket, subscribe, "");
    mWebServer->registerProvider(this, mServerSocket, unsubscribe, "");
    mWebServer->registerProvider(this, mServerSocket, notify, kEventCallbackPath);
    mWebServer->providerSetSelector(this, mNetworkThread);
}

// Opens the two SSDP sockets of an interface and wraps them in an endpoint. The caller keeps the
// result in mInterfaces, and it is deleted by doShutdown or when its address goes or is replaced.
// Only a null info gives a null result; a socket that is not fully set up does not.
SearchEnabledInterface* Controller::newSearchEnabledInterface(const pavo::net::IInterfaceInfo* info)
{
    if (!info) {
        KZ_LOG(2, "Aborting newSearchEnabledInterface request, info is NULL");
        return nullptr;
    }
    const std::string& name = info->getName();
    Tolvane::Socket::Address address;
    if (Tolvane::Socket::getInterfaceAddress(name.c_str(), address) != 0) {
        // The monitor's own view of the address is as good.
        address.setAddress(info->getAddress().c_str());
    }
    address.setPort(0);

    int macHigh = 0;
    int macLow = 0;
    char mac[64] = {0};
    // An unreadable MAC address does not stop the endpoint; it is created with both halves 0.
    if (Tolvane::Socket::getHardwareAddress(name.c_str(), mac) != 0 ||
        !macHalves(mac, macHigh, macLow)) {
        KZ_LOG(0, "Cannot get Hardware Address for interface [%s]", name.c_str());
        macHigh = 0;
        macLow = 0;
    }
    // Bound to the SSDP port, this socket hears other hosts' searches and announcements. It is
    // registered with the web server, so they arrive in handleRequest as M-SEARCH and NOTIFY.
    Tolvane::MulticastSocket* listen = ssdpSocket(address, static_cast<uint16_t>(kSsdpPort), name);
    for (const char* method : {"M-SEARCH", "NOTIFY"})
        mWebServer->registerProvider(this, listen, static_cast<int>(mWebServer->getMethod(method)), "");
    // Port 0 lets the system choose a free port. What arrives on this socket goes straight to the
    // SSDP manager, not through handleRequest.
    Tolvane::MulticastSocket* search = ssdpSocket(address, 0, name);
    search->setSelector(mSsdpManager, mNetworkThread);
    return new SearchEnabledInterface(name, address, listen, search, macHigh, macLow);
}

void Controller::shutdown()
{
    if (!mInitialised) {
        KZ_LOG(2, "trying to shutdown controller without having been initialized");
        return;
    }
    // From another thread the caller waits, so the stack is down when this returns. On the network
    // thread itself the work must run directly, or it would wait for itself.
    if (!onNetworkThread()) {
        (new Tolvane::SyncEventAgent0<Controller>(this, &Controller::doShutdown))->send(mNetworkThread);
        return;
    }
    doShutdown();
}

void Controller::doShutdown()
{
    // Tested again, because another thread may have completed a shutdown between the first test
    // and this call.
    if (!mInitialised)
        return;
    // Set before anything is taken apart, so that the entry points that test it refuse new work
    // from here on.
    mShuttingDown = true;

    // A tick left in the queue would otherwise be due after the managers are gone.
    if (mTickEvent) {
        mTickEvent->remove(mInternalThread);
        mTickEvent = nullptr;
    }

    // The web server gives up the socket and this provider, and events queued for the socket are
    // dropped, before the SOAP manager and the socket are deleted. In the reverse order a late
    // request could reach deleted objects.
    mWebServer->unregisterSocket(mServerSocket);
    mWebServer->unregisterProvider(this);
    mNetworkThread.load()->removeAgentsByReceiver(mServerSocket);

    delete mSoapManager;
    mSoapManager = nullptr;
    delete mServerSocket;
    mServerSocket = nullptr;
    // The search sockets report to the SSDP manager; they stay open for the
    // byebyes below.
    for (SearchEnabledInterface* endpoint : mInterfaces) {
        if (endpoint->getSearchSocket())
            endpoint->getSearchSocket()->setSelector(nullptr, nullptr);
    }
    delete mSsdpManager;
    mSsdpManager = nullptr;
    // The cache goes without offline notices.
    delete mSearchManager;
    mSearchManager = nullptr;
    delete mSubscriptionManager;
    mSubscriptionManager = nullptr;

    if (mMonitor) {
        mMonitor->removeInterfaceListener(this);
        mMonitor = nullptr;
    }

    KZ_LOG(6, "shutting down - send byebyes for devices we are taking offline");
    size_t number = 0;
    // doRemoveDevice erases the device it is given, so index 0 names another one each time and the
    // loop ends. It sends byebyes through mInterfaces, which is why the endpoints are deleted
    // after this loop.
    while (!mRootDevices.empty()) {
        KZ_LOG(5, "removing device [%zu]", number++);
        doRemoveDevice(mRootDevices[0]);
    }
    mRootDevices.clear();
    mLocalServices.clear();

    for (SearchEnabledInterface* endpoint : mInterfaces)
        delete endpoint;
    mInterfaces.clear();
    mInterfaceNames.clear();

    mInitialised = false;
    // Drops calls still queued for this controller, such as interface events posted by the
    // monitor.
    mNetworkThread.load()->removeAgentsByReceiver(this);
}

// Each run arms the next, so the timer is a chain of single events kTickMs apart. Returning early
// while the stack is down ends the chain, and doInit starts a new one.
void Controller::handleTick()
{
    Tolvane::Selector* internal = mInternalThread;
    if (!internal)
        return;
    if (!internal->isThreadCurrent()) {
        (new Tolvane::AsyncEventAgent0<Controller>(this, &Controller::handleTick))->send(internal);
        return;
    }
    if (!mInitialised || mShuttingDown)
        return;
    // The managers count their seconds here: SOAP time-outs, SSDP
    // re-advertisement and cache expiry, subscription renewals.
    mSoapManager->handleTick();
    mSsdpManager->handleTick();
    mSearchManager->handleTick();
    mSubscriptionManager->handleTick();
    mTickEvent = new Tolvane::AsyncEventAgent0<Controller>(this, &Controller::handleTick);
    mTickEvent->sendTimed(mInternalThread, kTickMs);
}

void Controller::addRootDevice(RootDevice* root)
{
    // mShuttingDown stays set after a shutdown until doInit clears it, so adding a device does not
    // restart a stack that was shut down on purpose.
    if (mShuttingDown || !root)
        return;
    // Must come before the thread test, because doInit is what sets mNetworkThread.
    ensureInit();
    if (!onNetworkThread()) {
        (new Tolvane::SyncEventAgent1<Controller, RootDevice*>(this, &Controller::doAddRootDevice,
                                                               root))
            ->send(mNetworkThread);
        return;
    }
    doAddRootDevice(root);
}

void Controller::doAddRootDevice(RootDevice* root)
{
    if (mShuttingDown)
        return;
    // The description path and the service paths are registered before the device is advertised: a
    // control point may fetch them as soon as it hears the announcement.
    mRootDevices.push_back(root);
    registerWebProvider(root, "GET", root->getDescriptionURL().getPath());
    for (unsigned int i = 0; i < root->getNumServices(); ++i)
        addService(root->getLocalService(i));
    for (unsigned int i = 0; i < root->getNumDevices(); ++i)
        addDevice(root->getLocalDevice(i));
    KZ_LOG(4, "published %s at %s on port %d", root->getUDN().c_str(),
           root->getDescriptionURL().getPath().c_str(), mTcpPort);
    if (mSsdpManager)
        mSsdpManager->advertiseDevice(root, true);
}

// Covers an embedded device and those nested in it, to any depth. Embedded devices get no
// description path of their own here; only the root registers one, in doAddRootDevice.
void Controller::addDevice(LocalDevice* device)
{
    if (!device)
        return;
    for (unsigned int i = 0; i < device->getNumServices(); ++i)
        addService(device->getLocalService(i));
    for (unsigned int i = 0; i < device->getNumDevices(); ++i)
        addDevice(device->getLocalDevice(i));
}

void Controller::addService(LocalService* service)
{
    if (!service)
        return;
    ensureInit();
    // Services of all published trees share this flat list, which findAction and routeSubscription
    // search and doRemoveDevice prunes.
    mLocalServices.push_back(service);
    registerWebProvider(service, "GET", service->getSCPDURL().getPath());
}

void Controller::removeDevice(RootDevice* root)
{
    // Before init nothing has been published, and after a shutdown the lists are already empty, so
    // there is nothing to take back.
    if (!mNetworkThread || !mInitialised)
        return;
    if (!onNetworkThread()) {
        // Marshalled: the device may be destroyed by its owner on any thread.
        (new Tolvane::SyncEventAgent1<Controller, RootDevice*>(this, &Controller::doRemoveDevice,
                                                               root))
            ->send(mNetworkThread);
        return;
    }
    doRemoveDevice(root);
}

void Controller::doRemoveDevice(RootDevice* root)
{
    unsigned int index = 0;
    while (index < mRootDevices.size() && mRootDevices[index] != root)
        ++index;
    // An unknown root, or one removed before, ends here, and no byebye is sent for it.
    if (index == mRootDevices.size())
        return;

    unregisterWebProvider(root);
    // The index stays put after an erase, because the next service moves into the freed place.
    // With services A and B of this root and C of another, A and B are both erased at index 0 and
    // C is then kept. Services of embedded devices go too, as they are matched by their root.
    for (unsigned int i = 0; i < mLocalServices.size();) {
        if (mLocalServices[i]->getLocalRootDev() == root) {
            unregisterWebProvider(mLocalServices[i]);
            mLocalServices.erase(i);
            continue;
        }
        ++i;
    }
    // The byebyes leave through the endpoints themselves, since doShutdown has already deleted the
    // SSDP manager when it calls here. apply covers the root, its services and its embedded
    // devices.
    for (SearchEnabledInterface* endpoint : mInterfaces) {
        KZ_LOG(6, "Sending byebyes for interface %s", endpoint->getName().c_str());
        SendByebye byebye(endpoint);
        apply(root, &byebye, 0);
    }
    mRootDevices.erase(index);
}

// Returns the action from the first local service that has one of that name; the service argument
// appears only in the log.
Action* Controller::findAction(const std::string& service, const std::string& action)
{
    ensureInit();
    for (LocalService* local : mLocalServices) {
        if (local->getActions().hasAction(action))
            return local->getActions()[action];
    }
    KZ_LOG(5, "did not find action %s in service %s", action.c_str(), service.c_str());
    return nullptr;
}

// The control path of the request chooses the service, and the action is then looked up in that
// service alone. The service name is used only for logging.
Action* Controller::findAction(const std::string& controlPath, const std::string& service,
                               const std::string& action)
{
    ensureInit();
    for (LocalService* local : mLocalServices) {
        if (local->getControlURL().getPath() != controlPath)
            continue;
        if (local->getActions().hasAction(action))
            return local->getActions()[action];
        KZ_LOG(5, "did not find action %s in service %s at %s", action.c_str(), service.c_str(),
               controlPath.c_str());
        // The path has settled which service is meant, so the search ends here even if a later
        // service has an action of this name.
        return nullptr;
    }
    // Running an action by its name alone would let a POST to any path reach
    // whichever service happens to have an action of that name.
    KZ_LOG(5, "no service has the control path [%s]; action %s of %s refused", controlPath.c_str(),
           action.c_str(), service.c_str());
    return nullptr;
}

void Controller::doAction(SOAPDownloader* downloader, Action* action, Vars& arguments)
{
    if (mShuttingDown || !mSoapManager)
        return;
    mSoapManager->doAction(downloader, action, arguments);
}

void Controller::sendSearchRequest(const std::string& target, unsigned int mx)
{
    // The search manager calls this through the callback from doInit, and it may do so when the
    // SSDP manager is already gone.
    if (mShuttingDown || !mSsdpManager)
        return;
    mSsdpManager->sendSearchRequest(target, mx);
}

void Controller::registerSearch(const std::string& target, ISearchListener* listener, unsigned int mx,
                                bool listenOnly)
{
    // A null mNetworkThread means that init has never run; the request is then dropped, as there
    // is no thread to run it on.
    if (mShuttingDown || !mNetworkThread)
        return;
    (new Tolvane::SyncEventAgent4<Controller, const std::string&, ISearchListener*, unsigned int, bool>(
         this, &Controller::doRegisterSearch, target, listener, mx, listenOnly))
        ->send(mNetworkThread);
}

void Controller::doRegisterSearch(const std::string& target, ISearchListener* listener, unsigned int mx,
                                  bool listenOnly)
{
    // Tested again on the network thread, because a shutdown may have run there after the caller's
    // test.
    if (!mShuttingDown && mSearchManager)
        mSearchManager->registerSearch(target, listener, mx, listenOnly);
}

// The caller waits for the network thread, so the search manager has handled the cancellation when
// this returns.
void Controller::cancelSearch(std::string target, ISearchListener* listener)
{
    if (mShuttingDown || !mNetworkThread)
        return;
    (new Tolvane::SyncEventAgent2<Controller, const std::string&, ISearchListener*>(
         this, &Controller::doCancelSearch, target, listener))
        ->send(mNetworkThread);
}

void Controller::doCancelSearch(const std::string& target, ISearchListener* listener)
{
    if (mSearchManager)
        mSearchManager->cancelSearch(target, listener);
    else
        KZ_LOG(2, "SSDPManager is unexpectedly NULL, shutdown? %s", mShuttingDown ? "true" : "false");
}

// Returns 0 if the stack is not running. Otherwise the value comes from the search manager and is
// the id to pass to cancelPeriodicSearch.
unsigned int Controller::startPeriodicSearch(const std::string& target, unsigned int periodSeconds)
{
    if (mShuttingDown || !mNetworkThread) {
        KZ_LOG(2, "The controller is shutdown, no periodic search should occur");
        return 0;
    }
    return (new Tolvane::SyncRetEventAgent2<Controller, unsigned int, const std::string&, unsigned int>(
                this, &Controller::doStartPeriodicSearch, target, periodSeconds))
        ->send(mNetworkThread);
}

unsigned int Controller::doStartPeriodicSearch(const std::string& target, unsigned int periodSeconds)
{
    if (mShuttingDown || !mSearchManager) {
        KZ_LOG(2, "The controller is shutdown, no periodic search should occur");
        return 0;
    }
    return mSearchManager->startPeriodicSearch(target, periodSeconds);
}

// False also covers a stack that was never started or is shutting down, not just an id the search
// manager does not accept.
bool Controller::cancelPeriodicSearch(unsigned int id)
{
    if (mShuttingDown || !mNetworkThread)
        return false;
    return (new Tolvane::SyncRetEventAgent1<Controller, bool, unsigned int>(
                this, &Controller::doCancelPeriodicSearch, id))
        ->send(mNetworkThread);
}

bool Controller::doCancelPeriodicSearch(unsigned int id)
{
    return !mShuttingDown && mSearchManager && mSearchManager->cancelPeriodicSearch(id);
}

// Waits until the search manager has been given the location; without a running stack the request
// is dropped.
void Controller::downloadRemoteDevice(const Tolvane::URI& location)
{
    if (mShuttingDown || !mNetworkThread)
        return;
    (new Tolvane::SyncEventAgent1<Controller, const Tolvane::URI&>(this, &Controller::doDownloadRemoteDevice,
                                                                   location))
        ->send(mNetworkThread);
}

void Controller::doDownloadRemoteDevice(const Tolvane::URI& location)
{
    if (!mShuttingDown && mSearchManager)
        mSearchManager->downloadRemoteDevice(location);
}

std::string Controller::getSID(RemoteService* service) const
{
    // An empty string means there was no subscription manager to ask.
    if (mShuttingDown || !mSubscriptionManager) {
        KZ_LOG(2, "The controller is shutdown, no SID retrieval should occur");
        return std::string();
    }
    return mSubscriptionManager->getSID(service);
}

void Controller::sendResponse(pavo_http::WebResponse* response, Tolvane::Socket::Address remote,
                              Tolvane::Socket::Address local)
{
    if (mShuttingDown || !mSsdpManager)
        return;
    mSsdpManager->sendResponse(response, remote, local);
}

void Controller::registerWebProvider(pavo_http::IWebServiceProvider* provider,
                                     const std::string& method, const std::string& path)
{
    // Paths are registered on the HTTP socket, which is null before bindPorts and again after
    // doShutdown.
    if (!mServerSocket) {
        KZ_LOG(2, "no HTTP socket yet, cannot register %s %s", method.c_str(), path.c_str());
        return;
    }
    mWebServer->registerProvider(provider, mServerSocket,
                                 static_cast<int>(mWebServer->getMethod(method)), path.c_str());
}

void Controller::unregisterWebProvider(pavo_http::IWebServiceProvider* provider)
{
    mWebServer->unregisterProvider(provider);
}

// Filters by plain substring: the type "device:MediaServer" accepts
// "uuid:1::urn:schemas-upnp-org:device:MediaServer:1". With no types configured, every device is
// accepted. The search manager gets this test as a callback in doInit.
bool Controller::isValidDevice(const std::string& usn) const
{
    if (mDeviceTypes.empty())
        return true;
    for (const std::string& type : mDeviceTypes) {
        if (usn.find(type) != std::string::npos)
            return true;
    }
    return false;
}

// Sorts requests by method and by transport. Streams carry HTTP control and events, and datagrams
// carry SSDP. GET is not handled here, because root devices and services are registered as
// providers of their own paths.
void Controller::handleRequest(pavo_http::WebSocket* connection, pavo_http::WebRequest* request)
{
    if (!connection || !request)
        return;
    const bool stream = connection->getSocket() && connection->getSocket()->isStream();
    if (!mInitialised || mShuttingDown) {
        // A datagram needs nothing; a connection is not left open.
        if (stream)
            answerAndClose(connection, 503);
        return;
    }
    const std::string& method = request->getMethod();
    if (method == "POST") {
        // With nothing published, no control path can exist, so the SOAP manager is not asked.
        if (mRootDevices.empty())
            answerAndClose(connection, 404);
        else
            mSoapManager->handlePost(connection, request);
    } else if (method == "M-SEARCH") {
        // A search belongs on a datagram, so one sent over a connection is refused with 405. A
        // datagram search gets no reply while no device is published, since there is nothing to
        // announce.
        if (stream)
            answerAndClose(connection, 405);
        else if (!mRootDevices.empty())
            mSsdpManager->handleMSearch(connection, request);
    } else if (method == "SUBSCRIBE" || method == "UNSUBSCRIBE") {
        routeSubscription(connection, request, method == "UNSUBSCRIBE");
    } else if (method == "NOTIFY") {
        // The same method serves two protocols: on a connection to the callback path it is an
        // event for one of our subscriptions, and as a datagram it is an SSDP announcement. A
        // connection to another path gets 404.
        if (stream && request->getPath() == kEventCallbackPath)
            mSubscriptionManager->handleSubscriptionNotify(connection, request);
        else if (!stream)
            mSsdpManager->handleNotify(request, remoteHost(connection));
        else
            answerAndClose(connection, 404);
    } else {
        KZ_LOG(2, "invalid header:");
        request->printHeader();
        // Only a connection gets the 405; an unknown datagram is logged and dropped.
        if (stream)
            answerAndClose(connection, 405);
    }
}

// A subscription request goes to the published service whose event path it
// names; one for a path nobody publishes is refused.
void Controller::routeSubscription(pavo_http::WebSocket* connection, pavo_http::WebRequest* request,
                                   bool unsubscribe)
{
    const std::string& path = request->getPath();
    for (LocalService* service : mLocalServices) {
        if (service->getEventURL().getPath() != path)
            continue;
        if (unsubscribe)
            service->deleteSubscription(connection, request);
        else
            service->handleSubscription(connection, request);
        // The first service with this event path takes the request, and its handler is left to
        // answer it.
        return;
    }
    KZ_LOG(2, "%s for [%s], which no service publishes", unsubscribe ? "UNSUBSCRIBE" : "SUBSCRIBE",
           path.c_str());
    answerAndClose(connection, 412);
}

void Controller::complete(RemoteDevice*)
{
    // The remote-device cache takes the downloaded tree here.
    KZ_LOG(6, "download succeeded, no cache to keep it");
}

void Controller::failed(const Tolvane::URI& location)
{
    KZ_LOG(6, "failed download at [%s]", location.getString().c_str());
}

void Controller::logActiveInterfaces()
{
    KZ_LOG(5, "Active interfaces: ");
    for (const SearchEnabledInterface* endpoint : mInterfaces)
        KZ_LOG(2, "%s: %s", endpoint->getName().c_str(), endpoint->getAddressString().c_str());
}

// The monitor may call from any thread. The event is posted without waiting, and the agent stores
// info in a SmartPtr so that it outlives this call. Before the first init there is no thread to
// post to and the event is dropped.
void Controller::handleInterfaceAdd(pavo::net::IInterfaceInfo* info)
{
    if (!onNetworkThread()) {
        if (mNetworkThread)
            (new Tolvane::AsyncCastableEventAgent1<Controller, pavo::net::IInterfaceInfo*,
                                                   Tolvane::SmartPtr<pavo::net::IInterfaceInfo>>(
                 this, &Controller::doInterfaceChange, info))
                ->send(mNetworkThread);
        return;
    }
    doInterfaceChange(info);
}

void Controller::handleInterfaceDelete(pavo::net::IInterfaceInfo* info)
{
    handleInterfaceAdd(info);   // both only log the active interfaces
}

void Controller::doInterfaceChange(pavo::net::IInterfaceInfo*)
{
    if (mShuttingDown || !mInitialised)
        return;
    logActiveInterfaces();
}

// Hops to the network thread as handleInterfaceAdd does, because doAddressAdd changes mInterfaces
// and uses the SSDP manager.
void Controller::handleAddressAdd(pavo::net::IInterfaceInfo* info)
{
    if (!onNetworkThread()) {
        if (mNetworkThread)
            (new Tolvane::AsyncCastableEventAgent1<Controller, pavo::net::IInterfaceInfo*,
                                                   Tolvane::SmartPtr<pavo::net::IInterfaceInfo>>(
                 this, &Controller::doAddressAdd, info))
                ->send(mNetworkThread);
        return;
    }
    doAddressAdd(info);
}

// Replaces the endpoint of the interface, or creates its first one, then announces every published
// device again. Runs on the network thread.
void Controller::doAddressAdd(pavo::net::IInterfaceInfo* info)
{
    if (!info) {
        KZ_LOG(2, "Ignoring request to AddressAdd info which is NULL");
        return;
    }
    if (mShuttingDown || !mInitialised) {
        KZ_LOG(2, "Ignoring request to AddressAdd while shuttding down");
        return;
    }
    // With a name list, an address on an unlisted interface is ignored, the same choice that
    // bindPorts makes at start.
    if (!mInterfaceNames.empty()) {
        bool listening = false;
        for (const std::string& name : mInterfaceNames)
            listening = listening || name == info->getName();
        if (!listening) {
            KZ_LOG(2, "Ignoring request to AddressAdd because we are not listening to [%s]",
                   info->getName().c_str());
            return;
        }
    }
    for (unsigned int i = 0; i < mInterfaces.size(); ++i) {
        if (mInterfaces[i]->getName() == info->getName()) {
            // The services are told while the old endpoint still exists, because the address
            // passed to them is read from it.
            for (LocalService* service : mLocalServices)
                service->addressRemoved(mInterfaces[i]->getAddress());
            delete mInterfaces[i];
            mInterfaces.erase(i);
            // An interface name has one endpoint, so the search stops at the first match; the
            // erase has also shifted the indexes behind it.
            break;
        }
    }
    SearchEnabledInterface* endpoint = newSearchEnabledInterface(info);
    if (endpoint)
        mInterfaces.push_back(endpoint);
    KZ_LOG(5, "network address added: [%s] [%s] [%s]", info->getName().c_str(),
           info->getAddress().c_str(), info->isUp() ? "up" : "down");
    for (RootDevice* root : mRootDevices) {
        if (endpoint) {
            // Byebyes go out on the new endpoint before the advertisement, so that control points
            // drop what they remember of the device and then learn it anew.
            SendByebye byebye(endpoint);
            apply(root, &byebye, 0);
        }
        mSsdpManager->advertiseDevice(root, false);
    }
    logActiveInterfaces();
}

void Controller::handleAddressDelete(pavo::net::IInterfaceInfo* info)
{
    if (!onNetworkThread()) {
        if (mNetworkThread)
            (new Tolvane::AsyncCastableEventAgent1<Controller, pavo::net::IInterfaceInfo*,
                                                   Tolvane::SmartPtr<pavo::net::IInterfaceInfo>>(
                 this, &Controller::doAddressDelete, info))
                ->send(mNetworkThread);
        return;
    }
    doAddressDelete(info);
}

void Controller::doAddressDelete(pavo::net::IInterfaceInfo* info)
{
    if (!info) {
        KZ_LOG(2, "Ignoring request to AddressDelete info which is NULL");
        return;
    }
    if (mShuttingDown || !mInitialised)
        return;
    // Finds the endpoint by interface name, not by address. Services hear of the lost address
    // first, since it is read from the endpoint that is deleted next. No byebye is sent here.
    for (unsigned int i = 0; i < mInterfaces.size(); ++i) {
        if (mInterfaces[i]->getName() == info->getName()) {
            for (LocalService* service : mLocalServices)
                service->addressRemoved(mInterfaces[i]->getAddress());
            KZ_LOG(2, "Deleting Networking Address [%s] [%s]", info->getName().c_str(),
                   mInterfaces[i]->getAddressString().c_str());
            delete mInterfaces[i];
            mInterfaces.erase(i);
            return;
        }
    }
    // Reached when no endpoint has this name, for example for an interface left out by the name
    // list.
    KZ_LOG(0, "Failed to Delete Network Address [%s] [%s]", info->getName().c_str(),
           info->getAddress().c_str());
}

// Visits a device, then its services, then its embedded devices with their own services. A root
// with one embedded device gives depth 0 for the root and its services, and depth 1 for the
// embedded device and its services.
void Controller::apply(IDevice* device, IFunctor* functor, unsigned int depth)
{
    if (!device)
        return;
    functor->mDepth = depth;
    (*functor)(device);
    // Services must come before the recursion: mDepth is a single field of the functor, and the
    // nested calls overwrite it.
    for (unsigned int i = 0; i < device->getNumServices(); ++i)
        (*functor)(device->getService(i));
    for (unsigned int i = 0; i < device->getNumDevices(); ++i)
        apply(device->getDevice(i), functor, depth + 1);
}

void Controller::printTree(IDevice* device)
{
    TreePrinter printer(true);
    apply(device, &printer, 0);
}

// The SSDP search target that asks devices and services of every kind to answer.
std::string Controller::buildSearchStringAll()
{
    return "ssdp:all";
}

// The search target that only root devices answer, once for each tree.
std::string Controller::buildSearchStringRootDevs()
{
    return "upnp:rootdevice";
}

// The id is passed without its prefix: "1234" becomes "uuid:1234".
std::string Controller::buildSearchStringUUID(const std::string& id)
{
    return "uuid:" + id;
}

// "MediaServer", version 1 and domain "schemas-upnp-org" give
// "urn:schemas-upnp-org:device:MediaServer:1". snprintf cuts a result longer than 279 characters.
std::string Controller::buildSearchStringDeviceType(const std::string& type, int version,
                                                    const std::string& domain)
{
    char text[280];
    snprintf(text, sizeof(text), "urn:%s:device:%s:%d", domain.c_str(), type.c_str(), version);
    return text;
}

// Differs from the device form in one word: "ContentDirectory", version 1 and "schemas-upnp-org"
// give "urn:schemas-upnp-org:service:ContentDirectory:1". The same length limit applies.
std::string Controller::buildSearchStringServiceType(const std::string& type, int version,
                                                     const std::string& domain)
{
    char text[280];
    snprintf(text, sizeof(text), "urn:%s:service:%s:%d", domain.c_str(), type.c_str(), version);
    return text;
}

} // namespace pavo_upnp

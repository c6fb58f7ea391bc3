/*
 * Reports the machine's IPv4 interfaces in two ways: as a list read on request, and as changes
 * pushed to listeners. For the changes, the constructor binds a route netlink socket and registers
 * it with mSelector; processFileEvents drains it, handleMessages decodes each message into an
 * InterfaceInfo, and notify hands that to the listeners under mListenerLock. Listing goes through
 * getifaddrs and needs neither the socket nor the lock, so it still works when the socket could
 * not be set up.
 */
#include "netmesh/NetworkInterfaceMonitor.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "kz/Log.h"

KZ_LOG_MODULE()

namespace pavo {
namespace net {

namespace {

// A snapshot that never changes after construction. It copies its strings, so it outlives the
// system list or message buffer it was made from.
class InterfaceInfo final : public IInterfaceInfo
{
public:
    InterfaceInfo(const std::string& name, const std::string& address, bool up, bool loopback)
        : mName(name), mAddress(address), mUp(up), mLoopback(loopback) {}

    bool isUp() const override { return mUp; }
    bool isLoopback() const override { return mLoopback; }
    const std::string& getName() const override { return mName; }
    const std::string& getAddress() const override { return mAddress; }

private:
    std::string mName;
    std::string mAddress;
    bool mUp;
    bool mLoopback;
};

// Flags of an interface by name; 0 when it is gone.
unsigned int interfaceFlags(const std::string& name)
{
    struct ifreq request;
    memset(&request, 0, sizeof(request));
    // A name as long as the field would leave no room for the closing zero that the memset
    // supplies: with 16 bytes, 15 characters is the longest that passes.
    if (name.size() >= sizeof(request.ifr_name))
        return 0;
    memcpy(request.ifr_name, name.c_str(), name.size());
    // The socket carries no traffic; the ioctl just needs a descriptor of the network stack.
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    unsigned int flags = 0;
    // The field is a signed short, so the cast keeps a set top bit from spreading into the upper
    // half of the result.
    if (ioctl(fd, SIOCGIFFLAGS, &request) == 0)
        flags = static_cast<unsigned short>(request.ifr_flags);
    close(fd);
    return flags;
}

std::string dotted(const void* address)
{
    char text[INET_ADDRSTRLEN];
    if (!inet_ntop(AF_INET, address, text, sizeof(text)))
        return std::string();
    return text;
}

} // namespace

// On failure it logs and leaves mSocket at -1, which the destructor tests. The object then stays
// usable but delivers no changes.
NetworkInterfaceMonitor::NetworkInterfaceMonitor()
    : mSocket(-1), mListenerLock(true), mListeners(4), mSelector("NetworkMonitor", 0)
{
    // Non-blocking is essential, because processFileEvents reads until the socket reports that
    // nothing is left and would otherwise hang there.
    const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0) {
        KZ_LOG(0, "cannot open route netlink socket: %s", strerror(errno));
        return;
    }
    struct sockaddr_nl local;
    memset(&local, 0, sizeof(local));
    local.nl_family = AF_NETLINK;
    // Subscribes to link changes and IPv4 address changes, the two families of messages that
    // handleMessages decodes.
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR;
    if (bind(fd, reinterpret_cast<struct sockaddr*>(&local), sizeof(local)) < 0) {
        KZ_LOG(0, "cannot bind route netlink socket: %s", strerror(errno));
        close(fd);
        return;
    }
    mSocket = fd;
    if (!mSelector.addListener(mSocket, POLLIN, this, nullptr)) {
        KZ_LOG(0, "cannot watch route netlink socket");
        close(mSocket);
        mSocket = -1;
    }
}

NetworkInterfaceMonitor::~NetworkInterfaceMonitor()
{
    if (mSocket >= 0)
        mSelector.removeListener(mSocket, this);
    // The selector is shut down before the socket is closed, so the descriptor stays valid for as
    // long as the selector may still use it.
    mSelector.shutdown();
    if (mSocket >= 0)
        close(mSocket);
}

Tolvane::vector<Tolvane::SmartPtr<IInterfaceInfo>> NetworkInterfaceMonitor::getInterfaces()
{
    return listInterfaces();
}

// Yields one entry per IPv4 address, not per interface: an interface with two addresses appears
// twice, and one without an IPv4 address doesn't appear. An empty result can also mean that the
// query failed.
Tolvane::vector<Tolvane::SmartPtr<IInterfaceInfo>> NetworkInterfaceMonitor::listInterfaces()
{
    Tolvane::vector<Tolvane::SmartPtr<IInterfaceInfo>> result;
    struct ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        KZ_LOG(0, "getifaddrs failed: %s", strerror(errno));
        return result;
    }
    for (struct ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        // Entries without an address are legal in this list, so the pointer has to be tested
        // before the family is read.
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || !entry->ifa_name)
            continue;
        const struct sockaddr_in* address = reinterpret_cast<struct sockaddr_in*>(entry->ifa_addr);
        const bool up = (entry->ifa_flags & IFF_UP) != 0;
        const bool loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
        result.push_back(Tolvane::SmartPtr<IInterfaceInfo>(
            new InterfaceInfo(entry->ifa_name, dotted(&address->sin_addr), up, loopback)));
    }
    freeifaddrs(list);
    return result;
}

// Adding a listener twice has no effect, so one removal is enough. The caller must keep it alive
// until it is removed.
void NetworkInterfaceMonitor::addInterfaceListener(INetworkInterfaceListener* listener)
{
    Tolvane::AutoLock lock(mListenerLock);
    for (unsigned int i = 0; i < mListeners.size(); ++i) {
        if (mListeners[i] == listener)
            return;
    }
    mListeners.push_back(listener);
}

void NetworkInterfaceMonitor::removeInterfaceListener(INetworkInterfaceListener* listener)
{
    // Taking the lock waits for a delivery in progress on the monitor's thread.
    Tolvane::AutoLock lock(mListenerLock);
    for (unsigned int i = 0; i < mListeners.size(); ++i) {
        if (mListeners[i] == listener) {
            mListeners.erase(i);
            return;
        }
    }
}

// Takes over the info passed in: the smart pointer holds it during delivery and lets go at the
// end, even with no listeners. The lock stays held throughout the calls, so a slow listener delays
// adding and removing others.
void NetworkInterfaceMonitor::notify(Change change, IInterfaceInfo* info)
{
    Tolvane::SmartPtr<IInterfaceInfo> hold(info);
    Tolvane::AutoLock lock(mListenerLock);
    // By index and re-checked each turn: a listener may remove itself.
    for (unsigned int i = 0; i < mListeners.size(); ++i) {
        INetworkInterfaceListener* listener = mListeners[i];
        switch (change) {
        case kAddressAdd: listener->handleAddressAdd(info); break;
        case kAddressDelete: listener->handleAddressDelete(info); break;
        case kInterfaceAdd: listener->handleInterfaceAdd(info); break;
        case kInterfaceDelete: listener->handleInterfaceDelete(info); break;
        }
    }
}

// Empties the socket on each wake-up. One recv returns one datagram, which may hold several
// messages.
void NetworkInterfaceMonitor::processFileEvents(int fd, short, void*)
{
    // Aligned for the netlink headers inside.
    alignas(struct nlmsghdr) char buffer[16384];
    for (;;) {
        const ssize_t length = recv(fd, buffer, sizeof(buffer), 0);
        if (length < 0) {
            if (errno == EINTR)
                continue;
            // The kernel dropped messages because the receive buffer was full. The socket itself
            // still works, so reading goes on, but listeners aren't told of the lost changes.
            if (errno == ENOBUFS) {
                KZ_LOG(2, "route netlink overran, some changes were missed");
                continue;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                KZ_LOG(0, "route netlink read failed: %s", strerror(errno));
            return;
        }
        if (length == 0)
            return;
        handleMessages(buffer, static_cast<int>(length));
    }
}

void NetworkInterfaceMonitor::handleMessages(const char* buffer, int length)
{
    int remaining = length;
    // NLMSG_OK stops at a message that doesn't fit the bytes left, and NLMSG_NEXT reduces
    // remaining as it steps on.
    for (const struct nlmsghdr* message = reinterpret_cast<const struct nlmsghdr*>(buffer);
         NLMSG_OK(message, static_cast<unsigned int>(remaining));
         message = NLMSG_NEXT(message, remaining)) {
        switch (message->nlmsg_type) {
        case RTM_NEWADDR:
        case RTM_DELADDR: {
            // The length must cover the header before its fields are read. The break leaves only
            // the switch, so the messages that follow are still handled.
            if (message->nlmsg_len < NLMSG_LENGTH(sizeof(struct ifaddrmsg)))
                break;
            const struct ifaddrmsg* header = static_cast<const struct ifaddrmsg*>(NLMSG_DATA(message));
            if (header->ifa_family != AF_INET)
                break;
            std::string address;
            std::string label;
            int attributeLength = static_cast<int>(IFA_PAYLOAD(message));
            for (const struct rtattr* attribute = IFA_RTA(header); RTA_OK(attribute, attributeLength);
                 attribute = RTA_NEXT(attribute, attributeLength)) {
                const size_t payload = RTA_PAYLOAD(attribute);
                if (attribute->rta_type == IFA_LOCAL && payload >= 4)
                    address = dotted(RTA_DATA(attribute));
                else if (attribute->rta_type == IFA_ADDRESS && payload >= 4 && address.empty())
                    address = dotted(RTA_DATA(attribute));
                else if (attribute->rta_type == IFA_LABEL && payload > 0)
                    label.assign(static_cast<const char*>(RTA_DATA(attribute)),
                                 strnlen(static_cast<const char*>(RTA_DATA(attribute)), payload));
            }
            char nameBuffer[IF_NAMESIZE] = {0};
            // The index no longer resolves once the interface is gone, which can happen with a
            // removed address; the label from the message then serves as the name.
            std::string name = if_indextoname(header->ifa_index, nameBuffer) ? nameBuffer : label;
            if (name.empty())
                name = label;
            // Address messages carry no link flags, so they are asked for now. They show the
            // present state, and an interface that has vanished is reported as down and not
            // loopback.
            const unsigned int flags = interfaceFlags(name);
            KZ_LOG(5, "address %s on %s: %s", message->nlmsg_type == RTM_NEWADDR ? "added" : "removed",
                   name.c_str(), address.c_str());
            notify(message->nlmsg_type == RTM_NEWADDR ? kAddressAdd : kAddressDelete,
                   new InterfaceInfo(name, address, (flags & IFF_UP) != 0, (flags & IFF_LOOPBACK) != 0));
            break;
        }
        case RTM_NEWLINK:
        case RTM_DELLINK: {
            if (message->nlmsg_len < NLMSG_LENGTH(sizeof(struct ifinfomsg)))
                break;
            const struct ifinfomsg* header = static_cast<const struct ifinfomsg*>(NLMSG_DATA(message));
            std::string name;
            int attributeLength = static_cast<int>(IFLA_PAYLOAD(message));
            for (const struct rtattr* attribute = IFLA_RTA(header); RTA_OK(attribute, attributeLength);
                 attribute = RTA_NEXT(attribute, attributeLength)) {
                // The payload length bounds the search for the closing zero, so a name without one
                // can't be read past its attribute.
                if (attribute->rta_type == IFLA_IFNAME && RTA_PAYLOAD(attribute) > 0)
                    name.assign(static_cast<const char*>(RTA_DATA(attribute)),
                                strnlen(static_cast<const char*>(RTA_DATA(attribute)),
                                        RTA_PAYLOAD(attribute)));
            }
            const bool up = (header->ifi_flags & IFF_UP) != 0;
            const bool loopback = (header->ifi_flags & IFF_LOOPBACK) != 0;
            KZ_LOG(5, "interface %s %s (%s)", name.c_str(),
                   message->nlmsg_type == RTM_NEWLINK ? "changed" : "removed", up ? "up" : "down");
            // The kernel sends RTM_NEWLINK for changes to an existing interface too, so listeners
            // get kInterfaceAdd again when a link goes up or down. The address is empty because
            // only the address messages supply one.
            notify(message->nlmsg_type == RTM_NEWLINK ? kInterfaceAdd : kInterfaceDelete,
                   new InterfaceInfo(name, std::string(), up, loopback));
            break;
        }
        default:
            break;
        }
    }
}

} // namespace net
} // namespace pavo

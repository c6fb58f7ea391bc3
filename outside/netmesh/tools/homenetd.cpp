// homenetd: the home-network side of the box's network manager on the
// simulated box. A box's network manager tells every process how the box
// stands on its home network; this program does the same from what the
// network namespace it runs in really has, for one interface (eth0 unless
// -i names another):
//
//   "MoCA Check Status"     "linkUpHigh" while the interface is up with a
//                           carrier, else "linkDown"
//   "IP Address (DHCP):"    its address outside 169.254/16, else "0.0.0.0"
//   "IP Address (AutoIP):"  its 169.254/16 address, else "0.0.0.0"
//   "Network Connectivity"  "Network Connected" while the link is up, it
//                           has a DHCP address and the default route goes
//                           through it to a router; else "Network Not
//                           Connected"
//
// usage: homenetd [-i INTERFACE]
//
// The values go to the status broker's post socket, as any outside library
// posts them, once the broker takes posts and again after every change the
// kernel reports. A broker that comes (back) later gets them all again.
// Each value posted is printed as "KEY=VALUE"; "ready" follows the first
// post. Runs until SIGTERM or SIGINT.

#include "kz/Log.h"
#include "StatusPost.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <zmq.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

KZ_LOG_MODULE()

namespace {

typedef std::map<std::string, std::string> Statuses;

constexpr char kBrokerPosts[] = "tcp://localhost:5556";
constexpr int kLingerMs = 1000;
constexpr char kNoAddress[] = "0.0.0.0";

constexpr char kMoCACheckStatus[] = "MoCA Check Status";
constexpr char kIPAddressDHCP[] = "IP Address (DHCP):";
constexpr char kIPAddressAutoIP[] = "IP Address (AutoIP):";
constexpr char kNetworkConnectivity[] = "Network Connectivity";

void line(const std::string& text)
{
    printf("%s\n", text.c_str());
    fflush(stdout);
}

bool linkLocal(const in_addr& address)
{
    return (ntohl(address.s_addr) & 0xFFFF0000u) == 0xA9FE0000u;
}

std::string dotted(const in_addr& address)
{
    char text[INET_ADDRSTRLEN];
    return inet_ntop(AF_INET, &address, text, sizeof text) ? text : kNoAddress;
}

// Up with a carrier: what a box calls its home-network link being up.
bool linkUp(const std::string& name)
{
    struct ifreq request;
    memset(&request, 0, sizeof request);
    if (name.size() >= sizeof request.ifr_name)
        return false;
    memcpy(request.ifr_name, name.c_str(), name.size());
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool up = ioctl(fd, SIOCGIFFLAGS, &request) == 0 && (request.ifr_flags & IFF_UP) &&
                    (request.ifr_flags & IFF_RUNNING);
    close(fd);
    return up;
}

// The router of the namespace's default route through the interface;
// empty without one.
std::string router(const std::string& name)
{
    std::ifstream routes("/proc/net/route");
    std::string text;
    std::getline(routes, text);   // the heading
    while (std::getline(routes, text)) {
        char interface[IFNAMSIZ + 1] = {0};
        unsigned destination = 0, gateway = 0, flags = 0, mask = 0;
        int refs = 0, use = 0, metric = 0;
        if (sscanf(text.c_str(), "%16s %x %x %x %d %d %d %x", interface, &destination, &gateway, &flags, &refs,
                   &use, &metric, &mask) != 8)
            continue;
        if (name == interface && destination == 0 && mask == 0 && (flags & RTF_UP) && (flags & RTF_GATEWAY)) {
            in_addr address;
            address.s_addr = gateway;   // the kernel writes it in network order
            return dotted(address);
        }
    }
    return std::string();
}

Statuses readNetwork(const std::string& name)
{
    std::string dhcp, autoIP;
    struct ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        KZ_LOG(0, "homenetd: getifaddrs failed: %s; no addresses", strerror(errno));
        list = nullptr;
    }
    for (struct ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || !entry->ifa_name)
            continue;
        // An address's label is the interface's name, or it with ":" and a tag.
        const std::string label = entry->ifa_name;
        if (label != name && label.compare(0, name.size() + 1, name + ":") != 0)
            continue;
        const in_addr address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr;
        std::string& slot = linkLocal(address) ? autoIP : dhcp;
        if (slot.empty())
            slot = dotted(address);
    }
    if (list)
        freeifaddrs(list);
    const bool up = linkUp(name);
    const bool connected = up && !dhcp.empty() && !router(name).empty();
    return {
        {kMoCACheckStatus, up ? "linkUpHigh" : "linkDown"},
        {kIPAddressDHCP, dhcp.empty() ? kNoAddress : dhcp},
        {kIPAddressAutoIP, autoIP.empty() ? kNoAddress : autoIP},
        {kNetworkConnectivity, connected ? "Network Connected" : "Network Not Connected"},
    };
}

// Told of link, address and route changes; -1 when the kernel will not.
int openNetlink()
{
    const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0)
        return -1;
    struct sockaddr_nl local;
    memset(&local, 0, sizeof local);
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE;
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Whatever the messages say, the state is read again as a whole: so a
// burst, or an overrun that lost some, costs one read.
void drain(int fd)
{
    char buffer[8192];
    for (;;) {
        const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && errno == ENOBUFS)
            continue;
        if (got <= 0)
            return;
    }
}

bool post(void* socket, const Statuses& values)
{
    if (!pavo::net::postStatuses(socket, values, "homenetd"))
        return false;
    for (const auto& entry : values)
        line(entry.first + "=" + entry.second);
    return true;
}

int usage()
{
    fprintf(stderr, "usage: homenetd [-i INTERFACE]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::string name = "eth0";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-i" && i + 1 < argc && *argv[i + 1] && strlen(argv[i + 1]) < IFNAMSIZ)
            name = argv[++i];
        else
            return usage();
    }

    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    sigprocmask(SIG_BLOCK, &stop, nullptr);
    const int signals = signalfd(-1, &stop, SFD_CLOEXEC | SFD_NONBLOCK);
    // Before the first read, so that no change after it goes unseen.
    const int netlink = openNetlink();
    if (netlink < 0)
        KZ_LOG(1, "homenetd: no route netlink socket (%s): the values are read once", strerror(errno));

    void* context = zmq_ctx_new();
    // The extended publisher shows the broker's subscription: nothing is
    // posted before the broker would take it, and a broker that subscribes
    // again (it restarted) is told everything again.
    void* socket = context ? zmq_socket(context, ZMQ_XPUB) : nullptr;
    if (!socket || zmq_connect(socket, kBrokerPosts) != 0) {
        KZ_LOG(0, "homenetd: cannot reach the broker at %s: %s", kBrokerPosts, zmq_strerror(zmq_errno()));
        return 1;
    }
    const int linger = kLingerMs;
    zmq_setsockopt(socket, ZMQ_LINGER, &linger, sizeof linger);
    const int everySubscription = 1;
    zmq_setsockopt(socket, ZMQ_XPUB_VERBOSE, &everySubscription, sizeof everySubscription);

    Statuses posted;   // what the broker has from us
    bool subscribed = false;
    bool ready = false;
    for (;;) {
        zmq_pollitem_t items[3] = {{socket, 0, ZMQ_POLLIN, 0}, {nullptr, signals, ZMQ_POLLIN, 0},
                                   {nullptr, netlink, ZMQ_POLLIN, 0}};
        const int count = netlink >= 0 ? 3 : 2;
        if (zmq_poll(items, count, -1) < 0) {
            if (zmq_errno() == EINTR)
                continue;
            KZ_LOG(0, "homenetd: poll failed: %s", zmq_strerror(zmq_errno()));
            break;
        }
        if (items[1].revents)
            break;
        if (items[0].revents) {
            char message[64];
            int size;
            while ((size = zmq_recv(socket, message, sizeof message, ZMQ_DONTWAIT)) >= 0) {
                // 1 and a prefix subscribes, 0 ends it.
                if (size >= 1 && message[0] == 1) {
                    subscribed = true;
                    posted.clear();
                } else if (size >= 1 && message[0] == 0) {
                    subscribed = false;
                }
            }
        }
        if (count == 3 && items[2].revents)
            drain(netlink);
        if (!subscribed)
            continue;
        Statuses changed;
        for (const auto& entry : readNetwork(name)) {
            const auto known = posted.find(entry.first);
            if (known == posted.end() || known->second != entry.second)
                changed.insert(entry);
        }
        if (changed.empty() || !post(socket, changed))
            continue;
        for (const auto& entry : changed)
            posted[entry.first] = entry.second;
        if (!ready) {
            line("ready");
            ready = true;
        }
    }
    zmq_close(socket);
    zmq_ctx_term(context);
    if (netlink >= 0)
        close(netlink);
    return 0;
}

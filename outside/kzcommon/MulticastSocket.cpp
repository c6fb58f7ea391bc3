/*
 * Adds IPv4 multicast options to a datagram-style use of ServerSocket: group membership, the reach
 * of sent packets and the interface they leave by. Joining and leaving share one helper that
 * differs only in the socket option. Failures come back as -1 with the reason in errno.
 */
#include "kz/MulticastSocket.h"

#include "kz/Log.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

KZ_LOG_MODULE()

namespace Tolvane {

namespace {

int membership(int fd, int option, const Socket::Address& group, const Socket::Address& iface)
{
    if (fd < 0) {
        errno = EBADF;
        return -1;
    }
    if (!IN_MULTICAST(ntohl(group.address))) {
        KZ_LOG(2, "%s is not a multicast group", group.toString().c_str());
        errno = EINVAL;
        return -1;
    }
    ip_mreq req;
    req.imr_multiaddr.s_addr = group.address;
    req.imr_interface.s_addr = iface.address;
    if (setsockopt(fd, IPPROTO_IP, option, &req, sizeof req) != 0) {
        // Logging may make calls that change errno, so it is saved here and put back for the
        // caller.
        const int err = errno;
        KZ_LOG(2, "%s group %s on %s failed: %s", option == IP_ADD_MEMBERSHIP ? "joining" : "leaving",
               group.toString().c_str(), iface.toString().c_str(), strerror(err));
        errno = err;
        return -1;
    }
    return 0;
}

} // namespace

MulticastSocket::MulticastSocket() : ServerSocket(false)
{
    setReuseAddress(true);
}

int MulticastSocket::joinGroup(const Address& group, const Address& interfaceAddress)
{
    return membership(getFd(), IP_ADD_MEMBERSHIP, group, interfaceAddress);
}

int MulticastSocket::leaveGroup(const Address& group, const Address& interfaceAddress)
{
    return membership(getFd(), IP_DROP_MEMBERSHIP, group, interfaceAddress);
}

int MulticastSocket::setTTL(int ttl)
{
    // The IPv4 TTL field has eight bits, hence 0 to 255; 0 keeps packets on this host.
    if (getFd() < 0 || ttl < 0 || ttl > 255) {
        errno = getFd() < 0 ? EBADF : EINVAL;
        return -1;
    }
    return setsockopt(getFd(), IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
}

// Chooses the interface for outgoing multicast only; the one for receiving is given with each
// joinGroup.
int MulticastSocket::setInterface(const Address& interfaceAddress)
{
    if (getFd() < 0) {
        errno = EBADF;
        return -1;
    }
    in_addr a;
    a.s_addr = interfaceAddress.address;
    return setsockopt(getFd(), IPPROTO_IP, IP_MULTICAST_IF, &a, sizeof a);
}

} // namespace Tolvane

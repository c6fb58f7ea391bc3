#pragma once

#include "kz/ServerSocket.h"

namespace Tolvane {

// A datagram socket that joins IPv4 multicast groups. Several may bind the
// same port (address reuse is on), one per interface for instance. It is a
// server socket that never listens, so the web server can read requests
// (SSDP searches and announcements) from it like from any registered socket.
class MulticastSocket : public ServerSocket
{
public:
    MulticastSocket();

    // Membership of `group` on the interface with address `interfaceAddress`
    // (0.0.0.0: the system's choice). 0 on success.
    int joinGroup(const Address& group, const Address& interfaceAddress);
    int leaveGroup(const Address& group, const Address& interfaceAddress);
    int setTTL(int ttl);                                   // hops of what we send
    int setInterface(const Address& interfaceAddress);    // where we send from
};

} // namespace Tolvane

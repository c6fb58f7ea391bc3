#pragma once

#include "kz/Socket.h"

namespace Tolvane {

// A datagram socket that joins IPv4 multicast groups. Several may bind the
// same port (address reuse is on), one per interface for instance.
class MulticastSocket : public Socket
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

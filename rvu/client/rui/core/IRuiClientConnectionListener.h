#pragma once

#include "kz/Socket.h"

namespace pavo_rui {

// Told when a client's session with a server starts and ends.
//
// Threads: clientConnected on the thread that called Client::connect,
// clientDisconnected on the thread that called Client::wait.
class IRuiClientConnectionListener
{
public:
    virtual void clientConnected(const Tolvane::Socket::Address& server) = 0;
    virtual void clientDisconnected(const Tolvane::Socket::Address& server) = 0;
    virtual ~IRuiClientConnectionListener() {}
};

} // namespace pavo_rui

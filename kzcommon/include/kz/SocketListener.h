#pragma once

namespace Tolvane {

class Socket;
class ServerSocket;

// What a socket reports to its owner. Every call comes on the thread of the
// selector the socket was attached to (Socket::setSelector).
class SocketListener
{
public:
    // An asynchronous connect finished; `connected` tells how.
    virtual void handleConnected(Socket* socket, bool connected)
    {
        (void)socket;
        (void)connected;
    }
    // Bytes (or a datagram) can be read now.
    virtual void handleData(Socket* socket) = 0;
    // The peer closed or the connection broke. True: the listener took charge
    // of the socket; false: the socket closes itself.
    virtual bool handleClose(Socket* socket)
    {
        (void)socket;
        return false;
    }
    // A listening socket accepted a connection. True: the listener took the
    // new socket (and owns it); false: it is closed and deleted.
    virtual bool handleAccept(ServerSocket* server, Socket* socket)
    {
        (void)server;
        return handleAccept(socket);
    }
    virtual bool handleAccept(Socket* socket)
    {
        (void)socket;
        return false;
    }
    virtual ~SocketListener() {}
};

} // namespace Tolvane

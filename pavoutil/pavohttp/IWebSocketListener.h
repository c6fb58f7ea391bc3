#pragma once

namespace pavo_http {

class WebSocket;

// What an HTTP connection tells its owner. Every call comes on the thread of
// the selector the connection was attached to (WebSocket::setSelector).
class IWebSocketListener
{
public:
    // The asynchronous connect has finished.
    virtual void handleConnected(WebSocket* connection, bool connected)
    {
        (void)connection;
        (void)connected;
    }
    // The peer's header has been parsed into the connection's header object.
    virtual void handleHeaderComplete(WebSocket* connection) = 0;
    // Body bytes (or a new chunk) can be read.
    virtual void handleData(WebSocket* connection) = 0;
    // The connection or its body is ending. True: the listener takes charge
    // of the connection from here; false: the connection closes its socket.
    virtual bool handleClose(WebSocket* connection)
    {
        (void)connection;
        return false;
    }
    virtual ~IWebSocketListener() {}
};

} // namespace pavo_http

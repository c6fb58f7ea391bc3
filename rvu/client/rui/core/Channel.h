#pragma once

#include <atomic>
#include <cstdint>

#include "RvuSpecVersion.h"
#include "kz/RefCount.h"
#include "kz/SocketListener.h"

namespace Tolvane {
class Selector;
class Socket;
}

namespace pavo_rui {

class Informer;
class RUIMessageType;
class Session;

enum ChannelType { kCommand_ChannelType = 0, kData_ChannelType = 1 };

// What a data channel made of a frame given to it, or of room asked for one.
enum class DataRoom {
    kTaken,    // the frame is queued, or the room reserved
    kFull,     // no room for it: nothing queued or reserved
    kClosed,   // the channel is removed or closed as stalled: nothing goes there any more
};

// One TCP connection of a remote-UI session, carrying either command frames
// or data frames. The channel owns its socket; the session's list holds the
// channel and the informer holds it while it has work queued for it.
//
// Threads: socket callbacks run on the session's "RUISession" selector;
// send() may be called from any thread (it only queues on "Output");
// connect() blocks its caller.
class Channel : public Tolvane::SocketListener, public Tolvane::RefCount
{
public:
    void handleConnected(Tolvane::Socket*, bool) override {}
    void handleData(Tolvane::Socket* socket) override = 0;
    // The peer closed (or the health check found the socket broken): gives
    // unread bytes a moment, then has the session destroy the channel.
    bool handleClose(Tolvane::Socket* socket) override;
    bool handleAccept(Tolvane::ServerSocket* server, Tolvane::Socket* socket) override
    {
        return SocketListener::handleAccept(server, socket);
    }
    bool handleAccept(Tolvane::Socket*) override { return false; }

    // Connects the socket to the session's remote address and greets the
    // server; blocks for at most `timeoutSeconds`.
    virtual int32_t connect(uint32_t timeoutSeconds, RvuSpecVersion version) = 0;
    virtual int32_t send(RUIMessageType* message) = 0;
    virtual ChannelType getType() const = 0;

    uint32_t getId() const { return mId; }
    Session* getSession() const { return mSession; }
    Tolvane::Socket* getSocket() const { return mSocket; }
    bool isShutdown() const { return mShutdown; }

    void attachSelector(Tolvane::Selector* selector);
    // On the selector, told only of the peer's hang-up: for a socket whose
    // unread bytes wait for a reader on another thread.
    void watchHangUp(Tolvane::Selector* selector);
    void detachSelector();
    // Once only: detaches and shuts the socket down, so the peer sees the end
    // and a read blocked on it returns.
    void shutdown();

protected:
    // Takes the socket.
    Channel(Session* session, Informer* informer, uint32_t id, Tolvane::Socket* socket);
    ~Channel() override;   // deletes the socket

    Session* mSession;     // borrowed: the session outlives its channels' work
    Informer* mInformer;   // borrowed, the session's
    const uint32_t mId;
    Tolvane::Socket* mSocket;   // owned
    std::atomic<bool> mShutdown;
};

} // namespace pavo_rui

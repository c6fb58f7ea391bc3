#pragma once

#include <atomic>
#include <cstdint>

#include "Session.h"
#include "Sync.h"
#include "kz/Mutex.h"
#include "kz/RefCount.h"
#include "kz/Socket.h"

namespace pavo_rui {

class Command;
class IRuiClientConnectionListener;

// One remote-UI client for one server session: connects the core command
// channel with the Hello, listens on the callback port for the channels the
// server opens, sends the client's own commands and waits for the session to
// end. A client that has been shut down is not used again.
//
// Threads: connect, send and wait block their caller and must not run on
// the informer's thread (answers arrive there). The rest may be called from
// any thread.
class Client final : public Tolvane::RefCount
{
public:
    Client(const Tolvane::Socket::Address& localAddress, Tolvane::EventThread* thread);

    // (sync) Connects to the server and exchanges the Hellos; false on any
    // failure (the caller may try again on the same client).
    bool connect(const Tolvane::Socket::Address& serverAddress);
    // (sync) True when the server answered "ERR_SUCCESS".
    bool send(Command* command, uint32_t timeoutSeconds);
    // (sync) Until no channel is open; then tells the listener.
    void wait();
    void shutdown();
    bool isShutdown();

    void setListener(IRuiClientConnectionListener* listener) { mListener = listener; }
    Session* getSession() { return &mSession; }
    Sync* getSync() { return &mSync; }
    bool serverManagesIds() const { return mServerManagesIds; }

    // How long the server has to answer our Hello.
    static constexpr int kHelloAnswerSeconds = 10;

private:
    ~Client() override;   // only Release() deletes
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    Session mSession;
    Sync mSync;   // after the session: made with it, gone before it
    const Tolvane::Socket::Address mLocal;
    Tolvane::Mutex mMutex;
    bool mShutdown;   // guarded by mMutex
    std::atomic<bool> mServerManagesIds;
    IRuiClientConnectionListener* mListener;   // borrowed; may be null
};

} // namespace pavo_rui

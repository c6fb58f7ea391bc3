#pragma once

#include "kz/IReaderWriter.h"
#include "kz/Selector.h"
#include "kz/SocketListener.h"

#include <atomic>
#include <cstdint>
#include <string>

struct iovec;

namespace Tolvane {

// An IPv4 stream (TCP) or datagram (UDP) socket. Used blocking by default;
// attached to a selector with setSelector(), it reports readiness, the end of
// an asynchronous connect, the peer's close and accepted connections to its
// SocketListener on the selector's thread.
//
// Threads: one owner at a time for the calls; the listener is called on the
// selector's thread only. setSelector(), close() and the destructor, called
// from another thread while the socket is on a selector, wait for the
// selector's current round (every callback in it). The destructor, called
// from another thread, also waits for a callback of this socket that took it
// off its selector itself and handed it on, that callback alone. So a
// listener must not block on the thread that detaches or deletes its socket.
// Deleting the socket from inside its own callback is allowed.
class Socket : public IReaderWriter, private SelectorListener
{
public:
    // An IPv4 address and port, both kept in network byte order as on the
    // wire. Family AF_INET, length 16.
    class Address
    {
    public:
        Address();                                  // 0.0.0.0, port 0
        Address(const char* dotted, uint16_t port); // port in host order

        // Dotted IPv4 text only (no name look-up); false leaves it unchanged.
        bool setAddress(const char* dotted);
        void setAddress(uint32_t networkOrder) { address = networkOrder; }
        void setPort(uint16_t hostOrder);
        uint16_t getPort() const;                   // host order
        std::string toString() const;               // "192.168.1.10"

        bool operator==(const Address& other) const
        {
            return family == other.family && port == other.port && address == other.address;
        }
        bool operator!=(const Address& other) const { return !(*this == other); }

        uint16_t family;
        uint16_t port;      // network byte order
        uint32_t address;   // network byte order
        uint32_t length;
    };

    explicit Socket(bool stream = true);
    ~Socket() override;   // detaches and closes

    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    bool isStream() const { return mStream; }
    bool isOpen() const { return mFd >= 0; }
    bool isConnected() const { return mState == kConnected; }
    int getFd() const { return mFd; }

    // Results are 0 (or a count) on success and negative on failure; the
    // failure's errno is kept (getErrorCode()).
    int bind(const Address& local);
    // Blocking; waits at most timeoutSeconds (<= 0: the system's limit).
    int connect(const Address& remote, int timeoutSeconds);
    // Starts a connect and returns: 0 when started. The outcome reaches the
    // listener's handleConnected() once the socket is on a selector.
    int connectAsync(const Address& remote);

    // The listener and the selector it is called on; both null: nobody.
    void setSelector(SocketListener* listener, Selector* selector);
    SocketListener* getListener() const { return mListener; }
    Selector* getSelector() const { return mSelector; }
    // On: a connected stream on its selector is watched for the peer's
    // hang-up alone (the listener's handleClose), whatever it has unread; for
    // a socket whose bytes wait for a reader elsewhere. Selector thread.
    void setHangUpOnly(bool on);
    bool isHangUpOnly() const { return mHangUpOnly; }

    int read(void* buffer, int length) override;          // 0 when the peer closed
    int write(const void* buffer, int length) override;   // all of it, unless a time-out cuts it
    int close() override;
    // Scatter read with the flags of recvmsg(2) (MSG_WAITALL = 256); the
    // sender lands in `from` when given.
    int recvmsg(struct iovec* buffers, int count, Address* from, int flags);
    int sendto(const void* buffer, int length, const Address& to, int flags);
    int shutdown();   // both directions; the peer sees the end

    int getLocalAddress(Address& out) const;
    // Stream: the peer. Datagram: the sender of the last datagram read.
    int getRemoteAddress(Address& out) const;
    int getBytesAvailable() const;   // readable now without blocking

    // Options. Times: keep-alive and the write time-out in seconds, the
    // receive time-out in milliseconds; 0 turns each off.
    int setKeepAlive(int seconds);
    int setNoDelay(bool on = true);
    int setRcvTimeOut(unsigned ms);
    int setTimeout(int seconds);        // limit of a blocking write
    void setWaitAll(bool on) { mWaitAll = on; }   // reads wait for the whole length
    int setNoLingerOnClose(bool on);    // close resets the connection at once
    int setReuseAddress(bool on);
    int setBroadcast(bool on);

    // 0 while a stream connection is established and the current segment has
    // been retransmitted fewer than maxRetransmits times; non-zero otherwise.
    int checkSocketHealth(unsigned maxRetransmits);

    // The interface's hardware address as "aa:bb:cc:dd:ee:ff" into `out` (at
    // least 32 bytes). An alias label ("eth0:avahi") names its interface.
    // 0 on success; on failure non-zero and `out` empty.
    static int getHardwareAddress(const char* interfaceName, char* out);
    // The IPv4 address (port 0) of an interface or alias label.
    static int getInterfaceAddress(const char* interfaceName, Address& out);

protected:
    friend class ServerSocket;   // makes the sockets of accepted connections

    enum State { kIdle, kConnecting, kConnected, kListening, kClosed };

    Socket(int fd, bool stream, State state);   // an accepted connection

    void setState(State state);
    // Off: the selector leaves the socket alone whatever its state.
    void setWatching(bool on);
    // A listening socket's readiness; ServerSocket accepts here.
    virtual void handleListenEvent() {}
    // Set while a callback runs: the destructor marks it, so the caller can
    // tell that the socket is gone.
    bool* mGone;
    SocketListener* mListener;

private:
    void processFileEvents(int fd, short events, void* data) override;
    void finishConnect();
    void peerClosed();
    void detach();
    // Returns once no callback of ours runs, unless on that callback's own
    // thread.
    void waitForCallback();
    short wantedEvents() const;
    void updateEvents();
    bool openDescriptor();

    int mFd;
    const bool mStream;
    std::atomic<int> mState;
    Selector* mSelector;
    bool mWatching;
    bool mHangUpOnly;
    bool mWaitAll;
    bool mHasPeer;   // datagram: a sender was noted
    Address mPeer;
    // The thread running a callback of ours (its mark, see Socket.cpp), for
    // the whole of processFileEvents; null while none runs.
    std::atomic<const void*> mCallbackThread;
};

} // namespace Tolvane

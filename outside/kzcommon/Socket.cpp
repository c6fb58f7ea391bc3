/*
 * Wraps an IPv4 stream or datagram descriptor and turns a selector's readiness reports into
 * listener callbacks. setSelector registers the descriptor, and processFileEvents then picks by
 * state between accepting, finishing a connect, handing on data and handling a hang-up. Changes
 * made through setState and the watch flags are passed on to the selector by updateEvents. Two
 * marks guard the socket's end: mGone tells a running callback that the socket was deleted inside
 * it, and mCallbackThread lets the destructor wait for a callback on another thread. After
 * close(), bind, connect and connectAsync open a new descriptor.
 */
#include "kz/Socket.h"

#include "kz/ErrCode.h"
#include "kz/Log.h"

#include <arpa/inet.h>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <ifaddrs.h>
#include <mutex>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

KZ_LOG_MODULE()

namespace Tolvane {

namespace {

// An Address keeps its port and address in network byte order, so both are copied unswapped here
// and in fromSockaddr; setPort and getPort do the conversion.
sockaddr_in toSockaddr(const Socket::Address& a)
{
    sockaddr_in sin;
    memset(&sin, 0, sizeof sin);
    sin.sin_family = AF_INET;
    sin.sin_port = a.port;
    sin.sin_addr.s_addr = a.address;
    return sin;
}

Socket::Address fromSockaddr(const sockaddr_in& sin)
{
    Socket::Address a;
    a.port = sin.sin_port;
    a.address = sin.sin_addr.s_addr;
    return a;
}

std::string describe(const Socket::Address& a)
{
    return a.toString() + ":" + std::to_string(a.getPort());
}

// Touches no other status flag and skips the second system call if the mode is already the wanted
// one. False means that the flags could not be read or set.
bool setBlocking(int fd, bool blocking)
{
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0)
        return false;
    const int wanted = blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK;
    return wanted == flags || fcntl(fd, F_SETFL, wanted) == 0;
}

int setIntOption(int fd, int level, int name, int value)
{
    if (fd < 0) {
        errno = EBADF;
        return -1;
    }
    return setsockopt(fd, level, name, &value, sizeof value);
}

// Released by the selector once it ran (between two poll rounds) or was
// dropped because the selector's thread has ended; either way no callback
// that was running when it was sent is still running.
class RoundBarrier : public Event
{
public:
    // Lives on the waiting thread's stack, so the barrier must not touch it once the waiter has
    // been let go.
    struct State {
        std::mutex lock;
        std::condition_variable released;
        bool done = false;
    };
    explicit RoundBarrier(State* state) : mState(state) {}
    // The release sits in the destructor so that an event dropped unprocessed frees the waiter
    // too. Notifying with the lock held keeps the waiter from returning, and taking the condition
    // variable off its stack, before notify_all is done.
    ~RoundBarrier() override
    {
        std::lock_guard<std::mutex> guard(mState->lock);
        mState->done = true;
        mState->released.notify_all();
    }

private:
    State* mState;
};

// Must not run on the selector's own thread, which would then wait for an event that it has to
// handle itself; detach() checks this first.
void waitForSelectorRound(Selector* selector)
{
    RoundBarrier::State state;
    selector->sendEvent(new RoundBarrier(&state));
    std::unique_lock<std::mutex> lock(state.lock);
    // The done flag covers a release that comes before the wait starts, as well as spurious
    // wake-ups.
    state.released.wait(lock, [&state] { return state.done; });
}

// Names the calling thread: each thread has a variable of its own here.
const void* threadMark()
{
    static thread_local const char mark = 0;
    return &mark;
}

// The end of a socket's callback is told under a lock that every socket
// shares: one of the socket's own would go with a socket deleted inside its
// callback. Held only to clear or read a socket's callback mark.
std::mutex gCallbackLock;

// Made once and never destroyed: a selector that runs to the process's end
// (the shared client selector) still ends callbacks while exit() destroys
// the static objects.
std::condition_variable& callbackOver()
{
    static std::condition_variable* over = new std::condition_variable;
    return *over;
}

} // namespace

// ---------------------------------------------------------------------------
// Address

Socket::Address::Address() : family(AF_INET), port(0), address(htonl(INADDR_ANY)), length(16) {}

// A text that cannot be parsed is logged and leaves the default INADDR_ANY in place; the port is
// set all the same.
Socket::Address::Address(const char* dotted, uint16_t hostPort) : Address()
{
    if (!setAddress(dotted))
        KZ_LOG(2, "not a dotted IPv4 address: %s", dotted ? dotted : "(null)");
    setPort(hostPort);
}

// Takes dotted IPv4 and no host names, since inet_pton does no lookup. On false the address keeps
// its former value.
bool Socket::Address::setAddress(const char* dotted)
{
    in_addr parsed;
    if (!dotted || inet_pton(AF_INET, dotted, &parsed) != 1)
        return false;
    address = parsed.s_addr;
    family = AF_INET;
    length = 16;
    return true;
}

void Socket::Address::setPort(uint16_t hostOrder)
{
    port = htons(hostOrder);
}

uint16_t Socket::Address::getPort() const
{
    return ntohs(port);
}

std::string Socket::Address::toString() const
{
    char text[INET_ADDRSTRLEN];
    in_addr a;
    a.s_addr = address;
    return inet_ntop(AF_INET, &a, text, sizeof text) ? text : "?";
}

// ---------------------------------------------------------------------------
// Socket

Socket::Socket(bool stream)
    : mGone(nullptr), mListener(nullptr), mFd(-1), mStream(stream), mState(kClosed),
      mSelector(nullptr), mWatching(true), mHangUpOnly(false), mWaitAll(false), mHasPeer(false),
      mCallbackThread(nullptr)
{
    // A failure leaves a closed but usable object: mFd is -1, and bind, connect or connectAsync
    // will try again to open a descriptor.
    openDescriptor();
}

// Adopts a descriptor that is already open, such as an accepted connection. The socket owns it
// from here on, and close() or the destructor closes it.
Socket::Socket(int fd, bool stream, State state)
    : mGone(nullptr), mListener(nullptr), mFd(fd), mStream(stream), mState(state),
      mSelector(nullptr), mWatching(true), mHangUpOnly(false), mWaitAll(false), mHasPeer(false),
      mCallbackThread(nullptr)
{
}

Socket::~Socket()
{
    // A callback that took the socket off its selector itself and handed it
    // to this thread may not have returned yet: nothing of ours changes, the
    // descriptor included, before it has.
    waitForCallback();
    close();
    // Tells a processFileEvents further up this thread's stack that its socket is gone and no
    // member may be touched.
    if (mGone)
        *mGone = true;
}

bool Socket::openDescriptor()
{
    mFd = socket(AF_INET, (mStream ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
    if (mFd < 0) {
        KZ_LOG(1, "cannot create %s socket: %s", mStream ? "stream" : "datagram",
               strerror(errno));
        mState = kClosed;
        return false;
    }
    mState = kIdle;
    return true;
}

void Socket::setState(State state)
{
    mState = state;
    updateEvents();
}

short Socket::wantedEvents() const
{
    if (!mWatching)
        return 0;
    switch (mState.load()) {
    case kConnecting:
        return POLLOUT;
    case kConnected:
        // With mHangUpOnly set, unread data does not wake the selector; the peer's hang-up does.
        return mHangUpOnly ? POLLRDHUP : POLLIN;
    case kListening:
        return POLLIN;
    case kIdle:
        // A stream socket that is not connected reports a hang-up at once;
        // it is not watched until there is something to watch.
        return mStream ? 0 : POLLIN;
    default:
        return 0;
    }
}

void Socket::setWatching(bool on)
{
    mWatching = on;
    updateEvents();
}

// While this is on, a connected stream gives its listener no handleData call, just the report of a
// hang-up or error.
void Socket::setHangUpOnly(bool on)
{
    mHangUpOnly = on;
    updateEvents();
}

// Does nothing while the socket is unattached or closed. No change is lost by that, because
// setSelector asks wantedEvents afresh when it registers.
void Socket::updateEvents()
{
    if (mSelector && mFd >= 0)
        mSelector->setListenerEvents(mFd, this, wantedEvents());
}

// Leaves any earlier selector first, so a null listener or selector amounts to a plain detach.
void Socket::setSelector(SocketListener* listener, Selector* selector)
{
    detach();
    if (!listener || !selector)
        return;
    if (mFd < 0) {
        KZ_LOG(2, "attaching a closed socket to a selector");
        return;
    }
    // Both are set before registering: once addListener has the descriptor, a callback on the
    // selector's thread may already read them. They are taken back if it refuses.
    mListener = listener;
    mSelector = selector;
    if (!selector->addListener(mFd, wantedEvents(), this, nullptr)) {
        mListener = nullptr;
        mSelector = nullptr;
    }
}

void Socket::detach()
{
    Selector* selector = mSelector;
    if (!selector)
        return;
    // Deregistering comes first, so that the round waited for below is the last one that can still
    // report to this socket. On the selector's own thread there is no wait, because it could never
    // end.
    if (mFd >= 0)
        selector->removeListener(mFd, this);
    // A callback may still be running on the selector's thread and reading
    // these: they change only once it is over.
    if (!selector->isThreadCurrent())
        waitForSelectorRound(selector);
    mSelector = nullptr;
    mListener = nullptr;
}

void Socket::waitForCallback()
{
    // Only for this socket's callback, not the selector's whole round: what
    // else runs in that round may itself wait for the thread waiting here.
    const void* running = mCallbackThread.load();
    // No wait either when the callback is this thread's own, as when a listener deletes the socket
    // from inside handleData: it would wait for itself.
    if (!running || running == threadMark())
        return;
    KZ_LOG(6, "socket %p: a callback of it runs on another thread; waiting for its end",
           static_cast<void*>(this));
    // The mark is cleared under this same lock, so its end cannot slip by between the check and
    // the sleep.
    std::unique_lock<std::mutex> lock(gCallbackLock);
    callbackOver().wait(lock, [this] { return mCallbackThread.load() == nullptr; });
}

// While a handler runs, mGone points at a flag in this stack frame, which the destructor sets.
// After the handler returns, members may be used again only if that flag is still false.
void Socket::processFileEvents(int /*fd*/, short events, void* /*data*/)
{
    bool gone = false;
    bool* outer = mGone;   // a callback may run inside another of ours
    mGone = &gone;
    // Inside another of ours the mark is this thread's already.
    const void* outerThread = mCallbackThread.exchange(threadMark());

    switch (mState.load()) {
    case kListening:
        if (events & (POLLIN | POLLERR))
            handleListenEvent();
        break;
    case kConnecting:
        // A failed connect may show as an error or hang-up instead of writability; finishConnect
        // sorts out which it was.
        if (events & (POLLOUT | POLLERR | POLLHUP))
            finishConnect();
        break;
    case kConnected:
    case kIdle:   // datagram sockets only: an idle stream is not watched
        if (!mStream) {
            if (events & POLLERR) {
                // An ICMP error (port unreachable) is reported once and dropped,
                // or the socket would stay readable for ever.
                int err = 0;
                socklen_t len = sizeof err;
                getsockopt(mFd, SOL_SOCKET, SO_ERROR, &err, &len);
                KZ_LOG(6, "datagram socket %d: %s", mFd, strerror(err));
            }
            if ((events & POLLIN) && mListener)
                mListener->handleData(this);
            break;
        }
        if (mHangUpOnly) {
            if (mState == kConnected && (events & (POLLRDHUP | POLLHUP | POLLERR)))
                peerClosed();
            break;
        }
        if (mState == kConnected && (events & (POLLIN | POLLHUP | POLLERR))) {
            char probe;
            // End of stream and data both make a stream readable, so one byte is peeked to tell
            // them apart. A result of 1 means data, which stays queued for the listener; 0 means
            // the peer has closed; -1 with EAGAIN means there was nothing after all, and the
            // report is ignored. MSG_DONTWAIT keeps that last case from blocking the selector's
            // thread.
            const ssize_t n = recv(mFd, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
            if (n > 0) {
                if (mListener)
                    mListener->handleData(this);
            } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                peerClosed();
            }
        }
        break;
    default:
        break;
    }

    // The destructor reached just the innermost flag, so the news is passed to the enclosing
    // callback, and we leave without touching a member.
    if (gone) {
        if (outer)
            *outer = true;
        return;
    }
    mGone = outer;
    // Our last touch of the socket: a thread waiting to delete it may go on
    // from here.
    std::lock_guard<std::mutex> guard(gCallbackLock);
    // Puts back the former mark instead of null: when this call is nested in another callback of
    // the socket, a waiting thread must go on waiting until the outer one ends too.
    mCallbackThread = outerThread;
    callbackOver().notify_all();
}

// Writability says just that the attempt is over. SO_ERROR tells how it ended, with 0 for success.
void Socket::finishConnect()
{
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(mFd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
        err = errno;
    // connectAsync made the descriptor non-blocking; reads and writes go back to blocking whatever
    // the outcome.
    setBlocking(mFd, true);
    const bool ok = err == 0;
    if (ok) {
        setState(kConnected);
    } else {
        KZ_LOG(5, "connect of socket %d failed: %s", mFd, strerror(err));
        errno = err;
        setState(kIdle);
    }
    // Must stay the last step, since the listener may delete the socket inside this call.
    if (mListener)
        mListener->handleConnected(this, ok);
}

void Socket::peerClosed()
{
    // Copied out because detach() clears mListener.
    SocketListener* listener = mListener;
    bool* gone = mGone;   // ours may be freed by the callback
    // Not watched any more: a closed stream stays readable and would spin.
    detach();
    mState = kIdle;
    // True means that the listener has dealt with the socket itself. On false, or with no
    // listener, it is closed here, unless the call deleted it.
    const bool taken = listener && listener->handleClose(this);
    if (!taken && !(gone && *gone))
        close();
}

int Socket::bind(const Address& local)
{
    // A descriptor opened here starts with default options; whatever was set on a closed one has
    // to be set again.
    if (mFd < 0 && !openDescriptor())
        return -1;
    const sockaddr_in sin = toSockaddr(local);
    if (::bind(mFd, reinterpret_cast<const sockaddr*>(&sin), sizeof sin) != 0) {
        // Saved because logging may change errno, and put back for the caller.
        const int err = errno;
        KZ_LOG(2, "bind to %s failed: %s", describe(local).c_str(), strerror(err));
        errno = err;
        return -1;
    }
    return 0;
}

// Blocks the caller until the outcome is known. With a timeoutSeconds of 0 or less the kernel
// decides when to give up. Otherwise the connect is started non-blocking and poll waits for it: 5
// gives a poll time-out of 5000 ms, and running out of it is reported as ETIMEDOUT.
int Socket::connect(const Address& remote, int timeoutSeconds)
{
    if (mFd < 0 && !openDescriptor())
        return -1;
    const sockaddr_in sin = toSockaddr(remote);
    int err = 0;
    if (timeoutSeconds <= 0) {
        while (::connect(mFd, reinterpret_cast<const sockaddr*>(&sin), sizeof sin) != 0) {
            if (errno != EINTR) {
                err = errno;
                break;
            }
        }
    } else {
        setBlocking(mFd, false);
        if (::connect(mFd, reinterpret_cast<const sockaddr*>(&sin), sizeof sin) != 0) {
            err = errno;
            if (err == EINPROGRESS || err == EINTR) {
                pollfd p = {mFd, POLLOUT, 0};
                int ready;
                do {
                    ready = poll(&p, 1, timeoutSeconds * 1000);
                } while (ready < 0 && errno == EINTR);
                if (ready == 0) {
                    err = ETIMEDOUT;
                } else {
                    // SO_ERROR replaces the EINPROGRESS held in err by the real result, which is 0
                    // if the connection stands.
                    socklen_t len = sizeof err;
                    if (getsockopt(mFd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
                        err = errno;
                }
            }
        }
        setBlocking(mFd, true);
    }
    if (err) {
        KZ_LOG(5, "connect to %s failed: %s", describe(remote).c_str(), strerror(err));
        errno = err;
        return -1;
    }
    // Connecting a datagram socket merely fixes its default peer, so its state stays as it was and
    // it is still watched for input.
    if (mStream)
        setState(kConnected);
    return 0;
}

// Starts a stream connect; 0 means it is under way, not that it succeeded. The outcome comes
// through handleConnected, so the socket needs a selector and a listener to learn of it. While a
// connect is pending or established, another is refused with EISCONN.
int Socket::connectAsync(const Address& remote)
{
    if (!mStream) {
        errno = EINVAL;
        return -1;
    }
    if (mFd < 0 && !openDescriptor())
        return -1;
    if (mState == kConnecting || mState == kConnected) {
        errno = EISCONN;
        return -1;
    }
    const sockaddr_in sin = toSockaddr(remote);
    setBlocking(mFd, false);
    mState = kConnecting;
    if (::connect(mFd, reinterpret_cast<const sockaddr*>(&sin), sizeof sin) != 0 &&
        errno != EINPROGRESS && errno != EINTR) {
        const int err = errno;
        KZ_LOG(5, "connect to %s failed at once: %s", describe(remote).c_str(), strerror(err));
        // An immediate failure is told by the return value alone. The socket goes back to blocking
        // and idle, and handleConnected is not called.
        setBlocking(mFd, true);
        mState = kIdle;
        errno = err;
        return -1;
    }
    // Done at once or not: the listener hears it from the selector either way.
    updateEvents();
    return 0;
}

// Returns the byte count, 0 at the end of a stream or for an empty datagram, or -1 with errno set.
// With mWaitAll a stream read waits for the full length, but end of stream, an error or the
// receive time-out can still cut it short.
int Socket::read(void* buffer, int length)
{
    if (mFd < 0 || !buffer || length < 0) {
        errno = mFd < 0 ? EBADF : EINVAL;
        return -1;
    }
    ssize_t n;
    if (mStream) {
        do {
            n = recv(mFd, buffer, length, mWaitAll ? MSG_WAITALL : 0);
        } while (n < 0 && errno == EINTR);
    } else {
        sockaddr_in from;
        socklen_t len = sizeof from;
        do {
            n = recvfrom(mFd, buffer, length, 0, reinterpret_cast<sockaddr*>(&from), &len);
        } while (n < 0 && errno == EINTR);
        // Remembers the sender for getRemoteAddress, provided the kernel filled in a whole IPv4
        // address.
        if (n >= 0 && len == sizeof from) {
            mPeer = fromSockaddr(from);
            mHasPeer = true;
        }
    }
    return static_cast<int>(n);
}

// A stream write goes on until everything is handed over: if send takes 600 of 1000 bytes, done
// becomes 600 and the next pass offers the other 400.
int Socket::write(const void* buffer, int length)
{
    if (mFd < 0 || !buffer || length < 0) {
        errno = mFd < 0 ? EBADF : EINVAL;
        return -1;
    }
    const char* p = static_cast<const char*>(buffer);
    int done = 0;
    // The second condition sends an empty datagram once. An empty stream write skips the loop and
    // returns 0.
    while (done < length || (length == 0 && !mStream)) {
        // No SIGPIPE: a peer that went away is an error result, not the end
        // of the process.
        const ssize_t n = send(mFd, p + done, length - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // With a write time-out set, a stall after 600 of 1000 bytes returns 600, while a
            // stall before the first byte returns -1.
            if (done > 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;   // the write time-out cut it short
            return -1;
        }
        done += static_cast<int>(n);
        if (!mStream)
            break;   // one datagram
    }
    return done;
}

// Detaches while the descriptor is still open, because the kernel may give its number to another
// file as soon as it is closed. Closing again is harmless and returns 0.
int Socket::close()
{
    detach();
    mHasPeer = false;
    if (mFd < 0)
        return 0;
    const int fd = mFd;
    mFd = -1;
    mState = kClosed;
    return ::close(fd);
}

int Socket::recvmsg(struct iovec* buffers, int count, Address* from, int flags)
{
    if (mFd < 0 || (!buffers && count > 0) || count < 0) {
        errno = mFd < 0 ? EBADF : EINVAL;
        return -1;
    }
    sockaddr_in sender;
    msghdr msg;
    memset(&msg, 0, sizeof msg);
    msg.msg_name = &sender;
    msg.msg_namelen = sizeof sender;
    msg.msg_iov = buffers;
    msg.msg_iovlen = count;
    ssize_t n;
    do {
        n = ::recvmsg(mFd, &msg, flags);
    } while (n < 0 && errno == EINTR);
    if (n >= 0 && msg.msg_namelen == sizeof sender && !mStream) {
        mPeer = fromSockaddr(sender);
        mHasPeer = true;
    }
    // A receive on a connected stream reports no sender, so the peer's address is asked for
    // instead. A null from means that the caller does not want it.
    if (n >= 0 && from) {
        if (msg.msg_namelen == sizeof sender)
            *from = fromSockaddr(sender);
        else
            getRemoteAddress(*from);
    }
    return static_cast<int>(n);
}

int Socket::sendto(const void* buffer, int length, const Address& to, int flags)
{
    if (mFd < 0 || (!buffer && length > 0) || length < 0) {
        errno = mFd < 0 ? EBADF : EINVAL;
        return -1;
    }
    const sockaddr_in sin = toSockaddr(to);
    ssize_t n;
    do {
        n = ::sendto(mFd, buffer, length, flags | MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&sin),
                     sizeof sin);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        KZ_LOG(6, "sendto %s failed: %s", describe(to).c_str(), strerror(errno));
    return static_cast<int>(n);
}

// The descriptor stays open and attached, so close() is still needed afterwards.
int Socket::shutdown()
{
    if (mFd < 0) {
        errno = EBADF;
        return -1;
    }
    return ::shutdown(mFd, SHUT_RDWR);
}

// After a bind to port 0 this tells which port the kernel chose.
int Socket::getLocalAddress(Address& out) const
{
    sockaddr_in sin;
    socklen_t len = sizeof sin;
    if (mFd < 0 || getsockname(mFd, reinterpret_cast<sockaddr*>(&sin), &len) != 0 || len != sizeof sin)
        return -1;
    out = fromSockaddr(sin);
    return 0;
}

// On a datagram socket the sender of the latest datagram received wins over a connected peer.
// Before the first one, getpeername decides, and an unconnected socket gives -1 with out
// unchanged.
int Socket::getRemoteAddress(Address& out) const
{
    if (!mStream && mHasPeer) {
        out = mPeer;
        return 0;
    }
    sockaddr_in sin;
    socklen_t len = sizeof sin;
    if (mFd < 0 || getpeername(mFd, reinterpret_cast<sockaddr*>(&sin), &len) != 0 || len != sizeof sin)
        return -1;
    out = fromSockaddr(sin);
    return 0;
}

int Socket::getBytesAvailable() const
{
    int count = 0;
    // On a datagram socket FIONREAD gives the size of the next datagram, not the sum of those
    // waiting.
    if (mFd < 0 || ioctl(mFd, FIONREAD, &count) != 0)
        return -1;
    return count;
}

// One value sets both the idle time before the first probe and the gap between probes: with 30,
// probing starts after 30 quiet seconds and repeats at 30-second steps. Zero or less turns it off.
// A failure midway leaves the options set before it in force.
int Socket::setKeepAlive(int seconds)
{
    if (seconds <= 0)
        return setIntOption(mFd, SOL_SOCKET, SO_KEEPALIVE, 0);
    if (setIntOption(mFd, SOL_SOCKET, SO_KEEPALIVE, 1) != 0 ||
        setIntOption(mFd, IPPROTO_TCP, TCP_KEEPIDLE, seconds) != 0 ||
        setIntOption(mFd, IPPROTO_TCP, TCP_KEEPINTVL, seconds) != 0)
        return -1;
    return 0;
}

int Socket::setNoDelay(bool on)
{
    return setIntOption(mFd, IPPROTO_TCP, TCP_NODELAY, on ? 1 : 0);
}

namespace {

int setTimeOption(int fd, int name, unsigned ms)
{
    if (fd < 0) {
        errno = EBADF;
        return -1;
    }
    // 1500 ms becomes 1 second and 500000 microseconds. A value of 0 means no time-out at all.
    timeval tv;
    tv.tv_sec = ms / 1000;
    tv.tv_usec = static_cast<suseconds_t>(ms % 1000) * 1000;
    return setsockopt(fd, SOL_SOCKET, name, &tv, sizeof tv);
}

} // namespace

int Socket::setRcvTimeOut(unsigned ms)
{
    return setTimeOption(mFd, SO_RCVTIMEO, ms);
}

// Limits sending, not receiving, which has setRcvTimeOut. Zero or less removes the limit.
int Socket::setTimeout(int seconds)
{
    return setTimeOption(mFd, SO_SNDTIMEO, seconds > 0 ? static_cast<unsigned>(seconds) * 1000u : 0);
}

int Socket::setNoLingerOnClose(bool on)
{
    if (mFd < 0) {
        errno = EBADF;
        return -1;
    }
    linger l;
    l.l_onoff = on ? 1 : 0;
    // With a linger time of 0, closing a stream discards unsent data and resets the connection
    // instead of ending it in the normal way.
    l.l_linger = 0;
    return setsockopt(mFd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

int Socket::setReuseAddress(bool on)
{
    return setIntOption(mFd, SOL_SOCKET, SO_REUSEADDR, on ? 1 : 0);
}

int Socket::setBroadcast(bool on)
{
    return setIntOption(mFd, SOL_SOCKET, SO_BROADCAST, on ? 1 : 0);
}

// Returns -1 for a closed socket, a pending error or a failed query, 1 for a stream that is not
// established, 2 for one with too many retransmits, and otherwise 0. With a limit of 3, two
// retransmits still give 0 and three give 2.
int Socket::checkSocketHealth(unsigned maxRetransmits)
{
    if (mFd < 0)
        return -1;
    int err = 0;
    socklen_t len = sizeof err;
    // Reading SO_ERROR also clears it, so a later call or read may not see the same error again.
    if (getsockopt(mFd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0)
        return -1;
    if (!mStream)
        return 0;
    tcp_info info;
    len = sizeof info;
    if (getsockopt(mFd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0)
        return -1;
    if (info.tcpi_state != TCP_ESTABLISHED)
        return 1;
    if (info.tcpi_retransmits >= maxRetransmits)
        return 2;
    return 0;
}

// The caller's buffer must hold at least 32 bytes, the size given to snprintf below. On failure it
// holds an empty string.
int Socket::getHardwareAddress(const char* interfaceName, char* out)
{
    if (!out)
        return -1;
    out[0] = '\0';
    if (!interfaceName || !*interfaceName)
        return -1;
    // An alias label shares the hardware of its interface.
    std::string name(interfaceName);
    // "eth0:1" becomes "eth0"; without a colon, find gives npos and the whole name is kept.
    name = name.substr(0, name.find(':'));
    // A name must be shorter than IFNAMSIZ so that the zeroed ifr_name keeps its terminator after
    // the copy.
    if (name.empty() || name.size() >= IFNAMSIZ) {
        KZ_LOG(2, "no such interface name: %s", interfaceName);
        return -1;
    }
    // The socket carries no traffic; the ioctl just needs a descriptor to go through.
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    ifreq req;
    memset(&req, 0, sizeof req);
    memcpy(req.ifr_name, name.c_str(), name.size());
    const int rc = ioctl(fd, SIOCGIFHWADDR, &req);
    const int err = errno;
    ::close(fd);
    if (rc != 0) {
        KZ_LOG(3, "hardware address of %s: %s", interfaceName, strerror(err));
        return -1;
    }
    const int type = req.ifr_hwaddr.sa_family;
    if (type != ARPHRD_ETHER && type != ARPHRD_LOOPBACK && type != ARPHRD_IEEE802) {
        KZ_LOG(2, "interface %s has no Ethernet address (type %d)", interfaceName, type);
        return -1;
    }
    const unsigned char* mac = reinterpret_cast<const unsigned char*>(req.ifr_hwaddr.sa_data);
    snprintf(out, 32, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4],
             mac[5]);
    return 0;
}

// The name must match in full, alias label included, unlike in getHardwareAddress, which cuts the
// label off. With several matching entries the first one listed is taken.
int Socket::getInterfaceAddress(const char* interfaceName, Address& out)
{
    if (!interfaceName || !*interfaceName)
        return -1;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        KZ_LOG(3, "cannot list interfaces: %s", strerror(errno));
        return -1;
    }
    // IPv4 entries carry their alias label ("eth0:avahi") as their name.
    int rc = -1;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        // An entry may come without an address, so ifa_addr is checked before its family is read.
        if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET && i->ifa_name &&
            strcmp(i->ifa_name, interfaceName) == 0) {
            out = fromSockaddr(*reinterpret_cast<const sockaddr_in*>(i->ifa_addr));
            out.port = 0;
            rc = 0;
            break;
        }
    }
    freeifaddrs(list);
    if (rc != 0)
        KZ_LOG(5, "interface %s has no IPv4 address", interfaceName);
    return rc;
}

} // namespace Tolvane

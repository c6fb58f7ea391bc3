#pragma once

// What the control point's fuzz entries share: the fixture device tree built
// from its descriptions without a download, a connection on one end of a
// loopback TCP pair (so the peer's address reads as on the wire: the
// subscription manager checks it, so a pair without an IPv4 address would
// not do), and a wait for the stack's thread to have run what it was given.
//
// libFuzzer's timer signal has a handler installed without SA_RESTART, so
// every blocking call on the peer's side may come back early with EINTR, or
// a write with part of its data gone. That is the signal, not the pair
// failing: each such call here goes on, within its own bound.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include <tinyxml.h>

#include "RemoteDevice.h"
#include "RemoteFixtures.h"
#include "StackSelector.h"
#include "XMLDoc.h"
#include "kz/EventAgent.h"
#include "kz/Selector.h"
#include "kz/Socket.h"

namespace upnp_fuzz {

inline void check(bool condition)
{
    if (!condition)
        abort();
}

// The fixture tree, its services' URLs on 127.0.0.1:`port`.
inline Tolvane::SmartPtr<pavo_upnp::RemoteDevice> fixtureTree(int port)
{
    Tolvane::vector<pavo_upnp::XMLDoc> docs;
    const std::pair<std::string, std::string> documents[] = {
        {"/description.xml", upnp_test::fixtureDescription()},
        {"/scpd/counter.xml", upnp_test::counterScpd()},
        {"/scpd/clock.xml", upnp_test::plainScpd("Time")},
        {"/scpd/light.xml", upnp_test::plainScpd("Level")}};
    for (const auto& document : documents) {
        std::shared_ptr<TiXmlDocument> parsed(new TiXmlDocument());
        parsed->Parse(document.second.c_str());
        docs.push_back(pavo_upnp::XMLDoc{parsed,
                                         Tolvane::URI("http://127.0.0.1:" + std::to_string(port) + document.first),
                                         docs.empty()});
    }
    return Tolvane::SmartPtr<pavo_upnp::RemoteDevice>(new pavo_upnp::RemoteDevice(&docs, nullptr, nullptr));
}

// poll() for one descriptor, going on after a signal: `timeoutMs` in all,
// not afresh at each signal. As poll() returns: above 0 when ready.
inline int pollFor(int fd, short events, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        pollfd p = {fd, events, 0};
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        const int ready = poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
        if (ready >= 0 || errno != EINTR)
            return ready;
    }
}

// Connects a blocking socket. A connect cut short by a signal goes on in
// the background, and a second connect would only say so (EALREADY, then
// EISCONN): wait for that one to end instead and take how it ended.
inline bool connectTo(int fd, const sockaddr_in& address, int timeoutMs = 20000)
{
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        return true;
    if (errno != EINTR)
        return false;
    int error = 0;
    socklen_t length = sizeof error;
    return pollFor(fd, POLLOUT, timeoutMs) > 0 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 &&
           error == 0;
}

// accept4() that goes on after a signal; -1 on a real failure.
inline int acceptFrom(int listener)
{
    int accepted;
    do
        accepted = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    while (accepted < 0 && errno == EINTR);
    return accepted;
}

// Writes all of `data` to a blocking socket, whether a signal comes before
// any of it went or after part of it did.
inline bool writeAll(int fd, const std::string& data)
{
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// An accepted connection, as the web server hands it on.
class AcceptedSocket final : public Tolvane::Socket
{
public:
    explicit AcceptedSocket(int fd) : Tolvane::Socket(fd, true, kConnected) {}
};

// A loopback listener for the pairs; its port refuses once it is closed.
class Loopback
{
public:
    Loopback()
    {
        mListener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        check(mListener >= 0 && bind(mListener, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
              listen(mListener, 8) == 0 &&
              getsockname(mListener, reinterpret_cast<sockaddr*>(&address), &length) == 0);
        mAddress = address;
    }

    // A connected pair: the peer's end, and ours as an accepted socket.
    //
    // Both ends reset the connection when they close instead of ending it:
    // an orderly end leaves its four-tuple in TIME_WAIT for a minute, and at
    // thousands of pairs a second those use up the loopback's ephemeral ports
    // (half of them, the ones connect picks) unless the kernel reuses them,
    // which it need not. A reset leaves nothing behind. What was written
    // before still arrives ahead of the reset, and the readers take a reset
    // as the end.
    void pair(int& peer, Tolvane::Socket*& ours)
    {
        peer = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        check(peer >= 0 && resetOnClose(peer) && connectTo(peer, mAddress));
        const int accepted = acceptFrom(mListener);
        check(accepted >= 0 && resetOnClose(accepted));
        ours = new AcceptedSocket(accepted);
    }

private:
    static bool resetOnClose(int fd)
    {
        const linger abort = {1, 0};
        return setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort) == 0;
    }

    int mListener;
    sockaddr_in mAddress;
};

// A port on 127.0.0.1 where nobody listens: requests sent there fail at once.
inline int closedPort()
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    check(fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
          getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0);
    close(fd);
    return ntohs(address.sin_port);
}

// Everything the stack's thread was given before, and what that posted
// there in turn, has run when this returns.
inline void stackCaughtUp()
{
    struct Nothing {
        void run() {}
    } nothing;
    for (int i = 0; i < 2; ++i)
        (new Tolvane::SyncEventAgent0<Nothing>(&nothing, &Nothing::run))->send(pavo_upnp::stackSelector());
}

// Runs `work` on the stack's thread, where the web server hands requests on.
template <class Work>
void onStack(Work work)
{
    struct Call {
        Work* work;
        void run() { (*work)(); }
    } call{&work};
    (new Tolvane::SyncEventAgent0<Call>(&call, &Call::run))->send(pavo_upnp::stackSelector());
}

// Reads the peer's end until the connection is closed: what we answered.
inline bool readUntilClosed(int peer, std::string& answer, int timeoutMs = 20000)
{
    char buffer[4096];
    for (;;) {
        if (pollFor(peer, POLLIN, timeoutMs) <= 0)
            return false;
        const ssize_t n = read(peer, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n == 0 || errno == ECONNRESET;   // reset: how the pairs close
        answer.append(buffer, static_cast<size_t>(n));
    }
}

} // namespace upnp_fuzz

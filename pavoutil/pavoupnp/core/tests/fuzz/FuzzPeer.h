#pragma once

// What the control point's fuzz entries share: the fixture device tree built
// from its descriptions without a download, a connection on one end of a
// loopback TCP pair (so the peer's address reads as on the wire: the
// subscription manager checks it, so a pair without an IPv4 address would
// not do), and a wait for the stack's thread to have run what it was given.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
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
        check(peer >= 0 && resetOnClose(peer) &&
              connect(peer, reinterpret_cast<const sockaddr*>(&mAddress), sizeof mAddress) == 0);
        const int accepted = accept4(mListener, nullptr, nullptr, SOCK_CLOEXEC);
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
        pollfd p = {peer, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0)
            return false;
        const ssize_t n = read(peer, buffer, sizeof buffer);
        if (n <= 0)
            return n == 0 || errno == ECONNRESET;   // reset: how the pairs close
        answer.append(buffer, static_cast<size_t>(n));
    }
}

} // namespace upnp_fuzz

#pragma once

// Peers and probes for the HTTP tests: a scripted TCP peer that writes exactly
// the bytes a test gives it, a log capture, and condition waits.

#include "kz/BoxPath.h"
#include "kz/Log.h"

#include "pavotest/BoxRootEnvironment.h"
#include "pavotest/Eventually.h"
#include "pavotest/LogCapture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace http_test {

// Every test binary runs on a simulated box of its own.
inline ::testing::Environment* const kBoxRoot = pavo_test::addBoxRoot("pavohttp");

using pavo_test::eventually;
using pavo_test::LogCapture;

// A TCP peer on 127.0.0.1 that the test drives byte by byte.
class ScriptedPeer
{
public:
    ScriptedPeer() : mListen(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)), mConn(-1), mPort(0)
    {
        sockaddr_in sin;
        memset(&sin, 0, sizeof sin);
        sin.sin_family = AF_INET;
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(mListen, reinterpret_cast<sockaddr*>(&sin), sizeof sin);
        listen(mListen, 8);
        socklen_t len = sizeof sin;
        getsockname(mListen, reinterpret_cast<sockaddr*>(&sin), &len);
        mPort = ntohs(sin.sin_port);
    }
    ~ScriptedPeer()
    {
        close();
        ::close(mListen);
    }

    uint16_t port() const { return mPort; }
    std::string url(const std::string& path = "/") const
    {
        return "http://127.0.0.1:" + std::to_string(mPort) + path;
    }

    bool accept(int ms = 5000)
    {
        pollfd p = {mListen, POLLIN, 0};
        if (poll(&p, 1, ms) != 1)
            return false;
        mConn = ::accept4(mListen, nullptr, nullptr, SOCK_CLOEXEC);
        return mConn >= 0;
    }

    void send(const std::string& bytes)
    {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(mConn, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            done += static_cast<size_t>(n);
        }
    }

    // Reads until `until` has been seen (or, when empty, until the peer
    // closes), or the bound runs out.
    std::string receive(const std::string& until, int ms = 5000)
    {
        std::string got;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (until.empty() || got.find(until) == std::string::npos) {
            const int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  deadline - std::chrono::steady_clock::now())
                                                  .count());
            pollfd p = {mConn, POLLIN, 0};
            if (left <= 0 || poll(&p, 1, left) != 1)
                break;
            char buffer[4096];
            const ssize_t n = recv(mConn, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            got.append(buffer, static_cast<size_t>(n));
        }
        return got;
    }

    // True once the other side has closed the connection; what it sent
    // before is read and dropped.
    bool peerClosed(int ms = 5000)
    {
        return eventually([this] {
            char buffer[4096];
            ssize_t n;
            while ((n = recv(mConn, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
            }
            return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
        }, ms);
    }

    void close()
    {
        if (mConn >= 0)
            ::close(mConn);
        mConn = -1;
    }

private:
    int mListen;
    int mConn;
    uint16_t mPort;
};

// A client on 127.0.0.1 that sends raw bytes and reads until the server
// closes (or the bound runs out). Keep the connection open with `hangUp`
// false to leave a request unfinished.
class RawClient
{
public:
    explicit RawClient(uint16_t port) : mFd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in sin;
        memset(&sin, 0, sizeof sin);
        sin.sin_family = AF_INET;
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sin.sin_port = htons(port);
        mConnected = connect(mFd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) == 0;
    }
    ~RawClient() { ::close(mFd); }

    bool connected() const { return mConnected; }
    void send(const std::string& bytes) { (void)::send(mFd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    void close()
    {
        ::close(mFd);
        mFd = -1;
    }
    std::string readToEnd(int ms = 5000)
    {
        std::string got;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            const int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  deadline - std::chrono::steady_clock::now())
                                                  .count());
            pollfd p = {mFd, POLLIN, 0};
            if (left <= 0 || poll(&p, 1, left) != 1)
                return got + "<still open>";
            char buffer[4096];
            const ssize_t n = recv(mFd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return got;
            got.append(buffer, static_cast<size_t>(n));
        }
    }

private:
    int mFd;
    bool mConnected;
};

inline std::string roundTrip(uint16_t port, const std::string& request)
{
    RawClient client(port);
    client.send(request);
    return client.readToEnd();
}

// Records what happened, in order, for tests to wait on.
class EventLog
{
public:
    void note(const std::string& event)
    {
        std::lock_guard<std::mutex> guard(mLock);
        mEvents += event + " ";
        mChanged.notify_all();
    }
    // Waits until the event has been noted `times` times.
    bool waitFor(const std::string& event, int times = 1, int ms = 5000)
    {
        std::unique_lock<std::mutex> lock(mLock);
        return mChanged.wait_for(lock, std::chrono::milliseconds(ms),
                                 [&] { return count(event) >= times; });
    }
    std::string events() const
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mEvents;
    }
    int countOf(const std::string& event) const
    {
        std::lock_guard<std::mutex> guard(mLock);
        return count(event);
    }

private:
    int count(const std::string& event) const
    {
        int n = 0;
        const std::string word = event + " ";
        for (size_t at = mEvents.find(word); at != std::string::npos; at = mEvents.find(word, at + 1))
            if (at == 0 || mEvents[at - 1] == ' ')
                ++n;
        return n;
    }
    mutable std::mutex mLock;
    std::condition_variable mChanged;
    std::string mEvents;
};

} // namespace http_test

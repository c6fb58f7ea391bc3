#pragma once

// What the remote-UI benchmarks need to play a server over loopback: a
// network namespace of the process's own (the client's callback port is
// fixed), plain TCP sockets, whole writes, the attribute of a command frame,
// and the figures they print.

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace loopback_peer {

typedef std::chrono::steady_clock Clock;

inline double msBetween(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// This process in a network namespace of its own, its loopback up.
inline bool enterOwnNetwork()
{
    if (unshare(CLONE_NEWNET) != 0)
        return false;
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct ifreq request;
    memset(&request, 0, sizeof request);
    strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP | IFF_RUNNING;
    up = up && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    if (fd >= 0)
        close(fd);
    return up;
}

inline void setNoDelay(int fd)
{
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// A connection to the loopback port without Nagle's delay; -1 on failure.
inline int connectTo(uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    setNoDelay(fd);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A listening socket on a free loopback port, which is written to `port`.
inline int listenAny(uint16_t& port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof local;
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 || listen(fd, 4) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        close(fd);
        return -1;
    }
    port = ntohs(local.sin_port);
    return fd;
}

inline bool writeAll(int fd, const void* data, size_t size)
{
    const char* bytes = static_cast<const char*>(data);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::send(fd, bytes + done, size - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

inline bool writeAll(int fd, const std::string& text)
{
    return writeAll(fd, text.data(), text.size());
}

// Reads one command frame ("<... />") from fd, keeping what came behind it
// in `pending`; false when the stream ends.
inline bool readFrame(int fd, std::string& pending, std::string& frame)
{
    char buffer[4096];
    size_t end;
    while ((end = pending.find('>')) == std::string::npos) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        pending.append(buffer, size_t(n));
    }
    frame = pending.substr(0, end + 1);
    pending.erase(0, end + 1);
    return true;
}

// The header of a data frame ("0017 PixelData 12 4096\r\n") whose payload
// has `length` bytes.
inline std::string dataHeader(const std::string& name, long long token, size_t length)
{
    const std::string rest = " " + name + " " + std::to_string(token) + " " + std::to_string(length) + "\r\n";
    char digits[8];
    snprintf(digits, sizeof digits, "%04zu", rest.size() + 4);
    return digits + rest;
}

// The value of one attribute of a command frame, or "" without it.
inline std::string attribute(const std::string& frame, const std::string& name)
{
    const std::string head = " " + name + "=\"";
    const size_t at = frame.find(head);
    if (at == std::string::npos)
        return "";
    const size_t start = at + head.size();
    return frame.substr(start, frame.find('"', start) - start);
}

// The value at quantile q (0 to 1) of the figures.
inline double quantile(std::vector<double> values, double q)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(q * values.size()))];
}

inline double median(const std::vector<double>& values)
{
    return quantile(values, 0.5);
}

inline double p99(const std::vector<double>& values)
{
    return quantile(values, 0.99);
}

inline void report(const char* what, const std::vector<double>& ms)
{
    printf("%-52s n=%zu p50=%8.3f ms p99=%8.3f ms max=%8.3f ms\n", what, ms.size(), median(ms), p99(ms),
           quantile(ms, 1.0));
}

} // namespace loopback_peer

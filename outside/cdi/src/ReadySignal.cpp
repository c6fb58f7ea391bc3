#include "ReadySignal.h"

#include "kz/Log.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

KZ_LOG_MODULE()

namespace cdisim {

namespace {

// A loopback hand-over is immediate in practice; the bound only keeps a
// sick machine from hanging the simulator.
constexpr int kShowTimeoutMs = 2000;

void closeAtOnce(int fd)
{
    if (fd < 0)
        return;
    // Reset rather than a TIME_WAIT for every node a test opens.
    linger abort{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    close(fd);
}

} // namespace

int ReadySignal::listen()
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 16) != 0) {
        const int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

std::unique_ptr<ReadySignal> ReadySignal::create(int listenFd)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (getsockname(listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return nullptr;
    const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (client < 0)
        return nullptr;
    if (connect(client, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        const int saved = errno;
        closeAtOnce(client);
        errno = saved;
        return nullptr;
    }
    // The connection is complete in the listener's backlog once connect returns.
    const int driver = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (driver < 0) {
        const int saved = errno;
        closeAtOnce(client);
        errno = saved;
        return nullptr;
    }
    const int one = 1;
    setsockopt(driver, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return std::unique_ptr<ReadySignal>(new ReadySignal(client, driver));
}

ReadySignal::~ReadySignal()
{
    closeAtOnce(mDriver);
    closeAtOnce(mClient);
}

bool ReadySignal::set(bool input, bool priority)
{
    if (input == mInput && priority == mPriority)
        return true;

    char scratch[16];
    if (mPriority) {
        if (recv(mClient, scratch, 1, MSG_OOB | MSG_DONTWAIT) != 1)
            KZ_LOG(2, "cdisim: urgent byte of fd %d was not there: %s", mClient, strerror(errno));
    }
    while (recv(mClient, scratch, sizeof scratch, MSG_DONTWAIT) > 0) {
    }
    // The caller's end never sends, so it acknowledges only when its delayed
    // acknowledgement falls due (40 ms); meanwhile our one-byte segments use
    // up what our end may have unacknowledged, and the next byte waits for
    // that: about one change in twenty took 40 ms. Asking for immediate
    // acknowledgements again after every read (the kernel goes back to
    // delayed ones by itself) keeps each change immediate.
    const int quick = 1;
    setsockopt(mClient, IPPROTO_TCP, TCP_QUICKACK, &quick, sizeof quick);
    mInput = false;
    mPriority = false;

    if (input) {
        if (send(mDriver, "i", 1, MSG_NOSIGNAL) != 1) {
            KZ_LOG(1, "cdisim: cannot raise POLLIN on fd %d: %s", mClient, strerror(errno));
            return false;
        }
        mInput = true;
    }
    if (priority) {
        if (send(mDriver, "p", 1, MSG_OOB | MSG_NOSIGNAL) != 1) {
            KZ_LOG(1, "cdisim: cannot raise POLLPRI on fd %d: %s", mClient, strerror(errno));
            return false;
        }
        mPriority = true;
    }

    const short want = static_cast<short>((input ? POLLIN : 0) | (priority ? POLLPRI : 0));
    if (want == 0)
        return true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kShowTimeoutMs);
    for (;;) {
        pollfd p{mClient, want, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        if (poll(&p, 1, static_cast<int>(left.count())) > 0 && (p.revents & want) == want)
            return true;
    }
    KZ_LOG(1, "cdisim: fd %d did not show events 0x%x in time", mClient, want);
    return false;
}

} // namespace cdisim

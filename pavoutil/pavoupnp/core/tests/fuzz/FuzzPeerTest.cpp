// The fuzz entries' peer side under libFuzzer's timer signal: a handler
// without SA_RESTART cuts each blocking call short. Here a fast interval
// timer plays that signal, and only the test's thread takes it; a helper
// thread lets the blocked call finish once many signals have come, so the
// call is cut short while it waits, every run.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "FuzzPeer.h"

namespace {

std::atomic<int> gSignals{0};

void countSignal(int)
{
    gSignals.fetch_add(1, std::memory_order_relaxed);
}

// A loopback listener of the test's own, with a queue as short as it asks.
struct Listener {
    explicit Listener(int backlog)
    {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_TRUE(fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
                    listen(fd, backlog) == 0 &&
                    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0);
    }
    ~Listener() { close(fd); }

    int fd;
    sockaddr_in address = {};
};

class FuzzPeerUnderSignals : public testing::Test
{
protected:
    void TearDown() override
    {
        mEnding = true;   // a test that gave up early still lets its helper finish
        const itimerval off = {};
        setitimer(ITIMER_REAL, &off, nullptr);
        if (mHelper.joinable())
            mHelper.join();
        sigaction(SIGALRM, &mOldAction, nullptr);
    }

    // The timer signal every 2 ms, handled as libFuzzer does: no restart.
    void startSignals()
    {
        struct sigaction action = {};
        action.sa_handler = countSignal;
        sigemptyset(&action.sa_mask);
        ASSERT_EQ(0, sigaction(SIGALRM, &action, &mOldAction));
        const itimerval every = {{0, 2000}, {0, 2000}};
        ASSERT_EQ(0, setitimer(ITIMER_REAL, &every, nullptr));
    }

    // Runs `release` on a thread that never takes the signal, once 50 more
    // signals have come to the test's thread, which by then waits in its call
    // (or once the test ends).
    void releaseAfterSignals(std::function<void()> release)
    {
        sigset_t alarm, old;
        sigemptyset(&alarm);
        sigaddset(&alarm, SIGALRM);
        pthread_sigmask(SIG_BLOCK, &alarm, &old);   // the helper starts with it blocked
        const int from = gSignals.load();
        mHelper = std::thread([this, from, release] {
            while (gSignals.load() < from + 50 && !mEnding)
                usleep(1000);
            release();
        });
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }

    static int connectedTo(const Listener& listener)
    {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(0, connect(fd, reinterpret_cast<const sockaddr*>(&listener.address), sizeof listener.address));
        return fd;
    }

    std::atomic<bool> mEnding{false};
    std::thread mHelper;
    struct sigaction mOldAction = {};
};

TEST_F(FuzzPeerUnderSignals, AConnectCutShortIsWaitedForAndTheConnectionServes)
{
    // A full accept queue drops the connect's SYN, so the connect waits for
    // its retransmission a second later. Connections that fit are queued
    // until one is not answered.
    Listener listener(0);
    std::vector<int> queued;
    for (;;) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ASSERT_GE(fd, 0);
        connect(fd, reinterpret_cast<const sockaddr*>(&listener.address), sizeof listener.address);
        pollfd p = {fd, POLLOUT, 0};
        if (poll(&p, 1, 200) != 1) {
            close(fd);   // its SYN was dropped: the queue is full
            break;
        }
        queued.push_back(fd);
        ASSERT_LT(queued.size(), 64u);
    }
    startSignals();
    const size_t fillers = queued.size();
    releaseAfterSignals([&listener, fillers] {
        for (size_t i = 0; i < fillers; ++i)
            close(accept(listener.fd, nullptr, nullptr));
    });

    const int peer = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_TRUE(upnp_fuzz::connectTo(peer, listener.address));
    mHelper.join();
    const int ours = upnp_fuzz::acceptFrom(listener.fd);
    ASSERT_GE(ours, 0);
    ASSERT_EQ(1, write(peer, "x", 1));
    char byte = 0;
    EXPECT_EQ(1, read(ours, &byte, 1));
    EXPECT_EQ('x', byte);
    close(ours);
    close(peer);
    for (int fd : queued)
        close(fd);
}

TEST_F(FuzzPeerUnderSignals, AnAcceptCutShortGoesOn)
{
    Listener listener(8);
    startSignals();
    int peer = -1;
    releaseAfterSignals([&] { peer = connectedTo(listener); });

    const int ours = upnp_fuzz::acceptFrom(listener.fd);
    EXPECT_GE(ours, 0);
    mHelper.join();
    close(ours);
    close(peer);
}

TEST_F(FuzzPeerUnderSignals, TheAnswerIsReadWholeUntilThePeerCloses)
{
    Listener listener(8);
    const int peer = connectedTo(listener);
    const int ours = accept(listener.fd, nullptr, nullptr);
    startSignals();
    releaseAfterSignals([ours] {
        EXPECT_EQ(6, write(ours, "answer", 6));
        close(ours);
    });

    std::string answer;
    EXPECT_TRUE(upnp_fuzz::readUntilClosed(peer, answer));
    EXPECT_EQ("answer", answer);
    close(peer);
}

TEST_F(FuzzPeerUnderSignals, AWriteCutShortAfterPartOfItWentWritesTheRest)
{
    // More than the loopback's buffers hold, so the write waits for the
    // reader with part of the data gone.
    Listener listener(8);
    const int peer = connectedTo(listener);
    const int ours = accept(listener.fd, nullptr, nullptr);
    const std::string message(32u << 20, 'm');
    size_t received = 0;
    startSignals();
    releaseAfterSignals([ours, &received] {
        char buffer[65536];
        ssize_t n;
        while ((n = read(ours, buffer, sizeof buffer)) > 0)
            received += static_cast<size_t>(n);
        close(ours);
    });

    EXPECT_TRUE(upnp_fuzz::writeAll(peer, message));
    shutdown(peer, SHUT_WR);
    mHelper.join();
    EXPECT_EQ(message.size(), received);
    close(peer);
}

} // namespace

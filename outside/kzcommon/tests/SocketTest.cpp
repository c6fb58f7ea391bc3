#include "kz/ErrCode.h"
#include "kz/Log.h"
#include "kz/MulticastSocket.h"
#include "kz/Selector.h"
#include "kz/ServerSocket.h"
#include "kz/Socket.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <dirent.h>
#include <net/if.h>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

#include "pavotest/Gate.h"
#include "pavotest/Prerequisite.h"

using Tolvane::Selector;
using Tolvane::ServerSocket;
using Tolvane::Socket;

namespace {

// State that selector callbacks fill in and the test waits on, with a
// generous bound.
class Shared
{
public:
    template <class F>
    void update(F change)
    {
        std::lock_guard<std::mutex> guard(mLock);
        change();
        mChanged.notify_all();
    }
    template <class P>
    bool waitFor(P ready)
    {
        std::unique_lock<std::mutex> lock(mLock);
        return mChanged.wait_for(lock, std::chrono::seconds(10), ready);
    }
    std::mutex& lock() { return mLock; }

private:
    std::mutex mLock;
    std::condition_variable mChanged;
};

Socket::Address loopback(uint16_t port)
{
    return Socket::Address("127.0.0.1", port);
}

// A listening socket on a free loopback port.
uint16_t listenOnLoopback(ServerSocket& server)
{
    EXPECT_EQ(0, server.bind(loopback(0)));
    EXPECT_EQ(0, server.listen(5));
    Socket::Address local;
    EXPECT_EQ(0, server.getLocalAddress(local));
    return local.getPort();
}

// Echoes what it reads; keeps the connections it accepts.
class EchoServer : public Tolvane::SocketListener
{
public:
    explicit EchoServer(Selector& selector) : mSelector(selector) {}

    bool handleAccept(ServerSocket* server, Socket* socket) override
    {
        mShared.update([&] {
            acceptedBy = server;
            onSelectorThread = onSelectorThread && mSelector.isThreadCurrent();
            connections.emplace_back(socket);
        });
        socket->setSelector(this, &mSelector);
        return true;
    }
    void handleData(Socket* socket) override
    {
        char buf[512];
        const int n = socket->read(buf, sizeof buf);
        if (n > 0)
            socket->write(buf, n);
    }
    bool handleClose(Socket*) override
    {
        mShared.update([&] { ++closes; });
        return false;
    }

    Shared mShared;
    ServerSocket* acceptedBy = nullptr;
    bool onSelectorThread = true;
    int closes = 0;
    std::vector<std::unique_ptr<Socket>> connections;

private:
    Selector& mSelector;
};

class Client : public Tolvane::SocketListener
{
public:
    explicit Client(Selector& selector) : mSelector(selector) {}

    void handleConnected(Socket*, bool ok) override
    {
        mShared.update([&] {
            outcome = ok ? 1 : -1;
            onSelectorThread = onSelectorThread && mSelector.isThreadCurrent();
        });
    }
    void handleData(Socket* socket) override
    {
        char buf[512];
        const int n = socket->read(buf, sizeof buf);
        mShared.update([&] {
            if (n > 0)
                received.append(buf, n);
            onSelectorThread = onSelectorThread && mSelector.isThreadCurrent();
        });
    }
    bool handleClose(Socket*) override
    {
        mShared.update([&] { closed = true; });
        return false;
    }

    Shared mShared;
    int outcome = 0;
    std::string received;
    bool closed = false;
    bool onSelectorThread = true;

private:
    Selector& mSelector;
};

} // namespace

TEST(Socket, EchoOverTcpWithSelectorCallbacks)
{
    Selector selector("SocketTest");
    EchoServer echo(selector);
    ServerSocket server(true);
    const uint16_t port = listenOnLoopback(server);
    server.setSelector(&echo, &selector);

    Client listener(selector);
    Socket client(true);
    client.setSelector(&listener, &selector);   // before the connect, as HTTP clients do
    ASSERT_EQ(0, client.connectAsync(loopback(port)));
    ASSERT_TRUE(listener.mShared.waitFor([&] { return listener.outcome != 0; }));
    ASSERT_EQ(1, listener.outcome);
    EXPECT_TRUE(client.isConnected());

    ASSERT_EQ(5, client.write("hello", 5));
    ASSERT_EQ(6, client.write(" world", 6));
    EXPECT_TRUE(listener.mShared.waitFor([&] { return listener.received == "hello world"; }))
        << listener.received;

    ASSERT_TRUE(echo.mShared.waitFor([&] { return echo.connections.size() == 1; }));
    EXPECT_EQ(&server, echo.acceptedBy);
    Socket::Address clientSide;
    Socket::Address serverSeen;
    ASSERT_EQ(0, client.getLocalAddress(clientSide));
    {
        std::lock_guard<std::mutex> guard(echo.mShared.lock());
        ASSERT_EQ(0, echo.connections[0]->getRemoteAddress(serverSeen));
    }
    EXPECT_EQ(clientSide, serverSeen);

    // The client hangs up: the server hears the close, and its socket closes.
    client.close();
    EXPECT_TRUE(echo.mShared.waitFor([&] { return echo.closes == 1; }));
    EXPECT_TRUE(listener.onSelectorThread);
    EXPECT_TRUE(echo.onSelectorThread);
    selector.shutdown();
    EXPECT_FALSE(echo.connections[0]->isOpen());
}

TEST(Socket, ConnectToAClosedPortFailsCleanly)
{
    uint16_t port;
    {
        ServerSocket probe(true);   // bound, never listening: nothing answers there
        ASSERT_EQ(0, probe.bind(loopback(0)));
        Socket::Address local;
        ASSERT_EQ(0, probe.getLocalAddress(local));
        port = local.getPort();
    }

    Socket blocking(true);
    EXPECT_LT(blocking.connect(loopback(port), 2), 0);
    EXPECT_EQ(Tolvane::ERR_CONNECTION_REFUSED, Tolvane::getErrorCode());
    EXPECT_FALSE(blocking.isConnected());
    char c;
    EXPECT_LE(blocking.read(&c, 1), 0);
    EXPECT_LT(blocking.write("x", 1), 0);

    Selector selector("SocketTest");
    Client listener(selector);
    Socket async(true);
    async.setSelector(&listener, &selector);
    const int started = async.connectAsync(loopback(port));
    if (started == 0) {
        ASSERT_TRUE(listener.mShared.waitFor([&] { return listener.outcome != 0; }));
        EXPECT_EQ(-1, listener.outcome);
    }
    EXPECT_FALSE(async.isConnected());
    EXPECT_FALSE(listener.closed);
    EXPECT_EQ("", listener.received);
}

namespace {

// Hands accepted sockets to the test thread.
class Acceptor : public Tolvane::SocketListener
{
public:
    bool handleAccept(Socket* socket) override
    {
        mShared.update([&] { accepted.emplace_back(socket); });
        return true;
    }
    void handleData(Socket*) override {}
    std::unique_ptr<Socket> next()
    {
        std::unique_ptr<Socket> s;
        if (mShared.waitFor([&] { return !accepted.empty(); })) {
            std::lock_guard<std::mutex> guard(mShared.lock());
            s = std::move(accepted.front());
            accepted.erase(accepted.begin());
        }
        return s;
    }
    Shared mShared;
    std::vector<std::unique_ptr<Socket>> accepted;
};

// Implements neither accept operation: every connection is declined.
class Decliner : public Tolvane::SocketListener
{
public:
    void handleData(Socket*) override {}
};

// Deletes its socket from inside the close callback.
class SelfDeleting : public Tolvane::SocketListener
{
public:
    void handleData(Socket* socket) override
    {
        char buf[64];
        socket->read(buf, sizeof buf);
    }
    bool handleClose(Socket* socket) override
    {
        delete socket;
        mShared.update([&] { deleted = true; });
        return true;
    }
    Shared mShared;
    bool deleted = false;
};

} // namespace

TEST(Socket, ClosedPeersAndShortReadsEndCleanly)
{
    Selector selector("SocketTest");
    Acceptor acceptor;
    ServerSocket server(true);
    const uint16_t port = listenOnLoopback(server);
    server.setSelector(&acceptor, &selector);

    Socket client(true);
    ASSERT_EQ(0, client.connect(loopback(port), 2));
    std::unique_ptr<Socket> peer = acceptor.next();
    ASSERT_TRUE(peer);
    EXPECT_EQ(0, client.checkSocketHealth(10));

    // Three bytes, then the peer goes: a wait-all read of ten gets the three,
    // the next read the end.
    ASSERT_EQ(3, peer->write("abc", 3));
    peer->close();
    client.setWaitAll(true);
    char buf[10];
    EXPECT_EQ(3, client.read(buf, sizeof buf));
    EXPECT_EQ(0, client.read(buf, sizeof buf));
    EXPECT_NE(0, client.checkSocketHealth(10));

    // Writing into a connection the peer closed fails; the process lives on.
    int result = 0;
    for (int i = 0; i < 100 && result >= 0; ++i)
        result = client.write("more", 4);
    EXPECT_LT(result, 0);
    client.close();
    EXPECT_LT(client.checkSocketHealth(10), 0);

    // A socket deleted by its own listener inside the close callback.
    Socket* doomed = new Socket(true);
    ASSERT_EQ(0, doomed->connect(loopback(port), 2));
    peer = acceptor.next();
    ASSERT_TRUE(peer);
    SelfDeleting selfDeleting;
    doomed->setSelector(&selfDeleting, &selector);
    peer->write("x", 1);
    peer.reset();
    EXPECT_TRUE(selfDeleting.mShared.waitFor([&] { return selfDeleting.deleted; }));

    // Nobody takes the connection: it is closed at once.
    Decliner decliner;
    server.setSelector(&decliner, &selector);
    Socket declined(true);
    ASSERT_EQ(0, declined.connect(loopback(port), 2));
    declined.setRcvTimeOut(10000);
    EXPECT_EQ(0, declined.read(buf, sizeof buf));
}

namespace {

// What the test thread and a callback share, beyond the callback's listener.
struct Handover {
    Shared shared;
    bool handed = false;          // the callback has given its socket away
    bool deletionWaits = false;   // the deletion said it waits for the callback
    bool listenerGone = false;
};

// Takes its socket off the selector inside its data callback and hands it to
// the test thread, as a channel does that passes its payload on to another
// thread. It then stays in the callback until that thread is deleting the
// socket: either the deletion waits for it, or it has returned and the
// socket's owner, trusting that no callback runs, has deleted the listener.
class HandsItsSocketOn : public Tolvane::SocketListener
{
public:
    explicit HandsItsSocketOn(Handover& handover) : mHandover(handover) {}

    void handleData(Socket* socket) override
    {
        Handover& handover = mHandover;
        socket->setSelector(nullptr, nullptr);
        handover.shared.update([&] { handover.handed = true; });
        handover.shared.waitFor([&] { return handover.deletionWaits || handover.listenerGone; });
        ++calls;   // freed memory if the deletion did not wait
    }

    int calls = 0;

private:
    Handover& mHandover;
};

// Tells the handover when a deletion waits for a callback (its log line).
class DeletionWatch
{
public:
    explicit DeletionWatch(Handover& handover)
    {
        logging_set_level("outside/kzcommon/Socket", 6);
        logging_set_sink(&DeletionWatch::sink, &handover);
    }
    ~DeletionWatch()
    {
        logging_set_sink(nullptr, nullptr);
        logging_set_level("outside/kzcommon/Socket", 5);
    }

private:
    static void sink(int, const char*, const char* file, int, const char* message, void* context)
    {
        Handover* handover = static_cast<Handover*>(context);
        if (strcmp(file, "/Socket.cpp") == 0 && strstr(message, "waiting for its end"))
            handover->shared.update([&] { handover->deletionWaits = true; });
    }
};

} // namespace

// The socket is deleted on another thread while the callback that handed it
// over has not returned: the deletion returns only once the callback is
// over, so that its owner may then free what the callback uses.
TEST(Socket, DeletedOnAnotherThreadDuringItsCallbackOnlyOnceTheCallbackIsOver)
{
    Selector selector("SocketTest");
    Acceptor acceptor;
    ServerSocket server(true);
    const uint16_t port = listenOnLoopback(server);
    server.setSelector(&acceptor, &selector);

    Handover handover;
    DeletionWatch watch(handover);
    std::unique_ptr<HandsItsSocketOn> listener(new HandsItsSocketOn(handover));
    std::unique_ptr<Socket> socket(new Socket(true));
    ASSERT_EQ(0, socket->connect(loopback(port), 2));
    std::unique_ptr<Socket> peer = acceptor.next();
    ASSERT_TRUE(peer);
    socket->setSelector(listener.get(), &selector);
    ASSERT_EQ(1, peer->write("x", 1));
    ASSERT_TRUE(handover.shared.waitFor([&] { return handover.handed; }));

    socket.reset();
    const int callsWhenDeleted = listener->calls;
    listener.reset();
    handover.shared.update([&] { handover.listenerGone = true; });
    EXPECT_EQ(1, callsWhenDeleted);
    EXPECT_TRUE(handover.deletionWaits);
}

namespace {

// Holds its first data callback until the process has begun to exit, then
// says on the next one that the first is over. Nothing orders that end
// before exit() destroys the static objects, just as nothing does for a
// selector that runs to the process's end (the shared client selector).
class OutlivesTheExit : public Tolvane::SocketListener
{
public:
    void handleData(Socket* socket) override
    {
        if (mCalls++ == 0) {
            gate.park();
            return;   // the byte stays unread: the next round calls again
        }
        char buf[16];
        socket->read(buf, sizeof buf);
        firstOver.store(true, std::memory_order_relaxed);   // orders nothing, on purpose
    }

    pavo_test::Gate gate;
    std::atomic<bool> firstOver{false};

private:
    int mCalls = 0;
};

// What the exiting child keeps to its end, reachable for the leak checker.
struct LateCallback {
    Selector selector{"LateCallback"};
    Acceptor acceptor;
    ServerSocket server{true};
    OutlivesTheExit listener;
    Socket socket{true};
    std::unique_ptr<Socket> peer;
};
LateCallback* gLate = nullptr;

// Runs as exit() begins, before the static objects go.
void letTheCallbackEnd()
{
    gLate->listener.gate.open();
    while (!gLate->listener.firstOver.load(std::memory_order_relaxed))
        std::this_thread::yield();
}

} // namespace

// A callback's end is told through state every socket shares; a selector
// thread that outlives main() still ends callbacks while exit() destroys the
// static objects, so that state must outlive them.
TEST(SocketDeathTest, ACallbackMayEndWhileTheProcessExits)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            gLate = new LateCallback;
            const uint16_t port = listenOnLoopback(gLate->server);
            gLate->server.setSelector(&gLate->acceptor, &gLate->selector);
            if (gLate->socket.connect(loopback(port), 2) != 0)
                std::_Exit(2);
            gLate->peer = gLate->acceptor.next();
            if (!gLate->peer)
                std::_Exit(3);
            gLate->socket.setSelector(&gLate->listener, &gLate->selector);
            gLate->peer->write("x", 1);
            if (!gLate->listener.gate.waitParked())
                std::_Exit(4);
            std::atexit(letTheCallbackEnd);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), ::testing::Not(::testing::HasSubstr("ThreadSanitizer")));
}

TEST(Socket, DatagramsCarryTheirSender)
{
    Socket receiver(false);
    Socket sender(false);
    ASSERT_EQ(0, receiver.bind(loopback(0)));
    ASSERT_EQ(0, sender.bind(loopback(0)));
    Socket::Address to;
    Socket::Address from;
    ASSERT_EQ(0, receiver.getLocalAddress(to));
    ASSERT_EQ(0, sender.getLocalAddress(from));

    ASSERT_EQ(10, sender.sendto("0123456789", 10, to, 0));
    char a[4];
    char b[16];
    iovec parts[2] = {{a, sizeof a}, {b, sizeof b}};
    Socket::Address seen;
    ASSERT_EQ(10, receiver.recvmsg(parts, 2, &seen, 0));
    EXPECT_EQ("0123", std::string(a, 4));
    EXPECT_EQ("456789", std::string(b, 6));
    EXPECT_EQ(from, seen);

    ASSERT_EQ(2, sender.sendto("hi", 2, to, 0));
    EXPECT_EQ(2, receiver.getBytesAvailable());
    char c[8];
    ASSERT_EQ(2, receiver.read(c, sizeof c));
    Socket::Address remote;
    ASSERT_EQ(0, receiver.getRemoteAddress(remote));
    EXPECT_EQ(from, remote);
}

TEST(SocketAddress, TakesOnlyDottedIPv4Text)
{
    struct Case {
        const char* text;
        bool ok;
    };
    const Case cases[] = {
        {"192.168.1.10", true}, {"0.0.0.0", true},   {"256.1.1.1", false}, {"1.2.3", false},
        {"host.example", false}, {"", false},        {"1.2.3.4 ", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Socket::Address a("10.0.0.1", 80);
        EXPECT_EQ(c.ok, a.setAddress(c.text));
        EXPECT_EQ(c.ok ? c.text : "10.0.0.1", a.toString());
        EXPECT_EQ(80, a.getPort());
        EXPECT_EQ(16u, a.length);
    }
    EXPECT_FALSE(Socket::Address().setAddress(nullptr));
}

TEST(Socket, HardwareAddressMatchesTheKernelsText)
{
    char out[32];
    memset(out, 'x', sizeof out);
    EXPECT_NE(0, Socket::getHardwareAddress("no-such-if0", out));
    EXPECT_STREQ("", out);
    EXPECT_NE(0, Socket::getHardwareAddress("a-name-far-too-long-for-any-interface", out));

    // Every interface of this machine (the loopback at least), against what
    // the kernel shows.
    int checked = 0;
    DIR* interfaces = opendir("/sys/class/net");
    ASSERT_NE(nullptr, interfaces);
    while (const dirent* entry = readdir(interfaces)) {
        const std::string name = entry->d_name;
        std::ifstream sys("/sys/class/net/" + name + "/address");
        std::string expected;
        if (name.size() >= IFNAMSIZ || !(sys >> expected) || expected.size() != 17)
            continue;
        SCOPED_TRACE(name);
        memset(out, 0, sizeof out);
        ASSERT_EQ(0, Socket::getHardwareAddress(name.c_str(), out));
        EXPECT_EQ(expected, out);
        ++checked;
    }
    closedir(interfaces);
    EXPECT_GT(checked, 0);
}

// Runs inside a network namespace of its own: loopback up, a multicast route
// and an alias label. The outer test below starts it there, and only there is
// it registered, so an ordinary run neither runs nor skips it.
class MulticastInsideTheNamespace : public testing::Test {
    void TestBody() override;
};

const bool sInsideRegistered =
    getenv("KZ_IN_TEST_NETNS") &&
    testing::RegisterTest("MulticastNetns", "Inner", nullptr, nullptr, __FILE__, __LINE__,
                          []() -> testing::Test* { return new MulticastInsideTheNamespace; });

void MulticastInsideTheNamespace::TestBody()
{
    Socket::Address lo;
    ASSERT_EQ(0, Socket::getInterfaceAddress("lo", lo));
    EXPECT_EQ("127.0.0.1", lo.toString());
    Socket::Address alias;
    ASSERT_EQ(0, Socket::getInterfaceAddress("lo:avahi", alias));
    EXPECT_EQ("10.9.8.7", alias.toString());
    EXPECT_NE(0, Socket::getInterfaceAddress("lo:none", alias));
    char mac[32] = {};
    ASSERT_EQ(0, Socket::getHardwareAddress("lo:avahi", mac));
    EXPECT_STREQ("00:00:00:00:00:00", mac);

    Selector selector("MulticastTest");
    const Socket::Address group("239.255.255.250", 0);
    Tolvane::MulticastSocket member;
    ASSERT_EQ(0, member.bind(Socket::Address("0.0.0.0", 0)));
    Socket::Address bound;
    ASSERT_EQ(0, member.getLocalAddress(bound));
    ASSERT_EQ(0, member.joinGroup(group, lo));
    EXPECT_NE(0, member.joinGroup(Socket::Address("10.0.0.1", 0), lo));   // not a group

    // A second member on the same port, as one listen socket per interface is.
    Tolvane::MulticastSocket twin;
    ASSERT_EQ(0, twin.bind(bound));

    Client listener(selector);
    member.setSelector(&listener, &selector);

    Tolvane::MulticastSocket sender;
    ASSERT_EQ(0, sender.bind(Socket::Address("0.0.0.0", 0)));
    ASSERT_EQ(0, sender.setTTL(4));
    ASSERT_EQ(0, sender.setInterface(lo));
    EXPECT_NE(0, sender.setTTL(256));
    Socket::Address to = group;
    to.port = bound.port;
    const char notify[] = "NOTIFY * HTTP/1.1\r\n\r\n";
    ASSERT_EQ(static_cast<int>(sizeof notify - 1), sender.sendto(notify, sizeof notify - 1, to, 0));

    EXPECT_TRUE(listener.mShared.waitFor([&] { return listener.received == notify; }))
        << listener.received;
    Socket::Address from;
    Socket::Address senderLocal;
    ASSERT_EQ(0, sender.getLocalAddress(senderLocal));
    selector.shutdown();
    ASSERT_EQ(0, member.getRemoteAddress(from));
    EXPECT_EQ(senderLocal.port, from.port);
    EXPECT_EQ(0, member.leaveGroup(group, lo));
}

TEST(MulticastNetns, GroupMemberReceives)
{
    if (system("unshare -n true >/dev/null 2>&1") != 0)
        PAVO_MISSING_PREREQUISITE("no network namespaces here (unshare -n failed)");

    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    exe[n] = '\0';
    char logName[] = "/tmp/kznetns.XXXXXX";
    const int fd = mkstemp(logName);
    ASSERT_GE(fd, 0);
    close(fd);

    const std::string cmd =
        std::string("KZ_IN_TEST_NETNS=1 timeout 120 unshare -n sh -c '") +
        "ip link set lo up && ip link set lo multicast on && "
        "ip route add 224.0.0.0/4 dev lo && "
        "ip addr add 10.9.8.7/24 dev lo label lo:avahi && "
        "exec \"$0\" --gtest_filter=MulticastNetns.Inner' '" + exe + "' >" + logName + " 2>&1";
    const int status = system(cmd.c_str());

    std::ifstream log(logName);
    const std::string output((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    unlink(logName);
    EXPECT_EQ(0, status) << output;
    EXPECT_NE(std::string::npos, output.find("[  PASSED  ] 1 test")) << output;
    EXPECT_EQ(std::string::npos, output.find("SKIPPED")) << output;
}

// Post-to-notification latency through brokerd, beside the same payload
// through a bare ZeroMQ forwarder (publisher -> XSUB/XPUB -> subscriber), so
// the broker's own cost reads off the difference. Both paths cross the
// loopback twice and have a thread of their own in the middle.
//
// As root the run takes a network namespace of its own, so a broker already
// running on the machine's ports 5555-5558 is not in the way.

#include "MessageFraming.h"
#include "StatusProtocol.h"

#include <benchmark/benchmark.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <net/if.h>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <zmq.h>

namespace wire = pavo_status::wire;

namespace {

constexpr int kWaitMs = 10000;

void enterOwnNetwork()
{
    if (unshare(CLONE_NEWNET) != 0)
        return;   // not root: the machine's own loopback it is
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct ifreq request;
    memset(&request, 0, sizeof request);
    strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    if (fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &request) == 0) {
        request.ifr_flags |= IFF_UP | IFF_RUNNING;
        ioctl(fd, SIOCSIFFLAGS, &request);
    }
    if (fd >= 0)
        close(fd);
}

void* subscriber(void* context, const std::string& endpoint)
{
    void* socket = zmq_socket(context, ZMQ_SUB);
    zmq_setsockopt(socket, ZMQ_SUBSCRIBE, "", 0);
    const int timeoutMs = kWaitMs;
    zmq_setsockopt(socket, ZMQ_RCVTIMEO, &timeoutMs, sizeof timeoutMs);
    zmq_connect(socket, endpoint.c_str());
    return socket;
}

void closeSocket(void* socket)
{
    const int linger = 0;
    zmq_setsockopt(socket, ZMQ_LINGER, &linger, sizeof linger);
    zmq_close(socket);
}

// The same text for both paths: a status post of one key whose value
// changes with every message, so the broker publishes each one.
std::string valueOf(uint64_t sequence)
{
    char value[21];
    snprintf(value, sizeof value, "%020llu", static_cast<unsigned long long>(sequence));
    return value;
}

std::string payload(uint64_t sequence)
{
    return "{\"postStatus\":{\"Bench Key\":\"" + valueOf(sequence) + "\"}}";
}

// Sends probes until one comes back: a publisher drops what it sends before
// the far end's subscription has reached it.
bool waitForPath(void* pub, void* sub)
{
    std::string text;
    for (int i = 0; i < kWaitMs / 20; ++i) {
        const uint64_t probe = 1000000000 + i;
        wire::sendMessage(pub, payload(probe));
        zmq_pollitem_t item = {sub, 0, ZMQ_POLLIN, 0};
        while (zmq_poll(&item, 1, 20) == 1) {
            if (wire::receiveMessage(sub, text, "bench") == wire::ReceiveResult::Ok &&
                text.find(valueOf(probe)) != std::string::npos)
                return true;
        }
    }
    return false;
}

class Broker
{
public:
    bool start()
    {
        char pattern[] = "/tmp/brokerbench-XXXXXX";
        if (!mkdtemp(pattern))
            return false;
        mRoot = pattern;
        mPid = fork();
        if (mPid == 0) {
            setenv("PAVO_BOX_ROOT", mRoot.c_str(), 1);
            const int devnull = ::open("/dev/null", O_WRONLY);
            if (devnull >= 0)
                dup2(devnull, STDERR_FILENO);
            execl(BROKERD_PATH, "brokerd", static_cast<char*>(nullptr));
            _exit(127);
        }
        if (mPid < 0)
            return false;
        mContext = zmq_ctx_new();
        mPost = zmq_socket(mContext, ZMQ_PUB);
        zmq_connect(mPost, wire::kPostConnect);
        mNotify = subscriber(mContext, wire::kNotifyConnect);
        return waitForPath(mPost, mNotify);
    }

    void stop()
    {
        if (mContext) {
            closeSocket(mPost);
            closeSocket(mNotify);
            zmq_ctx_term(mContext);
            mContext = nullptr;
        }
        if (mPid > 0) {
            kill(mPid, SIGTERM);
            waitpid(mPid, nullptr, 0);
            mPid = -1;
        }
        if (!mRoot.empty())
            std::filesystem::remove_all(mRoot);
    }

    void* post() const { return mPost; }
    void* notify() const { return mNotify; }

private:
    std::string mRoot;
    pid_t mPid = -1;
    void* mContext = nullptr;
    void* mPost = nullptr;
    void* mNotify = nullptr;
};

// A bare forwarder on a thread and context of its own.
class RawHop
{
public:
    bool start()
    {
        mProxyContext = zmq_ctx_new();
        void* xsub = zmq_socket(mProxyContext, ZMQ_XSUB);
        void* xpub = zmq_socket(mProxyContext, ZMQ_XPUB);
        if (zmq_bind(xsub, "tcp://127.0.0.1:*") != 0 || zmq_bind(xpub, "tcp://127.0.0.1:*") != 0)
            return false;
        const std::string in = lastEndpoint(xsub);
        const std::string out = lastEndpoint(xpub);
        mProxy = std::thread([xsub, xpub] {
            zmq_proxy(xsub, xpub, nullptr);   // until the context shuts down
            closeSocket(xsub);
            closeSocket(xpub);
        });
        mContext = zmq_ctx_new();
        mPub = zmq_socket(mContext, ZMQ_PUB);
        zmq_connect(mPub, in.c_str());
        mSub = subscriber(mContext, out);
        return waitForPath(mPub, mSub);
    }

    void stop()
    {
        closeSocket(mPub);
        closeSocket(mSub);
        zmq_ctx_term(mContext);
        zmq_ctx_shutdown(mProxyContext);
        mProxy.join();
        zmq_ctx_term(mProxyContext);
    }

    void* post() const { return mPub; }
    void* notify() const { return mSub; }

private:
    static std::string lastEndpoint(void* socket)
    {
        char endpoint[256];
        size_t size = sizeof endpoint;
        zmq_getsockopt(socket, ZMQ_LAST_ENDPOINT, endpoint, &size);
        return endpoint;
    }

    void* mProxyContext = nullptr;
    void* mContext = nullptr;
    void* mPub = nullptr;
    void* mSub = nullptr;
    std::thread mProxy;
};

Broker gBroker;
RawHop gRawHop;
uint64_t gSequence = 0;

template <class Path>
void roundTrips(benchmark::State& state, const Path& path)
{
    std::string received;
    for (auto _ : state) {
        const std::string text = payload(++gSequence);
        if (!wire::sendMessage(path.post(), text) ||
            wire::receiveMessage(path.notify(), received, "bench") != wire::ReceiveResult::Ok) {
            state.SkipWithError("message lost");
            return;
        }
    }
    state.SetLabel(std::to_string(payload(0).size()) + "-byte post");
}

void BM_PostToNotificationThroughBrokerd(benchmark::State& state)
{
    roundTrips(state, gBroker);
}

void BM_PostToNotificationRawForwarder(benchmark::State& state)
{
    roundTrips(state, gRawHop);
}

BENCHMARK(BM_PostToNotificationThroughBrokerd)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PostToNotificationRawForwarder)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    enterOwnNetwork();
    if (!gBroker.start()) {
        fprintf(stderr, "brokerd did not come up (%s)\n", BROKERD_PATH);
        gBroker.stop();
        return 1;
    }
    if (!gRawHop.start()) {
        fprintf(stderr, "raw forwarder did not come up\n");
        gBroker.stop();
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    gRawHop.stop();
    gBroker.stop();
    return 0;
}

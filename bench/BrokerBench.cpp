// Status posts through brokerd beside the same posts through a bare ZeroMQ
// relay (publisher -> XSUB/XPUB -> subscriber), with the same payload and
// the same client code on both, run back to back:
//   - latency: one post, then its notification, one at a time;
//   - throughput with 256 posts in flight;
//   - throughput unpaced: one publisher sends a batch as fast as it can;
//   - a flood: two unpaced publishers, 200,000 posts each;
// the unpaced cases with the two paths' batches taking turns.
// Each case gives the median and the 99th percentile of its samples (per
// message for latency, per batch for throughput) and counts the messages
// lost; the summary at the end sets the broker beside the relay. The relay
// holds every message (no high-water marks), so it is the rate of a path
// that loses nothing.
//
//   build/bench/bin/broker_bench [benchmark flags]
//   build/bench/bin/broker_bench --callgrind [posts]
//
// The second form runs the broker and the relay, each a process of its own,
// under callgrind, through one unpaced batch and then through a tenth as
// many posts sent one at a time, and prints the instructions each spends
// per message (their set-up left out); callgrind's files are kept.
//
// As root the run takes a network namespace of its own, so a broker already
// running on the machine's ports 5555-5558 is not in the way.

#include "MessageFraming.h"
#include "StatusProtocol.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <net/if.h>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <zmq.h>

namespace wire = pavo_status::wire;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWaitMs = 10000;
constexpr int kQuietMs = 2000;   // no message for this long: the rest are lost
constexpr uint64_t kLatencyRounds = 20000;
constexpr uint64_t kWindow = 256;
constexpr uint64_t kWindowBatch = 20000;
constexpr uint64_t kUnpacedBatch = 50000;
constexpr uint64_t kFloodPerPublisher = 200000;
constexpr uint64_t kCallgrindPosts = 100000;

// The goals the summary holds the broker to, against the relay.
constexpr double kUnpacedGoal = 0.6;         // rate, at least
constexpr double kInstructionGoal = 1.6;     // instructions per message, at most

const char kRelayArgument[] = "--relay";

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
    const int unlimited = 0;   // whatever arrives is kept, however far behind we read
    zmq_setsockopt(socket, ZMQ_RCVHWM, &unlimited, sizeof unlimited);
    zmq_setsockopt(socket, ZMQ_SUBSCRIBE, "", 0);
    zmq_connect(socket, endpoint.c_str());
    return socket;
}

void* publisher(void* context, const std::string& endpoint)
{
    void* socket = zmq_socket(context, ZMQ_PUB);
    // The bench's own publisher keeps all it sends, so what is lost is lost
    // in the hop under test.
    const int unlimited = 0;
    zmq_setsockopt(socket, ZMQ_SNDHWM, &unlimited, sizeof unlimited);
    zmq_connect(socket, endpoint.c_str());
    return socket;
}

void closeSocket(void* socket)
{
    if (!socket)
        return;
    const int linger = 0;
    zmq_setsockopt(socket, ZMQ_LINGER, &linger, sizeof linger);
    zmq_close(socket);
}

// The same text for both paths: a status post of one key whose value is the
// message's sequence number, so the broker publishes each one and either
// path's message ends in the 20 digits of that number and "\"}}".
constexpr size_t kDigits = 20;

std::string payload(const char* key, uint64_t sequence)
{
    char text[96];
    snprintf(text, sizeof text, "{\"postStatus\":{\"%s\":\"%020llu\"}}", key,
             static_cast<unsigned long long>(sequence));
    return text;
}

bool sequenceOf(const std::string& text, uint64_t& sequence)
{
    if (text.size() < kDigits + 3)
        return false;
    const char* digits = text.data() + text.size() - kDigits - 3;
    uint64_t value = 0;
    for (size_t i = 0; i < kDigits; ++i) {
        if (digits[i] < '0' || digits[i] > '9')
            return false;
        value = value * 10 + static_cast<uint64_t>(digits[i] - '0');
    }
    sequence = value;
    return true;
}

const char kKeyA[] = "Bench Key";
const char kKeyB[] = "Bench Key B";

// Next message on the subscriber, or false after timeoutMs without one.
bool receiveWithin(void* sub, std::string& text, int timeoutMs)
{
    zmq_pollitem_t item = {sub, 0, ZMQ_POLLIN, 0};
    if (zmq_poll(&item, 1, timeoutMs) != 1)
        return false;
    return wire::receiveMessage(sub, text, "bench") == wire::ReceiveResult::Ok;
}

// Sends probes until one comes back: a publisher drops what it sends before
// the far end's subscription has reached it. Returns the probes sent.
uint64_t waitForPath(void* pub, const char* key, void* sub)
{
    std::string text;
    for (int i = 0; i < kWaitMs / 20; ++i) {
        const uint64_t probe = 900000000000ull + static_cast<uint64_t>(i);
        wire::sendMessage(pub, payload(key, probe));
        uint64_t sequence = 0;
        while (receiveWithin(sub, text, 20)) {
            if (sequenceOf(text, sequence) && sequence == probe)
                return static_cast<uint64_t>(i) + 1;
        }
    }
    return 0;
}

// What a path's process is started under (a profiler), and where it leaves
// its figures; empty for a plain run.
std::vector<std::string> gWrapper;
std::string gProfileFolder;

// Starts the program with its arguments, under gWrapper, as a child that
// ends with the bench; its standard input and output are the descriptors
// given (-1: inherited), its standard error /dev/null.
pid_t spawn(std::vector<std::string> command, int in, int out)
{
    command.insert(command.begin(), gWrapper.begin(), gWrapper.end());
    std::vector<char*> argv;
    for (std::string& word : command)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    // Whatever way the bench ends, the child ends with it.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent)
        _exit(127);
    if (in >= 0)
        dup2(in, STDIN_FILENO);
    if (out >= 0)
        dup2(out, STDOUT_FILENO);
    const int devnull = ::open("/dev/null", O_WRONLY);
    if (devnull >= 0)
        dup2(devnull, STDERR_FILENO);
    execvp(argv[0], argv.data());
    _exit(127);
}

// The instructions a profiled child spent, from callgrind's file; 0 when
// there is none.
uint64_t instructionsOf(const std::string& file)
{
    FILE* in = fopen(file.c_str(), "r");
    if (!in)
        return 0;
    char line[256];
    unsigned long long total = 0;
    while (fgets(line, sizeof line, in)) {
        if (sscanf(line, "summary: %llu", &total) == 1 || sscanf(line, "totals: %llu", &total) == 1)
            break;
    }
    fclose(in);
    return total;
}

// One path under test: a process of its own, and two publishers and one
// subscriber of the bench's own, connected to its post and notify endpoints.
class Path
{
public:
    virtual ~Path() = default;
    virtual const char* name() const = 0;
    virtual bool start() = 0;
    virtual void stop() = 0;

    void* pubA() const { return mPubA; }
    void* pubB() const { return mPubB; }
    void* sub() const { return mSub; }

    // Every post sent on the path, probes included: what its process handled.
    std::atomic<uint64_t> posts{0};

    std::string profile() const { return gProfileFolder + "/" + name() + ".out"; }

protected:
    // The profiler's count starts where the path's process starts serving.
    std::vector<std::string> profiled(const char* servingFunction) const
    {
        if (gWrapper.empty())
            return {};
        return {"--callgrind-out-file=" + profile(), std::string("--zero-before=") + servingFunction};
    }

    bool connect(const std::string& post, const std::string& notify)
    {
        mContext = zmq_ctx_new();
        mSub = subscriber(mContext, notify);
        mPubA = publisher(mContext, post);
        mPubB = publisher(mContext, post);
        const uint64_t a = waitForPath(mPubA, kKeyA, mSub);
        const uint64_t b = a ? waitForPath(mPubB, kKeyB, mSub) : 0;
        posts += a + b;
        return a && b;
    }

    void disconnect()
    {
        if (!mContext)
            return;
        closeSocket(mPubA);
        closeSocket(mPubB);
        closeSocket(mSub);
        zmq_ctx_term(mContext);
        mContext = nullptr;
    }

private:
    void* mContext = nullptr;
    void* mPubA = nullptr;
    void* mPubB = nullptr;
    void* mSub = nullptr;
};

class BrokerPath final : public Path
{
public:
    const char* name() const override { return "brokerd"; }

    bool start() override
    {
        char pattern[] = "/tmp/brokerbench-XXXXXX";
        if (!mkdtemp(pattern))
            return false;
        mRoot = pattern;
        setenv("PAVO_BOX_ROOT", mRoot.c_str(), 1);
        std::vector<std::string> command = profiled("Brokerd::processProxyEvents*");
        command.push_back(BROKERD_PATH);
        mPid = spawn(command, -1, -1);
        unsetenv("PAVO_BOX_ROOT");
        if (mPid < 0)
            return false;
        return connect(wire::kPostConnect, wire::kNotifyConnect);
    }

    void stop() override
    {
        disconnect();
        if (mPid > 0) {
            kill(mPid, SIGTERM);
            waitpid(mPid, nullptr, 0);
            mPid = -1;
        }
        if (!mRoot.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(mRoot, ignored);
            mRoot.clear();
        }
    }

private:
    std::string mRoot;
    pid_t mPid = -1;
};

// A bare forwarder in a process of its own, as the broker is: this program
// started with kRelayArgument (runRelay below).
class RelayPath final : public Path
{
public:
    const char* name() const override { return "relay"; }

    bool start() override
    {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0)
            return false;
        if (pipe2(out, O_CLOEXEC) != 0) {
            close(in[0]);
            close(in[1]);
            return false;
        }
        char self[4096];
        const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
        self[std::max<ssize_t>(length, 0)] = '\0';
        std::vector<std::string> command = profiled("zmq_proxy");
        command.push_back(self);
        command.push_back(kRelayArgument);
        mPid = spawn(command, in[0], out[1]);
        close(in[0]);
        close(out[1]);
        mControl = in[1];
        // The relay's two endpoints, one line.
        std::string endpoints;
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n')
            endpoints += c;
        close(out[0]);
        const size_t space = endpoints.find(' ');
        if (mPid < 0 || space == std::string::npos)
            return false;
        return connect(endpoints.substr(0, space), endpoints.substr(space + 1));
    }

    void stop() override
    {
        disconnect();
        if (mControl >= 0) {
            close(mControl);   // the relay's cue to end
            mControl = -1;
        }
        if (mPid > 0) {
            waitpid(mPid, nullptr, 0);
            mPid = -1;
        }
    }

private:
    pid_t mPid = -1;
    int mControl = -1;   // the relay's standard input
};

// The relay's process: an XSUB/XPUB forwarder without high-water marks, so
// that it keeps every message however far a side falls behind. Prints its
// endpoints and forwards until its standard input closes.
int runRelay()
{
    void* context = zmq_ctx_new();
    void* xsub = zmq_socket(context, ZMQ_XSUB);
    void* xpub = zmq_socket(context, ZMQ_XPUB);
    const int unlimited = 0;   // before binding: a pipe takes its limits when made
    zmq_setsockopt(xsub, ZMQ_RCVHWM, &unlimited, sizeof unlimited);
    zmq_setsockopt(xpub, ZMQ_SNDHWM, &unlimited, sizeof unlimited);
    if (zmq_bind(xsub, "tcp://127.0.0.1:*") != 0 || zmq_bind(xpub, "tcp://127.0.0.1:*") != 0)
        return 1;
    const auto endpoint = [](void* socket) {
        char text[256];
        size_t size = sizeof text;
        zmq_getsockopt(socket, ZMQ_LAST_ENDPOINT, text, &size);
        return std::string(text);
    };
    const std::string line = endpoint(xsub) + " " + endpoint(xpub) + "\n";
    if (write(STDOUT_FILENO, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        return 1;
    std::thread watcher([context] {
        char c;
        while (read(STDIN_FILENO, &c, 1) > 0) {
        }
        zmq_ctx_shutdown(context);
    });
    zmq_proxy(xsub, xpub, nullptr);   // until the context shuts down
    closeSocket(xsub);
    closeSocket(xpub);
    watcher.join();
    zmq_ctx_term(context);
    return 0;
}

BrokerPath gBroker;
RelayPath gRelay;
uint64_t gSequence = 0;

void stopPaths()
{
    gRelay.stop();
    gBroker.stop();
}

// Samples of every case and path, for the summary.
struct Samples {
    std::vector<double> values;
    uint64_t lost = 0;
};
std::map<std::string, std::map<std::string, Samples>> gResults;   // case -> path -> samples

double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1,
                                  static_cast<size_t>(fraction * static_cast<double>(values.size())));
    return values[index];
}

// Receives until every sequence in [first, first + count) has arrived or
// none came for kQuietMs; older messages (of an earlier case) are skipped.
// Returns how many arrived and when the last did.
uint64_t collect(void* sub, uint64_t first, uint64_t count, Clock::time_point& last)
{
    std::string text;
    uint64_t arrived = 0;
    uint64_t sequence = 0;
    zmq_pollitem_t item = {sub, 0, ZMQ_POLLIN, 0};
    while (arrived < count && zmq_poll(&item, 1, kQuietMs) == 1) {
        // Everything waiting, then poll again: the subscriber keeps up with
        // a fast path instead of measuring its own polling.
        while (wire::receiveMessage(sub, text, "bench", ZMQ_DONTWAIT) == wire::ReceiveResult::Ok) {
            if (sequenceOf(text, sequence) && sequence >= first && sequence < first + count) {
                ++arrived;
                last = Clock::now();
            }
        }
    }
    return arrived;
}

void latency(benchmark::State& state, Path& path)
{
    Samples& samples = gResults["latency (us)"][path.name()];
    std::string text;
    uint64_t sequence = 0;
    for (auto _ : state) {
        const uint64_t sent = ++gSequence;
        const Clock::time_point start = Clock::now();
        wire::sendMessage(path.pubA(), payload(kKeyA, sent));
        ++path.posts;
        bool heard = false;
        while (!heard && receiveWithin(path.sub(), text, kQuietMs))
            heard = sequenceOf(text, sequence) && sequence == sent;
        if (!heard) {
            ++samples.lost;
            continue;
        }
        samples.values.push_back(
            std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    state.counters["p50_us"] = percentile(samples.values, 0.5);
    state.counters["p99_us"] = percentile(samples.values, 0.99);
    state.counters["lost"] = static_cast<double>(samples.lost);
}

// One batch with at most kWindow posts unanswered at any time.
void windowed(benchmark::State& state, Path& path)
{
    Samples& samples = gResults["256 in flight (msg/s)"][path.name()];
    std::string text;
    uint64_t sequence = 0;
    for (auto _ : state) {
        const uint64_t first = gSequence + 1;
        gSequence += kWindowBatch;
        uint64_t sent = 0;
        uint64_t arrived = 0;
        const Clock::time_point start = Clock::now();
        while (arrived < kWindowBatch) {
            while (sent < kWindowBatch && sent - arrived < kWindow) {
                wire::sendMessage(path.pubA(), payload(kKeyA, first + sent++));
                ++path.posts;
            }
            if (!receiveWithin(path.sub(), text, kQuietMs))
                break;
            if (sequenceOf(text, sequence) && sequence >= first && sequence < first + kWindowBatch)
                ++arrived;
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        samples.lost += kWindowBatch - arrived;
        samples.values.push_back(static_cast<double>(arrived) / seconds);
    }
    state.counters["p50_msg/s"] = percentile(samples.values, 0.5);
    state.counters["p99_msg/s"] = percentile(samples.values, 0.01);   // the slow end
    state.counters["lost"] = static_cast<double>(samples.lost);
}

// Publishers on threads of their own send one batch each as fast as they
// can; the subscriber counts what arrives. Returns how many did, and in
// `seconds` the time to the last.
uint64_t flood(Path& path, int publishers, uint64_t perPublisher, double& seconds)
{
    const uint64_t total = perPublisher * static_cast<uint64_t>(publishers);
    const uint64_t first = gSequence + 1;
    gSequence += total;
    path.posts += total;
    const Clock::time_point start = Clock::now();
    std::vector<std::thread> senders;
    for (int p = 0; p < publishers; ++p) {
        void* pub = p == 0 ? path.pubA() : path.pubB();
        const char* key = p == 0 ? kKeyA : kKeyB;
        const uint64_t from = first + perPublisher * static_cast<uint64_t>(p);
        senders.emplace_back([pub, key, from, perPublisher] {
            for (uint64_t i = 0; i < perPublisher; ++i)
                wire::sendMessage(pub, payload(key, from + i));
        });
    }
    Clock::time_point last = start;
    const uint64_t arrived = collect(path.sub(), first, total, last);
    for (std::thread& sender : senders)
        sender.join();
    seconds = std::chrono::duration<double>(last - start).count();
    return arrived;
}

// The broker's batch and the relay's take turns within each iteration, so
// that a busy spell of the machine falls on both paths alike.
void unpaced(benchmark::State& state, const char* label, int publishers, uint64_t perPublisher)
{
    const uint64_t total = perPublisher * static_cast<uint64_t>(publishers);
    for (auto _ : state) {
        double both = 0;
        for (Path* path : {static_cast<Path*>(&gBroker), static_cast<Path*>(&gRelay)}) {
            Samples& samples = gResults[label][path->name()];
            double seconds = 0;
            const uint64_t arrived = flood(*path, publishers, perPublisher, seconds);
            samples.lost += total - arrived;
            samples.values.push_back(seconds > 0 ? static_cast<double>(arrived) / seconds : 0);
            both += seconds;
        }
        state.SetIterationTime(std::max(both, 1e-9));
    }
    for (const char* name : {"brokerd", "relay"}) {
        const Samples& samples = gResults[label][name];
        state.counters[std::string(name) + "_p50_msg/s"] = percentile(samples.values, 0.5);
        state.counters[std::string(name) + "_lost"] = static_cast<double>(samples.lost);
    }
}

void printSummary()
{
    printf("\n%-24s %-8s %14s %14s %10s %10s\n", "case", "path", "median", "p99", "lost",
           "ratio");
    for (auto& [label, paths] : gResults) {
        const bool isLatency = label.rfind("latency", 0) == 0;
        const double relayMedian = percentile(paths["relay"].values, 0.5);
        for (const char* name : {"brokerd", "relay"}) {
            const Samples& s = paths[name];
            const double median = percentile(s.values, 0.5);
            const double p99 = percentile(s.values, isLatency ? 0.99 : 0.01);
            printf("%-24s %-8s %14.1f %14.1f %10llu", label.c_str(), name, median, p99,
                   static_cast<unsigned long long>(s.lost));
            if (std::string(name) == "brokerd" && relayMedian > 0)
                printf(" %9.2fx", median / relayMedian);
            printf("\n");
        }
    }
    printf("(ratio: brokerd's median over the relay's; p99 of a rate is its slowest 1%%)\n");
    printf("goal: unpaced at least %.1fx the relay's rate with nothing lost on either path\n",
           kUnpacedGoal);
}

void registerCases()
{
    for (Path* path : {static_cast<Path*>(&gBroker), static_cast<Path*>(&gRelay)}) {
        const std::string suffix = std::string("/") + path->name();
        benchmark::RegisterBenchmark(("Latency" + suffix).c_str(),
                                     [path](benchmark::State& s) { latency(s, *path); })
            ->Iterations(kLatencyRounds)
            ->UseRealTime()
            ->Unit(benchmark::kMicrosecond);
    }
    for (Path* path : {static_cast<Path*>(&gBroker), static_cast<Path*>(&gRelay)}) {
        const std::string suffix = std::string("/") + path->name();
        benchmark::RegisterBenchmark(("InFlight256" + suffix).c_str(),
                                     [path](benchmark::State& s) { windowed(s, *path); })
            ->Iterations(15)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    struct Flood {
        const char* name;
        const char* label;
        int publishers;
        uint64_t perPublisher;
        int iterations;
    };
    static const Flood kFloods[] = {
        {"Unpaced/brokerd+relay", "unpaced (msg/s)", 1, kUnpacedBatch, 9},
        {"Flood2x200k/brokerd+relay", "flood 2x200k (msg/s)", 2, kFloodPerPublisher, 5},
    };
    for (const Flood& flood : kFloods) {
        benchmark::RegisterBenchmark(flood.name,
                                     [&flood](benchmark::State& s) {
                                         unpaced(s, flood.label, flood.publishers,
                                                 flood.perPublisher);
                                     })
            ->Iterations(flood.iterations)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
}

// Posts one at a time, each after the last one's notification: every
// message pays the wake-ups that a flood shares. Returns how many arrived.
uint64_t oneAtATime(Path& path, uint64_t count)
{
    std::string text;
    uint64_t sequence = 0;
    uint64_t arrived = 0;
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t sent = ++gSequence;
        wire::sendMessage(path.pubA(), payload(kKeyA, sent));
        ++path.posts;
        bool heard = false;
        while (!heard && receiveWithin(path.sub(), text, kQuietMs))
            heard = sequenceOf(text, sequence) && sequence == sent;
        arrived += heard ? 1 : 0;
    }
    return arrived;
}

// Both paths under callgrind, through an unpaced batch and through posts
// one at a time: the instructions each process spends per message.
int profileInstructions(uint64_t posts)
{
    char folder[] = "/tmp/brokerbench-callgrind-XXXXXX";
    if (!mkdtemp(folder))
        return 1;
    gWrapper = {"valgrind", "--tool=callgrind"};
    struct Load {
        const char* name;
        uint64_t posts;
        uint64_t (*run)(Path&, uint64_t);
    };
    const Load loads[] = {
        {"unpaced", posts,
         [](Path& path, uint64_t count) {
             double seconds = 0;
             return flood(path, 1, count, seconds);
         }},
        {"one at a time", std::max<uint64_t>(posts / 10, 1), &oneAtATime},
    };
    Path* paths[2] = {&gBroker, &gRelay};
    bool complete = true;
    for (const Load& load : loads) {
        gProfileFolder = std::string(folder) + "/" + (load.run == &oneAtATime ? "paced" : "unpaced");
        mkdir(gProfileFolder.c_str(), 0700);
        uint64_t perMessage[2] = {0, 0};
        for (int i = 0; i < 2; ++i) {
            Path& path = *paths[i];
            path.posts = 0;
            if (!path.start()) {
                fprintf(stderr, "%s did not come up under callgrind\n", path.name());
                return 1;
            }
            const uint64_t lost = load.posts - load.run(path, load.posts);
            path.stop();   // callgrind writes its figures as the process ends
            const uint64_t instructions = instructionsOf(path.profile());
            perMessage[i] = instructions / std::max<uint64_t>(path.posts.load(), 1);
            printf("%-14s %-8s %14llu instructions for %8llu posts: %7llu per message, %llu lost\n",
                   load.name, path.name(), static_cast<unsigned long long>(instructions),
                   static_cast<unsigned long long>(path.posts.load()),
                   static_cast<unsigned long long>(perMessage[i]), static_cast<unsigned long long>(lost));
        }
        complete = complete && perMessage[0] && perMessage[1];
        if (perMessage[1])
            printf("%-14s brokerd / relay: %.2fx the instructions per message (goal: at most %.1fx)\n",
                   load.name, static_cast<double>(perMessage[0]) / static_cast<double>(perMessage[1]),
                   kInstructionGoal);
    }
    printf("callgrind's files, for callgrind_annotate: %s\n", folder);
    return complete ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && strcmp(argv[1], kRelayArgument) == 0)
        return runRelay();
    const bool profile = argc > 1 && strcmp(argv[1], "--callgrind") == 0;
    if (!profile) {
        // The library may end the process here (--help, a bad flag): nothing
        // of ours runs yet.
        benchmark::Initialize(&argc, argv);
        if (benchmark::ReportUnrecognizedArguments(argc, argv))
            return 1;
    }

    enterOwnNetwork();
    // From here on every way out stops the broker and the relay.
    std::atexit(stopPaths);
    if (profile)
        return profileInstructions(argc > 2 ? strtoull(argv[2], nullptr, 10) : kCallgrindPosts);
    if (!gBroker.start()) {
        fprintf(stderr, "brokerd did not come up (%s)\n", BROKERD_PATH);
        return 1;
    }
    if (!gRelay.start()) {
        fprintf(stderr, "relay did not come up\n");
        return 1;
    }
    registerCases();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printSummary();
    return 0;
}

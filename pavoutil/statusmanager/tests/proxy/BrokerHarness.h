#pragma once

// Real processes for the proxy tests: brokerd, and peers that talk to the
// test over pipes. The broker's ports are fixed, so each test moves into a
// network namespace of its own first (each ctest entry is its own process);
// the broker and the peers started afterwards live there with it.

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "pavotest/ForkEndingWithTest.h"

namespace broker_harness {

// Generous: the test build runs sanitized and ctest runs many tests at once.
constexpr int kWaitMs = 30000;

typedef std::chrono::steady_clock Clock;

inline int msSince(Clock::time_point start)
{
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Moves the calling thread, and the threads and processes it starts from
// then on, into a network namespace of its own with the loopback interface
// up. Threads started before stay where they were.
inline bool enterOwnNetwork(std::string& why)
{
    if (unshare(CLONE_NEWNET) != 0) {
        why = std::string("unshare(CLONE_NEWNET): ") + strerror(errno);
        return false;
    }
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct ifreq request;
    memset(&request, 0, sizeof request);
    strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP | IFF_RUNNING;
    up = up && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    if (!up)
        why = std::string("loopback up: ") + strerror(errno);
    if (fd >= 0)
        close(fd);
    return up;
}

// Enters a network namespace of the process's own the first time it is
// asked; later calls give the first one's answer. What outlives a test
// stays in the namespace it was made in: the status proxy's sockets (it is
// never destroyed) and the threads started before the next test. A second
// namespace would leave them behind, talking to a broker that is gone,
// when the binary runs several tests (or one test repeatedly) in one
// process. Each test's broker stops before the next one binds the same
// ports, and the proxy reaches the new one by itself.
inline bool enterProcessNetwork(std::string& why)
{
    static bool entered = false;
    static std::string firstWhy;
    if (!entered && firstWhy.empty())
        entered = enterOwnNetwork(firstWhy);
    why = firstWhy;
    return entered;
}

// Sends probe 0, 1, 2, ... a pause apart until `heardWithin(ms)` tells, in
// at most ms, that one of them came back: the first ones are lost while a
// subscription or a reconnection to a new broker is on its way. Any probe
// will do, however late: waiting for the newest alone would ask every trip
// to be quicker than the pause, which a loaded machine does not promise.
inline bool probeUntilHeard(const std::function<void(int)>& send, const std::function<bool(int)>& heardWithin,
                            int timeoutMs = kWaitMs)
{
    const int pauseMs = 100;
    const Clock::time_point start = Clock::now();
    for (int probe = 0;; ++probe) {
        send(probe);
        if (heardWithin(pauseMs))
            return true;
        if (msSince(start) >= timeoutMs)
            return false;
    }
}

inline std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A fresh folder, removed with everything in it afterwards.
class TempRoot
{
public:
    TempRoot()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "proxytest.XXXXXX").string();
        if (mkdtemp(pattern.data()))
            mPath = pattern;
    }
    ~TempRoot()
    {
        std::error_code ignored;
        if (!mPath.empty())
            std::filesystem::remove_all(mPath, ignored);
    }
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;

    const std::string& path() const { return mPath; }

private:
    std::string mPath;
};

// A child process running a program with its own box root. Its standard
// error goes to a log file; with `talk`, its standard input and output are
// pipes to the test, read line by line. It is killed when the thread that
// started it ends, even by a time-out's SIGKILL.
class Child
{
public:
    Child() = default;
    ~Child() { kill(SIGKILL); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool start(const std::vector<std::string>& argv, const std::string& boxRoot,
               const std::string& logPath, bool talk)
    {
        int in[2] = {-1, -1};
        int out[2] = {-1, -1};
        if (talk && (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0))
            return false;
        mLogPath = logPath;
        mPid = pavo_test::forkEndingWithTest();
        if (mPid == 0) {
            // The child's signals as a terminal gives them, whatever the
            // test program was started from: a background job of a shell
            // script starts with SIGINT and SIGQUIT ignored, which a script
            // that the test stops with SIGINT would inherit and could not
            // trap; and a signal this thread blocks would stay blocked in
            // the program it runs.
            signal(SIGINT, SIG_DFL);
            signal(SIGQUIT, SIG_DFL);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            setenv("PAVO_BOX_ROOT", boxRoot.c_str(), 1);
            const struct rlimit noCore = {0, 0};
            setrlimit(RLIMIT_CORE, &noCore);
            const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (log >= 0)
                dup2(log, STDERR_FILENO);
            if (talk) {
                dup2(in[0], STDIN_FILENO);
                dup2(out[1], STDOUT_FILENO);
            } else if (log >= 0) {
                dup2(log, STDOUT_FILENO);
            }
            std::vector<char*> args;
            for (const std::string& arg : argv)
                args.push_back(const_cast<char*>(arg.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        if (talk) {
            close(in[0]);
            close(out[1]);
            mIn = in[1];
            mOut = out[0];
        }
        return mPid > 0;
    }

    // Sends one line to the child's standard input; false when the child has
    // closed it, which fails the test's check of the send: a peer that ended
    // early must not end the whole test program by SIGPIPE before its
    // failure and logs are reported.
    bool send(const std::string& line)
    {
        const std::string text = line + "\n";
        sigset_t pipeSignal;
        sigset_t before;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, &before);
        const ssize_t written = write(mIn, text.data(), text.size());
        if (written < 0 && errno == EPIPE) {
            // The signal that write left pending on this thread is taken
            // here, so it is not delivered once the mask is restored.
            const struct timespec now = {0, 0};
            sigtimedwait(&pipeSignal, nullptr, &now);
        }
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        return written == static_cast<ssize_t>(text.size());
    }

    // Reads lines until one satisfies `match` (returned through `line`), or
    // the time is up. Every line read is kept in lines().
    bool waitFor(const std::function<bool(const std::string&)>& match, std::string* line = nullptr,
                 int timeoutMs = kWaitMs)
    {
        const Clock::time_point start = Clock::now();
        for (;;) {
            while (mNext < mLines.size()) {
                const std::string& candidate = mLines[mNext++];
                if (match(candidate)) {
                    if (line)
                        *line = candidate;
                    return true;
                }
            }
            const int left = timeoutMs - msSince(start);
            if (left <= 0 || !readMore(left))
                return false;
        }
    }

    bool waitForLine(const std::string& exact, int timeoutMs = kWaitMs)
    {
        return waitFor([&](const std::string& l) { return l == exact; }, nullptr, timeoutMs);
    }
    bool waitForPrefix(const std::string& prefix, std::string* line = nullptr,
                       int timeoutMs = kWaitMs)
    {
        return waitFor([&](const std::string& l) { return l.rfind(prefix, 0) == 0; }, line,
                       timeoutMs);
    }

    // The lines read so far and not yet passed by a wait.
    std::vector<std::string> unread() const
    {
        return std::vector<std::string>(mLines.begin() + mNext, mLines.end());
    }
    const std::vector<std::string>& lines() const { return mLines; }
    std::string log() const { return readFile(mLogPath); }
    bool running() const { return mPid > 0; }
    pid_t pid() const { return mPid; }

    // Waits for the child to end by itself and reaps it; its wait status, or
    // -1 when it is still running after the time (it then keeps running).
    int waitExit(int timeoutMs = kWaitMs)
    {
        if (mPid <= 0)
            return -1;
        const int pidFd = static_cast<int>(syscall(SYS_pidfd_open, mPid, 0));
        if (pidFd < 0)
            return -1;
        struct pollfd item = {pidFd, POLLIN, 0};
        const Clock::time_point start = Clock::now();
        int ready;
        do {
            ready = poll(&item, 1, std::max(0, timeoutMs - msSince(start)));
        } while (ready < 0 && errno == EINTR);
        close(pidFd);
        if (ready != 1)
            return -1;
        int status = 0;
        waitpid(mPid, &status, 0);
        mPid = -1;
        return status;
    }

    // Sends the signal and reaps the child; its wait status, or -1.
    int kill(int signal)
    {
        if (mIn >= 0) {
            close(mIn);
            mIn = -1;
        }
        if (mOut >= 0) {
            close(mOut);
            mOut = -1;
        }
        if (mPid <= 0)
            return -1;
        ::kill(mPid, signal);
        int status = 0;
        waitpid(mPid, &status, 0);
        mPid = -1;
        return status;
    }

private:
    // Appends the complete lines that arrive within the time; false when
    // nothing more can arrive.
    bool readMore(int timeoutMs)
    {
        struct pollfd item = {mOut, POLLIN, 0};
        const int ready = poll(&item, 1, timeoutMs);
        if (ready < 0 && errno == EINTR)
            return true;
        if (ready <= 0)
            return false;
        char buffer[4096];
        const ssize_t n = read(mOut, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        mPartial.append(buffer, static_cast<size_t>(n));
        size_t end;
        while ((end = mPartial.find('\n')) != std::string::npos) {
            mLines.push_back(mPartial.substr(0, end));
            mPartial.erase(0, end + 1);
        }
        return true;
    }

    pid_t mPid = -1;
    int mIn = -1;
    int mOut = -1;
    std::string mLogPath;
    std::string mPartial;
    std::vector<std::string> mLines;
    size_t mNext = 0;
};

// brokerd in the current namespace, with its own box root: its settings
// file lives in that root's storage folder.
class Broker
{
public:
    explicit Broker(const std::string& root) : mRoot(root) {}

    bool start()
    {
        std::filesystem::create_directories(mRoot + "/media/storage");
        return mChild.start({BROKERD_PATH}, mRoot, mRoot + "/brokerd.log", false);
    }
    void crash() { mChild.kill(SIGKILL); }
    pid_t pid() const { return mChild.pid(); }
    int stop() { return mChild.kill(SIGTERM); }
    std::string log() const { return mChild.log(); }
    std::string settingsFile() const { return readFile(mRoot + "/media/storage/settings3.txt"); }

private:
    std::string mRoot;
    Child mChild;
};

// The broker's request port, held: the connection a client makes is taken
// at once, as the system takes it for a broker however loaded, but nothing
// is said on it from the broker's side until the test lets it. Then the
// port is given up, the broker comes up on it (bringUp) and, once hold()
// returns, the held connection is carried to it, both ways, until the end.
// All of that runs on a thread of its own, as the test's thread may be the
// client that waits. The thread lasts as long as the port, as does a Child
// that bringUp starts there.
class HeldRequestPort
{
public:
    static constexpr uint16_t kPort = 5555;   // the broker's request port

    HeldRequestPort(std::function<bool()> bringUp, std::function<void()> hold)
        : mBringUp(std::move(bringUp)), mHold(std::move(hold))
    {
        mListener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        setsockopt(mListener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        const sockaddr_in address = loopback();
        mListening = bind(mListener, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                     listen(mListener, 4) == 0;
        mThread = std::thread([this] {
            run();
            std::unique_lock<std::mutex> lock(mMutex);
            mStopped.wait(lock, [this] { return mStop.load(); });
        });
    }
    ~HeldRequestPort()
    {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mStop = true;
        }
        mStopped.notify_all();
        mThread.join();
        for (int fd : {mListener, mClient, mBroker})
            if (fd >= 0)
                close(fd);
    }

    bool listening() const { return mListening; }
    // Whether a connection was taken, and carried to the broker.
    bool taken() const { return mTaken; }
    bool carried() const { return mCarried; }

private:
    static sockaddr_in loopback()
    {
        sockaddr_in address;
        memset(&address, 0, sizeof address);
        address.sin_family = AF_INET;
        address.sin_port = htons(kPort);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }

    // Waits for fd to be readable, in pauses short enough that the end of
    // the test is noticed; false at the end or after kWaitMs.
    bool readable(int fd)
    {
        const Clock::time_point start = Clock::now();
        while (!mStop && msSince(start) < kWaitMs) {
            pollfd item = {fd, POLLIN, 0};
            if (poll(&item, 1, 50) > 0)
                return true;
        }
        return false;
    }

    void run()
    {
        if (!mListening || !readable(mListener))
            return;
        mClient = accept4(mListener, nullptr, nullptr, SOCK_CLOEXEC);
        mTaken = mClient >= 0;
        close(mListener);   // the broker binds the port next
        mListener = -1;
        if (!mTaken || !mBringUp())
            return;
        mHold();
        const Clock::time_point start = Clock::now();
        while (!mStop && msSince(start) < kWaitMs) {
            mBroker = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const sockaddr_in address = loopback();
            if (connect(mBroker, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
                break;
            close(mBroker);   // not bound yet
            mBroker = -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (mBroker < 0)
            return;
        mCarried = true;
        char buffer[65536];
        while (!mStop) {
            pollfd items[2] = {{mClient, POLLIN, 0}, {mBroker, POLLIN, 0}};
            if (poll(items, 2, 50) <= 0)
                continue;
            for (int i = 0; i < 2; ++i) {
                if (!(items[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                const ssize_t got = read(items[i].fd, buffer, sizeof buffer);
                if (got <= 0 || !writeAll(items[1 - i].fd, buffer, static_cast<size_t>(got)))
                    return;   // one end went: the other sees its end when the port ends
            }
        }
    }

    static bool writeAll(int fd, const char* data, size_t size)
    {
        while (size > 0) {
            const ssize_t written = write(fd, data, size);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return false;
            data += written;
            size -= static_cast<size_t>(written);
        }
        return true;
    }

    const std::function<bool()> mBringUp;
    const std::function<void()> mHold;
    int mListener = -1;
    int mClient = -1;
    int mBroker = -1;
    bool mListening = false;
    std::atomic<bool> mTaken{false};
    std::atomic<bool> mCarried{false};
    std::atomic<bool> mStop{false};
    std::mutex mMutex;
    std::condition_variable mStopped;
    std::thread mThread;   // last: started once the rest stands
};

} // namespace broker_harness

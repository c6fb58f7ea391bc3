#pragma once

// Peers and a provider for the session tests: the test remote-UI server
// driven through its control FIFO with its JSON log read back, a raw TCP peer
// for first frames that no well-behaved server sends, and a provider that
// echoes plain commands and consumes data as it comes, recording every call.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Command.h"
#include "Data.h"
#include "DataChannel.h"
#include "DataReader.h"
#include "Parser.h"
#include "ProviderInvoker.h"
#include "RuiErrorCodes.h"
#include "Session.h"
#include "kz/EventAgent.h"
#include "kz/EventDispatcher.h"
#include "kz/SmartPtr.h"
#include "pavotest/ForkEndingWithTest.h"

namespace rui_test {

// Generous: the test build runs sanitized and ctest runs tests side by side.
constexpr int kWaitMs = 30000;

typedef std::chrono::steady_clock Clock;

inline long long msSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Waits until `done` holds, looking again whenever `changed` is notified.
inline bool waitUntil(std::mutex& mutex, std::condition_variable& changed, const std::function<bool()>& done,
                      int timeoutMs = kWaitMs)
{
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), done);
}

// Runs nothing on a dispatcher's thread and returns once it has: whatever
// that thread was doing before is done.
inline void passThrough(Tolvane::IEventDispatcher* dispatcher)
{
    struct Nothing {
        void run() {}
    } nothing;
    (new Tolvane::SyncEventAgent0<Nothing>(&nothing, &Nothing::run))->send(dispatcher);
}

// Whether the data channel's socket is inside a payload, looked at on
// `owner`: the session's selector, which reads a header, while waiting for
// one to come; the informer's thread, which ends it, while waiting for it
// to go, so that what that thread was doing before is done too.
inline bool holdsPayload(Tolvane::IEventDispatcher* owner, pavo_rui::DataChannel* channel)
{
    struct Look {
        pavo_rui::DataChannel* channel;
        bool holds;
        void run() { holds = channel->inPayload(); }
    } look{channel, false};
    (new Tolvane::SyncEventAgent0<Look>(&look, &Look::run))->send(owner);
    return look.holds;
}

// How long a DispatchGate holds its thread at most: far past any bound a
// test waits for, so a gate gives way only when its step has been too slow.
constexpr int kGateMs = 10 * kWaitMs;

// Holds a dispatch thread until opened, and opens on every way out of a
// test, so the thread is never left waiting. It stays shut until then, as
// long as the step takes: one that gave way by itself (gaveWay) tells of a
// step too slow for it, not of a fault of what the step tests.
class DispatchGate
{
public:
    explicit DispatchGate(Tolvane::IEventDispatcher* thread) : mThread(thread), mOpened(mGate.get_future().share())
    {
        (new Tolvane::AsyncEventAgent0<DispatchGate>(this, &DispatchGate::wait))->send(thread);
    }
    ~DispatchGate()
    {
        open();
        passThrough(mThread);   // the wait is over before the gate goes
    }
    void open()
    {
        if (!mDone)
            mGate.set_value();
        mDone = true;
    }
    // The thread has reached the gate: whatever was queued before it has run.
    bool waitHolding(int timeoutMs = kWaitMs)
    {
        return mHolding.wait_for(std::chrono::milliseconds(timeoutMs)) == std::future_status::ready;
    }
    // It let its thread go by itself, before it was opened (after kGateMs).
    bool gaveWay() const { return mGaveWay; }

private:
    void wait()
    {
        mReached.set_value();
        if (mOpened.wait_for(std::chrono::milliseconds(kGateMs)) != std::future_status::ready)
            mGaveWay = true;
    }

    Tolvane::IEventDispatcher* mThread;
    std::promise<void> mGate;
    std::shared_future<void> mOpened;
    std::promise<void> mReached;
    std::shared_future<void> mHolding = mReached.get_future().share();
    bool mDone = false;
    std::atomic<bool> mGaveWay{false};
};

// The test remote-UI server in a child process.
class TestServer
{
public:
    ~TestServer() { stop(); }

    // Starts it with a scenario (a JSON object) in `dir`; false when it does
    // not come up.
    bool start(const std::string& dir, const std::string& scenario)
    {
        {
            std::lock_guard<std::mutex> guard(mMutex);
            mLines.clear();
            mEnded = false;
            mCommandSeen = 0;
        }
        const std::string scenarioPath = dir + "/scenario.json";
        std::ofstream(scenarioPath) << scenario;
        mFifo = dir + "/control";
        if (mkfifo(mFifo.c_str(), 0600) != 0)
            return false;
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0)
            return false;
        mPid = pavo_test::forkEndingWithTest();
        if (mPid == 0) {
            dup2(out[1], 1);
            const int err = open((dir + "/server.err").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (err >= 0)
                dup2(err, 2);
            execlp("python3", "python3", RUI_TEST_SERVER, "--scenario", scenarioPath.c_str(), "--control",
                   mFifo.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        mOut = out[0];
        mReader = std::thread([this] { readLog(); });
        std::string ready;
        if (!waitFor({"\"event\": \"ready\""}, kWaitMs, &ready))
            return false;
        const size_t at = ready.find("\"port\": ");
        mPort = at == std::string::npos ? -1 : atoi(ready.c_str() + at + 8);
        mControl = open(mFifo.c_str(), O_WRONLY | O_CLOEXEC);
        return mPort > 0 && mControl >= 0;
    }

    int port() const { return mPort; }

    // Runs one command line and waits for the server to report it done.
    bool run(const std::string& line)
    {
        const std::string text = line + "\n";
        if (write(mControl, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            return false;
        std::string done;
        const bool ok = waitFor({"\"event\": \"command\"", "\"line\": \"" + line + "\""}, kWaitMs, &done, &mCommandSeen);
        EXPECT_NE(std::string::npos, done.find("\"ok\": true")) << line << ": " << done;
        return ok && done.find("\"ok\": true") != std::string::npos;
    }

    // Waits for a log line, after `*from` (when given: moved past the match),
    // that holds every part.
    bool waitFor(const std::vector<std::string>& parts, int timeoutMs = kWaitMs, std::string* line = nullptr,
                 size_t* from = nullptr)
    {
        std::unique_lock<std::mutex> lock(mMutex);
        const size_t start = from ? *from : 0;
        bool found = false;
        mChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            for (size_t i = start; i < mLines.size(); ++i) {
                bool all = true;
                for (const std::string& part : parts)
                    all = all && mLines[i].find(part) != std::string::npos;
                if (all) {
                    if (line)
                        *line = mLines[i];
                    if (from)
                        *from = i + 1;
                    found = true;
                    return true;
                }
            }
            return mEnded;
        });
        return found;
    }

    // The log lines holding every part.
    std::vector<std::string> matching(const std::vector<std::string>& parts)
    {
        std::lock_guard<std::mutex> guard(mMutex);
        std::vector<std::string> found;
        for (const std::string& line : mLines) {
            bool all = true;
            for (const std::string& part : parts)
                all = all && line.find(part) != std::string::npos;
            if (all)
                found.push_back(line);
        }
        return found;
    }

    std::string log()
    {
        std::lock_guard<std::mutex> guard(mMutex);
        std::string text;
        for (const std::string& line : mLines)
            text += line + "\n";
        return text;
    }

    void stop()
    {
        if (mControl >= 0) {
            close(mControl);
            mControl = -1;
        }
        if (mPid > 0) {
            kill(mPid, SIGTERM);
            waitpid(mPid, nullptr, 0);
            mPid = -1;
        }
        if (mReader.joinable())
            mReader.join();
        if (mOut >= 0) {
            close(mOut);
            mOut = -1;
        }
    }

private:
    void readLog()
    {
        std::string partial;
        char buffer[4096];
        for (;;) {
            const ssize_t n = read(mOut, buffer, sizeof(buffer));
            if (n <= 0)
                break;
            partial.append(buffer, static_cast<size_t>(n));
            size_t end;
            std::lock_guard<std::mutex> guard(mMutex);
            while ((end = partial.find('\n')) != std::string::npos) {
                mLines.push_back(partial.substr(0, end));
                partial.erase(0, end + 1);
            }
            mChanged.notify_all();
        }
        std::lock_guard<std::mutex> guard(mMutex);
        mEnded = true;
        mChanged.notify_all();
    }

    pid_t mPid = -1;
    int mOut = -1;
    int mControl = -1;
    int mPort = -1;
    std::string mFifo;
    std::thread mReader;
    std::mutex mMutex;
    std::condition_variable mChanged;
    std::vector<std::string> mLines;
    size_t mCommandSeen = 0;
    bool mEnded = false;
};

// A plain TCP connection to a port on loopback, for bytes no server of ours
// would send.
class RawPeer
{
public:
    ~RawPeer()
    {
        if (mFd >= 0)
            close(mFd);
    }

    // Closes the connection with a reset, as a peer that aborts it: the
    // other side hears of it at once, whatever of ours it has not read yet.
    void abort()
    {
        const linger now{1, 0};
        setsockopt(mFd, SOL_SOCKET, SO_LINGER, &now, sizeof(now));
        close(mFd);
        mFd = -1;
    }

    // `narrow`: a small receive window and segments of an Ethernet's size, so
    // that what the session writes and we leave unread soon waits in the
    // session rather than in loopback's large kernel buffers.
    bool connectTo(int port, const char* from = "127.0.0.1", bool narrow = false)
    {
        mFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (narrow) {
            const int window = 4096;
            const int segment = 1460;
            setsockopt(mFd, SOL_SOCKET, SO_RCVBUF, &window, sizeof(window));
            setsockopt(mFd, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof(segment));
        }
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, from, &local.sin_addr);
        sockaddr_in remote{};
        remote.sin_family = AF_INET;
        remote.sin_port = htons(static_cast<uint16_t>(port));
        remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int one = 1;
        setsockopt(mFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        return bind(mFd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) == 0 &&
               ::connect(mFd, reinterpret_cast<sockaddr*>(&remote), sizeof(remote)) == 0;
    }

    // The next connection to `listener`, a socket of the test's own (the
    // test plays the server that the client connects to).
    bool acceptFrom(int listener, int timeoutMs = kWaitMs)
    {
        pollfd ready{listener, POLLIN, 0};
        if (poll(&ready, 1, timeoutMs) != 1)
            return false;
        mFd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        return mFd >= 0;
    }

    // All of it, or false (the session may have closed on us).
    bool send(const std::string& bytes)
    {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(mFd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

    // The next command frame (up to its '>'); empty when the connection ends
    // or nothing comes within the bound.
    std::string readFrame(int timeoutMs = kWaitMs)
    {
        const Clock::time_point start = Clock::now();
        for (;;) {
            const size_t end = mIn.find('>');
            if (end != std::string::npos) {
                std::string frame = mIn.substr(0, end + 1);
                mIn.erase(0, end + 1);
                return frame;
            }
            const long long left = timeoutMs - msSince(start);
            if (left <= 0)
                return std::string();
            pollfd ready{mFd, POLLIN, 0};
            if (poll(&ready, 1, int(std::min<long long>(left, 100))) != 1)
                continue;
            char buffer[65536];
            const ssize_t n = recv(mFd, buffer, sizeof(buffer), 0);
            if (n <= 0)
                return std::string();
            mIn.append(buffer, static_cast<size_t>(n));
        }
    }

    // The next `count` bytes; fewer when the connection ends or no byte comes
    // for `idleMs`. The bound is on a stall, not on the whole read: a large
    // frame through a narrow window takes as long as a busy machine makes it
    // take, and only one that stops coming is a failure.
    std::string readBytes(size_t count, int idleMs = kWaitMs)
    {
        Clock::time_point progress = Clock::now();
        while (mIn.size() < count && msSince(progress) < idleMs) {
            pollfd ready{mFd, POLLIN, 0};
            if (poll(&ready, 1, 100) != 1)
                continue;
            const size_t want = std::min<size_t>(count - mIn.size(), 1 << 20);
            const size_t held = mIn.size();
            mIn.resize(held + want);
            const ssize_t n = recv(mFd, &mIn[held], want, 0);
            mIn.resize(held + (n > 0 ? size_t(n) : 0));
            if (n <= 0)
                break;
            progress = Clock::now();
        }
        std::string bytes = mIn.substr(0, std::min(count, mIn.size()));
        mIn.erase(0, bytes.size());
        return bytes;
    }

    // True when the session closes the connection (after any bytes still
    // coming) within the bound.
    bool closedWithin(int timeoutMs = kWaitMs)
    {
        const Clock::time_point start = Clock::now();
        char buffer[4096];
        while (msSince(start) < timeoutMs) {
            pollfd ready{mFd, POLLIN, 0};
            if (poll(&ready, 1, 100) != 1)
                continue;
            const ssize_t n = recv(mFd, buffer, sizeof(buffer), 0);
            if (n <= 0)
                return true;
        }
        return false;
    }

    int fd() const { return mFd; }

private:
    int mFd = -1;
    std::string mIn;   // read, not yet returned
};

// Sends a peer's bytes on a thread of its own, in order, so that a payload
// the session leaves unread in its socket holds up that thread, not the test.
class BackgroundSender
{
public:
    explicit BackgroundSender(RawPeer& peer) : mPeer(peer), mThread([this] { run(); }) {}
    ~BackgroundSender()
    {
        {
            std::lock_guard<std::mutex> guard(mMutex);
            mStopping = true;
            mQueue.clear();
            if (mSending)
                shutdown(mPeer.fd(), SHUT_RDWR);   // a send nobody will take ends now
            mChanged.notify_all();
        }
        mThread.join();
    }

    void send(std::string bytes)
    {
        std::lock_guard<std::mutex> guard(mMutex);
        mQueue.push_back(std::move(bytes));
        mChanged.notify_all();
    }

    // Everything given so far has gone into the socket; false when a send
    // failed or the bound passed.
    bool waitSent(int timeoutMs = kWaitMs)
    {
        return waitUntil(mMutex, mChanged, [this] { return mQueue.empty() && !mSending; }, timeoutMs) && !mFailed;
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> lock(mMutex);
        for (;;) {
            mChanged.wait(lock, [this] { return mStopping || !mQueue.empty(); });
            if (mStopping)
                return;
            const std::string bytes = std::move(mQueue.front());
            mQueue.pop_front();
            mSending = true;
            lock.unlock();
            const bool sent = mPeer.send(bytes);
            lock.lock();
            mSending = false;
            mFailed = mFailed || !sent;
            mChanged.notify_all();
        }
    }

    RawPeer& mPeer;
    std::mutex mMutex;
    std::condition_variable mChanged;
    std::deque<std::string> mQueue;
    bool mSending = false;
    bool mFailed = false;
    bool mStopping = false;
    std::thread mThread;   // last: it starts with everything above in place
};

// The next data frame on a peer, or what came of it when the connection
// ended or no byte came for `idleMs`: its name, token and payload, and
// whether its trailer was there.
struct ReadFrame {
    std::string name;
    uint32_t token = 0;
    std::string payload;
    bool whole = false;
};

inline ReadFrame readDataFrame(RawPeer& peer, int idleMs)
{
    ReadFrame frame;
    std::string header = peer.readBytes(4, idleMs);
    if (header.size() < 4)
        return frame;
    header += peer.readBytes(size_t(std::max(0, atoi(header.c_str()) - 4)), idleMs);
    const pavo_rui::DataFrame parsed =
        pavo_rui::Parser::parseDataFrame(reinterpret_cast<const uint8_t*>(header.c_str()));
    frame.name = parsed.name;
    frame.token = parsed.token;
    frame.payload = peer.readBytes(parsed.length, idleMs);
    frame.whole = frame.payload.size() == parsed.length && peer.readBytes(2, idleMs) == "\r\n";
    return frame;
}

// A socket listening on loopback whose connections get RawPeer's narrow
// window; -1 when it cannot. `port` gets its port.
inline int listenNarrow(int& port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int window = 4096;
    const int segment = 1460;
    // Set on the listening socket, so that the window is narrow from the
    // handshake on.
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &window, sizeof(window));
    setsockopt(fd, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof(segment));
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(local);
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 || ::listen(fd, 1) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        close(fd);
        return -1;
    }
    port = ntohs(local.sin_port);
    return fd;
}

// "Echo" answers at once; "Draw", "Write" and "Play" take data and answer
// once their payload is complete, reading only what has arrived (a handler
// never blocks the dispatch thread; a Write reads scattered, as the real one
// does), and keep a digest of it. "Throw", and a data command with throw=1
// once its data comes, throw as an allocation that failed would; one with
// throw=runtime_error or throw=out_of_range throws that, with a text of its
// own, once part of its frame has been read. "Fetch" answers
// with a data frame of "size" bytes on its data channel. Every call is
// recorded as text.
//
// A data command's state lives as a real provider's does: from its first
// call with data until it is done or told that it ended without
// (handleCommandError), and no longer. It holds its command, so no later
// command made at the same address can take it over: a command the
// informer forgets to tell of its end leaves its state behind
// (heldState), where a provider keying by address alone would hand it to
// that later command.
class TestProvider
{
public:
    explicit TestProvider(pavo_rui::Session* session)
        : mSession(session), mEcho(this, &TestProvider::echo), mDraw(this, &TestProvider::data),
          mWrite(this, &TestProvider::data), mPlay(this, &TestProvider::data), mThrow(this, &TestProvider::fail),
          mFetch(this, &TestProvider::fetch)
    {
        session->registerProvider(&mEcho, "Echo");
        session->registerProvider(&mFetch, "Fetch");
        session->registerProvider(&mThrow, "Throw");
        session->registerProvider(&mDraw, "Draw");
        session->registerProvider(&mWrite, "Write");
        session->registerProvider(&mPlay, "Play");
    }
    ~TestProvider()
    {
        mSession->unregisterProvider(&mEcho);
        mSession->unregisterProvider(&mDraw);
        mSession->unregisterProvider(&mWrite);
        mSession->unregisterProvider(&mPlay);
        mSession->unregisterProvider(&mThrow);
        mSession->unregisterProvider(&mFetch);
    }

    bool fetch(pavo_rui::Command* command, pavo_rui::Command* response, pavo_rui::Channel*,
               pavo_rui::DataChannel* channel)
    {
        if (!response)
            return false;
        const uint32_t size = uint32_t(std::stoul(command->getAttribute("size")));
        Tolvane::SmartPtr<pavo_rui::Data> data =
            new pavo_rui::Data("PixelData", size, uint32_t(command->getToken()));
        memset(data->getPayload(), 0x5A, size);
        const bool sent = channel && channel->send(data) == 0;
        response->setAttribute(pavo_rui::kErrCode_Attribute,
                               sent ? pavo_rui::kSuccess_ErrCode : pavo_rui::kInternal_ErrCode);
        return true;
    }

    bool fail(pavo_rui::Command*, pavo_rui::Command*) { throw std::bad_alloc(); }

    // Runs in every Echo before it answers, on the dispatch thread: a
    // handler as slow as the test makes it.
    void onEcho(const std::function<void()>& hook)
    {
        std::lock_guard<std::mutex> guard(mMutex);
        mOnEcho = hook;
    }

    bool echo(pavo_rui::Command* command, pavo_rui::Command* response)
    {
        std::function<void()> hook;
        {
            std::lock_guard<std::mutex> guard(mMutex);
            hook = mOnEcho;
        }
        if (hook)
            hook();
        record("Echo " + command->getAttribute("commandToken"));
        response->setAttribute(pavo_rui::kErrCode_Attribute, pavo_rui::kSuccess_ErrCode);
        return true;
    }

    bool data(pavo_rui::Command* command, pavo_rui::Command* response, pavo_rui::Channel*,
              pavo_rui::DataReader* reader, bool timedOut)
    {
        // "tag" tells apart commands of one name and token.
        const std::string tag = command->getAttribute("tag");
        const std::string what =
            command->getName() + " " + command->getAttribute("commandToken") + (tag.empty() ? "" : " #" + tag);
        if (timedOut) {
            std::lock_guard<std::mutex> guard(mMutex);
            mState.erase(command);
            ++mLives[what].told;
            mCalls.push_back("error " + what);
            mChanged.notify_all();
            return false;
        }
        const std::string throws = command->getAttribute("throw");
        if (throws == "1")
            throw std::bad_alloc();
        // These own their text, made here: it goes with the exception.
        if (throws == "runtime_error" && reader->getCount() > 0)
            throw std::runtime_error(what + " gave up at byte " + std::to_string(reader->getCount()));
        if (throws == "out_of_range" && reader->getCount() > 0)
            throw std::out_of_range(what + " found byte " + std::to_string(reader->getCount()) + " out of range");
        {
            std::lock_guard<std::mutex> guard(mMutex);
            if (mState.emplace(command, State{command, what, kDigestStart}).second)
                mLives[what].started = true;
        }
        // "take": done after that many bytes, leaving the rest of the payload.
        const std::string take = command->getAttribute("take");
        const long long wanted = take.empty() ? -1 : std::stoll(take);
        char buffer[4096];
        int available;
        while ((wanted < 0 || reader->getCount() < wanted) && (available = reader->bytesAvailable()) > 0) {
            if (wanted >= 0)
                available = std::min<int>(available, int(wanted - reader->getCount()));
            const int want = std::min<int>(available, sizeof(buffer));
            int n;
            if (command->getName() == "Write") {
                // A Write reads as the real one does: scattered, from memory
                // first when its payload was set aside.
                struct iovec parts[2] = {{buffer, size_t(want / 2)}, {buffer + want / 2, size_t(want - want / 2)}};
                n = reader->readVector(parts, 2, 0);
            } else {
                n = reader->read(buffer, want);
            }
            if (n <= 0)
                break;
            std::lock_guard<std::mutex> guard(mMutex);
            State& state = mState.at(command);
            state.digest = digestOf(buffer, size_t(n), state.digest);
            mConsumed += n;
            mChanged.notify_all();
        }
        if (reader->getCount() < reader->getLength() && (wanted < 0 || reader->getCount() < wanted))
            return false;   // more to come: offered again when it arrives
        {
            std::lock_guard<std::mutex> guard(mMutex);
            const auto state = mState.find(command);
            mDone[what] = state->second.digest;
            mState.erase(state);
            ++mLives[what].done;
        }
        record("done " + what + " " + std::to_string(reader->getLength()));
        response->setAttribute(pavo_rui::kErrCode_Attribute, pavo_rui::kSuccess_ErrCode);
        return true;
    }

    // FNV-1a, continued from `digest`.
    static constexpr uint64_t kDigestStart = 14695981039346656037ull;
    static uint64_t digestOf(const char* bytes, size_t count, uint64_t digest = kDigestStart)
    {
        for (size_t i = 0; i < count; ++i)
            digest = (digest ^ uint8_t(bytes[i])) * 1099511628211ull;
        return digest;
    }
    // The digest of what the last command of that name and token ("Draw
    // 12") read before it was done; false when none was done.
    bool digestOfDone(const std::string& what, uint64_t& digest)
    {
        std::lock_guard<std::mutex> guard(mMutex);
        const auto found = mDone.find(what);
        if (found == mDone.end())
            return false;
        digest = found->second;
        return true;
    }

    bool waitFor(const std::string& call, int timeoutMs = kWaitMs)
    {
        return waitUntil(mMutex, mChanged, [&] {
            for (const std::string& c : mCalls)
                if (c == call)
                    return true;
            return false;
        }, timeoutMs);
    }
    long long consumed()
    {
        std::lock_guard<std::mutex> guard(mMutex);
        return mConsumed;
    }
    bool waitForConsumed(long long bytes)
    {
        return waitUntil(mMutex, mChanged, [&] { return mConsumed >= bytes; });
    }
    std::vector<std::string> calls()
    {
        std::lock_guard<std::mutex> guard(mMutex);
        return mCalls;
    }

    // What became of the data commands of that name and token ("Draw 12",
    // "Draw 12 #3" with a tag): whether one was handed its data, how many
    // finished it and how many were told that theirs ended without.
    struct Life
    {
        bool started = false;
        int done = 0;
        int told = 0;
    };
    Life lifeOf(const std::string& what)
    {
        std::lock_guard<std::mutex> guard(mMutex);
        const auto found = mLives.find(what);
        return found == mLives.end() ? Life() : found->second;
    }
    // The commands whose state is kept ("Draw 12 #3"): handed their data,
    // neither done nor told of their end.
    std::vector<std::string> heldState()
    {
        std::lock_guard<std::mutex> guard(mMutex);
        std::vector<std::string> held;
        for (const auto& state : mState)
            held.push_back(state.second.what);
        return held;
    }

private:
    void record(const std::string& call)
    {
        std::lock_guard<std::mutex> guard(mMutex);
        mCalls.push_back(call);
        mChanged.notify_all();
    }

    pavo_rui::Session* mSession;
    pavo_rui::ProviderInvoker<TestProvider> mEcho;
    pavo_rui::ProviderChannelAndDataInvoker<TestProvider> mDraw;
    pavo_rui::ProviderChannelAndDataInvoker<TestProvider> mWrite;
    pavo_rui::ProviderChannelAndDataInvoker<TestProvider> mPlay;
    pavo_rui::ProviderInvoker<TestProvider> mThrow;
    pavo_rui::ProviderSendDataInvoker<TestProvider> mFetch;
    std::mutex mMutex;
    std::condition_variable mChanged;
    // A data command's, from its first call with data until it is done or
    // told of its end.
    struct State
    {
        Tolvane::SmartPtr<pavo_rui::Command> command;   // held: its address names no other command meanwhile
        std::string what;
        uint64_t digest;   // of its payload so far
    };
    std::vector<std::string> mCalls;
    std::map<const pavo_rui::Command*, State> mState;
    std::map<std::string, uint64_t> mDone;   // of the last payload of each command done
    std::map<std::string, Life> mLives;
    long long mConsumed = 0;
    std::function<void()> mOnEcho;
};

} // namespace rui_test

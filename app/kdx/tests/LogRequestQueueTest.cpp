// The queue between the web server and the log scripts, seen from the
// client's end of each connection: a stop while a script runs answers 503
// and nothing else, as it does a request waiting behind an answer being
// written (which it cuts); and a request waiting for its turn is let go only
// when its client can no longer read an answer. A flood of refusals is
// logged once per interval, on the test clock, and counted otherwise.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "LogRequestQueue.h"
#include "WebRequest.h"
#include "WebSocket.h"
#include "kz/Clock.h"
#include "kz/Socket.h"
#include "pavotest/Eventually.h"
#include "pavotest/LogCapture.h"

namespace {

using pavo_kdx::LogRequestQueue;

const int kWaitMs = 10000;

// The scripts behind the paths. A run of a gated path waits until its gate
// opens or the runs are cut short, as the log watch's stop ends the scripts;
// a run cut short fails as a stopped script's does, which the service would
// answer 404. A log is served whole with its length.
class Scripts : public LogRequestQueue::Handler
{
public:
    static constexpr int kStoppedScript = -5;

    static std::string answerFor(const std::string& path)
    {
        const std::string body = "the log of " + path + "\n";
        return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }

    void gate(const std::string& path)
    {
        std::lock_guard<std::mutex> lock(mLock);
        mGated.insert(path);
    }
    void open(const std::string& path)
    {
        std::lock_guard<std::mutex> lock(mLock);
        mGated.erase(path);
        mChanged.notify_all();
    }
    void cutShort()
    {
        std::lock_guard<std::mutex> lock(mLock);
        mCut = true;
        mChanged.notify_all();
    }
    bool started(const std::string& path)
    {
        std::lock_guard<std::mutex> lock(mLock);
        return std::find(mStarted.begin(), mStarted.end(), path) != mStarted.end();
    }
    bool waitStarted(const std::string& path)
    {
        std::unique_lock<std::mutex> lock(mLock);
        return mChanged.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] {
            return std::find(mStarted.begin(), mStarted.end(), path) != mStarted.end();
        });
    }

    int refresh(const std::string& path) override
    {
        std::unique_lock<std::mutex> lock(mLock);
        mStarted.push_back(path);
        mChanged.notify_all();
        // Bounded only so that a failed check cannot hang the binary.
        mChanged.wait_for(lock, std::chrono::seconds(60), [&] { return mCut || mGated.count(path) == 0; });
        return mCut ? kStoppedScript : 0;
    }

    // The log of this path is far longer than any socket's buffers: its
    // answer is still being written while its client does not read.
    void makeLong(const std::string& path)
    {
        std::lock_guard<std::mutex> lock(mLock);
        mLong.insert(path);
    }

    void serve(pavo_http::WebSocket* connection, pavo_http::WebRequest* request, int error) override
    {
        const std::string path = request->getPath();
        bool isLong;
        {
            std::lock_guard<std::mutex> lock(mLock);
            isLong = error == 0 && mLong.count(path) != 0;
        }
        if (isLong) {
            const std::string header =
                "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kLongLog) + "\r\n\r\n";
            int written = connection->write(header.data(), static_cast<int>(header.size()));
            const std::vector<char> part(1 << 16, 'x');
            for (long long sent = 0; written > 0 && sent < kLongLog; sent += written)
                written = connection->write(part.data(), static_cast<int>(part.size()));
            return;
        }
        const std::string text = error != 0 ? "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"
                                            : answerFor(path);
        connection->write(text.data(), static_cast<int>(text.size()));
    }

    static constexpr long long kLongLog = 1LL << 30;

private:
    std::mutex mLock;
    std::condition_variable mChanged;
    std::set<std::string> mGated;
    std::vector<std::string> mStarted;
    std::set<std::string> mLong;
    bool mCut = false;
};

// One TCP connection on loopback: the daemon's end as the web server hands
// it to the queue, and the client's end as a plain descriptor.
struct Connection {
    Tolvane::SmartPtr<pavo_http::WebSocket> daemon;
    int client = -1;

    ~Connection()
    {
        if (client >= 0)
            close(client);
    }
    int daemonFd() const { return daemon->getSocket()->getFd(); }
};

class LogRequests : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mListener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(mListener, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ASSERT_EQ(0, bind(mListener, reinterpret_cast<sockaddr*>(&address), sizeof address));
        ASSERT_EQ(0, listen(mListener, 8));
        ASSERT_EQ(0, getsockname(mListener, reinterpret_cast<sockaddr*>(&address), &length));
        mPort = ntohs(address.sin_port);
        mQueue.reset(new LogRequestQueue(mScripts, 1));
    }

    void TearDown() override
    {
        // A run a failed check left at its gate would hold the queue's stop.
        mScripts.cutShort();
        mQueue.reset();
        if (mListener >= 0)
            close(mListener);
    }

    // The daemon's end connects, so the test's end is the one accepted: the
    // two ends of a TCP connection behave alike.
    void connect(Connection& connection)
    {
        std::unique_ptr<Tolvane::Socket> socket(new Tolvane::Socket(true));
        ASSERT_EQ(0, socket->connect(Tolvane::Socket::Address("127.0.0.1", mPort), 5));
        // Connected, the socket is the connection's to close and delete.
        connection.daemon = new pavo_http::WebSocket(new pavo_http::WebRequest(), socket.release());
        connection.client = accept4(mListener, nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(connection.client, 0);
    }

    void ask(Connection& connection, const std::string& path)
    {
        Tolvane::SmartPtr<pavo_http::WebRequest> request(new pavo_http::WebRequest());
        request->setPath(path);
        mQueue->add(connection.daemon, request);
    }

    // All the client reads until the daemon's end closes (or a reset, or the
    // bound).
    static std::string readAll(int fd)
    {
        std::string text;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now()).count();
            pollfd item = {fd, POLLIN, 0};
            if (left <= 0 || poll(&item, 1, static_cast<int>(left)) <= 0)
                return text + "<no end>";
            char buffer[512];
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0)
                return text;
            text.append(buffer, static_cast<size_t>(n));
        }
    }

    // True once the descriptor shows one of these events.
    static bool shows(int fd, short events)
    {
        return pavo_test::eventually([&] {
            pollfd item = {fd, POLLRDHUP, 0};
            return poll(&item, 1, 0) > 0 && (item.revents & events) != 0;
        }, kWaitMs);
    }

    Scripts mScripts;
    std::unique_ptr<LogRequestQueue> mQueue;
    int mListener = -1;
    uint16_t mPort = 0;
};

TEST_F(LogRequests, AStopAnswersTheRunItCutsShort503NotWithTheRunsFailure)
{
    mScripts.gate("/running");
    Connection running, queued;
    ASSERT_NO_FATAL_FAILURE(connect(running));
    ASSERT_NO_FATAL_FAILURE(connect(queued));
    ask(running, "/running");
    ASSERT_TRUE(mScripts.waitStarted("/running"));
    ask(queued, "/queued");   // one worker: this one waits for its turn

    // The scripts are cut short while the stop is under way, and the stop
    // goes on only once the worker has answered: its look at whether the
    // queue is stopping comes as early as it ever can.
    std::string runningAnswer;
    mQueue->stop([&] {
        mScripts.cutShort();
        runningAnswer = readAll(running.client);
    });

    EXPECT_EQ(0u, runningAnswer.find("HTTP/1.1 503")) << runningAnswer;
    const std::string queuedAnswer = readAll(queued.client);
    EXPECT_EQ(0u, queuedAnswer.find("HTTP/1.1 503")) << queuedAnswer;
    for (const std::string& answer : {runningAnswer, queuedAnswer})
        EXPECT_EQ(answer.find("HTTP/"), answer.rfind("HTTP/")) << "more than one answer: " << answer;
    EXPECT_FALSE(mScripts.started("/queued"));
}

TEST_F(LogRequests, AStopCutsTheAnswerBeingWrittenAndRefusesThoseOfItsRunBehindIt503)
{
    pavo_test::LogCapture log;
    mScripts.gate("/long");
    mScripts.makeLong("/long");
    Connection slow, behind;
    ASSERT_NO_FATAL_FAILURE(connect(slow));
    ASSERT_NO_FATAL_FAILURE(connect(behind));
    ask(slow, "/long");
    ASSERT_TRUE(mScripts.waitStarted("/long"));
    ask(behind, "/long");
    ASSERT_TRUE(log.contains("request for [/long] joins the run under way"));

    // The slow client's answer comes first and never ends, for it reads
    // nothing until the stop is over: the other waits behind it.
    mScripts.open("/long");
    ASSERT_TRUE(pavo_test::eventually([&] {
        char start[16];
        return recv(slow.client, start, sizeof start, MSG_PEEK | MSG_DONTWAIT) == sizeof start;
    }, kWaitMs)) << "the slow client's answer never began";
    mQueue->stop();

    const std::string behindAnswer = readAll(behind.client);
    EXPECT_EQ(0u, behindAnswer.find("HTTP/1.1 503")) << behindAnswer;
    EXPECT_EQ(behindAnswer.find("HTTP/"), behindAnswer.rfind("HTTP/")) << "more than one answer: " << behindAnswer;
    const std::string slowAnswer = readAll(slow.client);
    EXPECT_EQ(0u, slowAnswer.find("HTTP/1.1 200 OK\r\n")) << slowAnswer.substr(0, 200);
    EXPECT_LT(slowAnswer.size(), static_cast<size_t>(Scripts::kLongLog)) << "not cut";
    EXPECT_EQ(std::string::npos, slowAnswer.find("HTTP/1.1 503")) << "a second answer after the cut";
}

TEST_F(LogRequests, AWaitingRequestIsLetGoOnlyWhenItsClientCanReadNoAnswer)
{
    struct Case {
        const char* client;
        std::function<void(int&)> leave;   // what the client does while its run waits
        short arrives;                     // what the daemon's end shows once that has arrived
        bool answered;
    };
    const Case cases[] = {
        // Sent its request and shut its sending side, as HTTP/1.0 tools do.
        {"half-closed", [](int& fd) { shutdown(fd, SHUT_WR); }, POLLRDHUP, true},
        {"reset",
         [](int& fd) {
             const linger abort = {1, 0};
             setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
             close(fd);
             fd = -1;
         },
         POLLHUP, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.client);
        const std::string slowPath = std::string("/slow-") + c.client;
        const std::string path = std::string("/") + c.client;
        pavo_test::LogCapture log;
        mScripts.gate(slowPath);
        Connection slow, waiting;
        ASSERT_NO_FATAL_FAILURE(connect(slow));
        ASSERT_NO_FATAL_FAILURE(connect(waiting));
        ask(slow, slowPath);
        ASSERT_TRUE(mScripts.waitStarted(slowPath));
        ask(waiting, path);   // behind the slow run: one worker
        ASSERT_TRUE(log.contains("request for [" + path + "] queues a run"));
        c.leave(waiting.client);
        ASSERT_TRUE(shows(waiting.daemonFd(), c.arrives)) << "the client's move never reached the daemon's end";

        mScripts.open(slowPath);
        EXPECT_EQ(Scripts::answerFor(slowPath), readAll(slow.client));
        if (c.answered) {
            EXPECT_EQ(Scripts::answerFor(path), readAll(waiting.client));
        } else {
            EXPECT_TRUE(pavo_test::eventually(
                [&] { return log.contains("nobody waits for [" + path + "] any more"); }, kWaitMs));
            EXPECT_FALSE(mScripts.started(path));
        }
    }
}

TEST_F(LogRequests, RefusalsAreLoggedOncePerIntervalAndTheRestCounted)
{
    Tolvane::TestClock clock;
    pavo_test::LogCapture log;
    // Room for one request, which waits at its gate: every other is refused.
    mQueue.reset(new LogRequestQueue(mScripts, 1, 1));
    mScripts.gate("/held");
    Connection held;
    ASSERT_NO_FATAL_FAILURE(connect(held));
    ask(held, "/held");
    ASSERT_TRUE(mScripts.waitStarted("/held"));
    const auto refuseOne = [&] {
        Connection refused;
        ASSERT_NO_FATAL_FAILURE(connect(refused));
        ask(refused, "/refused");
        const std::string answer = readAll(refused.client);
        EXPECT_EQ(0u, answer.find("HTTP/1.1 503")) << answer;
    };
    const std::string told = "refusing the request for [/refused] with 503";

    // Every line contains the empty text: these are all the lines logged.
    const size_t before = log.count("");
    for (int i = 0; i < 30; ++i)
        refuseOne();
    clock.advance(LogRequestQueue::kRefusalLogIntervalMs - 1);
    refuseOne();
    EXPECT_EQ(1u, log.count(told));
    EXPECT_EQ(before + 1, log.count("")) << "31 refusals in one interval logged more than one line";

    // The next interval's first refusal tells the count of the last one's
    // before its own line.
    clock.advance(1);
    refuseOne();
    EXPECT_EQ(1u, log.count("refused 30 more requests with 503 in the 10 s after the last one logged"));
    EXPECT_EQ(2u, log.count(told));

    // A stop tells what is counted so far, though the interval goes on.
    refuseOne();
    refuseOne();
    clock.advance(500);
    mScripts.cutShort();
    mQueue->stop();
    EXPECT_EQ(1u, log.count("refused 2 more requests with 503 in the 1 s after the last one logged"));
    EXPECT_EQ(2u, log.count(told));
}

} // namespace

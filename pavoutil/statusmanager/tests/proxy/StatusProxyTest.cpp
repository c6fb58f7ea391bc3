// The status-manager proxy between real processes: brokerd and two peers
// (StatusPeer) that post, read and listen, each test in a network namespace
// of its own.

#include "BrokerHarness.h"
#include "BrokerRequester.h"
#include "MessageFraming.h"
#include "StatusManagerProxy.h"
#include "StatusProtocol.h"

#include "kz/EventAgent.h"
#include "kz/EventDispatcher.h"
#include "kz/Log.h"

#include <gtest/gtest.h>
#include <zmq.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <memory>
#include <string>

#include "pavotest/LogCapture.h"
#include "pavotest/Prerequisite.h"

namespace {

using namespace broker_harness;

class StatusProxy : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string why;
        if (!enterOwnNetwork(why))
            PAVO_MISSING_PREREQUISITE(std::string("no network namespace: ") + why);
        mBroker.reset(new Broker(mRoot.path() + "/broker"));
    }

    void TearDown() override
    {
        if (!HasFailure())
            return;
        for (const auto* peer : {&mA, &mB}) {
            if (!*peer)
                continue;
            std::cerr << "peer output:\n";
            for (const std::string& line : (*peer)->lines())
                std::cerr << "  " << line << "\n";
        }
        if (mBroker)
            std::cerr << "brokerd log:\n" << mBroker->log();
    }

    std::unique_ptr<Child> startPeer(const char* name)
    {
        std::unique_ptr<Child> peer(new Child);
        const std::string root = mRoot.path() + "/" + name;
        std::filesystem::create_directories(root);
        EXPECT_TRUE(peer->start({STATUS_PEER_PATH}, root, root + "/peer.log", true));
        EXPECT_TRUE(peer->waitForLine("starting"));
        return peer;
    }

    // A peer whose posts reach the broker and whose subscription reaches
    // it: posts go out until one of its own comes back.
    std::unique_ptr<Child> readyPeer(const char* name)
    {
        std::unique_ptr<Child> peer = startPeer(name);
        EXPECT_TRUE(peer->waitForLine("ready"));
        const std::string probe = std::string("Probe.") + name;
        peer->send("watch|" + probe);
        EXPECT_TRUE(peer->waitForPrefix("status"));   // the initial callback
        const std::string heard = "status|" + probe + "=";
        EXPECT_TRUE(probeUntilHeard([&](int i) { peer->send("post|" + probe + "|" + std::to_string(i)); },
                                    [&](int waitMs) { return peer->waitForPrefix(heard, nullptr, waitMs); }))
            << name << " never heard its own post";
        return peer;
    }

    TempRoot mRoot;
    std::unique_ptr<Broker> mBroker;
    std::unique_ptr<Child> mA, mB;
};

TEST_F(StatusProxy, PostReachesOnlyTheListenersOfItsKeys)
{
    ASSERT_TRUE(mBroker->start());
    mA = readyPeer("a");
    mB = readyPeer("b");

    mB->send("watch|Media State");
    ASSERT_TRUE(mB->waitForLine("status|Media State=No Media"));   // the broker's default

    // One post of two keys: the listener hears only of its own.
    mA->send("postMany|Media State=Playing|Stream Type=MPEG");
    ASSERT_TRUE(mB->waitForPrefix("status|Media State"));
    mA->send("post|Stream Type|HLS");
    mA->send("post|Media State|Playing");   // unchanged at the broker: nothing to tell
    mA->send("post|Media State|Paused");
    std::string line;
    ASSERT_TRUE(mB->waitForPrefix("status|Media State=Paused", &line));

    std::vector<std::string> heard;
    for (const std::string& l : mB->lines()) {
        if (l.rfind("status|Media State", 0) == 0 || l.find("Stream Type") != std::string::npos)
            heard.push_back(l);
    }
    EXPECT_EQ((std::vector<std::string>{"status|Media State=No Media", "status|Media State=Playing",
                                        "status|Media State=Paused"}),
              heard);

    // The broker keeps what was posted: a read in the other process sees it.
    mB->send("get|Stream Type");
    EXPECT_TRUE(mB->waitForLine("value|Stream Type|HLS"));
    mB->send("get|Never Posted");
    EXPECT_TRUE(mB->waitForLine("value|Never Posted|"));
}

TEST_F(StatusProxy, DelayedEventArrivesAfterItsDelay)
{
    ASSERT_TRUE(mBroker->start());
    mA = readyPeer("a");
    mB = readyPeer("b");
    mB->send("watchEvent|Media State Event");
    ASSERT_TRUE(mB->waitForLine("ok"));
    mB->send("watch|Stream Type");
    ASSERT_TRUE(mB->waitForPrefix("status"));

    const Clock::time_point sent = Clock::now();
    mA->send("event|Media State Event|NO_MEDIA_PRESENT|600");
    mA->send("post|Stream Type|After");
    ASSERT_TRUE(mB->waitForLine("event|Media State Event|NO_MEDIA_PRESENT"));
    EXPECT_GE(msSince(sent), 600);
    // The status posted after it was not held back with it.
    bool statusFirst = false;
    for (const std::string& l : mB->lines()) {
        if (l == "status|Stream Type=After")
            statusFirst = true;
        if (l.rfind("event|", 0) == 0)
            break;
    }
    EXPECT_TRUE(statusFirst);

    // No delay: at once, and an event name is matched exactly.
    mA->send("event|Media State|ignored|0");
    mA->send("event|Media State Event|PLAYING|0");
    ASSERT_TRUE(mB->waitForLine("event|Media State Event|PLAYING"));
    for (const std::string& l : mB->lines())
        EXPECT_EQ(std::string::npos, l.find("ignored")) << l;
}

TEST_F(StatusProxy, ProcessStartedBeforeTheBrokerCompletesWhenItComesUp)
{
    mA = startPeer("a");
    ASSERT_TRUE(mA->waitForLine("log|5|Attempting to connect to brokerd"));
    ASSERT_TRUE(mBroker->start());
    ASSERT_TRUE(mA->waitForLine("ready"));
    EXPECT_NE(mA->lines().end(), std::find(mA->lines().begin(), mA->lines().end(),
                                           "log|5|Connection to brokerd successful"));

    // And it works: its posts come back to its own listener through the broker.
    mA->send("watch|Late Key");
    ASSERT_TRUE(mA->waitForPrefix("status"));
    EXPECT_TRUE(probeUntilHeard([&](int i) { mA->send("post|Late Key|" + std::to_string(i)); },
                                [&](int waitMs) { return mA->waitForPrefix("status|Late Key=", nullptr, waitMs); }))
        << "no notification after a late broker start";
}

TEST_F(StatusProxy, BrokerRestartResumesNotificationsWithBoundedWaits)
{
    ASSERT_TRUE(mBroker->start());
    mA = readyPeer("a");
    mB = readyPeer("b");
    mB->send("watch|Loop Key");
    ASSERT_TRUE(mB->waitForPrefix("status"));

    mA->send("loop|Loop Key|first|20");
    ASSERT_TRUE(mB->waitForPrefix("status|Loop Key=first-3"));

    mBroker->crash();
    mBroker.reset(new Broker(mRoot.path() + "/broker"));
    ASSERT_TRUE(mBroker->start());
    mA->send("tag|second");
    // Only the new broker can tell of values carrying the new tag.
    ASSERT_TRUE(mB->waitForPrefix("status|Loop Key=second-"));

    mA->send("stop");
    std::string report;
    ASSERT_TRUE(mA->waitForPrefix("loop|", &report));
    const std::string longest = report.substr(report.find('|', 5) + 1);
    EXPECT_LE(std::stoi(longest.substr(0, longest.find('|'))),
              BrokerRequester::kDefaultWaitMs + 2000)
        << report;

    // Reads are answered again by the new broker.
    mB->send("get|Loop Key");
    EXPECT_TRUE(mB->waitForPrefix("value|Loop Key|second-"));
}

// A process that posts and ends at once, as a shell tool does, loses nothing:
// its post is not dropped before the broker subscribed, nor left queued
// when the process ends. Each value is new, so each one is announced.
TEST_F(StatusProxy, PostOfAProcessThatEndsAtOnceAlwaysReachesTheBroker)
{
    ASSERT_TRUE(mBroker->start());
    mA = readyPeer("watcher");
    mA->send("watch|Exit Key");
    ASSERT_TRUE(mA->waitForLine("status"));   // the initial callback: no value yet

    // The sanitizers' leak check at the end of a process gives queued posts
    // time to leave; without it the poster ends as soon as the optimised
    // build does.
    const char* sanitizer = getenv("ASAN_OPTIONS");
    const std::string options = std::string("ASAN_OPTIONS=") + (sanitizer ? sanitizer : "") +
                                (sanitizer && *sanitizer ? ":" : "") + "detect_leaks=0";
    for (int round = 0; round < 50; ++round) {
        const std::string value = "round-" + std::to_string(round);
        const std::string root = mRoot.path() + "/poster";
        std::filesystem::create_directories(root);
        Child poster;
        ASSERT_TRUE(poster.start({"/usr/bin/env", options, STATUS_PEER_PATH, "post", "Exit Key", value},
                                 root, root + "/poster.log", false));
        const int status = poster.waitExit();
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "round " << round << ": wait status " << status << "\n" << poster.log();
        ASSERT_TRUE(mA->waitForLine("status|Exit Key=" + value)) << "round " << round << " lost";
    }
}

// In this process: a proxy with no broker at all gives up within its bounds,
// and its end does not wait for a notification that never comes.
TEST_F(StatusProxy, NoBrokerMeansBoundedWaitsAndAPromptEnd)
{
    const Clock::time_point start = Clock::now();
    std::unique_ptr<StatusManagerProxy> proxy(new StatusManagerProxy(200));
    const int connectMs = msSince(start);
    EXPECT_LT(connectMs, BrokerRequester::kDefaultWaitMs);

    const Clock::time_point read = Clock::now();
    EXPECT_EQ("", proxy->getClientInfoValue("Media State"));
    EXPECT_EQ(0u, proxy->getCounterValue("Wifi Error Counter"));
    EXPECT_LE(msSince(read), 2 * BrokerRequester::kDefaultWaitMs + 2000);

    const Clock::time_point end = Clock::now();
    proxy.reset();
    EXPECT_LT(msSince(end), 5000);
}

// A broker that says what the test tells it to: replies from a table, and
// notifications of any shape. Its reply socket (and post socket, when it
// takes posts) is served on a thread of its own; the test publishes.
class ScriptedBroker
{
public:
    enum class Ports {
        // Requests and notifications; no posts are taken.
        NoPosts,
        // Requests and posts at once; notifications only once the first
        // request has come, as from a broker that came up while its
        // client's notify connection waited to try again.
        NotifyLast,
    };

    // replyDelayMs: how long it takes over each reply.
    explicit ScriptedBroker(std::map<std::string, std::string> replies, int replyDelayMs = 0,
                            Ports ports = Ports::NoPosts)
        : mReplies(std::move(replies)), mReplyDelayMs(replyDelayMs), mPorts(ports), mContext(zmq_ctx_new())
    {
        mNotify = zmq_socket(mContext, ZMQ_XPUB);
        const int linger = 0;
        zmq_setsockopt(mNotify, ZMQ_LINGER, &linger, sizeof linger);
        if (mPorts == Ports::NoPosts)
            bindNotify();
        mServer = std::thread([this] { serve(); });
    }
    ~ScriptedBroker()
    {
        mStop = true;
        mServer.join();
        zmq_close(mNotify);
        zmq_ctx_term(mContext);
    }

    // True once a subscriber has subscribed (to everything).
    bool waitForSubscriber()
    {
        std::lock_guard<std::mutex> guard(mNotifyLock);
        const int timeout = kWaitMs;
        zmq_setsockopt(mNotify, ZMQ_RCVTIMEO, &timeout, sizeof timeout);
        char message[8];
        return zmq_recv(mNotify, message, sizeof message, 0) == 1 && message[0] == 1;
    }
    bool publish(const std::string& text)
    {
        std::lock_guard<std::mutex> guard(mNotifyLock);
        return pavo_status::wire::sendMessage(mNotify, text);
    }

private:
    void bindNotify()
    {
        std::lock_guard<std::mutex> guard(mNotifyLock);
        zmq_bind(mNotify, pavo_status::wire::kNotifyBind);
    }

    void serve()
    {
        const int linger = 0;
        void* requests = zmq_socket(mContext, ZMQ_REP);
        zmq_setsockopt(requests, ZMQ_LINGER, &linger, sizeof linger);
        zmq_bind(requests, pavo_status::wire::kStatusRequestBind);
        void* posts = nullptr;
        if (mPorts == Ports::NotifyLast) {
            posts = zmq_socket(mContext, ZMQ_XSUB);
            zmq_setsockopt(posts, ZMQ_LINGER, &linger, sizeof linger);
            zmq_bind(posts, pavo_status::wire::kPostBind);
            const char subscribeAll = 1;
            zmq_send(posts, &subscribeAll, 1, 0);
        }
        bool requested = false;
        while (!mStop) {
            zmq_pollitem_t items[2] = {{requests, 0, ZMQ_POLLIN, 0}, {posts, 0, ZMQ_POLLIN, 0}};
            // A pause, so that the end of the test is noticed.
            if (zmq_poll(items, posts ? 2 : 1, 50) <= 0)
                continue;
            std::string text;
            if ((items[1].revents & ZMQ_POLLIN) &&
                pavo_status::wire::receiveMessage(posts, text, "client", ZMQ_DONTWAIT) !=
                    pavo_status::wire::ReceiveResult::Ok)
                continue;   // posts are read and dropped
            if (!(items[0].revents & ZMQ_POLLIN) ||
                pavo_status::wire::receiveMessage(requests, text, "client", ZMQ_DONTWAIT) !=
                    pavo_status::wire::ReceiveResult::Ok)
                continue;
            if (!requested && mPorts == Ports::NotifyLast)
                bindNotify();
            requested = true;
            const auto it = mReplies.find(text);
            std::this_thread::sleep_for(std::chrono::milliseconds(mReplyDelayMs));
            pavo_status::wire::sendMessage(requests, it == mReplies.end() ? "Error" : it->second);
        }
        zmq_close(requests);
        if (posts)
            zmq_close(posts);
    }

    const std::map<std::string, std::string> mReplies;
    const int mReplyDelayMs;
    const Ports mPorts;
    void* mContext;
    std::mutex mNotifyLock;   // the notify socket: bound by either thread, used by the test's
    void* mNotify;
    std::atomic<bool> mStop{false};
    std::thread mServer;
};

// Records its callbacks as text, on a thread of its own.
class Recorder final : public IStatusUpdateListener
{
public:
    Recorder() : mThread("Recorder") {}
    ~Recorder() override { mThread.shutdown(); }

    void notifyStatusChanged(StatusMap values) override
    {
        std::string line = "status";
        for (const auto& entry : values)
            line += " " + entry.first + "=" + entry.second;
        record(line);
    }
    void notifyEventPosted(std::string name, std::string value) override
    {
        record("event " + name + "=" + value);
    }

    bool waitFor(const std::string& line)
    {
        std::unique_lock<std::mutex> lock(mLock);
        return mChanged.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] {
            return std::find(mCalls.begin(), mCalls.end(), line) != mCalls.end();
        });
    }
    std::vector<std::string> calls()
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mCalls;
    }
    Tolvane::EventThread* dispatcher() { return &mThread; }

private:
    void record(const std::string& line)
    {
        std::lock_guard<std::mutex> guard(mLock);
        mCalls.push_back(line);
        mChanged.notify_all();
    }

    std::mutex mLock;
    std::condition_variable mChanged;
    std::vector<std::string> mCalls;
    Tolvane::EventThread mThread;
};

// Whatever comes from the broker's side, well formed or not, is either
// handed on or logged and dropped; nothing stops the proxy.
TEST(StatusProxyInput, NotificationsAndRepliesOfAnyShape)
{
    std::string why;
    if (!enterOwnNetwork(why))
        PAVO_MISSING_PREREQUISITE(std::string("no network namespace: ") + why);
    ScriptedBroker broker({
        {"Sync", "SyncAck"},
        {"{\"getClientInfo\":\"null\"}", "not json"},
        {"{\"getClientInfoValue\":\"n\"}", "{\"statusValue\":5}"},
        {"{\"getClientInfoValue\":\"list\"}", "[1,2]"},
        {"{\"getClientInfoValues\":[\"a\",\"b\"]}", "{\"a\":\"1\",\"b\":[true]}"},
        {"{\"getCounterValue\":\"c\"}", "12abc"},
        {"{\"incrementCounter\":\"c\"}", "4294967296"},
        {"{\"getTimerElapsed\":\"t\"}", "3999999"},
    });
    pavo_test::LogCapture log;
    const Clock::time_point start = Clock::now();
    std::unique_ptr<StatusManagerProxy> proxy(new StatusManagerProxy(kWaitMs));
    // This broker takes no posts: start-up gives up waiting for its
    // subscription within the bound, says so, and goes on.
    EXPECT_LT(msSince(start), StatusManagerProxy::kPostReadyWaitMs + BrokerRequester::kDefaultWaitMs);
    EXPECT_TRUE(log.contains("brokerd has not subscribed to our posts"));
    ASSERT_TRUE(broker.waitForSubscriber());

    Recorder recorder;
    proxy->registerListener(&recorder, recorder.dispatcher());
    proxy->registerForStatus(&recorder, StatusKeys{"a", "b", "Marker"});
    proxy->registerForEvent(&recorder, EventKeys{"e1", "e2"});
    ASSERT_TRUE(proxy->sync(-1));   // the registrations have run
    ASSERT_TRUE(recorder.waitFor("status"));   // initial values: the reply did not parse

    for (const char* text : {
             "not json",
             "{\"statusUpdate\":[1]}",
             "{\"somethingElse\":{}}",
             "{\"statusUpdate\":{\"a\":1,\"b\":{\"x\":true},\"c\":\"unwatched\"}}",
             "{\"eventUpdate\":{\"e1\":\"1\",\"e2\":\"2\",\"e3\":\"3\"}}",
             "{\"statusUpdate\":{\"a\":\"s\"},\"eventUpdate\":{\"e1\":\"x\"}}",
             "Sync",
             "{\"statusUpdate\":{\"Marker\":\"end\"}}",
         })
        ASSERT_TRUE(broker.publish(text));
    ASSERT_TRUE(recorder.waitFor("status Marker=end"));
    EXPECT_EQ((std::vector<std::string>{"status", "status a=1 b={\"x\":true}", "event e1=1",
                                        "event e2=2", "status a=s", "status Marker=end"}),
              recorder.calls());

    EXPECT_EQ("5", proxy->getClientInfoValue("n"));
    EXPECT_EQ("", proxy->getClientInfoValue("list"));
    EXPECT_EQ((StatusMap{{"a", "1"}, {"b", "[true]"}}), proxy->getClientInfoValues(StatusKeys{"a", "b"}));
    EXPECT_EQ(0u, proxy->getCounterValue("c"));
    EXPECT_EQ(0u, proxy->incrementCounter("c"));   // beyond 32 bits
    EXPECT_EQ(3u, proxy->getTimerElapsedSeconds("t"));
    EXPECT_EQ(0u, proxy->getTimerLastStarted("unknown"));   // answered "Error"

    proxy->unregisterListener(&recorder);
    proxy.reset();
}

// A short connect wait, as a shell tool's, gives up soon only where no
// broker takes the connection: a broker that does, but on a loaded machine
// greets and answers only after that wait has passed, gets the whole wait of
// a request. The connect wait is brokerctl's.
TEST(StatusProxyStart, AShortConnectWaitStillWaitsForTheAnswerOfABrokerThatListens)
{
    std::string why;
    if (!enterOwnNetwork(why))
        PAVO_MISSING_PREREQUISITE(std::string("no network namespace: ") + why);
    const int connectWaitMs = 1000;
    {
        const Clock::time_point start = Clock::now();
        StatusManagerProxy alone(connectWaitMs);
        EXPECT_FALSE(alone.answeredAtStart());
        EXPECT_LT(msSince(start), BrokerRequester::kDefaultWaitMs);
    }
    // The requester tells at level 6 that its request has begun: the
    // broker's side stays silent until the connect wait counted from then
    // has passed, however long the start took.
    pavo_test::LogCapture log;
    ASSERT_GE(logging_set_level("BrokerRequester", 6), 1);
    std::unique_ptr<ScriptedBroker> broker;
    HeldRequestPort port(
        [&broker] {
            broker.reset(new ScriptedBroker({{"Sync", "SyncAck"}}, 0));
            return true;
        },
        [&log, connectWaitMs] {
            const Clock::time_point start = Clock::now();
            while (!log.contains("Sending request message [Sync]") && msSince(start) < kWaitMs)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            std::this_thread::sleep_for(std::chrono::milliseconds(connectWaitMs + 100));
        });
    ASSERT_TRUE(port.listening());
    {
        StatusManagerProxy proxy(connectWaitMs);
        EXPECT_TRUE(port.taken());
        EXPECT_TRUE(port.carried());
        EXPECT_TRUE(proxy.answeredAtStart());
    }
    logging_set_level("BrokerRequester", 5);
}

// A process made while its broker came up hears what the broker publishes
// as soon as it is made, though the broker's notify port was the last one
// its connections reached: nothing it goes on to watch is lost to a
// connection still on its way.
TEST(StatusProxyStart, ANotificationSentAsTheProxyIsMadeArrivesThoughTheNotifyPortCameLast)
{
    std::string why;
    if (!enterOwnNetwork(why))
        PAVO_MISSING_PREREQUISITE(std::string("no network namespace: ") + why);
    ScriptedBroker broker({{"Sync", "SyncAck"}}, 0, ScriptedBroker::Ports::NotifyLast);
    StatusManagerProxy proxy(kWaitMs);
    ASSERT_TRUE(proxy.answeredAtStart());

    Recorder recorder;
    proxy.registerListener(&recorder, recorder.dispatcher());
    proxy.registerForStatus(&recorder, StatusKeys{"Marker"});
    ASSERT_TRUE(proxy.sync(-1));   // the registration has run
    ASSERT_TRUE(broker.publish("{\"statusUpdate\":{\"Marker\":\"first\"}}"));
    EXPECT_TRUE(recorder.waitFor("status Marker=first"));
    proxy.unregisterListener(&recorder);
}

} // namespace

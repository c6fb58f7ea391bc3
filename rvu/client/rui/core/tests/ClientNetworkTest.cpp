// The client against the test remote-UI server, each test in a network
// namespace of its own (the callback port 31330 and the broker's ports are
// fixed): the Hello and its answer, connect failures, the server's channels
// with data before or after its command, the informer's time limits on the
// test clock, channels taking turns, answers on a channel that goes away,
// answers the server reads late, slowly or never, data it reads slowly, and
// the server's "Shutdown".
// Statuses and events go to a real brokerd where a test looks at them.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "BrokerHarness.h"
#include "Client.h"
#include "Command.h"
#include "CommandChannel.h"
#include "DataChannel.h"
#include "Informer.h"
#include "RuiTestPeers.h"
#include "StatusManager.h"
#include "StatusNames.h"
#include "kz/BoxPath.h"
#include "kz/Clock.h"
#include "pavotest/Gate.h"
#include "pavotest/Prerequisite.h"
#include "platform/SimulatedPlatformSettings.h"

namespace {

using pavo_rui::Client;
using pavo_rui::Command;
using rui_test::DispatchGate;
using rui_test::kWaitMs;
using rui_test::passThrough;
using rui_test::TestServer;

constexpr uint16_t kCallbackPort = 31330;

// The attribute list of a command as the server logs it.
std::string attrs(const std::vector<std::pair<std::string, std::string>>& pairs)
{
    std::string text = "\"attrs\": [";
    for (size_t i = 0; i < pairs.size(); ++i)
        text += (i ? ", [\"" : "[\"") + pairs[i].first + "\", \"" + pairs[i].second + "\"]";
    return text + "]";
}

std::string answer(const char* errCode, int token)
{
    return attrs({{"errCode", errCode}, {"commandToken", std::to_string(token)}});
}

const std::string kReceivedResponse = "\"event\": \"received\", ";
const std::string kNameResponse = "\"name\": \"Response\"";

// Until `condition` holds, looking every few milliseconds; false after the
// bound.
bool eventually(const std::function<bool()>& condition)
{
    const rui_test::Clock::time_point start = rui_test::Clock::now();
    while (!condition()) {
        if (rui_test::msSince(start) > kWaitMs)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

std::string echo(int token)
{
    return "<Echo commandToken=\"" + std::to_string(token) + "\" />";
}

std::string echoAnswer(int token)
{
    return "<Response errCode=\"ERR_SUCCESS\" commandToken=\"" + std::to_string(token) + "\" />";
}

// Resident memory of this process, in KiB.
long residentKiB()
{
    long pages = 0, resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// A command channel of the server's, from the server's address, that sends
// commands and leaves their answers unread until told.
class UnreadChannel
{
public:
    ~UnreadChannel()
    {
        if (mFlood.joinable()) {
            ::shutdown(mPeer.fd(), SHUT_RDWR);   // a send blocked on a full window returns
            mFlood.join();
        }
    }

    bool open(uint32_t id)
    {
        const std::string hello =
            "<Hello commandToken=\"" + std::to_string(id) + "\" channelId=\"" + std::to_string(id) + "\" />";
        return mPeer.connectTo(kCallbackPort, "127.0.0.1", true) && mPeer.send(hello) &&
               mPeer.readFrame() == echoAnswer(static_cast<int>(id));
    }

    // "Echo" with the tokens first, first + 1, ..., in the background, until
    // all are sent or the session stops taking them.
    void flood(int first, int count)
    {
        // A session that stops taking them holds the flood up to the bound.
        const timeval limit{kWaitMs / 1000, 0};
        setsockopt(mPeer.fd(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
        mFlood = std::thread([this, first, count] {
            const rui_test::Clock::time_point start = rui_test::Clock::now();
            for (int token = first; token < first + count && rui_test::msSince(start) < kWaitMs;) {
                std::string burst;
                for (int end = std::min(token + 100, first + count); token < end; ++token)
                    burst += echo(token);
                if (!mPeer.send(burst))
                    return;
            }
        });
    }
    // Reads the answers to first, first + 1, ... until the channel ends or
    // an answer is out of order; how many came in order.
    int readAnswers(int first)
    {
        int token = first;
        for (std::string frame; !(frame = mPeer.readFrame()).empty(); ++token) {
            if (frame != echoAnswer(token)) {
                ADD_FAILURE() << "after " << token - first << " answers: " << frame;
                break;
            }
        }
        return token - first;
    }

    rui_test::RawPeer& peer() { return mPeer; }

private:
    rui_test::RawPeer mPeer;
    std::thread mFlood;
};

class RuiClientNetwork : public ::testing::Test
{
protected:
    RuiClientNetwork() : mThread("pavo::rvu") {}

    void SetUp() override
    {
        std::string why;
        if (!broker_harness::enterProcessNetwork(why))
            PAVO_MISSING_PREREQUISITE("no network namespace: " + why);
        ASSERT_FALSE(mRoot.path().empty());
        Tolvane::setBoxRoot(mRoot.path());
        setPlatform(true, true);
        // Every process of the box has its broker: statuses and events of the
        // client go there.
        mBroker.reset(new broker_harness::Broker(mRoot.path() + "/broker"));
        ASSERT_TRUE(mBroker->start());
    }

    void TearDown() override
    {
        stopClient();
        if (HasFailure())
            std::cerr << "server log:\n" << mServer.log();
        mServer.stop();
        if (mBroker)
            mBroker->stop();
        Tolvane::setBoxRoot("");
    }

    void setPlatform(bool uiUpdateFeatures, bool doubleBuffering)
    {
        std::ofstream(mRoot.path() + "/platform.json")
            << "{\"supportsUIUpdateFeatures\": " << (uiUpdateFeatures ? "true" : "false")
            << ", \"supportsDoubleBuffering\": " << (doubleBuffering ? "true" : "false") << "}";
        Tolvane::SimulatedPlatformSettings::reload();
    }

    bool startServer(const std::string& scenario = "{}")
    {
        mServer.stop();
        const std::string dir = mRoot.path() + "/server" + std::to_string(++mServers);
        std::filesystem::create_directories(dir);
        return mServer.start(dir, scenario);
    }

    // To the test server, or to a server the test plays on `port`.
    bool connectClient(int port = -1)
    {
        mClient = new Client(Tolvane::Socket::Address("0.0.0.0", kCallbackPort), &mThread);
        mProvider.reset(new rui_test::TestProvider(mClient->getSession()));
        return mClient->connect(
            Tolvane::Socket::Address("127.0.0.1", static_cast<uint16_t>(port < 0 ? mServer.port() : port)));
    }

    void stopClient()
    {
        if (!mClient)
            return;
        mClient->shutdown();
        mProvider.reset();
        mClient = nullptr;
    }

    pavo_rui::Session* session() { return mClient->getSession(); }

    // The server opens a channel and the client has it.
    void openChannel(const char* kind, uint32_t id)
    {
        ASSERT_TRUE(mServer.run(std::string("open ") + kind + " " + std::to_string(id)));
        ASSERT_NE(nullptr, session()->waitForChannel(id, kWaitMs / 1000));
    }

    // Every frame the server has written on this command channel has been
    // read and handed to the informer, and the rounds it started have run.
    void settle(uint32_t channelId)
    {
        Tolvane::SmartPtr<pavo_rui::Channel> channel = session()->getChannel(channelId);
        ASSERT_NE(nullptr, channel);
        ASSERT_TRUE(eventually([&] { return channel->getSocket()->getBytesAvailable() <= 0; }));
        passThrough(session()->getSocketSelector());
        passThrough(&mThread);
        passThrough(&mThread);
    }

    uint32_t core() { return session()->getCoreChannelId(); }

    // Steps the test clock 100 ms at a time until the server logs a line
    // with every part; the time stepped, or -1.
    long long stepUntil(Tolvane::TestClock& clock, const std::vector<std::string>& parts)
    {
        long long stepped = 0;
        const rui_test::Clock::time_point start = rui_test::Clock::now();
        while (rui_test::msSince(start) < kWaitMs) {
            clock.advance(100);
            stepped += 100;
            if (mServer.waitFor(parts, 100))
                return stepped;
        }
        return -1;
    }

    broker_harness::TempRoot mRoot;
    std::unique_ptr<broker_harness::Broker> mBroker;
    Tolvane::EventThread mThread;   // the dispatch thread the client borrows
    TestServer mServer;
    Tolvane::SmartPtr<Client> mClient;
    std::unique_ptr<rui_test::TestProvider> mProvider;
    int mServers = 0;
};

TEST_F(RuiClientNetwork, TheHelloFollowsThePlatformAndTheAnswerReachesTheBroker)
{
    StatusManager* status = StatusManager::getInstance(false);
    struct Case {
        bool uiUpdateFeatures;
        bool doubleBuffering;
        const char* features;
        const char* doubleBufferingFlag;
        const char* doubleBufferingStatus;
    };
    const Case cases[] = {
        {true, false, "1", "0", "Server does not support feature"},   // offered by the server, not ours to use
        {false, true, "0", "1", "Server supports feature"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.features);
        setPlatform(c.uiUpdateFeatures, c.doubleBuffering);
        status->resetStatus(StatusKeys{pavo_status::kDoubleBuffering, pavo_status::kCommandBuffers});
        ASSERT_TRUE(startServer(R"({"hello_answer": [["errCode", "ERR_SUCCESS"], ["doubleBufferingSupport", "1"],
                                                    ["commandBufferSupport", "1"]]})"));
        ASSERT_TRUE(connectClient());
        const std::string hello =
            attrs({{"commandToken", "1"}, {"channelId", "1"}, {"version", "1.0"}, {"callbackPort", "31330"},
                   {"FPSProfileSupport", c.features}, {"BLITProfileSupport", c.features},
                   {"commandBufferSupport", c.features}, {"cmdBufferSupport", c.features},
                   {"noRspReqSupport", c.features}, {"allowServerManageIDs", c.features},
                   {"doubleBufferingSupport", c.doubleBufferingFlag}});
        EXPECT_TRUE(mServer.waitFor({"\"event\": \"received\"", "\"name\": \"Hello\"", hello}));
        EXPECT_TRUE(status->sync(kWaitMs));
        EXPECT_TRUE(eventually([&] {
            return status->getClientInfoValue(pavo_status::kDoubleBuffering) == c.doubleBufferingStatus &&
                   status->getClientInfoValue(pavo_status::kCommandBuffers) == "Server supports feature";
        })) << status->getClientInfoValue(pavo_status::kDoubleBuffering);
        EXPECT_EQ("127.0.0.1", status->getClientInfoValue(pavo_status::kLocalAddressUsedToConnectToServer));
        stopClient();
    }
}

TEST_F(RuiClientNetwork, ConnectEndsAsTheServerAnswersOrDoesNot)
{
    struct Case {
        const char* what;
        const char* scenario;
        long long atLeastMs;
        long long belowMs;
        bool channelKept;
    };
    const Case cases[] = {
        {"ERR_BAD_ID", R"({"hello_answer": [["errCode", "ERR_BAD_ID"]]})", 0, 5000, true},
        {"refused", R"({"refuse": true})", 0, 5000, false},
        {"silent", R"({"hello_answer": [["errCode", "silent"]]})", Client::kHelloAnswerSeconds * 1000 - 500,
         kWaitMs, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(startServer(c.scenario));
        const rui_test::Clock::time_point start = rui_test::Clock::now();
        EXPECT_FALSE(connectClient());
        const long long took = rui_test::msSince(start);
        EXPECT_GE(took, c.atLeastMs);
        EXPECT_LT(took, c.belowMs);
        // One Hello only: no second attempt, with no other version either.
        EXPECT_GE(1u, mServer.matching({"\"event\": \"received\"", "\"name\": \"Hello\""}).size());
        EXPECT_EQ(c.channelKept, session()->getChannel(pavo_rui::kCommand_ChannelType) != nullptr);
        stopClient();
    }
}

TEST_F(RuiClientNetwork, NoAnswerIsSentWhenTheServerSaysSoAndWeOfferIt)
{
    struct Case {
        bool uiUpdateFeatures;
        bool firstAnswered;
    };
    const Case cases[] = {{true, false}, {false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uiUpdateFeatures);
        setPlatform(c.uiUpdateFeatures, true);
        ASSERT_TRUE(startServer());
        ASSERT_TRUE(connectClient());
        ASSERT_TRUE(mServer.run("send core Echo commandToken=50 noRspReq=1"));
        ASSERT_TRUE(mServer.run("send core Echo commandToken=51"));
        // Answers keep their commands' order: the second one's answer tells
        // that the first one's would have come by now.
        ASSERT_TRUE(mServer.waitFor({kReceivedResponse, answer("ERR_SUCCESS", 51)}));
        EXPECT_EQ(c.firstAnswered, !mServer.matching({kReceivedResponse, answer("ERR_SUCCESS", 50)}).empty());
        EXPECT_TRUE(mProvider->waitFor("Echo 50"));
        stopClient();
    }
}

TEST_F(RuiClientNetwork, DataMeetsItsCommandWhicheverComesFirst)
{
    Tolvane::TestClock clock;   // never stepped: no time limit can end a case
    ASSERT_TRUE(startServer());
    ASSERT_TRUE(connectClient());
    openChannel("data", 5);

    // The data first: it waits, detached, until its command comes.
    ASSERT_TRUE(mServer.run("data 5 Draw 10 text:abc"));
    Tolvane::SmartPtr<pavo_rui::Channel> data = session()->getChannel(5);
    ASSERT_TRUE(eventually([&] {
        return rui_test::holdsPayload(session()->getSocketSelector(), static_cast<pavo_rui::DataChannel*>(data.get()));
    }));
    passThrough(&mThread);
    ASSERT_TRUE(mServer.run("send core Draw commandToken=10 channelId=5"));
    std::string sent, answered;
    ASSERT_TRUE(mServer.waitFor({"\"event\": \"sent\"", "\"name\": \"Draw\""}, kWaitMs, &sent));
    ASSERT_TRUE(mServer.waitFor({kReceivedResponse, answer("ERR_SUCCESS", 10)}, kWaitMs, &answered));
    auto at = [](const std::string& line) { return atof(line.c_str() + line.find("\"t\": ") + 5); };
    // Met at once, not by a poll; the bound only has to tell a poll apart
    // from a loaded machine's delay.
    EXPECT_LT(at(answered) - at(sent), 4.0);
    EXPECT_TRUE(mProvider->waitFor("done Draw 10 3"));

    // The command first.
    ASSERT_TRUE(mServer.run("send core Draw commandToken=11 channelId=5"));
    ASSERT_TRUE(mServer.run("data 5 Draw 11 text:defg"));
    EXPECT_TRUE(mServer.waitFor({kReceivedResponse, answer("ERR_SUCCESS", 11)}));
    EXPECT_TRUE(mProvider->waitFor("done Draw 11 4"));
}

TEST_F(RuiClientNetwork, DataThatNeverComesIsAnsweredWithItsCode)
{
    Tolvane::TestClock clock;
    ASSERT_TRUE(startServer());
    ASSERT_TRUE(connectClient());
    openChannel("data", 5);
    struct Case {
        const char* what;
        int token;
        uint32_t channel;
        bool channelAfter;   // the server opens it after the command
        const char* code;
    };
    const Case cases[] = {
        {"the channel is open", 20, 5, false, "ERR_TIMEOUT_DATA"},
        {"no such channel", 21, 99, false, "ERR_TIMEOUT_CHANNEL"},
        {"the channel opens after the command", 22, 6, true, "ERR_TIMEOUT_DATA"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(mServer.run("send core Draw commandToken=" + std::to_string(c.token) +
                                " channelId=" + std::to_string(c.channel)));
        settle(core());   // the command waits for data, on the clock from here
        if (c.channelAfter) {
            openChannel("data", c.channel);
            passThrough(&mThread);
        }
        clock.advance(pavo_rui::Informer::kCommandDataTimeoutMs - 1);
        passThrough(&mThread);
        EXPECT_TRUE(mServer.matching({kReceivedResponse, "\"commandToken\", \"" + std::to_string(c.token)}).empty());
        clock.advance(1);
        EXPECT_TRUE(mServer.waitFor({kReceivedResponse, answer(c.code, c.token)}));
    }
    // The channel is ready again after each.
    ASSERT_TRUE(mServer.run("send core Echo commandToken=23"));
    EXPECT_TRUE(mServer.waitFor({kReceivedResponse, answer("ERR_SUCCESS", 23)}));
}

TEST_F(RuiClientNetwork, PlayDataMayFlowForLongButOtherDataIsCutAtFiveSeconds)
{
    Tolvane::TestClock clock;
    ASSERT_TRUE(startServer());
    ASSERT_TRUE(connectClient());
    struct Case {
        const char* name;
        int token;
        uint32_t channel;
        bool cut;
    };
    const Case cases[] = {{"Play", 30, 5, false}, {"Draw", 31, 6, true}};
    long long consumed = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string token = std::to_string(c.token);
        const std::string channel = std::to_string(c.channel);
        openChannel("data", c.channel);
        ASSERT_TRUE(mServer.run(std::string("send core ") + c.name + " commandToken=" + token + " channelId=" + channel));
        ASSERT_TRUE(mServer.run(std::string("header ") + channel + " " + c.name + " " + token + " 100"));
        ASSERT_TRUE(mServer.run("raw " + channel + " zeros:10"));
        consumed += 10;
        ASSERT_TRUE(mProvider->waitForConsumed(consumed));   // consuming, on the clock from here
        for (int second = 1; second <= 10; ++second) {
            clock.advance(1000);
            passThrough(&mThread);
            if (c.cut && second == 5)
                break;
            EXPECT_TRUE(mServer.matching({kReceivedResponse, "\"commandToken\", \"" + token}).empty()) << second;
            ASSERT_TRUE(mServer.run("raw " + channel + " zeros:5"));
            consumed += 5;
            ASSERT_TRUE(mProvider->waitForConsumed(consumed));
        }
        if (c.cut) {
            EXPECT_TRUE(mServer.waitFor({kReceivedResponse, answer("ERR_TIMEOUT_DATA", c.token)}));
            EXPECT_TRUE(mProvider->waitFor(std::string("error ") + c.name + " " + token));
            continue;
        }
        ASSERT_TRUE(mServer.run("raw " + channel + " hex:" + std::string(80, '0') + "0d0a"));
        consumed += 40;
        EXPECT_TRUE(mServer.waitFor({kReceivedResponse, answer("ERR_SUCCESS", c.token)}));
        EXPECT_TRUE(mProvider->waitFor(std::string("done ") + c.name + " " + token + " 100"));
    }
    const std::vector<std::string> calls = mProvider->calls();
    EXPECT_EQ(calls.end(), std::find(calls.begin(), calls.end(), "error Play 30"));
}

TEST_F(RuiClientNetwork, ADataChannelLostMidPayloadReleasesItsCommand)
{
    Tolvane::TestClock clock;   // never stepped: only the loss can end the command
    ASSERT_TRUE(startServer());
    ASSERT_TRUE(connectClient());
    openChannel("data", 5);
    ASSERT_TRUE(mServer.run("send core Draw commandToken=40 channelId=5"));
    ASSERT_TRUE(mServer.run("header 5 Draw 40 100"));
    ASSERT_TRUE(mServer.run("raw 5 zeros:10"));
    ASSERT_TRUE(mProvider->waitForConsumed(10));
    ASSERT_TRUE(mServer.run("close 5"));
    EXPECT_TRUE(mServer.waitFor({kReceivedResponse, answer("ERR_TIMEOUT_DATA", 40)}));
    EXPECT_TRUE(mProvider->waitFor("error Draw 40"));
    ASSERT_TRUE(mServer.run("send core Echo commandToken=41"));
    EXPECT_TRUE(mServer.waitFor({kReceivedResponse, answer("ERR_SUCCESS", 41)}));
}

TEST_F(RuiClientNetwork, StalledDataThatNobodyWantsCostsItsChannelNotTheDispatchThread)
{
    Tolvane::TestClock clock;
    ASSERT_TRUE(startServer());
    ASSERT_TRUE(connectClient());
    openChannel("data", 5);
    // Data for a command that never comes, cut off halfway.
    ASSERT_TRUE(mServer.run("header 5 Draw 60 100"));
    ASSERT_TRUE(mServer.run("raw 5 zeros:10"));
    Tolvane::SmartPtr<pavo_rui::Channel> data = session()->getChannel(5);
    ASSERT_TRUE(eventually([&] {
        return rui_test::holdsPayload(session()->getSocketSelector(), static_cast<pavo_rui::DataChannel*>(data.get()));
    }));
    passThrough(session()->getSocketSelector());
    passThrough(&mThread);   // waiting for its command, on the clock from here

    // Dropped when its time is up; the rest it still owes has the time data
    // has to finish, then the channel goes.
    clock.advance(pavo_rui::Informer::kDataCommandTimeoutMs);
    passThrough(&mThread);
    EXPECT_NE(nullptr, session()->getChannel(5));
    clock.advance(pavo_rui::Informer::kDataConsumeTimeoutMs);
    EXPECT_TRUE(mServer.waitFor({"\"event\": \"channel\"", "\"id\": 5", "\"state\": \"closed\""}));
    ASSERT_TRUE(mServer.run("send core Echo commandToken=61"));
    EXPECT_TRUE(mServer.waitFor({kReceivedResponse, answer("ERR_SUCCESS", 61)}));
    EXPECT_EQ(nullptr, session()->getChannel(5));
}

TEST_F(RuiClientNetwork, TwoCommandChannelsTakeTurnsAndKeepTheirOrder)
{
    ASSERT_TRUE(startServer());
    ASSERT_TRUE(connectClient());
    openChannel("command", 7);
    openChannel("command", 8);

    // The dispatch thread waits while both channels' commands arrive.
    DispatchGate opener(&mThread);

    ASSERT_TRUE(mServer.run("hold"));
    for (int i = 1; i <= 3; ++i) {
        ASSERT_TRUE(mServer.run("send 7 Echo commandToken=10" + std::to_string(i)));
        ASSERT_TRUE(mServer.run("send 8 Echo commandToken=20" + std::to_string(i)));
    }
    ASSERT_TRUE(mServer.run("release"));
    for (uint32_t channel : {7u, 8u}) {
        Tolvane::SmartPtr<pavo_rui::Channel> c = session()->getChannel(channel);
        ASSERT_NE(nullptr, c);
        ASSERT_TRUE(eventually([&] { return c->getSocket()->getBytesAvailable() <= 0; }));
    }
    passThrough(session()->getSocketSelector());
    opener.open();
    ASSERT_TRUE(mServer.waitFor({kReceivedResponse, answer("ERR_SUCCESS", 203)}));
    const std::vector<std::string> expected = {"Echo 101", "Echo 201", "Echo 102", "Echo 202", "Echo 103", "Echo 203"};
    EXPECT_EQ(expected, mProvider->calls());
}

TEST_F(RuiClientNetwork, AnswersQueuedOnALostChannelStillReachTheirWaiters)
{
    Tolvane::TestClock clock;   // never stepped: the data command below holds its channel
    ASSERT_TRUE(startServer());
    ASSERT_TRUE(connectClient());
    ASSERT_TRUE(mServer.run("answer Ping silent"));
    openChannel("command", 7);
    // Channel 7 waits for data; what follows queues behind it.
    ASSERT_TRUE(mServer.run("send 7 Draw commandToken=300 channelId=5"));

    auto ping = [this](int token) {
        Tolvane::SmartPtr<Command> command = new Command("Ping");
        command->setAttribute("commandToken", std::to_string(token));
        return mClient->send(command, kWaitMs / 1000);
    };
    std::future<bool> first = std::async(std::launch::async, ping, 500);
    std::future<bool> second = std::async(std::launch::async, ping, 501);
    ASSERT_TRUE(mServer.waitFor({"\"event\": \"received\"", attrs({{"commandToken", "500"}})}));
    ASSERT_TRUE(mServer.waitFor({"\"event\": \"received\"", attrs({{"commandToken", "501"}})}));

    ASSERT_TRUE(mServer.run("send 7 Response errCode=ERR_SUCCESS commandToken=500"));
    ASSERT_TRUE(mServer.run("send 7 X commandToken=301"));
    ASSERT_TRUE(mServer.run("send 7 Response errCode=ERR_SUCCESS commandToken=501"));
    settle(7);
    EXPECT_NE(std::future_status::ready, first.wait_for(std::chrono::seconds(0)));
    ASSERT_TRUE(mServer.run("close 7"));
    EXPECT_TRUE(first.get());
    EXPECT_TRUE(second.get());
}

TEST_F(RuiClientNetwork, ShutdownIsAnsweredThenTheSessionEnds)
{
    // Another process of the box listens for the event.
    const std::string peerRoot = mRoot.path() + "/peer";
    std::filesystem::create_directories(peerRoot);
    broker_harness::Child peer;
    ASSERT_TRUE(peer.start({STATUS_PEER_PATH}, peerRoot, peerRoot + "/peer.log", true));
    ASSERT_TRUE(peer.waitForLine("ready"));
    const std::string event = pavo_status::kKDXTrackedParameterEvent;
    peer.send("watchEvent|" + event);
    ASSERT_TRUE(peer.waitForLine("ok"));
    // Its subscription has reached the broker once a probe of ours gets to it.
    StatusManager* status = StatusManager::getInstance(false);
    ASSERT_TRUE(broker_harness::probeUntilHeard(
        [&](int probe) { status->postEvent(event, "probe " + std::to_string(probe), 0); },
        [&](int waitMs) { return peer.waitForPrefix("event|" + event + "|probe ", nullptr, waitMs); }));

    ASSERT_TRUE(startServer());
    ASSERT_TRUE(connectClient());
    std::future<void> ended = std::async(std::launch::async, [this] { mClient->wait(); });
    ASSERT_TRUE(mServer.run("send core Shutdown commandToken=77"));
    size_t from = 0;
    EXPECT_TRUE(mServer.waitFor({kReceivedResponse, "\"channel\": \"core\"", answer("ERR_SUCCESS", 77)}, kWaitMs,
                                nullptr, &from));
    // Read by the server before the channel closed.
    EXPECT_TRUE(mServer.waitFor({"\"event\": \"channel\"", "\"id\": \"core\"", "\"state\": \"closed\""}, kWaitMs,
                                nullptr, &from));
    ASSERT_EQ(std::future_status::ready, ended.wait_for(std::chrono::milliseconds(kWaitMs)));
    EXPECT_TRUE(peer.waitForLine("event|" + event + "|Server Disconnect"));
    EXPECT_TRUE(session()->isShutdown());
}

// Hears of the first channel removed and holds the dispatch thread there
// until the test lets it go.
class RemovalHold final : public pavo_rui::IServiceProvider
{
public:
    bool handleCommand(pavo_rui::Channel*, pavo_rui::Command*, pavo_rui::Command*, void*) override { return false; }
    void handleChannel(pavo_rui::Channel*, bool added) override
    {
        if (added || held.exchange(true))
            return;
        inside = true;
        gate.park();
        inside = false;
    }

    pavo_test::Gate gate;
    std::atomic<bool> held{false};
    std::atomic<bool> inside{false};
};

// The server's "Shutdown" closes the channels on the session's own thread;
// the application's shutdown meanwhile returns only once every provider has
// heard of every removal, since it frees them on return.
TEST_F(RuiClientNetwork, OurShutdownDuringTheServersWaitsForTheProvidersToHearOfTheRemovals)
{
    ASSERT_TRUE(startServer());
    ASSERT_TRUE(connectClient());
    RemovalHold hold;
    session()->registerProvider(&hold, "RemovalHold");
    ASSERT_TRUE(mServer.run("send core Shutdown commandToken=77"));
    ASSERT_TRUE(hold.gate.waitParked());
    ASSERT_TRUE(session()->isShutdown());   // the server's shutdown is under way
    std::future<bool> insideAtReturn = std::async(std::launch::async, [&] {
        mClient->shutdown();
        return hold.inside.load();
    });
    // A return would come at once; none comes while the removal is held.
    insideAtReturn.wait_for(std::chrono::milliseconds(300));
    hold.gate.open();
    EXPECT_FALSE(insideAtReturn.get());
    session()->unregisterProvider(&hold);
}

TEST_F(RuiClientNetwork, ASecondServerIsTurnedAway)
{
    ASSERT_TRUE(startServer());
    ASSERT_TRUE(connectClient());
    // Refused at accept: its Hello is never read, let alone answered.
    rui_test::RawPeer second;
    ASSERT_TRUE(second.connectTo(kCallbackPort, "127.0.0.2"));
    second.send("<Hello commandToken=\"1\" channelId=\"9\" version=\"1.0\" />");   // fails once refused
    EXPECT_EQ("", second.readFrame());
    EXPECT_TRUE(second.closedWithin());
    EXPECT_EQ(nullptr, session()->getChannel(9));
    Tolvane::SmartPtr<Command> ping = new Command("Ping");
    EXPECT_TRUE(mClient->send(ping, kWaitMs / 1000));
}

TEST_F(RuiClientNetwork, DataLeftOverByItsCommandIsDroppedAsItComesAndAStallCostsOnlyItsChannel)
{
    Tolvane::TestClock clock;
    ASSERT_TRUE(startServer());
    ASSERT_TRUE(connectClient());
    openChannel("data", 5);
    // The command is done after 10 of the 100 bytes; the rest comes later.
    ASSERT_TRUE(mServer.run("send core Draw commandToken=70 channelId=5 take=10"));
    ASSERT_TRUE(mServer.run("header 5 Draw 70 100"));
    ASSERT_TRUE(mServer.run("raw 5 zeros:10"));
    EXPECT_TRUE(mServer.waitFor({kReceivedResponse, answer("ERR_SUCCESS", 70)}));
    // The dispatch thread is not held by the missing bytes.
    ASSERT_TRUE(mServer.run("send core Echo commandToken=71"));
    const bool answered = mServer.waitFor({kReceivedResponse, answer("ERR_SUCCESS", 71)});
    if (!answered)
        mServer.run("close 5");   // lets a blocked thread go, so the test can end
    ASSERT_TRUE(answered);
    ASSERT_TRUE(mServer.run("raw 5 zeros:90"));
    ASSERT_TRUE(mServer.run("raw 5 hex:0d0a"));
    // The channel is in step: its next frame meets its command.
    ASSERT_TRUE(mServer.run("send core Draw commandToken=72 channelId=5"));
    ASSERT_TRUE(mServer.run("header 5 Draw 72 4"));
    ASSERT_TRUE(mServer.run("raw 5 hex:000000000d0a"));
    EXPECT_TRUE(mServer.waitFor({kReceivedResponse, answer("ERR_SUCCESS", 72)}));
    EXPECT_TRUE(mProvider->waitFor("done Draw 72 4"));

    // The rest never comes: the channel goes when the time for data is up.
    ASSERT_TRUE(mServer.run("send core Draw commandToken=73 channelId=5 take=10"));
    ASSERT_TRUE(mServer.run("header 5 Draw 73 100"));
    ASSERT_TRUE(mServer.run("raw 5 zeros:10"));
    EXPECT_TRUE(mServer.waitFor({kReceivedResponse, answer("ERR_SUCCESS", 73)}));
    passThrough(&mThread);
    EXPECT_NE(nullptr, session()->getChannel(5));
    clock.advance(pavo_rui::Informer::kDataConsumeTimeoutMs);
    EXPECT_TRUE(mServer.waitFor({"\"event\": \"channel\"", "\"id\": 5", "\"state\": \"closed\""}));
    ASSERT_TRUE(mServer.run("send core Echo commandToken=74"));
    EXPECT_TRUE(mServer.waitFor({kReceivedResponse, answer("ERR_SUCCESS", 74)}));
}

TEST_F(RuiClientNetwork, ATrailerThatComesLateOrNeverHoldsNoThreadAndAStallCostsOnlyItsChannel)
{
    Tolvane::TestClock clock;
    ASSERT_TRUE(startServer());
    ASSERT_TRUE(connectClient());
    struct Case {
        const char* what;
        uint32_t channel;
        int token;
        bool trailerComes;
    };
    const Case cases[] = {
        {"the trailer comes a byte at a time", 5, 80, true},
        {"half a trailer, then nothing", 6, 82, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string channel = std::to_string(c.channel);
        const std::string token = std::to_string(c.token);
        openChannel("data", c.channel);
        ASSERT_TRUE(mServer.run("send core Draw commandToken=" + token + " channelId=" + channel));
        ASSERT_TRUE(mServer.run("header " + channel + " Draw " + token + " 4"));
        ASSERT_TRUE(mServer.run("raw " + channel + " zeros:4"));
        ASSERT_TRUE(mServer.run("raw " + channel + " hex:0d"));
        // Neither the dispatch thread nor the session's input waits for the
        // rest of the trailer.
        ASSERT_TRUE(mServer.run("send core Echo commandToken=" + std::to_string(c.token + 1)));
        const bool answered = mServer.waitFor({kReceivedResponse, answer("ERR_SUCCESS", c.token + 1)});
        if (!answered)
            mServer.run("close " + channel);   // lets a blocked thread go, so the test can end
        ASSERT_TRUE(answered);
        EXPECT_TRUE(mServer.waitFor({kReceivedResponse, answer("ERR_SUCCESS", c.token)}));
        if (c.trailerComes) {
            ASSERT_TRUE(mServer.run("raw " + channel + " hex:0a"));
            // In step: the channel's next frame meets its command.
            ASSERT_TRUE(mServer.run("send core Draw commandToken=90 channelId=" + channel));
            ASSERT_TRUE(mServer.run("data " + channel + " Draw 90 text:abc"));
            EXPECT_TRUE(mServer.waitFor({kReceivedResponse, answer("ERR_SUCCESS", 90)}));
            EXPECT_TRUE(mProvider->waitFor("done Draw 90 3"));
            continue;
        }
        passThrough(&mThread);
        EXPECT_NE(nullptr, session()->getChannel(c.channel));
        clock.advance(pavo_rui::Informer::kDataConsumeTimeoutMs);
        EXPECT_TRUE(mServer.waitFor({"\"event\": \"channel\"", "\"id\": " + channel, "\"state\": \"closed\""}));
    }
}

TEST_F(RuiClientNetwork, ADataHeaderThatComesInPiecesHoldsUpNoOtherChannel)
{
    ASSERT_TRUE(startServer());
    ASSERT_TRUE(connectClient());
    openChannel("data", 5);
    auto hex = [](const std::string& bytes) {
        std::string text;
        for (char byte : bytes) {
            text += "0123456789abcdef"[uint8_t(byte) >> 4];
            text += "0123456789abcdef"[byte & 15];
        }
        return text;
    };
    struct Case {
        size_t cut;   // header bytes sent first
        int token;
    };
    const Case cases[] = {{2, 91}, {9, 92}};   // in the header length, in the line
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cut);
        const std::string token = std::to_string(c.token);
        const std::string header = "0016 Draw " + token + " 4\r\n";
        ASSERT_TRUE(mServer.run("raw 5 hex:" + hex(header.substr(0, c.cut))));
        ASSERT_TRUE(mServer.run("send core Echo commandToken=" + std::to_string(c.token + 100)));
        const bool answered = mServer.waitFor({kReceivedResponse, answer("ERR_SUCCESS", c.token + 100)});
        if (!answered)
            mServer.run("close 5");   // lets a blocked thread go, so the test can end
        ASSERT_TRUE(answered);
        // The rest of the header comes later: the frame reads as one.
        ASSERT_TRUE(mServer.run("send core Draw commandToken=" + token + " channelId=5"));
        ASSERT_TRUE(mServer.run("raw 5 hex:" + hex(header.substr(c.cut) + "abcd\r\n")));
        EXPECT_TRUE(mServer.waitFor({kReceivedResponse, answer("ERR_SUCCESS", c.token)}));
        EXPECT_TRUE(mProvider->waitFor("done Draw " + token + " 4"));
    }
}

TEST_F(RuiClientNetwork, AProviderThatThrowsFailsItsCommandAndTheDispatchGoesOn)
{
    ASSERT_TRUE(startServer());
    ASSERT_TRUE(connectClient());
    openChannel("data", 5);
    struct Case {
        const char* what;
        int token;
        const char* send;
        const char* data;
    };
    const Case cases[] = {
        {"a plain command", 110, "Throw", nullptr},
        {"a command consuming data", 112, "Draw channelId=5 throw=1", "Draw 112 text:abc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(mServer.run(std::string("send core ") + c.send + " commandToken=" + std::to_string(c.token)));
        if (c.data) {
            ASSERT_TRUE(mServer.run(std::string("data 5 ") + c.data));
        }
        EXPECT_TRUE(mServer.waitFor({kReceivedResponse, answer("ERR_INTERNAL", c.token)}));
        ASSERT_TRUE(mServer.run("send core Echo commandToken=" + std::to_string(c.token + 1)));
        EXPECT_TRUE(mServer.waitFor({kReceivedResponse, answer("ERR_SUCCESS", c.token + 1)}));
    }
    // The data command was told to let go of what it had started, and its
    // channel is in step.
    EXPECT_TRUE(mProvider->waitFor("error Draw 112"));
    ASSERT_TRUE(mServer.run("send core Draw commandToken=114 channelId=5"));
    ASSERT_TRUE(mServer.run("data 5 Draw 114 text:de"));
    EXPECT_TRUE(mServer.waitFor({kReceivedResponse, answer("ERR_SUCCESS", 114)}));
}

TEST_F(RuiClientNetwork, TheServersLargestTokenWrapsOurCountToOne)
{
    ASSERT_TRUE(startServer());
    ASSERT_TRUE(connectClient());
    ASSERT_TRUE(mServer.run("send core Echo commandToken=2147483647"));
    ASSERT_TRUE(mServer.waitFor({kReceivedResponse, answer("ERR_SUCCESS", 2147483647)}));
    Tolvane::SmartPtr<Command> ping = new Command("Ping");
    EXPECT_TRUE(mClient->send(ping, kWaitMs / 1000));
    EXPECT_TRUE(mServer.waitFor({"\"event\": \"received\"", "\"name\": \"Ping\"", attrs({{"commandToken", "1"}})}));
}

TEST_F(RuiClientNetwork, AnswersCarryTheTokenAsANumberNotTheServersText)
{
    ASSERT_TRUE(startServer());
    ASSERT_TRUE(connectClient());
    struct Case {
        const char* line;
        const char* code;
        int token;
    };
    const Case cases[] = {
        {"send core Echo commandToken=6abc", "ERR_SUCCESS", 6},
        {"send core Unknown commandToken=7x", "ERR_COMMAND_NOT_IMPLEMENTED", 7},
        {"send core Hello commandToken=08", "ERR_INVALID_STATE", 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ASSERT_TRUE(mServer.run(c.line));
        EXPECT_TRUE(mServer.waitFor({kReceivedResponse, answer(c.code, c.token)}));
    }
    // A refused Hello of the server's.
    rui_test::RawPeer refused;
    ASSERT_TRUE(refused.connectTo(kCallbackPort));
    ASSERT_TRUE(refused.send("<Hello commandToken=\"9 9\" version=\"1.0\" />"));
    EXPECT_EQ("<Response errCode=\"ERR_BAD_ID\" commandToken=\"9\" />", refused.readFrame());
}

TEST_F(RuiClientNetwork, AServerThatSendsFasterThanItsCommandsRunWaitsOnItsOwnSocket)
{
    ASSERT_TRUE(startServer());
    ASSERT_TRUE(connectClient());
    Tolvane::SmartPtr<pavo_rui::CommandChannel> channel =
        static_cast<pavo_rui::CommandChannel*>(session()->getChannel(core()));
    ASSERT_NE(nullptr, channel);

    // The dispatch thread waits while the flood comes.
    DispatchGate opener(&mThread);

    constexpr int kCount = 5000;   // some 160 KB of frames
    ASSERT_TRUE(mServer.run("repeat core " + std::to_string(kCount) + " Echo"));
    const size_t bound = pavo_rui::CommandChannel::kMaxQueuedBytes;
    // The channel takes what may wait for the dispatch and reads no more;
    // the rest waits, unread, in the socket.
    ASSERT_TRUE(eventually([&] { return channel->isPausedForQueue(); }));
    passThrough(session()->getSocketSelector());
    EXPECT_GE(channel->getQueuedBytes(), bound);
    EXPECT_LT(channel->getQueuedBytes(), bound + 64);   // a frame past the bound at most
    EXPECT_TRUE(mServer.matching({kReceivedResponse, kNameResponse}).empty());

    // Nothing is lost: once the commands run, the rest is read, every
    // command in its order.
    opener.open();
    std::string sent;
    ASSERT_TRUE(mServer.waitFor({"\"event\": \"sent\"", "\"kind\": \"repeat\""}, kWaitMs, &sent));
    const int first = atoi(sent.c_str() + sent.find("\"first\": ") + 9);
    ASSERT_TRUE(mServer.waitFor({kReceivedResponse, answer("ERR_SUCCESS", first + kCount - 1)}));
    const std::vector<std::string> calls = mProvider->calls();
    ASSERT_EQ(size_t(kCount), calls.size());
    for (int i = 0; i < kCount; ++i) {
        ASSERT_EQ("Echo " + std::to_string(first + i), calls[size_t(i)]);
    }
    EXPECT_EQ(0u, channel->getQueuedBytes());
}

TEST_F(RuiClientNetwork, DataTheServerReadsSlowlyHoldsUpNoAnswerAndWhatWaitsIsBounded)
{
    ASSERT_TRUE(startServer());
    ASSERT_TRUE(connectClient());
    // Read a KiB at a time through a narrow window: each read lets the
    // client write a little more, so the channel is slow but never stalled,
    // and what it has not taken waits in the session, however fast or slow
    // the machine.
    ASSERT_TRUE(mServer.run("open data 5 narrow"));
    ASSERT_NE(nullptr, session()->waitForChannel(5, kWaitMs / 1000));
    ASSERT_TRUE(mServer.run("trickle 5"));
    // Read-backs larger than the socket takes at once: the first waits to be
    // written, the ones behind it would pile up.
    const uint32_t size = 8 * 1024 * 1024;
    const char* const expected[] = {"ERR_SUCCESS", "ERR_SUCCESS", "ERR_INTERNAL", "ERR_INTERNAL"};
    int token = 120;
    for (const char* code : expected) {
        SCOPED_TRACE(token);
        ASSERT_TRUE(mServer.run("send core Fetch commandToken=" + std::to_string(token) +
                                " channelId=5 size=" + std::to_string(size)));
        // Answered while the data frames still wait.
        const bool answered = mServer.waitFor({kReceivedResponse, answer(code, token)});
        if (!answered)
            mServer.run("close 5");   // lets a blocked thread go, so the test can end
        ASSERT_TRUE(answered);
        EXPECT_LE(session()->getQueuedDataBytes(), pavo_rui::Session::kMaxQueuedDataBytes);
        ++token;
    }
    ASSERT_TRUE(mServer.run("send core Echo commandToken=130"));
    EXPECT_TRUE(mServer.waitFor({kReceivedResponse, answer("ERR_SUCCESS", 130)}));
    EXPECT_NE(nullptr, session()->getChannel(5));
    EXPECT_GT(session()->getQueuedDataBytes(), 0u);
}

TEST_F(RuiClientNetwork, TheServersChannelsAndWhatTheyHoldOfUnfinishedFramesAreBounded)
{
    Tolvane::TestClock clock;   // never stepped: connections waiting for a first frame stay
    ASSERT_TRUE(startServer());
    ASSERT_TRUE(connectClient());

    // Unfinished frames of about a megabyte each: the session holds two, the
    // channel that sends a third goes.
    std::vector<uint32_t> commandChannels = {2, 3, 4};
    for (uint32_t id : commandChannels) {
        openChannel("command", id);
        ASSERT_TRUE(mServer.run("raw " + std::to_string(id) + " text:<Echo"));
        ASSERT_TRUE(mServer.run("raw " + std::to_string(id) + " hex:20613d"));
        ASSERT_TRUE(mServer.run("raw " + std::to_string(id) + " zeros:900000"));
    }
    ASSERT_TRUE(eventually([&] {
        return mServer.matching({"\"event\": \"channel\"", "\"kind\": \"command\"", "\"state\": \"closed\""})
                   .size() == 1;
    }));
    EXPECT_LE(session()->getReceiveBytes(), pavo_rui::Session::kMaxReceiveBytes);
    size_t open = 1;   // the core channel
    for (uint32_t id : commandChannels)
        open += session()->getChannel(id) ? 1 : 0;
    EXPECT_EQ(3u, open);

    // Channels past the bound are refused.
    const size_t tries = pavo_rui::Session::kMaxChannels - open + 2;
    for (uint32_t id = 100; id < 100 + tries; ++id)
        ASSERT_TRUE(mServer.run("open data " + std::to_string(id)));
    ASSERT_TRUE(eventually([&] {
        return mServer.matching({"\"event\": \"channel\"", "\"kind\": \"data\"", "\"state\": \"closed\""}).size() == 2;
    }));
    for (uint32_t id = 100; id < 100 + tries; ++id)
        open += session()->getChannel(id) ? 1 : 0;
    EXPECT_EQ(pavo_rui::Session::kMaxChannels, open);

    // Connections from the server's address that send nothing: a few wait
    // their turn, and each one more pushes out the oldest.
    {
        std::vector<std::unique_ptr<rui_test::RawPeer>> peers;
        constexpr size_t kMore = 2;
        for (size_t i = 0; i < pavo_rui::Session::kMaxPending + kMore; ++i) {
            peers.emplace_back(new rui_test::RawPeer);
            ASSERT_TRUE(peers.back()->connectTo(kCallbackPort));
            passThrough(session()->getSocketSelector());
        }
        for (size_t i = 0; i < peers.size(); ++i) {
            SCOPED_TRACE(i);
            const bool dropped = i < kMore;
            EXPECT_EQ(dropped, peers[i]->closedWithin(dropped ? kWaitMs : 100));
        }
    }
}

TEST_F(RuiClientNetwork, AnswersTheServerReadsLateWaitForItAloneAndAllArrive)
{
    ASSERT_TRUE(startServer());
    ASSERT_TRUE(connectClient());
    UnreadChannel late;
    ASSERT_TRUE(late.open(20));
    Tolvane::SmartPtr<pavo_rui::Channel> channel = session()->waitForChannel(20, kWaitMs / 1000);
    ASSERT_NE(nullptr, channel);

    // Commands until the socket takes no more of their answers and the rest
    // waits in the session.
    const int first = 1000;
    int next = first;
    while (session()->getUnsentBytes(channel) == 0 && next < first + 100000) {
        std::string burst;
        for (int i = 0; i < 100; ++i)
            burst += echo(next++);
        ASSERT_TRUE(late.peer().send(burst));
        ASSERT_TRUE(mProvider->waitFor("Echo " + std::to_string(next - 1)));
        passThrough(&mThread);   // its answer is queued
        session()->flush();      // and has been offered to the socket
    }
    ASSERT_GT(session()->getUnsentBytes(channel), 0u);
    EXPECT_LE(session()->getUnsentBytes(channel), pavo_rui::Session::kMaxUnsentBytes);

    // The core channel's answer does not wait for them.
    ASSERT_TRUE(mServer.run("send core Echo commandToken=500"));
    EXPECT_TRUE(mServer.waitFor({kReceivedResponse, answer("ERR_SUCCESS", 500)}));

    // Read at last: every answer arrives, in order, and the channel stays.
    for (int token = first; token < next; ++token) {
        ASSERT_EQ(echoAnswer(token), late.peer().readFrame());
    }
    EXPECT_EQ(0u, session()->getUnsentBytes(channel));
    EXPECT_NE(nullptr, session()->getChannel(20));
    ASSERT_TRUE(late.peer().send(echo(next)));
    EXPECT_EQ(echoAnswer(next), late.peer().readFrame());
}

TEST_F(RuiClientNetwork, AServerThatReadsItsAnswersSlowlyGetsEveryOneAndKeepsItsSession)
{
    // The test plays the server on the core channel: it answers the client's
    // Hello, then pipelines a burst of commands and reads their answers
    // through a narrow window at a few hundred KB a second, far slower than
    // they are made.
    int port = 0;
    const int listener = rui_test::listenNarrow(port);
    ASSERT_GE(listener, 0);
    rui_test::RawPeer server;
    std::future<bool> greeted = std::async(std::launch::async, [&] {
        if (!server.acceptFrom(listener))
            return false;
        const std::string hello = server.readFrame();
        const size_t at = hello.find("commandToken=\"");
        return at != std::string::npos && server.send(echoAnswer(atoi(hello.c_str() + at + 14)));
    });
    const bool connected = connectClient(port);
    const bool answered = greeted.get();
    close(listener);
    ASSERT_TRUE(answered);
    ASSERT_TRUE(connected);
    const uint32_t coreId = core();
    Tolvane::SmartPtr<pavo_rui::CommandChannel> channel =
        static_cast<pavo_rui::CommandChannel*>(session()->getChannel(coreId));
    ASSERT_NE(nullptr, channel);

    // What the session holds for the channel, looked at every few
    // milliseconds while the burst goes through.
    std::atomic<bool> done{false};
    std::atomic<size_t> peakUnsent{0}, peakQueued{0};
    const long startKiB = residentKiB();
    std::atomic<long> peakKiB{startKiB};
    std::thread watch([&] {
        while (!done) {
            peakUnsent = std::max<size_t>(peakUnsent, session()->getUnsentBytes(channel));
            peakQueued = std::max<size_t>(peakQueued, channel->getQueuedBytes());
            peakKiB = std::max(peakKiB.load(), residentKiB());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    constexpr int kCommands = 100000;
    constexpr int kFirst = 1000;
    const timeval limit{kWaitMs / 1000, 0};
    setsockopt(server.fd(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
    setsockopt(server.fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    std::thread flood([&] {
        for (int token = kFirst; token < kFirst + kCommands;) {
            std::string burst;
            for (int end = std::min(token + 100, kFirst + kCommands); token < end; ++token)
                burst += echo(token);
            if (!server.send(burst))
                return;
        }
    });
    const rui_test::Clock::time_point start = rui_test::Clock::now();
    int read = 0;
    std::unique_ptr<rui_test::RawPeer> other;
    std::string in;
    char buffer[4096];
    bool inOrder = true;
    while (read < kCommands && inOrder) {
        const ssize_t n = recv(server.fd(), buffer, sizeof(buffer), 0);
        if (n <= 0)
            break;
        in.append(buffer, size_t(n));
        size_t from = 0;
        for (size_t end; inOrder && (end = in.find('>', from)) != std::string::npos; from = end + 1) {
            inOrder = in.compare(from, end + 1 - from, echoAnswer(kFirst + read)) == 0;
            EXPECT_TRUE(inOrder) << "after " << read << " answers: " << in.substr(from, end + 1 - from);
            read += inOrder ? 1 : 0;
        }
        in.erase(0, from);
        // Another channel of the server's is served while the core channel's
        // answers wait.
        if (!other && peakUnsent >= pavo_rui::Session::kMaxUnsentBytes / 2) {
            other.reset(new rui_test::RawPeer);
            EXPECT_TRUE(other->connectTo(kCallbackPort) &&
                        other->send("<Hello commandToken=\"900\" channelId=\"900\" />"));
            EXPECT_EQ(echoAnswer(900), other->readFrame());
            EXPECT_TRUE(other->send(echo(901)));
            EXPECT_EQ(echoAnswer(901), other->readFrame());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const long long tookMs = rui_test::msSince(start);
    done = true;
    watch.join();
    const bool kept = core() == coreId && session()->getChannel(coreId) == channel.get();
    if (read < kCommands)
        ::shutdown(server.fd(), SHUT_RDWR);   // a flood the session stopped taking returns
    flood.join();
    printf("%d of %d answers read in %.1f s; held at most %zu bytes of answers and %zu of commands; resident "
           "memory +%ld KiB\n",
           read, kCommands, tookMs / 1000.0, peakUnsent.load(), peakQueued.load(), peakKiB - startKiB);

    EXPECT_EQ(kCommands, read);
    EXPECT_NE(nullptr, other) << "the answers never waited in the session: the reader was not the slower";
    EXPECT_TRUE(kept);
    // Bounded while it waited: the answers, one past the bound at most, and
    // the commands read ahead of them.
    EXPECT_LE(peakUnsent, pavo_rui::Session::kMaxUnsentBytes + 256);
    EXPECT_LE(peakQueued, pavo_rui::CommandChannel::kMaxQueuedBytes + 64);
}

TEST_F(RuiClientNetwork, AnswersTheServerLeavesUnreadCloseTheirChannelsAndHoldUpNoOther)
{
    ASSERT_TRUE(startServer());
    ASSERT_TRUE(connectClient());
    // Channels that read nothing, each sent many times the commands whose
    // answers the kernel and the session's bound hold.
    constexpr uint32_t kChannels = 3;
    constexpr int kCommands = 20000;
    std::vector<std::unique_ptr<UnreadChannel>> unread;
    for (uint32_t i = 0; i < kChannels; ++i) {
        unread.emplace_back(new UnreadChannel);
        ASSERT_TRUE(unread.back()->open(20 + i));
        ASSERT_NE(nullptr, session()->waitForChannel(20 + i, kWaitMs / 1000));
    }
    for (uint32_t i = 0; i < kChannels; ++i)
        unread[i]->flood(100000 * int(i + 1), kCommands);

    // The core channel is answered while they flood.
    ASSERT_TRUE(mServer.run("send core Echo commandToken=500"));
    EXPECT_TRUE(mServer.waitFor({kReceivedResponse, answer("ERR_SUCCESS", 500)}));

    // Each of them is held once its answers pass their bound, then closed
    // once its peer has taken nothing for the time allowed: its peer finds
    // the answers that went before, in order, then the end.
    for (uint32_t i = 0; i < kChannels; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(eventually([&] { return session()->getChannel(20 + i) == nullptr; }));
        const int answered = unread[i]->readAnswers(100000 * int(i + 1));
        EXPECT_GT(answered, 0);
        EXPECT_LT(answered, kCommands);
    }
    ASSERT_TRUE(mServer.run("send core Echo commandToken=501"));
    EXPECT_TRUE(mServer.waitFor({kReceivedResponse, answer("ERR_SUCCESS", 501)}));
}

} // namespace

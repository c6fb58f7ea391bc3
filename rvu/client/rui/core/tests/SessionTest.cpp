// The session's side of connections that the server opens, driven by a raw
// TCP peer on loopback: which first frames make a channel and which are
// answered or dropped, a Hello that arrives in pieces, another host's
// connections beside the server's, the command channel's receive buffer, a
// channel whose answers pass their bound, the token counter and the core
// channel's loss.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "Channel.h"
#include "CommandChannel.h"
#include "Parser.h"
#include "RuiTestPeers.h"
#include "Session.h"
#include "kz/Clock.h"
#include "kz/EventDispatcher.h"

namespace {

using pavo_rui::Session;
using rui_test::RawPeer;
using rui_test::kWaitMs;
using rui_test::passThrough;

std::string hello(int token, int channelId)
{
    return "<Hello commandToken=\"" + std::to_string(token) + "\" channelId=\"" + std::to_string(channelId) +
           "\" version=\"1.0\" />";
}

std::string response(const char* errCode, int token)
{
    return std::string("<Response errCode=\"") + errCode + "\" commandToken=\"" + std::to_string(token) + "\" />";
}

std::string dataFrame(const std::string& name, uint32_t token, const std::string& payload)
{
    pavo_rui::DataFrame frame;
    frame.name = name;
    frame.token = token;
    frame.length = static_cast<uint32_t>(payload.size());
    return pavo_rui::Parser::createDataFrame(&frame) + payload + "\r\n";
}

// CPU time in clock ticks that this process's thread of that name has used
// so far, or -1 when there is none.
long threadTicks(const std::string& name)
{
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string comm;
        std::getline(std::ifstream(task.path() / "comm"), comm);
        if (comm != name)
            continue;
        std::ifstream stat(task.path() / "stat");
        const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // After the name: the state (field 3), ..., utime and stime (14, 15).
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string skipped;
        for (int field = 3; field < 14; ++field)
            fields >> skipped;
        long user = 0, system = 0;
        fields >> user >> system;
        return user + system;
    }
    return -1;
}

class SessionPeers : public ::testing::Test
{
protected:
    SessionPeers() : mThread("pavo::rvu") {}

    void SetUp() override
    {
        mSession.reset(new Session(&mThread));
        mProvider.reset(new rui_test::TestProvider(mSession.get()));
        mSession->setLocalAddress(Tolvane::Socket::Address("127.0.0.1", 0));
        ASSERT_TRUE(mSession->listen());
        mPort = mSession->getLocalAddress().getPort();
        ASSERT_NE(0, mPort);
    }
    void TearDown() override
    {
        mProvider.reset();
        mSession.reset();
    }

    std::unique_ptr<RawPeer> connectPeer()
    {
        std::unique_ptr<RawPeer> peer(new RawPeer);
        EXPECT_TRUE(peer->connectTo(mPort));
        return peer;
    }

    Tolvane::EventThread mThread;   // outlives the session that borrows it
    std::unique_ptr<Session> mSession;
    std::unique_ptr<rui_test::TestProvider> mProvider;
    int mPort = 0;
};

TEST_F(SessionPeers, FirstFramesOpenAChannelOrAreAnsweredAndDropped)
{
    struct Case {
        const char* what;
        std::string first;
        std::string answer;   // empty: none
        uint32_t channel;     // 0: the connection is closed
    };
    const Case cases[] = {
        {"a Hello opens a command channel", hello(3, 40), response("ERR_SUCCESS", 3), 40},
        {"the same channel id again", hello(4, 40), response("ERR_BAD_ID", 4), 0},
        {"a first command that is no Hello", "<Echo commandToken=\"5\" />", response("ERR_INVALID_STATE", 5), 0},
        {"a Hello without a channel id", "<Hello commandToken=\"6\" version=\"1.0\" />", response("ERR_BAD_ID", 6),
         0},
        {"a tag that makes no command", "<Hello/>", "", 0},
        {"a Hello without a token", "<Hello channelId=\"41\" />", "", 0},
        {"neither a tag nor a data frame", "x", "", 0},
        {"a first data frame that is no Hello", dataFrame("Echo", 0, "42"), "", 0},
        {"a data Hello without an id", dataFrame("Hello", 0, "x"), "", 0},
        {"a data Hello opens a data channel", dataFrame("Hello", 0, "43"), "", 43},
    };
    std::vector<std::unique_ptr<RawPeer>> open;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<RawPeer> peer = connectPeer();
        ASSERT_TRUE(peer->send(c.first));
        if (!c.answer.empty()) {
            EXPECT_EQ(c.answer, peer->readFrame());
        }
        if (c.channel == 0) {
            EXPECT_TRUE(peer->closedWithin());
            continue;
        }
        Tolvane::SmartPtr<pavo_rui::Channel> channel = mSession->waitForChannel(c.channel, kWaitMs / 1000);
        ASSERT_NE(nullptr, channel);
        EXPECT_EQ(c.channel == 40 ? pavo_rui::kCommand_ChannelType : pavo_rui::kData_ChannelType, channel->getType());
        open.push_back(std::move(peer));
    }
    // The channels that were made still serve.
    ASSERT_TRUE(open[0]->send("<Echo commandToken=\"7\" />"));
    EXPECT_EQ(response("ERR_SUCCESS", 7), open[0]->readFrame());
    const rui_test::Clock::time_point start = rui_test::Clock::now();
    EXPECT_EQ(nullptr, mSession->waitForChannel(99, 0));
    EXPECT_LT(rui_test::msSince(start), 1000);
}

TEST_F(SessionPeers, AHelloInPiecesIsCollectedAndWhatFollowsItStartsTheChannel)
{
    std::unique_ptr<RawPeer> split = connectPeer();
    ASSERT_TRUE(split->send("<Hello commandToken=\"5\" cha"));
    // A whole Hello on a second connection and its answer: by then the
    // session has had its turn at the first piece.
    std::unique_ptr<RawPeer> whole = connectPeer();
    ASSERT_TRUE(whole->send(hello(8, 51)));
    ASSERT_EQ(response("ERR_SUCCESS", 8), whole->readFrame());

    // The rest of the Hello and a command behind it in one write.
    ASSERT_TRUE(split->send("nnelId=\"50\" version=\"1.0\" /><Echo commandToken=\"6\" />"));
    EXPECT_EQ(response("ERR_SUCCESS", 5), split->readFrame());
    EXPECT_EQ(response("ERR_SUCCESS", 6), split->readFrame());
    EXPECT_NE(nullptr, mSession->getChannel(50));
}

TEST_F(SessionPeers, AFirstFrameThatDoesNotCompleteIsDropped)
{
    Tolvane::TestClock clock;
    std::unique_ptr<RawPeer> stalled = connectPeer();
    ASSERT_TRUE(stalled->send("<Hello commandToken=\"9\" channelId=\"60\""));
    std::unique_ptr<RawPeer> oversized = connectPeer();
    oversized->send("<Hello " + std::string(Session::kMaxHelloBytes, 'a'));
    EXPECT_TRUE(oversized->closedWithin());

    std::unique_ptr<RawPeer> whole = connectPeer();
    ASSERT_TRUE(whole->send(hello(10, 61)));
    ASSERT_EQ(response("ERR_SUCCESS", 10), whole->readFrame());

    clock.advance(Session::kHelloTimeMs);
    EXPECT_TRUE(stalled->closedWithin());
    EXPECT_EQ(nullptr, mSession->getChannel(60));
    ASSERT_TRUE(whole->send("<Echo commandToken=\"11\" />"));
    EXPECT_EQ(response("ERR_SUCCESS", 11), whole->readFrame());
}

TEST_F(SessionPeers, AnotherHostsUnfinishedFirstFramesCannotKeepTheServerOut)
{
    Tolvane::TestClock clock;   // never stepped: a connection keeps its slot as long as it likes
    // Another host begins more first frames than one host may have waiting.
    auto otherHost = [this](const char* address) {
        std::vector<std::unique_ptr<RawPeer>> peers;
        for (size_t i = 0; i < Session::kMaxPending + 4; ++i) {
            peers.emplace_back(new RawPeer);
            EXPECT_TRUE(peers.back()->connectTo(mPort, address));
            peers.back()->send("<Hel");   // fails once the connection is refused
            passThrough(mSession->getSocketSelector());
        }
        return peers;
    };

    // No server is known yet: that host's connections count against its own
    // share, not the server's.
    std::vector<std::unique_ptr<RawPeer>> early = otherHost("127.0.0.2");
    std::unique_ptr<RawPeer> server = connectPeer();
    ASSERT_TRUE(server->send(hello(1, 90)));
    ASSERT_EQ(response("ERR_SUCCESS", 1), server->readFrame());

    // Now the server is known: any other host is refused at accept, before
    // it holds a slot, and the server's next channel comes through.
    std::vector<std::unique_ptr<RawPeer>> late = otherHost("127.0.0.3");
    for (const std::unique_ptr<RawPeer>& peer : late)
        EXPECT_TRUE(peer->closedWithin());
    std::unique_ptr<RawPeer> second = connectPeer();
    ASSERT_TRUE(second->send(hello(2, 91)));
    EXPECT_EQ(response("ERR_SUCCESS", 2), second->readFrame());

    // A connection taken before the server was known is turned away once its
    // Hello is complete.
    ASSERT_TRUE(early[0]->send("lo commandToken=\"3\" channelId=\"92\" />"));
    EXPECT_EQ(response("ERR_NO_SESSION", 3), early[0]->readFrame());
    EXPECT_TRUE(early[0]->closedWithin());
    EXPECT_EQ(nullptr, mSession->getChannel(92));
}

TEST_F(SessionPeers, ACommandChannelHandlesEveryFrameOfABurstAndStopsAtItsLimit)
{
    std::unique_ptr<RawPeer> peer = connectPeer();
    ASSERT_TRUE(peer->send(hello(1, 70)));
    ASSERT_EQ(response("ERR_SUCCESS", 1), peer->readFrame());

    // Over 100,000 bytes at once, with a second Hello, a tag that makes no
    // command and a command without a token among them.
    std::string burst = hello(999, 70) + "<Hello/><Echo key=\"1\" />";
    int last = 1000;
    while (burst.size() < 100000)
        burst += "<Echo commandToken=\"" + std::to_string(last++) + "\" />";
    ASSERT_TRUE(peer->send(burst));
    EXPECT_EQ(response("ERR_INVALID_STATE", 999), peer->readFrame());
    for (int token = 1000; token < last; ++token) {
        const std::string frame = peer->readFrame();
        ASSERT_EQ(response("ERR_SUCCESS", token), frame);
    }

    // A peer that never ends its frame loses the channel.
    peer->send("<Big key=\"" + std::string(pavo_rui::CommandChannel::kMaxBuffer, 'a'));
    EXPECT_TRUE(peer->closedWithin());
    EXPECT_EQ(nullptr, mSession->getChannel(70));
}

TEST_F(SessionPeers, AChannelPastItsAnswerBoundCostsNothingWhileItWaitsToBeRemoved)
{
    std::unique_ptr<RawPeer> peer(new RawPeer);
    ASSERT_TRUE(peer->connectTo(mPort, "127.0.0.1", true));
    ASSERT_TRUE(peer->send(hello(1, 95)));
    ASSERT_EQ(response("ERR_SUCCESS", 1), peer->readFrame());
    Tolvane::SmartPtr<pavo_rui::Channel> channel = mSession->waitForChannel(95, kWaitMs / 1000);
    ASSERT_NE(nullptr, channel);

    // The channel's removal waits behind the gate.
    rui_test::DispatchGate gate(mSession->getSocketSelector());
    Tolvane::SmartPtr<pavo_rui::Command> answer = new pavo_rui::Command("Response");
    answer->setAttribute("text", std::string(200, 'a'));
    // Answers, a few at a time, until the peer's socket takes no more and
    // they wait in the session...
    for (int round = 0; round < 10000 && mSession->getUnsentBytes(channel) == 0; ++round) {
        for (int i = 0; i < 50; ++i)
            mSession->dispatchSend(channel->getSocket(), answer, channel);
        mSession->flush();
    }
    ASSERT_GT(mSession->getUnsentBytes(channel), 0u);
    // ...then one by one past the bound, which closes the channel.
    for (size_t i = 0; i <= Session::kMaxUnsentBytes && mSession->getUnsentBytes(channel) > 0; ++i)
        mSession->dispatchSend(channel->getSocket(), answer, channel);
    ASSERT_EQ(0u, mSession->getUnsentBytes(channel));

    // The peer goes without reading them: the socket has an error to report
    // until the channel is removed, and "Output" no longer listens for it.
    peer.reset();
    const long before = threadTicks("Output");
    ASSERT_GE(before, 0);
    const auto window = std::chrono::milliseconds(300);
    std::this_thread::sleep_for(window);
    const long used = threadTicks("Output") - before;
    EXPECT_LT(used * 1000 / sysconf(_SC_CLK_TCK), window.count() / 2);

    gate.open();
    passThrough(mSession->getSocketSelector());
    EXPECT_EQ(nullptr, mSession->getChannel(95));
}

TEST_F(SessionPeers, LosingTheCoreChannelClosesEveryChannelButNotTheSession)
{
    std::unique_ptr<RawPeer> command = connectPeer();
    ASSERT_TRUE(command->send(hello(1, 80)));
    ASSERT_EQ(response("ERR_SUCCESS", 1), command->readFrame());
    std::unique_ptr<RawPeer> data = connectPeer();
    ASSERT_TRUE(data->send(dataFrame("Hello", 0, "81")));
    ASSERT_NE(nullptr, mSession->waitForChannel(81, kWaitMs / 1000));

    mSession->setCoreChannelId(80);
    mSession->destroyChannel(mSession->getChannel(80));
    EXPECT_TRUE(command->closedWithin());
    EXPECT_TRUE(data->closedWithin());
    EXPECT_EQ(nullptr, mSession->getChannel(81));
    EXPECT_EQ(0u, mSession->getCoreChannelId());
    EXPECT_FALSE(mSession->isShutdown());
    EXPECT_EQ(1u, mSession->nextChannelId());
}

TEST(SessionTokens, OurTokensStayAboveTheServers)
{
    Tolvane::EventThread thread("pavo::rvu");
    Session session(&thread);
    for (int i = 1; i < 7; ++i)
        ASSERT_EQ(i, session.nextCommandToken());
    struct Case { int32_t server; int32_t next; };
    const Case cases[] = {
        {41, 42},   // a server token at or above ours moves ours past it
        {10, 43},   // one below changes nothing (42 was taken)
        {43, 44},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server);
        session.incrementNextCommandToken(c.server);
        EXPECT_EQ(c.next, session.nextCommandToken());
    }
    session.shutdown();
    session.shutdown();   // a second one does nothing
    EXPECT_EQ(nullptr, session.createChannel(pavo_rui::kCommand_ChannelType));
}

} // namespace

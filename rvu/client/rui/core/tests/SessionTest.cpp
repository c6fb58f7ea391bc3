// The session's side of connections that the server opens, driven by a raw
// TCP peer on loopback: which first frames make a channel and which are
// answered or dropped, a Hello that arrives in pieces, another host's
// connections beside the server's and half-open ones from the server's own
// host, the command channel's receive buffer, a channel whose answers pass
// their bound or whose peer takes them in steps while we write more, data
// that comes before its command (behind our own backlog, held back for its
// channel's answers, for a command answered already or never sent, for a
// token used again, ahead of another command's data), a Read whose data
// channel is not there yet, a Write that runs as its data channel is taken
// in, data frames a peer reads slowly or leaves unread (on one channel or on
// as many as the server may open), a stop while a check of the channels'
// health is under way, the token counter and the core channel's loss.

#include <gtest/gtest.h>

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "Channel.h"
#include "CommandChannel.h"
#include "Data.h"
#include "DataChannel.h"
#include "HeldMemory.h"
#include "Informer.h"
#include "Parser.h"
#include "RuiTestPeers.h"
#include "Session.h"
#include "SessionPeers.h"
#include "kz/Clock.h"
#include "kz/DispatcherTestHooks.h"
#include "kz/EventDispatcher.h"

namespace {

using namespace rui_test;
using pavo_rui::Session;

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

TEST_F(SessionPeers, TheServersNewChannelsPushOutItsOwnOldestUnfinishedFirstFrames)
{
    Tolvane::TestClock clock;   // never stepped: an unfinished first frame keeps its slot unless pushed out
    std::unique_ptr<RawPeer> first = connectPeer();
    ASSERT_TRUE(first->send(hello(1, 100)));
    ASSERT_EQ(response("ERR_SUCCESS", 1), first->readFrame());

    // Another process on the server's own host takes every slot of that
    // address with connections that never finish their Hello, and renews
    // one each time the server opens a channel.
    std::deque<std::unique_ptr<RawPeer>> holder;
    const auto hold = [&] {
        holder.emplace_back(new RawPeer);
        EXPECT_TRUE(holder.back()->connectTo(mPort));
        holder.back()->send("<Hel");
        passThrough(mSession->getSocketSelector());
    };
    for (size_t i = 0; i < Session::kMaxPending; ++i)
        hold();
    constexpr int kChannels = 5;
    std::vector<std::unique_ptr<RawPeer>> server;
    for (int i = 0; i < kChannels; ++i) {
        SCOPED_TRACE(i);
        server.push_back(connectPeer());
        ASSERT_TRUE(server.back()->send(hello(10 + i, 101 + i)));
        ASSERT_EQ(response("ERR_SUCCESS", 10 + i), server.back()->readFrame());
        // It took the slot of the holder's oldest connection.
        EXPECT_TRUE(holder.front()->closedWithin());
        holder.pop_front();
        hold();
    }
    for (int i = 0; i < kChannels; ++i)
        EXPECT_NE(nullptr, mSession->getChannel(101 + uint32_t(i)));
    // The holder's newer connections are still waiting for their Hello.
    EXPECT_FALSE(holder.back()->closedWithin(100));
}

// Holds a dispatch thread from the moment it is made until opened (a
// DispatchGate may not have been reached yet when its maker goes on).
class HeldThread
{
public:
    explicit HeldThread(Tolvane::IEventDispatcher* thread) : mThread(thread), mOpened(mGate.get_future().share())
    {
        std::future<void> entered = mEntered.get_future();
        (new Tolvane::AsyncEventAgent0<HeldThread>(this, &HeldThread::hold))->send(thread);
        entered.wait();
    }
    ~HeldThread()
    {
        open();
        passThrough(mThread);
    }
    void open()
    {
        if (!mDone)
            mGate.set_value();
        mDone = true;
    }

private:
    void hold()
    {
        mEntered.set_value();
        mOpened.wait_for(std::chrono::milliseconds(kWaitMs));
    }

    Tolvane::IEventDispatcher* mThread;
    std::promise<void> mEntered;
    std::promise<void> mGate;
    std::shared_future<void> mOpened;
    bool mDone = false;
};

TEST_F(SessionPeers, AFloodFromTheServersAddressPushesOutNoneOfItsChannelsWhoseHelloWaitsUnread)
{
    Tolvane::TestClock clock;   // never stepped: only a push-out ends a first frame here
    std::unique_ptr<RawPeer> core = connectPeer();
    ASSERT_TRUE(core->send(hello(1, 110)));
    ASSERT_EQ(response("ERR_SUCCESS", 1), core->readFrame());

    // Accepted once two rounds of the selector have passed: the first may
    // have run before the connection was ready to be taken.
    const auto accepted = [this](std::vector<std::unique_ptr<RawPeer>>& into) {
        into.push_back(connectPeer());
        passThrough(mSession->getSocketSelector());
        passThrough(mSession->getSocketSelector());
    };
    // The server's new channels are accepted first, so they are the oldest
    // of its address's connections still without a first frame; a flood
    // from that address that never sends anything takes the other slots.
    constexpr size_t kChannels = Session::kMaxPending / 2;
    std::vector<std::unique_ptr<RawPeer>> channels;
    std::vector<std::unique_ptr<RawPeer>> flood;
    for (size_t i = 0; i < kChannels; ++i)
        accepted(channels);
    while (flood.size() + channels.size() < Session::kMaxPending)
        accepted(flood);
    {
        // While the selector is busy elsewhere the channels say Hello and
        // the flood goes on; it accepts before it reads (the listening
        // socket is polled first), so every new connection finds the Hellos
        // waiting unread.
        HeldThread busy(mSession->getSocketSelector());
        for (size_t i = 0; i < kChannels; ++i)
            ASSERT_TRUE(channels[i]->send(hello(int(10 + i), int(111 + i))));
        for (size_t i = 0; i < kChannels; ++i)
            flood.push_back(connectPeer());
    }
    for (size_t i = 0; i < kChannels; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(response("ERR_SUCCESS", int(10 + i)), channels[i]->readFrame());
        EXPECT_NE(nullptr, mSession->getChannel(uint32_t(111 + i)));
    }
    // The flood goes on as long as it likes: the channels stay, its own
    // connections push out each other.
    for (size_t i = 0; i < 2 * Session::kMaxPending; ++i)
        accepted(flood);
    EXPECT_TRUE(flood.front()->closedWithin());
    EXPECT_FALSE(flood.back()->closedWithin(100));
    for (size_t i = 0; i < kChannels; ++i) {
        SCOPED_TRACE(i);
        const std::string echo = "<Echo commandToken=\"" + std::to_string(20 + i) + "\" />";
        ASSERT_TRUE(channels[i]->send(echo));
        EXPECT_EQ(response("ERR_SUCCESS", int(20 + i)), channels[i]->readFrame());
    }
}

// A flood from the server's own address holds every place of it when the
// server opens a channel, whose Hello comes at once, one accept late or 500 ms
// late: whatever the flood sends, its connections quiet longest go, never the
// channel, and the places stay within their bound.
TEST_F(SessionPeers, AFloodFromTheServersAddressPushesOutNoChannelWhoseHelloIsLateWhateverTheFloodSends)
{
    Tolvane::TestClock clock;   // never stepped: only a push-out ends a first frame here
    enum class Flood { kNothing, kOneByte, kHalfHello, kTrickle };
    enum class Late { kNot, kOneAccept, kFiveSteps };
    struct Case {
        const char* what;
        Flood flood;
        Late late;
    };
    const Case cases[] = {
        {"a flood that sends nothing, the Hello at once", Flood::kNothing, Late::kNot},
        {"a flood that sends nothing, the Hello one accept late", Flood::kNothing, Late::kOneAccept},
        {"a flood that sends nothing, the Hello 500 ms late", Flood::kNothing, Late::kFiveSteps},
        {"a flood that sends one byte, the Hello at once", Flood::kOneByte, Late::kNot},
        {"a flood that sends one byte, the Hello one accept late", Flood::kOneByte, Late::kOneAccept},
        {"a flood that sends one byte, the Hello 500 ms late", Flood::kOneByte, Late::kFiveSteps},
        {"a flood that sends half a Hello, the Hello at once", Flood::kHalfHello, Late::kNot},
        {"a flood that sends half a Hello, the Hello one accept late", Flood::kHalfHello, Late::kOneAccept},
        {"a flood that sends half a Hello, the Hello 500 ms late", Flood::kHalfHello, Late::kFiveSteps},
        {"a flood that sends a byte every 100 ms, the Hello at once", Flood::kTrickle, Late::kNot},
        {"a flood that sends a byte every 100 ms, the Hello one accept late", Flood::kTrickle, Late::kOneAccept},
        {"a flood that sends a byte every 100 ms, the Hello 500 ms late", Flood::kTrickle, Late::kFiveSteps},
    };
    const std::string halfHello = hello(9, 999).substr(0, hello(9, 999).size() / 2);
    const auto runCase = [&](const Case& c) {
        ASSERT_NO_FATAL_FAILURE(startSession());
        std::unique_ptr<RawPeer> core = connectPeer();
        ASSERT_TRUE(core->send(hello(1, 200)));
        ASSERT_EQ(response("ERR_SUCCESS", 1), core->readFrame());

        // Two rounds of the selector: whatever was connected or sent before
        // has been accepted and read (the first may have run before it was
        // there to be taken). The places are never over their bound.
        const auto settle = [&] {
            passThrough(mSession->getSocketSelector());
            passThrough(mSession->getSocketSelector());
            EXPECT_LE(pendingCount(), Session::kMaxPending);
        };
        std::vector<std::unique_ptr<RawPeer>> flood;
        const auto floodConnects = [&] {
            flood.push_back(connectPeer());
            const std::string first = c.flood == Flood::kOneByte || c.flood == Flood::kTrickle ? "<"
                                      : c.flood == Flood::kHalfHello                          ? halfHello
                                                                                              : "";
            if (!first.empty()) {
                EXPECT_TRUE(flood.back()->send(first));
            }
        };
        // A step stands for 100 ms: the trickling flood sends a byte on each
        // of its connections (one pushed out already fails to take it).
        const auto step = [&] {
            if (c.flood == Flood::kTrickle) {
                for (const std::unique_ptr<RawPeer>& peer : flood)
                    peer->send(" ");
            }
            settle();
        };
        while (flood.size() < Session::kMaxPending) {
            floodConnects();
            settle();
        }
        step();
        ASSERT_EQ(Session::kMaxPending, pendingCount());

        // The server opens a channel: it finds every place of its address
        // used and pushes out the flood's connection quiet longest.
        std::unique_ptr<RawPeer> channel;
        if (c.late == Late::kNot) {
            // Its Hello waits unread when the next flood connection comes.
            HeldThread busy(mSession->getSocketSelector());
            channel = connectPeer();
            ASSERT_TRUE(channel->send(hello(10, 201)));
            floodConnects();
        } else {
            // Accepted, and the next flood connection comes before its Hello:
            // one more is pushed out while the channel waits for it.
            channel = connectPeer();
            settle();
            floodConnects();
            settle();
            EXPECT_EQ(Session::kMaxPending, pendingCount());
            EXPECT_EQ(nullptr, mSession->getChannel(201));
            if (c.late == Late::kFiveSteps) {
                // The flood goes on sending, but opens nothing new.
                for (int i = 0; i < 5; ++i)
                    step();
            }
            ASSERT_TRUE(channel->send(hello(10, 201)));
        }
        ASSERT_EQ(response("ERR_SUCCESS", 10), channel->readFrame());
        EXPECT_NE(nullptr, mSession->waitForChannel(201, kWaitMs / 1000));   // added once answered
        ASSERT_TRUE(channel->send("<Echo commandToken=\"11\" />"));
        EXPECT_EQ(response("ERR_SUCCESS", 11), channel->readFrame());
        // The flood's connections quiet longest went in its place: the first
        // for the channel, the second for the connection behind it unless
        // the Hello had come by then.
        EXPECT_TRUE(flood[0]->closedWithin());
        if (c.late != Late::kNot) {
            EXPECT_TRUE(flood[1]->closedWithin());
        }
        settle();
        EXPECT_EQ(c.late == Late::kNot ? Session::kMaxPending : Session::kMaxPending - 1, pendingCount());
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        runCase(c);
    }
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

TEST_F(SessionPeers, AChannelPastItsAnswerBoundIsHeldThenClosedAsStalledAndCostsNothingUntilRemoved)
{
    Tolvane::TestClock clock;
    std::unique_ptr<RawPeer> peer(new RawPeer);
    ASSERT_TRUE(peer->connectTo(mPort, "127.0.0.1", true));
    ASSERT_TRUE(peer->send(hello(1, 95)));
    ASSERT_EQ(response("ERR_SUCCESS", 1), peer->readFrame());
    Tolvane::SmartPtr<pavo_rui::CommandChannel> channel =
        static_cast<pavo_rui::CommandChannel*>(mSession->waitForChannel(95, kWaitMs / 1000));
    ASSERT_NE(nullptr, channel);

    // The channel's removal waits behind the gate.
    rui_test::DispatchGate gate(mSession->getSocketSelector());
    Tolvane::SmartPtr<pavo_rui::Command> answer = new pavo_rui::Command("Response");
    answer->setAttribute("text", std::string(200, 'a'));
    const size_t answerBytes = pavo_rui::Parser::createCommandFrame(answer).size();
    // Answers, a few at a time, until the peer's socket takes no more and
    // they wait in the session...
    for (int round = 0; round < 10000 && mSession->getUnsentBytes(channel) == 0; ++round) {
        for (int i = 0; i < 50; ++i)
            mSession->dispatchSend(channel->getSocket(), answer, channel);
        mSession->flush();
    }
    ASSERT_GT(mSession->getUnsentBytes(channel), 0u);
    // ...then one by one past the bound: the channel's commands wait, the
    // channel stays. (The kernel may still take some as its buffer grows.)
    bool held = false;
    size_t most = 0;
    for (int i = 0; i < 100000 && !held; ++i) {
        mSession->dispatchSend(channel->getSocket(), answer, channel);
        held = channel->isHeldForAnswers();
        most = std::max(most, mSession->getUnsentBytes(channel));
    }
    EXPECT_TRUE(held);
    EXPECT_LE(most, Session::kMaxUnsentBytes + answerBytes);
    EXPECT_FALSE(channel->isShutdown());

    // The peer takes nothing: once the time for it has passed the channel is
    // closed, what waited dropped.
    const rui_test::Clock::time_point start = rui_test::Clock::now();
    while (mSession->getUnsentBytes(channel) > 0 && rui_test::msSince(start) < kWaitMs) {
        clock.advance(100);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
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

// Bytes that the session's socket of the channel holds and its peer has not
// acknowledged.
int unacknowledged(pavo_rui::Channel* channel)
{
    int bytes = -1;
    ioctl(channel->getSocket()->getFd(), SIOCOUTQ, &bytes);
    return bytes;
}

// Whether the session's socket of the channel has room: "Output", waiting
// for it, writes more as soon as it looks.
bool hasRoom(pavo_rui::Channel* channel)
{
    pollfd ready{channel->getSocket()->getFd(), POLLOUT, 0};
    return poll(&ready, 1, 0) == 1 && (ready.revents & POLLOUT) != 0;
}

// A server that takes a few KiB of its answers every 3 s, its kernel telling
// ours in batches, while we write more each time the socket has room, keeps
// its channel and gets every answer. What it takes after such a write counts
// against what the write left in the socket: every other check comes just
// after a step that makes room, and we write right after the check looked;
// the next check, two steps on and 6 s after that write, finds the socket
// holding more than the check before the write saw, though the peer has
// taken some since.
TEST_F(SessionPeers, ACommandChannelWhosePeerTakesItsAnswersInStepsKeepsItAcrossOurWritesAndGetsThemAll)
{
    Tolvane::TestClock clock;
    RawPeer peer;
    ASSERT_TRUE(peer.connectTo(mPort, "127.0.0.1", true));
    ASSERT_TRUE(peer.send(hello(1, 96)));
    ASSERT_EQ(response("ERR_SUCCESS", 1), peer.readFrame());
    Tolvane::SmartPtr<pavo_rui::Channel> channel = mSession->waitForChannel(96, kWaitMs / 1000);
    ASSERT_NE(nullptr, channel);

    // The peer's step: 1 KiB at a time until its kernel lets our socket know
    // of some of them (the socket holds fewer, or we have written more), and,
    // `toRoom`, until the socket has room.
    std::string received;
    bool stepped = true;   // false: what was to come did not
    const auto step = [&](bool toRoom) {
        const int held = unacknowledged(channel);
        const size_t waiting = mSession->getUnsentBytes(channel);
        const auto done = [&] {
            const bool shown = unacknowledged(channel) < held || mSession->getUnsentBytes(channel) < waiting;
            return shown && (!toRoom || hasRoom(channel));
        };
        while (stepped && !done()) {
            const std::string bytes = peer.readBytes(1024);
            received += bytes;
            stepped = bytes.size() == 1024;
            within(done, 20);   // shown at once, or more is to be read first
        }
    };
    // A step that falls due with a check is made before the check looks;
    // every other such step makes room. What the socket held and what waited
    // for it as each check looked, with the step it came at; what waited
    // after each step.
    struct Look {
        int step;
        int held;
        size_t waiting;
    };
    std::vector<Look> looks;
    std::vector<size_t> waitingAfter;
    int steps = 0;
    mSession->setStallCheckHook([&](pavo_rui::Channel* checked) {
        if (checked != channel.get())
            return;
        step(looks.size() % 2 == 0);
        looks.push_back(Look{steps, unacknowledged(channel), mSession->getUnsentBytes(channel)});
    });

    // Far more answers than the sockets hold, the channel waiting for room
    // throughout. They are queued while "Output" is held, so that they fill
    // the socket at once and its wait begins once.
    std::string expected;
    {
        DispatchGate gate(mSession->getOutput());
        ASSERT_TRUE(gate.waitHolding());
        for (int token = 2; token <= 4000; ++token) {
            Tolvane::SmartPtr<pavo_rui::Command> answer = new pavo_rui::Command("Response");
            answer->setAttribute("commandToken", std::to_string(token));
            answer->setAttribute("text", std::string(200, 'a'));
            expected += pavo_rui::Parser::createCommandFrame(answer);
            mSession->dispatchSend(channel->getSocket(), answer, channel);
        }
    }
    mSession->flush();
    ASSERT_GT(mSession->getUnsentBytes(channel), 0u);

    for (steps = 1; steps <= 8; ++steps) {
        const size_t checks = looks.size();
        clock.advance(3000);
        passThrough(mSession->getOutput());   // the checks now due are posted...
        passThrough(mSession->getOutput());   // ...and have run, the step first
        if (looks.size() == checks)
            step(false);
        ASSERT_TRUE(stepped);
        // Still waiting, not closed as stalled; where the step made room, we
        // write before the next one.
        ASSERT_GT(mSession->getUnsentBytes(channel), 0u) << "at " << steps * 3000 << " ms";
        ASSERT_TRUE(within([&] { return !hasRoom(channel); }));
        waitingAfter.push_back(mSession->getUnsentBytes(channel));
    }
    // The case above came about: a check 6 s after the write that followed
    // the check before it, with nothing written between, found more in the
    // socket than that one had.
    ASSERT_GE(looks.size(), 4u);
    int shown = 0;
    for (size_t i = 1; i < looks.size(); i += 2) {
        const Look& made = looks[i - 1];
        const Look& next = looks[i];
        if (next.step == made.step + 2 && next.waiting == waitingAfter[made.step - 1] && next.held > made.held)
            ++shown;
    }
    EXPECT_GT(shown, 0);

    // Then it reads on: every answer comes, whole and in order.
    received += peer.readBytes(expected.size() - received.size());
    EXPECT_EQ(expected.size(), received.size());
    EXPECT_TRUE(received == expected);
    EXPECT_FALSE(channel->isShutdown());
    closeSession();
}

// Data frames of `size` bytes, each filled with a letter its token picks.
bool sendData(pavo_rui::Channel* channel, uint32_t token, uint32_t size)
{
    Tolvane::SmartPtr<pavo_rui::Data> data = new pavo_rui::Data("PixelData", size, token);
    memset(data->getPayload(), int('a' + token % 26), size);
    return channel->send(data) == 0;
}

std::string payloadOf(uint32_t token, uint32_t size)
{
    return std::string(size, char('a' + token % 26));
}

// A data channel whose peer, on a narrow window, reads nothing until told.
Tolvane::SmartPtr<pavo_rui::Channel> openUnread(Session& session, int port, uint32_t id, RawPeer& peer)
{
    if (!peer.connectTo(port, "127.0.0.1", true) || !peer.send(dataFrame("Hello", 0, std::to_string(id))))
        return nullptr;
    return session.waitForChannel(id, kWaitMs / 1000);
}

// More than the kernel holds for a peer that reads nothing.
constexpr uint32_t kStalled = 8, kStalledSize = 1024 * 1024;

TEST_F(SessionPeers, ADataChannelLeftUnreadHoldsUpNoOtherChannelsDataAndKeepsItsOwnWholeAndInOrder)
{
    Tolvane::TestClock clock;   // never stepped: however long the test takes, no frame waits too long
    RawPeer unread;
    Tolvane::SmartPtr<pavo_rui::Channel> stalled = openUnread(*mSession, mPort, 60, unread);
    std::unique_ptr<RawPeer> reader = connectPeer();
    ASSERT_TRUE(reader->send(dataFrame("Hello", 0, "61")));
    Tolvane::SmartPtr<pavo_rui::Channel> flowing = mSession->waitForChannel(61, kWaitMs / 1000);
    ASSERT_NE(nullptr, stalled);
    ASSERT_NE(nullptr, flowing);

    // The unread channel's frames wait in the session...
    for (uint32_t token = 1; token <= kStalled; ++token)
        ASSERT_TRUE(sendData(stalled, token, kStalledSize));
    // ...while the other channel's go out at once. Held behind the unread
    // ones they would wait for ever (the clock stands), so the bound only
    // limits a failure.
    constexpr uint32_t kFlowing = 20, kFlowingSize = 4096;
    for (uint32_t token = 101; token < 101 + kFlowing; ++token)
        ASSERT_TRUE(sendData(flowing, token, kFlowingSize));
    const rui_test::Clock::time_point start = rui_test::Clock::now();
    for (uint32_t token = 101; token < 101 + kFlowing; ++token) {
        SCOPED_TRACE(token);
        const ReadFrame frame = readDataFrame(*reader, std::max(0, kWaitMs - int(rui_test::msSince(start))));
        ASSERT_TRUE(frame.whole);
        EXPECT_EQ(token, frame.token);
        EXPECT_EQ(payloadOf(token, kFlowingSize), frame.payload);
    }
    EXPECT_GT(mSession->getUnsentBytes(stalled), 0u);

    // Read at last: every frame arrives whole and in order, and the channel stays.
    for (uint32_t token = 1; token <= kStalled; ++token) {
        SCOPED_TRACE(token);
        const ReadFrame frame = readDataFrame(unread, kWaitMs);
        ASSERT_TRUE(frame.whole);
        EXPECT_EQ("PixelData", frame.name);
        EXPECT_EQ(token, frame.token);
        EXPECT_EQ(payloadOf(token, kStalledSize), frame.payload);
    }
    EXPECT_EQ(0u, mSession->getUnsentBytes(stalled));
    EXPECT_EQ(0u, mSession->getQueuedDataBytes());
    EXPECT_NE(nullptr, mSession->getChannel(60));
}

TEST_F(SessionPeers, DataChannelsReadSlowlyOrNeverWaitForThemselvesAndAnothersFramesGoOutAtOnce)
{
    Tolvane::TestClock clock;   // never stepped: the unread channel keeps its frames however long the test takes
    RawPeer never;
    RawPeer slow;
    Tolvane::SmartPtr<pavo_rui::Channel> unread = openUnread(*mSession, mPort, 63, never);
    Tolvane::SmartPtr<pavo_rui::Channel> trickled = openUnread(*mSession, mPort, 64, slow);
    std::unique_ptr<RawPeer> prompt = connectPeer();
    ASSERT_TRUE(prompt->send(dataFrame("Hello", 0, "65")));
    Tolvane::SmartPtr<pavo_rui::Channel> flowing = mSession->waitForChannel(65, kWaitMs / 1000);
    ASSERT_NE(nullptr, unread);
    ASSERT_NE(nullptr, trickled);
    ASSERT_NE(nullptr, flowing);

    // One peer reads nothing, one a few KiB a second throughout.
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop) {
            slow.readBytes(1024, 100);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    // Each of them is given read-backs until it refuses one: what waits is
    // its own, and no more than its share.
    constexpr uint32_t kSize = 1024 * 1024;
    const size_t share = Session::kMaxQueuedDataBytes / 3;
    for (pavo_rui::Channel* channel : {unread.get(), trickled.get()}) {
        SCOPED_TRACE(channel->getId());
        uint32_t taken = 0;
        while (taken < 64 && sendData(channel, taken + 1, kSize))
            ++taken;
        EXPECT_GT(taken, 0u);
        EXPECT_LT(taken, 64u);
        EXPECT_LE(mSession->getUnsentBytes(channel), share);
    }

    // The third's small read-backs are taken and delivered promptly: one
    // held behind the unread channel would wait for ever, behind the slow
    // one for minutes, so the bound is far from both and from a loaded
    // machine's pace.
    constexpr uint32_t kSmall = 4096;
    constexpr int kPromptMs = 10000;
    for (uint32_t token = 201; token < 221; ++token) {
        SCOPED_TRACE(token);
        const rui_test::Clock::time_point start = rui_test::Clock::now();
        EXPECT_TRUE(sendData(flowing, token, kSmall));
        const ReadFrame frame = readDataFrame(*prompt, kPromptMs);
        EXPECT_TRUE(frame.whole);
        EXPECT_EQ(token, frame.token);
        EXPECT_EQ(payloadOf(token, kSmall), frame.payload);
        EXPECT_LT(rui_test::msSince(start), kPromptMs);
        if (!frame.whole)
            break;
    }
    stop = true;
    reader.join();
    EXPECT_GT(mSession->getUnsentBytes(unread), 0u);
    EXPECT_NE(nullptr, mSession->getChannel(63));
    EXPECT_NE(nullptr, mSession->getChannel(64));
}

TEST_F(SessionPeers, ManyDataChannelsLeftUnreadHoldTheBoundPlusOneFrameAndTheOthersKeepTheirShares)
{
    Tolvane::TestClock clock;   // never stepped: the unread channels keep their frames however long the test takes
    // With a channel that reads and the core channel, as many as the server may open.
    constexpr uint32_t kUnread = Session::kMaxChannels - 2;
    constexpr uint32_t kCore = 200, kFirstUnread = 201, kReading = kFirstUnread + kUnread;
    constexpr uint32_t kSmall = 256 * 1024;   // within a channel's share
    // Read-backs of a whole screen buffer, each far past a channel's share
    // (a 31st of the bound). Under the thread sanitizer every byte of them
    // is watched as it is filled, copied and freed, thirty times over: the
    // larger ones add only bytes there, and one of a standard-definition
    // screen meets the same threads and shares.
#ifdef PAVO_TSAN_BUILD
    const std::vector<uint32_t> wholes = {2u << 20};
#else
    const std::vector<uint32_t> wholes = {4u << 20, 64u << 20};
#endif
    for (const uint32_t whole : wholes) {
        SCOPED_TRACE(whole);
        TearDown();   // a fresh session: the last one's unread channels go with it
        SetUp();
        std::unique_ptr<RawPeer> core = connectPeer();
        ASSERT_TRUE(core->send(hello(1, kCore)));
        ASSERT_EQ(response("ERR_SUCCESS", 1), core->readFrame());
        mSession->setCoreChannelId(kCore);
        std::vector<std::unique_ptr<RawPeer>> never;
        for (uint32_t i = 0; i < kUnread; ++i) {
            never.emplace_back(new RawPeer);
            ASSERT_NE(nullptr, openUnread(*mSession, mPort, kFirstUnread + i, *never.back()));
        }
        std::unique_ptr<RawPeer> reader = connectPeer();
        ASSERT_TRUE(reader->send(dataFrame("Hello", 0, std::to_string(kReading))));
        ASSERT_NE(nullptr, mSession->waitForChannel(kReading, kWaitMs / 1000));
        const long long heldBefore = heldBytes();
        const long residentBefore = residentKiB();

        // Each unread channel is asked for a whole buffer, then for a small
        // read-back. One whole buffer past its channel's share may wait; a
        // channel that has one is refused its small one, the others are not.
        std::string burst;
        int token = 1000;
        for (uint32_t i = 0; i < kUnread; ++i) {
            burst += fetch(token++, kFirstUnread + i, whole);
            burst += fetch(token++, kFirstUnread + i, kSmall);
        }
        ASSERT_TRUE(core->send(burst));
        int wholeTaken = 0;
        uint32_t holder = 0;
        token = 1000;
        for (uint32_t i = 0; i < kUnread; ++i) {
            SCOPED_TRACE(i);
            const std::string first = core->readFrame();
            const bool taken = first == response("ERR_SUCCESS", token);
            if (!taken) {
                EXPECT_EQ(response("ERR_INTERNAL", token), first);
            }
            wholeTaken += taken ? 1 : 0;
            holder = taken ? i : holder;
            EXPECT_EQ(response(taken ? "ERR_INTERNAL" : "ERR_SUCCESS", token + 1), core->readFrame());
            token += 2;
        }
        const long long held = heldBytes() - heldBefore;
        printf("%u unread data channels asked for %u bytes each: %d taken, %zu bytes of data frames wait; the "
               "process holds %+lld KiB, resident memory %+ld KiB\n",
               kUnread, whole, wholeTaken, mSession->getQueuedDataBytes(), held / 1024,
               residentKiB() - residentBefore);
        EXPECT_EQ(1, wholeTaken);
        EXPECT_LE(mSession->getQueuedDataBytes(), Session::kMaxQueuedDataBytes + whole);
        EXPECT_LT(held, static_cast<long long>(Session::kMaxQueuedDataBytes + whole + (16 << 20)));

        // The core channel is answered at once, and the channel that reads
        // has its read-backs. Held behind the unread channels the answer
        // would wait for ever (the clock stands): the bound limits a failure.
        const rui_test::Clock::time_point start = rui_test::Clock::now();
        ASSERT_TRUE(core->send("<Echo commandToken=\"2000\" />"));
        EXPECT_EQ(response("ERR_SUCCESS", 2000), core->readFrame());
        EXPECT_LT(rui_test::msSince(start), 10000);
        for (token = 2001; token < 2005; ++token) {
            SCOPED_TRACE(token);
            ASSERT_TRUE(core->send(fetch(token, kReading, kSmall)));
            EXPECT_EQ(response("ERR_SUCCESS", token), core->readFrame());
            const ReadFrame frame = readDataFrame(*reader, kWaitMs);
            EXPECT_TRUE(frame.whole);
            EXPECT_EQ(uint32_t(token), frame.token);
            EXPECT_EQ(std::string(kSmall, 'Z'), frame.payload);
        }

        // Its whole buffer waits its turn: refused while an unread channel's
        // frame past its share waits, taken once that has gone with its
        // channel.
        ASSERT_TRUE(core->send(fetch(3000, kReading, whole)));
        EXPECT_EQ(response("ERR_INTERNAL", 3000), core->readFrame());
        never[holder].reset();
        const rui_test::Clock::time_point closing = rui_test::Clock::now();
        while (mSession->getChannel(kFirstUnread + holder) && rui_test::msSince(closing) < kWaitMs)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_EQ(nullptr, mSession->getChannel(kFirstUnread + holder));
        ASSERT_TRUE(core->send(fetch(3001, kReading, whole)));
        EXPECT_EQ(response("ERR_SUCCESS", 3001), core->readFrame());
        const ReadFrame frame = readDataFrame(*reader, kWaitMs);
        EXPECT_TRUE(frame.whole);
        EXPECT_EQ(3001u, frame.token);
        EXPECT_EQ(whole, frame.payload.size());
    }
}

TEST_F(SessionPeers, DataWaitsForItsCommandAsLongAsTheCommandsAreHeldForTheirChannelsAnswers)
{
    Tolvane::TestClock clock;
    const auto until = [](const std::function<bool()>& condition) {
        const rui_test::Clock::time_point start = rui_test::Clock::now();
        while (!condition() && rui_test::msSince(start) < kWaitMs)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return condition();
    };
    std::unique_ptr<RawPeer> peer = connectPeer();
    ASSERT_TRUE(peer->send(hello(1, 300)));
    ASSERT_EQ(response("ERR_SUCCESS", 1), peer->readFrame());
    Tolvane::SmartPtr<pavo_rui::CommandChannel> channel =
        static_cast<pavo_rui::CommandChannel*>(mSession->waitForChannel(300, kWaitMs / 1000));
    ASSERT_NE(nullptr, channel);
    std::vector<std::unique_ptr<RawPeer>> dataPeers;
    std::vector<Tolvane::SmartPtr<pavo_rui::DataChannel>> data;
    for (uint32_t id : {301u, 302u}) {
        dataPeers.push_back(connectPeer());
        ASSERT_TRUE(dataPeers.back()->send(dataFrame("Hello", 0, std::to_string(id))));
        data.push_back(static_cast<pavo_rui::DataChannel*>(mSession->waitForChannel(id, kWaitMs / 1000)));
        ASSERT_NE(nullptr, data.back());
    }

    // The answers wait for the output thread until there are so many that
    // the channel's commands are held; a Draw comes behind them and its data
    // at once, with data for a command that never comes beside it.
    std::unique_ptr<rui_test::DispatchGate> output(new rui_test::DispatchGate(mSession->getOutput()));
    constexpr int kFirst = 1000, kEchoes = 2000, kDraw = 5000;
    std::string burst;
    for (int token = kFirst; token < kFirst + kEchoes; ++token)
        burst += "<Echo commandToken=\"" + std::to_string(token) + "\" />";
    burst += "<Draw commandToken=\"" + std::to_string(kDraw) + "\" channelId=\"301\" />";
    ASSERT_TRUE(peer->send(burst));
    ASSERT_TRUE(dataPeers[0]->send(dataFrame("PixelData", kDraw, "abcdef")));
    ASSERT_TRUE(dataPeers[1]->send(dataFrame("PixelData", 6000, "ghi")));
    Tolvane::Selector* selector = mSession->getSocketSelector();
    ASSERT_TRUE(until([&] {
        return channel->isHeldForAnswers() && rui_test::holdsPayload(selector, data[0].get()) &&
               rui_test::holdsPayload(selector, data[1].get());
    }));
    passThrough(mSession->getSocketSelector());
    passThrough(&mThread);   // both wait for their commands, on the clock from here

    // Held past the time data waits for its command: the data waits on.
    clock.advance(pavo_rui::Informer::kDataCommandTimeoutMs + 1000);
    passThrough(&mThread);
    EXPECT_TRUE(channel->isHeldForAnswers());
    EXPECT_TRUE(data[0]->inPayload());
    EXPECT_TRUE(data[1]->inPayload());

    // The answers go and the commands run again: the Draw meets its data.
    output.reset();
    for (int token = kFirst; token < kFirst + kEchoes; ++token)
        ASSERT_EQ(response("ERR_SUCCESS", token), peer->readFrame());
    // Without its data the Draw would wait for it on the clock: stepped
    // while no answer comes.
    unsigned stepped = 0;
    std::string drawAnswer;
    for (const rui_test::Clock::time_point start = rui_test::Clock::now();
         drawAnswer.empty() && rui_test::msSince(start) < kWaitMs; stepped += 100) {
        if (!(drawAnswer = peer->readFrame(100)).empty())
            break;
        clock.advance(100);
    }
    EXPECT_EQ(response("ERR_SUCCESS", kDraw), drawAnswer);
    EXPECT_TRUE(mProvider->waitFor("done Draw " + std::to_string(kDraw) + " 6"));

    // The data nobody asks for has its time from there: from the hold's end
    // at the earliest, once the commands before the Draw have run at the
    // latest.
    ASSERT_LT(stepped, pavo_rui::Informer::kDataCommandTimeoutMs);
    clock.advance(pavo_rui::Informer::kDataCommandTimeoutMs - stepped - 1);
    passThrough(&mThread);
    EXPECT_TRUE(data[1]->inPayload());
    clock.advance(stepped + 1);
    EXPECT_TRUE(until([&] { return !rui_test::holdsPayload(&mThread, data[1].get()); }));
    // Gone before its peers: the health check the clock has reached finds
    // every socket open.
    closeSession();
}

TEST_F(SessionPeers, DataWaitsForItsCommandWhileItCouldStillRunAndGoesAsSoonAsItHoldsUpAnother)
{
    Tolvane::TestClock clock;
    enum Situation { kBacklog, kBackPressure, kAnswered, kNeverSent, kAgainDataFirst, kAgainCommandFirst, kAhead };
    struct Case {
        const char* what;
        Situation situation;
        const char* answer;   // to the frame's command; none when it has none
    };
    const Case cases[] = {
        {"its command behind 10 s of our own backlog", kBacklog, "ERR_SUCCESS"},
        {"its command held 6 s by back-pressure", kBackPressure, "ERR_SUCCESS"},
        {"its command answered already", kAnswered, "ERR_TIMEOUT_DATA"},
        {"its command never sent", kNeverSent, nullptr},
        {"its token used again, the data first", kAgainDataFirst, "ERR_SUCCESS"},
        {"its token used again, the command first", kAgainCommandFirst, "ERR_SUCCESS"},
        {"ahead of the data of a command waiting for it", kAhead, "ERR_SUCCESS"},
    };
    constexpr uint32_t kCore = 10, kDraws = 20, kData = 30;
    constexpr int kToken = 100, kEchoes = 2000;
    for (const size_t size : {size_t(0), size_t(16) << 10, size_t(256) << 10, size_t(1) << 20}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(size) + " bytes");
            startSession();
            std::unique_ptr<RawPeer> core = connectPeer();
            ASSERT_TRUE(core->send(hello(1, kCore)));
            ASSERT_EQ(response("ERR_SUCCESS", 1), core->readFrame());
            std::unique_ptr<RawPeer> draws = connectPeer();
            ASSERT_TRUE(draws->send(hello(2, kDraws)));
            ASSERT_EQ(response("ERR_SUCCESS", 2), draws->readFrame());
            std::unique_ptr<RawPeer> pixelPeer = connectPeer();
            ASSERT_TRUE(pixelPeer->send(dataFrame("Hello", 0, std::to_string(kData))));
            Tolvane::SmartPtr<pavo_rui::DataChannel> data =
                static_cast<pavo_rui::DataChannel*>(mSession->waitForChannel(kData, kWaitMs / 1000));
            ASSERT_NE(nullptr, data);
            Tolvane::SmartPtr<pavo_rui::CommandChannel> coreChannel =
                static_cast<pavo_rui::CommandChannel*>(mSession->getChannel(kCore));
            Tolvane::SmartPtr<pavo_rui::CommandChannel> drawChannel =
                static_cast<pavo_rui::CommandChannel*>(mSession->getChannel(kDraws));
            rui_test::BackgroundSender sender(*pixelPeer);
            const std::string payload = pixels(kToken, size);
            const std::string frame = dataFrame("PixelData", kToken, payload);
            const auto waits = [&](int token) { return frameWaits(*mSession, &mThread, data, token); };
            // A Draw sent on its own channel is waiting for its data.
            const auto drawWaits = [&] { return sendAndRun(*draws, drawChannel, &mThread, draw(kToken, kData)); };
            // Its command is answered without it.
            const auto timesOut = [&] {
                ASSERT_TRUE(drawWaits());
                clock.advance(pavo_rui::Informer::kCommandDataTimeoutMs);
                ASSERT_EQ(response("ERR_TIMEOUT_DATA", kToken), draws->readFrame());
            };

            switch (c.situation) {
            case kBacklog: {
                // The data first, then its Draw behind thousands of commands
                // that each take the dispatch a while.
                sender.send(frame);
                ASSERT_TRUE(waits(kToken));
                mProvider->onEcho([&clock] { clock.advance(5); });
                ASSERT_TRUE(core->send(echoes(1000, kEchoes) + draw(kToken, kData)));
                for (int token = 1000; token < 1000 + kEchoes; ++token)
                    ASSERT_EQ(response("ERR_SUCCESS", token), core->readFrame());
                mProvider->onEcho(nullptr);
                EXPECT_EQ(response(c.answer, kToken), core->readFrame());
                break;
            }
            case kBackPressure: {
                // The core's answers wait until its commands are held, the
                // Draw behind them; its data comes at once.
                std::unique_ptr<rui_test::DispatchGate> output(new rui_test::DispatchGate(mSession->getOutput()));
                ASSERT_TRUE(core->send(echoes(1000, kEchoes) + draw(kToken, kData)));
                sender.send(frame);
                ASSERT_TRUE(within([&] { return coreChannel->isHeldForAnswers(); }));
                ASSERT_TRUE(waits(kToken));
                clock.advance(6000);
                passThrough(&mThread);
                EXPECT_EQ(kToken, payloadToken(&mThread, data));
                output.reset();
                for (int token = 1000; token < 1000 + kEchoes; ++token)
                    ASSERT_EQ(response("ERR_SUCCESS", token), core->readFrame());
                EXPECT_EQ(response(c.answer, kToken), core->readFrame());
                break;
            }
            case kAnswered:
                timesOut();
                sender.send(frame);
                ASSERT_TRUE(waits(kToken));
                break;
            case kNeverSent:
                sender.send(frame);
                ASSERT_TRUE(waits(kToken));
                break;
            case kAgainDataFirst:
                timesOut();
                sender.send(frame);
                ASSERT_TRUE(waits(kToken));
                ASSERT_TRUE(draws->send(draw(kToken, kData)));
                EXPECT_EQ(response(c.answer, kToken), draws->readFrame());
                break;
            case kAgainCommandFirst:
                timesOut();
                ASSERT_TRUE(drawWaits());
                sender.send(frame);
                EXPECT_EQ(response(c.answer, kToken), draws->readFrame());
                break;
            case kAhead:
                // The Draw waits for its data; a frame for no command comes
                // first.
                ASSERT_TRUE(drawWaits());
                sender.send(dataFrame("PixelData", 999, pixels(999, size)) + frame);
                EXPECT_EQ(response(c.answer, kToken), draws->readFrame());
                break;
            }
            if (c.answer && strcmp(c.answer, "ERR_SUCCESS") == 0) {
                EXPECT_EQ(digestOf(payload), readBy(*mProvider, "Draw " + std::to_string(kToken)));
            }

            // Whatever came before, the channel's next Writes meet their
            // data at once, the clock standing still.
            ASSERT_TRUE(draws->send(dataCommand("Write", 200, kData) + dataCommand("Write", 201, kData)));
            sender.send(dataFrame("PixelData", 200, pixels(200, size)) + dataFrame("PixelData", 201, pixels(201, size)));
            EXPECT_EQ(response("ERR_SUCCESS", 200), draws->readFrame());
            EXPECT_EQ(response("ERR_SUCCESS", 201), draws->readFrame());
            EXPECT_EQ(digestOf(pixels(200, size)), readBy(*mProvider, "Write 200"));
            EXPECT_EQ(digestOf(pixels(201, size)), readBy(*mProvider, "Write 201"));
            EXPECT_TRUE(sender.waitSent());
            EXPECT_TRUE(within([&] { return payloadToken(&mThread, data) == -1; }));
            // Gone before its peers: the health check the clock has reached
            // finds every socket open.
            closeSession();
        }
    }
}

TEST_F(SessionPeers, AServerRetryingBehindDataLateForManyCommandsIsNotHeldUp)
{
    Tolvane::TestClock clock;
    std::unique_ptr<RawPeer> draws = connectPeer();
    ASSERT_TRUE(draws->send(hello(1, 700)));
    ASSERT_EQ(response("ERR_SUCCESS", 1), draws->readFrame());
    std::unique_ptr<RawPeer> pixelPeer = connectPeer();
    ASSERT_TRUE(pixelPeer->send(dataFrame("Hello", 0, "701")));
    Tolvane::SmartPtr<pavo_rui::CommandChannel> channel =
        static_cast<pavo_rui::CommandChannel*>(mSession->waitForChannel(700, kWaitMs / 1000));
    ASSERT_NE(nullptr, mSession->waitForChannel(701, kWaitMs / 1000));
    BackgroundSender sender(*pixelPeer);

    // Many Draws are answered without their data, which then comes late,
    // each frame of it ahead of the Draw sent again in its place and that
    // one's data: the late frames go as the retries need their channel, the
    // clock standing still.
    constexpr int kLate = 80, kRetries = 13;
    for (int token = 100; token < 100 + kLate; ++token) {
        ASSERT_TRUE(sendAndRun(*draws, channel, &mThread, draw(token, 701)));
        clock.advance(pavo_rui::Informer::kCommandDataTimeoutMs);
        ASSERT_EQ(response("ERR_TIMEOUT_DATA", token), draws->readFrame());
    }
    for (int token = 100; token < 100 + kLate; ++token) {
        sender.send(dataFrame("PixelData", token, pixels(token, 4096)));
        if (token >= 100 + kLate - kRetries) {
            const int retry = token + 1000;
            ASSERT_TRUE(draws->send(draw(retry, 701)));
            sender.send(dataFrame("PixelData", retry, pixels(retry, 4096)));
        }
    }
    for (int token = 100 + kLate - kRetries; token < 100 + kLate; ++token) {
        SCOPED_TRACE(token + 1000);
        EXPECT_EQ(response("ERR_SUCCESS", token + 1000), draws->readFrame());
        EXPECT_EQ(digestOf(pixels(token + 1000, 4096)), readBy(*mProvider, "Draw " + std::to_string(token + 1000)));
    }
    closeSession();
}

TEST_F(SessionPeers, AReadWaitsForItsDataChannelAloneWhileTheOtherChannelsGoOn)
{
    Tolvane::TestClock clock;
    std::unique_ptr<RawPeer> core = connectPeer();
    ASSERT_TRUE(core->send(hello(1, 600)));
    ASSERT_EQ(response("ERR_SUCCESS", 1), core->readFrame());
    std::unique_ptr<RawPeer> reads = connectPeer();
    ASSERT_TRUE(reads->send(hello(2, 610)));
    ASSERT_EQ(response("ERR_SUCCESS", 2), reads->readFrame());
    Tolvane::SmartPtr<pavo_rui::CommandChannel> readChannel =
        static_cast<pavo_rui::CommandChannel*>(mSession->waitForChannel(610, kWaitMs / 1000));
    ASSERT_NE(nullptr, readChannel);

    struct Case {
        const char* what;
        int token;
        uint32_t dataChannel;
        bool comes;   // the data channel is opened while the Read waits
    };
    const Case cases[] = {
        {"its data channel comes", 20, 620, true},
        {"its data channel never comes", 30, 630, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The Read, and a command behind it on its channel.
        const std::string commands =
            fetch(c.token, c.dataChannel, 8) + "<Echo commandToken=\"" + std::to_string(c.token + 1) + "\" />";
        ASSERT_TRUE(reads->send(commands));
        ASSERT_TRUE(within([&] { return readChannel->getQueuedBytes() == commands.size(); }));
        // The core's commands take their turns beside it, the second after
        // the Read's.
        const rui_test::Clock::time_point asked = rui_test::Clock::now();
        ASSERT_TRUE(core->send("<Echo commandToken=\"" + std::to_string(c.token + 2) + "\" /><Echo commandToken=\"" +
                               std::to_string(c.token + 3) + "\" />"));
        EXPECT_EQ(response("ERR_SUCCESS", c.token + 2), core->readFrame());
        EXPECT_EQ(response("ERR_SUCCESS", c.token + 3), core->readFrame());
        EXPECT_LT(rui_test::msSince(asked), pavo_rui::Informer::kSendDataChannelWaitSeconds * 1000 / 2);
        EXPECT_EQ("", reads->readFrame(100));   // the Read waits, and the command behind it

        std::unique_ptr<RawPeer> dataPeer;
        if (c.comes) {
            dataPeer = connectPeer();
            ASSERT_TRUE(dataPeer->send(dataFrame("Hello", 0, std::to_string(c.dataChannel))));
            EXPECT_EQ(response("ERR_SUCCESS", c.token), reads->readFrame());
            const ReadFrame frame = readDataFrame(*dataPeer, kWaitMs);
            EXPECT_TRUE(frame.whole);
            EXPECT_EQ(uint32_t(c.token), frame.token);
            EXPECT_EQ(std::string(8, '\x5A'), frame.payload);
        } else {
            clock.advance(pavo_rui::Informer::kSendDataChannelWaitSeconds * 1000 - 1);
            passThrough(&mThread);
            EXPECT_EQ("", reads->readFrame(100));
            clock.advance(1);
            EXPECT_EQ(response("ERR_INVALID_STATE", c.token), reads->readFrame());
        }
        EXPECT_EQ(response("ERR_SUCCESS", c.token + 1), reads->readFrame());
    }
    closeSession();
}

// A Write that runs while its data channel is being taken in finds no
// channel yet: once the channel is there it waits for its data, and its time
// out says so. Only one whose channel never comes is answered as waiting for
// a channel.
TEST_F(SessionPeers, AWriteThatRunsAsItsDataChannelIsTakenInTimesOutWaitingForItsData)
{
    Tolvane::TestClock clock;
    std::unique_ptr<RawPeer> writes = connectPeer();
    ASSERT_TRUE(writes->send(hello(1, 700)));
    ASSERT_EQ(response("ERR_SUCCESS", 1), writes->readFrame());
    Tolvane::SmartPtr<pavo_rui::CommandChannel> writeChannel =
        static_cast<pavo_rui::CommandChannel*>(mSession->waitForChannel(700, kWaitMs / 1000));
    ASSERT_NE(nullptr, writeChannel);
    // Its Hello is answered before the informer has it: the selector is
    // through with that before the informer is held.
    passThrough(mSession->getSocketSelector());

    struct Case {
        const char* what;
        int token;
        uint32_t dataChannel;
        bool comes;         // the server opens it as the Write runs
        const char* code;   // the Write's answer once its time is out
    };
    const Case cases[] = {
        {"its data channel is taken in as it runs", 20, 720, true, "ERR_TIMEOUT_DATA"},
        {"its data channel never comes", 30, 730, false, "ERR_TIMEOUT_CHANNEL"},
    };
    // Open to the end: its removal would wait for the informer held below.
    std::unique_ptr<RawPeer> dataPeer;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The Write waits to run, handed to the informer while its thread is
        // held.
        std::unique_ptr<DispatchGate> gate(new DispatchGate(&mThread));
        ASSERT_TRUE(gate->waitHolding());
        const std::string write = dataCommand("Write", c.token, c.dataChannel);
        ASSERT_TRUE(writes->send(write));
        ASSERT_TRUE(within([&] { return writeChannel->getQueuedBytes() == write.size(); }));

        if (c.comes) {
            // The Write runs to its wait just before the session adds the
            // channel: it finds none, and only a notice that comes after the
            // add can tell it that it waits for its data now.
            bool ran = false;
            mSession->setDataChannelHook([&](uint32_t id) {
                if (id != c.dataChannel)
                    return;
                gate->open();
                passThrough(&mThread);   // the Write is queued and its round posted...
                passThrough(&mThread);   // ...and run
                ran = true;
            });
            dataPeer = connectPeer();
            ASSERT_TRUE(dataPeer->send(dataFrame("Hello", 0, std::to_string(c.dataChannel))));
            ASSERT_NE(nullptr, mSession->waitForChannel(c.dataChannel, kWaitMs / 1000));
            passThrough(mSession->getSocketSelector());
            mSession->setDataChannelHook(nullptr);
            EXPECT_TRUE(ran);
        }
        gate.reset();
        passThrough(&mThread);

        // No data comes: the Write is answered once its time is out, and not
        // before.
        clock.advance(pavo_rui::Informer::kCommandDataTimeoutMs - 1);
        passThrough(&mThread);
        EXPECT_EQ("", writes->readFrame(100));
        clock.advance(1);
        EXPECT_EQ(response(c.code, c.token), writes->readFrame());
    }
    closeSession();
}

TEST_F(SessionPeers, ADataChannelWhosePeerTakesNothingForFiveSecondsIsClosedAndItsRoomFreed)
{
    Tolvane::TestClock clock;
    RawPeer unread;
    Tolvane::SmartPtr<pavo_rui::Channel> stalled = openUnread(*mSession, mPort, 62, unread);
    ASSERT_NE(nullptr, stalled);
    for (uint32_t token = 1; token <= kStalled; ++token)
        ASSERT_TRUE(sendData(stalled, token, kStalledSize));
    mSession->flush();
    ASSERT_GT(mSession->getUnsentBytes(stalled), 0u);

    const auto until = [](const std::function<bool()>& condition) {
        const rui_test::Clock::time_point start = rui_test::Clock::now();
        while (!condition() && rui_test::msSince(start) < kWaitMs)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return condition();
    };

    // The peer reads a frame late: the socket takes more, and the time
    // starts again from there.
    clock.advance(Session::kStallMs / 2);
    const size_t before = mSession->getUnsentBytes(stalled);
    const ReadFrame first = readDataFrame(unread, kWaitMs);
    ASSERT_TRUE(first.whole);
    EXPECT_EQ(payloadOf(1, kStalledSize), first.payload);
    ASSERT_TRUE(until([&] { return mSession->getUnsentBytes(stalled) < before; }));
    clock.advance(Session::kStallMs / 2 + 500);
    mSession->flush();
    passThrough(mSession->getSocketSelector());
    EXPECT_NE(nullptr, mSession->getChannel(62));

    // Then nothing: the channel is closed and what it held freed. The clock
    // moves on while the kernel still hands the peer what it holds.
    EXPECT_TRUE(until([&] {
        clock.advance(100);
        return mSession->getChannel(62) == nullptr;
    }));
    EXPECT_EQ(0u, mSession->getQueuedDataBytes());
    EXPECT_EQ(0u, mSession->getUnsentBytes(stalled));

    // Its peer finds the frames that went, whole and in order, then the
    // part of one at most, then the end.
    uint32_t token = 2;
    for (ReadFrame frame; (frame = readDataFrame(unread, kWaitMs)).whole; ++token) {
        EXPECT_EQ(token, frame.token);
        EXPECT_EQ(payloadOf(token, kStalledSize), frame.payload);
    }
    EXPECT_LE(token, kStalled);
    EXPECT_TRUE(unread.closedWithin());
}

// A health check that finds a channel's socket unhealthy closes the channel
// through the socket selector, so the session's stop, which runs there, does
// not wait for a check under way: it closes the channel itself, and the
// check, let go after the stop, finds nothing left. A stop that waited would
// leave both threads waiting for each other; here such a wait, as it begins,
// closes the channel in the check's stead and lets the check go, so it shows
// as noted rather than as a hang.
TEST_F(SessionPeers, AStopDoesNotWaitForAHealthCheckUnderWayThatClosesAChannelThroughIt)
{
    Tolvane::TestClock clock;
    std::promise<void> begun, letGo;
    const std::shared_future<void> goes = letGo.get_future().share();
    bool gone = false;
    const auto release = [&] {
        if (!gone)
            letGo.set_value();
        gone = true;
    };
    std::atomic<int> checks{0};
    mSession->setHealthCheckHook([&, goes] {
        if (checks++ > 0)
            return;
        begun.set_value();
        goes.wait_for(std::chrono::milliseconds(kGateMs));
    });
    bool waited = false;   // set on the socket selector by a stop that waits
    // On every way out the check goes on and the session ends while what its
    // hooks use still lives.
    struct End {
        std::function<void()> run;
        ~End() { run(); }
    } end{[&] {
        release();
        Tolvane::setRemovalWaitHook(*mSession->getHealthSelector(), nullptr);
        closeSession();
    }};

    std::unique_ptr<RawPeer> peer = connectPeer();
    ASSERT_TRUE(peer->send(hello(1, 97)));
    ASSERT_EQ(response("ERR_SUCCESS", 1), peer->readFrame());
    Tolvane::SmartPtr<pavo_rui::Channel> channel = mSession->waitForChannel(97, kWaitMs / 1000);
    ASSERT_NE(nullptr, channel);
    // Off the selector, the peer's going is left for the check to find.
    mSession->detachSelector(channel, true);
    passThrough(mSession->getSocketSelector());
    peer.reset();
    ASSERT_TRUE(within([&] { return channel->getSocket()->checkSocketHealth(10) != 0; }));

    Tolvane::setRemovalWaitHook(*mSession->getHealthSelector(), [&] {
        waited = true;
        mSession->destroyChannel(channel);   // here, on the socket selector, as the check would ask
        release();
    });
    clock.advance(Session::kHealthPeriodMs);
    ASSERT_EQ(std::future_status::ready, begun.get_future().wait_for(std::chrono::milliseconds(kWaitMs)));

    // The stop returns with the check still held, having closed the channel.
    mSession->shutdown();
    EXPECT_FALSE(waited) << "the stop waited for the health check under way";
    EXPECT_TRUE(channel->isShutdown());
    EXPECT_EQ(nullptr, mSession->getChannel(97));

    release();
    passThrough(mSession->getHealthSelector());   // the check has ended
    EXPECT_EQ(1, checks.load());
    EXPECT_EQ(nullptr, mSession->getChannel(97));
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

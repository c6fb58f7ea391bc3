#pragma once

// A session whose tests meet it on loopback with command and data channels
// of their own, on a test clock: the server's peers, senders that keep a
// payload the session leaves unread off the test's thread, and the answers
// read while the clock steps.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CommandChannel.h"
#include "DataChannel.h"
#include "Informer.h"
#include "RuiTestPeers.h"
#include "Session.h"
#include "SessionPeers.h"
#include "kz/Clock.h"

namespace rui_test {

class SharedDataChannel : public SessionPeers
{
protected:
    static constexpr uint32_t kCore = 10, kOther = 20;

    void SetUp() override
    {
        SessionPeers::SetUp();
        mClock.reset(new Tolvane::TestClock);
    }
    void TearDown() override
    {
        // Gone before its peers: the health check the clock has reached
        // finds every socket open.
        closeSession();
        mSenders.clear();
        SessionPeers::TearDown();
        mClock.reset();
    }

    std::unique_ptr<RawPeer> commandPeer(uint32_t id)
    {
        std::unique_ptr<RawPeer> peer = connectPeer();
        EXPECT_TRUE(peer->send(hello(int(id), int(id))));
        EXPECT_EQ(response("ERR_SUCCESS", int(id)), peer->readFrame());
        // Answered before the dispatch thread has the channel: the selector
        // is through with it before a test holds that thread.
        passThrough(mSession->getSocketSelector());
        return peer;
    }
    std::unique_ptr<RawPeer> dataPeer(uint32_t id)
    {
        std::unique_ptr<RawPeer> peer = connectPeer();
        EXPECT_TRUE(peer->send(dataFrame("Hello", 0, std::to_string(id))));
        EXPECT_NE(nullptr, mSession->waitForChannel(id, kWaitMs / 1000)) << "data channel " << id;
        passThrough(mSession->getSocketSelector());   // as for a command channel
        return peer;
    }
    BackgroundSender& sender(RawPeer& peer)
    {
        mSenders.emplace_back(new BackgroundSender(peer));
        return *mSenders.back();
    }
    pavo_rui::CommandChannel* commandChannel(uint32_t id)
    {
        return static_cast<pavo_rui::CommandChannel*>(mSession->getChannel(id));
    }
    pavo_rui::DataChannel* dataChannel(uint32_t id)
    {
        return static_cast<pavo_rui::DataChannel*>(mSession->getChannel(id));
    }

    // Sends commands and returns once the channel has read them all and
    // handed them on, which a held dispatch thread has not run yet.
    void sendRead(RawPeer& peer, uint32_t id, const std::string& commands)
    {
        Tolvane::SmartPtr<pavo_rui::CommandChannel> channel = commandChannel(id);
        const size_t before = channel->getQueuedBytes();
        ASSERT_TRUE(peer.send(commands));
        ASSERT_TRUE(within([&] { return channel->getQueuedBytes() == before + commands.size(); }))
            << channel->getQueuedBytes() << " of " << before << " + " << commands.size();
        passThrough(mSession->getSocketSelector());   // it counts a command before handing it over
    }
    // Sends commands and returns once the dispatch thread has them all.
    void sendAndQueue(RawPeer& peer, const std::string& commands, uint64_t count)
    {
        const uint64_t before = commandsRead(*mSession, &mThread);
        ASSERT_TRUE(peer.send(commands));
        ASSERT_TRUE(within([&] { return commandsRead(*mSession, &mThread) == before + count; }));
    }

    // The next answer on the channel; the clock steps while none comes, so
    // a command waiting for its data is answered as its time runs out.
    std::string answerSteppingClock(RawPeer& peer, unsigned& stepped)
    {
        std::string answer;
        for (const Clock::time_point start = Clock::now(); msSince(start) < kWaitMs; stepped += 100) {
            if (!(answer = peer.readFrame(20)).empty())
                break;
            mClock->advance(100);
        }
        return answer;
    }

    void expectRead(const std::string& what, const std::string& payload)
    {
        EXPECT_EQ(digestOf(payload), readBy(*mProvider, what)) << what;
    }

    std::unique_ptr<Tolvane::TestClock> mClock;
    std::vector<std::unique_ptr<BackgroundSender>> mSenders;
};

} // namespace rui_test

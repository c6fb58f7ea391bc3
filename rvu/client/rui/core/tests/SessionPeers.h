#pragma once

// The session's peers as the server plays them in the session tests: its
// frames, a fixture with a session on loopback and its test provider, and
// looks at the session's state from the thread that owns it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "CommandChannel.h"
#include "DataChannel.h"
#include "Informer.h"
#include "Parser.h"
#include "RuiTestPeers.h"
#include "Session.h"
#include "StatusManager.h"
#include "kz/Clock.h"
#include "kz/EventDispatcher.h"

namespace rui_test {

inline std::string hello(int token, int channelId)
{
    return "<Hello commandToken=\"" + std::to_string(token) + "\" channelId=\"" + std::to_string(channelId) +
           "\" version=\"1.0\" />";
}

inline std::string response(const char* errCode, int token)
{
    return std::string("<Response errCode=\"") + errCode + "\" commandToken=\"" + std::to_string(token) + "\" />";
}

inline std::string dataFrame(const std::string& name, uint32_t token, const std::string& payload)
{
    pavo_rui::DataFrame frame;
    frame.name = name;
    frame.token = token;
    frame.length = static_cast<uint32_t>(payload.size());
    return pavo_rui::Parser::createDataFrame(&frame) + payload + "\r\n";
}

// A session listening on loopback, with the test provider's commands.
class SessionPeers : public ::testing::Test
{
protected:
    // No broker runs here: the session's reports go to the stand-in, not
    // to a process-wide proxy that would wait for a broker at its first.
    SessionPeers() : mThread("pavo::rvu") { StatusManager::getInstance(true); }

    void SetUp() override { startSession(); }
    void TearDown() override { closeSession(); }

    // The session stops before its provider goes: a command still running
    // on the dispatch thread is through with the provider when this returns,
    // and no later one starts.
    void stopSession()
    {
        if (mSession)
            mSession->shutdown();
    }
    void closeSession()
    {
        stopSession();
        mProvider.reset();
        mSession.reset();
    }

    // A fresh session in place of the one before, listening on a port of
    // its own.
    void startSession()
    {
        stopSession();
        mProvider.reset();
        mSession.reset(new pavo_rui::Session(&mThread));
        mProvider.reset(new TestProvider(mSession.get()));
        mSession->setLocalAddress(Tolvane::Socket::Address("127.0.0.1", 0));
        ASSERT_TRUE(mSession->listen());
        mPort = mSession->getLocalAddress().getPort();
        ASSERT_NE(0, mPort);
    }

    // Connections still sending their first frame, looked at on the
    // session's selector, which alone changes them.
    size_t pendingCount()
    {
        struct Look {
            pavo_rui::Session* session;
            size_t count;
            void run() { count = session->getPendingCount(); }
        } look{mSession.get(), 0};
        (new Tolvane::SyncEventAgent0<Look>(&look, &Look::run))->send(mSession->getSocketSelector());
        return look.count;
    }

    std::unique_ptr<RawPeer> connectPeer()
    {
        std::unique_ptr<RawPeer> peer(new RawPeer);
        EXPECT_TRUE(peer->connectTo(mPort));
        return peer;
    }

    Tolvane::EventThread mThread;   // outlives the session that borrows it
    std::unique_ptr<pavo_rui::Session> mSession;
    std::unique_ptr<TestProvider> mProvider;
    int mPort = 0;
};

inline std::string fetch(int token, uint32_t channelId, uint32_t size)
{
    return "<Fetch commandToken=\"" + std::to_string(token) + "\" channelId=\"" + std::to_string(channelId) +
           "\" size=\"" + std::to_string(size) + "\" />";
}

// The token of the data channel's current payload, looked at on `owner` (see
// holdsPayload); -1 when there is none.
inline long long payloadToken(Tolvane::IEventDispatcher* owner, pavo_rui::DataChannel* channel)
{
    struct Look {
        pavo_rui::DataChannel* channel;
        long long token;
        void run() { token = channel->getPayloadToken(); }
    } look{channel, -1};
    (new Tolvane::SyncEventAgent0<Look>(&look, &Look::run))->send(owner);
    return look.token;
}

// Commands the session's informer has been handed so far, looked at on its
// thread.
inline uint64_t commandsRead(pavo_rui::Session& session, Tolvane::IEventDispatcher* informer)
{
    struct Look {
        pavo_rui::Informer* informer;
        uint64_t count;
        void run() { count = informer->getCommandsRead(); }
    } look{session.getInformer(), 0};
    (new Tolvane::SyncEventAgent0<Look>(&look, &Look::run))->send(informer);
    return look.count;
}

// Memory of frames the informer has set aside, looked at on its thread.
inline size_t asideBytes(pavo_rui::Session& session, Tolvane::IEventDispatcher* informer)
{
    struct Look {
        pavo_rui::Informer* informer;
        size_t bytes;
        void run() { bytes = informer->getAsideBytes(); }
    } look{session.getInformer(), 0};
    (new Tolvane::SyncEventAgent0<Look>(&look, &Look::run))->send(informer);
    return look.bytes;
}

inline std::string dataCommand(const char* name, int token, uint32_t channelId)
{
    return std::string("<") + name + " commandToken=\"" + std::to_string(token) + "\" channelId=\"" +
           std::to_string(channelId) + "\" />";
}

inline std::string draw(int token, uint32_t channelId)
{
    return dataCommand("Draw", token, channelId);
}

inline std::string echoes(int first, int count)
{
    std::string burst;
    for (int token = first; token < first + count; ++token)
        burst += "<Echo commandToken=\"" + std::to_string(token) + "\" />";
    return burst;
}

// Whether the condition comes to hold within `ms` of real time.
inline bool within(const std::function<bool()>& condition, int ms = kWaitMs)
{
    const Clock::time_point start = Clock::now();
    while (!condition() && msSince(start) < ms)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return condition();
}

// A payload of `size` bytes that differs from every other token's.
inline std::string pixels(int token, size_t size)
{
    std::string bytes(size, '\0');
    uint32_t state = uint32_t(token) * 2654435761u + 1;
    for (char& byte : bytes) {
        state = state * 1103515245u + 12345u;
        byte = char(state >> 24);
    }
    return bytes;
}

// The digest of what the provider read for that command ("Draw 12"), or 0
// when it did not finish one.
inline uint64_t readBy(TestProvider& provider, const std::string& what)
{
    uint64_t digest = 0;
    return provider.digestOfDone(what, digest) ? digest : 0;
}

inline uint64_t digestOf(const std::string& bytes)
{
    return TestProvider::digestOf(bytes.data(), bytes.size());
}

// The data channel's frame of that token has come and waits for its command,
// on the informer's clock from here.
inline bool frameWaits(pavo_rui::Session& session, Tolvane::IEventDispatcher* informer,
                       pavo_rui::DataChannel* channel, long long token)
{
    if (!within([&] { return payloadToken(session.getSocketSelector(), channel) == token; }))
        return false;
    passThrough(informer);   // the frame's dispatch, posted as it was made, has run
    return true;
}

// Sends a command on a channel that has nothing else queued and returns
// once the informer has handed it to its provider.
inline bool sendAndRun(RawPeer& peer, pavo_rui::CommandChannel* channel, Tolvane::IEventDispatcher* informer,
                       const std::string& command)
{
    if (!peer.send(command) || !within([&] { return channel->getQueuedBytes() == command.size(); }))
        return false;
    passThrough(channel->getSession()->getSocketSelector());   // it counts a command before handing it over
    passThrough(informer);   // the command is queued, its round posted
    passThrough(informer);   // the round has run
    return true;
}

} // namespace rui_test

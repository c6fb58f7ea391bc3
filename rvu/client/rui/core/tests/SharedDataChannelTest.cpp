// Data channels as the server may use them: shared by two command channels,
// one token named on two channels at once, and closed while a frame waits
// for its command. The dispatch thread is held while the server's frames
// come in, so each case meets the client in the same order on every run.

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
#include "SharedDataChannel.h"
#include "kz/Clock.h"

namespace {

using namespace rui_test;

// Draw 100 on the core and Draw 200 on another command channel name one data
// channel and send their data on it in the order of their commands; the
// core's Draw waits behind the client's own wait or behind answers its
// server leaves unread. The other channel's Draws keep their data at once,
// the clock standing still.
TEST_F(SharedDataChannel, ADrawOfAnotherChannelKeepsItsDataWhateverHoldsUpTheFirstDrawOnThatDataChannel)
{
    constexpr uint32_t kData = 30;
    for (const bool heldForAnswers : {false, true}) {
        for (const size_t size : {size_t(6), size_t(16) << 10, size_t(256) << 10, size_t(1) << 20}) {
            SCOPED_TRACE(std::string(heldForAnswers ? "behind a hold" : "behind our own wait") + ", " +
                         std::to_string(size) + " bytes");
            startSession();
            std::unique_ptr<RawPeer> core = commandPeer(kCore);
            std::unique_ptr<RawPeer> other = commandPeer(kOther);
            std::unique_ptr<RawPeer> pixels30 = dataPeer(kData);
            Tolvane::SmartPtr<pavo_rui::DataChannel> channel30 = dataChannel(kData);
            BackgroundSender& data = sender(*pixels30);
            const auto payload = [size](int token) { return pixels(token, size); };
            const auto frame = [&](int token) { return dataFrame("PixelData", uint32_t(token), payload(token)); };
            const std::vector<int> others = heldForAnswers ? std::vector<int>{200, 201, 202} : std::vector<int>{200};
            unsigned stepped = 0;

            if (!heldForAnswers) {
                // Draw 100 waits behind a read-back that waits for its data
                // channel: our own wait, as long as 5 s. Draw 200 runs, its
                // data behind Draw 100's.
                sendAndQueue(*core, fetch(99, 77, 16) + draw(100, kData), 2);
                sendAndQueue(*other, draw(200, kData), 1);
                data.send(frame(100) + frame(200));
                EXPECT_EQ(response("ERR_SUCCESS", 200), other->readFrame());
                // The read-back's wait ends; Draw 100 meets its data.
                mClock->advance(pavo_rui::Informer::kSendDataChannelWaitSeconds * 1000);
                EXPECT_EQ(response("ERR_INVALID_STATE", 99), core->readFrame());
                EXPECT_EQ(response("ERR_SUCCESS", 100), core->readFrame());
                expectRead("Draw 100", payload(100));
            } else {
                // The core's answers wait until its commands are held, Draw
                // 100 behind them: the server decides when it runs.
                std::unique_ptr<DispatchGate> output(new DispatchGate(mSession->getOutput()));
                sendAndQueue(*core, echoes(1000, 1500) + draw(100, kData), 1501);
                Tolvane::SmartPtr<pavo_rui::CommandChannel> coreChannel = commandChannel(kCore);
                ASSERT_TRUE(within([&] { return coreChannel->isHeldForAnswers(); }));
                std::string draws, frames = frame(100);
                for (int token : others) {
                    draws += draw(token, kData);
                    frames += frame(token);
                }
                ASSERT_TRUE(other->send(draws));
                data.send(frames);
                // Done while the hold lasts, the clock standing still (their
                // answers wait with the core's, for nothing is written).
                for (int token : others) {
                    EXPECT_TRUE(mProvider->waitFor("done Draw " + std::to_string(token) + " " + std::to_string(size)))
                        << token;
                }
                output.reset();
                for (int token : others)
                    EXPECT_EQ(response("ERR_SUCCESS", token), other->readFrame());
                for (int token = 1000; token < 2500; ++token)
                    ASSERT_EQ(response("ERR_SUCCESS", token), core->readFrame());
                // Its data went for the others': answered as data that did
                // not come.
                EXPECT_EQ(response("ERR_TIMEOUT_DATA", 100), answerSteppingClock(*core, stepped));
            }
            for (int token : others)
                expectRead("Draw " + std::to_string(token), payload(token));
            EXPECT_TRUE(data.waitSent());
            EXPECT_TRUE(within([&] { return payloadToken(&mThread, channel30) == -1; }));
            EXPECT_TRUE(within([&] { return asideBytes(*mSession, &mThread) == 0; }));
            closeSession();
            mSenders.clear();
        }
    }
}

// Two command channels each send a command naming one data channel and
// token, then its two frames follow, or come first. The command read first
// takes the first frame, whichever of them runs first; both channels go on,
// and data for no command on another channel still has its time.
TEST_F(SharedDataChannel, OneTokenOnTwoCommandChannelsAtOnceGivesEachCommandItsOwnFrameInTheOrderTheyWereRead)
{
    constexpr uint32_t kData = 81, kStrayData = 82;
    constexpr int kToken = 70;
    for (const bool dataFirst : {false, true}) {
        for (const bool coreFirst : {true, false}) {
            SCOPED_TRACE(std::string(dataFirst ? "data first" : "commands first") + ", read first on " +
                         (coreFirst ? "the core" : "another channel"));
            startSession();
            std::unique_ptr<RawPeer> core = commandPeer(kCore);
            std::unique_ptr<RawPeer> other = commandPeer(kOther);
            std::unique_ptr<RawPeer> pixels81 = dataPeer(kData);
            std::unique_ptr<RawPeer> pixels82 = dataPeer(kStrayData);
            Tolvane::SmartPtr<pavo_rui::DataChannel> channel81 = dataChannel(kData);
            Tolvane::SmartPtr<pavo_rui::DataChannel> channel82 = dataChannel(kStrayData);
            BackgroundSender& data = sender(*pixels81);
            RawPeer& first = coreFirst ? *core : *other;
            RawPeer& second = coreFirst ? *other : *core;
            const uint32_t firstId = coreFirst ? kCore : kOther, secondId = coreFirst ? kOther : kCore;
            const std::string payload1 = pixels(1, 64 << 10), payload2 = pixels(2, 64 << 10);
            const std::string frames =
                dataFrame("PixelData", kToken, payload1) + dataFrame("PixelData", kToken, payload2);
            {
                DispatchGate dispatch(&mThread);
                sendRead(first, firstId, dataCommand("Draw", kToken, kData));
                sendRead(second, secondId, dataCommand("Write", kToken, kData));
                if (dataFirst) {
                    data.send(frames);
                    ASSERT_TRUE(
                        within([&] { return payloadToken(mSession->getSocketSelector(), channel81) == kToken; }));
                }
            }
            if (!dataFirst) {
                // Both run and wait for their data before it comes.
                for (int round = 0; round < 3; ++round)
                    passThrough(&mThread);
                data.send(frames);
            }
            EXPECT_EQ(response("ERR_SUCCESS", kToken), first.readFrame());
            EXPECT_EQ(response("ERR_SUCCESS", kToken), second.readFrame());
            expectRead("Draw 70", payload1);
            expectRead("Write 70", payload2);
            // Neither channel is left waiting.
            ASSERT_TRUE(core->send(echoes(500, 1)));
            ASSERT_TRUE(other->send(echoes(501, 1)));
            EXPECT_EQ(response("ERR_SUCCESS", 500), core->readFrame());
            EXPECT_EQ(response("ERR_SUCCESS", 501), other->readFrame());
            ASSERT_TRUE(pixels82->send(dataFrame("PixelData", 999, "stray")));
            ASSERT_TRUE(frameWaits(*mSession, &mThread, channel82, 999));
            mClock->advance(pavo_rui::Informer::kDataCommandTimeoutMs);
            EXPECT_TRUE(within([&] { return payloadToken(&mThread, channel82) == -1; }));
            EXPECT_TRUE(data.waitSent());
            closeSession();
            mSenders.clear();
        }
    }
}

// Under a hold, every data channel the server may open holds a frame for a
// Draw queued behind the held answers. The server closes half of them and
// opens as many new ones: each close frees its place at once, every new
// channel is taken, and the Draws of the closed channels are answered as
// for a channel that is not there.
TEST_F(SharedDataChannel, DataChannelsClosedWhileTheirFramesWaitFreeTheirPlacesAtOnce)
{
    constexpr uint32_t kFirstData = 100;
    constexpr size_t kData = pavo_rui::Session::kMaxChannels - 1, kClosed = 15;
    std::unique_ptr<RawPeer> core = commandPeer(kCore);
    std::unique_ptr<DispatchGate> output(new DispatchGate(mSession->getOutput()));
    std::string draws;
    for (uint32_t i = 0; i < kData; ++i)
        draws += draw(int(kFirstData + i), kFirstData + i);
    sendAndQueue(*core, echoes(1000, 1500) + draws, 1500 + kData);
    Tolvane::SmartPtr<pavo_rui::CommandChannel> coreChannel = commandChannel(kCore);
    ASSERT_TRUE(within([&] { return coreChannel->isHeldForAnswers(); }));
    std::vector<std::unique_ptr<RawPeer>> peers;
    for (uint32_t i = 0; i < kData; ++i) {
        const uint32_t id = kFirstData + i;
        peers.push_back(dataPeer(id));
        ASSERT_TRUE(peers.back()->send(dataFrame("PixelData", id, pixels(int(id), 1024))));
        ASSERT_TRUE(frameWaits(*mSession, &mThread, dataChannel(id), id));
    }
    passThrough(mSession->getSocketSelector());   // each is watched for its peer's hang-up

    for (size_t i = 0; i < kClosed; ++i)
        peers[i].reset();
    for (uint32_t i = 0; i < kClosed; ++i)
        EXPECT_TRUE(within([&] { return mSession->getChannel(kFirstData + i) == nullptr; })) << kFirstData + i;
    std::vector<std::unique_ptr<RawPeer>> opened;
    for (uint32_t i = 0; i < kClosed; ++i)
        opened.push_back(dataPeer(200 + i));

    output.reset();
    for (int token = 1000; token < 2500; ++token)
        ASSERT_EQ(response("ERR_SUCCESS", token), core->readFrame());
    unsigned stepped = 0;
    for (uint32_t i = 0; i < kData; ++i) {
        const int token = int(kFirstData + i);
        EXPECT_EQ(response(i < kClosed ? "ERR_TIMEOUT_CHANNEL" : "ERR_SUCCESS", token),
                  answerSteppingClock(*core, stepped));
    }
    for (uint32_t i = kClosed; i < kData; ++i)
        expectRead("Draw " + std::to_string(kFirstData + i), pixels(int(kFirstData + i), 1024));
}

}  // namespace

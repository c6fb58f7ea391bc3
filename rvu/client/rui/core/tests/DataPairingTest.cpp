// Data frames meeting their commands in sessions a seed makes up: two
// command channels and two data channels carry Draws, Writes, Reads and
// Echos in random order, with tokens used again, payloads from nothing to
// 1 MiB sent before or after their commands, data for commands answered
// without it or never sent, commands held back by a server that leaves its
// answers unread, and our own backlog on the test clock.
//
// The server here keeps to what a server can rely on: each data channel
// takes the data of one command channel at a time, in the order of its
// commands, and data comes within the waits the client allows. Then every
// command is answered once, in order, every Draw and Write reads exactly its
// own payload, no frame waits for its command past its time, and memory
// stays within the bound. PAVO_PAIRING_SEEDS=N runs seeds 1 to N instead of
// the suite's few.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "HeldMemory.h"
#include "Informer.h"
#include "RuiTestPeers.h"
#include "Session.h"
#include "SessionPeers.h"
#include "kz/Clock.h"

namespace {

using namespace rui_test;

constexpr uint32_t kCommandIds[2] = {1, 2};
constexpr uint32_t kDataIds[2] = {31, 32};
constexpr int kStrayBase = 900000;   // tokens of data no command is ever sent for

struct Expected {
    int token;
    std::string code;
    std::string what;      // "Draw 12": its payload is checked, when not empty
    std::string payload;
};

class DataPairing : public SessionPeers, public ::testing::WithParamInterface<unsigned>
{
protected:
    void SetUp() override
    {
        SessionPeers::SetUp();
        for (int i = 0; i < 2; ++i) {
            mCommand[i] = connectPeer();
            ASSERT_TRUE(mCommand[i]->send(hello(i + 1, int(kCommandIds[i]))));
            ASSERT_EQ(response("ERR_SUCCESS", i + 1), mCommand[i]->readFrame());
            mData[i] = connectPeer();
            ASSERT_TRUE(mData[i]->send(dataFrame("Hello", 0, std::to_string(kDataIds[i]))));
            mDataChannel[i] = static_cast<pavo_rui::DataChannel*>(mSession->waitForChannel(kDataIds[i], kWaitMs / 1000));
            ASSERT_NE(nullptr, mDataChannel[i]);
            mSender[i].reset(new BackgroundSender(*mData[i]));
        }
        mHeldBefore = heldBytes();
    }
    void TearDown() override
    {
        // Gone before its peers: the health check the clock has reached
        // finds every socket open.
        SessionPeers::TearDown();
        for (auto& sender : mSender)
            sender.reset();
    }

    pavo_rui::CommandChannel* commandChannel(int i)
    {
        return static_cast<pavo_rui::CommandChannel*>(mSession->getChannel(kCommandIds[i]));
    }

    size_t pick(size_t count) { return std::uniform_int_distribution<size_t>(0, count - 1)(mRandom); }
    bool chance(double p) { return std::bernoulli_distribution(p)(mRandom); }

    // Mostly small, now and then a whole tile or more than the sockets hold.
    size_t payloadSize()
    {
        const size_t most[] = {256, 16 << 10, 256 << 10, 1 << 20};
        const size_t band = pick(10);
        const size_t limit = most[band < 4 ? 0 : band < 7 ? 1 : band < 9 ? 2 : 3];
        return chance(0.05) ? 0 : std::uniform_int_distribution<size_t>(1, limit)(mRandom);
    }

    // A token for a data command on data channel `d`: a new one, or now
    // and then one that a command done before used (not one whose data may
    // still wait, nor one used since the answers were last read).
    int tokenFor(int d)
    {
        int token = mNextToken++;
        if (!mUsed[d].empty() && chance(0.3)) {
            const int used = mUsed[d][pick(mUsed[d].size())];
            if (used != mStray[0] && used != mStray[1] && !mPhaseTokens.count(used))
                token = used;
        }
        mPhaseTokens.insert(token);
        return token;
    }

    void expect(int c, int token, const char* code, const std::string& what = "", const std::string& payload = "")
    {
        mExpected[c].push_back(Expected{token, code, what, payload});
    }

    // Sends a Draw or Write on command channel `c` for data channel `d`,
    // its data before or after it.
    void dataCommand(int c, int d)
    {
        const int token = tokenFor(d);
        const char* name = chance(0.5) ? "Draw" : "Write";
        const std::string payload = pixels(token, payloadSize());
        const std::string frame = dataFrame("PixelData", uint32_t(token), payload);
        const bool dataFirst = chance(0.5);
        if (dataFirst)
            mSender[d]->send(frame);
        mCommands[c] += rui_test::dataCommand(name, token, kDataIds[d]);
        flushCommands(c);
        if (!dataFirst)
            mSender[d]->send(frame);
        expect(c, token, "ERR_SUCCESS", std::string(name) + " " + std::to_string(token), payload);
        mUsed[d].push_back(token);
        mStray[d] = -1;   // its command drops a frame ahead of its own
    }

    void flushCommands(int c)
    {
        ASSERT_TRUE(mCommand[c]->send(mCommands[c]));
        mCommands[c].clear();
    }

    // Every answer expected so far, in order, and the payloads read; then
    // the read-backs.
    void collect()
    {
        for (int c = 0; c < 2; ++c) {
            for (const Expected& e : mExpected[c]) {
                ASSERT_EQ(response(e.code.c_str(), e.token), mCommand[c]->readFrame())
                    << "command channel " << kCommandIds[c];
                if (!e.what.empty()) {
                    ASSERT_EQ(digestOf(e.payload), readBy(*mProvider, e.what)) << e.what;
                }
            }
            mExpected[c].clear();
        }
        // Read-backs asked for on both command channels come in the order
        // the channels took their turns.
        for (int d = 0; d < 2; ++d) {
            std::vector<std::pair<int, size_t>> came;
            for (size_t i = 0; i < mReads[d].size(); ++i) {
                const ReadFrame frame = readDataFrame(*mData[d], kWaitMs);
                ASSERT_TRUE(frame.whole) << "read-back " << i << " of " << mReads[d].size();
                ASSERT_EQ(std::string(frame.payload.size(), '\x5A'), frame.payload);
                came.emplace_back(int(frame.token), frame.payload.size());
            }
            std::sort(came.begin(), came.end());
            std::sort(mReads[d].begin(), mReads[d].end());
            ASSERT_EQ(mReads[d], came) << "data channel " << kDataIds[d];
            mReads[d].clear();
        }
        mPhaseTokens.clear();
        mMostHeld = std::max(mMostHeld, heldBytes() - mHeldBefore);
    }

    // Commands in any order on both channels.
    void mixed()
    {
        const int owner[2] = {int(pick(2)), int(pick(2))};   // of each data channel, this round
        for (size_t n = 1 + pick(12); n > 0; --n) {
            const int c = int(pick(2));
            const size_t kind = pick(10);
            if (kind < 5) {
                const int d = owner[0] == c ? 0 : owner[1] == c ? 1 : -1;
                if (d >= 0) {
                    dataCommand(c, d);
                    continue;
                }
            }
            const int token = mNextToken++;
            if (kind < 7) {
                const int d = int(pick(2));
                const size_t size = pick(4) == 0 ? 0 : pick(64 << 10);
                mCommands[c] += fetch(token, kDataIds[d], uint32_t(size));
                mReads[d].emplace_back(token, size);
            } else {
                mCommands[c] += echoes(token, 1);
            }
            expect(c, token, "ERR_SUCCESS");
            if (chance(0.5))
                flushCommands(c);
        }
        for (int c = 0; c < 2; ++c)
            flushCommands(c);
        collect();
    }

    // A data channel's frames are gone, none waits.
    bool settled(int d)
    {
        return mSender[d]->waitSent() &&
               within([&] { return payloadToken(&mThread, mDataChannel[d].get()) == -1; });
    }

    // A frame waits for its command on data channel `d`, its time counting.
    void waits(int d, int token)
    {
        ASSERT_TRUE(frameWaits(*mSession, &mThread, mDataChannel[d], token)) << "token " << token;
    }

    // Data first, then its command behind thousands of commands that each
    // take the dispatch a while: 2 to 10 s of our own work.
    void backlog()
    {
        const int c = int(pick(2));
        std::vector<int> withData;
        for (int d = 0; d < 2; ++d) {
            if (mStray[d] >= 0 || !chance(0.7))
                continue;
            ASSERT_TRUE(settled(d));
            const int token = tokenFor(d);
            const std::string payload = pixels(token, payloadSize());
            mSender[d]->send(dataFrame("PixelData", uint32_t(token), payload));
            waits(d, token);
            withData.push_back(d);
            mPending.push_back(Expected{token, "ERR_SUCCESS", "Write " + std::to_string(token), payload});
            mUsed[d].push_back(token);
        }
        const int count = 400 + int(pick(1600));
        mProvider->onEcho([this] { mClock.advance(5); });
        const int first = mNextToken;
        mNextToken += count;
        mCommands[c] += echoes(first, count);
        for (int token = first; token < first + count; ++token)
            expect(c, token, "ERR_SUCCESS");
        for (size_t i = 0; i < withData.size(); ++i) {
            const int d = withData[i];
            // Behind the backlog, or on the other channel beside it.
            const int on = chance(0.5) ? c : 1 - c;
            mCommands[on] += rui_test::dataCommand("Write", mPending[i].token, kDataIds[d]);
            mExpected[on].push_back(mPending[i]);
        }
        mPending.clear();
        flushCommands(c);
        flushCommands(1 - c);
        collect();
        mProvider->onEcho(nullptr);
    }

    // The server leaves one channel's answers unread until its commands are
    // held; data commands queue behind them, their data comes, and 6 s pass.
    void backPressure()
    {
        const int c = int(pick(2));
        std::unique_ptr<DispatchGate> output(new DispatchGate(mSession->getOutput()));
        const int first = mNextToken;
        mNextToken += 2000;
        mCommands[c] += echoes(first, 2000);
        for (int token = first; token < first + 2000; ++token)
            expect(c, token, "ERR_SUCCESS");
        flushCommands(c);
        Tolvane::SmartPtr<pavo_rui::CommandChannel> held = commandChannel(c);
        ASSERT_TRUE(within([&] { return held->isHeldForAnswers(); }));
        for (size_t n = 1 + pick(4); n > 0; --n)
            dataCommand(c, int(pick(2)));
        if (chance(0.5)) {
            const int token = mNextToken++;
            mCommands[1 - c] += echoes(token, 1);
            expect(1 - c, token, "ERR_SUCCESS");
            flushCommands(1 - c);
        }
        passThrough(mSession->getSocketSelector());
        passThrough(&mThread);
        mClock.advance(6000);
        passThrough(&mThread);
        output.reset();
        collect();
    }

    // A data command whose data does not come in time; then its data comes
    // late, or the command is sent again with its token.
    void answeredWithoutData()
    {
        const int c = int(pick(2));
        const int d = int(pick(2));
        if (mStray[d] >= 0)
            return;
        ASSERT_TRUE(settled(d));
        const int token = tokenFor(d);
        ASSERT_TRUE(sendAndRun(*mCommand[c], commandChannel(c), &mThread,
                               rui_test::dataCommand("Draw", token, kDataIds[d])));
        mClock.advance(pavo_rui::Informer::kCommandDataTimeoutMs);
        ASSERT_EQ(response("ERR_TIMEOUT_DATA", token), mCommand[c]->readFrame());
        const std::string payload = pixels(token, payloadSize());
        if (chance(0.5)) {
            mSender[d]->send(dataFrame("PixelData", uint32_t(token), payload));
            waits(d, token);
            mStray[d] = token;
            return;
        }
        const bool dataFirst = chance(0.5);
        if (dataFirst) {
            mSender[d]->send(dataFrame("PixelData", uint32_t(token), payload));
            waits(d, token);
        }
        ASSERT_TRUE(mCommand[c]->send(rui_test::dataCommand("Draw", token, kDataIds[d])));
        if (!dataFirst)
            mSender[d]->send(dataFrame("PixelData", uint32_t(token), payload));
        expect(c, token, "ERR_SUCCESS", "Draw " + std::to_string(token), payload);
        collect();
    }

    // Data for a command that never comes.
    void stray()
    {
        const int d = int(pick(2));
        if (mStray[d] >= 0)
            return;
        ASSERT_TRUE(settled(d));
        const int token = kStrayBase + mNextToken++;
        mSender[d]->send(dataFrame("PixelData", uint32_t(token), pixels(token, payloadSize())));
        waits(d, token);
        mStray[d] = token;
    }

    // Nothing runs for as long as data may wait: whatever waited is gone.
    void idle()
    {
        mClock.advance(pavo_rui::Informer::kDataCommandTimeoutMs);
        for (int d = 0; d < 2; ++d) {
            ASSERT_TRUE(settled(d)) << "data channel " << kDataIds[d];
            mStray[d] = -1;
        }
    }

    Tolvane::TestClock mClock;
    std::mt19937 mRandom{GetParam()};
    std::unique_ptr<RawPeer> mCommand[2];
    std::unique_ptr<RawPeer> mData[2];
    Tolvane::SmartPtr<pavo_rui::DataChannel> mDataChannel[2];
    std::unique_ptr<BackgroundSender> mSender[2];
    std::string mCommands[2];                          // to send on each command channel
    std::deque<Expected> mExpected[2];                 // answers to come, in order
    std::vector<Expected> mPending;
    std::vector<std::pair<int, size_t>> mReads[2];     // read-backs to come on each data channel
    std::vector<int> mUsed[2];                         // tokens of data commands on each data channel
    std::set<int> mPhaseTokens;                        // used since the answers were last read
    int mStray[2] = {-1, -1};                          // data for no command that may still wait
    int mNextToken = 100;
    long long mHeldBefore = 0;
    long long mMostHeld = 0;
};

TEST_P(DataPairing, EveryCommandMeetsItsOwnDataAndIsAnsweredOnce)
{
    for (int step = 0; step < 24 && !HasFatalFailure(); ++step) {
        SCOPED_TRACE("seed " + std::to_string(GetParam()) + ", step " + std::to_string(step));
        const size_t kind = pick(20);
        if (kind < 9)
            mixed();
        else if (kind < 11)
            backlog();
        else if (kind < 13)
            backPressure();
        else if (kind < 16)
            answeredWithoutData();
        else if (kind < 18)
            stray();
        else
            idle();
    }
    if (HasFatalFailure())
        return;
    idle();
    // Nothing more comes: each command was answered once.
    for (int c = 0; c < 2; ++c)
        EXPECT_EQ("", mCommand[c]->readFrame(200));
    EXPECT_LE(mMostHeld, static_cast<long long>(pavo_rui::Session::kMaxQueuedDataBytes + (2 << 20)));
}

std::vector<unsigned> seeds()
{
    std::vector<unsigned> list = {1, 2, 3, 4, 5, 6};
    if (const char* count = getenv("PAVO_PAIRING_SEEDS")) {
        list.clear();
        for (unsigned seed = 1; seed <= unsigned(atoi(count)); ++seed)
            list.push_back(seed);
    }
    return list;
}

INSTANTIATE_TEST_SUITE_P(Seeds, DataPairing, ::testing::ValuesIn(seeds()),
                         [](const ::testing::TestParamInfo<unsigned>& seed) {
                             return "seed" + std::to_string(seed.param);
                         });

} // namespace

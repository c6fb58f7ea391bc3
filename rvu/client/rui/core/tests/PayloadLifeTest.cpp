// A data payload's life once a command has it or stops reading it: taken by
// its owner while a hand-over of it is still queued, half read when its
// command is answered or its channel closes, trickling in a byte at a time,
// set aside for owners that a hold then keeps from running, lost before its
// command runs, and awaited on a data channel that opens late. The dispatch
// thread is held and the clock stepped, so each case meets the client in the
// same order on every run.

#include <gtest/gtest.h>

#include <sys/ioctl.h>

#include <algorithm>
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
#include "kz/Socket.h"
#include "pavotest/LogCapture.h"

namespace {

using namespace rui_test;
using pavo_rui::Informer;

class PayloadLife : public SharedDataChannel
{
protected:
    // Bytes in the data channel's socket that nobody has read yet.
    static int unread(pavo_rui::DataChannel* channel) { return channel->getSocket()->getBytesAvailable(); }

    // Bytes the peer has sent that the session's side has not received yet.
    static int inFlight(RawPeer& peer)
    {
        int bytes = -1;
        return ioctl(peer.fd(), TIOCOUTQ, &bytes) == 0 ? bytes : -1;
    }

    // What the peer sent has come in, the selector has handed on what it
    // would, and the informer has handled that and watches for more.
    void settle(RawPeer& peer)
    {
        EXPECT_TRUE(within([&] { return inFlight(peer) <= 0; }));
        passThrough(mSession->getSocketSelector());
        passThrough(mSession->getSocketSelector());
        passThrough(&mThread);
        passThrough(&mThread);
        passThrough(mSession->getSocketSelector());
    }

    // Everything the peer sent on the data channel has been read from its
    // socket (into a frame set aside), and the channel waits for more.
    bool allTaken(RawPeer& peer, pavo_rui::DataChannel* channel)
    {
        return within([&] {
            passThrough(mSession->getSocketSelector());
            passThrough(&mThread);
            return inFlight(peer) == 0 && unread(channel) == 0;
        });
    }

    // Bytes have come on a data channel whose current payload the selector
    // watches: it has handed the payload on, to a dispatch thread that may be
    // held.
    void handedOnAgain(pavo_rui::DataChannel* channel)
    {
        EXPECT_TRUE(within([&] { return unread(channel) > 0; }));
        // Two passes: the second is behind a poll that found the bytes there.
        passThrough(mSession->getSocketSelector());
        passThrough(mSession->getSocketSelector());
    }

    void endSession()
    {
        closeSession();
        mSenders.clear();
    }

    // A core held for its answers, frames of 1 MiB set aside for its Draws.
    struct HeldCore
    {
        std::unique_ptr<RawPeer> core, other, third, pixels30, pixels32, pixels77;
        std::unique_ptr<DispatchGate> output;   // holds the answers
    };
    static constexpr uint32_t kThird = 40, kHeldData = 30, kThirdData = 32, kFetchData = 77;
    static constexpr size_t kMiB = size_t(1) << 20;

    // A new session whose core queues a read-back that waits for data
    // channel 77, 1500 Echos and Draws 101 on, `draws` of them, on data
    // channel 30. Another channel's Draw 200 waits behind their frames and
    // `extra`, which are set aside as it does. The read-back's channel
    // opens, and the core is held for the answers its server leaves
    // unread; a third command channel and data channel 32 wait to be used.
    void holdCoreWithFramesAside(HeldCore& held, int draws, const std::string& extra)
    {
        startSession();
        held.core = commandPeer(kCore);
        held.other = commandPeer(kOther);
        held.third = commandPeer(kThird);
        held.pixels30 = dataPeer(kHeldData);
        held.pixels32 = dataPeer(kThirdData);
        BackgroundSender& data = sender(*held.pixels30);
        Tolvane::SmartPtr<pavo_rui::CommandChannel> coreChannel = commandChannel(kCore);
        held.output.reset(new DispatchGate(mSession->getOutput()));

        std::string commands, frames;
        for (int token = 101; token < 101 + draws; ++token) {
            commands += draw(token, kHeldData);
            frames += dataFrame("PixelData", uint32_t(token), pixels(token, kMiB));
        }
        sendAndQueue(*held.core, fetch(99, kFetchData, 16) + echoes(1000, 1500) + commands, 1501 + uint64_t(draws));
        sendAndQueue(*held.other, draw(200, kHeldData), 1);
        for (int pass = 0; pass < 4; ++pass)
            passThrough(&mThread);   // the read-back and Draw 200 wait
        data.send(frames + extra + dataFrame("PixelData", 200, pixels(200, kMiB)));
        ASSERT_TRUE(mProvider->waitFor("done Draw 200 " + std::to_string(kMiB)));
        held.pixels77 = dataPeer(kFetchData);
        ASSERT_TRUE(within([&] { return coreChannel->isHeldForAnswers(); }));
    }
};

std::string headerOf(const std::string& frame, size_t payloadBytes)
{
    return frame.substr(0, frame.size() - payloadBytes - 2);
}

// Draw 100 on the core and Draw 200 on another command channel share a data
// channel, their frames sent in that order. Draw 200 runs first and waits
// behind Draw 100's frame, which is set aside while Draw 100 waits behind a
// Write of its own channel; all but its last bytes are read into memory.
// Draw 100's turn is queued, then the last bytes come and the selector hands
// the payload on again behind that turn: Draw 100 reads the payload to its
// end in its turn, and the hand-over that comes after finds it done. Every
// round both Draws read their own frames whole.
TEST_F(PayloadLife, AFrameItsOwnerFinishesWhileAHandOverOfItIsQueuedIsReadOnceAndWhole)
{
    constexpr uint32_t kData = 30, kWriteData = 31;
    constexpr size_t kSize = size_t(1) << 20, kLast = 1000;
    constexpr int kRounds = 40;
    std::unique_ptr<RawPeer> core = commandPeer(kCore);
    std::unique_ptr<RawPeer> other = commandPeer(kOther);
    std::unique_ptr<RawPeer> pixels30 = dataPeer(kData);
    std::unique_ptr<RawPeer> pixels31 = dataPeer(kWriteData);
    Tolvane::SmartPtr<pavo_rui::DataChannel> channel30 = dataChannel(kData);
    Tolvane::SmartPtr<pavo_rui::DataChannel> channel31 = dataChannel(kWriteData);
    BackgroundSender& data = sender(*pixels30);
    Tolvane::Selector* selector = mSession->getSocketSelector();
    const std::string payload100 = pixels(100, kSize), payload200 = pixels(200, kSize);
    const std::string frame100 = dataFrame("PixelData", 100, payload100);
    const std::string lastOf100 = frame100.substr(frame100.size() - kLast - 2);
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        sendAndQueue(*core, dataCommand("Write", 98, kWriteData) + draw(100, kData), 2);
        sendAndQueue(*other, draw(200, kData), 1);
        for (int pass = 0; pass < 4; ++pass)
            passThrough(&mThread);   // the Write and Draw 200 wait for their data
        data.send(frame100.substr(0, frame100.size() - lastOf100.size()));
        ASSERT_TRUE(data.waitSent());
        ASSERT_TRUE(allTaken(*pixels30, channel30)) << unread(channel30) << " bytes unread";
        ASSERT_NE(0u, asideBytes(*mSession, &mThread));   // set aside

        // The Write's frame is handed over while the dispatch thread is held;
        // a second hold behind it is reached once the Write is done and has
        // queued the next turn, Draw 100's.
        std::unique_ptr<DispatchGate> first(new DispatchGate(&mThread));
        ASSERT_TRUE(pixels31->send(dataFrame("PixelData", 98, "abcdef")));
        ASSERT_TRUE(within([&] { return payloadToken(selector, channel31) == 98; }));
        std::unique_ptr<DispatchGate> second(new DispatchGate(&mThread));
        first->open();
        ASSERT_TRUE(second->waitHolding());
        data.send(lastOf100);
        ASSERT_TRUE(data.waitSent());
        handedOnAgain(channel30);
        second.reset();
        first.reset();

        EXPECT_EQ(response("ERR_SUCCESS", 98), core->readFrame());
        EXPECT_EQ(response("ERR_SUCCESS", 100), core->readFrame());
        data.send(dataFrame("PixelData", 200, payload200));
        EXPECT_EQ(response("ERR_SUCCESS", 200), other->readFrame());
        expectRead("Write 98", "abcdef");
        expectRead("Draw 100", payload100);
        expectRead("Draw 200", payload200);
        ASSERT_TRUE(data.waitSent());
        EXPECT_TRUE(within([&] { return payloadToken(&mThread, channel30) == -1; }));
        EXPECT_EQ(0u, asideBytes(*mSession, &mThread));
        if (HasFailure())
            break;
    }
}

// A Write takes its frame, half of which comes; then its time to finish runs
// out, or its command channel closes. The rest of that frame comes before or
// after the server sends the Write again on the core, the new frame behind
// the rest. The Write sent again reads its own frame, whether it names the
// same token or another.
TEST_F(PayloadLife, APayloadItsCommandStoppedReadingNeverMeetsTheCommandSentAgain)
{
    constexpr uint32_t kData = 30;
    constexpr int kToken = 300;
    for (const bool timesOut : {true, false}) {
        for (const bool restFirst : {true, false}) {
            for (const size_t size : {size_t(64) << 10, size_t(1) << 20}) {
                for (const bool sameToken : {true, false}) {
                    SCOPED_TRACE(std::string(timesOut ? "its time ran out" : "its channel closed") + ", the rest " +
                                 (restFirst ? "before" : "after") + " the Write sent again, " + std::to_string(size) +
                                 " bytes, " + (sameToken ? "the same token" : "another token"));
                    startSession();
                    std::unique_ptr<RawPeer> core = commandPeer(kCore);
                    std::unique_ptr<RawPeer> other = commandPeer(kOther);
                    std::unique_ptr<RawPeer> pixels30 = dataPeer(kData);
                    Tolvane::SmartPtr<pavo_rui::DataChannel> channel30 = dataChannel(kData);
                    BackgroundSender& data = sender(*pixels30);
                    RawPeer& writer = timesOut ? *core : *other;
                    const uint32_t writerId = timesOut ? kCore : kOther;
                    const std::string oldFrame = dataFrame("PixelData", kToken, pixels(kToken, size));
                    const size_t half = headerOf(oldFrame, size).size() + size / 2;

                    ASSERT_TRUE(sendAndRun(writer, commandChannel(writerId), &mThread,
                                           dataCommand("Write", kToken, kData)));
                    data.send(oldFrame.substr(0, half));
                    ASSERT_TRUE(mProvider->waitForConsumed((long long)(size / 2)));
                    passThrough(&mThread);                       // done with what came
                    passThrough(mSession->getSocketSelector());   // and watching for more
                    if (timesOut) {
                        mClock->advance(Informer::kDataConsumeTimeoutMs);
                        EXPECT_EQ(response("ERR_TIMEOUT_DATA", kToken), core->readFrame());
                    } else {
                        other.reset();
                        ASSERT_TRUE(within([&] { return mSession->getChannel(kOther) == nullptr; }));
                        passThrough(mSession->getSocketSelector());   // the informer has let it go
                    }

                    const int retry = sameToken ? kToken : kToken + 1;
                    const std::string own = pixels(kToken + 50, size);
                    {
                        DispatchGate held(&mThread);
                        const auto restComes = [&] {
                            data.send(oldFrame.substr(half));
                            handedOnAgain(channel30);
                        };
                        if (restFirst)
                            restComes();
                        sendRead(*core, kCore, dataCommand("Write", retry, kData));
                        if (!restFirst)
                            restComes();
                    }
                    data.send(dataFrame("PixelData", uint32_t(retry), own));
                    EXPECT_EQ(response("ERR_SUCCESS", retry), core->readFrame());
                    expectRead("Write " + std::to_string(retry), own);
                    EXPECT_TRUE(data.waitSent());
                    endSession();
                }
            }
        }
    }
}

// A frame's header, then a byte every 400 ms. Its command is answered once
// its time to finish has run out, and its data channel is closed once the
// rest has had as long again, both counted from when the command took the
// frame: at once, or after the frame waited set aside for its command, queued
// behind a Write of its own channel while another command waited behind it.
TEST_F(PayloadLife, ASlowFrameHoldsItsDataChannelNoLongerThanItsTimeToFinishTwice)
{
    constexpr uint32_t kData = 30, kWriteData = 31;
    constexpr int kToken = 100;
    constexpr size_t kSize = 64 << 10;
    constexpr unsigned kStepMs = 400;
    for (const unsigned asideMs : {0u, 1200u}) {
        SCOPED_TRACE(asideMs ? "set aside first" : "taken at once");
        startSession();
        std::unique_ptr<RawPeer> core = commandPeer(kCore);
        std::unique_ptr<RawPeer> other = commandPeer(kOther);
        std::unique_ptr<RawPeer> pixels30 = dataPeer(kData);
        std::unique_ptr<RawPeer> pixels31 = dataPeer(kWriteData);
        if (asideMs == 0) {
            ASSERT_TRUE(sendAndRun(*core, commandChannel(kCore), &mThread, draw(kToken, kData)));
        } else {
            sendAndQueue(*core, dataCommand("Write", 98, kWriteData) + draw(kToken, kData), 2);
            sendAndQueue(*other, draw(200, kData), 1);
            for (int pass = 0; pass < 4; ++pass)
                passThrough(&mThread);   // the Write and Draw 200 wait for their data
        }
        const std::string frame = dataFrame("PixelData", kToken, pixels(kToken, kSize));
        size_t sent = headerOf(frame, kSize).size();
        ASSERT_TRUE(pixels30->send(frame.substr(0, sent)));
        settle(*pixels30);
        if (asideMs) {
            ASSERT_NE(0u, asideBytes(*mSession, &mThread));   // set aside
        }

        unsigned stepped = 0;
        bool closed = false;
        const auto step = [&] {
            closed = !pixels30->send(frame.substr(sent++, 1));
            settle(*pixels30);
            mClock->advance(kStepMs);
            stepped += kStepMs;
            settle(*pixels30);
            closed = closed || mSession->getChannel(kData) == nullptr;
        };
        while (stepped < asideMs)
            step();
        if (asideMs) {
            // The Write's data comes: Draw 100 runs next and takes its frame.
            ASSERT_TRUE(pixels31->send(dataFrame("PixelData", 98, "abcdef")));
            EXPECT_EQ(response("ERR_SUCCESS", 98), core->readFrame());
            passThrough(&mThread);
            passThrough(&mThread);
        }
        while (!closed && stepped < asideMs + 4 * Informer::kDataConsumeTimeoutMs)
            step();
        EXPECT_TRUE(closed);
        EXPECT_EQ(response("ERR_TIMEOUT_DATA", kToken), core->readFrame());
        EXPECT_LE(stepped, asideMs + 2 * Informer::kDataConsumeTimeoutMs + kStepMs)
            << "the data channel was closed " << stepped - asideMs << " ms after its command took the frame";
        endSession();
    }
}

// The core queues 16 Draws of 1 MiB behind a read-back that waits for its
// data channel; a Draw of another channel waits behind their frames, so all
// 16 are set aside. The read-back's channel opens and the core is then held
// for answers its server leaves unread. A third channel's Draw waits behind
// the frame of its channel's next Draw, queued: both read their own frames.
// Control: the same without the 16 Draws.
TEST_F(PayloadLife, FramesSetAsideForOwnersAHoldKeepsFromRunningMakeRoomForOnesThatCanRun)
{
    constexpr size_t kSize = kMiB;
    constexpr int kAside = int(Informer::kMaxAsideBytes / kSize);
    for (const bool setAside : {true, false}) {
        SCOPED_TRACE(setAside ? "16 MiB set aside before the hold" : "nothing set aside");
        HeldCore held;
        ASSERT_NO_FATAL_FAILURE(holdCoreWithFramesAside(held, setAside ? kAside : 0, ""));
        ASSERT_EQ(setAside ? Informer::kMaxAsideBytes : 0, asideBytes(*mSession, &mThread));
        RawPeer& core = *held.core;
        RawPeer& third = *held.third;
        BackgroundSender& thirdData = sender(*held.pixels32);

        sendAndQueue(third, draw(300, kThirdData) + draw(301, kThirdData), 2);
        for (int pass = 0; pass < 4; ++pass)
            passThrough(&mThread);   // Draw 300 waits, Draw 301 is queued
        thirdData.send(dataFrame("PixelData", 301, pixels(301, kSize)) +
                       dataFrame("PixelData", 300, pixels(300, kSize)));
        // Done while the hold lasts, the clock standing still; a failure is
        // seen once the Draw's time to get its data has passed.
        EXPECT_TRUE(mProvider->waitFor("done Draw 300 " + std::to_string(kSize), kWaitMs / 3));
        mClock->advance(Informer::kCommandDataTimeoutMs);
        passThrough(&mThread);
        held.output.reset();
        EXPECT_EQ(response("ERR_SUCCESS", 300), third.readFrame());
        EXPECT_EQ(response("ERR_SUCCESS", 301), third.readFrame());
        expectRead("Draw 300", pixels(300, kSize));
        expectRead("Draw 301", pixels(301, kSize));
        // The core runs the rest of its commands once its answers are read:
        // through with them before its provider goes.
        unsigned stepped = 0;
        for (int answer = 0; answer < 1 + 1500 + (setAside ? kAside : 0); ++answer)
            ASSERT_NE("", answerSteppingClock(core, stepped)) << answer;
        endSession();
    }
}

// The core queues a read-back that waits for its data channel, 1500 Echos and
// Draws of 1 MiB; another channel's Draw waits behind their frames, which
// fill the aside bound, and one of them, in two cases, is a frame nobody has
// named. The read-back's channel opens and the core is held for answers its
// server leaves unread. A third channel's Draw then waits behind a frame of
// 1 MiB: one nobody has named either, which may take the room of the frame
// with no owner and never a held owner's, or the frame of the third
// channel's next Draw, queued, for which the frame with no owner gives way
// before any held owner's does. Once the hold ends, every Draw of the core
// reads its own frame.
TEST_F(PayloadLife, AFrameWithNoOwnerGivesWayFirstAndNeverTakesTheRoomOfAHeldOwnersFrame)
{
    constexpr size_t kSize = kMiB;
    constexpr int kAside = int(Informer::kMaxAsideBytes / kSize);
    constexpr int kNobodys = 998, kStray = 999, kNext = 301;
    struct Case {
        const char* what;
        bool nobodysAside;   // among the frames set aside for the core
        int inTheWay;        // the frame ahead of Draw 300's
    };
    const Case cases[] = {
        {"a frame with no owner in the way, every frame set aside owned", false, kStray},
        {"a frame with no owner in the way, one set aside with none", true, kStray},
        {"a queued Draw's frame in the way, one set aside with no owner", true, kNext},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int owned = c.nobodysAside ? kAside - 1 : kAside;
        HeldCore held;
        ASSERT_NO_FATAL_FAILURE(holdCoreWithFramesAside(
            held, owned, c.nobodysAside ? dataFrame("PixelData", kNobodys, pixels(kNobodys, kSize)) : ""));
        ASSERT_EQ(Informer::kMaxAsideBytes, asideBytes(*mSession, &mThread));
        RawPeer& core = *held.core;
        RawPeer& third = *held.third;
        BackgroundSender& thirdData = sender(*held.pixels32);

        const bool queuedOwner = c.inTheWay == kNext;
        sendAndQueue(third, draw(300, kThirdData) + (queuedOwner ? draw(kNext, kThirdData) : ""),
                     queuedOwner ? 2 : 1);
        for (int pass = 0; pass < 4; ++pass)
            passThrough(&mThread);   // Draw 300 waits
        thirdData.send(dataFrame("PixelData", uint32_t(c.inTheWay), pixels(c.inTheWay, kSize)) +
                       dataFrame("PixelData", 300, pixels(300, kSize)));
        EXPECT_TRUE(mProvider->waitFor("done Draw 300 " + std::to_string(kSize), kWaitMs / 3));
        // A frame in the way that found room is read by its command, sent
        // now when nobody had named it; the clock stands.
        const bool kept = c.nobodysAside;
        if (kept && !queuedOwner) {
            ASSERT_TRUE(third.send(draw(kStray, kThirdData)));
        }
        if (kept) {
            EXPECT_TRUE(mProvider->waitFor("done Draw " + std::to_string(c.inTheWay) + " " + std::to_string(kSize),
                                           kWaitMs / 3));
        }
        mClock->advance(Informer::kCommandDataTimeoutMs);
        passThrough(&mThread);
        held.output.reset();
        EXPECT_EQ(response("ERR_SUCCESS", 300), third.readFrame());
        expectRead("Draw 300", pixels(300, kSize));
        if (kept) {
            EXPECT_EQ(response("ERR_SUCCESS", c.inTheWay), third.readFrame());
            expectRead("Draw " + std::to_string(c.inTheWay), pixels(c.inTheWay, kSize));
        }
        unsigned stepped = 0;
        EXPECT_NE("", answerSteppingClock(core, stepped));   // the read-back
        for (int answer = 0; answer < 1500; ++answer)
            ASSERT_NE("", answerSteppingClock(core, stepped)) << answer;
        for (int token = 101; token < 101 + owned; ++token) {
            EXPECT_EQ(response("ERR_SUCCESS", token), core.readFrame());
            expectRead("Draw " + std::to_string(token), pixels(token, kSize));
        }
        EXPECT_EQ(0u, asideBytes(*mSession, &mThread));
        endSession();
    }
}

// A Draw whose frame went, because its data channel was reset while the
// frame waited or because the frame was in the way while the Draw sat behind
// a hold, runs later and is answered as for data that did not come. The
// server sends another Draw's frame ahead of that Draw on the same data
// channel, while the first Draw runs or (control) once it is answered: the
// frame waits for its command, which reads it.
TEST_F(PayloadLife, ACommandWhoseFrameWentWaitsOnNothingAndTheNextFrameAheadOfItsCommandIsKept)
{
    constexpr uint32_t kData = 30, kWriteData = 31;
    constexpr size_t kSize = 4096;
    for (const bool reset : {true, false}) {
        for (const bool whileItRuns : {true, false}) {
            SCOPED_TRACE(std::string(reset ? "its data channel reset" : "its frame in the way behind a hold") +
                         (whileItRuns ? ", the next frame while it runs" : ", the next frame once it is answered"));
            startSession();
            std::unique_ptr<RawPeer> core = commandPeer(kCore);
            std::unique_ptr<RawPeer> other = commandPeer(kOther);
            std::unique_ptr<RawPeer> pixels30 = dataPeer(kData);
            std::unique_ptr<RawPeer> pixels31 = dataPeer(kWriteData);
            Tolvane::SmartPtr<pavo_rui::DataChannel> channel30 = dataChannel(kData);
            const std::string frame100 = dataFrame("PixelData", 100, pixels(100, kSize));
            if (reset) {
                // Draw 100 waits behind a Write of its own channel, its frame
                // in its socket; the server resets that data channel and
                // opens it again.
                sendAndQueue(*core, dataCommand("Write", 98, kWriteData) + draw(100, kData), 2);
                for (int pass = 0; pass < 4; ++pass)
                    passThrough(&mThread);
                ASSERT_TRUE(pixels30->send(frame100));
                ASSERT_TRUE(frameWaits(*mSession, &mThread, channel30, 100));
                passThrough(mSession->getSocketSelector());   // watched for its peer's hang-up
                pixels30->abort();
                ASSERT_TRUE(within([&] { return mSession->getChannel(kData) == nullptr; }));
                passThrough(mSession->getSocketSelector());
                pixels30 = dataPeer(kData);
                channel30 = dataChannel(kData);
                ASSERT_TRUE(pixels31->send(dataFrame("PixelData", 98, "abcdef")));
                EXPECT_EQ(response("ERR_SUCCESS", 98), core->readFrame());
            } else {
                // Draw 100 waits behind answers the server leaves unread;
                // Draw 150 of another channel waits behind its frame.
                std::unique_ptr<DispatchGate> output(new DispatchGate(mSession->getOutput()));
                sendAndQueue(*core, echoes(1000, 1500) + draw(100, kData), 1501);
                Tolvane::SmartPtr<pavo_rui::CommandChannel> coreChannel = commandChannel(kCore);
                ASSERT_TRUE(within([&] { return coreChannel->isHeldForAnswers(); }));
                sendAndQueue(*other, draw(150, kData), 1);
                for (int pass = 0; pass < 4; ++pass)
                    passThrough(&mThread);
                ASSERT_TRUE(pixels30->send(frame100 + dataFrame("PixelData", 150, pixels(150, kSize))));
                ASSERT_TRUE(mProvider->waitFor("done Draw 150 " + std::to_string(kSize)));
                output.reset();
                for (int token = 1000; token < 2500; ++token)
                    ASSERT_EQ(response("ERR_SUCCESS", token), core->readFrame());
                EXPECT_EQ(response("ERR_SUCCESS", 150), other->readFrame());
            }
            for (int pass = 0; pass < 4; ++pass)
                passThrough(&mThread);   // Draw 100 has run
            unsigned stepped = 0;
            if (!whileItRuns) {
                EXPECT_EQ(response("ERR_TIMEOUT_DATA", 100), answerSteppingClock(*core, stepped));
            }
            {
                DispatchGate held(&mThread);
                ASSERT_TRUE(pixels30->send(dataFrame("PixelData", 200, pixels(200, kSize))));
                ASSERT_TRUE(within([&] { return payloadToken(mSession->getSocketSelector(), channel30) == 200; }));
                sendRead(*other, kOther, draw(200, kData));
            }
            EXPECT_EQ(response("ERR_SUCCESS", 200), answerSteppingClock(*other, stepped));
            expectRead("Draw 200", pixels(200, kSize));
            if (whileItRuns) {
                EXPECT_EQ(response("ERR_TIMEOUT_DATA", 100), answerSteppingClock(*core, stepped));
            }
            endSession();
        }
    }
}

// Draws on two command channels wait for data channel 90 before it exists,
// naming one token or two. The server opens it and sends nothing: each Draw
// is answered as for data that did not come on a channel that is there.
TEST_F(PayloadLife, ADataChannelThatOpensLateTellsEveryCommandWaitingForIt)
{
    constexpr uint32_t kLate = 90;
    for (const bool twoTokens : {false, true}) {
        SCOPED_TRACE(twoTokens ? "two tokens" : "one token");
        startSession();
        std::unique_ptr<RawPeer> core = commandPeer(kCore);
        std::unique_ptr<RawPeer> other = commandPeer(kOther);
        const int first = 500, second = twoTokens ? 501 : 500;
        ASSERT_TRUE(sendAndRun(*core, commandChannel(kCore), &mThread, draw(first, kLate)));
        ASSERT_TRUE(sendAndRun(*other, commandChannel(kOther), &mThread, draw(second, kLate)));
        std::unique_ptr<RawPeer> pixels90 = dataPeer(kLate);
        passThrough(&mThread);   // told of the channel
        mClock->advance(Informer::kCommandDataTimeoutMs);
        EXPECT_EQ(response("ERR_TIMEOUT_DATA", first), core->readFrame());
        EXPECT_EQ(response("ERR_TIMEOUT_DATA", second), other->readFrame());
        endSession();
    }
}

// How often the provider heard that a command ended unfinished.
size_t timesTold(TestProvider& provider, const std::string& what)
{
    const std::vector<std::string> calls = provider.calls();
    return size_t(std::count(calls.begin(), calls.end(), "error " + what));
}

// A Write on another command channel reads half its frame; then its command
// channel is reset, its time to finish runs out, its data channel is reset,
// or the session stops. Its provider hears of it once, whatever ended it;
// the rest of its frame then comes, and a Write on the core reads its own
// frame whole.
TEST_F(PayloadLife, ACommandEndedWhileItReadsIsToldToItsProviderOnce)
{
    constexpr uint32_t kData = 30;
    constexpr int kToken = 300;
    constexpr size_t kSize = 256 << 10;
    enum class End { kCommandChannel, kTimeOut, kDataChannel, kSession };
    const std::pair<End, const char*> ends[] = {{End::kCommandChannel, "its command channel reset"},
                                                {End::kTimeOut, "its time to finish run out"},
                                                {End::kDataChannel, "its data channel reset"},
                                                {End::kSession, "the session stopped"}};
    for (const auto& end : ends) {
        SCOPED_TRACE(end.second);
        startSession();
        std::unique_ptr<RawPeer> core = commandPeer(kCore);
        std::unique_ptr<RawPeer> other = commandPeer(kOther);
        std::unique_ptr<RawPeer> pixels30 = dataPeer(kData);
        const std::string frame = dataFrame("PixelData", kToken, pixels(kToken, kSize));
        const size_t half = headerOf(frame, kSize).size() + kSize / 2;
        ASSERT_TRUE(sendAndRun(*other, commandChannel(kOther), &mThread, dataCommand("Write", kToken, kData)));
        ASSERT_TRUE(pixels30->send(frame.substr(0, half)));
        ASSERT_TRUE(mProvider->waitForConsumed((long long)(kSize / 2)));
        passThrough(&mThread);
        passThrough(mSession->getSocketSelector());
        switch (end.first) {
        case End::kCommandChannel:
            other.reset();
            ASSERT_TRUE(within([&] { return mSession->getChannel(kOther) == nullptr; }));
            break;
        case End::kTimeOut:
            mClock->advance(Informer::kDataConsumeTimeoutMs);
            EXPECT_EQ(response("ERR_TIMEOUT_DATA", kToken), other->readFrame());
            break;
        case End::kDataChannel:
            pixels30->abort();
            EXPECT_EQ(response("ERR_TIMEOUT_DATA", kToken), other->readFrame());
            ASSERT_TRUE(within([&] { return mSession->getChannel(kData) == nullptr; }));
            passThrough(mSession->getSocketSelector());
            pixels30 = dataPeer(kData);
            break;
        case End::kSession:
            stopSession();
            break;
        }
        passThrough(mSession->getSocketSelector());
        passThrough(&mThread);
        EXPECT_EQ(1u, timesTold(*mProvider, "Write " + std::to_string(kToken)));
        if (end.first != End::kSession) {
            if (end.first != End::kDataChannel) {
                ASSERT_TRUE(pixels30->send(frame.substr(half)));
            }
            const std::string own = pixels(kToken + 1, 4096);
            ASSERT_TRUE(pixels30->send(dataFrame("PixelData", kToken + 1, own)));
            ASSERT_TRUE(core->send(dataCommand("Write", kToken + 1, kData)));
            EXPECT_EQ(response("ERR_SUCCESS", kToken + 1), core->readFrame());
            expectRead("Write " + std::to_string(kToken + 1), own);
            EXPECT_EQ(1u, timesTold(*mProvider, "Write " + std::to_string(kToken)));
            EXPECT_EQ(0u, timesTold(*mProvider, "Write " + std::to_string(kToken + 1)));
        }
        endSession();
    }
}

// A Write reads half its frame; once the rest comes its provider throws an
// exception that owns its text. The Write is answered ERR_INTERNAL, its
// provider told once, the log names the failure in the exception's own
// words, and a Write on the core then reads its own frame.
TEST_F(PayloadLife, AProviderThatThrowsHalfWayThroughAFrameIsLoggedInItsOwnWords)
{
    constexpr uint32_t kData = 30;
    constexpr int kToken = 300;
    constexpr size_t kSize = 64 << 10;
    const std::pair<const char*, const char*> throws[] = {{"runtime_error", "Write 300 gave up at byte "},
                                                          {"out_of_range", "Write 300 found byte "}};
    for (const auto& thrown : throws) {
        SCOPED_TRACE(thrown.first);
        pavo_test::LogCapture log;
        startSession();
        std::unique_ptr<RawPeer> core = commandPeer(kCore);
        std::unique_ptr<RawPeer> other = commandPeer(kOther);
        std::unique_ptr<RawPeer> pixels30 = dataPeer(kData);
        const std::string frame = dataFrame("PixelData", kToken, pixels(kToken, kSize));
        const size_t half = headerOf(frame, kSize).size() + kSize / 2;
        const std::string write = "<Write commandToken=\"" + std::to_string(kToken) + "\" channelId=\"" +
                                  std::to_string(kData) + "\" throw=\"" + thrown.first + "\" />";
        ASSERT_TRUE(sendAndRun(*other, commandChannel(kOther), &mThread, write));
        ASSERT_TRUE(pixels30->send(frame.substr(0, half)));
        ASSERT_TRUE(mProvider->waitForConsumed((long long)(kSize / 2)));
        passThrough(&mThread);   // the call that read it has returned
        ASSERT_TRUE(pixels30->send(frame.substr(half)));
        EXPECT_EQ(response("ERR_INTERNAL", kToken), other->readFrame());
        passThrough(&mThread);
        EXPECT_EQ(1u, timesTold(*mProvider, "Write " + std::to_string(kToken)));
        EXPECT_TRUE(log.contains(std::string("failed with ") + thrown.second));

        const std::string own = pixels(kToken + 1, 4096);
        ASSERT_TRUE(pixels30->send(dataFrame("PixelData", kToken + 1, own)));
        ASSERT_TRUE(core->send(dataCommand("Write", kToken + 1, kData)));
        EXPECT_EQ(response("ERR_SUCCESS", kToken + 1), core->readFrame());
        expectRead("Write " + std::to_string(kToken + 1), own);
        endSession();
    }
}

// Draw 100 waits on data channel 30. Another channel's Write 200 for the same
// data channel is sent, then its frame; the client reads the frame first,
// while the dispatch thread is held. The frame has no command yet, and Draw
// 100 waits behind it: it is kept for the Write, which reads it when it runs,
// the clock standing. Control: nobody waits on the channel.
TEST_F(PayloadLife, AFrameReadBeforeItsCommandIsKeptWhileAnotherCommandWaitsBehindIt)
{
    constexpr uint32_t kData = 30;
    constexpr size_t kSize = 64 << 10;
    for (const bool waiting : {true, false}) {
        SCOPED_TRACE(waiting ? "Draw 100 waits on the channel" : "nobody waits on the channel");
        startSession();
        std::unique_ptr<RawPeer> core = commandPeer(kCore);
        std::unique_ptr<RawPeer> other = commandPeer(kOther);
        std::unique_ptr<RawPeer> pixels30 = dataPeer(kData);
        Tolvane::SmartPtr<pavo_rui::DataChannel> channel30 = dataChannel(kData);
        if (waiting) {
            ASSERT_TRUE(sendAndRun(*core, commandChannel(kCore), &mThread, draw(100, kData)));
        }
        const std::string own = pixels(200, kSize);
        {
            DispatchGate held(&mThread);
            ASSERT_TRUE(held.waitHolding());
            ASSERT_TRUE(pixels30->send(dataFrame("PixelData", 200, own)));
            ASSERT_TRUE(within([&] { return payloadToken(mSession->getSocketSelector(), channel30) == 200; }));
            sendRead(*other, kOther, dataCommand("Write", 200, kData));
        }
        EXPECT_TRUE(mProvider->waitFor("done Write 200 " + std::to_string(kSize), kWaitMs / 3));
        EXPECT_EQ(response("ERR_SUCCESS", 200), other->readFrame());
        expectRead("Write 200", own);
        if (waiting) {
            const std::string hers = pixels(100, kSize);
            ASSERT_TRUE(pixels30->send(dataFrame("PixelData", 100, hers)));
            EXPECT_EQ(response("ERR_SUCCESS", 100), core->readFrame());
            expectRead("Draw 100", hers);
        }
        EXPECT_EQ(0u, asideBytes(*mSession, &mThread));
        endSession();
    }
}

// Draws 101 to 116 of the core, 1 MiB each, wait behind a Write whose data
// the server holds back; their frames fill the aside bound ahead of a frame
// of a third channel's Draw 117, queued as well, and of the frame of Draw
// 200, which another channel runs. Frame 117 finds no room and Draw 200 waits
// behind it. The Write's data comes: the core's Draws read theirs, and the
// room that frees takes frame 117, so Draw 200 reads its frame, the clock
// standing.
TEST_F(PayloadLife, RoomThatFreesIsOfferedToAFrameLeftInItsSocketForWantOfIt)
{
    constexpr uint32_t kThird = 40, kData = 30, kWriteData = 31, kThirdWriteData = 33;
    constexpr size_t kSize = size_t(1) << 20;
    constexpr int kAside = int(Informer::kMaxAsideBytes / kSize);
    startSession();
    std::unique_ptr<RawPeer> core = commandPeer(kCore);
    std::unique_ptr<RawPeer> other = commandPeer(kOther);
    std::unique_ptr<RawPeer> third = commandPeer(kThird);
    std::unique_ptr<RawPeer> pixels30 = dataPeer(kData);
    std::unique_ptr<RawPeer> pixels31 = dataPeer(kWriteData);
    std::unique_ptr<RawPeer> pixels33 = dataPeer(kThirdWriteData);
    BackgroundSender& data = sender(*pixels30);
    std::string draws, frames;
    for (int token = 101; token < 101 + kAside; ++token) {
        draws += draw(token, kData);
        frames += dataFrame("PixelData", uint32_t(token), pixels(token, kSize));
    }
    sendAndQueue(*core, dataCommand("Write", 98, kWriteData) + draws, 1 + kAside);
    sendAndQueue(*third, dataCommand("Write", 97, kThirdWriteData) + draw(117, kData), 2);
    sendAndQueue(*other, draw(200, kData), 1);
    for (int pass = 0; pass < 4; ++pass)
        passThrough(&mThread);   // the Writes and Draw 200 wait for their data
    data.send(frames + dataFrame("PixelData", 117, pixels(117, kSize)) +
              dataFrame("PixelData", 200, pixels(200, kSize)));
    ASSERT_TRUE(within([&] { return asideBytes(*mSession, &mThread) == Informer::kMaxAsideBytes; }));
    ASSERT_TRUE(within([&] { return payloadToken(&mThread, dataChannel(kData)) == 117; }));

    ASSERT_TRUE(pixels31->send(dataFrame("PixelData", 98, "abcdef")));
    EXPECT_TRUE(mProvider->waitFor("done Draw 200 " + std::to_string(kSize), kWaitMs / 3));
    EXPECT_EQ(response("ERR_SUCCESS", 98), core->readFrame());
    for (int token = 101; token < 101 + kAside; ++token)
        EXPECT_EQ(response("ERR_SUCCESS", token), core->readFrame());
    EXPECT_EQ(response("ERR_SUCCESS", 200), other->readFrame());
    expectRead("Draw 200", pixels(200, kSize));
    ASSERT_TRUE(pixels33->send(dataFrame("PixelData", 97, "ghijkl")));
    EXPECT_EQ(response("ERR_SUCCESS", 97), third->readFrame());
    EXPECT_EQ(response("ERR_SUCCESS", 117), third->readFrame());
    expectRead("Draw 117", pixels(117, kSize));
    EXPECT_TRUE(data.waitSent());
    EXPECT_EQ(0u, asideBytes(*mSession, &mThread));
}

// Draws 100 and 102 of the core wait behind a Write of their own channel and
// own their frames, set aside as another channel's Draw 100 waits behind
// them. The core is reset: frame 100 passes to the other channel's Draw,
// whose provider throws on it, while frame 102 is still to be let go. The
// Draw is answered ERR_INTERNAL, its provider told once, and the informer
// goes on.
TEST_F(PayloadLife, AProviderThatThrowsOnAFramePassedOnFromARemovedChannelFailsOnlyItsCommand)
{
    constexpr uint32_t kData = 30, kWriteData = 31;
    constexpr size_t kSize = 4096;
    std::unique_ptr<RawPeer> core = commandPeer(kCore);
    std::unique_ptr<RawPeer> other = commandPeer(kOther);
    std::unique_ptr<RawPeer> pixels30 = dataPeer(kData);
    sendAndQueue(*core, dataCommand("Write", 98, kWriteData) + draw(100, kData) + draw(102, kData), 3);
    sendAndQueue(*other, "<Draw commandToken=\"100\" channelId=\"30\" throw=\"1\" />", 1);
    for (int pass = 0; pass < 4; ++pass)
        passThrough(&mThread);   // the Write and the other Draw wait for their data
    ASSERT_TRUE(pixels30->send(dataFrame("PixelData", 100, pixels(100, kSize)) +
                               dataFrame("PixelData", 102, pixels(102, kSize))));
    ASSERT_TRUE(within([&] { return asideBytes(*mSession, &mThread) == 2 * kSize; }));
    core.reset();
    EXPECT_EQ(response("ERR_INTERNAL", 100), other->readFrame());
    EXPECT_EQ(1u, timesTold(*mProvider, "Draw 100"));
    const std::string next = pixels(101, kSize);
    ASSERT_TRUE(pixels30->send(dataFrame("PixelData", 101, next)));
    ASSERT_TRUE(other->send(draw(101, kData)));
    EXPECT_EQ(response("ERR_SUCCESS", 101), other->readFrame());
    expectRead("Draw 101", next);
}

}  // namespace

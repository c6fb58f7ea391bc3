/*
 * Feeds key events to two low power key listeners and checks which are consumed, which signal the
 * waiting supervisor and, for the S2 listener, when the platform is sent back to standby. A test
 * clock drives the delays, and PowerRendering records each standby call with its time. The S2
 * tests end the listener before they look at the records.
 */
#include "BroadcomS2LowPowerKeyListener.h"
#include "LowPowerKeyListener.h"

#include "QuietRendering.h"

#include "IRenderingService.h"
#include "kz/Clock.h"
#include "kz/Mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

using pavo_boot::BroadcomS2LowPowerKeyListener;
using pavo_boot::LowPowerKeyListener;
using pavo_rendering::InputEvent;
using pavo_rendering::InputEventEnums::Keys;

namespace {

// Records when the listener put the platform back into standby.
class PowerRendering final : public boot_test::QuietRendering
{
public:
    bool setPowerMode(uint32_t* mode) override
    {
        // Locked because the listener calls in from its own thread while the test owns the
        // records.
        std::lock_guard<std::mutex> lock(mMutex);
        mStandbys.push_back({*mode, Tolvane::Clock::nowMs()});
        return true;
    }

    struct Standby
    {
        uint32_t mode;
        uint64_t atMs;
    };
    std::vector<Standby> standbys()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mStandbys;
    }

private:
    std::mutex mMutex;
    std::vector<Standby> mStandbys;
};

// Makes a press unless `released` is set.
InputEvent key(int code, bool released = false)
{
    InputEvent event;
    event.key = static_cast<Keys>(code);
    event.released = released ? 1 : 0;
    return event;
}

// True when the listener signalled the supervisor's condition while the
// supervisor waited on it.
template <class Press>
bool signalsWaiter(Tolvane::Mutex& mutex, Tolvane::Condition& condition, Press press)
{
    std::atomic<bool> answer{false};
    // Taken before the thread starts, so the signal cannot come before the wait and be lost.
    mutex.Lock();
    std::thread presser([&] { answer = press(); });   // blocks on the mutex until the wait below
    const bool signalled = condition.Wait(mutex, 30000);
    // Unlocked before the join: a presser still blocked on the mutex could otherwise never finish.
    mutex.Unlock();
    presser.join();
    return signalled && answer;
}

TEST(LowPowerKeyListener, WakeKeySignalsAndEverythingAfterIsConsumed)
{
    Tolvane::Mutex mutex;
    Tolvane::Condition condition;
    LowPowerKeyListener listener(&mutex, &condition);

    EXPECT_FALSE(listener.handleEvent(key(1022)));          // other keys go on to the next listener
    EXPECT_FALSE(listener.handleEvent(key(1033, true)));    // a release alone does not wake
    EXPECT_TRUE(signalsWaiter(mutex, condition, [&] { return listener.handleEvent(key(1033)); }));
    EXPECT_TRUE(listener.handleEvent(key(1033, true)));
    // The same key was passed on before the wake key; now it is swallowed.
    EXPECT_TRUE(listener.handleEvent(key(1022)));
}

TEST(LowPowerKeyListener, WakeKeys)
{
    Tolvane::Mutex mutex;
    Tolvane::Condition condition;
    LowPowerKeyListener listener(&mutex, &condition);
    for (int code : {1033, 1027, 1029, 1020, 1021, 1013, 1014, 1031})
        EXPECT_TRUE(listener.isExitKey(code)) << code;
    // Includes direct neighbours of wake keys, such as 1030 and 1032, so a test for a range would
    // fail.
    for (int code : {0, 1000, 1026, 1030, 1032, 1043})
        EXPECT_FALSE(listener.isExitKey(code)) << code;
}

class S2Listener : public ::testing::Test
{
protected:
    Tolvane::TestClock mClock;
    Tolvane::Mutex mMutex;
    Tolvane::Condition mCondition;
    PowerRendering mRendering;
    // Declared after the mutex, condition and rendering it points to, so it is destroyed before
    // them.
    std::unique_ptr<BroadcomS2LowPowerKeyListener> mListener{
        new BroadcomS2LowPowerKeyListener(&mMutex, &mCondition, &mRendering)};
    const uint64_t mStart = mClock.nowMs();

    // Ending the listener first runs what has fallen due on its thread.
    std::vector<PowerRendering::Standby> standbysAtEnd()
    {
        mListener.reset();
        // Back to one reference: the ended listener has given up its own.
        EXPECT_EQ(1, mRendering.refs());
        return mRendering.standbys();
    }
};

TEST_F(S2Listener, KeysCloseTogetherGiveOneResumeHalfASecondAfterTheLast)
{
    EXPECT_TRUE(mListener->handleEvent(key(1022)));   // consumed although no wake key
    mClock.advance(300);
    EXPECT_TRUE(mListener->handleEvent(key(1023)));
    // The first key alone would be due at 500. The second, at 300, moves that to 800, which this
    // step just reaches.
    mClock.advance(500);
    const auto standbys = standbysAtEnd();
    ASSERT_EQ(1u, standbys.size());
    EXPECT_EQ(2u, standbys[0].mode);
    EXPECT_EQ(mStart + 800, standbys[0].atMs);
}

TEST_F(S2Listener, NoResumeBeforeHalfASecondHasPassed)
{
    mListener->handleEvent(key(1022));
    mClock.advance(300);
    // Vendor data restarts the delay as a key does: due at 800, while the clock stops at 799.
    mListener->notifyVendorData();
    mClock.advance(499);
    EXPECT_TRUE(standbysAtEnd().empty());
}

TEST_F(S2Listener, AfterTheWakeKeyNothingSchedulesAResume)
{
    // Leaves a resume pending for 500, which the wake key has to cancel.
    mListener->handleEvent(key(1022));
    EXPECT_TRUE(signalsWaiter(mMutex, mCondition, [&] { return mListener->handleEvent(key(1033)); }));
    mListener->notifyVendorData();
    EXPECT_TRUE(mListener->handleEvent(key(1022)));
    // Well past any delay, whether from the first key or from the events after the wake key.
    mClock.advance(1000);
    EXPECT_TRUE(standbysAtEnd().empty());
}

} // namespace

#include "BroadcomS2LowPowerKeyListener.h"
#include "LowPowerKeyListener.h"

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
class PowerRendering final : public pavo_rendering::IRenderingService
{
public:
    int AddRef() override { return ++mRefs; }
    int Release() override { return --mRefs; }   // on the test's stack
    void* QueryInterface(KZCOM::ComId, KZCOM::ErrorCode* error) override
    {
        if (error)
            *error = KZCOM::kNoInterface;
        return nullptr;
    }
    bool init() override { return true; }
    bool getVersionInformation(Tolvane::map<std::string, std::string>&) override { return false; }
    bool getTemperature(uint32_t&) override { return false; }
    bool initLowPower() override { return true; }
    bool closeLowPower() override { return true; }
    pavo_rendering::IInputDispatcher* getInputDispatcher(pavo_rendering::InputEventEnums::UserInputSource) override
    {
        return nullptr;
    }
    pavo_rendering::IInputDispatcher* getInputDispatcherLowPower(pavo_rendering::InputEventEnums::UserInputSource) override
    {
        return nullptr;
    }
    pavo_rendering::IBlitter* getBlitter() override { return nullptr; }
    pavo_rendering::IImageDecoder* getIFrameImageDecoder() override { return nullptr; }
    pavo_rendering::IAudioDecoder* openAudioDecoder(uint32_t) override { return nullptr; }
    uint32_t getNumAudioDecoders() override { return 0; }
    pavo_rendering::IDisplayService* getDisplayService() override { return nullptr; }
    pavo_rendering::IVideoService* getVideoService() override { return nullptr; }
    pavo_rendering::IStreamingService* getStreamingService() override { return nullptr; }
    pavo_rendering::IOutputService* getOutputService() override { return nullptr; }
    bool getAudioMemoryInfo(uint32_t&, uint32_t&) override { return false; }
    bool setPowerMode(uint32_t* mode) override
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mStandbys.push_back({*mode, Tolvane::Clock::nowMs()});
        return true;
    }
    bool getPowerMode(uint32_t*) override { return false; }
    void setTempExceededListener(pavo_rendering::ITempExceededListener*) override {}
    pavo_rendering::IDmaMemService* getDmaMemService() override { return nullptr; }
    bool hasPtsTriggerNotifySupport() override { return false; }
    void shutdown() override {}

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
    int refs() const { return mRefs; }

private:
    std::atomic<int> mRefs{1};
    std::mutex mMutex;
    std::vector<Standby> mStandbys;
};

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
    mutex.Lock();
    std::thread presser([&] { answer = press(); });   // blocks on the mutex until the wait below
    const bool signalled = condition.Wait(mutex, 30000);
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
    EXPECT_TRUE(listener.handleEvent(key(1022)));
}

TEST(LowPowerKeyListener, WakeKeys)
{
    Tolvane::Mutex mutex;
    Tolvane::Condition condition;
    LowPowerKeyListener listener(&mutex, &condition);
    for (int code : {1033, 1027, 1029, 1020, 1021, 1013, 1014, 1031})
        EXPECT_TRUE(listener.isExitKey(code)) << code;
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
    std::unique_ptr<BroadcomS2LowPowerKeyListener> mListener{
        new BroadcomS2LowPowerKeyListener(&mMutex, &mCondition, &mRendering)};
    const uint64_t mStart = mClock.nowMs();

    // Ending the listener first runs what has fallen due on its thread.
    std::vector<PowerRendering::Standby> standbysAtEnd()
    {
        mListener.reset();
        EXPECT_EQ(1, mRendering.refs());
        return mRendering.standbys();
    }
};

TEST_F(S2Listener, KeysCloseTogetherGiveOneResumeHalfASecondAfterTheLast)
{
    EXPECT_TRUE(mListener->handleEvent(key(1022)));   // consumed although no wake key
    mClock.advance(300);
    EXPECT_TRUE(mListener->handleEvent(key(1023)));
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
    mListener->notifyVendorData();
    mClock.advance(499);
    EXPECT_TRUE(standbysAtEnd().empty());
}

TEST_F(S2Listener, AfterTheWakeKeyNothingSchedulesAResume)
{
    mListener->handleEvent(key(1022));
    EXPECT_TRUE(signalsWaiter(mMutex, mCondition, [&] { return mListener->handleEvent(key(1033)); }));
    mListener->notifyVendorData();
    EXPECT_TRUE(mListener->handleEvent(key(1022)));
    mClock.advance(1000);
    EXPECT_TRUE(standbysAtEnd().empty());
}

} // namespace

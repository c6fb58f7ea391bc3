// The user-input HAL on the simulated key nodes: key events to the
// callback, the SELECT and low-battery waits that swallow their key, the
// remote id, and a box without key nodes.

#include "KeyTesting.h"

#include "server/hal/hal_userinput.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <vector>

using namespace selftest_test;

namespace {

std::mutex gMutex;
std::vector<HAL_KEY_EVENT> gEvents;

void record(const HAL_KEY_EVENT* event)
{
    std::lock_guard<std::mutex> guard(gMutex);
    gEvents.push_back(*event);
}

size_t eventCount()
{
    std::lock_guard<std::mutex> guard(gMutex);
    return gEvents.size();
}

class UserInputHal : public SimulatedDisplay
{
protected:
    void SetUp() override
    {
        SimulatedDisplay::SetUp();
        gEvents.clear();
    }

    void TearDown() override
    {
        sim().useStepClock(false);
        HAL_USERINPUT_Term();
        SimulatedDisplay::TearDown();
    }

    // A wait on another thread, on the step clock: only its key ends it,
    // however slow the machine.
    template <class Wait>
    static std::future<u32> startWait(Wait wait)
    {
        sim().useStepClock(true);
        std::future<u32> answer = std::async(std::launch::async, wait);
        // From here on the key it waits for is the wait's.
        EXPECT_TRUE(eventually([] { return HAL_USERINPUT_Waiting() != 0; }));
        return answer;
    }

    // The wait's answer; one whose key never came is ended by its time-out.
    static u32 answerOf(std::future<u32>& wait)
    {
        if (wait.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            ADD_FAILURE() << "the key never reached the wait";
            sim().advance(60000);
        }
        return wait.get();
    }
};

} // namespace

TEST_F(UserInputHal, KeysOfTheFrontPanelAndRemoteZeroReachTheCallback)
{
    ASSERT_EQ(0u, HAL_USERINPUT_Init(record));
    EXPECT_EQ(2u, keyNode("userinputfp")->configuredMode());
    EXPECT_EQ(2u, keyNode("userinputremote0")->configuredMode());
    EXPECT_EQ(0u, keyNode("userinputremote1")->configuredMode());   // not watched
    keyNode("userinputfp")->injectKey(0xE00A, true);   // a code without a key: dropped
    press("userinputfp", kCodeUp);
    ASSERT_TRUE(eventually([] { return eventCount() >= 2; }));
    press("userinputremote0", kCodeSelect);
    ASSERT_TRUE(eventually([] { return eventCount() >= 4; }));
    std::lock_guard<std::mutex> guard(gMutex);
    ASSERT_EQ(4u, gEvents.size());
    struct Want {
        u8 pressed;
        u32 key, source;
    } want[] = {{1, 12, 1}, {0, 12, 1}, {1, 10, 2}, {0, 10, 2}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(want[i].pressed, gEvents[i].pressed) << i;
        EXPECT_EQ(want[i].key, gEvents[i].key) << i;
        EXPECT_EQ(want[i].source, gEvents[i].source) << i;
        EXPECT_EQ(0u, gEvents[i].address) << i;
    }
}

TEST_F(UserInputHal, SelectFromRemoteZeroEndsItsWaitUnseenAndRefreshesTheRemoteId)
{
    ASSERT_EQ(0u, HAL_USERINPUT_Init(record));
    keyNode("userinputremote0")->setModelId(0x4711);
    u32 id = 0;
    ASSERT_EQ(0u, HAL_USERINPUT_GetRemoteId(&id));
    EXPECT_EQ(0u, id);
    std::future<u32> wait = startWait(HAL_USERINPUT_WaitForSelect);
    press("userinputremote0", kCodeSelect);
    EXPECT_EQ(0u, answerOf(wait));
    EXPECT_EQ(0u, HAL_USERINPUT_GetRemoteId(&id));
    EXPECT_EQ(0x4711u, id);
    EXPECT_EQ(0u, HAL_USERINPUT_ClearRemoteId());
    EXPECT_EQ(0u, HAL_USERINPUT_GetRemoteId(&id));
    EXPECT_EQ(0u, id);
    // Keys after the wait are the callback's again.
    press("userinputfp", kCodeUp);
    ASSERT_TRUE(eventually([] { return eventCount() >= 2; }));
    std::lock_guard<std::mutex> guard(gMutex);
    for (const HAL_KEY_EVENT& e : gEvents)
        EXPECT_EQ(12u, e.key);
}

TEST_F(UserInputHal, SelectFromTheFrontPanelDoesNotEndTheWait)
{
    ASSERT_EQ(0u, HAL_USERINPUT_Init(record));
    std::future<u32> wait = startWait(HAL_USERINPUT_WaitForSelect);
    for (int i = 0; i < 5; ++i) {
        press("userinputfp", kCodeSelect);
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    ASSERT_EQ(std::future_status::timeout, wait.wait_for(std::chrono::milliseconds(100)));
    sim().advance(10000);
    EXPECT_EQ(4u, wait.get());
}

TEST_F(UserInputHal, LowBatteryKeyEndsItsWaitAndIsNotForwarded)
{
    ASSERT_EQ(0u, HAL_USERINPUT_Init(record));
    // Before the wait the key is an ordinary one.
    keyNode("userinputremote0")->injectKey(kCodeLowBattery, true);
    ASSERT_TRUE(eventually([] { return eventCount() >= 1; }));
    std::future<u32> wait = startWait(HAL_USERINPUT_WaitForLowBattery);
    keyNode("userinputremote0")->injectKey(kCodeLowBattery, true);
    EXPECT_EQ(0u, answerOf(wait));
    press("userinputfp", kCodeUp);
    ASSERT_TRUE(eventually([] { return eventCount() >= 3; }));
    std::lock_guard<std::mutex> guard(gMutex);
    int forwarded = 0;
    for (const HAL_KEY_EVENT& e : gEvents)
        forwarded += e.key == 29;
    // The one that ended the wait is not forwarded.
    EXPECT_EQ(1, forwarded);
}

TEST_F(UserInputHal, ButtonStatusAndABoxWithoutKeyNodes)
{
    u16 status = 0;
    EXPECT_EQ(10u, HAL_USERINPUT_GetFPButtonStatus(&status));
    ASSERT_EQ(0u, HAL_USERINPUT_Init(record));
    keyNode("userinputfp")->setButtonStatus(0x10005);
    EXPECT_EQ(0u, HAL_USERINPUT_GetFPButtonStatus(&status));
    EXPECT_EQ(5u, status);
    EXPECT_EQ(1u, HAL_USERINPUT_GetFPButtonStatus(nullptr));
    HAL_USERINPUT_Term();

    for (const char* node : {"userinputfp", "userinputremote0", "userinputremote1"})
        sim().setNodePresent(node, false);
    EXPECT_NE(0u, HAL_USERINPUT_Init(record));
    EXPECT_EQ(0u, MODULE_HAL_USERINPUT.initialised);
    EXPECT_EQ(10u, HAL_USERINPUT_GetFPButtonStatus(&status));
    EXPECT_EQ(10u, HAL_USERINPUT_WaitForSelect());
}

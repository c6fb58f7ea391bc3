// The RF4CE radio layer on a stand-in of the board module's nodes: the
// pairing wait on the step clock, the pairing table of the own network,
// free re-choices of the antenna, the transmit payload limit, the test
// statistics and the latency answer of a scripted remote.

#include "Rf4ceTesting.h"

#include "server/hal/hal_rf4ce.h"

#include "library/bist_status.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

using namespace selftest_test;

namespace {

void ignoreKey(const HAL_KEY_EVENT*) {}

class Rf4ceHal : public SimulatedDisplay
{
protected:
    void SetUp() override
    {
        SimulatedDisplay::SetUp();
        mControl = installFakeRf4ce();
    }

    void TearDown() override
    {
        sim().useStepClock(false);
        HAL_RF4CE_Term();
        SimulatedDisplay::TearDown();
    }

    FakeRf4ceControl* mControl = nullptr;
};

} // namespace

TEST_F(Rf4ceHal, StartsOnlyWithACallbackAndAnswersTenWhenStopped)
{
    u8 count = 0;
    EXPECT_EQ(BIST_ERR_NOT_STARTED, HAL_RF4CE_GetDeviceCount(&count));
    EXPECT_EQ(BIST_ERR_NOT_STARTED, HAL_RF4CE_Pair());
    EXPECT_EQ(BIST_ERR_PARAMETER, HAL_RF4CE_Init(nullptr));
    ASSERT_EQ(BIST_OK, HAL_RF4CE_Init(ignoreKey));
    EXPECT_EQ(BIST_OK, HAL_RF4CE_Init(ignoreKey));   // already running
    EXPECT_EQ(BIST_OK, HAL_RF4CE_GetDeviceCount(&count));
    EXPECT_EQ(0u, count);
}

TEST_F(Rf4ceHal, TheTableHoldsOnlyRemotesOfTheOwnNetwork)
{
    mControl->addRemotes(2);
    mControl->addRemotes(1, 0x9999);
    mControl->addRemotes(1);
    ASSERT_EQ(BIST_OK, HAL_RF4CE_Init(ignoreKey));
    u8 count = 0;
    ASSERT_EQ(BIST_OK, HAL_RF4CE_GetDeviceCount(&count));
    ASSERT_EQ(3u, count);
    u64 table[4] = {};
    ASSERT_EQ(BIST_OK, HAL_RF4CE_GetPairingTable(table));
    EXPECT_EQ(mControl->remotes[0].address, table[0]);
    EXPECT_EQ(mControl->remotes[1].address, table[1]);
    EXPECT_EQ(mControl->remotes[3].address, table[2]);   // the foreign one is left out
    // Unpairing the foreign remote finds nothing to unpair.
    const u64 foreign = mControl->remotes[2].address;
    EXPECT_EQ(HAL_RF4CE_ERR_NOT_PAIRED, HAL_RF4CE_Unpair(u32(foreign), u32(foreign >> 32)));
}

TEST_F(Rf4ceHal, PairingWithoutARemoteTimesOutAfterThirtyOneSecondsOfStepClock)
{
    ASSERT_EQ(BIST_OK, HAL_RF4CE_Init(ignoreKey));
    sim().useStepClock(true);
    std::future<u32> pairing = std::async(std::launch::async, [] { return HAL_RF4CE_Pair(); });
    for (int i = 0; i < 30; ++i) {
        ASSERT_NE(std::future_status::ready, pairing.wait_for(std::chrono::milliseconds(20))) << i;
        sim().advance(1000);
    }
    // 30 s in: still waiting for the driver.
    ASSERT_NE(std::future_status::ready, pairing.wait_for(std::chrono::milliseconds(50)));
    for (int i = 0; i < 200 && pairing.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready; ++i)
        sim().advance(200);
    EXPECT_EQ(BIST_ERR_DRV_TIMEOUT, pairing.get());
}

TEST_F(Rf4ceHal, PairingEndsAtOnceWhenTheDriverReportsFirst)
{
    ASSERT_EQ(BIST_OK, HAL_RF4CE_Init(ignoreKey));
    sim().useStepClock(true);
    std::future<u32> pairing = std::async(std::launch::async, [] { return HAL_RF4CE_Pair(); });
    ASSERT_NE(std::future_status::ready, pairing.wait_for(std::chrono::milliseconds(50)));
    mControl->raise(RF4CE_CTRL_EVENT_PAIRING_MULTIPLE_DEVICES_FOUND);
    ASSERT_EQ(std::future_status::ready, pairing.wait_for(std::chrono::seconds(20)));
    EXPECT_EQ(HAL_RF4CE_ERR_MULTIPLE_DEVICES, pairing.get());
}

TEST_F(Rf4ceHal, ChoosingTheCurrentAntennaMakesNoDriverCallAlsoAfterARestart)
{
    ASSERT_EQ(BIST_OK, HAL_RF4CE_Init(ignoreKey));
    ASSERT_EQ(BIST_OK, HAL_RF4CE_SetAntenna(1));
    const int calls = mControl->antennaCalls;
    EXPECT_EQ(BIST_OK, HAL_RF4CE_SetAntenna(1));
    ASSERT_EQ(BIST_OK, HAL_RF4CE_SetMode(1));
    ASSERT_EQ(BIST_OK, HAL_RF4CE_SetMode(0));   // a re-initialisation
    EXPECT_EQ(BIST_OK, HAL_RF4CE_SetAntenna(1));
    EXPECT_EQ(calls, mControl->antennaCalls);
    EXPECT_EQ(BIST_OK, HAL_RF4CE_SetAntenna(2));
    EXPECT_EQ(calls + 1, mControl->antennaCalls);
    EXPECT_EQ(BIST_ERR_PARAMETER, HAL_RF4CE_SetAntenna(3));
}

TEST_F(Rf4ceHal, TransmitPayloadsUpToOneHundredTwentyFourBytes)
{
    ASSERT_EQ(BIST_OK, HAL_RF4CE_Init(ignoreKey));
    ASSERT_EQ(BIST_OK, HAL_RF4CE_SetMode(1));
    u8 payload[125];
    for (u32 i = 0; i < sizeof payload; ++i)
        payload[i] = u8(i + 1);
    EXPECT_EQ(BIST_ERR_PARAMETER, HAL_RF4CE_TransmitStart(10, 100, payload, 125, nullptr));
    EXPECT_EQ(BIST_ERR_PARAMETER, HAL_RF4CE_TransmitStart(10, 100, nullptr, 4, nullptr));
    EXPECT_FALSE(mControl->transmitting);
    ASSERT_EQ(BIST_OK, HAL_RF4CE_TransmitStart(0x01020304, 0x0506, payload, 124, nullptr));
    ASSERT_EQ(132u, mControl->lastTransmit.size());
    EXPECT_EQ(0x04, mControl->lastTransmit[0]);
    EXPECT_EQ(0x06, mControl->lastTransmit[4]);
    EXPECT_EQ(1, mControl->lastTransmit[6]);
    EXPECT_EQ(124, mControl->lastTransmit[129]);
    EXPECT_EQ(124, mControl->lastTransmit[131]);
}

TEST_F(Rf4ceHal, StatisticsGiveTheCountersAndTheReceivedSignal)
{
    ASSERT_EQ(BIST_OK, HAL_RF4CE_Init(ignoreKey));
    ASSERT_EQ(BIST_OK, HAL_RF4CE_SetMode(1));
    u8 stats[20];
    std::memset(stats, 0xEE, sizeof stats);
    ASSERT_EQ(BIST_OK, HAL_RF4CE_GetTestStats(stats));
    u32 counters[4];
    std::memcpy(counters, stats, 16);
    EXPECT_EQ(11u, counters[0]);
    EXPECT_EQ(44u, counters[3]);
    for (int i = 16; i < 20; ++i)
        EXPECT_EQ(0, stats[i]) << i;

    HAL_RF4CE_RECEIVE_FILTER filter{};
    ASSERT_EQ(BIST_OK, HAL_RF4CE_ReceiveStart(&filter));
    mControl->receive(10, 100);
    mControl->receive(21, 51);
    ASSERT_TRUE(eventually([&] {
        return HAL_RF4CE_GetTestStats(stats) == BIST_OK && stats[16] == 21;
    }));
    EXPECT_EQ(51, stats[17]);
    EXPECT_EQ(15, stats[18]);   // (10 + 21) / 2
    EXPECT_EQ(75, stats[19]);
    EXPECT_EQ(BIST_OK, HAL_RF4CE_ReceiveStop());
    ASSERT_EQ(BIST_OK, HAL_RF4CE_ResetTestStats());
    ASSERT_EQ(BIST_OK, HAL_RF4CE_GetTestStats(stats));
    EXPECT_EQ(0, stats[16]);
}

TEST_F(Rf4ceHal, TheLatencyTestGetsItsAnswerFromTheRemote)
{
    mControl->addRemotes(1);
    ASSERT_EQ(BIST_OK, HAL_RF4CE_Init(ignoreKey));
    const u64 address = mControl->remotes[0].address;
    u8 record[60] = {};
    EXPECT_EQ(BIST_ERR_NOT_STARTED, HAL_RF4CE_GetLatency(record));
    EXPECT_EQ(HAL_RF4CE_ERR_NO_PAIRING_DEVICE, HAL_RF4CE_LatencyTestStart(1, 2, 0, 0, 100, record));
    mControl->answerLatency = true;
    ASSERT_EQ(BIST_OK, HAL_RF4CE_LatencyTestStart(u32(address), u32(address >> 32), 3, 4, 5000, record));
    EXPECT_EQ(0x5A, record[0]);
    EXPECT_EQ(0x5A, record[59]);
    u8 again[60] = {};
    ASSERT_EQ(BIST_OK, HAL_RF4CE_GetLatency(again));
    EXPECT_EQ(0, std::memcmp(record, again, 60));
}

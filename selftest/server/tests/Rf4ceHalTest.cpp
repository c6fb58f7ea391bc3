// The RF4CE radio layer against the board module's own RF4CE code, hosted in
// the test's process and bridged into its simulated devices: the pairing
// wait on either step clock, free re-choices of the antenna, the transmit
// payload limit and the latency answer of a scripted remote. What the kit's
// stand-in cannot show (a remote of another network, remotes pairing and
// leaving as fast as keys arrive, canned test counters and receive records)
// runs on a stand-in of the nodes instead.

#include "Rf4ceTesting.h"

#include "server/hal/hal_rf4ce.h"

#include "library/bist_status.h"

#include "kmodbridge/KernelNodeBridge.h"
#include "kmodhost/ChipModel.h"
#include "kmodhost/KernelHost.h"
#include "kmodhost/Rf4ceModel.h"
#include "tremon_core.h"
#include "tremon_gpl.h"
#include "tremon_oem.h"

#include "flashkeeper/FlashSim.h"
#include "storage/MtdDevice.h"

#include "kz/BoxPath.h"
#include "kz/Clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

using namespace selftest_test;
namespace rf = kmodhost::rf4ce;

namespace {

constexpr uint64_t kRemote = 0x00A1A2A3A4A5A6A7ull;

void ignoreKey(const HAL_KEY_EVENT*) {}

class Rf4ceHal : public ::testing::Test
{
protected:
    void SetUp() override
    {
        kmodhost::reset();
        rf::reset();
        storage::MtdDevice::powerCycle();
        // The stack keeps its memory in a partition of its own.
        ASSERT_TRUE(flashkeeper::FlashSim::format(Tolvane::getBoxRoot(),
                                                  {flashkeeper::FlashSim::Partition("all", 0x100000),
                                                   flashkeeper::FlashSim::Partition("rf4ce_nvm", 0x10000)}));
        kmodhost::chip::setLineLevel(3, 3, 1);   // the front-panel key idles high
        mChip = rf::Gp510Chip::attach();
        ASSERT_EQ(0, tremon_gpl_init());
        ASSERT_EQ(0, tremon_core_load(1));
        ASSERT_EQ(0, tremon_oem_init());
        mLoaded = true;
        kmodhost::settle();
        sim().reset();
        kmodbridge::bridgeBoardNodes();
        ASSERT_EQ(0u, CDI_Init());
    }

    void TearDown() override
    {
        sim().useStepClock(false);
        mClock.reset();
        HAL_RF4CE_Term();
        CDI_Term();
        sim().reset();
        kmodbridge::waitForClosedOpens();
        if (mLoaded) {
            tremon_oem_exit();
            tremon_core_unload();
        }
        mChip.reset();
        kmodhost::reset();
    }

    // A remote in pairing mode, paired through the radio layer.
    void pairRemote()
    {
        rf::offerRemote(kRemote);
        ASSERT_EQ(BIST_OK, HAL_RF4CE_Pair());
        u8 count = 0;
        ASSERT_EQ(BIST_OK, HAL_RF4CE_GetDeviceCount(&count));
        ASSERT_EQ(1u, count);
    }

    std::shared_ptr<rf::Gp510Chip> mChip;
    std::unique_ptr<Tolvane::TestClock> mClock;
    bool mLoaded = false;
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
    // The board's fixed powers: 3 dBm, and -15 dBm for the key exchange.
    EXPECT_EQ(3, rf::powers().txPower);
    EXPECT_EQ(-15, rf::powers().keyExchangePower);
}

TEST_F(Rf4ceHal, APairingTheKitNeverAnswersEndsAfterThirtyOneSecondsOfEitherStepClock)
{
    ASSERT_EQ(BIST_OK, HAL_RF4CE_Init(ignoreKey));
    struct Clock {
        const char* name;
        std::function<void()> install;
        std::function<void(unsigned)> advance;
        std::function<void()> remove;
    };
    const Clock clocks[] = {
        {"the server's", [] { sim().useStepClock(true); }, [](unsigned ms) { sim().advance(ms); },
         [] { sim().useStepClock(false); }},
        {"the host's", [this] { mClock = std::make_unique<Tolvane::TestClock>(); },
         [this](unsigned ms) {
             mClock->advance(ms);
             kmodhost::settle();
         },
         [this] { mClock.reset(); }},
    };
    for (const Clock& clock : clocks) {
        SCOPED_TRACE(clock.name);
        clock.install();
        rf::silenceNextPairing();
        std::future<u32> pairing = std::async(std::launch::async, [] { return HAL_RF4CE_Pair(); });
        for (int i = 0; i < 30; ++i) {
            ASSERT_NE(std::future_status::ready, pairing.wait_for(std::chrono::milliseconds(20))) << i;
            clock.advance(1000);
        }
        // 30 s in: still waiting for the driver.
        ASSERT_NE(std::future_status::ready, pairing.wait_for(std::chrono::milliseconds(50)));
        for (int i = 0; i < 200 && pairing.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready; ++i)
            clock.advance(200);
        EXPECT_EQ(BIST_ERR_DRV_TIMEOUT, pairing.get());
        clock.remove();
    }
}

TEST_F(Rf4ceHal, PairingEndsAtOnceWhenTheDriverReportsFirst)
{
    ASSERT_EQ(BIST_OK, HAL_RF4CE_Init(ignoreKey));
    // Real time: a wait of 31 s would fail the bound.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(HAL_RF4CE_ERR_NO_PAIRING_DEVICE, HAL_RF4CE_Pair());   // nobody in pairing mode
    pairRemote();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    u64 table[1] = {};
    ASSERT_EQ(BIST_OK, HAL_RF4CE_GetPairingTable(table));
    EXPECT_EQ(kRemote, table[0]);
}

TEST_F(Rf4ceHal, ChoosingTheCurrentAntennaMakesNoDriverCallAlsoAfterARestart)
{
    ASSERT_EQ(BIST_OK, HAL_RF4CE_Init(ignoreKey));
    ASSERT_EQ(BIST_OK, HAL_RF4CE_SetAntenna(2));
    ASSERT_EQ(2, rf::powers().antenna);
    // From here a choice that reaches the radio fails.
    rf::setAntennaConfirms(false);
    EXPECT_EQ(BIST_OK, HAL_RF4CE_SetAntenna(2));
    ASSERT_EQ(BIST_OK, HAL_RF4CE_SetMode(1));
    ASSERT_EQ(BIST_OK, HAL_RF4CE_SetMode(0));   // a re-initialisation
    EXPECT_EQ(BIST_OK, HAL_RF4CE_SetAntenna(2));
    EXPECT_NE(BIST_OK, HAL_RF4CE_SetAntenna(1));   // a real change does reach it
    rf::setAntennaConfirms(true);
    EXPECT_EQ(BIST_OK, HAL_RF4CE_SetAntenna(1));
    EXPECT_EQ(1, rf::powers().antenna);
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
    kmodhost::settle();
    EXPECT_TRUE(rf::testRadio().bursts.empty());
    ASSERT_EQ(BIST_OK, HAL_RF4CE_TransmitStart(3, 100, payload, 124, nullptr));
    ASSERT_TRUE(eventually([] { return !rf::testRadio().bursts.empty(); }));
    const std::vector<uint8_t> frame = rf::testRadio().bursts.front();
    ASSERT_GE(frame.size(), 124u);
    EXPECT_EQ(std::vector<uint8_t>(payload, payload + 124), std::vector<uint8_t>(frame.end() - 124, frame.end()));
    EXPECT_EQ(BIST_OK, HAL_RF4CE_TransmitStop());
}

TEST_F(Rf4ceHal, TheLatencyTestGetsItsAnswerFromTheRemote)
{
    ASSERT_EQ(BIST_OK, HAL_RF4CE_Init(ignoreKey));
    pairRemote();
    u8 record[60] = {};
    EXPECT_EQ(BIST_ERR_NOT_STARTED, HAL_RF4CE_GetLatency(record));
    EXPECT_EQ(HAL_RF4CE_ERR_NO_PAIRING_DEVICE, HAL_RF4CE_LatencyTestStart(1, 2, 0, 0, 100, record));

    // The server's waits on its step clock: on a loaded machine the transmit
    // confirmation may take longer than the HAL's 1 s in real time.
    sim().useStepClock(true);
    std::future<u32> latency = std::async(std::launch::async, [&record] {
        return HAL_RF4CE_LatencyTestStart(u32(kRemote), u32(kRemote >> 32), 0x0304, 0x0506, 10000, record);
    });
    ASSERT_TRUE(eventually([] { return !rf::sent().empty(); }));
    const rf::Sent probe = rf::sent().back();
    EXPECT_EQ(1, probe.profile);
    EXPECT_EQ(7, probe.vendor);
    EXPECT_EQ(0x44, probe.options);
    EXPECT_EQ((std::vector<uint8_t>{0x20, 0x00, 0x00, 0x01, 0x44, 0x08, 0x04, 0x03, 0x06, 0x05}), probe.payload);
    // The remote answers with its 30 timings.
    std::vector<uint8_t> answer(60);
    for (size_t i = 0; i < answer.size(); ++i)
        answer[i] = uint8_t(0x40 + i);
    ASSERT_TRUE(rf::frame(probe.index, 0xCC, 7, 0, 0xC0, answer));
    ASSERT_EQ(std::future_status::ready, latency.wait_for(std::chrono::seconds(20)));
    ASSERT_EQ(BIST_OK, latency.get());
    EXPECT_EQ(answer, std::vector<uint8_t>(record, record + 60));
    u8 again[60] = {};
    ASSERT_EQ(BIST_OK, HAL_RF4CE_GetLatency(again));
    EXPECT_EQ(answer, std::vector<uint8_t>(again, again + 60));
}

// --- on the stand-in of the nodes

TEST_F(Rf4ceHal, TheTableHoldsOnlyRemotesOfTheOwnNetwork)
{
    FakeRf4ceControl* control = installFakeRf4ce();
    control->addRemotes(2);
    control->addRemotes(1, 0x9999);
    control->addRemotes(1);
    ASSERT_EQ(BIST_OK, HAL_RF4CE_Init(ignoreKey));
    u8 count = 0;
    ASSERT_EQ(BIST_OK, HAL_RF4CE_GetDeviceCount(&count));
    ASSERT_EQ(3u, count);
    u64 table[4] = {};
    ASSERT_EQ(BIST_OK, HAL_RF4CE_GetPairingTable(table));
    EXPECT_EQ(control->remotes[0].address, table[0]);
    EXPECT_EQ(control->remotes[1].address, table[1]);
    EXPECT_EQ(control->remotes[3].address, table[2]);   // the foreign one is left out
    // Unpairing the foreign remote finds nothing to unpair.
    const u64 foreign = control->remotes[2].address;
    EXPECT_EQ(HAL_RF4CE_ERR_NOT_PAIRED, HAL_RF4CE_Unpair(u32(foreign), u32(foreign >> 32)));
}

namespace {

std::atomic<uint64_t> gKeys{0}, gStrangers{0};
std::atomic<uint64_t> gSender{0};

void countKey(const HAL_KEY_EVENT* event)
{
    if (event->address == gSender.load())
        ++gKeys;
    else
        ++gStrangers;
}

} // namespace

// The event task frees and rebuilds the table when a remote pairs or leaves,
// while the key task looks each key's remote up in it and the server's
// commands read it: every key of a remote that stays paired arrives, with
// its address, however often others pair and leave meanwhile; an unpairing
// of a remote not in the table finds none, the link quality is always that
// of the key's remote, and the count is that of a whole table, never one
// being rebuilt (and the sanitizers see no read of a freed table).
TEST_F(Rf4ceHal, EveryKeyArrivesWhileOtherRemotesPairAndLeave)
{
    FakeRf4ceKeys* keys = nullptr;
    FakeRf4ceControl* control = installFakeRf4ce(&keys);
    control->extendedTable = true;
    control->pairAnswers = true;
    // A long table: each rebuild and each look-up take a while.
    control->addRemotes(60);
    const FakeRf4ceControl::Remote sender = control->paired().back();
    gSender = sender.address;
    gKeys = 0;
    gStrangers = 0;
    ASSERT_EQ(BIST_OK, HAL_RF4CE_Init(countKey));

    keys->keepPressing(sender.reference, uint16_t(kCodeSelect));
    ASSERT_TRUE(eventually([] { return gKeys.load() > 0; }));
    std::atomic<bool> rebuilding{true};
    std::atomic<int> wrongAnswers{0};
    std::atomic<int> wrongCounts{0};
    std::thread commands([&] {
        const uint64_t stranger = 0x00B1B2B3B4B5B6B7ull;
        while (rebuilding.load()) {
            if (HAL_RF4CE_Unpair(u32(stranger), u32(stranger >> 32)) != HAL_RF4CE_ERR_NOT_PAIRED)
                ++wrongAnswers;
            HAL_RF4CE_LINK_QUALITY quality{};
            if (HAL_RF4CE_GetLinkQuality(&quality) != BIST_OK || quality.address != sender.address ||
                quality.quality != FakeRf4ceControl::kLinkQuality)
                ++wrongAnswers;
            u8 count = 0;
            if (HAL_RF4CE_GetDeviceCount(&count) != BIST_OK || (count != 60 && count != 61))
                ++wrongCounts;
        }
    });
#ifdef PAVO_TSAN_BUILD
    const int kCycles = 40;
#else
    const int kCycles = 150;
#endif
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        EXPECT_EQ(BIST_OK, HAL_RF4CE_Pair()) << cycle;
        const uint64_t newest = control->paired().back().address;
        EXPECT_EQ(BIST_OK, HAL_RF4CE_Unpair(u32(newest), u32(newest >> 32))) << cycle;
    }
    rebuilding = false;
    commands.join();
    EXPECT_EQ(0, wrongAnswers.load());
    EXPECT_EQ(0, wrongCounts.load());
    const uint64_t sent = keys->stopKeys();
    EXPECT_TRUE(eventually([&] { return gKeys.load() + gStrangers.load() >= sent; }))
        << gKeys.load() << " of " << sent << " keys arrived";
    EXPECT_EQ(sent, gKeys.load());
    EXPECT_EQ(0u, gStrangers.load());
    EXPECT_GT(sent, uint64_t(kCycles));   // keys did arrive during the rebuilds
    u8 count = 0;
    ASSERT_EQ(BIST_OK, HAL_RF4CE_GetDeviceCount(&count));
    EXPECT_EQ(60u, count);
}

// The event task takes latency answers without pause while the commands
// read the last one and wait for their pairings and unpairings: every answer
// read is one whole frame, never part of the next, every pairing and
// unpairing gets its own result, and the thread sanitizer sees each result
// handed over.
TEST_F(Rf4ceHal, ResultsAreHandedOverWholeWhileEventsKeepComing)
{
    FakeRf4ceControl* control = installFakeRf4ce();
    control->pairAnswers = true;
    control->addRemotes(1);
    ASSERT_EQ(BIST_OK, HAL_RF4CE_Init(ignoreKey));
    control->answerLatencyNow(0);
    u8 record[60] = {};
    ASSERT_TRUE(eventually([&] { return HAL_RF4CE_GetLatency(record) == BIST_OK; }));

    std::atomic<bool> answering{true};
    std::thread remote([&] {
        for (uint8_t value = 1; answering.load(); ++value) {
            control->answerLatencyNow(value);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
#ifdef PAVO_TSAN_BUILD
    const int kCycles = 30;
#else
    const int kCycles = 100;
#endif
    int torn = 0;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        for (int read = 0; read < 50; ++read) {
            ASSERT_EQ(BIST_OK, HAL_RF4CE_GetLatency(record));
            torn += std::count(record, record + 60, record[0]) != 60;
        }
        EXPECT_EQ(BIST_OK, HAL_RF4CE_Pair()) << cycle;
        const uint64_t newest = control->paired().back().address;
        EXPECT_EQ(BIST_OK, HAL_RF4CE_Unpair(u32(newest), u32(newest >> 32))) << cycle;
    }
    answering = false;
    remote.join();
    EXPECT_EQ(0, torn);
}

TEST_F(Rf4ceHal, StatisticsGiveTheCountersAndTheReceivedSignal)
{
    FakeRf4ceControl* control = installFakeRf4ce();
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
    control->receive(10, 100);
    control->receive(21, 51);
    ASSERT_TRUE(eventually([&] { return HAL_RF4CE_GetTestStats(stats) == BIST_OK && stats[16] == 21; }));
    EXPECT_EQ(51, stats[17]);
    EXPECT_EQ(15, stats[18]);   // (10 + 21) / 2
    EXPECT_EQ(75, stats[19]);
    EXPECT_EQ(BIST_OK, HAL_RF4CE_ReceiveStop());
    ASSERT_EQ(BIST_OK, HAL_RF4CE_ResetTestStats());
    ASSERT_EQ(BIST_OK, HAL_RF4CE_GetTestStats(stats));
    EXPECT_EQ(0, stats[16]);
}

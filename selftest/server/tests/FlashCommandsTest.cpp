// The Flash and SDRAM commands through the registry over the simulated
// box: parameter forms, the background tests with their asynchronous
// results, stops and progress, the lock rules and the FLASH group.

#include "Rf4ceTesting.h"

#include "server/commands/cmd_common.h"
#include "server/hal/hal_flash.h"
#include "server/hal/hal_rf4ce.h"
#include "server/hal/hal_smalldevices.h"
#include "server/main.h"
#include "server/main_client.h"
#include "server/main_parser.h"

#include "library/bist_status.h"
#include "library/comms_pkt.h"
#include "library/osal_mem.h"
#include "library/posix.h"

#include "cdisim/NvramNode.h"
#include "flashkeeper/FlashSim.h"
#include "storage/MtdDevice.h"
#include "storage/MtdNodes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

using namespace selftest_test;
using flashkeeper::FlashSim;

namespace {

struct Answer {
    u32 result;
    std::string response;
    u8 progress;
};

Answer run(u32 command, const std::string& payload = "", u32 behaviour = PACKET_BEHAVIOR_RUN)
{
    COMMS_PKT* packet = nullptr;
    COMMS_PKT_Create(&packet);
    EXPECT_EQ(0u, COMMS_PKT_MakeCmd(command, behaviour, payload.empty() ? nullptr : payload.c_str(), packet));
    Answer answer{0, "", 0};
    char* response = nullptr;
    answer.result = MAIN_PARSER_ExecuteTest(5, 4242, packet, &answer.progress, &response);
    answer.response = response ? response : "";
    OSAL_MEM_Free(&response);
    COMMS_PKT_Destroy(&packet);
    return answer;
}

// The asynchronous result of a background command, once it has one.
u32 resultOf(u32 command)
{
    u32 result = BIST_IN_PROGRESS;
    EXPECT_TRUE(eventually([&] {
        result = run(command, "", PACKET_BEHAVIOR_STATUS).result;
        return result != BIST_IN_PROGRESS;
    }, 60000));
    return result;
}

PARSER_ENTRY* entryOf(PARSER_TABLE table, u32 command)
{
    for (u32 i = 0; i < table.count; ++i)
        if (table.entries[i].command == command)
            return &table.entries[i];
    return nullptr;
}

std::vector<uint8_t> partitionBytes(const std::string& name)
{
    std::ifstream in(FlashSim::partitionFile(Tolvane::getBoxRoot(), name), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

class CommandsOnTheBox : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setenv("PAVO_BOX_ROOT", Tolvane::getBoxRoot().c_str(), 1);   // for the flash script
        writeBoxFile("/tmp/bistscripts/bist_globals.sh",
                     std::string(reinterpret_cast<const char*>(MAIN_GlobalsScript), MAIN_GlobalsScriptLength));
        std::filesystem::create_directories(boxFile("/tmp/bistlog"));
        storage::MtdDevice::powerCycle();
        sim().reset();
        ASSERT_EQ(0u, CDI_Init());
        ASSERT_EQ(0u, MAIN_CLIENT_Init());
        ASSERT_EQ(0u, MAIN_PARSER_Init());
        ASSERT_EQ(0u, CMD_FLASH_Init());
    }

    void TearDown() override
    {
        // As the server ends: the module, with its background tasks, before
        // the table their results go out through.
        CMD_FLASH_Term();
        CMD_SDRAM_Term();
        MAIN_PARSER_Term();
        MAIN_CLIENT_Term();
        HAL_FLASH_Term();
        POSIX_SetPartitionOps(nullptr);
        CDI_Term();
        sim().reset();
        unsetenv("PAVO_BOX_ROOT");
    }
};

class FlashCommands : public CommandsOnTheBox
{
protected:
    void SetUp() override
    {
        CommandsOnTheBox::SetUp();
        ASSERT_TRUE(FlashSim::format(Tolvane::getBoxRoot(), {FlashSim::Partition("loader", FlashSim::kEraseSize),
                                                             FlashSim::Partition("network", 4 * FlashSim::kEraseSize)}));
        ASSERT_TRUE(storage::publishKernelView(Tolvane::getBoxRoot()));
        std::mt19937 random(11);
        mNetwork.resize(4 * FlashSim::kEraseSize);
        for (uint8_t& b : mNetwork)
            b = static_cast<uint8_t>(random());
        std::ofstream(FlashSim::partitionFile(Tolvane::getBoxRoot(), "network"), std::ios::binary)
            .write(reinterpret_cast<const char*>(mNetwork.data()), static_cast<std::streamsize>(mNetwork.size()));
        ASSERT_EQ(0u, HAL_FLASH_Init());
    }

    std::vector<uint8_t> mNetwork;
};

using SdramCommand = CommandsOnTheBox;

// The block test with the key module and its RF4CE radio running, as the
// server has them.
class FlashCommandsWithRadio : public FlashCommands
{
protected:
    void SetUp() override
    {
        FlashCommands::SetUp();
        mRadio = installFakeRf4ce();
        ASSERT_EQ(0u, CMD_KEY_Init());
        ASSERT_TRUE(__atomic_load_n(&MODULE_HAL_RF4CE.initialised, __ATOMIC_ACQUIRE));
    }

    void TearDown() override
    {
        CMD_KEY_Term();
        FlashCommands::TearDown();
    }

    FakeRf4ceControl* mRadio = nullptr;
};

} // namespace

TEST_F(FlashCommands, BlockTestRunsItsRoundsInTheBackgroundAndRestores)
{
    EXPECT_EQ(BIST_ERR_PARAMETER, run(0x2832, "00000000").result);   // no rounds
    EXPECT_EQ(BIST_ERR_PARAMETER, run(0x2832, "0002").result);       // mode neither 0 nor 1

    ASSERT_EQ(BIST_IN_PROGRESS, run(0x2832, "00000003").result);
    EXPECT_EQ(0u, resultOf(0x2832));
    EXPECT_EQ(mNetwork, partitionBytes("network"));   // non-destructive unless asked
    storage::MtdDevice network(Tolvane::getBoxRoot(), {});
    std::vector<storage::MtdInfo> all;
    storage::MtdDevice::list(Tolvane::getBoxRoot(), all);
    for (uint32_t b = 0; b < 4; ++b)
        EXPECT_EQ(6u, storage::MtdDevice(Tolvane::getBoxRoot(), all[1]).eraseCount(b)) << b;
    EXPECT_EQ(0u, storage::MtdDevice(Tolvane::getBoxRoot(), all[0]).eraseCount(0));

    // The mode form asks for a destructive run.
    ASSERT_EQ(BIST_IN_PROGRESS, run(0x2832, "0001").result);
    EXPECT_EQ(0u, resultOf(0x2832));
    EXPECT_EQ(std::vector<uint8_t>(mNetwork.size(), 0xFF), partitionBytes("network"));
}

TEST_F(FlashCommands, AStopEndsTheBlockTestWithStopped)
{
    PARSER_TABLE table{};
    ASSERT_EQ(0u, CMD_FLASH_GetTable(&table));
    PARSER_ENTRY* blockTest = entryOf(table, 0x2832);
    ASSERT_NE(nullptr, blockTest);
    EXPECT_EQ(0u, blockTest->stop(blockTest));   // nothing running: at once

    // A minute between pattern and verify: only the stop ends it soon.
    ASSERT_EQ(BIST_IN_PROGRESS, run(0x2832, "00A50000EA60").result);
    const Answer progress = run(0x2832, "", PACKET_BEHAVIOR_STATUS);
    EXPECT_EQ(BIST_IN_PROGRESS, progress.result);
    EXPECT_LE(progress.progress, 25u);   // at most the first of four blocks begun: it waits the minute
    EXPECT_EQ(BIST_ERR_BUSY, run(0x2834).result);   // the group is held
    EXPECT_EQ(0u, run(0x2832, "", PACKET_BEHAVIOR_STOP).result);
    EXPECT_EQ(BIST_ERR_STOPPED, resultOf(0x2832));
    EXPECT_EQ(mNetwork, partitionBytes("network"));   // the stopped block was given back
}

// The server takes the client table down right after the module: a block
// test still running then is stopped, and has reported, before the
// module's end returns, so that nothing of it uses the table after.
TEST_F(FlashCommands, TheModulesEndStopsARunningBlockTestAndWaitsForItsReport)
{
    // A minute between pattern and verify: the task is inside the test.
    ASSERT_EQ(BIST_IN_PROGRESS, run(0x2832, "00A50000EA60").result);
    EXPECT_EQ(0u, CMD_FLASH_Term());
    EXPECT_EQ(BIST_ERR_STOPPED, run(0x2832, "", PACKET_BEHAVIOR_STATUS).result);   // no wait: it is over
    EXPECT_EQ(mNetwork, partitionBytes("network"));
}

TEST_F(FlashCommands, QueriesCheckTheirSelectorBeforeTheGroup)
{
    EXPECT_EQ(BIST_ERR_PARAMETER, run(0x2821, "02").result);
    const Answer id = run(0x2821);
    EXPECT_EQ(0u, id.result);
    EXPECT_NE(std::string::npos, id.response.find("0000BA17")) << id.response;
    EXPECT_EQ(BIST_ERR_PARAMETER, run(0x2820, "02").result);
    EXPECT_EQ(BIST_ERR_PARAMETER, run(0x2823, "02").result);
    EXPECT_EQ(HAL_FLASH_ERR_UNLOCKED, run(0x2822).result);
    EXPECT_EQ(0u, run(0x2823).result);   // NOR: the loader's neighbour with a file system
}

TEST_F(FlashCommands, LockNeedsAProductionBoxOffTheNetwork)
{
    auto* nvram = sim().model<cdisim::NvramNode>("nvram0");
    EXPECT_EQ(BIST_ERR_NOT_SUPPORTED, run(0x2830).result);
    EXPECT_FALSE(nvram->bootSectorsLocked());
    writeBoxFile("/tmp/bistglobal/production", "");
    writeBoxFile("/tmp/bistglobal/nfs", "");
    EXPECT_EQ(BIST_ERR_NOT_SUPPORTED, run(0x2830).result);
    EXPECT_FALSE(nvram->bootSectorsLocked());
    std::filesystem::remove(boxFile("/tmp/bistglobal/nfs"));
    EXPECT_EQ(0u, run(0x2830).result);
    EXPECT_TRUE(nvram->bootSectorsLocked());
    EXPECT_EQ(0u, run(0x2830).result);   // already locked
}

TEST_F(FlashCommands, UpdateNeedsAResource)
{
    EXPECT_EQ(BIST_ERR_NOT_STARTED, run(0x2831).result);
    EXPECT_EQ(HAL_FLASH_ERR_UNLOCKED, run(0x2822).result);   // the group was given back
}

TEST_F(SdramCommand, FormsAreCheckedBeforeTheTestStarts)
{
    struct Case { const char* payload; u32 result; };
    const Case cases[] = {
        {"01", BIST_ERR_NOT_SUPPORTED},
        {"03", BIST_ERR_PARAMETER},
        {"000000000000", BIST_ERR_PARAMETER},          // no loops
        {"010000000001", BIST_ERR_NOT_SUPPORTED},
        {"000200000001", BIST_ERR_PARAMETER},          // no such pattern
        {"0000000000010010650000", BIST_ERR_PARAMETER},   // share 101
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload);
        EXPECT_EQ(c.result, run(0x6C30, c.payload).result);
    }
    EXPECT_EQ(BIST_ERR_NOT_SUPPORTED, run(0x6C00).result);
}

TEST_F(SdramCommand, AStopDuringWalkingOnesAnswersZeroAndTheTestStopped)
{
    // 8 MiB under test: the stop waits for what no stop cuts short, the
    // block's allocation and first fill.
    writeBoxFile("/proc/meminfo", "MemFree: 12288 kB\n");
    const Answer before = run(0x6C30, "", PACKET_BEHAVIOR_STATUS);
    EXPECT_EQ(0u, before.progress);

    // Pattern 1, many loops, 4 MiB kept, a pause after every bit.
    ASSERT_EQ(BIST_IN_PROGRESS, run(0x6C30, "0001000000640004640014").result);
    EXPECT_EQ(BIST_ERR_BUSY, run(0x6C30).result);
    const Answer progress = run(0x6C30, "", PACKET_BEHAVIOR_STATUS);
    EXPECT_EQ(BIST_IN_PROGRESS, progress.result);
    EXPECT_LT(progress.progress, 100u);
    EXPECT_EQ(16u, progress.response.size());   // blocks and elapsed time, u32 each
    EXPECT_EQ(0u, run(0x6C30, "", PACKET_BEHAVIOR_STOP).result);
    EXPECT_EQ(BIST_ERR_STOPPED, resultOf(0x6C30));
}

TEST_F(FlashCommandsWithRadio, TheRadioRestsWhileBlocksAreErasedAndComesBackAfter)
{
    const int starts = mRadio->starts;
    // A minute between pattern and verify: time to look at the radio.
    ASSERT_EQ(BIST_IN_PROGRESS, run(0x2832, "00A50000EA60").result);
    ASSERT_TRUE(eventually([] { return !__atomic_load_n(&MODULE_HAL_RF4CE.initialised, __ATOMIC_ACQUIRE); }));
    EXPECT_EQ(BIST_ERR_NOT_STARTED, run(0x6420).result);   // the RF4CE group is gone meanwhile
    EXPECT_EQ(0u, run(0x2832, "", PACKET_BEHAVIOR_STOP).result);
    EXPECT_EQ(BIST_ERR_STOPPED, resultOf(0x2832));
    EXPECT_TRUE(__atomic_load_n(&MODULE_HAL_RF4CE.initialised, __ATOMIC_ACQUIRE));
    EXPECT_EQ(starts + 1, mRadio->starts);
    EXPECT_EQ(BIST_OK, run(0x6420).result);
}

TEST_F(FlashCommandsWithRadio, ARadioInATestModeIsLeftAlone)
{
    ASSERT_EQ(BIST_OK, run(0x643b, "000F").result);   // a receive test holds the RF4CE group
    const int starts = mRadio->starts;
    ASSERT_EQ(BIST_IN_PROGRESS, run(0x2832, "00000001").result);
    EXPECT_EQ(0u, resultOf(0x2832));
    EXPECT_TRUE(__atomic_load_n(&MODULE_HAL_RF4CE.initialised, __ATOMIC_ACQUIRE));
    EXPECT_TRUE(mRadio->receiving);
    EXPECT_EQ(starts, mRadio->starts);
    EXPECT_EQ(BIST_OK, run(0x643c).result);
}

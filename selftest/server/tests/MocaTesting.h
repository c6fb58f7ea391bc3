#pragma once

// A box root with the MoCA stand-ins in place, a scenario for them, the test
// clock that plays it, and commands sent through the registry.

#include "SelftestBox.h"

#include "server/commands/cmd_common.h"
#include "server/hal/hal_moca.h"
#include "server/main_client.h"
#include "server/main_parser.h"

#include "library/comms_pkt.h"
#include "library/osal_mem.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <memory>
#include <string>

namespace selftest_test {

struct Answer {
    u32 result;
    std::string response;
};

inline Answer runCommand(u32 command, const std::string& payload = "", u32 requesterType = 5)
{
    COMMS_PKT* packet = nullptr;
    COMMS_PKT_Create(&packet);
    EXPECT_EQ(0u, COMMS_PKT_MakeCmd(command, 0, payload.empty() ? nullptr : payload.c_str(), packet));
    Answer answer{0, ""};
    char* response = nullptr;
    u8 progress = 0;
    answer.result = MAIN_PARSER_ExecuteTest(requesterType, 4242, packet, &progress, &response);
    answer.response = response ? response : "";
    OSAL_MEM_Free(&response);
    COMMS_PKT_Destroy(&packet);
    return answer;
}

// Links the box's MoCA libraries and tools to the stand-ins' build.
inline void installMoca(bool tools)
{
    namespace fs = std::filesystem;
    fs::create_directories(boxFile("/opt/moca/lib"));
    std::error_code exists;
    for (const char* lib : {"libmoca.so", "libmocacli.so", "libdmoca.so"})
        fs::create_symlink(std::string(MOCA_STANDIN_DIR) + "/lib/" + lib, boxFile("/opt/moca/lib/") + lib, exists);
    fs::create_directories(boxFile("/tmp/bistlog"));
    if (tools) {
        fs::create_directories(boxFile("/opt/moca_manager/bin"));
        fs::create_symlink(std::string(MOCA_STANDIN_DIR) + "/bin/mocactl", boxFile("/opt/moca_manager/bin/mocactl"),
                           exists);
    }
}

class MocaBox : public ::testing::Test
{
protected:
    void SetUp() override
    {
        installMoca(false);
        // The interface commands of the HAL reach a recording stand-in,
        // never the machine's interfaces.
        writeBoxFile("/stubs/ifconfig", "#!/bin/sh\necho \"ifconfig $*\" >>\"$(dirname \"$0\")/calls\"\n");
        std::filesystem::permissions(boxFile("/stubs/ifconfig"), std::filesystem::perms::owner_all);
        mPath = getenv("PATH") ? getenv("PATH") : "";
        setenv("PATH", (boxFile("/stubs") + ":" + mPath).c_str(), 1);
        mClock = std::make_unique<Tolvane::TestClock>();
        ASSERT_EQ(0u, MAIN_CLIENT_Init());
        ASSERT_EQ(0u, MAIN_PARSER_Init());
    }

    void TearDown() override
    {
        CMD_MOCA_Term();
        HAL_MOCA_Stop(0, 0);
        MAIN_PARSER_Term();
        MAIN_CLIENT_Term();
        mClock.reset();
        setenv("PATH", mPath.c_str(), 1);
    }

    static void scenario(const std::string& text) { writeBoxFile("/opt/moca/scenario", text); }

    // Runs call on a thread and moves the clock on until it returns.
    template <typename Call>
    auto whileAdvancing(Call call, unsigned stepMs = 100)
    {
        std::atomic<bool> done{false};
        auto result = std::async(std::launch::async, [&] {
            auto r = call();
            done = true;
            return r;
        });
        EXPECT_TRUE(advanceUntil(*mClock, done, stepMs));
        return result.get();
    }

    // Moves the clock on until the stand-in has played what falls due.
    template <typename Cond>
    bool advanceTill(unsigned stepMs, Cond cond)
    {
        return pavo_test::eventually([&] {
            if (cond())
                return true;
            mClock->advance(stepMs);
            return false;
        }, 30000);
    }

    std::unique_ptr<Tolvane::TestClock> mClock;
    std::string mPath;
};

} // namespace selftest_test

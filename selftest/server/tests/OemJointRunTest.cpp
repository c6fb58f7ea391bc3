// The self test's LED and key commands against the board module's own code:
// the hosted kernel modules serve the indicator and front-panel key nodes
// through the bridge, so a level set reaches the board's PWM and a GPIO key
// reaches KeyWait.

#include "SelftestBox.h"

#include "server/commands/cmd_common.h"
#include "server/hal/cdi.h"
#include "server/main_client.h"
#include "server/main_parser.h"

#include "library/comms_pkt.h"
#include "library/osal_mem.h"

#include "kmodbridge/KernelNodeBridge.h"
#include "kmodhost/ChipModel.h"
#include "kmodhost/KernelHost.h"
#include "tremon_core.h"
#include "tremon_gpl.h"
#include "tremon_oem.h"

#include "cdisim/Simulator.h"
#include "flashkeeper/FlashSim.h"
#include "storage/MtdDevice.h"

#include "kz/BoxPath.h"
#include "kz/Clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

using namespace selftest_test;

namespace {

constexpr uint32_t kAllSize = 0x100000;
constexpr unsigned kSharedPwm = 2;

struct Answer {
    u32 result;
    std::string response;
};

class OemJointRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        kmodhost::reset();
        storage::MtdDevice::powerCycle();
        ASSERT_TRUE(flashkeeper::FlashSim::format(Tolvane::getBoxRoot(),
                                                  {flashkeeper::FlashSim::Partition("all", kAllSize)}));
        kmodhost::chip::setLineLevel(3, 3, 1);   // the key idles high
        mClock = std::make_unique<Tolvane::TestClock>();
        ASSERT_EQ(0, tremon_gpl_init());
        ASSERT_EQ(0, tremon_core_load(1));
        ASSERT_EQ(0, tremon_oem_init());
        mLoaded = true;
        cdisim::Simulator::instance().reset();
        ASSERT_EQ(7u, kmodbridge::bridgeBoardNodes().size());
        ASSERT_EQ(0u, CDI_Init());
        ASSERT_EQ(0u, MAIN_CLIENT_Init());
        ASSERT_EQ(0u, MAIN_PARSER_Init());
        ASSERT_EQ(0u, CMD_KEY_Init());
    }

    void TearDown() override
    {
        // The self test's waits run on the clock: let it move again first.
        mClock.reset();
        CMD_KEY_Term();
        CMD_LED_Term();
        MAIN_PARSER_Term();
        MAIN_CLIENT_Term();
        CDI_Term();
        cdisim::Simulator::instance().reset();
        kmodbridge::waitForClosedOpens();
        if (mLoaded) {
            tremon_oem_exit();
            tremon_core_unload();
        }
        kmodhost::reset();
    }

    static Answer run(u32 command, const std::string& payload = "")
    {
        COMMS_PKT* packet = nullptr;
        COMMS_PKT_Create(&packet);
        EXPECT_EQ(0u, COMMS_PKT_MakeCmd(command, 0, payload.empty() ? nullptr : payload.c_str(), packet));
        Answer answer{0, ""};
        char* response = nullptr;
        u8 progress = 0;
        answer.result = MAIN_PARSER_ExecuteTest(5, 4242, packet, &progress, &response);
        answer.response = response ? response : "";
        OSAL_MEM_Free(&response);
        COMMS_PKT_Destroy(&packet);
        return answer;
    }

    void advance(uint64_t ms)
    {
        mClock->advance(ms);
        kmodhost::settle();
    }

    std::unique_ptr<Tolvane::TestClock> mClock;
    bool mLoaded = false;
};

} // namespace

TEST_F(OemJointRun, LedLevelsDriveTheBoardPwm)
{
    ASSERT_EQ(0u, run(0x3C10, "1402").result);   // LED 20 at 30 %
    EXPECT_EQ(29u, kmodhost::chip::pwm(kSharedPwm).onInterval);
    ASSERT_EQ(0u, run(0x3C11, "1464").result);   // at 100 %
    EXPECT_EQ(98u, kmodhost::chip::pwm(kSharedPwm).onInterval);   // level 99, held at the period
    ASSERT_EQ(0u, run(0x3C10, "0000").result);   // every LED off
    EXPECT_EQ(0u, kmodhost::chip::pwm(kSharedPwm).onInterval);
}

TEST_F(OemJointRun, AGpioKeyPressReachesKeyWait)
{
    std::future<Answer> wait = std::async(std::launch::async, [] { return run(0x3831, "0005"); });
    // KeyWait forgets keys from before it began: press until it answers.
    for (int i = 0; i < 100 && wait.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready; ++i) {
        kmodhost::chip::setLineLevel(3, 3, 0);
        kmodhost::settle();
        advance(50);
        kmodhost::chip::setLineLevel(3, 3, 1);
        kmodhost::settle();
        advance(50);
    }
    const Answer answer = wait.get();
    EXPECT_EQ(0u, answer.result);
    EXPECT_EQ("0111", answer.response);   // the front panel, key 17
    EXPECT_NE("00000000", run(0x3822, "0111").response);
}

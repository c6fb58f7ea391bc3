// The RF4CE commands on the stand-in radio: the group that a running test
// mode keeps, the stop answers, the transmit payload forms and the
// statistics beside a receive test.

#include "Rf4ceTesting.h"

#include "server/commands/cmd_common.h"
#include "server/hal/hal_rf4ce.h"
#include "server/main_client.h"
#include "server/main_parser.h"

#include "library/bist_status.h"
#include "library/comms_pkt.h"
#include "library/osal_mem.h"

#include <gtest/gtest.h>

#include <string>

using namespace selftest_test;

namespace {

// Sends RF4CE commands through the parser and checks the result code, the response text and what
// the fake radio recorded. The run helper builds a packet, executes it and returns an Answer that
// owns its text, so tests have nothing to free. A running transmit or receive test holds a group
// that other commands need. The tests probe it with an ordinary command, which answers
// BIST_ERR_BUSY while the group is held and BIST_OK once it is free.
struct Answer {
    u32 result;
    std::string response;
};

class Rf4ceCommands : public SimulatedDisplay
{
protected:
    void SetUp() override
    {
        SimulatedDisplay::SetUp();
        // The fake radio goes in before the inits. The last check ends the setup if the RF4CE
        // module did not come up, so that no test fails later for that reason.
        mControl = installFakeRf4ce();
        ASSERT_EQ(0u, MAIN_CLIENT_Init());
        ASSERT_EQ(0u, MAIN_PARSER_Init());
        ASSERT_EQ(0u, CMD_KEY_Init());
        ASSERT_TRUE(MODULE_HAL_RF4CE.initialised);
    }

    // Undoes the setup in reverse order, the base fixture last.
    void TearDown() override
    {
        CMD_KEY_Term();
        MAIN_PARSER_Term();
        MAIN_CLIENT_Term();
        SimulatedDisplay::TearDown();
    }

    static Answer run(u32 command, const std::string& payload = "")
    {
        COMMS_PKT* packet = nullptr;
        COMMS_PKT_Create(&packet);
        // An empty payload is passed as null. EXPECT is used because gtest's ASSERT macros return
        // without a value, which a function returning Answer cannot do.
        EXPECT_EQ(0u, COMMS_PKT_MakeCmd(command, 0, payload.empty() ? nullptr : payload.c_str(), packet));
        Answer answer{0, ""};
        char* response = nullptr;
        u8 progress = 0;
        answer.result = MAIN_PARSER_ExecuteTest(5, 4242, packet, &progress, &response);
        // Copied before the buffer is freed; a command without a response gives an empty string.
        answer.response = response ? response : "";
        OSAL_MEM_Free(&response);
        COMMS_PKT_Destroy(&packet);
        return answer;
    }

    // Shows what the radio was last told and lets a test end a transmission from the radio's side.
    // The fixture does not free it.
    FakeRf4ceControl* mControl = nullptr;
};

constexpr u32 kSetAntenna = 0x6410, kSetMode = 0x6411, kGetDeviceCount = 0x6420, kGetTestStats = 0x6426,
              kTransmitStart = 0x6439, kTransmitStop = 0x643a, kReceiveStart = 0x643b, kReceiveStop = 0x643c,
              kEchoStart = 0x6437, kEchoStop = 0x6438;

// antenna 0, channel 15, power 0, count 10, value 100
const std::string kTransmitHead = "000F00" "0000000A" "0064";

} // namespace

TEST_F(Rf4ceCommands, StopsOfModesThatDoNotRunAnswerTen)
{
    EXPECT_EQ(BIST_ERR_NOT_STARTED, run(kTransmitStop).result);
    EXPECT_EQ(BIST_ERR_NOT_STARTED, run(kReceiveStop).result);
    EXPECT_EQ(BIST_ERR_NOT_STARTED, run(kEchoStop).result);
    ASSERT_EQ(BIST_OK, run(kEchoStart, "00").result);
    EXPECT_EQ(BIST_ERR_NOT_STARTED, run(kReceiveStop).result);   // echo runs, not receive
    // This succeeds only if the refused receive stop left the echo running.
    EXPECT_EQ(BIST_OK, run(kEchoStop).result);
}

TEST_F(Rf4ceCommands, TransmitPayloadForms)
{
    // The tail is a length byte, optionally followed by data, all in hex. A length alone asks for
    // a built payload.
    struct Case {
        std::string tail;
        u32 result;
    } cases[] = {
        {"03", BIST_ERR_PARAMETER},              // a built payload shorter than its head
        {"7D", BIST_ERR_PARAMETER},              // 125 bytes: more than the radio sends
        {"00" "AB", BIST_ERR_PARAMETER},         // given data of length 0
        {"04" "010203", BIST_ERR_PARAMETER},     // fewer data bytes than the length
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.result, run(kTransmitStart, kTransmitHead + c.tail).result) << c.tail;
        // A refused start must not keep the group, so an ordinary command has to succeed after
        // each case.
        EXPECT_EQ(BIST_OK, run(kGetDeviceCount).result) << c.tail << ": the group was left held";
    }
    EXPECT_FALSE(mControl->transmitting);

    ASSERT_EQ(BIST_OK, run(kTransmitStart, kTransmitHead + "03" "C1C2C3C4").result);
    // In the recorded block the payload starts at offset 6 and its length sits in the last byte,
    // 131. Length 3 therefore fills offsets 6 to 8.
    ASSERT_EQ(132u, mControl->lastTransmit.size());
    EXPECT_EQ(0xC1, mControl->lastTransmit[6]);
    EXPECT_EQ(0xC3, mControl->lastTransmit[8]);
    EXPECT_EQ(0, mControl->lastTransmit[9]);   // the fourth byte is not sent
    EXPECT_EQ(3, mControl->lastTransmit[131]);
    EXPECT_EQ(BIST_ERR_BUSY, run(kGetDeviceCount).result);
    EXPECT_EQ(BIST_OK, run(kTransmitStop).result);
    EXPECT_EQ(BIST_ERR_NOT_STARTED, run(kTransmitStop).result);

    // With no length byte the payload is built with 15 bytes, so its last one is at offset 6 + 14
    // = 20.
    ASSERT_EQ(BIST_OK, run(kTransmitStart, kTransmitHead).result);   // built, 15 bytes
    EXPECT_EQ(1, mControl->lastTransmit[6]);
    EXPECT_EQ(0xAA, mControl->lastTransmit[8]);
    EXPECT_EQ(12, mControl->lastTransmit[6 + 14]);
    EXPECT_EQ(15, mControl->lastTransmit[131]);
}

TEST_F(Rf4ceCommands, ATransmissionThatEndsByItselfFreesTheGroup)
{
    // Four is the shortest built length accepted, as 3 is refused above.
    ASSERT_EQ(BIST_OK, run(kTransmitStart, kTransmitHead + "04").result);
    mControl->endTransmission();
    // The group is freed some time after the radio reports the end, so the probe is repeated until
    // it succeeds.
    ASSERT_TRUE(eventually([] { return run(kGetDeviceCount).result == BIST_OK; }));
    EXPECT_EQ(BIST_OK, run(kTransmitStop).result);   // the completed transmission's result
}

TEST_F(Rf4ceCommands, AReceiveTestKeepsTheGroupAndItsStatisticsAreReadBesideIt)
{
    // Mode 03 is refused while idle too, so the same answer during the receive test shows that the
    // value is checked before the group.
    EXPECT_EQ(BIST_ERR_PARAMETER, run(kSetMode, "03").result);
    ASSERT_EQ(BIST_OK, run(kReceiveStart, "000F").result);
    EXPECT_TRUE(mControl->receiving);
    EXPECT_EQ(BIST_ERR_BUSY, run(kSetAntenna, "01").result);
    EXPECT_EQ(BIST_ERR_PARAMETER, run(kSetMode, "03").result);   // refused before the group
    EXPECT_EQ(BIST_ERR_NOT_STARTED, run(kTransmitStop).result);

    // Unlike the antenna command, the statistics are answered while the receive test holds the
    // group, and reading them must not end the test.
    const Answer stats = run(kGetTestStats);
    EXPECT_EQ(BIST_OK, stats.result);
    EXPECT_NE(std::string::npos, stats.response.find("0000000B")) << stats.response;   // first counter 11
    EXPECT_TRUE(mControl->receiving);
    EXPECT_EQ(BIST_OK, run(kReceiveStop).result);
    EXPECT_FALSE(mControl->receiving);
    EXPECT_EQ(BIST_OK, run(kGetTestStats).result);   // idle: takes the group for the read
    // The command that was busy before now succeeds: both the receive stop and the idle statistics
    // read gave the group back.
    EXPECT_EQ(BIST_OK, run(kSetAntenna, "01").result);
}

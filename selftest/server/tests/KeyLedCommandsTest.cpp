// The key and LED commands through the registry, on the simulated key and
// indicator nodes.

#include "KeyTesting.h"

#include "server/commands/cmd_common.h"
#include "server/hal/hal_led.h"
#include "server/main_client.h"
#include "server/main_parser.h"

#include "library/comms_pkt.h"
#include "library/osal_mem.h"
#include "library/platform.h"

#include "cdisim/FpIndicatorNode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <string>

using namespace selftest_test;

namespace {

// The outcome of one command: the code MAIN_PARSER_ExecuteTest returned and the response text it
// produced, empty when it produced none.
struct Answer {
    u32 result;
    std::string response;
};

cdisim::FpIndicatorNode* indicators()
{
    return sim().model<cdisim::FpIndicatorNode>("fpindicator");
}

// Runs commands by number through the parser, so payload decoding is tested along with the HAL.
// The client is initialised before the parser and the key commands last; teardown releases them in
// reverse order, and the simulated display goes down only after all of them.
class KeyLedCommands : public SimulatedDisplay
{
protected:
    void SetUp() override
    {
        SimulatedDisplay::SetUp();
        ASSERT_EQ(0u, MAIN_CLIENT_Init());
        ASSERT_EQ(0u, MAIN_PARSER_Init());
        ASSERT_EQ(0u, CMD_KEY_Init());
    }

    void TearDown() override
    {
        // The timeout test switches the step clock on and leaves it on, so it is switched off here
        // before the modules are terminated.
        sim().useStepClock(false);
        CMD_KEY_Term();
        CMD_LED_Term();
        MAIN_PARSER_Term();
        MAIN_CLIENT_Term();
        SimulatedDisplay::TearDown();
    }

    // Executes one command and blocks until it has answered. An empty payload is passed to the
    // packet as a null pointer, not as an empty string.
    static Answer run(u32 command, const std::string& payload = "")
    {
        COMMS_PKT* packet = nullptr;
        COMMS_PKT_Create(&packet);
        EXPECT_EQ(0u, COMMS_PKT_MakeCmd(command, 0, payload.empty() ? nullptr : payload.c_str(), packet));
        Answer answer{0, ""};
        char* response = nullptr;
        u8 progress = 0;
        answer.result = MAIN_PARSER_ExecuteTest(5, 4242, packet, &progress, &response);
        // The text is copied before the buffer is freed below; a null response becomes an empty
        // string.
        answer.response = response ? response : "";
        OSAL_MEM_Free(&response);
        COMMS_PKT_Destroy(&packet);
        return answer;
    }

    static std::future<Answer> runAsync(u32 command, const std::string& payload)
    {
        // The captures are by value, so the thread has its own copy of the payload after the
        // caller's string is gone.
        return std::async(std::launch::async, [=] { return run(command, payload); });
    }
};

// A maker's cap-sense operations over one stored configuration.
u8 gCaps[4] = {1, 2, 3, 4};
// Twelve keys of eight bytes each. The tests use byte 0 as the enable flag and byte 1 as the
// value, so key 5 has its value at index 41.
u8 gEntries[12 * 8];
u8 gGlobal;

u32 testCaps(void* a, void*, void*)
{
    std::memcpy(a, gCaps, sizeof gCaps);
    return 0;
}

u32 testGetConfig(void* a, void* b, void*)
{
    std::memcpy(a, gEntries, sizeof gEntries);
    *static_cast<u8*>(b) = gGlobal;
    return 0;
}

// Overwrites the whole stored configuration, so what a command wrote, or left alone, can be read
// from gEntries and gGlobal afterwards.
u32 testSetConfig(void* a, void* b, void*)
{
    std::memcpy(gEntries, a, sizeof gEntries);
    gGlobal = *static_cast<u8*>(b);
    return 0;
}

} // namespace

TEST_F(KeyLedCommands, LedCommandsSetLevelsAndRefuseWhatIsNotThere)
{
    // Payloads are hex bytes with the LED first: "1402" is LED 0x14 = 20 in state 2, and "1965" is
    // LED 25 at 0x65 = 101 %.
    struct Case {
        u32 command;
        const char* payload;
        u32 result;
    } cases[] = {
        {0x3C10, "1402", 0},   // LED 20 at 30 %
        {0x3C10, "1403", 1},   // no state 3
        {0x3C10, "2101", 1},   // no LED 33
        {0x3C10, "1501", 8},   // not fitted
        {0x3C12, "02", 8},     // not defined
        {0x3C12, "07", 1},     // no pattern 7
        {0x3C11, "1965", 1},   // LED 25 at 101 %
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.result, run(c.command, c.payload).result) << c.payload;
    EXPECT_TRUE(indicators()->led(18).on);
    // LED 20 is indicator 18, and 30 % becomes level 29. The refused cases that followed have not
    // changed it.
    EXPECT_EQ(29u, indicators()->led(18).level);

    // The first byte, 01, spares the power LED and 0x32 is 50 %. Indicator 22 therefore moves to
    // 49 while indicator 18 keeps its 29.
    ASSERT_EQ(0u, run(0x3C11, "0132").result);   // all but the power LED at 50 %
    EXPECT_EQ(49u, indicators()->led(22).level);
    EXPECT_EQ(29u, indicators()->led(18).level);
    ASSERT_EQ(0u, run(0x3C11, "0064").result);   // all at 100 %
    EXPECT_EQ(99u, indicators()->led(18).level);

    const Answer caps = run(0x3C00);
    ASSERT_EQ(0u, caps.result);
    // Two hex digits for each of 33 LEDs, so LED n is found at offset 2n.
    ASSERT_EQ(66u, caps.response.size());
    for (u32 led : {0u, 1u, 20u, 25u, 26u})
        EXPECT_EQ("01", caps.response.substr(led * 2, 2)) << led;
    EXPECT_EQ("00", caps.response.substr(21 * 2, 2));
}

TEST_F(KeyLedCommands, BuiltInPatternBlinksLed20UntilAnotherLevelIsSet)
{
    // The number of switches so far is also the history index of the first one the pattern makes.
    const size_t before = indicators()->switches(18);
    ASSERT_EQ(0u, run(0x3C12, "06").result);
    ASSERT_TRUE(eventually([&] { return indicators()->switches(18) >= before + 2; }));
    const auto history = indicators()->history(18);
    EXPECT_EQ(99u, history[before].level);
    EXPECT_TRUE(indicators()->history(22).empty());   // the pattern leaves other LEDs alone
    // Setting all LEDs stops the pattern; LED 20 then rests at 30 %.
    ASSERT_EQ(0u, run(0x3C11, "0000").result);
    const size_t after = indicators()->switches(18);
    // Any step still playing would raise the count during this pause.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_EQ(after, indicators()->switches(18));
}

TEST_F(KeyLedCommands, SimulatedRf4ceKeyIsAnsweredByKeyWaitWithItsAddress)
{
    // The wait needs its own thread because run blocks until the answer, while the simulated keys
    // go through the parser from this one. "0005" is a limit of 5 seconds without a key filter.
    std::future<Answer> wait = runAsync(0x3831, "0005");
    // The wait forgets keys from before it began: simulate until it answers.
    for (int i = 0; i < 100 && wait.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready; ++i)
        ASSERT_EQ(0u, run(0x3830, "050C0011223344556677").result);
    const Answer answer = wait.get();
    EXPECT_EQ(0u, answer.result);
    EXPECT_EQ("050C0011223344556677", answer.response);

    // A remote key has no address; a wait for one key answers without values.
    wait = runAsync(0x3831, "00050C");
    for (int i = 0; i < 100 && wait.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready; ++i)
        press("userinputremote0", kCodeUp);
    const Answer matched = wait.get();
    EXPECT_EQ(0u, matched.result);
    EXPECT_EQ("", matched.response);

    // An address is required with source 05 and refused with source 04; key 0x31 is refused with
    // or without one.
    struct Case {
        const char* payload;
        u32 result;
    } refused[] = {{"050C", 1}, {"0131", 1}, {"040C0000000000000001", 1}, {"05310000000000000001", 1}};
    for (const Case& c : refused)
        EXPECT_EQ(c.result, run(0x3830, c.payload).result) << c.payload;
    EXPECT_EQ(1u, run(0x3831, "000131").result);
    EXPECT_EQ(1u, run(0x3831, "0001060C").result);
}

TEST_F(KeyLedCommands, KeyWaitWithoutAKeyTimesOutOnTheClock)
{
    // The step clock is on before the wait begins, so its 3 seconds pass only through advance. The
    // first real pause of 300 ms also lets the command start before the clock moves.
    sim().useStepClock(true);
    std::future<Answer> wait = runAsync(0x3831, "0003");
    EXPECT_EQ(std::future_status::timeout, wait.wait_for(std::chrono::milliseconds(300)));
    sim().advance(2900);
    EXPECT_EQ(std::future_status::timeout, wait.wait_for(std::chrono::milliseconds(300)));
    // 2900 + 100 ms reaches the 3000 ms limit, and the wait now ends with result 4.
    sim().advance(100);
    ASSERT_EQ(std::future_status::ready, wait.wait_for(std::chrono::seconds(10)));
    const Answer answer = wait.get();
    EXPECT_EQ(4u, answer.result);
    EXPECT_EQ("", answer.response);
}

TEST_F(KeyLedCommands, PressesAreCountedPerSourceAndKey)
{
    press("userinputfp", kCodeUp);
    press("userinputfp", kCodeUp);
    press("userinputremote0", kCodeUp);
    // Keys are counted some time after they are injected, so the total is polled. Source 00 adds
    // up the sources: 2 + 1 = 3, each press with its release counting once.
    ASSERT_TRUE(eventually([] { return run(0x3822, "000C").response == "00000003"; }));
    // The payload is source then key, and the count comes back as eight hex digits. A byte after
    // those two is ignored, as "010C00" shows; a refused request has an empty response.
    struct Case {
        const char* payload;
        u32 result;
        const char* count;
    } cases[] = {
        {"010C", 0, "00000002"}, {"020C", 0, "00000001"}, {"030C", 0, "00000000"},
        {"000B", 0, "00000000"}, {"060C", 1, ""},         {"0031", 1, ""},
        {"", 1, ""},             {"010C00", 0, "00000002"},
    };
    for (const Case& c : cases) {
        const Answer answer = run(0x3822, c.payload);
        EXPECT_EQ(c.result, answer.result) << c.payload;
        EXPECT_EQ(c.count, answer.response) << c.payload;
    }
    ASSERT_EQ(0u, run(0x3812).result);
    EXPECT_EQ("00000000", run(0x3822, "000C").response);
}

TEST_F(KeyLedCommands, RemoteIdAndButtonMask)
{
    keyNode("userinputremote0")->setModelId(0x00C0FFEE);
    // Only the low 16 bits are reported: 0x30009 is answered as "0009".
    keyNode("userinputfp")->setButtonStatus(0x30009);
    // Setting the model id is not enough; it is reported once a key from that remote has arrived.
    EXPECT_EQ("00000000", run(0x3824).response);
    press("userinputremote0", kCodeSelect);
    ASSERT_TRUE(eventually([] { return run(0x3824).response == "00C0FFEE"; }));
    EXPECT_EQ(0u, run(0x3814).result);
    EXPECT_EQ("00000000", run(0x3824).response);
    const Answer mask = run(0x3820);
    EXPECT_EQ(0u, mask.result);
    EXPECT_EQ("0009", mask.response);
}

TEST_F(KeyLedCommands, CapSenseNeedsAMakerThatProvidesIt)
{
    for (auto table : {BRN_GetInterface, CRQ_GetInterface, VRN_GetInterface, GLA_GetInterface}) {
        // The call returns the table that was in use, which is put back after each maker.
        const PLATFORM_INTERFACE* before = PLATFORM_UseInterface(table());
        EXPECT_EQ(6u, run(0x3813, "0201").result);
        EXPECT_EQ(6u, run(0x3813, "030201").result);
        EXPECT_EQ(6u, run(0x3823).result);
        PLATFORM_UseInterface(before);
    }

    // Value-initialised, so every operation other than the three set below is null.
    PLATFORM_INTERFACE maker{};
    maker.getCapSenseCaps = testCaps;
    maker.getCapSenseConfig = testGetConfig;
    maker.setCapSenseConfig = testSetConfig;
    const PLATFORM_INTERFACE* before = PLATFORM_UseInterface(&maker);
    std::memset(gEntries, 0, sizeof gEntries);
    gEntries[2 * 8] = 1;
    gEntries[5 * 8] = 1;
    gEntries[5 * 8 + 1] = 0x33;
    gGlobal = 7;

    Answer config = run(0x3823);
    ASSERT_EQ(0u, config.result);
    // Capability bytes 2 and 3, the global value 7, then capability bytes 0 and 1, followed by an
    // enable and value pair per key. The 34 characters end with key 5, enabled with 0x33.
    EXPECT_EQ("0304070102" "0000" "0000" "0100" "0000" "0000" "0133", config.response.substr(0, 34));

    // A disabled key is refused and nothing changes.
    EXPECT_EQ(8u, run(0x3813, "030901").result);
    EXPECT_EQ(0x33, gEntries[5 * 8 + 1]);
    EXPECT_EQ(1u, run(0x3813, "0C0901").result);   // no key 12
    // One key: only it stays enabled, with the value.
    EXPECT_EQ(0u, run(0x3813, "024402").result);
    // "024402" is key 2, value 0x44, global value 2. Key 5 was enabled before and loses its flag.
    EXPECT_EQ(1, gEntries[2 * 8]);
    EXPECT_EQ(0x44, gEntries[2 * 8 + 1]);
    EXPECT_EQ(0, gEntries[5 * 8]);
    EXPECT_EQ(2, gGlobal);
    // All keys: the value everywhere, the enable bytes kept.
    EXPECT_EQ(0u, run(0x3813, "5503").result);
    // "5503" names no key: value 0x55 reaches disabled keys too, and 3 becomes the global value.
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(0x55, gEntries[i * 8 + 1]) << i;
    EXPECT_EQ(1, gEntries[2 * 8]);
    EXPECT_EQ(3, gGlobal);
    PLATFORM_UseInterface(before);
}

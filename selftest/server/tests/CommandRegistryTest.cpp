// The command registry with a test module of its own beside the real
// tables: form matching, parameter decoding, status, stop, the result
// history and the coverage file, background runs and a held group.

#include "SelftestBox.h"

#include "server/main_client.h"
#include "server/main_parser.h"

#include "library/bist_string.h"
#include "library/comms_pkt.h"
#include "library/group.h"
#include "library/osal_mem.h"
#include "library/osal_time.h"

#include "pavotest/Eventually.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

using namespace selftest_test;

namespace {

constexpr u32 kModule = 0x90;   // free, and inside the walks over the list

// What the test module's operations saw and what they are to do.
struct Probe {
    std::vector<uintptr_t> words;   // decoded parameters of the last run
    std::string text;               // its text parameter
    std::atomic<bool> release{false};
    std::atomic<bool> running{false};
} gProbe;

GROUP gGroup;

u32 record(PARSER_ENTRY* e, uintptr_t* words)
{
    gProbe.words.assign(words + 1, words + 1 + e->currentForm.paramCount);
    const u8 last = e->currentForm.paramCount ? e->currentForm.paramTypes[e->currentForm.paramCount - 1] : 0;
    gProbe.text = last == PARSER_TEXT ? reinterpret_cast<const char*>(words[e->currentForm.paramCount]) : "";
    return 0;
}

u32 rawText(PARSER_ENTRY* e, uintptr_t*)
{
    MAIN_PARSER_ResponseAdd(e, PARSER_RESP_U8, 0x12, 0, 1);
    return MAIN_PARSER_ResponseAdd(e, PARSER_RESP_RAW, reinterpret_cast<uintptr_t>("a log line"), 0, 0);
}

u32 counted(PARSER_ENTRY*, uintptr_t* words)
{
    return static_cast<u32>(words[1]);   // answers what it is given
}

// Holds its group until released or stopped.
u32 holding(PARSER_ENTRY*, uintptr_t*)
{
    if (GROUP_Lock(&gGroup, "TEST_CMD_Holding") != 0)
        return 14;
    gProbe.running = true;
    pavo_test::eventually([] { return gProbe.release.load(); }, 30000);
    gProbe.running = false;
    GROUP_Unlock(&gGroup);
    return 0;
}

u32 holdingStop(PARSER_ENTRY*)
{
    gProbe.release = true;
    return 0;
}

u32 holdingProgress(PARSER_ENTRY* e, u8* percent)
{
    *percent = 42;
    return MAIN_PARSER_ResponseAdd(e, PARSER_RESP_U16, 0xBEEF, 0, 2);
}

u32 grouped(PARSER_ENTRY*, uintptr_t*)
{
    const u32 status = GROUP_Lock(&gGroup, "TEST_CMD_Grouped");
    if (status == 0)
        GROUP_Unlock(&gGroup);
    return status;
}

// Hands its work to a module task that is done before the run returns.
u32 finishedAtOnce(PARSER_ENTRY* e, uintptr_t*)
{
    MAIN_PARSER_ResponseAdd(e, PARSER_RESP_U8, 0x07, 0, 1);
    MAIN_PARSER_SendAsync(e, 0);
    return 180;
}

struct Form {
    std::vector<u8> types;
};

PARSER_ENTRY entry(u32 command, PARSER_RunFn runFn, std::vector<Form> forms, PARSER_StopFn stopFn = nullptr,
                   PARSER_ProgressFn progressFn = nullptr)
{
    PARSER_ENTRY e;
    memset(&e, 0, sizeof e);
    e.command = command;
    e.run = runFn;
    e.stop = stopFn;
    e.progress = progressFn;
    e.formCount = static_cast<u8>(forms.size());
    for (size_t f = 0; f < forms.size(); ++f) {
        e.forms[f].paramCount = static_cast<u8>(forms[f].types.size());
        std::copy(forms[f].types.begin(), forms[f].types.end(), e.forms[f].paramTypes);
    }
    return e;
}

PARSER_ENTRY gEntries[] = {
    entry(0x9030, record, {{{PARSER_TEXT}}}),
    entry(0x9031, record, {{{}}, {{PARSER_U8}}, {{PARSER_U16, PARSER_U8}}, {{PARSER_U8, PARSER_TEXT}}}),
    entry(0x9032, rawText, {{{}}}),
    entry(0x9033, counted, {{{PARSER_U32}}}),
    entry(0x9034, holding, {{{}}}, holdingStop, holdingProgress),
    entry(0x9035, grouped, {{{}}}),
    entry(0x9036, holding, {{{}}}),   // no stop operation
    entry(0x9037, finishedAtOnce, {{{}}}),
};

struct Answer {
    u32 result;
    std::string response;
    u8 progress;
};

class CommandRegistry : public ::testing::Test
{
protected:
    void SetUp() override
    {
        gProbe.words.clear();
        gProbe.text.clear();
        gProbe.release = false;
        ASSERT_EQ(0u, MAIN_CLIENT_Init());
        ASSERT_EQ(0u, MAIN_PARSER_Init());
        ASSERT_EQ(0u, MAIN_PARSER_RegisterTable(kModule, gEntries, sizeof gEntries / sizeof gEntries[0]));
        ASSERT_EQ(0u, GROUP_Init(&gGroup));
    }

    void TearDown() override
    {
        gProbe.release = true;
        pavo_test::eventually([] { return !gProbe.running; }, 30000);
        GROUP_Term(&gGroup);
        MAIN_PARSER_Term();
        MAIN_CLIENT_Term();
    }

    static Answer run(u32 command, u32 behaviour = 0, const char* payload = nullptr)
    {
        COMMS_PKT* packet = nullptr;
        COMMS_PKT_Create(&packet);
        EXPECT_EQ(0u, COMMS_PKT_MakeCmd(command, behaviour, payload, packet));
        Answer answer{0, "", 0};
        char* response = nullptr;
        answer.result = MAIN_PARSER_ExecuteTest(5, 4242, packet, &answer.progress, &response);
        answer.response = response ? response : "";
        OSAL_MEM_Free(&response);
        COMMS_PKT_Destroy(&packet);
        return answer;
    }
};

} // namespace

TEST_F(CommandRegistry, ConstantCommandsAndLegacyIds)
{
    struct Case {
        u32 command;
        u32 result;
        const char* response;
    };
    const Case cases[] = {
        {0x8820, 0, "0812"},        // VersionGetBIST
        {0x0006, 0, "0812"},        // its legacy id, from the Version table
        {0x882A, 0, "08120000"},    // VersionGetBISTCandidate
        {0x0401, 0, "0101010000"},  // AudioCapOutputs
        {0x3800, 0, "010000000000000000000000"},
        {0x0800, 0, ""},            // BoxCapAVS
        {0x6C00, 6, ""},            // SDRAMCapAVTest
        {0x5401, 8, ""},            // NetworkCapSwitch
        {0x0005, 3, ""},            // a legacy id nobody serves
        {0x1835, 3, ""},            // ControlUpdateBIST: no entry
        {0x9099, 3, ""},            // a module without the command
        {0xF000, 3, ""},            // a module without a table
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const Answer a = run(c.command);
        EXPECT_EQ(c.result, a.result);
        EXPECT_EQ(c.response, a.response);
    }
    EXPECT_EQ(8u, run(0x5C31, 0, "0102030405000600070008").result);   // PlayLive, all its parameters
}

TEST_F(CommandRegistry, FormsByLengthAndDecodedParameters)
{
    struct Case {
        u32 command;
        const char* payload;
        u32 result;
        std::vector<uintptr_t> words;   // the fixed-size parameters
        const char* text;
    };
    const Case cases[] = {
        {0x9030, "4100", 0, {}, "A"},
        {0x9030, "00", 1, {}, ""},              // an empty text
        {0x9030, "", 2, {}, ""},
        {0x9030, "1F41", 1, {}, ""},            // not starting printable
        {0x9030, "48690A00", 0, {}, "Hi\n"},
        {0x9031, "", 0, {}, ""},                // only the form without parameters
        {0x9031, "7F", 0, {0x7F}, ""},
        {0x9031, "A1B2C3", 0, {0xA1B2, 0xC3}, ""},
        {0x9031, "0102", 1, {}, ""},            // as (u8, text) the text starts with 0x02
        {0x9031, "05414200", 0, {5}, "AB"},     // longer than every fixed form: the text form
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.payload) + " to " + std::to_string(c.command));
        gProbe.words.clear();
        gProbe.text.clear();
        EXPECT_EQ(c.result, run(c.command, 0, c.payload).result);
        if (c.result != 0)
            continue;
        std::vector<uintptr_t> fixed(gProbe.words.begin(),
                                     gProbe.words.begin() + static_cast<long>(c.words.size()));
        EXPECT_EQ(c.words, fixed);
        EXPECT_EQ(c.text, gProbe.text);
    }
}

TEST_F(CommandRegistry, StatusStatusAndClearAndTheHistory)
{
    EXPECT_EQ(15u, run(0x8820, 2).result);   // never run
    EXPECT_EQ("", run(0x8820, 2).response);
    EXPECT_EQ(0u, run(0x8820).result);
    for (int i = 0; i < 2; ++i) {
        const Answer status = run(0x8820, 2);
        EXPECT_EQ(0u, status.result);
        EXPECT_EQ("0812", status.response);
    }
    const Answer cleared = run(0x8820, 3);
    EXPECT_EQ(0u, cleared.result);
    EXPECT_EQ("0812", cleared.response);
    EXPECT_EQ(15u, run(0x8820, 2).result);

    // Thirteen runs: the history keeps twelve, which the coverage file shows.
    for (u32 i = 0; i < 13; ++i)
        EXPECT_EQ(i == 12 ? 5u : i % 2, run(0x9033, 0, i == 12 ? "00000005" : (i % 2 ? "00000001" : "00000000")).result);
    STRING_Init();
    writeBoxFile("/tmp/bistlog/.keep", "");
    ASSERT_EQ(0u, MAIN_PARSER_WriteCoverage());
    const std::string coverage = readBoxFile("/tmp/bistlog/BIST_8_18_unknown-q600_coverage_dp.csv");
    STRING_Term();
    EXPECT_EQ(0u, coverage.find("Command,Inputs,Bytes,Executions,Passed,Result1,"));
    EXPECT_NE(std::string::npos, coverage.find(",Result12\n"));
    const size_t line = coverage.find("(9033) ");
    ASSERT_NE(std::string::npos, line) << coverage;
    const std::string ours = coverage.substr(line, coverage.find('\n', line) - line);
    EXPECT_NE(std::string::npos, ours.find(",1,4,12,TRUE,(0000) Success,(0001) Bad parameter,(0000) Success,"));
    EXPECT_EQ(1 + 12, std::count(ours.begin(), ours.end(), '('));   // the id, then twelve results
    EXPECT_EQ(std::string::npos, ours.find("(0005)"));
    EXPECT_NE(std::string::npos, coverage.find("(8820) VersionGetBIST,0,0,1,TRUE,(0000) Success\n"));
    EXPECT_EQ(std::string::npos, coverage.find("(0210)"));   // the Internal module stays out
}

TEST_F(CommandRegistry, RawTextAnswersLog)
{
    const Answer a = run(0x9032);
    EXPECT_EQ(181u, a.result);
    EXPECT_EQ("12a log line", a.response);
    EXPECT_EQ(181u, run(0x9032, 2).result);
}

TEST_F(CommandRegistry, BackgroundRunStatusStopAndHeldGroup)
{
    EXPECT_EQ(15u, run(0x9034, 4).result);   // stop while idle
    const Answer started = run(0x9034, 5);
    EXPECT_EQ(180u, started.result);
    EXPECT_EQ(255, started.progress);
    ASSERT_TRUE(pavo_test::eventually([] { return gProbe.running.load(); }, 30000));

    const Answer status = run(0x9034, 2);
    EXPECT_EQ(180u, status.result);
    EXPECT_EQ(42, status.progress);
    EXPECT_EQ("BEEF", status.response);
    EXPECT_EQ(14u, run(0x9034, 0).result);   // already running

    // Another command of the group is turned away at once.
    const u32 before = OSAL_TIME_CurrentMs();
    EXPECT_EQ(14u, run(0x9035).result);
    EXPECT_LT(OSAL_TIME_CurrentMs() - before, 1000u);

    EXPECT_EQ(0u, run(0x9034, 4).result);   // the stop operation's code
    ASSERT_TRUE(pavo_test::eventually([] { return run(0x9034, 2).result != 180u; }, 30000));
    EXPECT_EQ(0u, run(0x9035).result);      // the group is free again

    gProbe.release = false;
    EXPECT_EQ(180u, run(0x9036, 6).result);
    ASSERT_TRUE(pavo_test::eventually([] { return gProbe.running.load(); }, 30000));
    EXPECT_EQ(6u, run(0x9036, 4).result);   // no stop operation
    gProbe.release = true;
    ASSERT_TRUE(pavo_test::eventually([] { return run(0x9036, 2).result == 0u; }, 30000));
}

TEST_F(CommandRegistry, AResultReportedBeforeTheRunReturnsStands)
{
    EXPECT_EQ(180u, run(0x9037).result);
    const Answer status = run(0x9037, 2);
    EXPECT_EQ(0u, status.result);
    EXPECT_EQ("07", status.response);
    EXPECT_EQ(180u, run(0x9037).result);   // not held busy by a lost 180
}

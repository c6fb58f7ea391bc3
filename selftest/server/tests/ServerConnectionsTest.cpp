// The server's client connections in the test's own process: the task that
// serves each client, the table of ten slots, results and keys sent to a
// client by its process id, the crash report and the UI-start mode.

#include "SelftestBox.h"

#include "server/main_client.h"
#include "server/main_parser.h"

#include "library/app.h"
#include "library/comms.h"
#include "library/comms_pkt.h"
#include "library/debug.h"
#include "library/osal_fifo.h"
#include "library/osal_mem.h"

#include "pavotest/Eventually.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

using namespace selftest_test;

namespace {

class ServerConnections : public ::testing::Test
{
protected:
    void SetUp() override { startServer(); }

    void TearDown() override
    {
        if (mClient) {
            COMMS_ClientDisconnect(mClient);
            COMMS_ClientClose(mClient);
        }
        stopServer();
    }

    void startServer()
    {
        writeBoxFile("/tmp/.box", "");   // the pipes' folder
        ASSERT_EQ(0u, MAIN_CLIENT_Init());
        ASSERT_EQ(0u, MAIN_PARSER_Init());
        ASSERT_EQ(0u, COMMS_ServerInit());
        mListening = true;
        mListener = std::thread([this] {
            while (mListening && COMMS_ServerListen(MAIN_CLIENT_Task, 50) != 9) {
            }
        });
    }

    void stopListening()
    {
        mListening = false;
        if (mListener.joinable())
            mListener.join();
    }

    void stopServer()
    {
        stopListening();
        MAIN_CLIENT_RequestStop();
        EXPECT_TRUE(pavo_test::eventually([] { return MAIN_CLIENT_Connected() == 0; }, 30000));
        COMMS_ServerTerm();
        MAIN_PARSER_Term();
        MAIN_CLIENT_Term();
    }

    // This process as a client of the given type.
    void connect(u32 type = APP_TYPE_DPI)
    {
        APP_Init(type);
        ASSERT_EQ(0u, COMMS_ClientOpen(&mClient, COMMS_TRANSPORT_FIFO, 0, 0));
        u8 version[4];
        ASSERT_EQ(0u, COMMS_ClientConnect(mClient, 10000, version));
        EXPECT_EQ(8, version[0]);
        EXPECT_EQ(18, version[1]);
    }

    void send(const std::string& text)
    {
        ASSERT_EQ(0u, COMMS_ClientSend(mClient, text.c_str(), static_cast<u32>(text.size())));
    }

    void command(u32 id, u32 behaviour = 0, const char* payload = nullptr)
    {
        COMMS_PKT* packet = nullptr;
        COMMS_PKT_Create(&packet);
        ASSERT_EQ(0u, COMMS_PKT_MakeCmd(id, behaviour, payload, packet));
        send(packet->text);
        COMMS_PKT_Destroy(&packet);
    }

    // The next packet's text on a channel, "" when none came.
    std::string next(u32 channel)
    {
        COMMS_PKT* packet = nullptr;
        COMMS_PKT_Create(&packet);
        u32 status;
        if (channel == COMMS_FIFO_RESP)
            status = COMMS_ClientReceiveResp(mClient, packet, 10000);
        else if (channel == COMMS_FIFO_ASYNC)
            status = COMMS_ClientReceiveAsync(mClient, packet, 10000);
        else
            status = COMMS_ClientReceiveKey(mClient, packet, 10000);
        std::string text = status == 0 && packet->text ? packet->text : "";
        COMMS_PKT_Destroy(&packet);
        return text;
    }

    COMMS_CLIENT* mClient = nullptr;
    std::thread mListener;
    std::atomic<bool> mListening{false};
};

// The four pipes and the connect record of a client that only exists as
// pipes: enough to fill the table.
COMMS_SERVER_CLIENT* fakeClient(u32 type, u32 pid, std::vector<OSAL_FIFO*>& pipes)
{
    u8 record[COMMS_CONNECT_RECORD_SIZE] = {};
    memcpy(record, &type, 4);
    memcpy(record + 4, &pid, 4);
    const char* const channels[] = {"cmd", "resp", "async", "key"};
    for (u32 i = 0; i < 4; ++i) {
        char* name = reinterpret_cast<char*>(record) + 8 + i * COMMS_PIPE_NAME_SIZE;
        snprintf(name, COMMS_PIPE_NAME_SIZE, "%s_%s_%u", APP_GetNameFromType(type), channels[i], pid);
        OSAL_FIFO* fifo = nullptr;
        if (OSAL_FIFO_Open(name, &fifo, 1) == 0)
            pipes.push_back(fifo);
    }
    COMMS_SERVER_CLIENT* client = nullptr;
    return COMMS_ServerConnectClient(record, &client) == 0 ? client : nullptr;
}

// Two commands of a module of the test's own, run by the thread serving the
// client with its slot held: one that takes longer than a loaded machine
// may keep a thread waiting, one that reports a crash from inside, as a
// fault's handler does on the thread that crashed.
constexpr u32 kTestModule = 0x90;   // free
constexpr u32 kSlowCommand = 0x9001;
constexpr u32 kCrashingCommand = 0x9002;

u32 slowCommand(PARSER_ENTRY*, uintptr_t*)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    return 0;
}

u32 crashingCommand(PARSER_ENTRY*, uintptr_t*)
{
    MAIN_CLIENT_NotifyCrashFromSignal();
    return 0;
}

// A command that ends while a status query's progress operation runs: the
// operation adds a value, lets the command's own task add its answer and
// report its end, and adds another value.
constexpr u32 kEndingCommand = 0x9003;

struct EndingGates {
    std::promise<void> end;     // from the progress operation to the command
    std::promise<void> ended;   // the command's answer is added and reported
};
EndingGates* gGates = nullptr;

u32 endsWhenLet(PARSER_ENTRY* e, uintptr_t*)
{
    // As a module task does: the command reports its end itself.
    if (gGates->end.get_future().wait_for(std::chrono::seconds(30)) != std::future_status::ready)
        return 4;
    MAIN_PARSER_ResponseAdd(e, PARSER_RESP_U16, 0xCAFE, 0, 2);
    MAIN_PARSER_SendAsync(e, 0);
    gGates->ended.set_value();
    return 180;
}

u32 progressWhileItEnds(PARSER_ENTRY* e, u8* percent)
{
    *percent = 50;
    MAIN_PARSER_ResponseAdd(e, PARSER_RESP_U8, 0x11, 0, 1);
    gGates->end.set_value();
    gGates->ended.get_future().wait_for(std::chrono::seconds(30));
    return MAIN_PARSER_ResponseAdd(e, PARSER_RESP_U8, 0x22, 0, 1);
}

PARSER_ENTRY testEntry(u32 command, PARSER_RunFn run, PARSER_ProgressFn progress = nullptr)
{
    PARSER_ENTRY e;
    memset(&e, 0, sizeof e);
    e.command = command;
    e.run = run;
    e.progress = progress;
    e.formCount = 1;
    return e;
}

PARSER_ENTRY gTestEntries[] = {testEntry(kSlowCommand, slowCommand), testEntry(kCrashingCommand, crashingCommand),
                               testEntry(kEndingCommand, endsWhenLet, progressWhileItEnds)};

// A status query of another client, answered in this thread.
struct Status {
    u32 result;
    u8 progress;
    std::string response;
};

Status statusFromAnotherClient(u32 command)
{
    COMMS_PKT* packet = nullptr;
    COMMS_PKT_Create(&packet);
    EXPECT_EQ(0u, COMMS_PKT_MakeCmd(command, PACKET_BEHAVIOR_STATUS, nullptr, packet));
    Status status{0, 0, ""};
    char* response = nullptr;
    status.result = MAIN_PARSER_ExecuteTest(APP_TYPE_DPI, static_cast<u32>(getpid()) + 1, packet, &status.progress,
                                            &response);
    status.response = response ? response : "";
    OSAL_MEM_Free(&response);
    COMMS_PKT_Destroy(&packet);
    return status;
}

} // namespace

TEST_F(ServerConnections, CommandsAreAcknowledgedAnsweredOrRefused)
{
    connect();
    EXPECT_EQ(1u, MAIN_CLIENT_Connected());
    struct Case {
        u32 command;
        u32 behaviour;
        const char* answer;   // after the ACK, without its checksum
    };
    const Case cases[] = {
        {0x8820, 0, "E2088201020812"},
        {0x0006, 0, "F20602"},       // legacy framing, the same values
        {0x8828, 2, "E428828102000F"},   // status of a command never run: FAIL 15
        {0x1234, 0, "E3012340"},     // unknown: NACK
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        command(c.command, c.behaviour);
        const std::string ack = next(COMMS_FIFO_RESP);
        EXPECT_EQ(c.command > 0xFF ? 'E' : 'F', ack[0]);
        EXPECT_EQ('0', ack[1]);
        const std::string answer = next(COMMS_FIFO_RESP);
        EXPECT_EQ(0u, answer.find(c.answer)) << answer;
    }

    // The disconnect command is not answered; the slot is free after it.
    send("EA002300");
    EXPECT_TRUE(pavo_test::eventually([] { return MAIN_CLIENT_Connected() == 0; }, 30000));
}

TEST_F(ServerConnections, AnEleventhClientGetsNoSlot)
{
    std::vector<OSAL_FIFO*> pipes;
    std::vector<std::thread> tasks;
    std::atomic<int> ended{0};
    for (u32 i = 0; i < 11; ++i) {
        COMMS_SERVER_CLIENT* client = fakeClient(APP_TYPE_DPI, 60000 + i, pipes);
        ASSERT_NE(nullptr, client);
        tasks.emplace_back([client, &ended] {
            MAIN_CLIENT_Task(client);
            ++ended;
        });
        if (i < 10) {
            ASSERT_TRUE(pavo_test::eventually([i] { return MAIN_CLIENT_Connected() == i + 1; }, 30000));
        }
    }
    EXPECT_TRUE(pavo_test::eventually([&] { return ended == 1; }, 30000));   // the eleventh ends at once
    EXPECT_EQ(10u, MAIN_CLIENT_Connected());
    EXPECT_EQ(5u, MAIN_CLIENT_SendAsync(60010, 0x8820, 0, 0, "0812"));         // it left no trace
    for (OSAL_FIFO* fifo : pipes)
        OSAL_FIFO_Destroy(fifo);   // the clients vanish: their tasks end on the missing pipe
    for (std::thread& task : tasks)
        task.join();
    EXPECT_EQ(0u, MAIN_CLIENT_Connected());
}

TEST_F(ServerConnections, ResultsAndKeysFindTheirClientByProcessId)
{
    connect();
    const u32 pid = static_cast<u32>(getpid());
    EXPECT_EQ(0u, MAIN_CLIENT_SendAsync(pid, 0x8820, 5, 0, "0812"));
    EXPECT_EQ(0u, next(COMMS_FIFO_ASYNC).find("E2588201020812"));
    EXPECT_EQ(0u, MAIN_CLIENT_SendKey(pid, 10, 1, 0));
    EXPECT_EQ(0u, next(COMMS_FIFO_KEY).find("E9010A"));
    EXPECT_EQ(5u, MAIN_CLIENT_SendAsync(pid + 1, 0x8820, 5, 0, "0812"));
    EXPECT_EQ(5u, MAIN_CLIENT_SendKey(pid + 1, 10, 1, 0));
    EXPECT_EQ(0u, MAIN_CLIENT_DPConnected());
}

// The command's answer and the progress values of a status query are apart:
// an end that comes while the query's progress operation runs goes out
// whole in the pushed result and stays for the next query, and the query
// answers its progress alone.
TEST_F(ServerConnections, AnEndDuringAStatusQueryKeepsItsAnswerWhole)
{
    const u32 entries = sizeof gTestEntries / sizeof gTestEntries[0];
    ASSERT_EQ(0u, MAIN_PARSER_RegisterTable(kTestModule, gTestEntries, entries));
    EndingGates gates;
    gGates = &gates;
    connect();
    command(kEndingCommand, PACKET_BEHAVIOR_BACKGROUND);
    EXPECT_EQ(0u, next(COMMS_FIFO_RESP).find("E0"));
    EXPECT_EQ(0u, next(COMMS_FIFO_RESP).find("E1"));

    const Status during = statusFromAnotherClient(kEndingCommand);
    EXPECT_EQ(180u, during.result);
    EXPECT_EQ(50, during.progress);
    EXPECT_EQ("1122", during.response);

    COMMS_PKT* pass = nullptr;
    ASSERT_EQ(0u, COMMS_PKT_CreatePASS(kEndingCommand, PACKET_BEHAVIOR_BACKGROUND, "CAFE", &pass));
    const std::string pushed(pass->text, strlen(pass->text) - 2);   // received without its checksum
    COMMS_PKT_Destroy(&pass);
    EXPECT_EQ(pushed, next(COMMS_FIFO_ASYNC));

    const Status after = statusFromAnotherClient(kEndingCommand);
    EXPECT_EQ(0u, after.result);
    EXPECT_EQ("CAFE", after.response);
    gGates = nullptr;
}

TEST_F(ServerConnections, CrashReportMatchesTheFailItStandsFor)
{
    struct Case {
        u32 command;
        u32 behaviour;
        const char* name;
    };
    const Case cases[] = {{0, 0, nullptr}, {0x06, 0, "x"}, {0x8820, 5, nullptr}, {0x3412, 0, "/dev/vaz/hdmi0"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        COMMS_PKT* built = nullptr;
        ASSERT_EQ(0u, COMMS_PKT_CreateFAIL(c.command, c.behaviour, 0xDEAD, c.name, &built));
        char text[600];
        ASSERT_EQ(0u, COMMS_PKT_FormatCrash(c.command, c.behaviour, c.name, text, sizeof text));
        EXPECT_STREQ(built->text, text);
        COMMS_PKT_Destroy(&built);
    }
    char small[8];
    EXPECT_EQ(2u, COMMS_PKT_FormatCrash(0x8820, 0, nullptr, small, sizeof small));
}

TEST_F(ServerConnections, EveryClientGetsTheCrashReport)
{
    // A crash report from a fault's handler runs on the thread that crashed,
    // which may be the one serving the client; a termination request's on a
    // thread of its own. The thread serving the client holds its slot while
    // it answers: the report waits for it, also when that thread is kept
    // off the processor a long while on a loaded box (here: a command that
    // takes longer than such a delay), and writes to the crashed thread's
    // own slot without waiting for a thread that will never free it.
    enum Slot { kAnswered, kSlow, kCrashing };
    struct Case {
        const char* what;
        bool fromSignal;
        Slot slot;
    };
    const Case cases[] = {
        {"from a thread, the client answered", false, kAnswered},
        {"from a signal, the client answered", true, kAnswered},
        {"from a thread, the client's command ends late", false, kSlow},
        {"from a signal, the client's command ends late", true, kSlow},
        {"from a signal, in the client's own command", true, kCrashing},
    };
    // The report leaves the table locked, as the process ends right after:
    // each report in a process of its own, started anew. A fork of this one
    // would inherit, held for ever, whatever lock the simulator's thread
    // holds at that moment (on a loaded machine, now and then one that the
    // child's server needs: it never answered the connect).
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        stopServer();
        const auto child = [this, &c] {
            // The child's pipes are under a box of its own, never the machine's /tmp.
            CHILD_CHECK(8, !Tolvane::getBoxRoot().empty());
            startServer();
            const u32 entries = sizeof gTestEntries / sizeof gTestEntries[0];
            CHILD_CHECK(1, MAIN_PARSER_RegisterTable(kTestModule, gTestEntries, entries) == 0);
            connect();
            const u32 id = c.slot == kAnswered ? 0x8820 : c.slot == kSlow ? kSlowCommand : kCrashingCommand;
            char text[600];
            CHILD_CHECK(2, COMMS_PKT_FormatCrash(id, 0, "/dev/vaz/power", text, sizeof text) == 0);
            const std::string report(text, strlen(text) - 2);   // received without its checksum
            DEBUG_FuncTrace("/dev/vaz/power");
            command(id);
            CHILD_CHECK(3, next(COMMS_FIFO_RESP).find("E0") == 0);
            if (c.slot == kCrashing) {
                CHILD_CHECK(4, next(COMMS_FIFO_RESP) == report);
                return 0;
            }
            if (c.slot == kAnswered)
                CHILD_CHECK(5, next(COMMS_FIFO_RESP).find("E2") == 0);
            // kSlow: the command runs now, its slot held.
            if (c.fromSignal)
                MAIN_CLIENT_NotifyCrashFromSignal();
            else
                MAIN_CLIENT_NotifyCrash();
            if (c.slot == kSlow)
                CHILD_CHECK(6, next(COMMS_FIFO_RESP).find("E2") == 0);
            CHILD_CHECK(7, next(COMMS_FIFO_RESP) == report);
            return 0;
        };
        EXPECT_EXIT(
            {
                const int code = child();
                // The table stays locked, so the server is not taken down;
                // the listener is a thread of the test's own and ends here.
                stopListening();
                std::error_code ignored;
                std::filesystem::remove_all(Tolvane::getBoxRoot(), ignored);   // the child's own box
                _exit(code);
            },
            ::testing::ExitedWithCode(0), "");
        startServer();
    }
}

TEST_F(ServerConnections, UiStartFollowsTheKeysOrAMenuClient)
{
    const u32 arm = MAIN_UI_START_ARMING_KEY;
    const u32* seq = MAIN_UI_START_SEQUENCE;
    struct Case {
        const char* what;
        std::vector<u32> keys;
        u32 mode;
    };
    const Case cases[] = {
        {"nothing", {}, 0},
        {"the sequence alone", {seq[0], seq[1], seq[2], seq[3]}, 0},
        {"arming key", {arm}, 1},
        {"arming key, sequence", {arm, seq[0], seq[1], seq[2], seq[3]}, 2},
        {"a wrong key restarts", {arm, seq[0], seq[1], 5, seq[2], seq[3]}, 1},
        {"restarted, then whole", {arm, seq[0], 5, seq[0], seq[1], seq[2], seq[3]}, 2},
        {"a second arming key is an ordinary key", {arm, seq[0], arm, seq[1], seq[2], seq[3]}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        stopServer();
        startServer();
        for (u32 key : c.keys)
            MAIN_CLIENT_KeyPressed(key);
        u32 mode = 99;
        EXPECT_EQ(0u, MAIN_CLIENT_GetUIStart(&mode));
        EXPECT_EQ(c.mode, mode);
    }

    stopServer();
    startServer();
    connect(APP_TYPE_GUI);
    u32 mode = 0;
    EXPECT_TRUE(pavo_test::eventually([&] { return MAIN_CLIENT_GetUIStart(&mode) == 0 && mode == 2; }, 30000));
    MAIN_CLIENT_KeyPressed(arm);   // too late to arm
    MAIN_CLIENT_GetUIStart(&mode);
    EXPECT_EQ(2u, mode);
}

// The client's command exchange against a stand-in server that answers each
// command with the texts a test gives for it.

#include "AnsweringServer.h"
#include "SelftestBox.h"

#include "library/app.h"
#include "library/osal_mem.h"
#include "library/osal_path.h"
#include "library/packet.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace selftest_test;

namespace {

// Tests a command's way from PACKET_Alloc to its result code, along with payload reading,
// parameter encoding, command parsing and keys. A test registers answer texts with answer(), and
// send() then issues the command; the server's handler looks the texts up by command and behaviour
// and writes them to the resp pipe, from which the packet layer works out status, kind and
// payload. Final answers that arrive late are written to the async pipe with serverWrites().
// connect() must run before anything that needs the server, and tests of parsing or behaviours
// alone do without it. The answer table is shared with the server's handler and so is guarded by a
// mutex.
constexpr u32 kGenerous = 30000;

// The text a builder made; the record is freed.
std::string built(u32 status, COMMS_PKT** packet)
{
    // The check does not stop the test: a builder that failed and left no record yields an empty
    // text.
    EXPECT_EQ(0u, status);
    const std::string text = *packet ? (*packet)->text : "";
    if (*packet)
        COMMS_PKT_Destroy(packet);
    return text;
}

// The record's address is handed to built(), not its value, so it does not matter in which order
// the two arguments are evaluated: built() reads the pointer only after the builder has filled it.
// The other wrappers below rely on the same thing.
std::string ack(u32 command, u32 behaviour)
{
    COMMS_PKT* p = nullptr;
    return built(COMMS_PKT_CreateACK(command, behaviour, &p), &p);
}

std::string nack(u32 command, u32 behaviour)
{
    COMMS_PKT* p = nullptr;
    return built(COMMS_PKT_CreateNACK(command, behaviour, &p), &p);
}

std::string pass(u32 command, u32 behaviour, const char* payload = nullptr)
{
    COMMS_PKT* p = nullptr;
    return built(COMMS_PKT_CreatePASS(command, behaviour, payload, &p), &p);
}

std::string fail(u32 command, u32 behaviour, u32 error, const char* name = nullptr)
{
    COMMS_PKT* p = nullptr;
    return built(COMMS_PKT_CreateFAIL(command, behaviour, error, name, &p), &p);
}

std::string inProgress(u32 command, u32 behaviour, u8 progress, const char* payload = nullptr)
{
    COMMS_PKT* p = nullptr;
    return built(COMMS_PKT_CreateINPROGRESS(command, behaviour, progress, payload, &p), &p);
}

std::string log(u32 command, u32 behaviour, const char* text)
{
    COMMS_PKT* p = nullptr;
    return built(COMMS_PKT_CreateLOG(command, behaviour, text, &p), &p);
}

} // namespace

// Fixture that gives a test an initialised packet layer and, once connect() has been called, a
// live client and server.
class PacketClientApi : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(0u, OSAL_PATH_Create("/tmp"));
        APP_Init(APP_TYPE_GUI);
        // All three stage timeouts start out long, so a test that expects a timeout has to shorten
        // the stage it means.
        ASSERT_EQ(0u, PACKET_Init(kGenerous, kGenerous, kGenerous, 0, PACKET_BEHAVIOR_RUN, 0));
    }

    void TearDown() override
    {
        // Tests that never call connect() have no client. One that was opened but failed to
        // connect is still closed here.
        if (mClient) {
            COMMS_ClientDisconnect(mClient);
            COMMS_ClientClose(mClient);
        }
        // The handler uses mMutex and mAnswers through the captured fixture. Both are declared
        // after mServer and would be destroyed before it, so the server has to go here, while they
        // still exist.
        mServer.reset();
        PACKET_SetCOMMSHandle(nullptr);
        PACKET_Term();
    }

    // Connects the packet layer through a stand-in server, which answers a
    // command with the texts given for its id and behaviour, on the resp
    // pipe.
    void connect()
    {
        // The server must be running before the client connects to it.
        mServer = std::make_unique<AnsweringServer>(
            [this](AnsweringServer& server, COMMS_SERVER_CLIENT* client, const COMMS_PKT& command) {
                std::vector<std::string> texts;
                {
                    std::lock_guard<std::mutex> lock(mMutex);
                    // The texts are copied under the lock and written after it is released, so a
                    // slow pipe never holds up answer(). A command that has no entry gets an empty
                    // list and therefore no reply.
                    texts = mAnswers[key(command.command, command.behaviour)];
                }
                for (const std::string& text : texts)
                    server.write(client, COMMS_FIFO_RESP, text);
            });
        ASSERT_TRUE(mServer->start());
        ASSERT_EQ(0u, COMMS_ClientOpen(&mClient, COMMS_TRANSPORT_FIFO, 0, 0));
        // The connection needs a place for the version it reports; the tests do not look at it.
        u8 version[4];
        ASSERT_EQ(0u, COMMS_ClientConnect(mClient, kGenerous, version));
        // From here on PACKET_SendCmd uses this client. TearDown takes the handle away again.
        PACKET_SetCOMMSHandle(mClient);
    }

    // Replaces earlier texts for the same command and behaviour. It has to be called before the
    // command is sent, as the handler looks the texts up when the command arrives.
    void answer(u32 command, u32 behaviour, std::vector<std::string> texts)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mAnswers[key(command, behaviour)] = std::move(texts);
    }

    // A packet of the command with its behaviour, sent; the result code.
    u32 send(PACKET*& packet, u32 command, u32 behaviour, u32 timeoutMs = PACKET_TIMEOUT_DEFAULT)
    {
        // The packet is allocated here but belongs to the caller, who releases it whatever the
        // result code. Any packet the pointer held before must already have been released.
        EXPECT_EQ(0u, PACKET_Alloc(&packet));
        PACKET_SetCmd(packet, command);
        // Override stores the behaviour number unchanged, whereas PACKET_SetBehavior may turn it
        // into its background form. The handler would then look under another key and find no
        // texts.
        PACKET_OverrideBehavior(packet, behaviour);
        return PACKET_SendCmd(packet, timeoutMs);
    }

    // Writes a text on the client's async or key pipe, as the server's
    // other threads do.
    void serverWrites(u32 channel, const std::string& text)
    {
        ASSERT_NE(nullptr, mServer->client());
        mServer->write(mServer->client(), channel, text);
    }

    // Whatever is left on the resp pipe.
    bool respIsEmpty()
    {
        // Reads with no wait, where status 4 means that nothing was there. A text that is found is
        // consumed, so this belongs at the end of an exchange.
        COMMS_PKT* p = nullptr;
        COMMS_PKT_Create(&p);
        const u32 status = COMMS_ClientReceiveResp(mClient, p, 0);
        COMMS_PKT_Destroy(&p);
        return status == 4;
    }

    // The behaviour takes the low four bits, enough for the values up to 6 used here. Command
    // 0x6C30 with behaviour 5 gives 0x6C305 and with behaviour 2 gives 0x6C302, so one command can
    // have different answers for each.
    static u32 key(u32 command, u32 behaviour) { return command << 4 | behaviour; }

    std::unique_ptr<AnsweringServer> mServer;
    COMMS_CLIENT* mClient = nullptr;
    std::mutex mMutex;
    std::map<u32, std::vector<std::string>> mAnswers;
};

TEST_F(PacketClientApi, FailuresComeBackAsTheirCodesWithoutValues)
{
    connect();
    // The status is what PACKET_SendCmd returns and the kind is what the packet records. They are
    // separate checks because different kinds of failure can share a code: error 5 and a legacy
    // failure without a code both give 183, while 0x2800 and 0xDEAD come through unchanged.
    struct Case { const char* name; u32 command; std::vector<std::string> answers; u32 status; u32 kind; };
    const Case cases[] = {
        {"driver error", 0x0431, {ack(0x0431, 0), fail(0x0431, 0, 5)}, 183, COMMS_PKT_FAIL},
        {"module error", 0x2831, {ack(0x2831, 0), fail(0x2831, 0, 0x2800)}, 0x2800, COMMS_PKT_FAIL},
        {"crash", 0x2832, {ack(0x2832, 0), fail(0x2832, 0, 0xDEAD, "FLASH_CMD_BlockTest")}, 0xDEAD, COMMS_PKT_FAIL},
        {"refused", 0x2833, {nack(0x2833, 0)}, 182, COMMS_PKT_NACK},
        {"not run", 0x2834, {ack(0x2834, 0), "E6028340"}, 15, COMMS_PKT_NOTRUN},
        {"checksum", 0x2835, {ack(0x2835, 0), "E5028350"}, 3, COMMS_PKT_CHK},
        {"legacy failure without a code", 0x18, {"F018", "F4180000"}, 183, COMMS_PKT_FAIL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        answer(c.command, 0, c.answers);
        PACKET* packet = nullptr;
        EXPECT_EQ(c.status, send(packet, c.command, 0));
        EXPECT_EQ(c.kind, packet->resultKind);
        // Starts at a value that is no plausible length. The call must report 1, since a failed
        // command has no payload to measure.
        u32 length = 99;
        EXPECT_EQ(1u, PACKET_GetPayloadLen(packet, &length));
        u8 value = 0;
        EXPECT_EQ(1u, PACKET_GetInt8(packet, &value));
        PACKET_Release(&packet);
        EXPECT_EQ(nullptr, packet);
    }
    // The module's own code is also kept in the packet, so it can be read after the return value
    // has been dropped.
    PACKET* packet = nullptr;
    answer(0x2831, 0, {ack(0x2831, 0), fail(0x2831, 0, 0x2800)});
    send(packet, 0x2831, 0);
    EXPECT_EQ(0x2800u, packet->resultCode);
    PACKET_Release(&packet);
}

TEST_F(PacketClientApi, ValuesAreTakenFromTheFrontOfThePayload)
{
    connect();
    answer(0x0820, 0, {ack(0x0820, 0), pass(0x0820, 0, "0812")});
    PACKET* packet = nullptr;
    ASSERT_EQ(0u, send(packet, 0x0820, 0));
    u8 progress = 0;
    u32 length = 0;
    // The pass carries no progress figure of its own; a finished command counts as 100.
    EXPECT_EQ(0u, PACKET_GetProgress(packet, &progress));
    EXPECT_EQ(100u, progress);
    EXPECT_EQ(0u, PACKET_GetPayloadLen(packet, &length));
    // The length counts bytes, not hex digits: "0812" is four digits and so two bytes, 0x08 = 8
    // and 0x12 = 18. The two reads below use them up and the third returns 1.
    EXPECT_EQ(2u, length);
    u8 value = 0;
    EXPECT_EQ(0u, PACKET_GetInt8(packet, &value));
    EXPECT_EQ(8u, value);
    EXPECT_EQ(0u, PACKET_GetInt8(packet, &value));
    EXPECT_EQ(18u, value);
    EXPECT_EQ(1u, PACKET_GetInt8(packet, &value));
    PACKET_Release(&packet);

    // Thirteen bytes, read with the high byte first. The reads of 2, 3 and 4 bytes take nine of
    // them and leave "0a0B4869", which is four bytes and too short for the five asked for next.
    answer(0x0822, 0, {ack(0x0822, 0), pass(0x0822, 0, "0102030405060708090a0B4869")});
    ASSERT_EQ(0u, send(packet, 0x0822, 0));
    u16 word = 0;
    u32 wide = 0;
    u64 longest = 0;
    EXPECT_EQ(0u, PACKET_GetInt16(packet, &word));
    EXPECT_EQ(0x0102u, word);
    EXPECT_EQ(0u, PACKET_GetInt24(packet, &wide));
    EXPECT_EQ(0x030405u, wide);
    EXPECT_EQ(0u, PACKET_GetInt32(packet, &wide));
    EXPECT_EQ(0x06070809u, wide);
    // Asking for more than is left takes nothing.
    EXPECT_EQ(1u, PACKET_GetInt(packet, &longest, 5));
    EXPECT_EQ(0u, longest);
    EXPECT_STREQ("0a0B4869", packet->payload);
    EXPECT_EQ(0u, PACKET_GetInt8(packet, &value));
    EXPECT_EQ(0x0Au, value);
    // Three bytes are left, 0B 48 69, but the buffer has room for two and the closing zero.
    u8 text[3];
    EXPECT_EQ(0u, PACKET_GetString(packet, text, sizeof text));
    EXPECT_STREQ("\x0BH", reinterpret_cast<char*>(text));   // cut to the room left
    // The byte that did not fit, 0x69, is gone as well: the call before took the whole rest of the
    // payload, so nothing is left to read.
    EXPECT_EQ(1u, PACKET_GetString(packet, text, sizeof text));
    PACKET_Release(&packet);

    // An answer without values leaves an empty payload, not none.
    answer(0x0823, 0, {ack(0x0823, 0), pass(0x0823, 0)});
    ASSERT_EQ(0u, send(packet, 0x0823, 0));
    EXPECT_EQ(0u, PACKET_GetPayloadLen(packet, &length));
    EXPECT_EQ(0u, length);
    // Starts as a non-null pointer, so the null below must have been written by the call.
    char* copy = reinterpret_cast<char*>(1);
    EXPECT_EQ(0u, PACKET_GetPayload(packet, &copy));
    EXPECT_EQ(nullptr, copy);
    PACKET_Release(&packet);
}

TEST_F(PacketClientApi, TextAnswers)
{
    connect();
    answer(0x4430, 0, {ack(0x4430, 0), log(0x4430, 0, "all good")});
    PACKET* packet = nullptr;
    ASSERT_EQ(0u, send(packet, 0x4430, 0));
    EXPECT_EQ(COMMS_PKT_LOG, packet->resultKind);
    u32 length = 0;
    EXPECT_EQ(0u, PACKET_GetLogLen(packet, &length));
    // Eight characters and the closing zero, so the length can be used directly as a buffer size.
    EXPECT_EQ(9u, length);
    char* copy = nullptr;
    EXPECT_EQ(0u, PACKET_GetPayload(packet, &copy));
    EXPECT_STREQ("all good", copy);
    // PACKET_GetPayload hands out a copy that the caller frees. It leaves the packet's own text in
    // place, which is why PACKET_GetLog can still take it below.
    OSAL_MEM_Free(&copy);
    // Filled with x so that the closing zero must come from PACKET_GetLog.
    std::vector<char> text(length, 'x');
    EXPECT_EQ(0u, PACKET_GetLog(packet, text.data(), length));
    EXPECT_STREQ("all good", text.data());
    EXPECT_EQ(1u, PACKET_GetLog(packet, text.data(), length));   // taken
    PACKET_Release(&packet);

    // A legacy text is followed by an empty pass, which is read with it.
    answer(0x06, 0, {"F006", log(0x06, 0, "ok")});
    ASSERT_EQ(0u, send(packet, 0x06, 0));
    EXPECT_STREQ("ok", packet->payload);
    EXPECT_TRUE(respIsEmpty());
    PACKET_Release(&packet);
}

TEST_F(PacketClientApi, RunWithoutWaitingReturnsInProgressAndTheFinalAnswerComesLater)
{
    connect();
    answer(0x0431, 0, {ack(0x0431, 0), inProgress(0x0431, 0, 40)});
    PACKET* packet = nullptr;
    // With no wait allowed, the in-progress answer ends the call with 180 and its progress of 40
    // is kept in the packet.
    EXPECT_EQ(180u, send(packet, 0x0431, 0, PACKET_TIMEOUT_NOWAIT));
    u8 progress = 0;
    PACKET_GetProgress(packet, &progress);
    EXPECT_EQ(40u, progress);
    EXPECT_EQ(COMMS_PKT_INPROGRESS, packet->resultKind);
    PACKET_Release(&packet);

    // The packet is already released, so no sender is waiting for this text. The test takes it
    // from the async pipe itself, as a raw record.
    serverWrites(COMMS_FIFO_ASYNC, pass(0x0431, 0, "0812"));
    COMMS_PKT* final = nullptr;
    ASSERT_EQ(0u, COMMS_PKT_Create(&final));
    EXPECT_EQ(0u, COMMS_ClientReceiveAsync(mClient, final, kGenerous));
    EXPECT_EQ(COMMS_PKT_PASS, final->kind);
    EXPECT_EQ(0x0431u, final->command);
    COMMS_PKT_Destroy(&final);

    // A legacy command always waits for its final answer, here not at all.
    answer(0x18, 0, {"F018", "F118"});
    // Compare the 180 above: a legacy command does not return at the in-progress stage, so a wait
    // of zero ends in 28, the timeout of the final stage.
    EXPECT_EQ(28u, send(packet, 0x18, 0, PACKET_TIMEOUT_NOWAIT));
    PACKET_Release(&packet);
}

TEST_F(PacketClientApi, OtherCommandsGoWhileOneWaitsForItsFinalAnswer)
{
    connect();
    answer(0x6C30, PACKET_BEHAVIOR_BACKGROUND, {ack(0x6C30, 5), inProgress(0x6C30, 5, 0)});
    answer(0x6C30, PACKET_BEHAVIOR_STATUS, {ack(0x6C30, 2), inProgress(0x6C30, 2, 50, "0A")});
    // Atomic because it is read while the thread still runs. The result and payload need no such
    // care, as they are read only after the join.
    std::atomic<bool> done{false};
    u32 longResult = 99;
    std::string longPayload;
    std::thread longTest([&] {
        PACKET* packet = nullptr;
        longResult = send(packet, 0x6C30, PACKET_BEHAVIOR_BACKGROUND);
        if (packet->payload)
            longPayload = packet->payload;
        PACKET_Release(&packet);
        done = true;
    });
    // The long command is sent from another thread, so the status query is held back until the
    // server's record has grown to two texts.
    ASSERT_TRUE(pavo_test::eventually([&] { return mServer->received().size() == 2; }, kGenerous));

    PACKET* status = nullptr;
    // Same command but another behaviour, so the server finds the other set of answers. The query
    // ends with its own 180 and must not finish the long command, which done confirms below.
    EXPECT_EQ(180u, send(status, 0x6C30, PACKET_BEHAVIOR_STATUS));
    u8 progress = 0;
    PACKET_GetProgress(status, &progress);
    EXPECT_EQ(50u, progress);
    EXPECT_STREQ("0A", status->payload);
    PACKET_Release(&status);
    EXPECT_FALSE(done);

    // The text carries behaviour 5, that of the waiting command, and comes by the async pipe. Only
    // now can the thread return.
    serverWrites(COMMS_FIFO_ASYNC, pass(0x6C30, 5, "0812"));
    longTest.join();
    EXPECT_EQ(0u, longResult);
    EXPECT_EQ("0812", longPayload);
}

TEST_F(PacketClientApi, EachStageTimesOutWithItsOwnCode)
{
    connect();
    PACKET* packet = nullptr;
    answer(0x2030, 0, {});
    // The three values are the waits for the ack, for the first answer after it and for the final
    // answer. One of them is zero in each step and the others are long, so the code shows which
    // stage gave up: 26, 27 or 28.
    PACKET_SetDefaultTimeout(0, kGenerous, kGenerous);
    EXPECT_EQ(26u, send(packet, 0x2030, 0));
    PACKET_Release(&packet);

    answer(0x2031, 0, {ack(0x2031, 0)});
    PACKET_SetDefaultTimeout(kGenerous, 0, kGenerous);
    EXPECT_EQ(27u, send(packet, 0x2031, 0));
    PACKET_Release(&packet);

    // The ack and the in-progress answer both arrive, so only the wait for the final answer can
    // run out.
    answer(0x2032, 0, {ack(0x2032, 0), inProgress(0x2032, 0, 255)});
    PACKET_SetDefaultTimeout(kGenerous, kGenerous, 0);
    EXPECT_EQ(28u, send(packet, 0x2032, 0));
    PACKET_Release(&packet);
}

TEST_F(PacketClientApi, AnswersOfAnAbandonedCommandAreSkippedOnlyUntilTheAck)
{
    connect();
    PACKET* packet = nullptr;
    // Two leftovers come before the ack: one of another command, one of the same command with
    // behaviour 5. Both are passed over, so the payload is "02" and not "01".
    answer(0x3420, 0, {pass(0x3421, 0, "01"), inProgress(0x3420, 5, 10), ack(0x3420, 0), pass(0x3420, 0, "02")});
    EXPECT_EQ(0u, send(packet, 0x3420, 0));
    EXPECT_STREQ("02", packet->payload);
    PACKET_Release(&packet);

    // After the ack a foreign answer is no longer skipped but ends the command with 3.
    answer(0x3422, 0, {ack(0x3422, 0), pass(0x3421, 0, "01")});
    EXPECT_EQ(3u, send(packet, 0x3422, 0));
    PACKET_Release(&packet);

    // The reboot's answer would come from a box that is going down.
    answer(0x0830, 0, {ack(0x0830, 0)});
    // The ack alone completes this command. Another command with nothing after its ack would wait
    // out the second stage and return 27.
    EXPECT_EQ(0u, send(packet, 0x0830, 0));
    EXPECT_TRUE(respIsEmpty());
    PACKET_Release(&packet);
}

TEST_F(PacketClientApi, ParametersGoOnTheWireByType)
{
    connect();
    PACKET* packet = nullptr;
    ASSERT_EQ(0u, PACKET_Alloc(&packet));
    PACKET_SetCmd(packet, 0x5C32);
    const u8 bytes[2] = {0x00, 0xFF};
    const char* text = "Hi";
    // The value is as wide as a pointer, because it holds either a number or an address. A 64-bit
    // number is therefore split, with its upper half in high. The length matters only for byte and
    // text parameters.
    struct Case { u32 type; uintptr_t value; u32 high; u32 length; u32 status; };
    const Case cases[] = {
        {PACKET_PARAM_U8, 0x1FF, 0, 0, 0},
        {PACKET_PARAM_U16, 0x12345, 0, 0, 0},
        {PACKET_PARAM_U24, 0x1234567, 0, 0, 0},
        {PACKET_PARAM_U32, 0x89ABCDEF, 0, 0, 0},
        {PACKET_PARAM_U64, 0x05060708, 0x01020304, 0, 0},
        {PACKET_PARAM_BYTES, reinterpret_cast<uintptr_t>(bytes), 0, 2, 0},
        {PACKET_PARAM_TEXT, reinterpret_cast<uintptr_t>(text), 0, 10, 0},   // ends at its zero
        {5, 1, 0, 0, 1},
        {PACKET_PARAM_TEXT, 0, 0, 4, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(c.status, PACKET_CmdPayloadAdd(packet, c.type, c.value, c.high, c.length));
    }
    // Numbers are cut to the low bytes of their type, so 0x1FF as U8 becomes FF and 0x12345 as U16
    // becomes 2345. The two rejected cases must leave no trace in this text.
    const std::string parameters = "FF" "2345" "234567" "89ABCDEF" "0102030405060708" "00FF" "4869";
    EXPECT_EQ(parameters, packet->payload);

    answer(0x5C32, 0, {ack(0x5C32, 0), pass(0x5C32, 0)});
    // The text sent begins with EA, then behaviour 0, command 5C32, a 1 for the size of the length
    // field and the length itself, 16 in hexadecimal.
    EXPECT_EQ(0u, PACKET_SendCmd(packet, PACKET_TIMEOUT_DEFAULT));
    // 22 bytes; the server keeps the text without its checksum.
    EXPECT_EQ("EA05C321" "16" + parameters, mServer->received().back());
    PACKET_Release(&packet);

    // A raw text goes as it is.
    ASSERT_EQ(0u, PACKET_Alloc(&packet));
    // The blank shows that nothing is turned into hex digits: four characters go in and the same
    // four are stored.
    EXPECT_EQ(0u, PACKET_CmdPayloadAdd(packet, PACKET_PARAM_RAW, reinterpret_cast<uintptr_t>("ab c"), 0, 4));
    EXPECT_STREQ("ab c", packet->payload);
    PACKET_Release(&packet);
}

TEST_F(PacketClientApi, KeysAreReadAndFlushedBesideCommands)
{
    connect();
    u32 type = 99;
    u32 code = 99;
    // Returns 4 when the pipe has run empty, which is the normal end of a flush and also what a
    // read without a key gives.
    EXPECT_EQ(4u, PACKET_FlushKeys());
    EXPECT_EQ(4u, PACKET_ReceiveKey(0, &type, &code));

    COMMS_SERVER_CLIENT* server = mServer->client();
    ASSERT_NE(nullptr, server);
    // The server takes the code first and the type second, while PACKET_ReceiveKey gives back the
    // type first: 48 and 5 here come out as type 5, code 48.
    ASSERT_EQ(0u, COMMS_ServerSendKey(server, 48, 5, 0x0102030405060708ull));
    ASSERT_EQ(0u, COMMS_ServerSendKey(server, 12, 1, 0));
    ASSERT_EQ(0u, COMMS_ServerSendKey(server, 13, 2, 0));
    EXPECT_EQ(0u, PACKET_ReceiveKey(kGenerous, &type, &code));
    EXPECT_EQ(5u, type);
    EXPECT_EQ(48u, code);
    // Drops the two keys that are still queued, 12 and 13, so the read after it finds nothing.
    EXPECT_EQ(4u, PACKET_FlushKeys());
    EXPECT_EQ(4u, PACKET_ReceiveKey(0, &type, &code));
    // A missing output pointer is reported as 1 even though no key is waiting, where a valid call
    // gives 4.
    EXPECT_EQ(1u, PACKET_ReceiveKey(0, nullptr, &code));
}

TEST_F(PacketClientApi, MakePacketReadsCommandTexts)
{
    PACKET* packet = nullptr;
    ASSERT_EQ(0u, PACKET_Alloc(&packet));
    struct Case { const char* text; u32 status; u32 command; u32 behaviour; const char* payload; };
    // In the first text EA is followed by behaviour 0, command 0431, length size 1, length 01,
    // payload 10 and checksum 23. The legacy form has a two-digit command, then the length and
    // payload, with neither behaviour nor checksum.
    const Case cases[] = {
        {"EA004311011023", 0, 0x0431, 0, "10"},
        {"FA06012A", 0, 0x06, 0, "2A"},
        {"FA0600", 0, 0x06, 0, nullptr},
        {"EA228310", 0, 0x2831, 2, nullptr},
        {"EA0043110", 3, 0, 0, nullptr},      // a length size without length and checksum
        {"EA00031010A", 3, 0, 0, nullptr},    // a legacy id
        {"E2004310", 3, 0, 0, nullptr},       // not a command
        {"FA0", 3, 0, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Clears what the previous case left, so a rejected text must show command 0, behaviour 0
        // and no payload.
        PACKET_Reset(packet);
        EXPECT_EQ(c.status, PACKET_MakePacket(c.text, packet));
        EXPECT_EQ(c.command, packet->command);
        EXPECT_EQ(c.behaviour, packet->behaviour);
        EXPECT_STREQ(c.payload, packet->payload);
    }
    PACKET_Release(&packet);
}

TEST_F(PacketClientApi, BehavioursAndTheBackgroundFlag)
{
    // Initialises again over SetUp, now with behaviour 2 as the default and the background flag
    // on.
    ASSERT_EQ(0u, PACKET_Init(1, 2, 3, 0, PACKET_BEHAVIOR_STATUS, 1));
    PACKET* packet = nullptr;
    ASSERT_EQ(0u, PACKET_Alloc(&packet));
    u32 behaviour = 99;
    PACKET_GetBehavior(packet, &behaviour);
    EXPECT_EQ(2u, behaviour);   // the default

    struct Case { u32 set; u32 stored; };
    // With the flag on, 0 is stored as 5 and 1 as 6, while 3 and 6 stay as they are. Values above
    // 6 are refused.
    for (const Case& c : {Case{0, 5}, Case{1, 6}, Case{3, 3}, Case{6, 6}}) {
        SCOPED_TRACE(c.set);
        EXPECT_EQ(0u, PACKET_SetBehavior(packet, c.set));
        PACKET_GetBehavior(packet, &behaviour);
        EXPECT_EQ(c.stored, behaviour);
    }
    EXPECT_EQ(1u, PACKET_SetBehavior(packet, 7));
    // Override skips that mapping: 0 stays 0.
    EXPECT_EQ(0u, PACKET_OverrideBehavior(packet, 0));
    PACKET_GetBehavior(packet, &behaviour);
    EXPECT_EQ(0u, behaviour);
    // A reset leaves behaviour 0 and does not bring back the default of 2 that a new packet starts
    // with.
    PACKET_Reset(packet);
    PACKET_GetBehavior(packet, &behaviour);
    EXPECT_EQ(0u, behaviour);
    PACKET_Release(&packet);

    EXPECT_EQ(1u, PACKET_SetDefaultBehavior(7));
    EXPECT_EQ(1u, PACKET_SetModelID(98));
    EXPECT_EQ(0u, PACKET_SetModelID(97));
    u32 model = 0;
    PACKET_GetModelID(&model);
    EXPECT_EQ(97u, model);
    // Without a connection nothing is sent.
    ASSERT_EQ(0u, PACKET_Alloc(&packet));
    // This test never calls connect(), so a valid packet gives 10, while a null packet is refused
    // with 1.
    EXPECT_EQ(10u, PACKET_SendCmd(packet, PACKET_TIMEOUT_DEFAULT));
    EXPECT_EQ(1u, PACKET_SendCmd(nullptr, PACKET_TIMEOUT_DEFAULT));
    PACKET_Release(&packet);
}

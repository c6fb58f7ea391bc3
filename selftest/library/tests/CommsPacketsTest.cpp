// Packets as texts: what each builder writes, and what the receiver makes of
// a stream, read through a scripted channel that records every read.

#include "library/comms_pkt.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

// Hands out its text as the pipe read does (exactly n characters, or 4 with
// fewer), then ends with endStatus; records each read's size and time-out.
struct ScriptedChannel
{
    explicit ScriptedChannel(std::string wire, u32 end = 4) : text(std::move(wire)), endStatus(end) {}
    std::string text;
    u32 endStatus;
    size_t at = 0;
    std::vector<std::pair<u32, u32>> reads;   // characters asked, time-out
};

// Matches the read callback that COMMS_Receive takes, so the scripted channel travels as an
// OSAL_FIFO pointer and is cast back here. The buffer needs room for length + 1 characters,
// because a terminator follows the n characters copied. With "043" left and 4 asked, those three
// are consumed and counted, but the status is not 0.
u32 readScripted(OSAL_FIFO* channel, void* buffer, u32 length, u32* count, u32 timeoutMs)
{
    auto* in = reinterpret_cast<ScriptedChannel*>(channel);
    in->reads.emplace_back(length, timeoutMs);
    const size_t n = std::min<size_t>(length, in->text.size() - in->at);
    std::memcpy(buffer, in->text.data() + in->at, n);
    static_cast<char*>(buffer)[n] = 0;
    in->at += n;
    *count = static_cast<u32>(n);
    if (n == length)
        return 0;
    // Nothing left gives the end status as it is. A partial read gives 4 unless the script ends
    // with 9, so a lost pipe shows even when some characters came first.
    return n == 0 || in->endStatus == 9 ? in->endStatus : 4;
}

// Fields copied out of the record, so that they can be compared after it is destroyed. The
// receiver test's rows fill this by position, so reordering the fields means reordering those
// rows.
struct Received
{
    u32 status;
    u32 kind;
    u32 command;
    u32 behaviour;
    u32 error;
    u32 progress;
    u32 length;
    std::string payload;   // as the record points at it
    bool hasText;
};

// The channel comes by reference and keeps its position, so a second call goes on with the next
// packet of the same stream.
Received receive(ScriptedChannel& in, u32 firstTimeoutMs = 0)
{
    COMMS_PKT* p = nullptr;
    EXPECT_EQ(0u, COMMS_PKT_Create(&p));
    Received r{};
    r.status = COMMS_Receive(readScripted, reinterpret_cast<OSAL_FIFO*>(&in), p, firstTimeoutMs);
    r.kind = p->kind;
    r.command = p->command;
    r.behaviour = p->behaviour;
    r.error = p->error;
    r.progress = p->kind == COMMS_PKT_KEY ? 0 : p->progress;
    r.length = p->length;
    r.hasText = p->text != nullptr;
    if (p->text && p->kind != COMMS_PKT_KEY) {
        // The length of a log counts characters, that of the other kinds counts bytes of two hex
        // digits: "02ok" has 2 characters of payload, "020812" has 4. The copy has to be made
        // before the record is destroyed.
        const size_t chars = p->kind == COMMS_PKT_LOG ? p->length : 2u * p->length;
        r.payload.assign(p->text + p->payloadOffset, chars);
    }
    COMMS_PKT_Destroy(&p);
    return r;
}

Received receive(const std::string& wire)
{
    ScriptedChannel in(wire);
    return receive(in);
}

// Appends the checksum of the whole text, start letter included, as two upper-case hex digits. For
// "E10043110128" the digits add up to 14+1+4+3+1+1+1+2+8 = 35, so "23" is appended.
std::string withChecksum(const std::string& text)
{
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02X", COMMS_PKT_Checksum(text.data(), static_cast<u32>(text.size())));
    return text + digits;
}

// 23 characters, so a crash report declares 2 + 23 = 25 = 0x19 bytes: two for the code DEAD, then
// the name, which is written twice and so fills two characters per byte. A one-byte length ends at
// 0xFF = 255, which leaves 253 for the name.
const std::string kCrashName = "AUDIO_DECODER_CONFIGURE";

} // namespace

// Compares each text literally, then feeds it to the receiver and requires both records to agree.
// The builder therefore has to store what the wire carries, not what it was given: the legacy
// command built with behaviour 5 has no place for it and reads back as 0.
TEST(CommsPackets, BuildersWriteTheWireTextsAndTheReceiverReadsThemBack)
{
    using Build = std::function<u32(COMMS_PKT**)>;
    struct Case { const char* name; Build build; std::string text; };
    // Extended texts are E, kind, behaviour, four command digits, size of the length field in
    // bytes, length, payload, checksum: EA004311011023 splits into E, A, 0, 0431, 1, 01, 10, 23. A
    // size of 0 ends the packet there, without a checksum. Legacy texts start with F and have two
    // command digits but no behaviour or checksum: FA31012A is F, A, 31, 01, 2A. Keys have a
    // layout of their own.
    const Case cases[] = {
        {"command", [](COMMS_PKT** p) { COMMS_PKT_Create(p); return COMMS_PKT_MakeCmd(0x0431, 0, "10", *p); },
         "EA004311011023"},
        {"status drops its payload",
         [](COMMS_PKT** p) { COMMS_PKT_Create(p); return COMMS_PKT_MakeCmd(0x2831, 2, "ABCD", *p); }, "EA228310"},
        {"legacy command", [](COMMS_PKT** p) { COMMS_PKT_Create(p); return COMMS_PKT_MakeCmd(0x31, 5, "2A", *p); },
         "FA31012A"},
        {"legacy command without payload",
         [](COMMS_PKT** p) { COMMS_PKT_Create(p); return COMMS_PKT_MakeCmd(0x06, 0, nullptr, *p); }, "FA0600"},
        {"ack", [](COMMS_PKT** p) { return COMMS_PKT_CreateACK(0x8820, 0, p); }, "E0088200"},
        {"legacy ack", [](COMMS_PKT** p) { return COMMS_PKT_CreateACK(0x18, 3, p); }, "F018"},
        {"nack", [](COMMS_PKT** p) { return COMMS_PKT_CreateNACK(0x2831, 5, p); }, "E3528310"},
        {"progress 40", [](COMMS_PKT** p) { return COMMS_PKT_CreateINPROGRESS(0x0431, 0, 40, nullptr, p); },
         withChecksum("E1004311" "0128")},
        {"progress unknown", [](COMMS_PKT** p) { return COMMS_PKT_CreateINPROGRESS(0x0431, 0, 255, nullptr, p); },
         "E1004310"},
        {"progress with values", [](COMMS_PKT** p) { return COMMS_PKT_CreateINPROGRESS(0x0431, 5, 100, "0A0B", p); },
         withChecksum("E1504311" "03640A0B")},
        {"legacy progress", [](COMMS_PKT** p) { return COMMS_PKT_CreateINPROGRESS(0x18, 0, 40, "0A", p); }, "F118"},
        {"version pass", [](COMMS_PKT** p) { return COMMS_PKT_CreatePASS(0x8820, 0, "0812", p); },
         "E208820102081230"},
        {"empty pass", [](COMMS_PKT** p) { return COMMS_PKT_CreatePASS(0x8820, 0, nullptr, p); }, "E2088200"},
        {"legacy pass", [](COMMS_PKT** p) { return COMMS_PKT_CreatePASS(0x06, 0, "0812", p); }, "F206020812"},
        {"fail", [](COMMS_PKT** p) { return COMMS_PKT_CreateFAIL(0x2831, 0, 0x2800, "ignored", p); },
         withChecksum("E4028311022800")},
        {"crash report", [](COMMS_PKT** p) { return COMMS_PKT_CreateFAIL(0x0431, 0, 0xDEAD, kCrashName.c_str(), p); },
         "E400431119DEAD" + kCrashName + kCrashName + "B5"},
        {"crash name cut to fit its length field",
         [](COMMS_PKT** p) { return COMMS_PKT_CreateFAIL(0x0431, 0, 0xDEAD, std::string(300, 'N').c_str(), p); },
         withChecksum("E4004311FFDEAD" + std::string(2 * COMMS_PKT_MAX_CRASH_NAME, 'N'))},
        {"crash without a name", [](COMMS_PKT** p) { return COMMS_PKT_CreateFAIL(0x0431, 0, 0xDEAD, nullptr, p); },
         withChecksum("E400431102DEAD")},
        {"legacy fail in two bytes", [](COMMS_PKT** p) { return COMMS_PKT_CreateFAIL(0x18, 0, 0x0102, nullptr, p); },
         "F418EE020102"},
        {"legacy fail in one byte", [](COMMS_PKT** p) { return COMMS_PKT_CreateFAIL(0x18, 0, 9, nullptr, p); },
         "F4180900"},
        {"legacy fail of the marker's own value",
         [](COMMS_PKT** p) { return COMMS_PKT_CreateFAIL(0x18, 0, 0xEE, nullptr, p); }, "F418EE0200EE"},
        {"legacy crash report", [](COMMS_PKT** p) { return COMMS_PKT_CreateFAIL(0, 0, 0xDEAD, "NAME", p); },
         "F400EE02DEAD"},
        {"checksum error", [](COMMS_PKT** p) { return COMMS_PKT_CreateCHK(0x0431, 0, p); }, "E5004310"},
        {"not run", [](COMMS_PKT** p) { return COMMS_PKT_CreateNOTRUN(0x0431, 6, p); }, "E6604310"},
        {"log", [](COMMS_PKT** p) { return COMMS_PKT_CreateLOG(0x4430, 0, "ok", p); }, withChecksum("E7044301" "02ok")},
        {"empty log", [](COMMS_PKT** p) { return COMMS_PKT_CreateLOG(0x0431, 0, "", p); }, withChecksum("E7004311" "00")},
        {"legacy log", [](COMMS_PKT** p) { return COMMS_PKT_CreateLOG(0x06, 0, "ok", p); }, "F7060002okF20600"},
        {"rf4ce key", [](COMMS_PKT** p) { return COMMS_PKT_CreateKEY(48, 5, 0x0102030405060708ull, p); },
         "E9053001020304050607080"},
        {"front-panel key", [](COMMS_PKT** p) { return COMMS_PKT_CreateKEY(10, 1, 0x55, p); }, "E9010A0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        COMMS_PKT* p = nullptr;
        ASSERT_EQ(0u, c.build(&p));
        EXPECT_EQ(c.text, p->text);
        const u32 kind = p->kind;
        const u32 command = p->command;
        const u32 behaviour = p->behaviour;
        const u32 error = p->error;
        COMMS_PKT_Destroy(&p);
        EXPECT_EQ(nullptr, p);

        const Received r = receive(c.text);
        EXPECT_EQ(0u, r.status);
        EXPECT_EQ(kind, r.kind);
        EXPECT_EQ(command, r.command);
        EXPECT_EQ(behaviour, r.behaviour);
        EXPECT_EQ(error, r.error);
    }
}

// Status 1 stands for bad or missing arguments, 6 for kinds that the legacy form does not have, 2
// for contents too long for a legacy length field. A legacy payload length has two digits and a
// legacy log length four, so 256 and 65536 are the first values that no longer fit.
TEST(CommsPackets, BuildersRefuseWhatTheWireCannotCarry)
{
    COMMS_PKT* p = nullptr;
    const std::string tooLong(2 * 256, '0');   // a legacy length field holds 255 bytes
    struct Case { const char* name; std::function<u32()> build; u32 status; };
    const Case cases[] = {
        {"progress 101", [&] { return COMMS_PKT_CreateINPROGRESS(0x0431, 0, 101, nullptr, &p); }, 1},
        {"odd payload", [&] { return COMMS_PKT_CreatePASS(0x0431, 0, "123", &p); }, 1},
        {"command above 16 bits", [&] { return COMMS_PKT_CreateACK(0x10431, 0, &p); }, 1},
        {"behaviour 7", [&] { return COMMS_PKT_CreatePASS(0x0431, 7, nullptr, &p); }, 1},
        {"no log text", [&] { return COMMS_PKT_CreateLOG(0x0431, 0, nullptr, &p); }, 1},
        {"no record", [&] { return COMMS_PKT_CreateACK(0x0431, 0, nullptr); }, 1},
        {"legacy checksum error", [&] { return COMMS_PKT_CreateCHK(0x31, 0, &p); }, 6},
        {"legacy not run", [&] { return COMMS_PKT_CreateNOTRUN(0x31, 0, &p); }, 6},
        {"legacy payload of 256 bytes", [&] { return COMMS_PKT_CreatePASS(0x31, 0, tooLong.c_str(), &p); }, 2},
        {"legacy log of 65536 characters",
         [&] { return COMMS_PKT_CreateLOG(0x31, 0, std::string(65536, 'x').c_str(), &p); }, 2},
        {"key number above a byte", [&] { return COMMS_PKT_CreateKEY(256, 1, 0, &p); }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.status, c.build());
        EXPECT_EQ(nullptr, p);   // nothing handed out
    }
    // A refused command leaves the record empty rather than half-filled.
    ASSERT_EQ(0u, COMMS_PKT_Create(&p));
    // This good command gives the record a text first, so the checks below show that the refused
    // call cleared it.
    ASSERT_EQ(0u, COMMS_PKT_MakeCmd(0x0431, 0, "10", p));
    EXPECT_EQ(1u, COMMS_PKT_MakeCmd(0x0431, 0, "1", p));
    EXPECT_EQ(nullptr, p->text);
    EXPECT_EQ(COMMS_PKT_NONE, p->kind);
    COMMS_PKT_Destroy(&p);
}

TEST(CommsPackets, RecordIsCheckedByItsMagic)
{
    COMMS_PKT* p = nullptr;
    EXPECT_EQ(1u, COMMS_PKT_Create(nullptr));
    ASSERT_EQ(0u, COMMS_PKT_Create(&p));
    EXPECT_EQ(COMMS_PKT_MAGIC, p->magic);
    EXPECT_EQ(COMMS_PKT_NONE, p->kind);
    p->magic = 0;
    EXPECT_EQ(1u, COMMS_PKT_Reset(p));
    EXPECT_EQ(1u, COMMS_PKT_MakeCmd(0x0431, 0, nullptr, p));
    // The refusal has to come before the first read, since readScripted would dereference the null
    // channel.
    EXPECT_EQ(1u, COMMS_Receive(readScripted, nullptr, nullptr, 0));
    // With a wrong magic, Destroy returns 1 and leaves p alone, which lets the next line restore
    // the magic so that the record can be released. Once p is null, Destroy returns 1 again.
    EXPECT_EQ(1u, COMMS_PKT_Destroy(&p));
    p->magic = COMMS_PKT_MAGIC;
    EXPECT_EQ(0u, COMMS_PKT_Destroy(&p));
    EXPECT_EQ(nullptr, p);
    EXPECT_EQ(1u, COMMS_PKT_Destroy(&p));
}

// Legacy failure codes have two forms: one byte closed by 00 (0900 is 9), or the marker EE, the
// size 02 and two bytes (EE020102 is 0x0102). The code EE itself therefore needs the long form,
// EE0200EE, and the marker with size 01 is refused.
TEST(CommsPackets, ReceiverReadsEachKindIntoTheRecord)
{
    const std::string crash = "E400431119DEAD" + kCrashName + kCrashName + "B5";
    struct Case { std::string wire; Received r; };
    // Failed rows have kind 10, length 0 and no text, but keep the command if it was read before
    // the fault: EA004311011021 ends in 21 where the digits add up to 23, and still reports
    // 0x0431. The length leaves out what the kind takes from the payload: 03640A0B declares 3
    // bytes, 0x64 = 100 becomes the progress, and length 2 with 0A0B remains.
    const Case cases[] = {
        // status, kind, command, behaviour, error, progress, length, payload, text kept
        {"EA004311011023", {0, 0, 0x0431, 0, 0, 0, 1, "10", true}},
        {"EA004311011000", {0, 0, 0x0431, 0, 0, 0, 1, "10", true}},   // "00": not verified
        {"EA004311011021", {13, 10, 0x0431, 0, 0, 0, 0, "", false}},  // the id stays for the CHK
        {"EA00031010A", {3, 10, 0x0031, 0, 0, 0, 0, "", false}},      // legacy id in extended framing
        {"EA704311", {3, 10, 0, 0, 0, 0, 0, "", false}},              // behaviour 7
        {"EA0043150", {3, 10, 0x0431, 0, 0, 0, 0, "", false}},        // length field of 5 bytes
        {"E8004310", {3, 10, 0, 0, 0, 0, 0, "", false}},
        {"F5180", {3, 10, 0, 0, 0, 0, 0, "", false}},                 // no checksum error in legacy
        {"xx \n\x01" "EA004311011023", {0, 0, 0x0431, 0, 0, 0, 1, "10", true}},
        {withChecksum("E1004311" "0128"), {0, 2, 0x0431, 0, 0, 40, 0, "", true}},
        {"E1004310", {0, 2, 0x0431, 0, 0, 0, 0, "", true}},           // unknown progress arrives as 0
        {withChecksum("E1504311" "03640A0B"), {0, 2, 0x0431, 5, 0, 100, 2, "0A0B", true}},
        {"E208820102081230", {0, 3, 0x8820, 0, 0, 0, 2, "0812", true}},
        {"e2088201020812" "30", {4, 10, 0, 0, 0, 0, 0, "", false}},   // a start is upper case
        {withChecksum("E4028311022800"), {0, 5, 0x2831, 0, 0x2800, 0, 0, "", true}},
        {crash, {0, 5, 0x0431, 0, 0xDEAD, 0, 0, "", true}},
        {withChecksum("E402831100"), {3, 10, 0x2831, 0, 0, 0, 0, "", false}},   // a failure needs its code
        {"E40283100", {3, 10, 0x2831, 0, 0, 0, 0, "", false}},
        {"E6604310", {0, 7, 0x0431, 6, 15, 0, 0, "", true}},
        {withChecksum("E7044301" "02ok"), {0, 8, 0x4430, 0, 0, 0, 2, "ok", true}},
        {withChecksum("E7004311" "00"), {0, 8, 0x0431, 0, 0, 0, 0, "", true}},
        {"F418EE020102", {0, 5, 0x18, 0, 0x0102, 0, 0, "", true}},
        {"F4180900", {0, 5, 0x18, 0, 9, 0, 0, "", true}},
        {"F418EE0101", {3, 10, 0x18, 0, 0, 0, 0, "", false}},         // marker without two bytes
        {"F7060002okF20600", {0, 8, 0x06, 0, 0, 0, 2, "ok", true}},
        {"FA31012A", {0, 0, 0x31, 0, 0, 0, 1, "2A", true}},
        {"F118", {0, 2, 0x18, 0, 0, 0, 0, "", true}},
        {"FAG1", {3, 10, 0, 0, 0, 0, 0, "", false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wire);
        const Received r = receive(c.wire);
        EXPECT_EQ(c.r.status, r.status);
        EXPECT_EQ(c.r.kind, r.kind);
        EXPECT_EQ(c.r.command, r.command);
        EXPECT_EQ(c.r.behaviour, r.behaviour);
        EXPECT_EQ(c.r.error, r.error);
        EXPECT_EQ(c.r.progress, r.progress);
        EXPECT_EQ(c.r.length, r.length);
        EXPECT_EQ(c.r.payload, r.payload);
        EXPECT_EQ(c.r.hasText, r.hasText);
    }
}

// Calls COMMS_Receive directly, because Received has no key value. Keys reuse fields of the
// record: command holds the type, error the number. E9, 05, 30, 0102030405060708, 0 is type 5,
// number 0x30 = 48 and an eight-byte value; the legacy form has the same parts without the closing
// character.
TEST(CommsPackets, KeysCarryTypeNumberValueAndTheirArrival)
{
    for (const std::string& wire : {std::string("E9053001020304050607080"), std::string("F905300102030405060708")}) {
        SCOPED_TRACE(wire);
        ScriptedChannel in(wire);
        COMMS_PKT* p = nullptr;
        ASSERT_EQ(0u, COMMS_PKT_Create(&p));
        ASSERT_EQ(0u, COMMS_Receive(readScripted, reinterpret_cast<OSAL_FIFO*>(&in), p, 0));
        EXPECT_EQ(COMMS_PKT_KEY, p->kind);
        EXPECT_EQ(5u, p->command);
        EXPECT_EQ(48u, p->error);
        EXPECT_EQ(0x0102030405060708ull, p->keyValue);
        EXPECT_EQ(wire.size(), in.at);   // the extended key's closing character is read too
        COMMS_PKT_Destroy(&p);
    }
    // Type 1 comes without a value: E9, 01, 0A and the closing 0 are the whole packet.
    const Received front = receive("E9010A0");
    EXPECT_EQ(0u, front.status);
    EXPECT_EQ(1u, front.command);
    EXPECT_EQ(10u, front.error);
    // Just 8 of the 16 value digits are there. The result is 4, whereas a cut payload of a command
    // gives 2.
    EXPECT_EQ(4u, receive("E9050A01020304").status);   // the value cut short
}

TEST(CommsPackets, EachStepReadsWithinItsOwnTimeOut)
{
    ScriptedChannel in("z" + withChecksum("E7044301" "02ok"));
    COMMS_PKT* p = nullptr;
    ASSERT_EQ(0u, COMMS_PKT_Create(&p));
    ASSERT_EQ(0u, COMMS_Receive(readScripted, reinterpret_cast<OSAL_FIFO*>(&in), p, 250));
    // The caller's 250 covers the wait for a start character, and a skipped character begins it
    // anew; later steps use 1000 or 5000 instead. The sizes count too: a length size of 1 leads to
    // a read of 2 digits, and the log's length 2 to a read of 2 characters. Splitting or merging
    // reads in the receiver fails this comparison.
    const std::vector<std::pair<u32, u32>> expected = {
        {1, 250}, {1, 250},      // skipped "z", then the start
        {1, 1000},               // kind
        {1, 1000}, {4, 1000},    // behaviour, command
        {1, 1000},               // length size
        {2, 5000}, {2, 5000},    // length, payload
        {2, 1000},               // checksum
    };
    EXPECT_EQ(expected, in.reads);
    EXPECT_STREQ("E7044301" "02ok", p->text);   // the checksum is not kept
    EXPECT_EQ(1u, p->checksumPresent);
    COMMS_PKT_Destroy(&p);
}

TEST(CommsPackets, CutsTimeOutsAndALostPipe)
{
    struct Case { const char* name; std::string wire; u32 endStatus; u32 status; };
    // The step decides the status. Up to the command, a cut reports 4; from the length on it
    // reports 2. A lost pipe gives 9 while idle but 3 inside the command. In EA0043110210 the
    // length 02 asks for 4 characters and 2 come.
    const Case cases[] = {
        {"idle", "", 4, 4},
        {"noise, then idle", "xyz", 4, 4},
        {"pipe gone while idle", "", 9, 9},
        {"cut in the kind", "E", 4, 4},
        {"cut in the command", "EA0043", 4, 4},
        {"pipe gone in the command", "EA0043", 9, 3},
        {"cut in the length", "EA0043120", 4, 2},
        {"cut in the payload", "EA0043110210", 4, 2},
        {"cut before the checksum", "EA0043110110", 4, 2},
        {"cut in the checksum", "EA00431101102", 4, 2},
        {"cut in a legacy length", "FA31", 4, 2},
        {"cut in a legacy payload", "FA31022A", 4, 2},
        {"cut in a legacy command", "FA3", 4, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedChannel in(c.wire, c.endStatus);
        EXPECT_EQ(c.status, receive(in).status);
        EXPECT_EQ(c.wire.size(), in.at);
    }
}

TEST(CommsPackets, DeclaredLengthAboveTheLimitIsRefusedUnread)
{
    // A length one above the limit: the payload is never asked for, and the
    // next call finds the packet behind it.
    ScriptedChannel in("E2088203100001" "E208820102081230");
    const Received refused = receive(in);
    EXPECT_EQ(2u, refused.status);
    EXPECT_FALSE(refused.hasText);
    for (const auto& read : in.reads)
        EXPECT_LE(read.first, 6u);
    const Received next = receive(in);
    EXPECT_EQ(0u, next.status);
    EXPECT_EQ("0812", next.payload);

    // The limit itself is taken.
    const std::string text(COMMS_PKT_MAX_LENGTH, 'x');
    COMMS_PKT* log = nullptr;
    ASSERT_EQ(0u, COMMS_PKT_CreateLOG(0x4430, 0, text.c_str(), &log));
    const Received atLimit = receive(log->text);
    COMMS_PKT_Destroy(&log);
    EXPECT_EQ(0u, atLimit.status);
    EXPECT_EQ(COMMS_PKT_MAX_LENGTH, atLimit.length);
    EXPECT_EQ(text, atLimit.payload);
}

TEST(CommsPackets, ChecksumCountsRawTextAsTheDigitBeforeIt)
{
    // 14+10+0+0+4+3+1+1+0+1+1+0 = 35 = 0x23, the digits that close EA004311011023.
    EXPECT_EQ(0x23, COMMS_PKT_Checksum("EA0043110110", 12));
    // "E7" then "ok": each letter adds the 7 before it.
    EXPECT_EQ(14 + 7 + 7 + 7, COMMS_PKT_Checksum("E7ok", 4));
    // Lower-case hex digits count by value, not as raw text: both sides are 14+10+11 = 35. As raw
    // text, a and b would each repeat the 14 and give 42.
    EXPECT_EQ(COMMS_PKT_Checksum("EAB", 3), COMMS_PKT_Checksum("Eab", 3));
}

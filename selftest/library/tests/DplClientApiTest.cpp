// The client command API against a stand-in server: the exact command each
// function sends, and how it decodes canned answers, short ones included.

#include "AnsweringServer.h"
#include "SelftestBox.h"

#include "library/app.h"
#include "library/dpl.h"
#include "library/osal_path.h"
#include "library/packet.h"

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace selftest_test;

namespace {

constexpr u32 kGenerous = 30000;

struct Sent {
    u32 command;
    u32 behaviour;
    std::string payload;
};

// Takes the address of the packet pointer, not its value: the arguments of a call may be evaluated
// in any order, so a plain p could be read before the builder has set it. The text is copied
// before the record is released, and a build without a record gives an empty string.
std::string made(u32 status, COMMS_PKT** packet)
{
    EXPECT_EQ(0u, status);
    const std::string text = *packet ? (*packet)->text : "";
    if (*packet)
        COMMS_PKT_Destroy(packet);
    return text;
}

std::string ack(u32 command, u32 behaviour)
{
    COMMS_PKT* p = nullptr;
    return made(COMMS_PKT_CreateACK(command, behaviour, &p), &p);
}

std::string pass(u32 command, u32 behaviour, const char* payload)
{
    COMMS_PKT* p = nullptr;
    return made(COMMS_PKT_CreatePASS(command, behaviour, payload && *payload ? payload : nullptr, &p), &p);
}

std::string inProgress(u32 command, u32 behaviour, u8 progress, const char* payload)
{
    COMMS_PKT* p = nullptr;
    return made(COMMS_PKT_CreateINPROGRESS(command, behaviour, progress, payload, &p), &p);
}

class DplClientApi : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(0u, OSAL_PATH_Create("/tmp"));
        APP_Init(APP_TYPE_GUI);
        const DPL_CONFIG config{kGenerous, kGenerous, kGenerous, 0, 0, 0};
        ASSERT_EQ(0u, DPL_Init(&config));
        mServer = std::make_unique<AnsweringServer>(
            [this](AnsweringServer& server, COMMS_SERVER_CLIENT* client, const COMMS_PKT& command) {
                // With length 0 there is no payload to point at. Otherwise the string runs to the
                // end of the text, which stops at the payload because the receiver does not keep
                // the checksum.
                const std::string payload = command.length ? command.text + command.payloadOffset : "";
                std::vector<std::string> texts;
                {
                    std::lock_guard<std::mutex> lock(mMutex);
                    // Recorded before the answer is written, so once a client function has its
                    // answer, last() already finds the command.
                    mSent.push_back({command.command, command.behaviour, payload});
                    texts = mAnswer ? mAnswer(command.command, command.behaviour)
                                    : std::vector<std::string>{ack(command.command, command.behaviour),
                                                               pass(command.command, command.behaviour, "")};
                }
                for (const std::string& text : texts)
                    server.write(client, COMMS_FIFO_RESP, text);
            });
        ASSERT_TRUE(mServer->start());
        const DPL_LINK_PARAMS link{0, 0, 0};
        ASSERT_EQ(0u, DPL_Open(&link, &mLink));
        u8 reply[4] = {0};
        ASSERT_EQ(0u, DPL_Connect(mLink, kGenerous, reply));
        EXPECT_EQ(8, reply[0]);
        EXPECT_EQ(18, reply[1]);
    }

    void TearDown() override
    {
        // GoogleTest runs TearDown even after a failed ASSERT in SetUp, so the link may still be
        // null.
        if (mLink) {
            DPL_Disconnect(mLink);
            DPL_Close(mLink);
        }
        // The handler uses mMutex, mSent and mAnswer. mServer is declared before them, so left to
        // the destructor it would be destroyed after them; it has to go here, while they still
        // exist.
        mServer.reset();
        DPL_Term();
    }

    // The next answers: PASS with the payload, or IN PROGRESS with the
    // percentage when percent >= 0.
    void answerWith(std::string payload, int percent = -1)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        // Stays in force until the next answerWith, and echoes the command and behaviour it is
        // given, so it fits whichever function is called. The payload is captured by value because
        // the handler uses it after this method has returned.
        mAnswer = [payload, percent](u32 command, u32 behaviour) {
            if (percent >= 0)
                return std::vector<std::string>{ack(command, behaviour),
                                                inProgress(command, behaviour, (u8)percent, payload.c_str())};
            return std::vector<std::string>{ack(command, behaviour), pass(command, behaviour, payload.c_str())};
        };
    }

    Sent last()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        // Behaviour 99 matches no expected value, so a command that did not arrive fails the
        // comparison. A copy is returned because a reference into the vector could dangle once the
        // handler appends.
        return mSent.empty() ? Sent{0, 99, ""} : mSent.back();
    }

    size_t sentCount()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mSent.size();
    }

    std::unique_ptr<AnsweringServer> mServer;
    DPL_LINK* mLink = nullptr;
    std::mutex mMutex;
    std::vector<Sent> mSent;
    std::function<std::vector<std::string>(u32, u32)> mAnswer;
};

} // namespace

TEST_F(DplClientApi, EachFunctionSendsItsCommandBehaviourAndPayload)
{
    // Static, so that the lambdas in the table can use these arrays without capturing them.
    static const u16 rect[4] = {0x10, 0x20, 0x300, 0x40};
    static const u8 nine[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    static const u8 signature[40] = {0xAB, 0xCD};
    struct Case {
        const char* name;
        std::function<u32()> call;
        u32 command, behaviour;
        std::string payload;
    };
    // Numbers are sent as hex digits of fixed width, texts behind them: the rectangle becomes
    // 0010002003000040 and "Hi" 4869. DPL_PLAY_File sends its 32-bit value low half first,
    // 0x01020304 as 0304 then 0102, and its first argument, the name, last.
    // DPL_SDRAM_Test_Advanced sends 1 to 6 in widths of 1, 1, 4, 2, 1 and 2 bytes, while its
    // leading 0 is not in the payload.
    const Case cases[] = {
        {"INT_SetCUIWait", [] { return DPL_INT_SetCUIWait(3); }, 528, 0, "03"},
        {"AUDIO_ToneStop", [] { return DPL_AUDIO_ToneStop(); }, 1072, 0, ""},
        {"CHIP_Test", [] { return DPL_CHIP_Test(0x41); }, 4144, 0, "41"},
        {"CONTROL_SetRunLevel", [] { return DPL_CONTROL_SetRunLevel(1, 2, 3); }, 6160, 0, "010203"},
        {"FLASH_Update(0)", [] { return DPL_FLASH_Update(0); }, 10289, 1, ""},
        {"FLASH_Update(60000)", [] { return DPL_FLASH_Update(60000); }, 10289, 0, ""},
        {"FLASH_Update_File", [] { return DPL_FLASH_Update_File(0, "a/b"); }, 10289, 1, "612F62"},
        {"FLASH_BlockTest_PatternCount", [] { return DPL_FLASH_BlockTest_PatternCount(0, 5, 0x100, 7); }, 10290, 1,
         "00050000010000000007"},
        {"FLASH_BlockTest_Stop", [] { return DPL_FLASH_BlockTest_Stop(); }, 10290, 4, ""},
        {"FLASH_FSReset", [] { return DPL_FLASH_FSReset(5000); }, 10291, 0, "00"},
        {"GFX_Screen_Color", [] { return DPL_GFX_Screen_Color(1, 3); }, 11313, 0, "0103"},
        {"GFX_DrawRectangle", [] { return DPL_GFX_DrawRectangle(7, rect); }, 11314, 0, "001000200300004007"},
        {"GFX_DrawProgress_Text", [] { return DPL_GFX_DrawProgress_Text(rect, "Hi"); }, 11315, 0,
         "0010002003000040" "4869"},
        {"GFX_DrawMsgBox", [] { return DPL_GFX_DrawMsgBox(rect, nine, "A"); }, 11317, 0,
         "0010002003000040" "010203040506070809" "41"},
        {"HIGHDEF_SetBackground", [] { return DPL_HIGHDEF_SetBackground(2, "x"); }, 13331, 0, "0278"},
        {"KEY_SetCapSenseConfiguration", [] { return DPL_KEY_SetCapSenseConfiguration(4, 5, 6); }, 14355, 0,
         "040506"},
        {"KEY_Wait_KeyCode", [] { return DPL_KEY_Wait_KeyCode(3, 12); }, 14385, 0, "00030C"},
        {"LED_SetState", [] { return DPL_LED_SetState(20, 2); }, 15376, 0, "1402"},
        {"LED_SetPattern", [] { return DPL_LED_SetPattern(6); }, 15378, 0, "06"},
        {"PLAY_File", [] { return DPL_PLAY_File("f", 1, 0, 2, 3, 0x01020304u, 0x55); }, 23602, 0,
         "01000203" "0304" "0102" "0055" "66"},
        {"SDRAM_Test_Advanced", [] { return DPL_SDRAM_Test_Advanced(0, 1, 2, 3, 4, 5, 6); }, 27696, 1,
         "0102000000030004050006"},
        {"SDRAM_Test_Stop", [] { return DPL_SDRAM_Test_Stop(); }, 27696, 4, ""},
        {"SECURITY_SignatureTest", [] { return DPL_SECURITY_SignatureTest(signature, "r"); }, 28720, 0,
         "ABCD" + std::string(76, '0') + "72"},
        {"RF4CE_Reset_Read", [] { return DPL_RF4CE_Reset_Read(); }, 25648, 2, ""},
        {"GenericRead", [] { return DPL_GenericRead(0x1234); }, 0x1234, 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(0u, c.call());
        const Sent sent = last();
        EXPECT_EQ(c.command, sent.command);
        EXPECT_EQ(c.behaviour, sent.behaviour);
        EXPECT_EQ(c.payload, sent.payload);
    }
}

TEST_F(DplClientApi, NullResultsAndTextsAreRefusedBeforeSending)
{
    const size_t before = sentCount();
    EXPECT_EQ(1u, DPL_BOX_GetCPUUsage(nullptr));
    EXPECT_EQ(1u, DPL_KEY_Wait(1, nullptr, nullptr, nullptr));
    EXPECT_EQ(1u, DPL_GFX_DrawProgress_Text((const u16[4]){1, 2, 3, 4}, nullptr));
    EXPECT_EQ(1u, DPL_SECURITY_SignatureTest(nullptr, "r"));
    EXPECT_EQ(1u, DPL_SetRS232Speed(nullptr, 9600));
    // Succeeds with a link, yet sends no command either, so the count below covers this call too.
    EXPECT_EQ(0u, DPL_SetRS232Speed(mLink, 9600));
    EXPECT_EQ(1u, DPL_Open(nullptr, nullptr));
    EXPECT_EQ(before, sentCount());
}

TEST_F(DplClientApi, ProgressReads)
{
    u16 progress = 0;
    // Both numbers of the answer are joined: 42 percent and the payload byte 07 give 42 * 100 + 7
    // = 4207, which makes 10000 the end. The status is 180 for IN PROGRESS and 0 for PASS.
    answerWith("07", 42);
    EXPECT_EQ(180u, DPL_FLASH_BlockTest_Read(&progress));
    EXPECT_EQ(4207u, progress);
    EXPECT_EQ(2u, last().behaviour);
    answerWith("");
    EXPECT_EQ(0u, DPL_FLASH_BlockTest_Read(&progress));
    EXPECT_EQ(10000u, progress);

    // The flash update reads the percentage also at the end.
    answerWith("", 30);
    EXPECT_EQ(180u, DPL_FLASH_Update_Read(&progress));
    EXPECT_EQ(3000u, progress);
    answerWith("");
    EXPECT_EQ(0u, DPL_FLASH_Update_Read(&progress));
    EXPECT_EQ(10000u, progress);   // a PASS carries 100 %

    u32 x = 0, y = 0;
    answerWith("0000000A0000000B", 5);
    EXPECT_EQ(180u, DPL_SDRAM_Test_Read(&progress, &x, &y));
    EXPECT_EQ(500u, progress);
    EXPECT_EQ(10u, x);
    EXPECT_EQ(11u, y);
    answerWith("0000000C", 6);   // y is missing
    // x is stored as 12 before the gap is met, so the call returns 1 instead of 180 and y keeps
    // the 11 from the read before.
    EXPECT_EQ(1u, DPL_SDRAM_Test_Read(&progress, &x, &y));
    EXPECT_EQ(12u, x);
    EXPECT_EQ(11u, y);
}

TEST_F(DplClientApi, AnswersAreDecodedAndShortOnesFailWithoutOverrun)
{
    DPL_MAC mac;
    answerWith("0a1B2c3D4e5F");
    ASSERT_EQ(0u, DPL_NETWORK_GetMAC(&mac));
    EXPECT_STREQ("0A:1B:2C:3D:4E:5F", mac.text);
    EXPECT_EQ(0x5F, mac.bytes[5]);

    u8 source = 0, key = 0;
    u64 data = 0x1111;
    answerWith("020C");
    ASSERT_EQ(0u, DPL_KEY_Wait(3, &source, &key, &data));
    EXPECT_EQ(2u, source);
    EXPECT_EQ(12u, key);
    EXPECT_EQ(0x1111u, data);   // untouched but for source 5
    EXPECT_EQ("0003", last().payload);
    // Source 5 brings eight more bytes, which form one value with the first byte highest.
    answerWith("050C0011223344556677");
    ASSERT_EQ(0u, DPL_KEY_Wait(3, &source, &key, &data));
    EXPECT_EQ(0x0011223344556677u, data);

    const char* name = nullptr;
    answerWith(std::string(60, '4'));   // 30 bytes of 'D'
    ASSERT_EQ(0u, DPL_HIGHDEF_GetTVName(&name));
    EXPECT_EQ(std::string(20, 'D'), name);

    DPL_IMAGE_INFO info;
    // The fill makes the clearing visible: the zeros checked below have to be written by the call,
    // even for an answer of just four bytes.
    std::memset(&info, 0x5A, sizeof info);
    answerWith("00000001");
    EXPECT_EQ(0u, DPL_CLIENT_GetImageInfo(1, 13, &info));
    EXPECT_EQ(0u, info.number);
    EXPECT_EQ(0, info.text[0]);
    EXPECT_EQ("010D", last().payload);

    DPL_RID rid;
    answerWith("010203040506070809000102");
    ASSERT_EQ(0u, DPL_VERSION_GetRID(&rid));
    EXPECT_STREQ("123456789012", rid.text);

    u8 buffer[4] = {0};
    u32 length = sizeof buffer;
    answerWith("0102030405");   // more than the buffer holds
    EXPECT_NE(0u, DPL_SERIALIZATION_Get(1, buffer, &length));
    EXPECT_EQ(0u, length);
    // The length goes in as the room in the buffer and comes out as the bytes written. The refused
    // call left 0 in it, so it has to be set again.
    length = sizeof buffer;
    answerWith("0A0B");
    ASSERT_EQ(0u, DPL_SERIALIZATION_Get(1, buffer, &length));
    EXPECT_EQ(2u, length);
    EXPECT_EQ(0x0B, buffer[1]);

    u64 entries[2] = {0, 0};
    u8 count = 2;
    // 48 digits are 24 bytes, three entries of 8 bytes each. The count passed in is the room in
    // the array; with room for 2, the answer is refused and the first entry stays 0.
    answerWith("03" + std::string(48, '1'));   // three entries for room of two
    EXPECT_NE(0u, DPL_RF4CE_GetPairingTable(&count, entries));
    EXPECT_EQ(0u, entries[0]);

    // A short answer: the values before the gap are written, later ones kept.
    u16 a = 7, b = 8;
    answerWith("0102");
    EXPECT_EQ(1u, DPL_VERSION_GetHW(&a, &b));
    EXPECT_EQ(0x0102u, a);
    EXPECT_EQ(8u, b);

    DPL_VIDEO_PARAMS video{};
    // The three bytes behind the two 16-bit values go to fields 2, 0 and 1, so the order on the
    // wire is not the order of the indexes.
    answerWith("00010002" "0A0B0C");
    ASSERT_EQ(0u, DPL_VIDEO_GetParams(0, &video));
    EXPECT_EQ(0x0Au, video.fields[2]);
    EXPECT_EQ(0x0Bu, video.fields[0]);
    EXPECT_EQ(0x0Cu, video.fields[1]);

    u8 standard = 0;
    answerWith("03");
    ASSERT_EQ(0u, DPL_VIDEO_GetStandard(&standard));
    EXPECT_EQ(35875u, last().command);
    EXPECT_EQ(3u, standard);
}

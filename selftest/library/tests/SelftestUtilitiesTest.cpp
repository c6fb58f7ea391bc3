/*
 * Exercises the self test's small helpers: program names, the debug log, the group lock,
 * conversions between hex text and numbers or bytes, address and bit field parsing, and the
 * checked print. Log files are reached through box paths, so the tests read them back with
 * readBoxFile, and the lock's timeout runs on a TestClock that the test advances itself. Program
 * type, debug settings and traced function outlive a single call, so tests set what they rely on
 * first. Most helpers return 0 for success, but scanip returns 1.
 */
#include "SelftestBox.h"

#include "library/app.h"
#include "library/bist_util.h"
#include "library/debug.h"
#include "library/group.h"
#include "library/osal_path.h"
#include "library/osal_time.h"

#include <cstring>
#include <string>
#include <thread>

using namespace selftest_test;

TEST(SelftestUtilities, ProgramNamesByType)
{
    struct Case { u32 type; const char* name; const char* fullName; };
    // Types 1 to 6 have names. The last row checks both ends, 0 and 7, and the largest u32.
    const Case cases[] = {
        {1, "main", "selftest_main"}, {2, "boot", "selftest_boot"}, {3, "__dp", "selftest_tapline"},
        {4, "_gui", "selftest_gui"},  {5, "_dpi", "selftest_dpi"},  {6, "_dpl", "selftest_dpl"},
        {0, "Unknown", "Unknown"},    {7, "Unknown", "Unknown"},    {0xFFFFFFFF, "Unknown", "Unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_STREQ(c.name, APP_GetNameFromType(c.type));
        EXPECT_STREQ(c.fullName, APP_GetFullNameFromType(c.type));
    }
    // APP_Init stores the type, and the getters without an argument then answer for it.
    APP_Init(4);
    EXPECT_EQ(4u, APP_GetType());
    EXPECT_STREQ("_gui", APP_GetName());
    EXPECT_STREQ("selftest_gui", APP_GetFullName());
    EXPECT_STREQ("/opt/bist", APP_GetPath());
}

TEST(SelftestUtilities, DebugCategoriesAndTheDefault)
{
    DEBUG_Init(0xF8, nullptr);
    struct Case { u32 category; u32 mask; u32 enabled; };
    // A message is enabled when its category and the mask share a bit: 0x10 against 0x08 share
    // none. The default category stands for the value given to DEBUG_Init, so 0xF8 meets 0x80 but
    // not 0x04. As a mask, the default leaves out bit 2 (0x04) and bit 28 (0x10000000).
    const Case cases[] = {
        {0x20, 0x100, 1},                                 // bit 5 counts as bit 8
        {0x10, 0x08, 0},
        {0x10, 0x10, 1},
        {DEBUG_DEFAULT_CATEGORY, 0x80, 1},                // the default, 0xF8
        {DEBUG_DEFAULT_CATEGORY, 0x04, 0},
        {DEBUG_DEFAULT_CATEGORY, DEBUG_DEFAULT_CATEGORY, 1},
        {0x04, DEBUG_DEFAULT_CATEGORY, 0},                // the mask selects bits 3 to 27
        {0x10000000, DEBUG_DEFAULT_CATEGORY, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.category << " " << c.mask);
        EXPECT_EQ(c.enabled, DEBUG_GetEnabled(c.category, c.mask));
    }
    // The new default holds bit 2 alone, which the default mask does not select, so a default
    // message is now off.
    DEBUG_SetDefault(0x04);
    EXPECT_EQ(0u, DEBUG_GetEnabled(DEBUG_DEFAULT_CATEGORY, DEBUG_DEFAULT_CATEGORY));
}

TEST(SelftestUtilities, DebugLinesGoToTheLogFileAndEchoWithBit7)
{
    // The box is new for this test, so the log's folder has to be made here.
    ASSERT_EQ(0u, OSAL_PATH_Create("/tmp/bistlog"));
    OSAL_TIME_Init();
    DEBUG_Init(0xF8, "/tmp/bistlog/main.log");
    testing::internal::CaptureStdout();
    // The argument before the format asks for the time stamp: 1 puts it before the first line, 0
    // leaves the second line bare.
    EXPECT_EQ(0u, DEBUG_Message(DEBUG_DEFAULT_CATEGORY, DEBUG_DEFAULT_CATEGORY, 1, "first %d\n", 1));
    EXPECT_EQ(0u, DEBUG_Message(DEBUG_DEFAULT_CATEGORY, DEBUG_DEFAULT_CATEGORY, 0, "second\n"));
    EXPECT_EQ(0u, DEBUG_Message(0x10, 0x08, 1, "not enabled\n"));
    EXPECT_EQ("first 1\nsecond\n", testing::internal::GetCapturedStdout());   // no time stamp on the console

    const std::string log = readBoxFile("/tmp/bistlog/main.log");
    // The first line has 8 digits, 3 characters of separator and 8 of text, 19 in all, and the
    // second adds 7, which makes 26. The disabled message would show up as extra length.
    ASSERT_EQ(26u, log.size()) << log;   // "%08u | first 1\n" "second\n"
    EXPECT_EQ(" | first 1\nsecond\n", log.substr(8));
    // The time itself is not fixed, so only its form is checked: eight digits.
    EXPECT_EQ(std::string::npos, log.substr(0, 8).find_first_not_of("0123456789"));

    // The menu program's 0xB0 also echoes; without a file only the console sees it.
    DEBUG_Init(0x30, nullptr);
    // 0x30 has bits 4 and 5, so the message is enabled, but without bit 7 it is not echoed.
    testing::internal::CaptureStdout();
    DEBUG_Message(DEBUG_DEFAULT_CATEGORY, DEBUG_DEFAULT_CATEGORY, 1, "quiet\n");
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
}

TEST(SelftestUtilities, DebugLogIsNeverWrittenThroughALink)
{
    ASSERT_EQ(0u, OSAL_PATH_Create("/tmp/bistlog"));
    writeBoxFile("/etc/passwd", "root:x:0:0\n");
    // The link sits where the log file should be before DEBUG_Init is given that name. The message
    // must then fail with 9 and leave the target's text as it was.
    std::filesystem::create_symlink(boxFile("/etc/passwd"), boxFile("/tmp/bistlog/main.log"));
    DEBUG_Init(0x78, "/tmp/bistlog/main.log");
    // The refusal is itself a debug line; it must not go round again.
    EXPECT_EQ(9u, DEBUG_Message(DEBUG_DEFAULT_CATEGORY, DEBUG_DEFAULT_CATEGORY, 1, "planted\n"));
    EXPECT_EQ("root:x:0:0\n", readBoxFile("/etc/passwd"));
}

TEST(SelftestUtilities, FunctionTraceKeepsTheTextItWasGiven)
{
    // EXPECT_EQ on two char pointers compares addresses, so this shows that the trace keeps the
    // pointer and makes no copy. A caller's text must therefore outlive the trace, as this static
    // array does.
    static const char kName[] = "/dev/vaz/hdmi";
    EXPECT_EQ(nullptr, DEBUG_GetLastFunction());
    DEBUG_FuncTrace(kName);
    EXPECT_EQ(kName, DEBUG_GetLastFunction());
    // Tracing null clears the entry, which also lets the first expectation hold when the test is
    // repeated in one process.
    DEBUG_FuncTrace(nullptr);
    EXPECT_EQ(nullptr, DEBUG_GetLastFunction());
}

TEST(SelftestUtilities, GroupLockIsTakenOnceAndKnowsItsOwnerByAddress)
{
    GROUP group;
    // A local GROUP starts with indeterminate bytes. Zeroing gives it a defined state, which
    // GROUP_Lock then refuses with 10.
    std::memset(&group, 0, sizeof group);
    EXPECT_EQ(1u, GROUP_Init(nullptr));
    EXPECT_EQ(10u, GROUP_Lock(&group, "FLASH_CMD_BlockTest"));   // not initialised
    EXPECT_EQ(0u, GROUP_IsLocked(&group));
    ASSERT_EQ(0u, GROUP_Init(&group));
    EXPECT_EQ(0u, GROUP_Init(&group));                          // twice is fine
    EXPECT_EQ(1u, GROUP_IsInit(&group));

    // The owner is recognised by the pointer, so whoever asks GROUP_IsLockedBy must pass the very
    // pointer used for locking. sameText has the same characters at another address and is not the
    // owner.
    static const char kOwner[] = "FLASH_CMD_BlockTest";
    char sameText[sizeof kOwner];
    std::memcpy(sameText, kOwner, sizeof kOwner);
    ASSERT_EQ(0u, GROUP_Lock(&group, kOwner));
    // 14 is the status whose text is "BIST is busy". A timeout of 0 gives the same answer without
    // waiting.
    EXPECT_EQ(14u, GROUP_Lock(&group, "AUDIO_CMD_Tone"));        // busy, at once
    EXPECT_EQ(14u, GROUP_LockTimeout(&group, "AUDIO_CMD_Tone", 0));
    EXPECT_EQ(1u, GROUP_IsLocked(&group));
    EXPECT_EQ(1u, GROUP_IsLockedBy(&group, kOwner));             // the first owner stays
    EXPECT_EQ(0u, GROUP_IsLockedBy(&group, sameText));           // equal text, other address
    EXPECT_EQ(0u, GROUP_IsLockedBy(&group, "AUDIO_CMD_Tone"));

    // A background task releases what its command took.
    std::thread([&] { EXPECT_EQ(0u, GROUP_Unlock(&group)); }).join();
    // The lock was taken on the test's thread and released on another. It must not be tied to the
    // locking thread, as a std::mutex would be.
    EXPECT_EQ(0u, GROUP_IsLocked(&group));
    EXPECT_EQ(0u, GROUP_IsLocked(&group));                        // asking did not take it
    EXPECT_EQ(0u, GROUP_Unlock(&group));                          // unlocking a free group is harmless
    EXPECT_EQ(0u, GROUP_Lock(&group, "AUDIO_CMD_Tone"));
    GROUP_Unlock(&group);

    // GROUP_Term undoes the initialisation, and a second call still returns 0.
    EXPECT_EQ(0u, GROUP_Term(&group));
    EXPECT_EQ(0u, GROUP_IsInit(&group));
    EXPECT_EQ(0u, GROUP_Term(&group));
}

TEST(SelftestUtilities, GroupLockTimeoutWaitsOnTheSelfTestClock)
{
    Tolvane::TestClock clock;
    GROUP group;
    std::memset(&group, 0, sizeof group);
    ASSERT_EQ(0u, GROUP_Init(&group));
    static const char kFirst[] = "first";
    ASSERT_EQ(0u, GROUP_Lock(&group, kFirst));
    std::atomic<bool> done{false};
    u32 result = 99;
    // The wait of 1000 ms ends only as the clock is moved in steps of 250, at least four of them
    // after the waiter has read its start. result is a plain variable: it is written before done
    // is set and read after the join.
    std::thread waiter([&] {
        result = GROUP_LockTimeout(&group, "second", 1000);
        done = true;
    });
    EXPECT_TRUE(advanceUntil(clock, done, 250));
    waiter.join();
    EXPECT_EQ(14u, result);
    // The waiter that gave up must not have replaced the first owner.
    EXPECT_EQ(1u, GROUP_IsLockedBy(&group, kFirst));
    GROUP_Unlock(&group);
    EXPECT_EQ(0u, GROUP_Term(&group));
}

TEST(SelftestUtilities, HexTextToNumbers)
{
    struct Case { const char* text; u32 bytes; u64 value; };
    // The second column is the number of bytes, two digits for each. A failure gives all ones in
    // that width, 0xFF for one byte and 0xFFFF for two, so it looks the same as a text of F
    // digits. With 8 bytes a failure is 0 instead: "01234567" has 8 of the 16 digits needed.
    const Case cases[] = {
        {"0102", 2, 0x0102},
        {"G1", 1, 0xFF},
        {"123456", 3, 0x123456},
        {"12", 5, 0x12},                      // other counts read one byte
        {"aBcD", 2, 0xABCD},                  // either case
        {"DEADBEEF", 4, 0xDEADBEEF},
        {"0123456789ABCDEF", 8, 0x0123456789ABCDEFull},
        {"01", 2, 0xFFFF},                    // too short: the second pair is missing
        {"1", 4, 0xFFFFFFFF},
        {"01234567", 8, 0},                   // 64 bits fail as 0
        {"", 3, 0xFFFFFF},
        {nullptr, 1, 0xFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.text ? c.text : "null") << " " << c.bytes);
        EXPECT_EQ(c.value, ASCIItoHEX(c.text, c.bytes));
    }
    EXPECT_EQ(0x12u, ASCIItoHEX8("12"));
    EXPECT_EQ(0x1234u, ASCIItoHEX16("1234"));
    EXPECT_EQ(0x123456u, ASCIItoHEX24("123456"));
    EXPECT_EQ(0x12345678u, ASCIItoHEX32("12345678"));
}

TEST(SelftestUtilities, HexTextToBytesAndBack)
{
    u8 text[4];
    // The fill of 0x55 makes a byte that was not written show up in the comparison, the terminator
    // included.
    std::memset(text, 0x55, sizeof text);
    // Four bytes hold three characters and the end, so 41 42 43 become "ABC" and the pair 44 is
    // dropped.
    memcpyASCIItoSTR(text, "41424344", sizeof text);
    EXPECT_EQ(0, std::memcmp("ABC", text, 4));                  // cut to size - 1 and ended

    u8 bytes[4];
    std::memset(bytes, 0x55, sizeof bytes);
    // Two pairs give 0x0A and 0x0B; the rest of the buffer is set to 0 and does not keep its 0x55.
    memcpyASCIItoHEX8(bytes, "0A0b0", sizeof bytes);            // a lone digit is no pair
    const u8 expected[4] = {0x0A, 0x0B, 0, 0};
    EXPECT_EQ(0, std::memcmp(expected, bytes, sizeof bytes));

    memcpyASCIItoSTR(text, "41", 0);                            // no room: nothing written
    EXPECT_EQ('A', text[0]);

    // Each byte becomes two upper-case digits and the text is ended, so 4 bytes need 9 characters
    // and the 3 characters below need 7.
    char hex[9];
    const u8 source[4] = {0x00, 0x1F, 0xA0, 0xFF};
    memcpyHEXtoASCII(hex, source, 4);
    EXPECT_STREQ("001FA0FF", hex);
    char spelled[7];
    memcpySTRtoASCII(spelled, "Az\n");
    EXPECT_STREQ("417A0A", spelled);
}

TEST(SelftestUtilities, ScanIpCutsEachNumberTo8Bits)
{
    struct Case { const char* text; u32 result; u8 address[4]; };
    // 300 is 0x12C, and its low 8 bits are 0x2C, which is 44. A text that cannot be read returns 0
    // and leaves the address at its nines.
    const Case cases[] = {
        {"192.168.1.20", 1, {192, 168, 1, 20}},
        {"1.2.3.300", 1, {1, 2, 3, 44}},
        {"1.2.3", 0, {9, 9, 9, 9}},
        {"a.b.c.d", 0, {9, 9, 9, 9}},
        {nullptr, 0, {9, 9, 9, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "null");
        u8 address[4] = {9, 9, 9, 9};
        EXPECT_EQ(c.result, scanip(c.text, address));
        EXPECT_EQ(0, std::memcmp(c.address, address, 4));
    }
}

TEST(SelftestUtilities, BitFieldsInBytes)
{
    u8 buffer[2] = {0xA5, 0x00};
    // 0xA5 is 1010 0101. Mask 0x30 picks bits 5 and 4, which are 10, and the result is shifted
    // down to 2.
    EXPECT_EQ(2u, bufferGetBit(buffer, 0, 0x30));
    EXPECT_EQ(1u, bufferGetBit(buffer, 0, 0x80));
    EXPECT_EQ(0xA5u, bufferGetBit(buffer, 0, 0xFF));
    // The value is shifted up to the mask's lowest bit and the other bits stay: 0xA5 without 0x30
    // is 0x85, and 1 placed at bit 4 makes it 0x95. Below, 5 under mask 0x0E becomes 0x0A.
    EXPECT_EQ(0u, bufferSetBit(buffer, 0, 0x30, 1));
    EXPECT_EQ(0x95u, buffer[0]);
    EXPECT_EQ(0u, bufferSetBit(buffer, 1, 0x0E, 5));
    EXPECT_EQ(0x0Au, buffer[1]);
    EXPECT_EQ(1u, bufferSetBit(buffer, 1, 0x00, 1));            // no field
    EXPECT_EQ(0u, bufferGetBit(buffer, 1, 0x00));
}

TEST(SelftestUtilities, CheckedPrintReportsACutText)
{
    // The size given to bist_snprintf does not count the terminator: size 5 keeps the five
    // characters "abc-d", so the buffer needs 6.
    char text[6];
    testing::internal::CaptureStdout();
    EXPECT_EQ(4u, bist_snprintf(0, "f.c", "fn", 7, text, 5, "%s", "abcd"));
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    EXPECT_STREQ("abcd", text);

    testing::internal::CaptureStdout();
    const u32 reported = bist_snprintf(0, "f.c", "fn", 7, text, 5, "%s-%s", "abc", "def");
    const std::string warning = testing::internal::GetCapturedStdout();
    EXPECT_STREQ("abc-d", text);
    EXPECT_EQ("[WARN] f.c(7) - fn: Detected crop in string operation '%s-%s' resulting in (5) 'abc-d'\n", warning);
    // After a cut that was reported, the return value is the length of the warning and not that of
    // the text.
    EXPECT_EQ(warning.size(), reported);

    testing::internal::CaptureStdout();
    // A first argument of 1 keeps the cut silent, and the return value is then the length kept, 5.
    EXPECT_EQ(5u, bist_snprintf(1, "f.c", "fn", 7, text, 5, "%s", "abcdefgh"));
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
}

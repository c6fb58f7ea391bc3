// The Internal, Box, Chip, Control, Temperature, USB and Version modules
// through the registry, on the simulated box.

#include "SimulatedDisplay.h"

#include "server/commands/cmd_common.h"
#include "server/main.h"
#include "server/main_client.h"
#include "server/main_parser.h"

#include "library/comms_pkt.h"
#include "library/osal_mem.h"

#include "server/hal/hal_hdmi.h"

#include "cdi/cdi_temperature.h"
#include "cdisim/AvOutputNodes.h"
#include "cdisim/NvramNode.h"
#include "cdisim/PowerNode.h"
#include "cdisim/TemperatureNode.h"
#include "cdisim/VersionNode.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "pavotest/ForkEndingWithTest.h"

using namespace selftest_test;

namespace {

// What a command gave back. A null response is stored as an empty string, so tests can't tell the
// two apart.
struct Answer {
    u32 result;
    std::string response;
};

class SmallCommands : public SimulatedDisplay
{
protected:
    void SetUp() override
    {
        SimulatedDisplay::SetUp();
        ASSERT_EQ(0u, MAIN_CLIENT_Init());
        ASSERT_EQ(0u, MAIN_PARSER_Init());
    }

    // Undoes the setup in reverse: the adapter, keys and screen go before the parser and client,
    // and the simulated devices under them go last. It runs after every test, including those that
    // never started the adapter or the screen.
    void TearDown() override
    {
        stopEcho();
        CMD_KEY_Term();
        MAIN_AVTerm(0);
        MAIN_PARSER_Term();
        MAIN_CLIENT_Term();
        SimulatedDisplay::TearDown();
    }

    // Sends one command through the parser as a client's packet would arrive. An empty payload is
    // passed as a null pointer, not as an empty string. The response is copied before its buffer
    // is freed, and nothing is kept between calls, so the restart test can call this from a second
    // thread.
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

    // Puts all the load in the first counter and the idle time in the fourth. The cpu0 line holds
    // different numbers, so a reader that took it for the total would give a wrong percentage.
    static void procStat(unsigned long long busy, unsigned long long idle)
    {
        writeBoxFile("/proc/stat", "cpu  " + std::to_string(busy) + " 0 0 " + std::to_string(idle) +
                                       " 0 0 0 0 0 0\ncpu0 1 2 3 4 5 6 7 8 9 10\n");
    }

    // The adapter with its plug at /dev/ttyUSB<n> of the box.
    void startEcho(unsigned n, const char* mode = "")
    {
        std::filesystem::create_directories(boxFile("/dev"));
        const std::string command = std::string(USB_ECHO_PATH) + " " + boxFile("/dev/ttyUSB" + std::to_string(n)) +
                                    " " + mode;
        int out[2];
        ASSERT_EQ(0, pipe(out));
        // The adapter runs as a child whose standard output is the pipe; its first output tells
        // that it is ready.
        mEcho = pavo_test::forkEndingWithTest();
        ASSERT_GE(mEcho, 0);
        if (mEcho == 0) {
            dup2(out[1], 1);
            // The shell's exec replaces the shell with the adapter, so mEcho is the adapter's own
            // process id and the later SIGTERM reaches it.
            execl("/bin/sh", "sh", "-c", ("exec " + command).c_str(), (char*)nullptr);
            // Reached only if the shell can't be started. _exit leaves at once, without running
            // the test program's exit handlers in the child.
            _exit(127);
        }
        // With the parent's copy of the write end closed, an adapter that dies early makes the
        // read return 0 and fail the test, where it would otherwise wait forever.
        close(out[1]);
        char line[16] = {0};
        ASSERT_GT(read(out[0], line, sizeof line - 1), 0);   // "ready"
        close(out[0]);
    }

    // Waits for the process to end, so a following startEcho begins with the old adapter gone.
    // Clearing mEcho makes a second call harmless, which matters because TearDown calls this
    // again.
    void stopEcho()
    {
        if (mEcho > 0) {
            kill(mEcho, SIGTERM);
            waitpid(mEcho, nullptr, 0);
            mEcho = 0;
        }
    }

    // Process id of the running adapter, or 0 for none.
    pid_t mEcho = 0;
};

// Payloads and text responses travel as upper-case hex: "5.0.3" becomes 352E302E33. The loop takes
// unsigned chars so that bytes from 0x80 up still give two digits.
std::string hexOf(const std::string& text)
{
    std::string hex;
    char digits[3];
    for (unsigned char c : text) {
        snprintf(digits, sizeof digits, "%02X", c);
        hex += digits;
    }
    return hex;
}

} // namespace

TEST_F(SmallCommands, CpuUsageIsTheLoadBetweenCallsAndKeepsItsValueOverAnEmptyInterval)
{
    // Responses are hex, so 30 % reads 1E and 90 % reads 5A. The second figure uses only the
    // differences: 390 - 300 busy and 710 - 700 idle give 90 of 100.
    procStat(300, 700);   // since the counters started: 30 %
    EXPECT_EQ((Answer{0, "1E"}).response, run(0x0820).response);
    procStat(390, 710);   // 90 busy, 10 idle since: 90 %
    EXPECT_EQ("5A", run(0x0820).response);
    // No tick between the calls: the last figure, not a division by zero.
    const Answer same = run(0x0820);
    EXPECT_EQ(0u, same.result);
    EXPECT_EQ("5A", same.response);
    // A total line with too few counters is an error, and the previous figure is not repeated.
    writeBoxFile("/proc/stat", "cpu  1 2\n");
    EXPECT_EQ(5u, run(0x0820).result);
}

// The second byte of the response tells whether the production marker exists. The third is 0
// without markers, 1 with usb and 2 with usb and nfs together.
TEST_F(SmallCommands, ControlCapBuildReadsTheMarkers)
{
    struct Case {
        std::vector<const char*> markers;
        const char* response;
    } cases[] = {
        {{}, "020000"},
        {{"production"}, "020100"},
        {{"usb"}, "020001"},
        {{"usb", "nfs", "production"}, "020102"},
    };
    for (const Case& c : cases) {
        // Markers of the previous row would otherwise count in this one.
        std::filesystem::remove_all(boxFile("/tmp/bistglobal"));
        for (const char* marker : c.markers)
            writeBoxFile(std::string("/tmp/bistglobal/") + marker, "");
        const Answer answer = run(0x1800);
        EXPECT_EQ(0u, answer.result);
        EXPECT_EQ(c.response, answer.response);
    }
}

TEST_F(SmallCommands, RefusedParametersAndFixedAnswers)
{
    // Payload numbers are hex, so chip "16" is 22. The rows for 0x1810 each spoil one of its three
    // bytes, run level, av and keys, and keep the other two valid, so each limit is tested on its
    // own.
    struct Case {
        u32 command;
        const char* payload;
        u32 result;
        const char* response;
    } cases[] = {
        {0x0210, "01", 6, ""},       // InternalSetCUIWait
        {0x0211, "04", 1, ""},       // no screen 4
        {0x0800, "", 0, ""},         // BoxCapAVS
        {0x1030, "16", 1, ""},       // no chip 22
        {0x1030, "04", 8, ""},       // no test for chip 4
        {0x1030, "01", 8, ""},
        {0x1030, "00", 0, ""},       // all: restrictions pass over
        {0x1810, "020000", 1, ""},   // run 2
        {0x1810, "010300", 1, ""},   // av 3
        {0x1810, "010002", 1, ""},   // keys 2
        {0x1834, "00", 6, ""},       // ControlMWPurgeCache
        {0x8400, "", 0, "01"},       // USBCapCount
    };
    for (const Case& c : cases) {
        const Answer answer = run(c.command, c.payload);
        EXPECT_EQ(c.result, answer.result) << std::hex << c.command << " " << c.payload;
        EXPECT_EQ(c.response, answer.response) << std::hex << c.command << " " << c.payload;
    }
    EXPECT_EQ(0u, MAIN_StopRequested());   // refused run levels stop nothing
}

TEST_F(SmallCommands, CloseBistAndRunLevelZeroEndTheServer)
{
    for (const char* how : {"close", "run level"}) {
        SCOPED_TRACE(how);
        // The stop request of the first round would still be set in the second. Restarting the
        // client clears it, and the assertion below makes sure of that before the command runs.
        MAIN_CLIENT_Term();
        ASSERT_EQ(0u, MAIN_CLIENT_Init());
        ASSERT_EQ(0u, MAIN_StopRequested());
        const Answer answer = std::string(how) == "close" ? run(0x0232) : run(0x1810, "000000");
        EXPECT_EQ(0u, answer.result);
        EXPECT_NE(0u, MAIN_StopRequested());
    }
}

TEST_F(SmallCommands, RunGuiStartsTheMenuProgramInTheBackground)
{
    writeBoxFile("/opt/bist/bin/selftest_gui", "#!/bin/sh\ntouch \"$(dirname \"$0\")/started\"\n");
    std::filesystem::permissions(boxFile("/opt/bist/bin/selftest_gui"), std::filesystem::perms::owner_all);
    EXPECT_EQ(0u, run(0x1831).result);
    EXPECT_TRUE(pavo_test::eventually([] { return std::filesystem::exists(boxFile("/opt/bist/bin/started")); }));
}

TEST_F(SmallCommands, SerialLoopbackOverTheAdapter)
{
    // No adapter at any of the four names.
    EXPECT_EQ(33792u, run(0x8430).result);

    // The adapter sits at the third name while the first two are absent, so the search has to go
    // on past missing ports.
    startEcho(2);
    EXPECT_EQ(0u, run(0x8430).result);
    // The tapline program's own port is not ours to test.
    writeBoxFile("/tmp/bistglobal/taplineDevice", "/dev/ttyUSB2\n");
    // With its only adapter reserved, the command answers as if none were plugged in.
    EXPECT_EQ(33792u, run(0x8430).result);
    // Has to come before the next startEcho, which overwrites mEcho and would lose track of this
    // process.
    stopEcho();

    // An answer that lost a byte is a receive failure, not a pass.
    std::filesystem::remove(boxFile("/tmp/bistglobal/taplineDevice"));
    startEcho(0, "short");
    EXPECT_EQ(33809u, run(0x8430).result);
}

TEST_F(SmallCommands, UsbMemoryTestWithoutAStickAnswersTheMountError)
{
    const u32 status = run(0x8431).result;
    // Either code counts as the failed mount. In both cases the marker for a mounted stick must
    // not be left behind.
    EXPECT_TRUE(status == 33792u || status == 272u) << status;
    EXPECT_FALSE(std::filesystem::exists(boxFile("/tmp/bistglobal/usbMounted")));
}

TEST_F(SmallCommands, BackgroundsShowTheBoxDetailsAndMessages)
{
    // The backgrounds need the screen up. The version files are written before the command because
    // the picture shows their contents; changing the numbers here means writing the reference
    // picture again.
    MAIN_AVInit(0);
    writeBoxFile("/dev/vaz/versioninformation", "ManufacturerID:700\nESN:123456789012\n");
    writeBoxFile("/tmp/bistglobal/clientVersionInfoBooted", "sw_minor_version:4660\n");
    ASSERT_EQ(0u, run(0x0211, "01").result);
    EXPECT_TRUE(matchesReference(1, "box_details_background.png"));
    ASSERT_EQ(0u, run(0x0211, "03").result);
    EXPECT_TRUE(matchesReference(1, "entering_diagnostics.png"));
}

TEST_F(SmallCommands, RunLevelOneBringsTheScreenUpAndAvZeroTakesItDown)
{
    auto* audio = sim().model<cdisim::AudioOutputNode>("avoutput0/audiooutput0");
    auto* spdif = sim().model<cdisim::SpdifNode>("digitaloutput0/spdifformatter0");
    // The three bytes are run level 1, then av and keys. For av, 0 takes the screen down, 1 brings
    // it up with sound and 2 brings it up muted.
    ASSERT_EQ(0u, run(0x1810, "010200").result);   // up, muted, keys off
    EXPECT_TRUE(allPixels(1, 0x122883));            // the server's background
    EXPECT_TRUE(audio->muted());
    EXPECT_TRUE(spdif->muted());
    ASSERT_EQ(0u, run(0x1810, "010101").result);   // already up: unmuted, keys on
    EXPECT_TRUE(allPixels(1, 0x122883));
    EXPECT_FALSE(audio->muted());
    EXPECT_FALSE(spdif->muted());
    ASSERT_EQ(0u, run(0x1810, "010000").result);   // down
    // Down twice is as good as once, and up again works.
    EXPECT_EQ(0u, run(0x1810, "010000").result);
    ASSERT_EQ(0u, run(0x1810, "010100").result);
    EXPECT_TRUE(allPixels(1, 0x122883));
    EXPECT_EQ(0u, MAIN_StopRequested());
}

TEST_F(SmallCommands, TemperaturesGoOutAsSignedBytes)
{
    auto* sensors = sim().model<cdisim::TemperatureNode>("temperaturesensors");
    // Bits and indexes don't run in the same order: 0x4 is index 0, 0x1 is index 2 and 0x10 is
    // index 5. The capability response has one byte for each of eight indexes, hence 01 at
    // positions 0, 2 and 5.
    sensors->setCaps(0x4 | 0x1 | 0x10);   // indexes 0, 2 and 5
    // The offset is 17: 12 - 17 = -5, which as a signed byte is FB, and 57 - 17 = 40, which is 28
    // in hex.
    sensors->setTemperature(0x1, 12);     // -5 degrees once the board's offset is off
    sensors->setTemperature(0x4, 57);
    EXPECT_EQ((Answer{0, "0100010000010000"}).response, run(0x7C00).response);

    // Three refusals are kept apart: an index this board lacks gives 259, one that no board has
    // gives 8, and 8 itself, past the last index 7, gives 1.
    struct Case {
        const char* payload;
        u32 result;
        const char* response;
    } cases[] = {
        {"", 0, "FB"},     // sensor 2 unless told
        {"02", 0, "FB"},
        {"00", 0, "28"},
        {"01", 259, ""},   // not on this board
        {"04", 8, ""},     // no board has it
        {"08", 1, ""},
    };
    for (const Case& c : cases) {
        const Answer answer = run(0x7C20, c.payload);
        EXPECT_EQ(c.result, answer.result) << c.payload;
        EXPECT_EQ(c.response, answer.response) << c.payload;
    }
}

// Each digit becomes a byte with its value, so '9' goes out as 09 and '0' as 00. A letter, a space
// or a missing digit refuses the whole number, with no partial response.
TEST_F(SmallCommands, ReceiverIdIsTwelveDecimalDigitsOrNothing)
{
    auto* version = sim().model<cdisim::VersionNode>("versioninformation");
    struct Case {
        const char* esn;
        u32 result;
        const char* response;
    } cases[] = {
        {"123456789012", 0, "010203040506070809000102"},
        {"12345678901A", 261, ""},   // not "character - '0'" garbage
        {"1234 6789012", 261, ""},
        {"12345", 261, ""},          // short
    };
    for (const Case& c : cases) {
        version->setText(std::string("ManufacturerID:700\nESN:") + c.esn + "\n");
        const Answer answer = run(0x8825);
        EXPECT_EQ(c.result, answer.result) << c.esn;
        EXPECT_EQ(c.response, answer.response) << c.esn;
    }
    // Without an ESN line the command must fail too, whatever code it uses.
    version->setText("ManufacturerID:700\n");
    EXPECT_NE(0u, run(0x8825).result);
}

TEST_F(SmallCommands, VersionsOfTheBoardDriversImageAndComponents)
{
    // The revision 1.4 is sent as two 16-bit halves, 0001 and 0004. The minor version is decimal
    // in the file and hex in the response: 4660 is 1234. Only the first line of VERSION.TXT
    // counts.
    sim().model<cdisim::VersionNode>("versioninformation")
        ->setText("ManufacturerID:700\nHardwareRevisionID:1.4\nDriverVersion:5.0.3\n");
    writeBoxFile("/tmp/bistglobal/clientVersionInfoBooted", "sw_minor_version:4660\nsw_build_id:" +
                                                                 std::string(90, 'b') + "\n");
    writeBoxFile("/opt/bist/VERSION.TXT", "8.18.3\nsecond line\n");
    EXPECT_EQ("00010004", run(0x8824).response);
    EXPECT_EQ(hexOf("5.0.3"), run(0x8829).response);
    EXPECT_EQ("00001234", run(0x8821).response);
    EXPECT_EQ(hexOf(std::string(79, 'b')), run(0x8822).response);   // cut to 79
    EXPECT_EQ(hexOf("8.18.3"), run(0x882E, hexOf("bist")).response);

    // The name picks a folder under /opt and nothing else.
    writeBoxFile("/etc/VERSION.TXT", "secret\n");
    for (const char* name : {"../etc", "..", "bist/../bist", "/etc", "a/b"}) {
        const Answer answer = run(0x882E, hexOf(name));
        EXPECT_EQ(1u, answer.result) << name;
        EXPECT_EQ("", answer.response) << name;
    }
    // A well-formed name without a folder passes the name check and fails on the file, with a
    // different code.
    EXPECT_EQ(9u, run(0x882E, hexOf("missing")).result);
}

TEST_F(SmallCommands, VersionTagsComeFromTheLogTheScriptWrites)
{
    // Environment variables pass to child processes, so this tells the script which box root to
    // work in. It is unset at the end to keep later tests from inheriting it.
    setenv("PAVO_BOX_ROOT", Tolvane::getBoxRoot().c_str(), 1);
    // The script is built into the server as bytes with a separate length, so the string is made
    // from both and does not depend on a terminating zero.
    writeBoxFile("/tmp/bistscripts/bist_globals.sh",
                 std::string(reinterpret_cast<const char*>(MAIN_GlobalsScript), MAIN_GlobalsScriptLength));
    sim().model<cdisim::VersionNode>("versioninformation")->setText("ManufacturerID:700\nModel:Q600\n");
    writeBoxFile("/opt/bist/VERSION.TXT", "8.18\n");
    const Answer tag = run(0x882C, hexOf("Model"));
    EXPECT_EQ(0u, tag.result);
    EXPECT_EQ(hexOf("Q600"), tag.response);
    EXPECT_EQ(257u, run(0x882C, hexOf("Nothing")).result);   // the tag reader's error
    // Unlike the single versions, the component list comes back as plain text and not as hex.
    const Answer components = run(0x882F);
    EXPECT_EQ("bist:8.18", components.response);
    unsetenv("PAVO_BOX_ROOT");
}

TEST_F(SmallCommands, CoreVoltageAndRestartOverTheBoxsNodes)
{
    auto* power = sim().model<cdisim::PowerNode>("power");
    // 1030 is 406 in hex, sent as eight digits. A value that is no number gives an error instead
    // of a zero voltage.
    power->setProperty("CoreVoltage", "1030");
    EXPECT_EQ((Answer{0, "00000406"}).response, run(0x0822).response);
    power->setProperty("CoreVoltage", "off");
    EXPECT_EQ(2048u, run(0x0822).result);

    // A restart the box does not carry out answers after five seconds.
    auto clock = std::make_unique<Tolvane::TestClock>();
    std::atomic<bool> done{false};
    auto reboot = std::async(std::launch::async, [&] {
        const u32 status = run(0x0830).result;
        done = true;
        return status;
    });
    auto* reset = sim().model<cdisim::ResetControlNode>("resetcontrol");
    // First the clock moves in small steps until the reset has reached the node exactly once; only
    // then is it moved on to the end of the wait.
    ASSERT_TRUE(pavo_test::eventually([&] {
        clock->advance(50);
        return reset->resets() == 1;
    }));
    ASSERT_TRUE(advanceUntil(*clock, done, 500));
    EXPECT_EQ(256u, reboot.get());
}

TEST_F(SmallCommands, ChipTestReadsTheTemperatureSensorsAndTheHdmiChip)
{
    auto* sensors = sim().model<cdisim::TemperatureNode>("temperaturesensors");
    // Again bits and indexes differ in order: 0x2 is chip 6, 0x1 is chip 7 and 0x8 is chip 8. Chip
    // 00 runs them all and passes here although the HDMI module is still down.
    sensors->setCaps(0x2 | 0x1 | 0x8);   // indexes 1, 2 and 3: chips 6, 7 and 8
    for (uint32_t bit : {0x2u, 0x1u, 0x8u})
        sensors->setTemperature(bit, 60);
    for (const char* chip : {"06", "07", "08", "00"})
        EXPECT_EQ(0u, run(0x1030, chip).result) << chip;

    // An injected failure is used up by the request it hits, so it is set again before each run.
    sim().failRequest("temperaturesensors", cdisim::Op::Ioctl, TEMPERATURE_SENSORS_GET_TEMPERATURE, EIO);
    EXPECT_EQ(4104u, run(0x1030, "07").result);
    sim().failRequest("temperaturesensors", cdisim::Op::Ioctl, TEMPERATURE_SENSORS_GET_TEMPERATURE, EIO);
    EXPECT_EQ(4104u, run(0x1030, "00").result);   // one failing chip keeps its code
    sim().failRequest("temperaturesensors", cdisim::Op::Ioctl, TEMPERATURE_SENSORS_GET_TEMPERATURE, EIO, 2);
    EXPECT_EQ(4096u, run(0x1030, "00").result);   // two: several chips

    // Sensors the board does not have are passed over.
    sensors->setCaps(0);
    EXPECT_EQ(259u, run(0x1030, "06").result);
    EXPECT_EQ(0u, run(0x1030, "00").result);

    EXPECT_EQ(10u, run(0x1030, "03").result);   // the HDMI module is not up
    // With the module up the chip test gets further and reports the chip's own error in place of
    // 10.
    MAIN_AVInit(0);
    EXPECT_EQ(HAL_HDMI_ERR_CHIP, run(0x1030, "03").result);   // no TV answers on its bus
}

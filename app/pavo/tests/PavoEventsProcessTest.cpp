// The client application's answers to other processes and to the box, as
// processes on the simulated box: events posted with brokerctl, HDMI
// unplugged and plugged with cdictl while a 1080-line stream plays through
// the media renderer, the RVU-TV check before a connection, the client
// information statuses and the log-level prompt on standard input.

#include "PavoProcess.h"

#include "EdidTestSupport.h"

#include <sys/stat.h>

#include <thread>

using namespace pavo_process;

namespace {

const char kHdmiNotice[] = "com.vexacom.OSDHDMIRequired";

class PavoEventsTest : public PavoProcessTest
{
protected:
    // Posts an event as another process of the box would.
    static bool post(const std::string& name, const std::string& value)
    {
        const std::string line = std::string(BROKERCTL_PATH) + " post '" + name + "' '" + value + "' >/dev/null 2>&1";
        return system(line.c_str()) == 0;
    }

    // A session with the remote-UI test server: pavo connected to it.
    void startSession(const std::vector<std::string>& watched, const std::vector<std::string>& options = {})
    {
        ASSERT_TRUE(mUiServer.start(mBox, "{}")) << mUiServer.log();
        startRvuServer(mUiServer.port());
        std::vector<std::string> names = {"Current Server Status"};
        names.insert(names.end(), watched.begin(), watched.end());
        watch(names);
        std::vector<std::string> argv = {"-l", "-e", "lo"};
        argv.insert(argv.end(), options.begin(), options.end());
        startPavo(argv);
        ASSERT_TRUE(mWatch.waitForLine("status Current Server Status=Connected", kWaitMs));
    }

    // The local-UI element's start (true) or end as the server hears of it.
    bool serverHears(const std::string& element, size_t* seen, int ms = kWaitMs)
    {
        return mUiServer.waitFor({"\"event\": \"received\"", "\"LocalUIEvent\"", element}, ms, nullptr, seen);
    }

    std::string marker() const { return mBox + "/media/storage/AttachHdmiOsd.LastDisplayTime"; }
};

} // namespace

// Keys from another process reach the key listeners as a press or a
// release; a ping is answered; the update notice starts in the local UI.
TEST_F(PavoEventsTest, EventsFromOtherProcessesReachTheirHandlers)
{
    startSession({});
    Child alive;
    ASSERT_TRUE(alive.start({BROKERCTL_PATH, "watch", "IPC Pavo Alive Event"}, mBox, mBox + "/alive.err", true));
    ASSERT_TRUE(alive.waitForLine("ready", kWaitMs));

    // The server hears the key as the box's own code of it, bit 16 set for a press.
    size_t seen = 0;
    unsigned long codes[2] = {0, 0};
    const char* values[2] = {"1409", "0409"};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(values[i]);
        ASSERT_TRUE(post("IPC Tapline Handle Key Event", values[i]));
        std::string line;
        ASSERT_TRUE(mUiServer.waitFor({"\"event\": \"received\"", "\"CDIKeyEvent\""}, kWaitMs, &line, &seen));
        const size_t at = line.find("[\"keyVal\", \"");
        ASSERT_NE(std::string::npos, at) << line;
        codes[i] = std::stoul(line.substr(at + 12), nullptr, 16);
    }
    EXPECT_EQ(0x10000ul, codes[0] & 0x10000ul) << std::hex << codes[0];
    EXPECT_EQ(0ul, codes[1] & 0x10000ul) << std::hex << codes[1];
    EXPECT_EQ(codes[0] & 0xFFFFul, codes[1]);
    EXPECT_NE(0ul, codes[1]);   // a key the box knows: the power key

    ASSERT_TRUE(post("IPC Ping Pavo Event", ""));
    EXPECT_TRUE(alive.waitForLine("event IPC Pavo Alive Event=", kWaitMs));

    ASSERT_TRUE(post("IPC Update Avaliable Event", ""));
    EXPECT_TRUE(serverHears("com.vexacom.OSDUpdateAvailable", &seen));
    EXPECT_TRUE(mPavo.waitFor(has("Displaying UpdateAvailable OSD"), nullptr, kWaitMs));
    EXPECT_EQ(-1, firstLine(mPavo.lines(), "Couldn't start local ui"));

    // The updater freeing a wireless manager it never took only says so.
    ASSERT_TRUE(post("IPC Wireless Free Event", ""));
    EXPECT_TRUE(mPavo.waitFor(has("Updater has shutdown it's wireless manager"), nullptr, kWaitMs));
    alive.kill(SIGTERM);
}

// The server's identity comes with the selection, the television's verdict
// never does (no HDMI sink, and the broker's stored verdict cleared): the
// check waits its 3 s, warns and shows nothing, and the connection goes on.
TEST_F(PavoEventsTest, RvuTvCheckWithoutAVerdictWaitsThreeSecondsAndShowsNothing)
{
    ASSERT_EQ(0, system((std::string(BROKERCTL_PATH) + " set 'RVUTV Status' ''").c_str()));
    startSession({});
    ASSERT_TRUE(mPavo.waitFor(has("RUI connection successful"), nullptr, kWaitMs));
    const std::vector<std::string>& lines = mPavo.lines();
    const int waiting = firstLine(lines, "Wait for up to 3 seconds for both RID and RVUTVSTATUS");
    const int warned = firstLine(lines, "Did not get both RID and RVUTVSTATUS within 3 seconds");
    ASSERT_GE(waiting, 0);
    EXPECT_GT(warned, waiting);
    EXPECT_LT(warned, firstLine(lines, "RUI connection successful"));
    EXPECT_GE(firstLine(lines, "Received SERVER_SERIAL_NUMBER [RVUTS-000001]"), 0);
    EXPECT_FALSE(std::filesystem::exists(mBox + "/media/storage/server_rid.dat"));
    EXPECT_EQ(-1, firstLine(lines, "Couldn't start local UI for RVU Detect"));
}

TEST_F(PavoEventsTest, WithoutRvuDetectionNothingIsSubscribedAndNoAttemptWaits)
{
    std::ofstream(mBox + "/platform.json") << "{\"getManufacturer\": \"Tester\", \"hasRvuDetect\": false}";
    startSession({});
    ASSERT_TRUE(mPavo.waitFor(has("RUI connection successful"), nullptr, kWaitMs));
    const std::vector<std::string>& lines = mPavo.lines();
    EXPECT_EQ(-1, firstLine(lines, "SERVER_SERIAL_NUMBER"));
    EXPECT_EQ(-1, firstLine(lines, "Wait for up to"));
    EXPECT_EQ(-1, firstLine(lines, "Before waiting"));
}

// The client information from the image record; the temperature follows the
// sensor within one refresh and the uptime grows.
TEST_F(PavoEventsTest, ClientInformationFromTheImageRecordAndTheSensors)
{
    std::filesystem::create_directories(mBox + "/boot");
    std::ofstream(mBox + "/boot/image.json")
        << "{\"majorVersion\": 3, \"minorVersion\": 31, \"buildDate\": \"2016:07:04-13:05\", \"buildId\": \"kz-4711\", "
           "\"lastDownload\": [3, 32, 2], \"bootedImage\": true}";
    watch({"Software:", "KZ date", "Software Download Count", "Boot image:", "Internal Temp:", "Client uptime"});
    startPavo({"-l", "-e", "lo"});
    EXPECT_TRUE(mWatch.waitForLine("status Software:=0x1f, Mon, 7/4/2016, 1:05p", kWaitMs));
    EXPECT_TRUE(mWatch.waitForLine("status KZ date=2016/07/04 13:05", kWaitMs));
    EXPECT_TRUE(mWatch.waitForLine("status Software Download Count=2", kWaitMs));
    EXPECT_TRUE(mWatch.waitForLine("status Boot image:=1", kWaitMs));
    std::string first;
    ASSERT_TRUE(mWatch.waitForPrefix("status Client uptime=", &first, kWaitMs));

    std::string out;
    for (const char* sensor : {"1", "2"})
        ASSERT_TRUE(cdictl(mBox, std::string("temp ") + sensor + " 323", out)) << out;
    // 50 degrees Celsius, within one refresh of 10 s (and some room for a slow machine).
    EXPECT_TRUE(mWatch.waitForLine("status Internal Temp:=122", 10000 + 5000));
    std::string later;
    ASSERT_TRUE(mWatch.waitFor([&](const std::string& line) {
        return line.rfind("status Client uptime=", 0) == 0 && line != first;
    }, &later, 2 * 10000 + 5000));
    EXPECT_GT(std::stol(later.substr(later.find('=') + 1)), std::stol(first.substr(first.find('=') + 1)));
}

// The prompt on pavo's standard input, once the modules it names are loaded.
TEST_F(PavoEventsTest, ThePromptThroughAPipe)
{
    startPavo({"-l", "-p", "-e", "lo"});
    ASSERT_TRUE(mPavo.waitFor(has("published "), nullptr, kWaitMs));
    for (const char* line : {"all off", "Demux.cpp off", "capture on", "RUI noise", "rui NOISE", "upnp noise",
                             "Demux.cpp warn", "end"})
        ASSERT_TRUE(mPavo.send(line));
    // "end" is the fourth refusal: every answer before it has been written.
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(mPavo.waitFor(has("Bad log level?"), nullptr, kWaitMs)) << i;
    const std::vector<std::string>& lines = mPavo.lines();
    std::string prompt;
    for (const std::string& line : lines)
        if (contains(line, "kzlogging > ") || contains(line, "Couldn't set logging"))
            prompt += line + "\n";
    // Answers only where a command is refused or names a file the process lacks.
    EXPECT_EQ(4, countLines(lines, "Bad log level?")) << prompt;
    EXPECT_EQ(1, countLines(lines, "Couldn't set logging for file: Functors.cpp")) << prompt;
    EXPECT_EQ(1, countLines(lines, "Couldn't set logging for file: AVTransport.cpp")) << prompt;
    EXPECT_EQ(2, countLines(lines, "Couldn't set logging for file:")) << prompt;
}

// The client application's answers to other processes and to the box, as
// processes on the simulated box: events posted with brokerctl, HDMI
// unplugged and plugged with cdictl while a 1080-line stream plays through
// the media renderer, the RVU-TV check before a connection, the client
// information statuses (from the image in the box's flash) and the log-level
// prompt on standard input; and the
// remote UI's picture after a notice, a local screen and a stream, held
// against the picture the demo server expects.

#include "PavoProcess.h"

#include "EdidTestSupport.h"

#include <tinyxml.h>

#include "SoapAnswer.h"

#include "cdi/cdi_sys.h"
#include "cdisim/Simulator.h"
#include "flashkeeper/FlashSim.h"
#include "kz/BoxPath.h"

#include <endian.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <zlib.h>

#include <map>
#include <sstream>
#include <thread>

using namespace pavo_process;

using publish_test::child;
using publish_test::text;
using publish_test::xmlEscaped;

namespace {

const char kHdmiNotice[] = "com.vexacom.OSDHDMIRequired";

class PavoEventsTest : public PavoProcessTest
{
protected:
    // Posts an event as another process of the box would.
    static bool post(const std::string& name, const std::string& value)
    {
        const std::string line = kBrokerctl + " post '" + name + "' '" + value + "' >/dev/null 2>&1";
        return system(line.c_str()) == 0;
    }

    // A session with the remote-UI test server: pavo connected to it.
    void startSession(const std::vector<std::string>& watched, const std::vector<std::string>& options = {},
                      const std::string& scenario = "{}")
    {
        ASSERT_TRUE(mUiServer.start(mBox, scenario)) << mUiServer.log();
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

    static std::string run(const std::string& line)
    {
        std::string out;
        FILE* pipe = popen((line + " 2>&1").c_str(), "r");
        if (!pipe)
            return out;
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, n);
        pclose(pipe);
        return out;
    }

    // The media renderer's AVTransport control URL from the descriptions pavo published.
    bool findRenderer()
    {
        for (const std::string& line : mPavo.lines()) {
            const size_t at = line.find("published ");
            const size_t port = line.find(" on port ");
            if (at == std::string::npos || port == std::string::npos)
                continue;
            const size_t path = line.find(" at ", at);
            mRendererBase = "http://127.0.0.1:" + line.substr(port + 9);
            TiXmlDocument description;
            description.Parse(run("curl -s --max-time 20 " + mRendererBase + line.substr(path + 4, port - path - 4))
                                  .c_str());
            const TiXmlElement* device = child(child(&description, "root"), "device");
            for (const TiXmlElement* s = child(child(device, "serviceList"), "service"); s;
                 s = s->NextSiblingElement("service"))
                if (text(child(s, "serviceType")) == kAVTransport)
                    mControlUrl = text(child(s, "controlURL"));
            if (!mControlUrl.empty())
                return true;
        }
        return false;
    }

    // One AVTransport action with curl; the answer's body.
    std::string avt(const std::string& action, const std::string& arguments = "")
    {
        const std::string body = "<?xml version=\"1.0\"?>\n<s:Envelope "
                                 "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                                 "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:" +
                                 action + " xmlns:u=\"" + kAVTransport + "\"><InstanceID>1</InstanceID>" +
                                 arguments + "</u:" + action + "></s:Body></s:Envelope>";
        std::ofstream(mBox + "/body.xml") << body;
        return run("curl -s --max-time 40 -H 'Content-Type: text/xml; charset=\"utf-8\"' -H 'SOAPACTION: \"" +
                   std::string(kAVTransport) + "#" + action + "\"' --data-binary @" + mBox + "/body.xml " +
                   mRendererBase + mControlUrl);
    }

    std::string served() const { return mBox + "/served"; }

    // main.ts in the served folder, made by ffmpeg from `input` (its options
    // before the codecs).
    bool makeStream(const std::string& input)
    {
        std::filesystem::create_directories(served());
        return system(("ffmpeg -v error -y " + input + " -c:v mpeg2video -b:v 1M -c:a ac3 -f mpegts " + served() +
                       "/main.ts").c_str()) == 0;
    }

    // The DLNA test server over the served folder; its port, empty when it
    // does not come up.
    std::string serveStreams(Child& dlna)
    {
        std::string ready;
        if (!dlna.start({"/usr/bin/python3", DLNA_TEST_SERVER, "--host", "127.0.0.1", "--root", served(), "--log",
                         mBox + "/requests.json"},
                        mBox, mBox + "/dlna.err", true) ||
            !dlna.waitFor(has("\"event\": \"ready\""), &ready, kWaitMs))
            return "";
        return std::to_string(std::atoi(ready.c_str() + ready.find("\"port\": ") + 8));
    }

    // The stream handed to the media renderer and played, as the server does it.
    void play(const std::string& uri, const std::string& protocolInfo)
    {
        const std::string didl =
            "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" "
            "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\">"
            "<item id=\"42\" parentID=\"0\" restricted=\"1\"><dc:title>Show</dc:title>"
            "<upnp:class>object.item.videoItem</upnp:class><res protocolInfo=\"" + protocolInfo + "\">" + uri +
            "</res></item></DIDL-Lite>";
        std::string answer = avt("SetAVTransportURI", "<CurrentURI>" + xmlEscaped(uri) +
                                                          "</CurrentURI><CurrentURIMetaData>" + xmlEscaped(didl) +
                                                          "</CurrentURIMetaData>");
        ASSERT_EQ(std::string::npos, answer.find("Fault")) << answer;
        answer = avt("Play", "<Speed>1</Speed>");
        ASSERT_EQ(std::string::npos, answer.find("Fault")) << answer;
    }

    // A started notice, or one that ended, as the server hears of it.
    bool serverHearsNotice(bool starting, size_t* seen)
    {
        return serverHearsElement(kHdmiNotice, starting, seen);
    }

    bool serverHearsElement(const std::string& element, bool starting, size_t* seen)
    {
        return mUiServer.waitFor({"\"event\": \"received\"", "\"LocalUIEvent\"", element,
                                  std::string("[\"starting\", \"") + (starting ? "1" : "0") + "\"]"},
                                 kWaitMs, nullptr, seen);
    }

    // The box's platform with members of the test's own.
    void platform(const std::string& members)
    {
        std::ofstream(mBox + "/platform.json")
            << "{\"getManufacturer\": \"Tester\", \"getTemperatureSensorAlarmTemp\": 367, " << members << "}";
    }

    // The first GetCompatibleUIs answered with that fault, the next ones as usual.
    void refuseFirstConnection(int code)
    {
        installAssets();
        withoutRvuTvCheck();
        ASSERT_TRUE(mUiServer.start(mBox, "{}")) << mUiServer.log();
        startRvuServer(mUiServer.port(), {"-s", "faults=[{\"action\": \"GetCompatibleUIs\", \"code\": " +
                                                    std::to_string(code) + ", \"times\": 1}]"});
        watch({"Current Server Status"});
        startPavo({"-l", "-e", "lo"});
    }

    void box(const std::string& command)
    {
        std::string out;
        ASSERT_TRUE(cdictl(mBox, command, out)) << command << ": " << out;
    }

    // The demo from the moment the server has answered the box's Hello, as
    // the run script starts it, for the 720 x 480 screen of a box without a
    // television.
    std::string demoScenario() const
    {
        return "{\"steps\": [\"open command 2\", \"demo 2 720 480 " + mBox + "/expected\"]}";
    }

    // The demo's frame drawn, as the server says.
    bool drawn(int frame)
    {
        return mUiServer.waitFor({"\"event\": \"drawn\"", "\"frame\": " + std::to_string(frame) + ","}, kWaitMs,
                                 nullptr, &mDrawnSeen);
    }

    bool key(const std::string& code, bool press)
    {
        std::string out;
        const bool ok = cdictl(mBox, "key userinputremote0 " + code + (press ? " press" : " release"), out);
        EXPECT_TRUE(ok) << out;
        return ok;
    }

    bool click(const std::string& code) { return key(code, true) && key(code, false); }

    // A command's round trip through pavo's dispatch thread, which is also
    // the local UI's: what that thread was doing before is done.
    void passLocalUIThread()
    {
        // A token of its own: the answer may be logged before the command.
        const std::string token = std::to_string(900000 + ++mSyncs);
        ASSERT_TRUE(mUiServer.run("send core GetOutputSettings commandToken=" + token));
        ASSERT_TRUE(
            mUiServer.waitFor({"\"event\": \"received\"", "\"Response\"", "[\"commandToken\", \"" + token + "\"]"}));
    }

    // The HD blender's picture against the demo's expected frame: the pixels
    // that differ (reported as failures when `report`).
    int pictureAgainst(int frame, const std::string& name, bool report = true)
    {
        std::string out;
        const std::string taken = mBox + "/" + name + ".png";
        EXPECT_TRUE(cdictl(mBox, "blenderdump 1 " + taken, out)) << out;
        return differences(taken, mBox + "/expected-" + std::to_string(frame) + ".png", report);
    }

    // The client application's assets as the box is installed with them:
    // the local screens are drawn as on the box.
    void installAssets()
    {
        std::error_code error;
        std::filesystem::create_directories(mBox + "/opt/pavo", error);
        std::filesystem::copy(PAVO_ASSETS, mBox + "/opt/pavo/share",
                              std::filesystem::copy_options::recursive |
                                  std::filesystem::copy_options::overwrite_existing,
                              error);
        ASSERT_FALSE(error) << error.message();
    }

    // The key words the box holds for the next process that opens the key
    // node, read as that process would: this one opens the node once and
    // lets it go.
    std::vector<uint32_t> heldKeys(const std::string& node)
    {
        std::vector<uint32_t> words;
        Tolvane::setBoxRoot(mBox);
        const int fd = cdi_open((mBox + node).c_str(), O_RDONLY | O_NONBLOCK);
        EXPECT_GE(fd, 0) << node;
        uint32_t word = 0;
        while (fd >= 0 && cdi_read(fd, &word, sizeof word) == static_cast<ssize_t>(sizeof word))
            words.push_back(word);
        if (fd >= 0)
            cdi_close(fd);
        // Without a root the simulator of this process ends its control
        // socket: no tool takes this process for one of the box's.
        Tolvane::setBoxRoot("");
        cdisim::Simulator::instance().reset();
        return words;
    }

    // No RVU-TV notice before the first connection.
    void withoutRvuTvCheck()
    {
        std::ofstream(mBox + "/platform.json")
            << "{\"getManufacturer\": \"Tester\", \"getTemperatureSensorAlarmTemp\": 367, \"hasRvuDetect\": false}";
    }

    static constexpr const char* kAVTransport = "urn:schemas-upnp-org:service:AVTransport:1";
    static constexpr const char* kSelect = "0xE001";
    static constexpr const char* kDown = "0xE101";
    std::string mRendererBase;
    std::string mControlUrl;
    size_t mDrawnSeen = 0;
    int mSyncs = 0;
};

} // namespace

// Keys from another process reach the key listeners as a press or a
// release; a ping is answered; the update notice starts in the local UI.
TEST_F(PavoEventsTest, EventsFromOtherProcessesReachTheirHandlers)
{
    startSession({});
    // The connecting screen keeps every key until the client loop closes it,
    // a moment after the connection.
    ASSERT_TRUE(mPavo.waitFor(has("Network Discovery has been popped"), nullptr, kWaitMs));
    Child alive;
    ASSERT_TRUE(alive.start({BROKERCTL_PATH, "--connect-wait", std::to_string(kWaitMs / 1000), "watch",
                             "IPC Pavo Alive Event"},
                            mBox, mBox + "/alive.err", true));
    ASSERT_TRUE(alive.waitForLine("ready", kWaitMs)) << alive.log();

    // The server hears the key as the box's own code of it, bit 16 set for a press.
    size_t seen = 0;
    unsigned long codes[2] = {0, 0};
    // Select: the local UI keeps the power key for itself.
    const char* values[2] = {"1402", "0402"};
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
    EXPECT_NE(0ul, codes[1]);   // a key the box knows: select

    ASSERT_TRUE(post("IPC Ping Pavo Event", ""));
    EXPECT_TRUE(alive.waitForLine("event IPC Pavo Alive Event=", kWaitMs));

    ASSERT_TRUE(post("IPC Update Avaliable Event", ""));
    EXPECT_TRUE(serverHears("org.rvualliance.OSDUpdateAvailable", &seen));
    EXPECT_TRUE(mPavo.waitFor(has("Displaying UpdateAvailable OSD"), nullptr, kWaitMs));
    EXPECT_EQ(-1, firstLine(mPavo.lines(), "Couldn't start local ui"));

    // The updater freeing a wireless manager it never took only says so.
    ASSERT_TRUE(post("IPC Wireless Free Event", ""));
    EXPECT_TRUE(mPavo.waitFor(has("Updater has shutdown it's wireless manager"), nullptr, kWaitMs));
    alive.kill(SIGTERM);
}

// The updater's offer, answered from its notice as the updater hears it:
// Down then Select declines; Select accepts in the viewer's language.
TEST_F(PavoEventsTest, TheUpdateOfferIsAnsweredFromItsNotice)
{
    installAssets();
    withoutRvuTvCheck();
    // The server sets the viewer's language on connection.
    ASSERT_TRUE(mUiServer.start(mBox, "{}")) << mUiServer.log();
    startRvuServer(mUiServer.port(), {"-s", "language=\"SPANISH\""});
    watch({"Current Server Status", "IPC Update Accepted Event", "IPC Update Declined Event"});
    startPavo({"-l", "-e", "lo"});
    ASSERT_TRUE(mWatch.waitForLine("status Current Server Status=Connected", kWaitMs));
    ASSERT_TRUE(mPavo.waitFor(has("Successfully updated language to [SPANISH]"), nullptr, kWaitMs));
    ASSERT_TRUE(mPavo.waitFor(has("Network Discovery has been popped"), nullptr, kWaitMs));
    const char kOffer[] = "org.rvualliance.OSDUpdateAvailable";

    size_t seen = 0;
    ASSERT_TRUE(post("IPC Update Avaliable Event", ""));
    ASSERT_TRUE(serverHearsElement(kOffer, true, &seen));
    ASSERT_TRUE(click(kDown));
    ASSERT_TRUE(click(kSelect));
    EXPECT_TRUE(mWatch.waitForLine("event IPC Update Declined Event=", kWaitMs));
    EXPECT_TRUE(serverHearsElement(kOffer, false, &seen));

    ASSERT_TRUE(post("IPC Update Avaliable Event", ""));
    ASSERT_TRUE(serverHearsElement(kOffer, true, &seen));
    ASSERT_TRUE(click(kSelect));
    EXPECT_TRUE(mWatch.waitForLine("event IPC Update Accepted Event=Common.Spanish", kWaitMs));
    EXPECT_TRUE(serverHearsElement(kOffer, false, &seen));
    EXPECT_TRUE(mPavo.waitFor(has("-- PERFORMING UPDATE --"), nullptr, kWaitMs));
}

// A server that refuses with 800 holds the client loop on its notice until
// the viewer closes it; any other fault shows nothing and the loop goes on.
TEST_F(PavoEventsTest, TooManyClientsHoldsTheClientLoopUntilItsNoticeCloses)
{
    refuseFirstConnection(800);
    ASSERT_TRUE(mPavo.waitFor(has("Pushing screen: [OSDTooManyClientsActive]"), nullptr, kWaitMs));
    // Only a bound on a failure: a loop that did not wait would be
    // connected at once, the fault being spent.
    EXPECT_FALSE(mWatch.waitForLine("status Current Server Status=Connected", 3000));
    ASSERT_TRUE(click(kSelect));
    EXPECT_TRUE(mWatch.waitForLine("status Current Server Status=Connected", kWaitMs));
}

TEST_F(PavoEventsTest, AnotherServerFaultShowsNothing)
{
    refuseFirstConnection(801);
    EXPECT_TRUE(mPavo.waitFor(has("Detected UPnP error [801], but there's no OSD to handle it"), nullptr, kWaitMs));
    EXPECT_TRUE(mWatch.waitForLine("status Current Server Status=Connected", kWaitMs));
    EXPECT_EQ(-1, firstLine(mPavo.lines(), "Pushing screen: [OSDTooManyClientsActive]"));
}

// On the step clock: the alarm's notice, a second alarm still delivered
// while low power waits, and low power 20 s on, which ends pavo with 1.
TEST_F(PavoEventsTest, ATemperatureAlarmShowsItsNoticeAndLowPowerFollows)
{
    installAssets();
    // The sensor's alarm event rather than its thresholds.
    platform("\"hasRvuDetect\": false, \"forceTempAlarmMonitoring\": true");
    watch({"IPC Enter Low Power Event", "IPC Pavo Alive Event"});
    startPavo({"-l", "-e", "lo"});
    ASSERT_TRUE(mWatch.waitForLine("event IPC Pavo Alive Event=", kWaitMs));
    box("step on");
    box("tempevent 1");
    ASSERT_TRUE(mPavo.waitFor(has("Pushing screen: [OSDTempExceeded]"), nullptr, kWaitMs));
    // The notice's first picture fades in on the box's clock; the wait for
    // low power begins once it is up.
    box("advance 100");
    ASSERT_TRUE(mPavo.waitFor(has("Temperature notice up"), nullptr, kWaitMs));
    box("tempevent 1");
    // The first one's line came before the push: this is the second.
    ASSERT_TRUE(mPavo.waitFor(has("Temperature Exceeded OSD starting."), nullptr, kWaitMs));
    EXPECT_EQ(-1, firstLine(mPavo.lines(), "Temperature Exceeded OSD timed out, entering low power"));
    box("advance 24000");
    EXPECT_TRUE(mWatch.waitForLine("event IPC Enter Low Power Event=", kWaitMs));
    const int status = waitForExit(mPavo);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_EQ(1, countLines(mPavo.lines(), "Temperature Exceeded OSD timed out, entering low power"));
}

// The warning threshold only shows the notice; a pushed refresh shows its
// notice and closes it 15 s after the apply.
TEST_F(PavoEventsTest, TheWarningShowsANoticeAloneAndARefreshNoticeClosesAfterItsTime)
{
    installAssets();
    withoutRvuTvCheck();
    // Connected, so that no search screen comes back over the notices.
    startSession({"IPC Enter Low Power Event", "IPC Pavo Alive Event", "Settings Refresh Completed Event"});
    ASSERT_TRUE(mPavo.waitFor(has("Network Discovery has been popped"), nullptr, kWaitMs));
    box("step on");
    // Sensor 0x1: its warning threshold is bit 1.
    box("tempevent 2");
    ASSERT_TRUE(mPavo.waitFor(has("Pushing screen: [OSDTempExceeded]"), nullptr, kWaitMs));
    box("advance 30000");

    ASSERT_TRUE(post("Settings Refresh Started Event", ""));
    ASSERT_TRUE(mPavo.waitFor(has("Pushing screen: [SettingRefresh]"), nullptr, kWaitMs));
    ASSERT_TRUE(post("Settings Refresh Apply Event", ""));
    ASSERT_TRUE(mWatch.waitForLine("event Settings Refresh Completed Event=", kWaitMs));
    box("advance 100");
    ASSERT_TRUE(mPavo.waitFor(has("SettingRefresh: closing in 15000 ms"), nullptr, kWaitMs));
    box("advance 15000");
    EXPECT_TRUE(mPavo.waitFor(has("SettingRefresh: settings applied 15000 ms ago, closing"), nullptr, kWaitMs));

    // Still running, and no low power was asked for.
    ASSERT_TRUE(post("IPC Ping Pavo Event", ""));
    EXPECT_TRUE(mWatch.waitForLine("event IPC Pavo Alive Event=", kWaitMs));
    EXPECT_EQ(-1, firstLine(mWatch.lines(), "event IPC Enter Low Power Event="));
    EXPECT_EQ(-1, firstLine(mPavo.lines(), "Temperature Exceeded OSD timed out, entering low power"));
}

// The server's identity comes with the selection, the television's verdict
// never does (no HDMI sink, and the broker's stored verdict cleared): the
// check waits its 3 s, warns and shows nothing, and the connection goes on.
TEST_F(PavoEventsTest, RvuTvCheckWithoutAVerdictWaitsThreeSecondsAndShowsNothing)
{
    ASSERT_EQ(0, system((kBrokerctl + " set 'RVUTV Status' ''").c_str()));
    startSession({});
    ASSERT_TRUE(mPavo.waitFor(has("RUI connection successful"), nullptr, kWaitMs));
    const std::string serial = "Received SERVER_SERIAL_NUMBER [RVUTS-000001]";
    if (firstLine(mPavo.lines(), serial) < 0) {
        EXPECT_TRUE(mPavo.waitFor(has(serial), nullptr, kWaitMs));
    }
    const std::vector<std::string>& lines = mPavo.lines();
    std::string told;   // what the check said, for a failure's message
    for (const std::string& line : lines)
        if (contains(line, "RvuTvDetection") || contains(line, "RUI connection"))
            told += line + "\n";
    const int waiting = firstLine(lines, "Wait for up to 3 seconds for both RID and RVUTVSTATUS");
    const int warned = firstLine(lines, "Did not get both RID and RVUTVSTATUS within 3 seconds");
    ASSERT_GE(waiting, 0) << told;
    EXPECT_GT(warned, waiting) << told;
    EXPECT_LT(warned, firstLine(lines, "RUI connection successful")) << told;
    EXPECT_FALSE(std::filesystem::exists(mBox + "/media/storage/server_rid.dat"));
    EXPECT_EQ(-1, firstLine(lines, "Couldn't start local UI for RVU Detect")) << told;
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

// The box booted slot 1, whose image header says version 3.31 of 4 July
// 2016; the boot-variable block counts two downloads of 3.32.
static void seedBootedImage(const std::string& box)
{
    ASSERT_TRUE(flashkeeper::FlashSim::format(box, {{"kz_boot_vars", 0x10000}, {"image1", 0x10000}}));
    std::ofstream(box + "/proc/cmdline") << "console=ttyS0,115200 image=1\n";
    auto word = [](uint8_t* at, uint32_t value, bool bigEndian) {
        const uint32_t stored = bigEndian ? htobe32(value) : htole32(value);
        memcpy(at, &stored, 4);
    };
    uint8_t header[412] = {};
    word(header, 4, true);
    word(header + 4, 412, true);
    memcpy(header + 20, "2016:07:04-13:05", 16);
    memcpy(header + 340, "kz-4711", 7);
    word(header + 404, 3, true);
    word(header + 408, 31, true);
    std::fstream(flashkeeper::FlashSim::partitionFile(box, "image1"), std::ios::binary | std::ios::in | std::ios::out)
        .write(reinterpret_cast<const char*>(header), sizeof header);
    uint8_t block[36] = {};
    const uint32_t fields[8] = {0x56789ABF, 36, 1, 0, 0, 3, 32, 2};
    for (int i = 0; i < 8; ++i)
        word(block + 4 * i, fields[i], false);
    word(block + 32, static_cast<uint32_t>(crc32(0L, block, 32)), false);
    std::fstream(flashkeeper::FlashSim::partitionFile(box, "kz_boot_vars"),
                 std::ios::binary | std::ios::in | std::ios::out)
        .write(reinterpret_cast<const char*>(block), sizeof block);
}

// The client information from the booted image in the flash; the
// temperature follows the sensor within one refresh and the uptime grows.
TEST_F(PavoEventsTest, ClientInformationFromTheBootedImageAndTheSensors)
{
    seedBootedImage(mBox);
    watch({"Software:", "KZ date", "Software Download Count", "Boot image:", "Internal Temp:", "Client uptime"});
    startPavo({"-l", "-e", "lo"});
    EXPECT_TRUE(mWatch.waitForLine("status Software:=0x1f, Mon, 7/4/2016, 1:05p", kWaitMs));
    EXPECT_TRUE(mWatch.waitForLine("status KZ date=2016/07/04 13:05", kWaitMs));
    EXPECT_TRUE(mWatch.waitForLine("status Software Download Count=2", kWaitMs));
    EXPECT_TRUE(mWatch.waitForLine("status Boot image:=1", kWaitMs));
    std::string first;
    ASSERT_TRUE(mWatch.waitForPrefix("status Client uptime=", &first, kWaitMs));
    // Posted before the uptime: the fresh box's sensors read a room's warmth
    // of 40 degrees Celsius, not a failure.
    EXPECT_GE(firstLine(mWatch.lines(), "status Internal Temp:=104"), 0);
    EXPECT_EQ(-1, firstLine(mPavo.lines(), "Couldn't get temperature"));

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

// A refresh the diagnostics side pushes reaches the local UI, which applies
// it and reports it done.
TEST_F(PavoEventsTest, APushedSettingsRefreshIsAppliedAndReported)
{
    watch({"Settings Refresh Completed Event", "IPC Pavo Alive Event"});
    startPavo({"-l", "-e", "lo"});
    // Posted once the local UI and its providers have subscribed.
    ASSERT_TRUE(mWatch.waitForLine("event IPC Pavo Alive Event=", kWaitMs));
    ASSERT_TRUE(post("Settings Refresh Started Event", ""));
    ASSERT_TRUE(post("Settings Refresh Apply Event", ""));
    EXPECT_TRUE(mWatch.waitForLine("event Settings Refresh Completed Event=", kWaitMs));
    EXPECT_TRUE(mPavo.waitFor(has("Beginning KDX setting refresh"), nullptr, kWaitMs));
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

// While a 1080-line progressive stream plays through the renderer, taking
// the HDMI cable out starts the HDMI-required notice and writes its marker;
// within 14 days of the marker it is not shown again; plugging back removes
// it. The output's resolution is posted as a name/value list.
TEST_F(PavoEventsTest, HdmiUnpluggedDuringA1080pStreamShowsTheNoticeAtMostEvery14Days)
{
    if (!makeStream("-f lavfi -i color=c=teal:size=1920x1080:rate=25 -f lavfi -i sine=frequency=440 -t 30 -g 25"))
        PAVO_MISSING_PREREQUISITE("ffmpeg could not make the 1080-line stream");
    const std::string pid = run("ffprobe -v error -select_streams v:0 -show_entries stream=id -of csv=p=0 " +
                                served() + "/main.ts");
    const std::string audioPid = run("ffprobe -v error -select_streams a:0 -show_entries stream=id -of csv=p=0 " +
                                     served() + "/main.ts");
    Child dlna;
    const std::string dlnaPort = serveStreams(dlna);
    ASSERT_FALSE(dlnaPort.empty());

    startSession({"HDMI Plug", "Video Resolution"});
    ASSERT_TRUE(mPavo.waitFor(has("RUI connection successful"), nullptr, kWaitMs));
    ASSERT_TRUE(findRenderer()) << "no AVTransport among the published devices";

    // A television on the cable before the stream starts: no notice yet.
    const std::string tv = mBox + "/tv.bin";
    const edidtest::Bytes edid = edidtest::hdmiSink({0x10, 0x04});
    std::ofstream(tv, std::ios::binary).write(reinterpret_cast<const char*>(edid.data()), edid.size());
    std::string out;
    ASSERT_TRUE(cdictl(mBox, "hdmiplug " + tv, out)) << out;
    ASSERT_TRUE(mWatch.waitForLine("status HDMI Plug=Common.True", kWaitMs));

    const std::string uri = "http://127.0.0.1:" + dlnaPort + "/main.ts";
    const std::string protocolInfo = "http-get:*:video/mpeg:DLNA.ORG_PN=MPEG_TS_HD_NA_ISO;RVUALLIANCE.ORG_VPID=" +
                                     std::to_string(std::strtoul(pid.c_str(), nullptr, 0)) + ";RVUALLIANCE.ORG_APID=" +
                                     std::to_string(std::strtoul(audioPid.c_str(), nullptr, 0)) + ";DLNA.ORG_OP=10";
    play(uri, protocolInfo);

    // The decoder has the stream: the resolution is posted as a name/value list.
    std::string resolution;
    ASSERT_TRUE(mWatch.waitFor([](const std::string& line) {
        return line.rfind("status Video Resolution=Resolution=", 0) == 0 && contains(line, ";FrameRate=");
    }, &resolution, kWaitMs));
    unsigned value = 0, rate = 0;
    char end = 0;
    EXPECT_EQ(2, sscanf(resolution.c_str(), "status Video Resolution=Resolution=%u;FrameRate=%u%c", &value, &rate,
                        &end)) << resolution;

    size_t seen = 0;
    ASSERT_TRUE(cdictl(mBox, "hdmiunplug", out)) << out;
    ASSERT_TRUE(mWatch.waitForLine("status HDMI Plug=Common.False", kWaitMs));
    ASSERT_TRUE(serverHearsNotice(true, &seen));
    struct stat info;
    ASSERT_EQ(0, stat(marker().c_str(), &info));
    EXPECT_EQ(4, info.st_size);
    EXPECT_LE(std::abs(static_cast<long>(time(nullptr) - info.st_mtime)), 60);

    ASSERT_TRUE(cdictl(mBox, "hdmiplug " + tv, out)) << out;
    ASSERT_TRUE(mWatch.waitForLine("status HDMI Plug=Common.True", kWaitMs));
    ASSERT_TRUE(serverHearsNotice(false, &seen));

    // Shown a day ago: not again. A key sent afterwards marks where the
    // server would have heard of it.
    ASSERT_EQ(0, system(("touch -d '1 day ago' " + marker()).c_str()));
    ASSERT_TRUE(cdictl(mBox, "hdmiunplug", out)) << out;
    ASSERT_TRUE(mWatch.waitForLine("status HDMI Plug=Common.False", kWaitMs));
    ASSERT_TRUE(mPavo.waitFor(has("returning true"), nullptr, kWaitMs));
    ASSERT_TRUE(post("IPC Tapline Handle Key Event", "1402"));
    std::string keyLine;
    size_t afterKey = seen;
    ASSERT_TRUE(mUiServer.waitFor({"\"event\": \"received\"", "\"CDIKeyEvent\""}, kWaitMs, &keyLine, &afterKey));
    size_t probe = seen;
    EXPECT_FALSE(mUiServer.waitFor({"\"LocalUIEvent\"", kHdmiNotice}, 0, nullptr, &probe) && probe <= afterKey);
    ASSERT_TRUE(cdictl(mBox, "hdmiplug " + tv, out)) << out;
    ASSERT_TRUE(mWatch.waitForLine("status HDMI Plug=Common.True", kWaitMs));

    // Fifteen days on, the notice is due again.
    ASSERT_EQ(0, system(("touch -d '15 days ago' " + marker()).c_str()));
    seen = afterKey;
    ASSERT_TRUE(cdictl(mBox, "hdmiunplug", out)) << out;
    ASSERT_TRUE(serverHearsNotice(true, &seen));
    ASSERT_EQ(0, stat(marker().c_str(), &info));
    EXPECT_LE(std::abs(static_cast<long>(time(nullptr) - info.st_mtime)), 60);
    dlna.kill(SIGTERM);
}

// An H265 stream at a 4K resolution on a television that says it is not a
// 4K set asks for the 4K notice once the video streams; a new stream takes
// it back. With "4K TV connected" still empty nothing is asked.
TEST_F(PavoEventsTest, FourKContentOnANon4KTelevisionIsPostedAndANewStreamClearsIt)
{
    watch({"4K Content on NON-4K TV OSD"});
    startPavo({"-l", "-e", "lo"});
    ASSERT_TRUE(mPavo.waitFor(has("starting client loop"), nullptr, kWaitMs));
    auto set = [](const std::string& key, const std::string& value) {
        return system((kBrokerctl + " set '" + key + "' '" + value + "'").c_str()) == 0;
    };
    ASSERT_TRUE(set("Stream Type", "H265"));
    ASSERT_TRUE(set("Video Resolution", "Resolution=64;FrameRate=3"));
    ASSERT_TRUE(set("4K TV connected", ""));
    ASSERT_TRUE(post("Video Streaming Event", ""));
    // A ping's answer comes from the same thread after the streaming event:
    // once it is seen, the streaming event has been handled.
    Child alive;
    ASSERT_TRUE(alive.start({BROKERCTL_PATH, "--connect-wait", std::to_string(kWaitMs / 1000), "watch",
                             "IPC Pavo Alive Event"},
                            mBox, mBox + "/alive.err", true));
    ASSERT_TRUE(alive.waitForLine("ready", kWaitMs)) << alive.log();
    ASSERT_TRUE(post("IPC Ping Pavo Event", ""));
    ASSERT_TRUE(alive.waitForLine("event IPC Pavo Alive Event=", kWaitMs));

    ASSERT_TRUE(set("4K TV connected", "Common.False"));
    ASSERT_TRUE(post("Video Streaming Event", ""));
    ASSERT_TRUE(mWatch.waitForLine("status 4K Content on NON-4K TV OSD=Common.True", kWaitMs));
    ASSERT_TRUE(post("New Stream Event", ""));
    ASSERT_TRUE(mWatch.waitForLine("status 4K Content on NON-4K TV OSD=Common.False", kWaitMs));
    // Before the television was known, nothing was asked.
    EXPECT_EQ(1, countLines(mWatch.lines(), "=Common.True"));
    alive.kill(SIGTERM);
}

// Standby from the television: the first sends CEC standby and closes the
// application for low power; a second sends no CEC standby. The television's
// record of the bus outlives the box's process, which ends after standby.
TEST_F(PavoEventsTest, TwoStandbyEventsSendCecStandbyOnce)
{
    startPavo({"-l", "-e", "lo"});
    ASSERT_TRUE(mPavo.waitFor(has("starting client loop"), nullptr, kWaitMs));
    const std::string tv = mBox + "/tv.bin";
    const edidtest::Bytes edid = edidtest::hdmiSink({0x10, 0x04});
    std::ofstream(tv, std::ios::binary).write(reinterpret_cast<const char*>(edid.data()), edid.size());
    std::string out;
    ASSERT_TRUE(cdictl(mBox, "hdmiplug " + tv, out)) << out;
    ASSERT_TRUE(cdictl(mBox, "ceclog clear", out)) << out;
    ASSERT_TRUE(post("Enter Standby Event", ""));
    ASSERT_TRUE(post("Enter Standby Event", ""));
    ASSERT_TRUE(mPavo.waitFor(has("LocalUI: standby, closing for low power"), nullptr, kWaitMs));
    // Its own end, through the whole shutdown: a sanitizer's report there
    // would end it otherwise.
    const int status = waitForExit(mPavo);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::ifstream frames(mBox + "/capture/cec.log");
    ASSERT_TRUE(frames.is_open());
    std::string frame, all;
    int standby = 0;
    while (std::getline(frames, frame)) {
        all += frame + "\n";
        if (frame.size() >= 3 && frame.compare(frame.size() - 3, 3, " 36") == 0)
            ++standby;
    }
    EXPECT_EQ(1, standby) << all;
}

// Power pressed again while the application ends for low power, after its
// local UI stopped taking keys: nobody listens for a wake key at the updater
// yet. The way down is held (the digital output's close) while the key is
// pressed, so the application still reads the remote: it keeps the key, and
// once it has asked for low power it asks to leave it again. A press that
// comes only after the application has let the remote go (a machine too
// slow to press within the hold) is not lost either: the box holds it for
// its next reader, the updater's standby, and the application asks nothing.
TEST_F(PavoEventsTest, PowerWhileTheApplicationEndsForLowPowerIsPassedOn)
{
    startSession({"IPC Enter Low Power Event", "IPC Command Exit Low Power Event"});
    std::string out;
    ASSERT_TRUE(cdictl(mBox, "delay digitaloutput0/spdifformatter0 close any 8000 1", out)) << out;
    ASSERT_TRUE(cdictl(mBox, "key userinputremote0 0xE000 press", out)) << out;
    ASSERT_TRUE(cdictl(mBox, "key userinputremote0 0xE000 release", out)) << out;
    ASSERT_TRUE(mPavo.waitFor(has("LocalUI: shut down"), nullptr, kWaitMs));
    ASSERT_TRUE(cdictl(mBox, "key userinputremote0 0xE000 press", out)) << out;
    ASSERT_TRUE(cdictl(mBox, "key userinputremote0 0xE000 release", out)) << out;

    const int status = waitForExit(mPavo);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(1, countLines(mPavo.lines(), "Power Key pressed. Entering Standby."));
    ASSERT_TRUE(mWatch.waitForLine("event IPC Enter Low Power Event=", kWaitMs));
    const bool kept = firstLine(mPavo.lines(), "while pavo ends for low power: the box comes back") >= 0;
    if (!kept) {
        // What the updater's standby finds as it opens the remote.
        const std::vector<uint32_t> held = heldKeys("/dev/vaz/userinputremote0");
        ASSERT_FALSE(held.empty()) << "the second press reached nobody";
        EXPECT_EQ(0x1E000u, held.front());
        EXPECT_EQ(-1, firstLine(mPavo.lines(), "asking the updater to leave it"));
        return;
    }
    ASSERT_TRUE(mWatch.waitForLine("event IPC Command Exit Low Power Event=", kWaitMs));
    const std::vector<std::string>& seen = mWatch.lines();
    EXPECT_LT(firstLine(seen, "event IPC Enter Low Power Event="),
              firstLine(seen, "event IPC Command Exit Low Power Event="));
    EXPECT_EQ(1, countLines(seen, "event IPC Enter Low Power Event="));
    EXPECT_EQ(1, countLines(seen, "event IPC Command Exit Low Power Event="));
}

// A client killed while it hibernated is started again minutes later, and
// the box hands it the Power the user pressed meanwhile as it opens the
// remote, long before the local UI listens. That Power is obeyed: the box
// does not stay in the hibernation its marker asks for, the marker goes and
// the client goes on to its server.
TEST_F(PavoEventsTest, APowerPressedWhileAHibernatingClientWasDownWakesItsNextStart)
{
    const std::string storage = mBox + "/media/storage";
    std::filesystem::create_directories(storage);
    std::ofstream(storage + "/settings3.txt") << "PowerSaving.Enabled=PowerSaving.Enabled.Off\n";
    std::ofstream(storage + "/hibernate").close();
    box("key userinputremote0 0xE000 press");
    box("key userinputremote0 0xE000 release");

    startSession({});
    EXPECT_FALSE(std::filesystem::exists(storage + "/hibernate"));
    ASSERT_TRUE(mPavo.waitFor(has("Starting network discovery (before client loop)"), nullptr, kWaitMs));
    const std::vector<std::string> lines = mPavo.lines();
    EXPECT_GE(firstLine(lines, "Key 1033 pressed before the local UI listens: the box comes back"), 0);
    // Asleep, if at all, only until the kept key was handed on.
    int entered = -1, exited = -1;
    for (int i = 0; i < static_cast<int>(lines.size()); ++i) {
        if (lines[i].find("Entering hibernation mode") != std::string::npos)
            entered = i;
        if (lines[i].find("Exiting hibernation mode") != std::string::npos)
            exited = i;
    }
    EXPECT_LT(entered, exited);
    EXPECT_EQ(-1, firstLine(lines, "Power Key pressed. Entering Standby."));
}

// A new server on a first run: the RVU-TV notice waits for the user. Once it
// is dismissed the box connects, the demo draws its first frame behind the
// connecting screen, and that frame is on the picture once the local UI has
// given the screen back, without another key.
TEST_F(PavoEventsTest, TheFirstFrameShowsOnceTheRvuTvNoticeIsDismissed)
{
    installAssets();
    ASSERT_EQ(0, system((kBrokerctl + " set 'RVUTV Status' 'Common.No'").c_str()));
    ASSERT_TRUE(mUiServer.start(mBox, demoScenario())) << mUiServer.log();
    startRvuServer(mUiServer.port());
    startPavo({"-l", "-e", "lo"});
    ASSERT_TRUE(mPavo.waitFor(has("Pushing screen: [RVUTVDetected]"), nullptr, kWaitMs));
    ASSERT_TRUE(click(kSelect));
    ASSERT_TRUE(drawn(0));
    ASSERT_TRUE(mPavo.waitFor(has("erase previous LUI screen"), nullptr, kWaitMs));
    passLocalUIThread();
    EXPECT_EQ(0, pictureAgainst(0, "dismissed"));
}

// The installer information, opened by holding Select over the remote UI and
// closed by its OK, takes nothing of the server's picture with it.
TEST_F(PavoEventsTest, AClosedLocalScreenLeavesTheRemoteUIsPicture)
{
    installAssets();
    withoutRvuTvCheck();
    startSession({}, {}, demoScenario());
    ASSERT_TRUE(mPavo.waitFor(has("Network Discovery has been popped"), nullptr, kWaitMs));   // it keeps every key
    ASSERT_TRUE(drawn(0));
    passLocalUIThread();
    ASSERT_EQ(0, pictureAgainst(0, "before"));

    ASSERT_TRUE(key(kSelect, true));
    ASSERT_TRUE(mPavo.waitFor(has("Pushing screen: [InstallerInfo]"), nullptr, kWaitMs));
    ASSERT_TRUE(key(kSelect, false));
    passLocalUIThread();
    EXPECT_NE(0, pictureAgainst(0, "covered", false)) << "the installer information is not on the picture";

    // Down to OK, which closes it.
    ASSERT_TRUE(click(kDown));
    ASSERT_TRUE(click(kSelect));
    ASSERT_TRUE(mPavo.waitFor(has("erase previous LUI screen"), nullptr, kWaitMs));
    passLocalUIThread();
    EXPECT_EQ(0, pictureAgainst(0, "closed"));
}

// The first stream of a run changes the output's frame rate, which the box
// applies again with the resolution it has: the graphics plane is set up
// anew and the server is told. The demo draws its frame again, as a server
// does, and the picture is the server's while the stream plays and after it
// ends.
TEST_F(PavoEventsTest, TheRemoteUIsPictureOutlivesTheFirstStream)
{
    // ffmpeg's first programme: video on PID 256, audio on 257.
    if (!makeStream("-f lavfi -i color=c=teal:size=720x480:rate=30000/1001 -f lavfi -i sine=frequency=440 -t 4 -g 15"))
        PAVO_MISSING_PREREQUISITE("ffmpeg could not make the stream");
    Child dlna;
    const std::string dlnaPort = serveStreams(dlna);
    ASSERT_FALSE(dlnaPort.empty());

    withoutRvuTvCheck();
    startSession({}, {}, demoScenario());
    ASSERT_TRUE(mPavo.waitFor(has("RUI connection successful"), nullptr, kWaitMs));
    // The connecting screen covers the picture until the client loop closes it.
    ASSERT_TRUE(mPavo.waitFor(has("Network Discovery has been popped"), nullptr, kWaitMs));
    ASSERT_TRUE(drawn(0));
    ASSERT_TRUE(findRenderer()) << "no AVTransport among the published devices";

    const std::string uri = "http://127.0.0.1:" + dlnaPort + "/main.ts";
    const std::string protocolInfo = "http-get:*:video/mpeg:DLNA.ORG_PN=MPEG_TS_SD_NA_ISO;RVUALLIANCE.ORG_VPID=256;"
                                     "RVUALLIANCE.ORG_APID=257;DLNA.ORG_OP=10";
    play(uri, protocolInfo);

    ASSERT_TRUE(mUiServer.waitFor({"\"event\": \"received\"", "\"OutputSettingsChanged\""}));
    ASSERT_TRUE(drawn(1));
    passLocalUIThread();
    EXPECT_EQ(0, pictureAgainst(1, "playing"));

    ASSERT_TRUE(mPavo.waitFor(has("Media state is now [Stopped]"), nullptr, kWaitMs));
    passLocalUIThread();
    EXPECT_EQ(0, pictureAgainst(1, "ended"));
    dlna.kill(SIGTERM);
}

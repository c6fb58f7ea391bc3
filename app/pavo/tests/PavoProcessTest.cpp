// The client application as a process on the simulated box, in a network
// namespace of the test's own (the broker's ports and SSDP are fixed): the
// broker, the RVU test server, the remote-UI test server with its demo UI
// and pavo itself run as real processes; the screen is read with cdictl and
// keys are pressed with it, statuses and events are followed with brokerctl.

#include "LuiRun.h"
#include "PavoProcess.h"

#include "pavotest/BoxAssets.h"

using namespace pavo_process;

TEST_F(PavoProcessTest, VersionBeforeStartAndAnEmptyInterfaceIsRefused)
{
    startPavo({"-v", "-l", "-e", ""});
    ASSERT_TRUE(mPavo.waitFor(has("UPnP Controller init complete, starting client loop"), nullptr, kWaitMs));
    const std::vector<std::string>& lines = mPavo.lines();
    const int version = firstLine(lines, "version: RELEASE");
    ASSERT_GE(version, 0);
    EXPECT_LT(version, firstLine(lines, "pavo started"));
    EXPECT_EQ(0, lines[version].find("version: RELEASE"));
    EXPECT_NE(std::string::npos, broker_harness::readFile(mBox + "/pavo.err").find("Invalid Network Interface String"));
    // Started all the same, on the platform's own interfaces.
    EXPECT_GE(firstLine(lines, "Identifying client as"), 0);
}

TEST_F(PavoProcessTest, WithoutTheRenderingModuleStartUpEndsAt255)
{
    // A copy of the program with no module folder beside it.
    const std::string bin = mBox + "/bin";
    std::filesystem::create_directories(bin);
    std::filesystem::copy_file(PAVO_PATH, bin + "/pavo");
    std::filesystem::permissions(bin + "/pavo", std::filesystem::perms::owner_all);
    startPavo({"-l"}, bin + "/pavo");
    const int status = waitForExit(mPavo);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(255, WEXITSTATUS(status));
    const std::vector<std::string>& lines = mPavo.lines();
    EXPECT_EQ(1, countLines(lines, "Failed to load rendering library"));
    EXPECT_EQ(-1, firstLine(lines, "Rendering started"));
    EXPECT_GE(firstLine(lines, "exiting pavo"), 0);
}

TEST_F(PavoProcessTest, OneTouchStandbyAsksForLowPowerWithAndWithoutTheUpdater)
{
    for (bool updater : {true, false}) {
        SCOPED_TRACE(updater ? "with the updater" : "without");
        if (updater)
            startResponder();
        else
            mResponder.kill(SIGTERM);
        Child pavo;
        ASSERT_TRUE(pavo.start({PAVO_PATH, "-l", "--one-touch-standby"}, mBox, mBox + "/pavo.err", true));
        const int status = waitForExit(pavo);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(255, WEXITSTATUS(status));
        const std::vector<std::string>& lines = pavo.lines();
        const int answer = firstLine(lines, updater ? "Enter Low Power Response received successfully"
                                                    : "Timed out waiting for Enter Low Power Response");
        ASSERT_GE(answer, 0);
        EXPECT_GT(firstLine(lines, "exiting pavo"), answer);
        EXPECT_EQ(-1, firstLine(lines, "Upnp startup"));   // nothing after the standby started
        // One shut-down: one low-power request, one end.
        EXPECT_EQ(1, countLines(lines, "exiting pavo"));
        EXPECT_EQ(1, countLines(lines, "Enter Low Power Response received successfully") +
                         countLines(lines, "Timed out waiting for Enter Low Power Response"));
        if (updater) {
            EXPECT_TRUE(mResponder.waitForLine("answered IPC Enter Low Power Event", kWaitMs));
        }
    }
}

TEST_F(PavoProcessTest, ASessionShowsTheServersScreenTakesKeysAndReconnects)
{
    // A box without a battery clock: its clock reads 1970 until the server's time.
    std::ofstream(mBox + "/rtc") << "0\n";
    ASSERT_TRUE(mUiServer.start(mBox, "{}")) << mUiServer.log();
    startRvuServer(mUiServer.port());
    watch({"Current Server Status", "Server Found Status", "IPC Server Select Event", "IPC Server Disconnect Event",
           "Initial Updated System Time Event"});
    startPavo({"-l", "-e", "lo"});

    ASSERT_TRUE(mWatch.waitForLine("status Server Found Status=Common.True", kWaitMs));
    ASSERT_TRUE(mWatch.waitForLine("status Current Server Status=Connected", kWaitMs));
    const Clock::time_point connected = Clock::now();
    ASSERT_TRUE(mWatch.waitForLine(std::string("event IPC Server Select Event=") + kUdn, kWaitMs));
    EXPECT_GE(msSince(connected), 7000);   // posted with a 9 s delay once connected
    // The only server on the network is taken without showing the list.
    ASSERT_TRUE(mPavo.waitFor(has("Received server choice"), nullptr, kWaitMs));
    EXPECT_EQ(-1, firstLine(mPavo.lines(), "Attempting to display"));
    EXPECT_GE(firstLine(mWatch.lines(), "event Initial Updated System Time Event="), 0);

    // The demo draws for the screen as the box has it: the plane's size.
    std::string out;
    ASSERT_TRUE(cdictl(mBox, "blenderdump 1 " + mBox + "/before.png", out)) << out;
    PngImage before;
    std::string why;
    ASSERT_TRUE(readPng(mBox + "/before.png", before, why)) << why;
    ASSERT_TRUE(mUiServer.run("open command 2"));
    ASSERT_TRUE(mUiServer.run("demo 2 " + std::to_string(before.width) + " " + std::to_string(before.height) + " " +
                              mBox + "/expected"));
    size_t seen = 0;
    ASSERT_TRUE(mUiServer.waitFor({"\"event\": \"drawn\"", "\"frame\": 0"}, kWaitMs, nullptr, &seen));
    ASSERT_TRUE(cdictl(mBox, "blenderdump 1 " + mBox + "/screen-0.png", out)) << out;
    EXPECT_EQ(0, differences(mBox + "/screen-0.png", mBox + "/expected-0.png"));

    ASSERT_TRUE(cdictl(mBox, "key userinputremote0 0xE103 press", out)) << out;
    EXPECT_TRUE(mUiServer.waitFor({"\"event\": \"received\"", "\"CDIKeyEvent\"", "[\"keyVal\", \"1E103\"]"}));
    ASSERT_TRUE(mUiServer.waitFor({"\"event\": \"drawn\"", "\"frame\": 1", "\"selected\": 1"}, kWaitMs, nullptr,
                                  &seen));
    ASSERT_TRUE(cdictl(mBox, "blenderdump 1 " + mBox + "/screen-1.png", out)) << out;
    EXPECT_EQ(0, differences(mBox + "/screen-1.png", mBox + "/expected-1.png"));

    // The server ends the session: the box says so and connects again.
    ASSERT_TRUE(mUiServer.run("close core"));
    ASSERT_TRUE(mWatch.waitForLine("event IPC Server Disconnect Event=", kWaitMs));
    ASSERT_TRUE(mWatch.waitForLine("status Current Server Status=Connected", kWaitMs));
}

TEST_F(PavoProcessTest, NothingListeningGivesTwentyOneAttemptsASecondApart)
{
    // A port of the loopback that nobody listens on, and a server whose
    // clock is wrong by decades: its time is not taken.
    startRvuServer(9, {"-s", "current_time=\"1000\""});
    startPavo({"-l", "-e", "lo"});
    const std::string failed = "Failed to connect to server after 21 attempts. Last error was [RUI Connection Failed]";
    ASSERT_TRUE(mPavo.waitFor(has("couldn't form RUI connection to [127.0.0.1:9]"), nullptr, kWaitMs));
    const Clock::time_point first = Clock::now();
    ASSERT_TRUE(mPavo.waitFor(has(failed), nullptr, 4 * kWaitMs));
    // Twenty pauses of a second lie between the first and the last attempt.
    EXPECT_GE(msSince(first), 19000);
    const std::vector<std::string>& lines = mPavo.lines();
    EXPECT_EQ(21, countLines(lines, "couldn't form RUI connection to [127.0.0.1:9]"));
    EXPECT_EQ(1, countLines(lines, "Retrying server connection. 19 attempts remain."));
    EXPECT_EQ(1, countLines(lines, "Retrying server connection. 1 attempts remain."));
    EXPECT_EQ(19, countLines(lines, "attempts remain."));
    const int last = firstLine(lines, "Retrying server connection. Last attempt...");
    ASSERT_GE(last, 0);
    EXPECT_LT(last, firstLine(lines, failed));
    EXPECT_EQ(21, countLines(lines, "Server time [1000] is before this program was built"));
    EXPECT_EQ(-1, firstLine(lines, "Setting system time"));
}

// Without the remote-UI module there is nothing to connect with: each turn
// reports it and pauses, and the process stays up.
TEST_F(PavoProcessTest, WithoutTheRemoteUIModuleEachTurnReportsAndPauses)
{
    const std::string bin = mBox + "/bin";
    const std::string lib = mBox + "/lib";
    std::filesystem::create_directories(bin);
    std::filesystem::create_directories(lib);
    std::filesystem::copy_file(PAVO_PATH, bin + "/pavo");
    std::filesystem::permissions(bin + "/pavo", std::filesystem::perms::owner_all);
    for (const auto& entry : std::filesystem::directory_iterator(MODULE_DIR))
        if (entry.path().filename() != "libpavo_rui.so")
            std::filesystem::create_symlink(entry.path(), lib + "/" + entry.path().filename().string());
    startPavo({"-l", "-e", "lo"}, bin + "/pavo");
    const std::string missing = "No RUIManager service";
    ASSERT_TRUE(mPavo.waitFor(has(missing), nullptr, kWaitMs));
    const Clock::time_point first = Clock::now();
    ASSERT_TRUE(mPavo.waitFor(has(missing), nullptr, kWaitMs));
    ASSERT_TRUE(mPavo.waitFor(has(missing), nullptr, kWaitMs));
    EXPECT_GE(msSince(first), 1500);   // two pauses of a second between three turns
    EXPECT_TRUE(mPavo.running());
    EXPECT_EQ(-1, firstLine(mPavo.lines(), "Waiting for server selection"));
}

// The handlers hand their notices to the broker before the process ends:
// SIGUSR2 asks the updater for low power and exits 1; SIGSEGV and SIGABRT
// leave a tracked parameter and end the process by the signal itself.
TEST_F(PavoProcessTest, SignalsLeaveTheirNoticeWithTheBrokerBeforeTheEnd)
{
    struct Case { int signal; const char* notice; };
    const Case cases[] = {
        {SIGUSR2, "event IPC Enter Low Power Event="},
        {SIGSEGV, "event KDX Tracked Parameter Event=Pavo Segfault"},
        {SIGABRT, "event KDX Tracked Parameter Event=Pavo Abort"},
    };
    startResponder();
    watch({"IPC Enter Low Power Event", "KDX Tracked Parameter Event"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.signal);
        Child pavo;
        ASSERT_TRUE(pavo.start({PAVO_PATH, "-l", "-e", "lo"}, mBox, mBox + "/pavo.err", true));
        ASSERT_TRUE(pavo.waitFor(has("starting client loop"), nullptr, kWaitMs));
        // Its output stays open: a closed pipe would end it first.
        ::kill(pavo.pid(), c.signal);
        const int status = waitForExit(pavo);
        EXPECT_TRUE(mWatch.waitForLine(c.notice, kWaitMs));
        if (c.signal == SIGUSR2) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
            EXPECT_TRUE(mResponder.waitForLine("answered IPC Enter Low Power Event", kWaitMs));
        } else {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
        }
        if (HasFailure()) {
            std::cerr << "pavo's lines:\n";
            for (const std::string& line : pavo.lines())
                std::cerr << line << "\n";
            std::cerr << "watch:\n";
            for (const std::string& line : mWatch.lines())
                std::cerr << line << "\n";
            return;
        }
    }
}

TEST_F(PavoProcessTest, AFactoryResetAtStartForgetsTheServerAndClearsTheDownloadCount)
{
    const std::string storage = mBox + "/media/storage";
    std::filesystem::create_directories(storage);
    for (const char* file : {"server_rid.dat", "defaultserver"})
        std::ofstream(storage + "/" + file) << "from before\n";
    startResponder();
    startPavo({"-l", "-e", "lo", "--reset-to-factory-defaults"});
    ASSERT_TRUE(mPavo.waitFor(has("starting client loop"), nullptr, kWaitMs));
    EXPECT_TRUE(mResponder.waitForLine("answered IPC Clear Download Count Event", kWaitMs));

    const std::vector<std::string>& lines = mPavo.lines();
    // The reset comes once every provider is registered; the count is
    // cleared after the application has told it is alive.
    const int reset = firstLine(lines, "resetting to factory defaults");
    ASSERT_GE(reset, 0);
    EXPECT_LT(firstLine(lines, "Starting local UI"), reset);
    const int clearing = firstLine(lines, "Clearing download count");
    EXPECT_LT(reset, clearing);
    EXPECT_LT(firstLine(lines, "Made all local UIs"), clearing);
    EXPECT_LT(clearing, firstLine(lines, "Clearing StatusManager values for SW download count"));
    EXPECT_FALSE(std::filesystem::exists(storage + "/server_rid.dat"));
    EXPECT_FALSE(std::filesystem::exists(storage + "/defaultserver"));
}

// The box's own screens take their texts from the language of the settings:
// the notice of a first meeting with a server looks as the local UI draws it
// with the English texts.
TEST_F(PavoProcessTest, TheRvuTvNoticeShowsItsEnglishText)
{
    const std::string reference = mBox + "/notice-english.png";
    int code = -1;
    const std::string out = lui_run_test::luiRun(
        "status RVUTV Status=Common.No; start com.vexacom.rvu.Detect; dump " + reference, code);
    ASSERT_EQ(0, code) << out;
    PngImage expected;
    std::string why;
    ASSERT_TRUE(readPng(reference, expected, why)) << why;

    ASSERT_TRUE(pavo_test::installBoxAssets(mBox + "/opt/pavo/share"));
    ASSERT_TRUE(mUiServer.start(mBox, "{}")) << mUiServer.log();
    startRvuServer(mUiServer.port());
    startPavo({"-l", "-e", "lo"});
    ASSERT_TRUE(mPavo.waitFor(has("got RVUTVSTATUS [Common.No]"), nullptr, kWaitMs));
    ASSERT_TRUE(mPavo.waitFor(has("Pushing screen: [RVUTVDetected]"), nullptr, kWaitMs));
    // The screen is drawn on the local UI's thread after it is pushed.
    const std::string screen = mBox + "/notice.png";
    bool same = false;
    for (const Clock::time_point start = Clock::now(); !same && msSince(start) < kWaitMs;) {
        std::string answer;
        PngImage actual;
        ASSERT_TRUE(cdictl(mBox, "blenderdump 1 " + screen, answer)) << answer;
        same = readPng(screen, actual, why) && actual.width == expected.width &&
               actual.height == expected.height && actual.pixels == expected.pixels;
        if (!same)
            usleep(100000);
    }
    if (!same) {
        EXPECT_EQ(0, differences(screen, reference));
    }
    EXPECT_EQ(-1, firstLine(mPavo.lines(), "LanguageManager not yet initialized"));
}

// A Wi-Fi box without a network holds its client loop in the survey; the
// survey, finding the network up, closes itself and the loop goes on.
TEST_F(PavoProcessTest, OnWifiWithoutANetworkTheSurveyComesBeforeTheClientLoop)
{
    std::ofstream(mBox + "/platform.json")
        << "{\"getManufacturer\": \"Tester\", \"getTemperatureSensorAlarmTemp\": 367, \"hasWifi\": true}";
    ASSERT_TRUE(pavo_test::installBoxAssets(mBox + "/opt/pavo/share"));
    ASSERT_EQ(0, system((kBrokerctl + " set 'Primary SSID' ''").c_str()));
    startPavo({"-l", "-e", "lo"});
    ASSERT_TRUE(mPavo.waitFor(has("Bring up wifi setup"), nullptr, kWaitMs));
    ASSERT_TRUE(mPavo.waitFor(has("Pushing screen: [WirelessTNQSurveyMode]"), nullptr, kWaitMs));
    ASSERT_TRUE(mPavo.waitFor(has("CONNECTED, exiting to live TV"), nullptr, kWaitMs));
    ASSERT_TRUE(mPavo.waitFor(has("Calling handle ServerSession"), nullptr, kWaitMs));
    const std::vector<std::string>& lines = mPavo.lines();
    EXPECT_LT(firstLine(lines, "Pushing screen: [WirelessTNQSurveyMode]"), firstLine(lines, "site survey closed"));
    EXPECT_LT(firstLine(lines, "site survey closed"), firstLine(lines, "Calling handle ServerSession"));
    EXPECT_EQ(-1, firstLine(lines, "Couldn't start local UI for WIFI"));
}

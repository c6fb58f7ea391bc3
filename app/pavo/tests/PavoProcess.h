#pragma once

// The fixture of the client application's process tests: pavo as a process
// on the simulated box, in a network namespace of the test's own (the
// broker's ports and SSDP are fixed), beside the broker, the RVU test server,
// the remote-UI test server with its demo UI, and brokerctl.

#include "BrokerHarness.h"
#include "PngFile.h"
#include "RuiTestPeers.h"

#include "pavotest/Prerequisite.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>


namespace pavo_process {

using broker_harness::Child;
using broker_harness::Clock;
using broker_harness::msSince;

inline constexpr int kWaitMs = 60000;
// brokerctl as the tests run it: on a loaded machine the broker may take
// longer than a user's second to take a connection.
inline const std::string kBrokerctl =
    std::string(BROKERCTL_PATH) + " --connect-wait " + std::to_string(kWaitMs / 1000);
inline constexpr char kUdn[] = "uuid:5c3e0f1a-0b7e-4d2c-9a61-7f00000000aa";

inline bool contains(const std::string& line, const std::string& part)
{
    return line.find(part) != std::string::npos;
}

inline std::function<bool(const std::string&)> has(const std::string& part)
{
    return [part](const std::string& line) { return contains(line, part); };
}

inline int countLines(const std::vector<std::string>& lines, const std::string& part)
{
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), has(part)));
}

// Index of the first line that holds `part`; -1 when none does.
inline int firstLine(const std::vector<std::string>& lines, const std::string& part)
{
    for (size_t i = 0; i < lines.size(); ++i)
        if (contains(lines[i], part))
            return static_cast<int>(i);
    return -1;
}

inline bool cdictl(const std::string& root, const std::string& arguments, std::string& out)
{
    const std::string line = std::string(CDICTL_PATH) + " --root " + root + " " + arguments + " 2>&1";
    FILE* pipe = popen(line.c_str(), "r");
    if (!pipe)
        return false;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe))
        out += buffer;
    return pclose(pipe) == 0;
}

// Pixels whose colour differs, the first few reported as failures unless
// the difference is what the caller looks for.
inline int differences(const std::string& actualPath, const std::string& expectedPath, bool report = true)
{
    PngImage actual, expected;
    std::string why;
    EXPECT_TRUE(readPng(actualPath, actual, why)) << why;
    EXPECT_TRUE(readPng(expectedPath, expected, why)) << why;
    EXPECT_EQ(expected.width, actual.width);
    EXPECT_EQ(expected.height, actual.height);
    if (expected.width != actual.width || expected.height != actual.height)
        return -1;
    int wrong = 0;
    for (uint32_t y = 0; y < actual.height; ++y)
        for (uint32_t x = 0; x < actual.width; ++x) {
            const uint8_t* a = actual.at(x, y);
            const uint8_t* e = expected.at(x, y);
            if ((a[0] != e[0] || a[1] != e[1] || a[2] != e[2]) && ++wrong <= 5 && report)
                ADD_FAILURE() << "pixel " << x << "," << y;
        }
    return wrong;
}

class PavoProcessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string why;
        if (!broker_harness::enterOwnNetwork(why))
            PAVO_MISSING_PREREQUISITE("no network namespace: " + why);
        // SSDP's multicast goes over the loopback, the only interface here.
        if (system("ip link set lo multicast on && ip route add 224.0.0.0/4 dev lo") != 0)
            PAVO_MISSING_PREREQUISITE("no multicast route on the loopback (iproute2)");
        if (system("/usr/bin/python3 -c 'import gi' 2>/dev/null") != 0)
            PAVO_MISSING_PREREQUISITE("python3-gi for the RVU test server");
        mBox = mRoot.path();
        std::ofstream(mBox + "/platform.json")
            << "{\"getManufacturer\": \"Tester\", \"getTemperatureSensorAlarmTemp\": 367}";
        // The descriptions of the connecting screen and the notices, which
        // the client loop waits on; the other assets only where a test
        // installs them, so that no other screen stops a session.
        std::error_code error;
        std::filesystem::create_directories(mBox + "/opt/pavo/share/json", error);
        for (const char* document : {"NetworkDiscoveryProvider.json", "OSDProvider.json"}) {
            std::filesystem::copy(std::string(PAVO_ASSETS) + "/json/" + document, mBox + "/opt/pavo/share/json/",
                                  std::filesystem::copy_options::overwrite_existing, error);
            ASSERT_FALSE(error) << document << ": " << error.message();
        }
        mBroker.reset(new broker_harness::Broker(mBox));
        ASSERT_TRUE(mBroker->start());
    }

    void TearDown() override
    {
        if (HasFailure()) {
            std::cerr << "pavo's standard error:\n" << broker_harness::readFile(mBox + "/pavo.err");
            std::cerr << "pavo's last lines:\n";
            const std::vector<std::string>& lines = mPavo.lines();
            for (size_t i = lines.size() > 60 ? lines.size() - 60 : 0; i < lines.size(); ++i)
                std::cerr << lines[i] << "\n";
        }
        mPavo.kill(SIGTERM);
        mWatch.kill(SIGTERM);
        mResponder.kill(SIGTERM);
        mRvuServer.kill(SIGTERM);
        mUiServer.stop();
        if (mBroker)
            mBroker->stop();
    }

    // Prints the named events and statuses as the broker passes them on.
    void watch(const std::vector<std::string>& names)
    {
        std::vector<std::string> argv = {BROKERCTL_PATH, "--connect-wait", std::to_string(kWaitMs / 1000), "watch"};
        argv.insert(argv.end(), names.begin(), names.end());
        ASSERT_TRUE(mWatch.start(argv, mBox, mBox + "/watch.err", true));
        ASSERT_TRUE(mWatch.waitForLine("ready", kWaitMs)) << mWatch.log();
    }

    void startResponder()
    {
        ASSERT_TRUE(mResponder.start({BROKERCTL_PATH, "--connect-wait", std::to_string(kWaitMs / 1000), "responder"},
                                     mBox, mBox + "/responder.err", true));
        ASSERT_TRUE(mResponder.waitForLine("ready", kWaitMs)) << mResponder.log();
    }

    // The RVU server whose one remote UI is at `uiPort` on the loopback.
    void startRvuServer(int uiPort, const std::vector<std::string>& more = {})
    {
        const std::string uis = "uis=[{\"uiID\": \"1\", \"name\": \"demo\", \"protocol\": \"RVU-RUI\", "
                                "\"uri\": \"rvu://{host}:" + std::to_string(uiPort) + "/\"}]";
        std::vector<std::string> argv = {"/usr/bin/python3", RVU_TEST_SERVER, "-i", "lo", "-n", "Den", "-u", kUdn,
                                         "-s", uis};
        argv.insert(argv.end(), more.begin(), more.end());
        ASSERT_TRUE(mRvuServer.start(argv, mBox, mBox + "/rvu.err", true));
        ASSERT_TRUE(mRvuServer.waitFor(has("\"event\": \"ready\""), nullptr, kWaitMs)) << mRvuServer.log();
    }

    void startPavo(const std::vector<std::string>& options, const std::string& program = PAVO_PATH)
    {
        // The box's network manager, which is not part of the simulated
        // box, would report the network up; the server search waits for it.
        const std::string up = kBrokerctl + " set 'Network Connectivity' 'Network Connected'";
        ASSERT_EQ(0, system(up.c_str()));
        std::vector<std::string> argv = {program};
        argv.insert(argv.end(), options.begin(), options.end());
        ASSERT_TRUE(mPavo.start(argv, mBox, mBox + "/pavo.err", true));
    }

    // Waits for the process to end by itself; its wait status.
    int waitForExit(Child& child)
    {
        // The child ends by itself: reading to the end of its output
        // shows that, then kill() only reaps it.
        child.waitFor([](const std::string&) { return false; }, nullptr, kWaitMs);
        return child.kill(0);
    }

    broker_harness::TempRoot mRoot;
    std::string mBox;
    std::unique_ptr<broker_harness::Broker> mBroker;
    Child mPavo;
    Child mWatch;
    Child mResponder;
    Child mRvuServer;
    rui_test::TestServer mUiServer;
};

} // namespace pavo_process

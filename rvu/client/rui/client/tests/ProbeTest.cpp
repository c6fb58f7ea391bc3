// The probe's session with the test server's demo UI, in a network
// namespace of this test's own, driven from outside as a developer would:
// the screen that cdictl dumps is the picture the server expects, and a key
// that cdictl injects reaches the server, which moves its highlight.

#include "PngFile.h"
#include "RuiTestPeers.h"

#include "BrokerHarness.h"
#include "pavotest/Prerequisite.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

// Runs cdictl on the box; its output on failure.
bool cdictl(const std::string& root, const std::string& arguments, std::string& out)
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

// The pixels that differ in colour, the first few reported.
int differences(const std::string& actualPath, const std::string& expectedPath)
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
            if ((a[0] != e[0] || a[1] != e[1] || a[2] != e[2]) && ++wrong <= 5)
                ADD_FAILURE() << "pixel " << x << "," << y << ": " << int(a[0]) << "," << int(a[1]) << ","
                              << int(a[2]) << " instead of " << int(e[0]) << "," << int(e[1]) << "," << int(e[2]);
        }
    return wrong;
}

class ProbeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string why;
        if (!broker_harness::enterOwnNetwork(why))
            PAVO_MISSING_PREREQUISITE("no network namespace: " + why);
        mBox = mRoot.path();
        std::ofstream(mBox + "/platform.json")
            << "{\"getManufacturer\": \"Tester\", \"getTemperatureSensorAlarmTemp\": 367}";
        ASSERT_TRUE(mServer.start(mBox, "{}"));
    }

    void TearDown() override
    {
        if (HasFailure())
            std::cerr << "server log:\n" << mServer.log();
        mServer.stop();
        if (mProbe > 0) {
            // The server's end ends the session and the probe exits by
            // itself; after a failure it may still be connecting.
            const bool failed = HasFailure();
            if (failed)
                kill(mProbe, SIGTERM);
            int status = 0;
            EXPECT_EQ(mProbe, waitpid(mProbe, &status, 0));
            if (!failed) {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            }
        }
        if (mOutput)
            fclose(mOutput);
    }

    // Starts the probe and reads the screen size it reports.
    bool startProbe(unsigned& width, unsigned& height)
    {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0)
            return false;
        mProbe = fork();
        if (mProbe == 0) {
            dup2(out[1], 1);
            execl(PROBE_PATH, PROBE_PATH, mBox.c_str(), std::to_string(mServer.port()).c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        mOutput = fdopen(out[0], "r");
        return mProbe > 0 && mOutput && fscanf(mOutput, "connected %u %u", &width, &height) == 2;
    }

    broker_harness::TempRoot mRoot;
    std::string mBox;
    rui_test::TestServer mServer;
    pid_t mProbe = -1;
    FILE* mOutput = nullptr;
};

} // namespace

TEST_F(ProbeTest, TheScreenIsTheServersPictureAndFollowsTheKeys)
{
    unsigned width = 0, height = 0;
    ASSERT_TRUE(startProbe(width, height)) << mServer.log();
    ASSERT_TRUE(mServer.run("open command 2"));
    ASSERT_TRUE(mServer.run("demo 2 " + std::to_string(width) + " " + std::to_string(height) + " " + mBox + "/expected"));
    size_t seen = 0;
    std::string out;
    ASSERT_TRUE(mServer.waitFor({"\"event\": \"drawn\"", "\"frame\": 0"}, rui_test::kWaitMs, nullptr, &seen));
    ASSERT_TRUE(cdictl(mBox, "blenderdump 1 " + mBox + "/screen-0.png", out)) << out;
    EXPECT_EQ(0, differences(mBox + "/screen-0.png", mBox + "/expected-0.png"));

    ASSERT_TRUE(cdictl(mBox, "key userinputremote0 0xE103 press", out)) << out;
    EXPECT_TRUE(mServer.waitFor({"\"event\": \"received\"", "\"CDIKeyEvent\"", "[\"keyVal\", \"1E103\"]"}));
    ASSERT_TRUE(mServer.waitFor({"\"event\": \"drawn\"", "\"frame\": 1", "\"selected\": 1"}, rui_test::kWaitMs,
                                nullptr, &seen));
    ASSERT_TRUE(cdictl(mBox, "blenderdump 1 " + mBox + "/screen-1.png", out)) << out;
    EXPECT_EQ(0, differences(mBox + "/screen-1.png", mBox + "/expected-1.png"));
}

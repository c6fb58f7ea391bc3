#pragma once

// The probe's remote-UI session on a simulated box of the test's own, in a
// network namespace of its own, with the test server at the other end and
// cdictl to look at the screen: the fixture the probe tests share.

#include "PngFile.h"
#include "RuiTestPeers.h"

#include "BrokerHarness.h"
#include "pavotest/ForkEndingWithTest.h"
#include "pavotest/Prerequisite.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace probe_box {

// Runs cdictl on the box; its output on failure.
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

// The pixels that differ in colour, the first few reported.
inline int differences(const std::string& actualPath, const std::string& expectedPath)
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

class ProbeBox : public ::testing::Test
{
protected:
    // The box's platform values over the simulated platform's own.
    virtual std::string platformJson()
    {
        return "{\"getManufacturer\": \"Tester\", \"getTemperatureSensorAlarmTemp\": 367}";
    }

    void SetUp() override
    {
        std::string why;
        if (!broker_harness::enterOwnNetwork(why))
            PAVO_MISSING_PREREQUISITE("no network namespace: " + why);
        mBox = mRoot.path();
        std::ofstream(mBox + "/platform.json") << platformJson();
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
        mProbe = pavo_test::forkEndingWithTest();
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

} // namespace probe_box

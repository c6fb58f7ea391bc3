// The wireless set-up through lui_run on a Wi-Fi platform against a real
// brokerd, in a network namespace of the test's own (the broker's ports are
// fixed): the netmesh wireless manager, scripted, posts over the broker's
// socket as it would on the box, and the provider hears it back from there.

#include "BrokerHarness.h"
#include "LuiRun.h"

#include "pavotest/Prerequisite.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// The JSON keeps its double quotes because run() wraps it in single quotes for the shell.
const char kWifiPlatform[] = "{\"hasWifi\": true}";

// Each test gets its own broker, started in SetUp and stopped in TearDown; run() then starts one
// lui_run against it and keeps the output for the failure report.
class LuiRunWifi : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string why;
        if (!broker_harness::enterOwnNetwork(why))
            PAVO_MISSING_PREREQUISITE("no network namespace: " + why);
        // The broker is created only after the namespace is entered, so that its fixed ports are
        // opened inside it.
        mBroker.reset(new broker_harness::Broker(mRoot.path() + "/broker"));
        ASSERT_TRUE(mBroker->start());
    }

    void TearDown() override
    {
        if (HasFailure())
            std::cerr << "brokerd log:\n" << mBroker->log() << "lui_run output:\n" << mOut;
        // gtest calls TearDown even when SetUp ended early, and mBroker is still null then.
        if (mBroker)
            mBroker->stop();
    }

    // lui_run against the broker with the wireless manager's script.
    std::string run(const std::string& commands, const std::string& script)
    {
        // Starts at -1 so that an exit code never filled in cannot pass for success.
        int code = -1;
        // Commands and script stand in single quotes on a shell line, so neither may contain a
        // single quote itself.
        const std::string line = std::string(LUI_RUN_PATH) + " --broker --platform '" + kWifiPlatform +
                                 "' --wifi '" + script + "' --do '" + commands + "'";
        mOut = pavo_test::commandOutput(line + " 2>/dev/null", code);
        // EXPECT rather than ASSERT: gtest's fatal assertions need a function returning void, and
        // the caller still gets the output to check.
        EXPECT_EQ(0, code) << mOut;
        return mOut;
    }

    // n separate one-second steps, each with its separator: seconds(2) gives "advance 1000;
    // advance 1000; ", so the next command can follow directly.
    static std::string seconds(int n)
    {
        std::string text;
        for (int i = 0; i < n; ++i)
            text += "advance 1000; ";
        return text;
    }

    // Declared before mBroker and so destroyed after it: the broker's directory lies under this
    // root.
    broker_harness::TempRoot mRoot;
    std::unique_ptr<broker_harness::Broker> mBroker;
    std::string mOut;
};

// The bridge is heard, Select pairs, and five seconds later the link
// stands: the survey closes itself.
TEST_F(LuiRunWifi, PairingWithAHeardBridgeConnectsAndClosesTheSurvey)
{
    // Six seconds of test clock cover the scripted five of wps.seconds. The results come back
    // through the broker, so the run waits for the log line, the status and the element before it
    // prints.
    const std::string out = run("status Network Connectivity=Network Not Connected; status Primary SSID=; "
                                "start org.rvualliance.WirelessTNQSurveyMode; " + seconds(2) +
                                    "wait log New RSSI value: [3]; key Select; print screens; " + seconds(6) +
                                    "wait status Network Connectivity=Network Connected; wait element none; "
                                    "print wificalls; print statuses",
                                "survey.levels=3;survey.stepMs=500;wps.seconds=5;wps.ssid=Den bridge");
    EXPECT_NE(std::string::npos, lui_run_test::section(out, "print screens").find("top: WirelessTNQWPSMode")) << out;
    const std::string calls = lui_run_test::section(out, "print wificalls");
    // Compared whole, so a repeated, extra or misplaced call fails as well as a missing one.
    EXPECT_EQ("wifi enterSurveyMode\nwifi startWpsConnection\nwifi exitSurveyMode\n", calls);
    const std::string statuses = lui_run_test::section(out, "print statuses");
    EXPECT_NE(std::string::npos, statuses.find("Primary SSID=Den bridge")) << statuses;
}

TEST_F(LuiRunWifi, PairingThatNothingAnswersFailsAfterTheCountdown)
{
    // With wps.seconds=never no pairing result comes, and 121 steps carry the clock one second
    // past two minutes.
    const std::string out = run("status Network Connectivity=Network Not Connected; status Primary SSID=; "
                                "start org.rvualliance.WirelessTNQSurveyMode; " + seconds(2) +
                                    "wait log New RSSI value: [3]; key Select; " + seconds(121) +
                                    "print screens; wait status Wireless Survey Mode=Common.No; print wificalls",
                                "survey.levels=3;survey.stepMs=500;wps.seconds=never");
    EXPECT_NE(std::string::npos, lui_run_test::section(out, "print screens").find("top: TNQConnectionFailed")) << out;
    // Unlike after a successful pairing, no exitSurveyMode is expected here, although the run
    // waited for Wireless Survey Mode to become Common.No.
    EXPECT_EQ("wifi enterSurveyMode\nwifi startWpsConnection\n", lui_run_test::section(out, "print wificalls"));
}

TEST_F(LuiRunWifi, TheResetCodeResetsTheLinkUnlessThreeWrongCodesCameFirst)
{
    struct Case {
        const char* what;
        const char* digits;
        bool resets;
    };
    // The second case types sixteen digits without a pause: 1111, 2222 and 3333 miss the
    // configured 2468, and the correct last four must then have no effect.
    const Case cases[] = {
        {"the configured code", "2 4 6 8", true},
        {"three wrong codes, then the right one at once", "1 1 1 1 2 2 2 2 3 3 3 3 2 4 6 8", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string keys;
        // Blanks only space the digits out for reading; "2 4 6 8" becomes four key commands.
        for (const char* d = c.digits; *d; ++d)
            if (*d != ' ')
                keys += std::string("key Numeric ") + *d + "; ";
        // When no reset is due, both waits name the state the commands set up, so they cannot show
        // that nothing happened; the empty call list checked below does.
        const std::string out = run("setting Wifi.ResetCode=2468; status Primary SSID=Den; "
                                    "start org.rvualliance.ResetWirelessConnection; " + keys +
                                        "advance 1000; wait status Primary SSID=" + (c.resets ? "" : "Den") +
                                        "; wait element " + (c.resets ? "none" : "org.rvualliance.ResetWirelessConnection") +
                                        "; print wificalls",
                                    "");
        const std::string calls = lui_run_test::section(out, "print wificalls");
        EXPECT_EQ(c.resets ? "wifi resetConnection\nwifi exitSurveyMode\n" : "", calls);
    }
}

} // namespace

// The server's client overrides from the test RVU server on the other host
// of a two-namespace network, through the RVU control, the real listener
// and the caption manager to the rendering handler; the language to the
// language manager and on to brokerd.

#include "BoxNetwork.h"
#include "pavotest/Prerequisite.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace publish_test;

namespace {

// Only size and colour carry a value here; the other seven fields are CLEAR. The test expects this
// set to give font=255,255,0,0, red with the leading 255 unchanged from the yellow default
// 255,255,255,0.
const char kCaptions[] = "\"FontSize\": \"LARGE\", \"FontStyle\": \"CLEAR\", \"FontColor\": \"RED\", "
                         "\"FontOpacity\": \"CLEAR\", \"PanelColor\": \"CLEAR\", \"PanelOpacity\": \"CLEAR\", "
                         "\"EdgeColor\": \"CLEAR\", \"EdgeType\": \"CLEAR\", \"DigitalTrack\": \"CLEAR\"";
// The same nine fields, all CLEAR: with no value left to override, the handler is expected to
// report on=0 rather than a default colour.
const char kAllClear[] = "\"FontSize\": \"CLEAR\", \"FontStyle\": \"CLEAR\", \"FontColor\": \"CLEAR\", "
                         "\"FontOpacity\": \"CLEAR\", \"PanelColor\": \"CLEAR\", \"PanelOpacity\": \"CLEAR\", "
                         "\"EdgeColor\": \"CLEAR\", \"EdgeType\": \"CLEAR\", \"DigitalTrack\": \"CLEAR\"";

// Runs server, broker and probe as separate programs that share one scratch directory, mRoot,
// which holds their logs, the server's control path and the "go" file that lets the probe finish.
class ClientOverrideOnANetwork : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string why;
        if (!mNetwork.create(why))
            PAVO_MISSING_PREREQUISITE(why);
        if (runQuiet("/usr/bin/python3 -c 'import gi; gi.require_version(\"GUPnP\", \"1.6\")'") != 0)
            PAVO_MISSING_PREREQUISITE("GUPnP introspection bindings are not installed");
        char root[] = "/tmp/override-net-XXXXXX";
        // mkdtemp writes the final name into its argument, hence the writable array. mRoot is set
        // only after it succeeds, so an empty mRoot tells TearDown there is no directory to
        // remove.
        ASSERT_NE(nullptr, mkdtemp(root));
        mRoot = root;
        runQuiet("mkdir -p " + mRoot + "/media/storage");
    }

    void TearDown() override
    {
        // Still set only when the test body ended early. The probe gets its "go" file and up to 30
        // seconds to exit by itself while server and broker are still running.
        if (mProbe) {
            std::ofstream(mRoot + "/go").put('\n');
            mProbe->waitForExit(30000);
            mProbe->stop();
        }
        if (mServer) {
            if (HasFailure())
                for (const std::string& line : mServer->lines())
                    std::cerr << line << "\n";
            mServer->stop();
        }
        if (mBroker)
            mBroker->stop();
        // The log lies under mRoot, so it has to be printed before the directory is removed.
        if (HasFailure())
            std::cerr << runCapture("tail -n 80 " + mRoot + "/probe.log");
        if (!mRoot.empty())
            runQuiet("rm -rf " + mRoot);
    }

    // Opens without O_CREAT, so the control path must already exist: call this only after the
    // server has reported ready. A failed ASSERT returns from this helper alone, and the test goes
    // on to its next wait.
    void command(const std::string& line)
    {
        const int fd = open((mRoot + "/control").c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const std::string text = line + "\n";
        EXPECT_EQ(static_cast<ssize_t>(text.size()), write(fd, text.data(), text.size()));
        close(fd);
    }

    BoxNetwork mNetwork;
    std::string mRoot;
    std::unique_ptr<Program> mServer, mBroker, mProbe;
};

} // namespace

TEST_F(ClientOverrideOnANetwork, ServerPushesReachTheHandlerAndTheBroker)
{
    mServer.reset(new Program());
    ASSERT_TRUE(mServer->start({"ip", "netns", "exec", mNetwork.peer(), "/usr/bin/python3", RVU_TEST_SERVER, "-i",
                                "peer0", "-u", "uuid:rvu-override", "-n", "Override Server", "--control",
                                mRoot + "/control"},
                               mRoot, mRoot + "/server.log"));
    ASSERT_TRUE(mServer->waitForLine("{\"event\": \"ready\"", 40000));
    mBroker.reset(new Program());
    ASSERT_TRUE(mBroker->start({"ip", "netns", "exec", mNetwork.box(), BROKERD}, mRoot, mRoot + "/broker.log"));
    mProbe.reset(new Program());
    ASSERT_TRUE(mProbe->start({"ip", "netns", "exec", mNetwork.box(), OVERRIDE_PROBE, MODULE_DIR, "eth0",
                               "Override Server", mRoot + "/go"},
                              mRoot, mRoot + "/probe.log"));
    // Pushes wait for the subscription, since an event sent earlier could find no subscriber.
    ASSERT_TRUE(mProbe->waitForLine("subscribed", 90000));
    // The values fetched at subscription: the server's defaults, yellow.
    ASSERT_TRUE(mProbe->waitForLine("override on=1 font=255,255,255,0 size=25", 30000));

    const std::string mac = BoxNetwork::kBoxMac;
    command(std::string("set cc_parameters {") + kCaptions + "}");
    // Setting the parameters and announcing them are separate commands; the event names the box by
    // its MAC address.
    command("event UpdateCCParameters " + mac);
    // Size 25 was already reported with the defaults, so the colour is what shows that this push
    // arrived.
    EXPECT_TRUE(mProbe->waitForLine("override on=1 font=255,255,0,0 size=25", 30000));

    command(std::string("set cc_parameters {") + kAllClear + "}");
    command("event UpdateCCParameters " + mac);
    EXPECT_TRUE(mProbe->waitForLine("override on=0", 30000));

    command("set language \"spanish\"");
    command("event UpdateLanguage " + mac);
    EXPECT_TRUE(mProbe->waitForLine("language Common.Spanish", 30000));

    std::ofstream(mRoot + "/go").put('\n');
    EXPECT_TRUE(mProbe->waitForLine("done", 60000));
    EXPECT_EQ(0, mProbe->waitForExit(30000));
    // Dropping the probe after its clean exit makes TearDown skip its own "go" and wait.
    mProbe.reset();
}

// The control against independent RVU servers (the GUPnP test server) on
// the other host of a two-namespace network: found by a search, each asked
// for ClientOverride in both domains, a server without it not offered; and
// cached by the background discovery as they answer.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "BoxNetwork.h"

using namespace publish_test;

namespace {

class RvuControlOnANetwork : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string why;
        if (!mNetwork.create(why))
            GTEST_SKIP() << why;
        if (runQuiet("/usr/bin/python3 -c 'import gi; gi.require_version(\"GUPnP\", \"1.6\")'") != 0)
            GTEST_SKIP() << "GUPnP introspection bindings are not installed";
        char root[] = "/tmp/rvu-net-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(root));
        mRoot = root;
        runQuiet("mkdir -p " + mRoot + "/media/storage");
    }

    void TearDown() override
    {
        for (auto& server : mServers)
            server->stop();
        if (HasFailure()) {
            std::cerr << runCapture("tail -n 30 " + mRoot + "/server*.log");
            std::cerr << runCapture("tail -n 80 " + mRoot + "/probe.log");
        }
        if (!mRoot.empty())
            runQuiet("rm -rf " + mRoot);
    }

    void startServer(const std::string& udn, const std::string& name, const std::vector<std::string>& extra)
    {
        std::vector<std::string> argv = {"ip", "netns", "exec", mNetwork.peer(), "/usr/bin/python3", RVU_TEST_SERVER,
                                         "-i", "peer0", "-u", udn, "-n", name};
        argv.insert(argv.end(), extra.begin(), extra.end());
        mServers.emplace_back(new Program());
        const std::string log = mRoot + "/server-" + udn.substr(5) + ".log";
        ASSERT_TRUE(mServers.back()->start(argv, mRoot, log));
        ASSERT_TRUE(mServers.back()->waitForLine("{\"event\": \"ready\"", 40000)) << runCapture("cat " + log);
    }

    BoxNetwork mNetwork;
    std::string mRoot;
    std::vector<std::unique_ptr<Program>> mServers;
};

TEST_F(RvuControlOnANetwork, FindsServersInEitherDomainAndOffersOnlyThoseWithClientOverride)
{
    startServer("uuid:rvu-standard", "Standard Server", {"-d", "schemas-upnp-org"});
    startServer("uuid:rvu-vendor", "Vendor Server", {});
    startServer("uuid:rvu-bare", "Bare Server", {"--without", "ClientOverride"});

    Program probe;
    ASSERT_TRUE(probe.start({"ip", "netns", "exec", mNetwork.box(), RVU_CONTROL_PROBE, MODULE_DIR, "eth0", "search", "3"}, mRoot,
                            mRoot + "/probe.log"));
    ASSERT_TRUE(probe.waitForLine("done", 60000)) << "the probe did not finish";
    std::vector<std::string> names;
    for (const std::string& line : probe.lines()) {
        if (line.rfind("server ", 0) != 0)
            continue;
        EXPECT_EQ(0u, line.find("server http://192.0.2.20:")) << line;
        names.push_back(line.substr(line.find(' ', 7) + 1));
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ((std::vector<std::string>{"Standard Server", "Vendor Server"}), names);
    // Its output ends when it has exited; only then is its status its own.
    probe.waitForLine("\n", 30000);
    EXPECT_EQ(0, probe.stop());
}

TEST_F(RvuControlOnANetwork, BackgroundDiscoveryCachesServersAsTheyAnswer)
{
    startServer("uuid:rvu-one", "One Server", {});
    startServer("uuid:rvu-two", "Two Server", {"-d", "schemas-upnp-org"});

    Program probe;
    ASSERT_TRUE(probe.start(
        {"ip", "netns", "exec", mNetwork.box(), RVU_CONTROL_PROBE, MODULE_DIR, "eth0", "watch", "60", "2"}, mRoot,
        mRoot + "/probe.log"));
    ASSERT_TRUE(probe.waitForLine("done", 90000)) << "the probe did not finish";
    EXPECT_TRUE(probe.waitForLine("found 2", 0));
    std::vector<std::string> names;
    for (const std::string& line : probe.lines()) {
        if (line.rfind("server ", 0) == 0)
            names.push_back(line.substr(line.find(' ', 7) + 1));
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ((std::vector<std::string>{"One Server", "Two Server"}), names);
    probe.waitForLine("\n", 30000);
    EXPECT_EQ(0, probe.stop());
}

} // namespace

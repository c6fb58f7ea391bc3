// The control against independent RVU servers (the GUPnP test server) on
// the other host of a two-namespace network: found by a search, each asked
// for ClientOverride in both domains, a server without it not offered; and
// cached by the background discovery as they answer. Then one is selected
// and its services called as the client loop does around a connection; its
// events reach the client only when addressed to its hardware address, and
// a refused subscription is tried again after growing pauses.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>
#include <unistd.h>
#include <string>
#include <vector>

#include "BoxNetwork.h"
#include "pavotest/Prerequisite.h"

using namespace publish_test;

namespace {

class RvuControlOnANetwork : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string why;
        if (!mNetwork.create(why))
            PAVO_MISSING_PREREQUISITE(why);
        if (runQuiet("/usr/bin/python3 -c 'import gi; gi.require_version(\"GUPnP\", \"1.6\")'") != 0)
            PAVO_MISSING_PREREQUISITE("GUPnP introspection bindings are not installed");
        char root[] = "/tmp/rvu-net-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(root));
        mRoot = root;
        runQuiet("mkdir -p " + mRoot + "/media/storage");
    }

    void TearDown() override
    {
        for (auto& server : mServers) {
            if (HasFailure()) {
                for (const std::string& line : server->lines())
                    std::cerr << line << "\n";
            }
            server->stop();
        }
        if (mBroker)
            mBroker->stop();
        if (HasFailure()) {
            std::cerr << runCapture("tail -n 30 " + mRoot + "/server*.log");
            std::cerr << runCapture("tail -n 80 " + mRoot + "/probe.log");
        }
        if (!mRoot.empty())
            runQuiet("rm -rf " + mRoot);
    }

    void startServer(const std::string& udn, const std::string& name, const std::vector<std::string>& extra)
    {
        std::vector<std::string> argv = {"ip",         "netns", "exec", mNetwork.peer(), "/usr/bin/python3",
                                         RVU_TEST_SERVER, "-i", "peer0", "-u", udn, "-n", name,
                                         "--control", control(mServers.size())};
        argv.insert(argv.end(), extra.begin(), extra.end());
        mServers.emplace_back(new Program());
        const std::string log = mRoot + "/server-" + udn.substr(5) + ".log";
        ASSERT_TRUE(mServers.back()->start(argv, mRoot, log));
        ASSERT_TRUE(mServers.back()->waitForLine("{\"event\": \"ready\"", 40000)) << runCapture("cat " + log);
    }

    std::string control(size_t server) const { return mRoot + "/control" + std::to_string(server); }

    // A command line for a running test server.
    void command(size_t server, const std::string& line)
    {
        const int fd = open(control(server).c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0) << control(server);
        const std::string text = line + "\n";
        EXPECT_EQ(static_cast<ssize_t>(text.size()), write(fd, text.data(), text.size()));
        close(fd);
    }

    // The server's log lines that hold every one of the parts.
    std::vector<std::string> logged(size_t server, const std::vector<std::string>& parts)
    {
        std::vector<std::string> found;
        for (const std::string& line : mServers[server]->lines()) {
            bool all = true;
            for (const std::string& part : parts)
                all = all && line.find(part) != std::string::npos;
            if (all)
                found.push_back(line);
        }
        return found;
    }

    // Every line the server logged before this call has reached the test
    // once the command after them has.
    void settle(size_t server)
    {
        const size_t pings = logged(server, {"\"line\": \"ping\""}).size();
        command(server, "ping");
        ASSERT_TRUE(waitLogged(server, {"\"line\": \"ping\""}, pings + 1, 10000));
    }

    // Waits until the server logged `count` lines holding the parts.
    bool waitLogged(size_t server, const std::vector<std::string>& parts, size_t count, int timeoutMs)
    {
        return waitFor([&] { return logged(server, parts).size() >= count; }, timeoutMs);
    }

    static bool waitFor(const std::function<bool()>& done, int timeoutMs)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!done()) {
            if (std::chrono::steady_clock::now() >= end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    void startBroker()
    {
        mBroker.reset(new Program());
        ASSERT_TRUE(mBroker->start({"ip", "netns", "exec", mNetwork.box(), BROKERD}, mRoot, mRoot + "/broker.log"));
    }

    // The probe in the box, running the session's steps.
    void startProbe(Program& probe, const std::vector<std::string>& steps)
    {
        std::vector<std::string> argv = {"ip", "netns", "exec", mNetwork.box(), RVU_CONTROL_PROBE, MODULE_DIR, "eth0",
                                         "session"};
        argv.insert(argv.end(), steps.begin(), steps.end());
        ASSERT_TRUE(probe.start(argv, mRoot, mRoot + "/probe.log"));
    }

    // Waits for the probe's end and its status.
    int finish(Program& probe)
    {
        if (!probe.waitForLine("done", 90000))
            return -2;
        probe.waitForLine("\n", 30000);   // output ends when it has exited
        return probe.stop();
    }

    static std::vector<std::string> starting(Program& program, const std::string& prefix)
    {
        std::vector<std::string> found;
        for (const std::string& line : program.lines()) {
            if (line.rfind(prefix, 0) == 0)
                found.push_back(line);
        }
        return found;
    }

    // Sorted lines with the port of a 192.0.2.20 location written as "*":
    // those servers take whatever port is free.
    static std::vector<std::string> withoutPorts(std::vector<std::string> lines)
    {
        const std::string host = "http://192.0.2.20:";
        for (std::string& line : lines) {
            const size_t at = line.find(host);
            if (at != std::string::npos)
                line.replace(at + host.size(), line.find('/', at + host.size()) - at - host.size(), "*");
        }
        std::sort(lines.begin(), lines.end());
        return lines;
    }

    // The "time" field of a server log line.
    static double loggedTime(const std::string& line)
    {
        const size_t at = line.find("\"time\": ");
        return at == std::string::npos ? -1 : atof(line.c_str() + at + 9);
    }

    BoxNetwork mNetwork;
    std::string mRoot;
    std::vector<std::unique_ptr<Program>> mServers;
    std::unique_ptr<Program> mBroker;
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

TEST_F(RvuControlOnANetwork, SelectedServerAnswersItsUIsTimeLanguageAndCaptions)
{
    // Three UIs whose document order is neither alphabetical nor that of
    // their ids; the last has no protocol.
    const std::string uis =
        "uis=[{\"uiID\": \"z-guide\", \"name\": \"Guide\", \"description\": \"Listings\", \"protocol\": "
        "\"RVU-RUI\", \"uri\": \"rvu://{host}:5555/\"},"
        "{\"uiID\": \"a-kids\", \"name\": \"Kids\", \"description\": \"For children\", \"protocol\": "
        "\"RVU-RUI\", \"uri\": \"rvu://{host}:5556/\"},"
        "{\"uiID\": \"m-bare\", \"name\": \"Bare\", \"protocol\": null}]";
    startServer("uuid:rvu-session", "Vexacom Media Server",
                {"-s", uis, "-s", "current_time=\"1765432100\"", "-s", "time_zone_offset=\"-18000\"", "-s",
                 "language=\"FRENCH\"", "-s", "scrolling_effects=\"OFF\"", "-s", "cc_parameters={\"FontSize\": \"SMALL\"}"});
    startBroker();

    Program probe;
    startProbe(probe, {"search:3:1", "select:-", "select:Vexacom Media Server", "uis", "time", "language", "scrolling",
                       "cc:1"});
    ASSERT_EQ(0, finish(probe));

    // A server this client never found is not selected; the one found is.
    EXPECT_EQ((std::vector<std::string>{"selected 0", "selected 1"}), starting(probe, "selected "));
    EXPECT_EQ((std::vector<std::string>{"ui z-guide|Guide|Listings|RVU-RUI|rvu://192.0.2.20:5555/",
                                        "ui a-kids|Kids|For children|RVU-RUI|rvu://192.0.2.20:5556/",
                                        "ui m-bare|Bare|||", "uis 3"}),
              starting(probe, "ui"));
    EXPECT_TRUE(probe.waitForLine("time 1765432100", 0));
    // The zone offset is posted as the broker's "Time Offset"; the time goes
    // to the platform's clock hook, which on this machine only records it.
    EXPECT_TRUE(probe.waitForLine("offset -18000", 0));
    EXPECT_NE("", runCapture("grep 'System clock set to 1765432100 (simulated box' " + mRoot + "/broker.log"));
    EXPECT_TRUE(probe.waitForLine("language FRENCH", 0));
    EXPECT_TRUE(probe.waitForLine("scrolling OFF", 0));
    EXPECT_TRUE(probe.waitForLine("cc FontSize=SMALL,FontStyle=TRADE_GOTHIC,FontColor=YELLOW,FontOpacity=OPAQUE,"
                                  "PanelColor=BLACK,PanelOpacity=TRANSLUCENT,EdgeColor=BLACK,EdgeType=UNIFORM",
                                  0));

    // What went on the wire: the client's device profile and the filter,
    // and the local-settings flag.
    settle(0);
    const std::vector<std::string> asked = logged(0, {"\"action\": \"GetCompatibleUIs\""});
    ASSERT_EQ(1u, asked.size());
    EXPECT_NE(std::string::npos, asked[0].find("\"InputDeviceProfile\": \"<deviceprofile xmlns=\\\"urn:schemas-upnp-"
                                               "org:remoteui:devprofile-1-0\\\""))
        << asked[0];
    EXPECT_NE(std::string::npos, asked[0].find("<protocol shortName=\\\"RVU-RUI\\\" />\\n</deviceprofile>"))
        << asked[0];
    EXPECT_NE(std::string::npos, asked[0].find("\"UIFilter\": \"*\"")) << asked[0];
    EXPECT_EQ(1u, logged(0, {"\"action\": \"GetCCParameters\"", "\"LocalSettings\": \"1\""}).size());
}

// A UIListing nested far deeper than the XML reader's stack allows (escaped
// in the answer, so within its size limit) is refused as unreadable: no
// UIs, and the session goes on with the server.
TEST_F(RvuControlOnANetwork, DeeplyNestedUIListingIsRefusedAndTheSessionGoesOn)
{
    std::string listing = "<uilist><ui><uiID>x</uiID><name>Guide</name><protocol shortName='RVU-RUI'>"
                          "<uri>rvu://192.0.2.20:5555/</uri></protocol></ui>";
    for (int i = 0; i < 60000; ++i)
        listing += "<ui>";
    std::ofstream(mRoot + "/deep.json") << "{\"ui_listing_text\": \"" << listing << "\"}";
    startServer("uuid:rvu-deep", "Vexacom Media Server",
                {"-c", mRoot + "/deep.json", "-s", "current_time=\"1765432100\""});
    startBroker();

    Program probe;
    startProbe(probe, {"search:3:1", "select:Vexacom Media Server", "uis", "time"});
    ASSERT_EQ(0, finish(probe));
    EXPECT_EQ(std::vector<std::string>{"uis 0"}, starting(probe, "ui"));
    EXPECT_TRUE(probe.waitForLine("time 1765432100", 0));
    settle(0);
    EXPECT_EQ(1u, logged(0, {"\"action\": \"GetCompatibleUIs\""}).size());
}

TEST_F(RvuControlOnANetwork, RememberedServerIsFoundOnTheNextStartWithoutASearch)
{
    startServer("uuid:rvu-home", "Vexacom Home", {});
    startBroker();
    const std::vector<std::string> fromBox = {"\"event\": \"msearch\"", "\"from\": \"192.0.2.10\""};
    {
        Program first;
        startProbe(first, {"search:3:1", "select:Vexacom Home", "remember"});
        ASSERT_EQ(0, finish(first));
        EXPECT_TRUE(first.waitForLine("remembered 1", 0));
    }
    ASSERT_TRUE(waitLogged(0, fromBox, 1, 10000)) << "the first start did not search";
    const size_t searches = logged(0, fromBox).size();

    Program second;
    startProbe(second, {"search:3"});
    ASSERT_EQ(0, finish(second));
    EXPECT_EQ((std::vector<std::string>{"found 1"}), starting(second, "found "));
    EXPECT_EQ(1u, starting(second, "server http://192.0.2.20:").size());
    // Anything the second start sent has reached the server before the
    // command that follows it.
    settle(0);
    EXPECT_EQ(searches, logged(0, fromBox).size()) << "the second start searched the network";
}

TEST_F(RvuControlOnANetwork, OverrideEventsReachTheListenerOnlyWhenAddressedToThisClient)
{
    startServer("uuid:rvu-events", "Events Server", {});
    startBroker();
    const std::string go = mRoot + "/go";
    Program probe;
    startProbe(probe, {"search:3:1", "select:Events Server", "subscribe", "init", "hold:" + go + ":90"});
    for (const char* path : {"/ClientOverride/event", "/ClientImageManager/event"})
        ASSERT_TRUE(waitLogged(0, {"\"method\": \"SUBSCRIBE\"", path, "\"status\": 200"}, 1, 30000)) << path;
    // What initClientOverride fetched: the language and the captions.
    ASSERT_TRUE(probe.waitForLine("override-cc 8", 30000));
    EXPECT_EQ(1u, starting(probe, "override-language ENGLISH").size());

    command(0, "event UpdateLanguage 02:aa:bb:cc:dd:ee");   // another client's
    command(0, std::string("event UpdateLanguage ") + BoxNetwork::kBoxMac);
    command(0, std::string("event UpdateScrollingEffects ") + BoxNetwork::kBoxMac);
    command(0, "event NewImageID 12.5");
    ASSERT_TRUE(probe.waitForLine("image-new", 30000));
    ASSERT_TRUE(probe.waitForLine("override-scrolling ON", 30000));
    std::ofstream(go).put('\n');
    ASSERT_EQ(0, finish(probe));

    // The other client's event fetched nothing: one language for init, one
    // for this client's event.
    settle(0);
    EXPECT_EQ(2u, starting(probe, "override-language ENGLISH").size());
    EXPECT_EQ(2u, logged(0, {"\"action\": \"GetLanguage\""}).size());
    EXPECT_EQ(1u, logged(0, {"\"action\": \"GetScrollingEffects\""}).size());
}

TEST_F(RvuControlOnANetwork, ServerNoLongerSelectedLosesItsSubscriptions)
{
    startServer("uuid:rvu-first", "First Server", {});
    startServer("uuid:rvu-second", "Second Server", {});
    startBroker();
    const std::string go = mRoot + "/go";
    Program probe;
    startProbe(probe, {"search:3:2", "select:First Server", "subscribe", "hold:" + go + ":90", "select:Second Server",
                       "language", "hold:" + go + "2:90"});
    for (const char* path : {"/ClientOverride/event", "/ClientImageManager/event"})
        ASSERT_TRUE(waitLogged(0, {"\"method\": \"SUBSCRIBE\"", path, "\"status\": 200"}, 1, 30000)) << path;
    std::ofstream(go).put('\n');
    ASSERT_TRUE(probe.waitForLine("language ENGLISH", 60000));
    // Whatever the first server still sends has no subscription to arrive on.
    for (const char* path : {"/ClientOverride/event", "/ClientImageManager/event"})
        EXPECT_TRUE(waitLogged(0, {"\"method\": \"UNSUBSCRIBE\"", path, "\"status\": 200"}, 1, 30000)) << path;
    // The server's line was written before its answer, but may still be in
    // the pipe to this test.
    EXPECT_TRUE(waitLogged(1, {"\"action\": \"GetLanguage\""}, 1, 10000));
    EXPECT_EQ(0u, logged(0, {"\"action\": \"GetLanguage\""}).size());
    std::ofstream(go + "2").put('\n');   // only now would the probe's shutdown end them
    ASSERT_EQ(0, finish(probe));
}

TEST_F(RvuControlOnANetwork, RefusedSubscriptionIsTriedAgainAfterGrowingPauses)
{
    startServer("uuid:rvu-refusing", "Refusing Server",
                {"--without", "ClientImageManager", "-s", "refuse_subscribe={\"code\": 412, \"times\": 2}"});
    startBroker();
    const std::string go = mRoot + "/go";
    Program probe;
    startProbe(probe, {"search:3:1", "select:Refusing Server", "subscribe", "hold:" + go + ":90"});
    const std::vector<std::string> subscribes = {"\"method\": \"SUBSCRIBE\"", "/ClientOverride/event"};
    ASSERT_TRUE(waitLogged(0, {"\"method\": \"SUBSCRIBE\"", "\"status\": 200"}, 1, 60000));
    std::ofstream(go).put('\n');
    ASSERT_EQ(0, finish(probe));

    EXPECT_EQ(3u, logged(0, subscribes).size());
    // Arrivals are logged before the answer leaves, so each pause the client
    // makes after a refusal lies wholly between two of them however late a
    // loaded server writes its other lines.
    const std::vector<std::string> tries = logged(0, {"\"event\": \"subscribe_arrived\"", "/ClientOverride/event"});
    ASSERT_EQ(3u, tries.size());
    EXPECT_NE(std::string::npos, tries[0].find("\"refused\": 412"));
    EXPECT_NE(std::string::npos, tries[1].find("\"refused\": 412"));
    EXPECT_NE(std::string::npos, tries[2].find("\"refused\": null"));
    // One second after the first refusal, two after the second.
    EXPECT_GE(loggedTime(tries[1]) - loggedTime(tries[0]), 0.999);   // times are rounded to the millisecond
    EXPECT_GE(loggedTime(tries[2]) - loggedTime(tries[1]), 1.999);
}

TEST_F(RvuControlOnANetwork, LinkLocalAddressesWinDuplicatesAndThePolicyKeepsOperatorServersToThem)
{
    // Both hosts also hold a link-local address, as boxes and servers without
    // DHCP do.
    ASSERT_EQ(0, runQuiet("ip -n " + mNetwork.box() + " addr add 169.254.7.10/16 dev eth0"));
    ASSERT_EQ(0, runQuiet("ip -n " + mNetwork.peer() + " addr add 169.254.7.20/16 dev peer0"));
    // One server at both addresses (one UDN, two devices), one operator
    // server only at its DHCP address, one whose name has the operator's
    // word in other letters.
    startServer("uuid:rvu-twice", "VEXACOM Twice", {"-a", "192.0.2.20", "-p", "49201"});
    startServer("uuid:rvu-twice", "VEXACOM Twice", {"-a", "169.254.7.20", "-p", "49202"});
    startServer("uuid:rvu-dhcp", "VEXACOM Dhcp", {"-a", "192.0.2.20"});
    startServer("uuid:rvu-lower", "Vexacom Lower", {"-a", "192.0.2.20"});

    auto offered = [&](const std::vector<std::string>& steps) {
        Program probe;
        startProbe(probe, steps);
        EXPECT_EQ(0, finish(probe));
        return starting(probe, "server ");
    };
    EXPECT_EQ((std::vector<std::string>{"server http://169.254.7.20:49202/rvu-twice.xml VEXACOM Twice",
                                        "server http://192.0.2.20:*/rvu-dhcp.xml VEXACOM Dhcp",
                                        "server http://192.0.2.20:*/rvu-lower.xml Vexacom Lower"}),
              withoutPorts(offered({"search:3:3"})));
    EXPECT_EQ((std::vector<std::string>{"server http://169.254.7.20:49202/rvu-twice.xml VEXACOM Twice",
                                        "server http://192.0.2.20:*/rvu-lower.xml Vexacom Lower"}),
              withoutPorts(offered({"policy:VEXACOM=1", "search:3:2"})));
}

} // namespace

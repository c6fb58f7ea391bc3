// The blocking search with the remembered server: which of the two lookups
// runs, with what time-out, what becomes of the "defaultserver" file, the
// event posted when nothing answers, and the remembered host.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "RvuServerFinder.h"
#include "ServerFixtures.h"
#include "StatusManagerStub.h"
#include "kz/BoxPath.h"

using namespace pavo_rvu_upnp;
using rvu_test::server;

namespace {

// Each event is folded into one string, name=value@delay, so a test can compare name, value, delay
// and order in a single vector comparison. A delay of 0 ends the text with "@0".
struct EventRecorder : StatusManagerStub {
    void postEvent(std::string name, std::string value, uint32_t delayMs) override
    {
        events.push_back(name + "=" + value + "@" + std::to_string(delayMs));
    }
    std::vector<std::string> events;
};

// Answers the two lookups from prepared lists and notes each call.
class ScriptedFinder : public RvuServerFinder
{
public:
    using RvuServerFinder::RvuServerFinder;

    // Both lists start empty, which a test uses as a lookup that nobody answers. They are returned
    // as they stand on each call and are not used up.
    RemoteDeviceList atLocation;
    RemoteDeviceList onNetwork;
    std::vector<std::string> calls;

protected:
    RemoteDeviceList findAtLocation(const Tolvane::URI& location, unsigned int seconds) override
    {
        // The time-out is part of the note, so one comparison covers which lookup ran, in what
        // order and for how long.
        calls.push_back("location " + location.getString() + " " + std::to_string(seconds));
        return atLocation;
    }
    RemoteDeviceList searchNetwork(unsigned int seconds) override
    {
        calls.push_back("search " + std::to_string(seconds));
        return onNetwork;
    }
};

class ServerFinderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char path[] = "/tmp/rvu-finder-XXXXXX";
        // mkdtemp writes the unique name over the X characters in place, so path has to be a
        // writable array and not a pointer to a literal.
        ASSERT_NE(nullptr, mkdtemp(path));
        mRoot = path;
        Tolvane::setBoxRoot(mRoot);
        // The file finds its folder when made, so only after the root is set.
        file.reset(new pavo_upnp::ServerInfoFile());
    }
    void TearDown() override
    {
        // The file object goes before the root is reset and the folder removed, the reverse of the
        // order in SetUp.
        file.reset();
        Tolvane::setBoxRoot("");
        std::system(("rm -rf " + mRoot).c_str());
    }
    // The file as the finder itself would leave it after choosing a server.
    void remember(const std::string& url)
    {
        std::string text = url;
        ASSERT_TRUE(file->setServerInformation(text));
    }

    std::string mRoot;
    // The cache is constructed from this lock, so the lock has to be declared first; members are
    // built in declaration order and destroyed in reverse.
    Tolvane::Mutex lock{true};
    RvuServerCache cache{lock};
    EventRecorder status;
    // Held by pointer because it can't be made together with the fixture: the root it depends on
    // is known only in SetUp.
    std::unique_ptr<pavo_upnp::ServerInfoFile> file;
};

// Requests of 0 and 500 seconds are moved to the nearest bound, 1 and 120, while 5 and 120 pass
// unchanged. With no remembered server, the network search is the one lookup made.
TEST_F(ServerFinderTest, TimeOutIsKeptBetweenOneAndTwoMinutes)
{
    const std::pair<unsigned, std::string> cases[] = {{0, "search 1"}, {5, "search 5"}, {120, "search 120"},
                                                      {500, "search 120"}};
    for (const auto& c : cases) {
        // A new finder for each case starts with an empty call list, so calls from an earlier
        // time-out can't be counted again.
        ScriptedFinder finder(cache, &status);
        finder.findRvuServers(c.first);
        EXPECT_EQ(std::vector<std::string>{c.second}, finder.calls) << c.first;
    }
}

TEST_F(ServerFinderTest, RememberedServerThatAnswersSparesTheSearch)
{
    remember("http://169.254.5.6:8080/desc.xml");
    ScriptedFinder finder(cache, &status);
    // Only the location lookup is given a server; the network list stays empty, so the single
    // result can't have come from a search.
    finder.atLocation.push_back(server("http://169.254.5.6:8080", "uuid:op", "Vexacom Home"));

    Tolvane::vector<RvuServer> servers = finder.findRvuServers(3);
    EXPECT_EQ(std::vector<std::string>{"location http://169.254.5.6:8080/desc.xml 3"}, finder.calls);
    ASSERT_EQ(1u, servers.size());
    EXPECT_EQ("Vexacom Home", servers[0].friendlyName);
    EXPECT_TRUE(file->exists());
    // The file holds the whole description URL, but the host comes back without scheme, port or
    // path.
    EXPECT_EQ("169.254.5.6", finder.getCachedServerHost());
    EXPECT_TRUE(status.events.empty());
}

TEST_F(ServerFinderTest, SilentRememberedServerIsForgottenAndTheNetworkSearched)
{
    remember("http://169.254.5.6:8080/desc.xml");
    ScriptedFinder finder(cache, &status);
    finder.onNetwork.push_back(server("http://10.1.1.1:80", "uuid:a", "A"));

    Tolvane::vector<RvuServer> servers = finder.findRvuServers(4);
    // The search gets the full 4 seconds again, so a silent remembered server can double the time
    // the caller waits.
    EXPECT_EQ((std::vector<std::string>{"location http://169.254.5.6:8080/desc.xml 4", "search 4"}), finder.calls);
    EXPECT_EQ(1u, servers.size());
    EXPECT_FALSE(file->exists());
    EXPECT_EQ("", finder.getCachedServerHost());
}

TEST_F(ServerFinderTest, NothingFoundPostsTheEventAndEmptiesTheCache)
{
    Tolvane::SmartPtr<pavo_upnp::RemoteDevice> old = server("http://10.1.1.1:80", "uuid:a", "A");
    // The cache is handed a server before the search, so that its size of 0 afterwards shows the
    // old entry went and not that the cache was never filled.
    cache.notifyDevice(old.get());
    ScriptedFinder finder(cache, &status);

    EXPECT_EQ(0u, finder.findRvuServers(1).size());
    EXPECT_EQ(0u, cache.size());
    EXPECT_EQ(std::vector<std::string>{"KDX Tracked Parameter Event=MSearch No Response@0"}, status.events);
}

TEST_F(ServerFinderTest, FoundServersAreFilteredBeforeTheyAreCached)
{
    InterfacePolicy policy;
    policy.add("VEXACOM", kLinkLocalAddress);
    cache.setPolicy(policy);
    ScriptedFinder finder(cache, &status);
    finder.onNetwork.push_back(server("http://10.1.1.1:80", "uuid:v", "VEXACOM box"));
    finder.onNetwork.push_back(server("http://10.1.1.2:80", "uuid:a", "A dhcp"));
    finder.onNetwork.push_back(server("http://169.254.1.2:80", "uuid:a", "A lla"));

    Tolvane::vector<RvuServer> servers = finder.findRvuServers(2);
    ASSERT_EQ(1u, servers.size());
    EXPECT_EQ("A lla", servers[0].friendlyName);
    EXPECT_EQ(1u, cache.size());
    EXPECT_TRUE(status.events.empty());
}

TEST_F(ServerFinderTest, OnlyTheOperatorsServerIsRemembered)
{
    ScriptedFinder finder(cache, &status);
    Tolvane::SmartPtr<pavo_upnp::RemoteDevice> own = server("http://169.254.9.9:49152", "uuid:o", "My VexaCom DVR");
    Tolvane::SmartPtr<pavo_upnp::RemoteDevice> other = server("http://10.1.1.2:80", "uuid:x", "Other server");

    // The answer is true even though nothing is written for this device, so the return value
    // doesn't tell a caller whether the server was remembered; the file does.
    EXPECT_TRUE(finder.setKnownRvuServer(other.get()));
    EXPECT_FALSE(file->exists());
    EXPECT_TRUE(finder.setKnownRvuServer(own.get()));
    EXPECT_EQ("169.254.9.9", finder.getCachedServerHost());
    EXPECT_TRUE(finder.setKnownRvuServer(other.get()));   // the file is left as it was
    EXPECT_EQ("169.254.9.9", finder.getCachedServerHost());

    // A null device removes the file, just as clearKnownRvuServer does below. The operator's
    // server is set again in between so that the second removal has something to remove.
    EXPECT_TRUE(finder.setKnownRvuServer(nullptr));
    EXPECT_FALSE(file->exists());
    EXPECT_TRUE(finder.setKnownRvuServer(own.get()));
    EXPECT_TRUE(finder.clearKnownRvuServer());
    EXPECT_FALSE(file->exists());
}

} // namespace

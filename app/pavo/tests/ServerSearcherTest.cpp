// The background server search against a scripted controller.

#include "FakeControl.h"
#include "ServerSearcher.h"

#include "StatusManager.h"
#include "StatusNames.h"
#include "pavotest/BoxRootEnvironment.h"
#include "pavotest/Eventually.h"
#include "pavotest/LogCapture.h"

#include <gtest/gtest.h>

#include <thread>

using pavo_test::FakeControl;
using pavo_test::server;
using pavoapp::ServerSearcher;

namespace {

::testing::Environment* const kBox = pavo_test::addBoxRoot("serversearch", [] { StatusManager::getInstance(true); });

// The "Server Found Status" posts are checked against the broker in the
// application's process tests; the stub here keeps no statuses.
TEST(ServerSearcher, PassesRepeatUntilAServerIsFoundAndKeepTheList)
{
    pavo_test::LogCapture log;
    Tolvane::SmartPtr<FakeControl> control(new FakeControl());
    control->script({{}, {}, {server("192.0.2.5", "den"), server("192.0.2.6", "attic")}});
    ServerSearcher searcher(control);
    searcher.startSearch();
    ASSERT_TRUE(pavo_test::eventually([&] { return !searcher.isSearching() && !searcher.getServers().empty(); },
                                      30000));
    EXPECT_EQ(3u, control->passes());
    const Tolvane::vector<pavo_rvu_upnp::RvuServer> servers = searcher.getServers();
    ASSERT_EQ(2u, servers.size());
    EXPECT_EQ("den", servers[0].friendlyName);
    EXPECT_TRUE(log.contains("Search ended, [2] servers found."));
    // Idle: the last pass's servers stay until the next search clears them.
    EXPECT_EQ(2u, searcher.getServers().size());
    control->hold(true);
    searcher.startSearch();
    ASSERT_TRUE(control->waitForPasses(4));
    control->hold(false);
    searcher.stopSearch();
    EXPECT_TRUE(searcher.getServers().empty());   // the new search began with an empty list
    EXPECT_TRUE(log.contains("Starting a new server search"));
}

TEST(ServerSearcher, ASecondStartKeepsTheRunningSearchAndStopEndsIt)
{
    pavo_test::LogCapture log;
    Tolvane::SmartPtr<FakeControl> control(new FakeControl());
    ServerSearcher searcher(control);
    control->hold(true);
    searcher.startSearch();
    ASSERT_TRUE(control->waitForPasses(1));
    searcher.startSearch();   // queued behind the held pass
    searcher.stopSearch();
    control->hold(false);
    EXPECT_FALSE(searcher.isSearching());
    EXPECT_TRUE(log.contains("A search is already in progress"));
    // The pass that ran found nothing and re-posted itself; the stop took
    // that one out again, so no further pass starts.
    const unsigned passes = control->passes();
    searcher.clearServers();   // a round trip through the searcher's thread
    EXPECT_EQ(passes, control->passes());
    EXPECT_EQ(1u, passes);
}

TEST(ServerSearcher, DestroyedFromAnotherThreadWhileSearching)
{
    Tolvane::SmartPtr<FakeControl> control(new FakeControl());
    {
        ServerSearcher searcher(control);
        searcher.startSearch();
        ASSERT_TRUE(control->waitForPasses(2));
    }
    // The searcher let go of the controller when it shut down.
    EXPECT_EQ(1, control->references());
}

} // namespace

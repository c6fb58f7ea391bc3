// The monitors the application picks by platform: the wired one, and the
// Wi-Fi one whose link the simulated box describes in a file.

#include <gtest/gtest.h>

#include <fstream>

#include "kz/BoxPath.h"
#include "netmesh/MocaManagerFactory.h"
#include "netmesh/WirelessManager.h"
#include "pavotest/BoxRootEnvironment.h"

using pavo::net::WirelessManager;

namespace {

::testing::Environment* const kBox = pavo_test::addBoxRoot("netmesh");

TEST(MocaManager, ListsTheLoopbackAndNeedsNoSetUp)
{
    Tolvane::SmartPtr<pavo::net::INetworkInterfaceMonitor> moca = pavo::net::MocaManagerFactory::getMocaManager();
    ASSERT_TRUE(moca);
    EXPECT_TRUE(moca->init());
    moca->start();
    bool loopback = false;
    // The flag is OR-ed over the whole list, so the loopback may stand at any position among the
    // interfaces.
    for (const auto& info : moca->getInterfaces())
        loopback = loopback || info->isLoopback();
    EXPECT_TRUE(loopback);
    moca->stop();
}

TEST(WirelessManager, ReadsTheLinkStatusesAndSkipsMalformedLines)
{
    Tolvane::SmartPtr<WirelessManager> wifi(new WirelessManager());
    EXPECT_FALSE(wifi->init());   // no description yet: nothing reported
    EXPECT_EQ("", wifi->getStatus("Primary SSID"));

    // The stream is a temporary, closed at the end of this statement, so the whole text is in the
    // file before init() opens it.
    std::ofstream(Tolvane::boxPath(WirelessManager::kConfigFile))
        << "# the simulated radio\n"
           "Primary SSID=living room\n"
           "no value here\n"
           "=anonymous\n"
           "Network Connectivity=Network Connected\n"
           "Signal=a=b\n";
    ASSERT_TRUE(wifi->init());
    EXPECT_EQ("living room", wifi->getStatus("Primary SSID"));
    EXPECT_EQ("Network Connected", wifi->getStatus("Network Connectivity"));
    // Only the first "=" splits a line: "Signal=a=b" gives the name "Signal" and the value "a=b".
    EXPECT_EQ("a=b", wifi->getStatus("Signal"));
    EXPECT_EQ("", wifi->getStatus("no value here"));
    // The line "=anonymous" has an empty name and must be dropped; were it stored, this lookup
    // would return "anonymous".
    EXPECT_EQ("", wifi->getStatus(""));

    // A successful init() reads the statuses but does not count as starting.
    EXPECT_FALSE(wifi->isStarted());
    wifi->start();
    EXPECT_TRUE(wifi->isStarted());
    wifi->stop();
    EXPECT_FALSE(wifi->isStarted());
}

} // namespace

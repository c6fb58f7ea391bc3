// homenetd in a network namespace of the test's own, beside a real broker:
// what each change of the home-network interface, its addresses and its
// router leaves in the broker's status store, read back with brokerctl as
// any process reads it.

#include "BrokerHarness.h"

#include "pavotest/Eventually.h"
#include "pavotest/Prerequisite.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>

namespace {

using broker_harness::Child;
typedef std::map<std::string, std::string> Statuses;

const char* const kKeys[] = {"MoCA Check Status", "IP Address (DHCP):", "IP Address (AutoIP):",
                             "Network Connectivity"};

bool shell(const std::string& command)
{
    return system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// The four values as the broker holds them; empty when it does not answer.
Statuses stored()
{
    std::string command = std::string(BROKERCTL_PATH) + " print";
    for (const char* key : kKeys)
        command += std::string(" '") + key + "'";
    Statuses values;
    FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe)
        return values;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe)) {
        std::string text(buffer);
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
        const size_t equals = text.find('=');
        if (equals != std::string::npos)
            values[text.substr(0, equals)] = text.substr(equals + 1);
    }
    pclose(pipe);
    return values;
}

std::string describe(const Statuses& values)
{
    std::ostringstream out;
    for (const auto& entry : values)
        out << "  " << entry.first << " = " << entry.second << "\n";
    return out.str();
}

Statuses network(const char* moca, const char* dhcp, const char* autoIP, bool connected)
{
    return {{kKeys[0], moca}, {kKeys[1], dhcp}, {kKeys[2], autoIP},
            {kKeys[3], connected ? "Network Connected" : "Network Not Connected"}};
}

class Homenetd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string why;
        if (!broker_harness::enterOwnNetwork(why))
            PAVO_MISSING_PREREQUISITE("a network namespace of the test's own: " + why);
        // A home network as a box has it: its interface with a wire to the
        // router's side, an address from the router and one of its own.
        if (!shell("ip link add eth0 type veth peer name eth0-peer"))
            PAVO_MISSING_PREREQUISITE("a veth pair in the test's namespace (ip link add ... type veth)");
        ASSERT_TRUE(shell("ip addr add 192.168.77.1/24 dev eth0-peer && ip link set eth0-peer up"));
        ASSERT_TRUE(shell("ip link set eth0 up && ip addr add 192.168.77.20/24 dev eth0"));
        ASSERT_TRUE(shell("ip addr add 169.254.9.9/16 dev eth0 label eth0:avahi"));
        ASSERT_TRUE(shell("ip route add default via 192.168.77.1 dev eth0"));
        ASSERT_FALSE(mRoot.path().empty());
    }

    void TearDown() override
    {
        mPoster.kill(SIGTERM);
        mBroker.reset();
    }

    void startBroker()
    {
        mBroker.reset(new broker_harness::Broker(mRoot.path()));
        ASSERT_TRUE(mBroker->start());
    }

    void startPoster(const std::string& interface)
    {
        ASSERT_TRUE(mPoster.start({HOMENETD_PATH, "-i", interface}, mRoot.path(), mRoot.path() + "/homenetd.log",
                                  true));
    }

    // Waits until the broker holds the values; a failure shows what it holds.
    void expectStored(const Statuses& expected)
    {
        Statuses last;
        const bool reached = pavo_test::eventually(
            [&] {
                last = stored();
                return last == expected;
            },
            broker_harness::kWaitMs);
        EXPECT_TRUE(reached) << "the broker holds\n"
                             << describe(last) << "instead of\n"
                             << describe(expected) << "homenetd said:\n"
                             << mRoot.path() << "/homenetd.log\n"
                             << mPoster.log();
    }

    broker_harness::TempRoot mRoot;
    std::unique_ptr<broker_harness::Broker> mBroker;
    Child mPoster;
};

// Each change in turn, from the home network set up above.
TEST_F(Homenetd, StoreFollowsTheInterfaceItsAddressesAndItsRouter)
{
    startBroker();
    startPoster("eth0");
    ASSERT_TRUE(mPoster.waitForLine("ready"));

    struct Step {
        const char* what;
        const char* commands;
        Statuses expected;
    };
    const Step steps[] = {
        {"connected", "true", network("linkUpHigh", "192.168.77.20", "169.254.9.9", true)},
        {"no default route: no router", "ip route del default",
         network("linkUpHigh", "192.168.77.20", "169.254.9.9", false)},
        {"the router again", "ip route add default via 192.168.77.1 dev eth0",
         network("linkUpHigh", "192.168.77.20", "169.254.9.9", true)},
        {"wire pulled: no carrier", "ip link set eth0-peer down",
         network("linkDown", "192.168.77.20", "169.254.9.9", false)},
        {"wire back, but the lease gone", "ip link set eth0-peer up && ip addr del 192.168.77.20/24 dev eth0",
         network("linkUpHigh", "0.0.0.0", "169.254.9.9", false)},
        {"only a leased address",
         "ip addr add 192.168.77.21/24 dev eth0 && ip addr del 169.254.9.9/16 dev eth0 && "
         "ip route replace default via 192.168.77.1 dev eth0",
         network("linkUpHigh", "192.168.77.21", "0.0.0.0", true)},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        ASSERT_TRUE(shell(step.commands));
        expectStored(step.expected);
    }

    // A broker that starts again has only its defaults: it is told again.
    mBroker->stop();
    startBroker();
    expectStored(network("linkUpHigh", "192.168.77.21", "0.0.0.0", true));
}

// The loopback as the interface: up, its address, and no router behind it.
TEST_F(Homenetd, LoopbackHasAnAddressButNoRouter)
{
    startBroker();
    startPoster("lo");
    ASSERT_TRUE(mPoster.waitForLine("ready"));
    expectStored(network("linkUpHigh", "127.0.0.1", "0.0.0.0", false));
}

} // namespace

// The network HAL on a veth pair: the port's address, MAC and flags, a
// static address, the raw ping against a real peer, the DHCP server file,
// and iperf runs against the peer's iperf server.

#include "NetworkTesting.h"

#include "server/hal/hal_network.h"

#include "library/bist_status.h"

#include <arpa/inet.h>
#include <net/if.h>

#include <filesystem>

using namespace selftest_test;

namespace {

// Calls the network HAL directly on port numbers and checks the returned codes, addresses and
// states, together with the files a call reads or leaves under the box root. NetworkBox moves the
// test's thread into the box's namespace before each test, so eth0 here is the box's end of the
// pair. The helpers convert between dotted text and the four address bytes the HAL uses. Within a
// test the steps build on each other: an address set or a run started early is what later checks
// look at.
class NetworkHal : public NetworkBox
{
};

// The bytes are in network order, a[0] being the first number. The "?" makes a failed conversion
// show up as a mismatch instead of building a string from a null pointer.
std::string text(const u8 a[4])
{
    char out[INET_ADDRSTRLEN];
    return inet_ntop(AF_INET, a, out, sizeof out) ? out : "?";
}

// The address must be a valid dotted IPv4 literal, because only a successful parse fills the
// bytes.
u32 ping(const char* address)
{
    u8 a[4];
    inet_pton(AF_INET, address, a);
    return HAL_NETWORK_Ping(1, a);
}

} // namespace

TEST_F(NetworkHal, PortAddressMacAndFlags)
{
    u8 address[4];
    // Ports 0 to 3 all report eth0's address; 4 is the first number refused.
    for (u32 port = 0; port <= 3; ++port) {
        ASSERT_EQ(0u, HAL_NETWORK_GetIP(port, address));
        EXPECT_EQ("192.0.2.10", text(address));
    }
    EXPECT_EQ(BIST_ERR_PARAMETER, HAL_NETWORK_GetIP(4, address));
    HAL_NETWORK_MAC mac;
    ASSERT_EQ(0u, HAL_NETWORK_GetMAC(1, &mac));
    EXPECT_STREQ("02:11:22:33:44:55", mac.text);
    EXPECT_EQ(0x55u, mac.bytes[5]);
    u8 flags[HAL_NETWORK_FLAGS];
    ASSERT_EQ(0u, HAL_NETWORK_GetPortFlags(1, flags));
    EXPECT_EQ(1u, flags[0]);   // IFF_UP
    EXPECT_EQ(0u, flags[3]);   // not loopback
    // The loopback interface is the counter-check: the same byte must turn to 1 here, so the 0
    // read for eth0 means something.
    ASSERT_EQ(0u, netGetInterfaceFlags("lo", flags));
    EXPECT_EQ(1u, flags[3]);
    EXPECT_EQ(HAL_NETWORK_ERR_INTERFACE, netGetInterfaceFlags("nosuch0", flags));

    // A static address takes the place of the old one.
    const u8 next[4] = {192, 0, 2, 11};
    ASSERT_EQ(0u, HAL_NETWORK_SetIP(1, next[0] | next[1] << 8 | next[2] << 16 | u32(next[3]) << 24));
    ASSERT_EQ(0u, HAL_NETWORK_GetIP(1, address));
    EXPECT_EQ("192.0.2.11", text(address));
    EXPECT_EQ(0u, ping("192.0.2.20"));
}

TEST_F(NetworkHal, PingAnswersByWhatComesBack)
{
    // A broadcast ping widens the port to a /8: its own request comes back
    // on the raw socket before the reply of a peer that answers broadcasts
    // on that /8.
    ASSERT_EQ(0, publish_test::runQuiet(mNet.inPeer("sysctl -w net.ipv4.icmp_echo_ignore_broadcasts=0")));
    ASSERT_EQ(0, publish_test::runQuiet(mNet.inPeer("ip addr add 192.0.2.21/8 brd + dev peer0")));
    ASSERT_EQ(0, publish_test::runQuiet("ip addr change 192.0.2.10/24 brd + dev eth0"));
    struct Case {
        const char* address;
        u32 expected;
    } cases[] = {
        {"192.0.2.20", 0},
        {"192.0.2.99", HAL_NETWORK_ERR_PING_TIMEOUT},   // nobody there
        {"192.255.255.255", 0},                          // own request skipped, the peer's reply decides
    };
    // The broadcast case stands last, so the two before it still run on the /24.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(c.expected, ping(c.address));
    }
    // A reachable peer, so the refusal below can only come from the port number.
    const u8 any[4] = {192, 0, 2, 20};
    EXPECT_EQ(BIST_ERR_PARAMETER, HAL_NETWORK_Ping(4, any));
    EXPECT_EQ(BIST_ERR_PARAMETER, HAL_NETWORK_Ping(1, nullptr));
}

TEST_F(NetworkHal, DhcpServerComesFromTheLeaseFile)
{
    struct Case {
        const char* file;
        u32 expected;
        const char* server;
    } cases[] = {
        {"DHCP IP servers\neth0:192.0.2.20\n", 0, "192.0.2.20"},
        {"DHCP IP servers\neth1:192.0.2.30\n", HAL_NETWORK_ERR_DHCP, nullptr},
        {"DHCP IP servers\neth0:router\n", HAL_NETWORK_ERR_DHCP, nullptr},
        {"eth0:192.0.2.200000000000000000000000000\n", HAL_NETWORK_ERR_DHCP, nullptr},
        {nullptr, HAL_NETWORK_ERR_DHCP, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file ? c.file : "no file");
        // Removed first, so that the case without a file does not read what the case before it
        // wrote.
        std::filesystem::remove(boxFile("/tmp/bistglobal/dhcpServer"));
        if (c.file)
            writeBoxFile("/tmp/bistglobal/dhcpServer", c.file);
        u8 address[4] = {9, 9, 9, 9};
        EXPECT_EQ(c.expected, HAL_NETWORK_GetDHCPServer(1, address));
        EXPECT_EQ(c.server ? c.server : "9.9.9.9", text(address));
    }
}

TEST_F(NetworkHal, IperfRunsAgainstThePeerAndIsWatchedByItsPid)
{
    inPeer("iperf -s");
    // The client connects once it starts, so the server has to be listening first; 5001 is iperf's
    // default port.
    ASSERT_TRUE(peerListens(5001));
    u16 pid = 0;
    ASSERT_EQ(0u, HAL_NETWORK_IperfStart("-c 192.0.2.20 -t 1", &pid));
    u16 last = 0;
    ASSERT_EQ(0u, HAL_NETWORK_IperfGetPID(&last));
    EXPECT_EQ(pid, last);
    u32 state = 0;
    // The states seen in this test are 1 for running, 2 for ended and 0 for a pid that is not a
    // run of ours.
    EXPECT_TRUE(pavo_test::eventually([&] { return HAL_NETWORK_IperfStatus(pid, &state) == 0 && state == 2; }, 30000));
    char path[HAL_NETWORK_IPERF_LOG_MAX];
    ASSERT_EQ(0u, HAL_NETWORK_IperfLogPath(pid, path));
    const std::string log = readBoxFile(path);
    // The log opens with the command line and a blank line; the rate further down shows that data
    // really flowed.
    EXPECT_NE(std::string::npos, log.find(" -c 192.0.2.20 -t 1\n\n"));
    EXPECT_NE(std::string::npos, log.find("bits/sec"));
    EXPECT_EQ(0u, HAL_NETWORK_IperfStop(pid));   // finished: nothing to stop

    // A run that would go on is ended.
    ASSERT_EQ(0u, HAL_NETWORK_IperfStart("-c 192.0.2.20 -t 600", &pid));
    ASSERT_EQ(0u, HAL_NETWORK_IperfStatus(pid, &state));
    EXPECT_EQ(1u, state);
    EXPECT_EQ(0u, HAL_NETWORK_IperfStop(pid));
    // Read once without waiting, so the stop must have ended the run by the time it returns.
    ASSERT_EQ(0u, HAL_NETWORK_IperfStatus(pid, &state));
    EXPECT_EQ(2u, state);

    // Not one of our runs: no state, nothing signalled.
    EXPECT_EQ(0u, HAL_NETWORK_IperfStatus(getpid(), &state));
    EXPECT_EQ(0u, state);
    EXPECT_EQ(BIST_ERR_PARAMETER, HAL_NETWORK_IperfStop(getpid()));
    // With kill(), pid 0 would mean the caller's whole process group.
    EXPECT_EQ(BIST_ERR_PARAMETER, HAL_NETWORK_IperfStop(0));
}

TEST_F(NetworkHal, IperfArgumentsThatAShellWouldReadStartNothing)
{
    const char* hostile[] = {"-c 192.0.2.20; touch /tmp/owned", "-c $(id)", "-c `id`", "-c 192.0.2.20 > /tmp/x",
                             "-c a|b", "-c 'x'", "-c \"x\"", "-c x&", "-c x!", "-c x\ny", "-c *", "", "   "};
    for (const char* arguments : hostile) {
        SCOPED_TRACE(arguments);
        u16 pid = 0;
        EXPECT_EQ(BIST_ERR_PARAMETER, HAL_NETWORK_IperfStart(arguments, &pid));
    }
    // Neither the script nor the pid file exists, so the refusals came before anything was
    // written.
    EXPECT_FALSE(std::filesystem::exists(boxFile("/tmp/bistscripts/bist_iperf.sh")));
    EXPECT_FALSE(std::filesystem::exists(boxFile("/tmp/bistglobal/iperfPID")));
    u16 pid;
    EXPECT_EQ(BIST_ERR_NOT_STARTED, HAL_NETWORK_IperfGetPID(&pid));
    // A pid file without a number is a different error from having no pid file at all.
    writeBoxFile("/tmp/bistglobal/iperfPID", "none\n");
    EXPECT_EQ(BIST_ERR_DRIVER, HAL_NETWORK_IperfGetPID(&pid));
}

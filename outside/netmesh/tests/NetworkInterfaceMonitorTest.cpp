/*
 * Runs real `ip` commands in a private network namespace and checks what the monitor and the
 * manager list and report about them. A recorder registered as listener turns each callback into a
 * line of text, and a test blocks until the line it expects has been seen. Silence is checked by
 * order instead of by a delay: a snapshot of the recorder is taken, a change is made, another
 * listener confirms that the change was noticed, and the snapshot must still match. Monitors have
 * to be created after the fixture's set-up, because their sockets belong to the namespace current
 * at that moment.
 */
#include <gtest/gtest.h>

#include <sched.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "kz/Mutex.h"
#include "netmesh/NetworkInterfaceMonitor.h"
#include "netmesh/NetworkManager.h"
#include "pavotest/Prerequisite.h"

using pavo::net::IInterfaceInfo;
using pavo::net::INetworkInterfaceListener;
using pavo::net::NetworkInterfaceMonitor;

namespace {

// Each test gets a network namespace of its own, so interfaces can be added
// and removed without touching the machine's.
class NetworkMonitorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (unshare(CLONE_NEWNET) != 0)
            PAVO_MISSING_PREREQUISITE("no permission to create a network namespace");
        ASSERT_EQ(0, run("ip link set lo up"));
    }

    // Gives the status from system(): 0 when the command succeeded. The redirection binds to the
    // last command of a shell list, so pass one command at a time to keep the output quiet.
    static int run(const std::string& command)
    {
        return system((command + " >/dev/null 2>&1").c_str());
    }
};

// Records every report as "kind name address up" and lets a test wait for one.
class Recorder : public INetworkInterfaceListener
{
public:
    void handleAddressAdd(IInterfaceInfo* info) override { record("addr+", info); }
    void handleAddressDelete(IInterfaceInfo* info) override { record("addr-", info); }
    void handleInterfaceAdd(IInterfaceInfo* info) override { record("link+", info); }
    void handleInterfaceDelete(IInterfaceInfo* info) override { record("link-", info); }

    // Searches everything recorded so far before it waits, so a report that arrived ahead of the
    // call still counts. Lines are not consumed: waiting twice for the same text is satisfied by
    // its first occurrence. Any wake-up uses one of the 100 rounds, also one caused by a different
    // line.
    bool waitFor(const std::string& line)
    {
        Tolvane::AutoLock lock(mLock);
        for (int rounds = 0; rounds < 100; ++rounds) {
            for (const std::string& seen : mLines) {
                if (seen == line)
                    return true;
            }
            mChanged.Wait(mLock, 100);
        }
        return false;
    }

    // Returns a copy made under the lock, which serves both as a failure message and as a snapshot
    // to compare with later.
    std::string all()
    {
        Tolvane::AutoLock lock(mLock);
        std::string text;
        for (const std::string& seen : mLines)
            text += seen + "\n";
        return text;
    }

private:
    // Copies name, address and state into text at once, so no pointer to the info outlives the
    // callback. A link report has an empty address, which leaves two spaces in a row, as in "link+
    // eth0  down"; expected lines must be spelled the same way.
    void record(const char* kind, IInterfaceInfo* info)
    {
        Tolvane::AutoLock lock(mLock);
        mLines.push_back(std::string(kind) + " " + info->getName() + " " + info->getAddress() +
                         (info->isUp() ? " up" : " down"));
        mChanged.Broadcast();
    }

    // Guards mLines, which callbacks append to while the test reads.
    Tolvane::Mutex mLock;
    Tolvane::Condition mChanged;
    std::vector<std::string> mLines;
};

TEST_F(NetworkMonitorTest, ListsAddressesWithNameAndState)
{
    ASSERT_EQ(0, run("ip link add eth0 type veth peer name peer0"));
    ASSERT_EQ(0, run("ip addr add 192.0.2.10/24 dev eth0"));
    ASSERT_EQ(0, run("ip link set peer0 up"));
    ASSERT_EQ(0, run("ip link set eth0 up"));
    ASSERT_EQ(0, run("ip addr add 198.51.100.7/24 dev peer0"));
    // Taking an interface down keeps its IPv4 address, so peer0 must still be listed, now as
    // "down".
    ASSERT_EQ(0, run("ip link set peer0 down"));

    Tolvane::SmartPtr<NetworkInterfaceMonitor> monitor(new NetworkInterfaceMonitor());
    std::set<std::string> listing;   // kernel order is by interface index
    for (const Tolvane::SmartPtr<IInterfaceInfo>& info : monitor->getInterfaces()) {
        listing.insert(info->getName() + " " + info->getAddress() + (info->isUp() ? " up" : " down") +
                       (info->isLoopback() ? " loopback" : ""));
    }
    EXPECT_EQ(std::set<std::string>({"lo 127.0.0.1 up loopback", "eth0 192.0.2.10 up",
                                     "peer0 198.51.100.7 down"}),
              listing);
}

TEST_F(NetworkMonitorTest, ReportsInterfaceAndAddressChanges)
{
    Tolvane::SmartPtr<NetworkInterfaceMonitor> monitor(new NetworkInterfaceMonitor());
    ASSERT_TRUE(monitor->isWatching());
    Recorder recorder;
    monitor->addInterfaceListener(&recorder);

    // Both ends of a new veth pair start down, hence the state in the first report.
    ASSERT_EQ(0, run("ip link add eth0 type veth peer name peer0"));
    EXPECT_TRUE(recorder.waitFor("link+ eth0  down")) << recorder.all();
    ASSERT_EQ(0, run("ip link set eth0 up"));
    // A change of state on an existing interface arrives as another interface-add report. The
    // other end, peer0, is still down, so eth0 has no carrier here: "up" stands for the interface
    // being enabled, not for a working link.
    EXPECT_TRUE(recorder.waitFor("link+ eth0  up")) << recorder.all();
    ASSERT_EQ(0, run("ip addr add 192.0.2.10/24 dev eth0"));
    EXPECT_TRUE(recorder.waitFor("addr+ eth0 192.0.2.10 up")) << recorder.all();
    ASSERT_EQ(0, run("ip addr del 192.0.2.10/24 dev eth0"));
    // The report of a removed address still names that address, and says "up" because the link
    // itself was not touched.
    EXPECT_TRUE(recorder.waitFor("addr- eth0 192.0.2.10 up")) << recorder.all();
    // Deleting one end of a veth pair removes the other as well.
    ASSERT_EQ(0, run("ip link del eth0"));
    EXPECT_TRUE(recorder.waitFor("link- eth0  down")) << recorder.all();

    monitor->removeInterfaceListener(&recorder);
    const std::string before = recorder.all();
    ASSERT_EQ(0, run("ip link add eth1 type veth peer name peer1"));
    // The listener is gone: a second listener sees the change, the first does not.
    Recorder later;
    monitor->addInterfaceListener(&later);
    ASSERT_EQ(0, run("ip link set eth1 up"));
    // Waiting here proves that the monitor has handled the change; without it the comparison below
    // could pass merely because it ran too early.
    EXPECT_TRUE(later.waitFor("link+ eth1  up")) << later.all();
    EXPECT_EQ(before, recorder.all());
    // Recorders live on the test's stack, so each is taken off its monitor before it is destroyed.
    monitor->removeInterfaceListener(&later);
}

// The daemon's manager reports changes only between monitor() and stop().
TEST_F(NetworkMonitorTest, ManagerReportsChangesOnlyWhileMonitoring)
{
    Tolvane::SmartPtr<pavo::net::NetworkManager> manager(new pavo::net::NetworkManager());
    Recorder early;
    manager->addInterfaceListener(&early);
    // Starting alone does not turn on reporting; that takes monitor() below.
    manager->start();
    EXPECT_TRUE(manager->isStarted());
    ASSERT_EQ(0, run("ip link add eth0 type veth peer name peer0"));
    // Made before monitoring, so never heard, however late the manager's
    // thread would have come to read it; what follows is heard.
    ASSERT_TRUE(manager->monitor());
    ASSERT_EQ(0, run("ip link set eth0 up"));
    // Once this line is in, an earlier "down" report would have been recorded too, which makes its
    // absence below meaningful.
    ASSERT_TRUE(early.waitFor("link+ eth0  up")) << early.all();
    EXPECT_EQ(std::string::npos, early.all().find("link+ eth0  down")) << "heard before monitoring";

    // Listed as this machine has them, with the label an address was given.
    ASSERT_EQ(0, run("ip addr add 169.254.7.7/16 dev eth0 label eth0:avahi"));
    // The report carries the interface's name, "eth0", whereas the listing below gives the
    // address's label, "eth0:avahi".
    EXPECT_TRUE(early.waitFor("addr+ eth0 169.254.7.7 up")) << early.all();
    bool labelled = false;
    for (const Tolvane::SmartPtr<IInterfaceInfo>& info : manager->getInterfaces())
        labelled = labelled || (info->getName() == "eth0:avahi" && info->getAddress() == "169.254.7.7");
    EXPECT_TRUE(labelled);

    // One stop() ends both states, started and monitoring.
    manager->stop();
    EXPECT_FALSE(manager->isStarted());
    EXPECT_FALSE(manager->isMonitoring());
    // Taken after stop(), so that reports delivered up to then do not count as a difference.
    const std::string before = early.all();
    ASSERT_EQ(0, run("ip addr add 192.0.2.10/24 dev eth0"));
    // A plain monitor hears the change, so it has happened; the stopped manager kept quiet.
    Tolvane::SmartPtr<NetworkInterfaceMonitor> witness(new NetworkInterfaceMonitor());
    Recorder seen;
    witness->addInterfaceListener(&seen);
    ASSERT_EQ(0, run("ip addr del 192.0.2.10/24 dev eth0"));
    EXPECT_TRUE(seen.waitFor("addr- eth0 192.0.2.10 up")) << seen.all();
    witness->removeInterfaceListener(&seen);
    EXPECT_EQ(before, early.all());
    manager->removeInterfaceListener(&early);
}

} // namespace

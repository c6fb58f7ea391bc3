#pragma once

// The box's eth0 and a peer on the other end of a veth pair, each in a
// network namespace of its own; the test's thread (and what it starts) works
// in the box's. MoCA comes from the stand-ins, with the link up unless a test
// says otherwise.

#include "MocaTesting.h"

#include "BoxNetwork.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

extern "C" const unsigned char MAIN_GlobalsScript[];
extern "C" const unsigned MAIN_GlobalsScriptLength;

namespace selftest_test {

class NetworkBox : public MocaBox
{
protected:
    void SetUp() override
    {
        MocaBox::SetUp();
        // What the server leaves for its scripts at start.
        setenv("PAVO_BOX_ROOT", Tolvane::getBoxRoot().c_str(), 1);
        writeBoxFile("/tmp/bistscripts/bist_globals.sh",
                     std::string(reinterpret_cast<const char*>(MAIN_GlobalsScript), MAIN_GlobalsScriptLength));
        writeBoxFile("/tmp/bistglobal/initialized", "");
        // A DHCP run here must neither reach the machine's processes by name
        // nor ask the network for a lease: the script finds these first.
        writeBoxFile("/stubs/pidof", "#!/bin/sh\nexit 1\n");
        std::filesystem::permissions(boxFile("/stubs/pidof"), std::filesystem::perms::owner_all);
        writeBoxFile("/sbin/udhcpc", "#!/bin/sh\necho \"udhcpc $*\" >>\"$PAVO_BOX_ROOT/stubs/calls\"\nexit 1\n");
        std::filesystem::permissions(boxFile("/sbin/udhcpc"), std::filesystem::perms::owner_all);
        std::filesystem::create_directories(boxFile("/tmp/bistlog"));
        std::string why;
        if (!mNet.create(why))
            PAVO_MISSING_PREREQUISITE(why);
        mHome = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        const int box = open(("/var/run/netns/" + mNet.box()).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(mHome, 0);
        ASSERT_GE(box, 0);
        ASSERT_EQ(0, setns(box, CLONE_NEWNET));
        close(box);
    }

    void TearDown() override
    {
        for (int pid : mPeerPids)
            publish_test::runQuiet("kill " + std::to_string(pid));
        if (mHome >= 0) {
            setns(mHome, CLONE_NEWNET);
            close(mHome);
        }
        // As the server ends: a download still reporting ends before the
        // client table goes.
        CMD_NETWORK_Term();
        MocaBox::TearDown();
        unsetenv("PAVO_BOX_ROOT");
    }

    void mocaUp(const std::string& script = "link 0\n")
    {
        scenario(script);
        ASSERT_EQ(0u, runCommand(0x4C30).result);   // MoCaStart
        if (script.find("link 0") != std::string::npos) {
            ASSERT_TRUE(advanceTill(10, [] { return HAL_MOCA_GetLinkStatus(0, 0) == 0; }));
        }
    }

    // A program in the peer's namespace, in the background, ended with the test.
    void inPeer(const std::string& command)
    {
        const std::string pidFile = boxFile("/peer.pid");
        ASSERT_EQ(0, publish_test::runQuiet(mNet.inPeer("sh -c '" + command + " >" + boxFile("/peer.log") +
                                                        " 2>&1 & echo $! >" + pidFile + "'")));
        mPeerPids.push_back(std::stoi(readBoxFile("/peer.pid")));
    }

    // Waits until the program started last in the peer listens on the TCP
    // port. Its socket table is read where the kernel keeps it for the
    // peer's namespace; starting tools to ask would compete with the very
    // start that is waited for. A generous bound: only a peer that never
    // listens runs it out.
    bool peerListens(int port)
    {
        const std::string tables = "/proc/" + std::to_string(mPeerPids.back()) + "/net/";
        char local[8];
        snprintf(local, sizeof local, ":%04X", port);
        return pavo_test::eventually([&] {
            for (const char* table : {"tcp", "tcp6"}) {
                std::ifstream in(tables + table);
                std::string line;
                std::getline(in, line);   // the header
                while (std::getline(in, line)) {
                    std::istringstream fields(line);
                    std::string slot, address, remote, state;
                    fields >> slot >> address >> remote >> state;
                    const bool onPort = address.size() > 5 && address.compare(address.size() - 5, 5, local) == 0;
                    if (onPort && state == "0A")   // listening
                        return true;
                }
            }
            return false;
        }, 60000);
    }

    publish_test::BoxNetwork mNet;
    int mHome = -1;
    std::vector<int> mPeerPids;
};

} // namespace selftest_test

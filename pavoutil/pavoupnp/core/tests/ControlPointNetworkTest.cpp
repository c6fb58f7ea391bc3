// The control point on a network of its own: the stack's demo device runs
// on the peer host, the control point (upnp_cp_probe) on the box, and the
// test reads what the control point finds, invokes and hears.

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "BoxNetwork.h"

using namespace publish_test;

namespace {

const std::string kRootType = "urn:pavo-demo:device:DemoRoot:1";
const std::string kCounter = "urn:pavo-demo:service:Counter:1";
const std::string kLocation = "http://192.0.2.20:63444/upnp/xml/devices/DemoRoot1.xml";

class ControlPointOnANetwork : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string why;
        if (!mNetwork.create(why))
            GTEST_SKIP() << why;
        char root[] = "/tmp/pavoupnp-cp-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(root));
        mRoot = root;
        runQuiet("mkdir -p " + mRoot + "/media/storage");
    }

    void startDemo()
    {
        mDevice.reset(new Program());
        ASSERT_TRUE(mDevice->start({"ip", "netns", "exec", mNetwork.peer(), DEMO_DEVICE, "-i", "peer0"}, mRoot,
                                   mRoot + "/device.log"));
        std::string udn;
        ASSERT_TRUE(mDevice->waitForLine("udn ", 40000, &udn)) << "the demo device did not come up";
        mUdn = udn.substr(4);
    }

    void TearDown() override
    {
        if (mProbe)
            mProbe->stop();
        if (mDevice)
            mDevice->stop();
        if (HasFailure()) {
            std::cerr << runCapture("tail -n 40 " + mRoot + "/device.log");
            std::cerr << runCapture("tail -n 80 " + mRoot + "/probe.log");
        }
        if (HasFailure())
            std::cerr << runCapture("tail -n 30 " + mRoot + "/server.log");
        if (!mRoot.empty())
            runQuiet("rm -rf " + mRoot);
    }

    void probe(const std::vector<std::string>& steps)
    {
        std::vector<std::string> argv = {"ip", "netns", "exec", mNetwork.box(), CP_PROBE, "-i", "eth0"};
        argv.insert(argv.end(), steps.begin(), steps.end());
        mProbe.reset(new Program());
        ASSERT_TRUE(mProbe->start(argv, mRoot, mRoot + "/probe.log"));
    }

    // Its exit status once it has ended by itself.
    int finished()
    {
        mProbe->waitForLine(std::string(1, '\0'), 30000);   // returns at the end of its output
        return mProbe->stop();
    }

    std::vector<std::string> linesStarting(const std::string& prefix)
    {
        std::vector<std::string> found;
        for (const std::string& line : mProbe->lines()) {
            if (line.compare(0, prefix.size(), prefix) == 0)
                found.push_back(line);
        }
        return found;
    }

    BoxNetwork mNetwork;
    std::string mRoot;
    std::string mUdn;
    std::unique_ptr<Program> mDevice;
    std::unique_ptr<Program> mProbe;
};

// An independent device: the test RVU server, built on GUPnP, on the other
// host; it takes commands through a FIFO.
TEST_F(ControlPointOnANetwork, AnIndependentServerIsFoundInvokedHeardAndSeenLeaving)
{
    if (runQuiet("/usr/bin/python3 -c 'import gi; gi.require_version(\"GUPnP\", \"1.6\")'") != 0)
        GTEST_SKIP() << "GUPnP introspection bindings are not installed";
    const std::string fifo = mRoot + "/control";
    ASSERT_EQ(0, runQuiet("mkfifo " + fifo));
    Program server;
    ASSERT_TRUE(server.start({"ip", "netns", "exec", mNetwork.peer(), "/usr/bin/python3", RVU_TEST_SERVER, "-i",
                              "peer0", "-u", "uuid:independent-1", "--control", fifo},
                             mRoot, mRoot + "/server.log"));
    ASSERT_TRUE(server.waitForLine("{\"event\": \"ready\"", 40000)) << runCapture("cat " + mRoot + "/server.log");
    // Held open for the test's commands; opened after the server opened its end.
    FILE* control = fopen(fifo.c_str(), "w");
    ASSERT_NE(nullptr, control);

    const std::string type = "urn:rvualliance-org:device:RVUServer:1";
    const std::string overrides = "urn:schemas-vexacom-com:service:ClientOverride:1";
    probe({"search", type, "3", "subscribe", overrides, "invoke", overrides, "GetLanguage", "--", "watch", type,
           "wait", "60"});
    ASSERT_TRUE(mProbe->waitForLine("found uuid:independent-1 ", 30000));
    ASSERT_TRUE(mProbe->waitForLine("result Language=", 30000));
    ASSERT_TRUE(mProbe->waitForLine("event ", 30000));

    fputs("event UpdateLanguage fr-test\n", control);
    fflush(control);
    ASSERT_TRUE(mProbe->waitForLine("event UpdateLanguage=fr-test", 30000));

    // Withdrawn with its byebyes (the server's quit leaves before they are all out).
    fputs("byebye\n", control);
    fflush(control);
    ASSERT_TRUE(mProbe->waitForLine("offline uuid:independent-1", 30000));
    fputs("quit\n", control);
    fclose(control);
    EXPECT_EQ(0, server.stop());
}

TEST_F(ControlPointOnANetwork, FindsTheDeviceByLocationAtOnceAndByTypeOnce)
{
    startDemo();
    probe({"find", kLocation, kRootType, "5", "search", kRootType, "3"});
    ASSERT_TRUE(mProbe->waitForLine("done", 60000));
    EXPECT_EQ(0, finished());
    const std::vector<std::string> elapsed = linesStarting("elapsed ");
    ASSERT_EQ(1u, elapsed.size());
    EXPECT_LT(atoi(elapsed[0].c_str() + 8), 1000);
    // The search answers and the announcements of the same device make one
    // entry, the one the first step found.
    const std::vector<std::string> found = linesStarting("found ");
    EXPECT_EQ(std::vector<std::string>({"found " + mUdn + " " + kLocation, "found " + mUdn + " " + kLocation}), found);
}

TEST_F(ControlPointOnANetwork, InvokesActionsAndHearsEvents)
{
    startDemo();
    probe({"find", kLocation, kRootType, "5", "subscribe", kCounter, "wait", "1",
           "invoke", kCounter, "Increment", "5", "--",
           "invoke", kCounter, "Fail", "718", "--",
           "invoke", kCounter, "Explode", "--",
           "wait", "2"});
    ASSERT_TRUE(mProbe->waitForLine("done", 60000));
    EXPECT_EQ(0, finished());
    const std::vector<std::string> results = linesStarting("result ");
    EXPECT_EQ(std::vector<std::string>({"result NewCount=5"}), results);
    const std::vector<std::string> errors = linesStarting("error ");
    EXPECT_EQ(std::vector<std::string>({"error 718 Action Failed", "error 0 No such action in service"}), errors);
    // The initial event carries every evented variable, the next the change.
    const std::vector<std::string> events = linesStarting("event ");
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ("event Count=0 Label=demo Enabled=1", events[0]);
    EXPECT_EQ("event Count=5", events[1]);
}

// Both hosts are on two networks and run a device and a control point of
// their own; each control point subscribes to the other host's device. Its
// CALLBACK offers a URL on each network, of which the device keeps the one
// on the network the SUBSCRIBE came over: once over the first network, once
// over the second.
TEST_F(ControlPointOnANetwork, HostsOnTwoNetworksHearEachOthersEvents)
{
    std::string why;
    ASSERT_TRUE(mNetwork.addSecondNetwork(why)) << why;
    struct Host {
        std::string name;
        std::string ns;
        std::vector<std::string> interfaces;
        std::string otherDevice;   // the other host's description, as this one reaches it
        std::unique_ptr<Program> device;
        std::unique_ptr<Program> probe;
    };
    Host hosts[] = {
        {"box", mNetwork.box(), {"-i", "eth0", "-i", "eth1"}, kLocation, nullptr, nullptr},
        {"peer", mNetwork.peer(), {"-i", "peer0", "-i", "peer1"},
         std::string("http://") + BoxNetwork::kBoxSecondAddress + ":63444/upnp/xml/devices/DemoRoot1.xml", nullptr,
         nullptr},
    };
    for (Host& host : hosts) {
        std::vector<std::string> argv = {"ip", "netns", "exec", host.ns, DEMO_DEVICE};
        argv.insert(argv.end(), host.interfaces.begin(), host.interfaces.end());
        host.device.reset(new Program());
        ASSERT_TRUE(host.device->start(argv, mRoot, mRoot + "/" + host.name + "-device.log"));
        ASSERT_TRUE(host.device->waitForLine("port 63444", 40000)) << host.name << "'s device did not come up";
    }
    for (Host& host : hosts) {
        std::vector<std::string> argv = {"ip", "netns", "exec", host.ns, CP_PROBE};
        argv.insert(argv.end(), host.interfaces.begin(), host.interfaces.end());
        argv.insert(argv.end(), {"find", host.otherDevice, kRootType, "5", "subscribe", kCounter, "wait", "1",
                                 "invoke", kCounter, "Increment", "5", "--", "wait", "2"});
        host.probe.reset(new Program());
        ASSERT_TRUE(host.probe->start(argv, mRoot, mRoot + "/" + host.name + "-probe.log"));
    }
    for (Host& host : hosts) {
        SCOPED_TRACE(host.name);
        ASSERT_TRUE(host.probe->waitForLine("done", 60000));
        std::vector<std::string> events;
        for (const std::string& line : host.probe->lines()) {
            if (line.compare(0, 6, "event ") == 0 || line.compare(0, 20, "subscription failed ") == 0)
                events.push_back(line);
        }
        EXPECT_EQ(std::vector<std::string>({"event Count=0 Label=demo Enabled=1", "event Count=5"}), events);
        host.probe->waitForLine(std::string(1, '\0'), 30000);   // returns at the end of its output
        EXPECT_EQ(0, host.probe->stop());
        EXPECT_EQ(0, host.device->stop());
    }
    if (HasFailure()) {
        for (const Host& host : hosts)
            std::cerr << runCapture("tail -n 40 " + mRoot + "/" + host.name + "-device.log " + mRoot + "/" +
                                    host.name + "-probe.log");
    }
}

TEST_F(ControlPointOnANetwork, ADeviceThatStopsGoesOffline)
{
    startDemo();
    probe({"watch", kRootType, "wait", "60"});
    ASSERT_TRUE(mProbe->waitForLine("online " + mUdn, 20000));
    EXPECT_EQ(0, mDevice->stop());
    ASSERT_TRUE(mProbe->waitForLine("offline " + mUdn, 20000));
}

} // namespace

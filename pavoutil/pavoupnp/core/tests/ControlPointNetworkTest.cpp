// The control point on a network of its own: the stack's demo device runs
// on the peer host, the control point (upnp_cp_probe) on the box, and the
// test reads what the control point finds, invokes and hears.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "BoxNetwork.h"
#include "ControlPointLimits.h"
#include "pavotest/Prerequisite.h"

using namespace publish_test;
using pavo_upnp::kRemoteMaxCacheEntriesPerHost;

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
            PAVO_MISSING_PREREQUISITE(why);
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
        PAVO_MISSING_PREREQUISITE("GUPnP introspection bindings are not installed");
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
    EXPECT_LT(atoi(elapsed[0].c_str() + 8), 4000);   // not the find's 5 s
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

// A second address of the other host floods the network with alives for
// made-up locations on itself, where connections are taken and never
// answered, while the demo device announces itself: the control point still
// finds the device and opens only its share of connections to the flooder.
TEST_F(ControlPointOnANetwork, ARealDeviceIsFoundWhileAnotherHostFloodsNewLocations)
{
    const std::string flooder = "192.0.2.21";
    ASSERT_EQ(0, runQuiet("ip -n " + mNetwork.peer() + " addr add " + flooder + "/24 dev peer0"));
    int listener = -1;
    int sender = -1;
    ASSERT_TRUE(mNetwork.inPeer([&] {
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sender = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    }));
    ASSERT_GE(listener, 0);
    ASSERT_GE(sender, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(8080);
    inet_pton(AF_INET, flooder.c_str(), &address.sin_addr);
    ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
    ASSERT_EQ(0, listen(listener, 1024));
    address.sin_port = 0;
    ASSERT_EQ(0, bind(sender, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
    in_addr out{};
    inet_pton(AF_INET, flooder.c_str(), &out);
    ASSERT_EQ(0, setsockopt(sender, IPPROTO_IP, IP_MULTICAST_IF, &out, sizeof(out)));

    // Takes every connection and keeps it open without a word.
    std::atomic<bool> stop(false);
    std::atomic<unsigned int> accepted(0);
    std::vector<int> held;
    std::thread taker([&] {
        while (!stop) {
            struct pollfd wait = {listener, POLLIN, 0};
            if (poll(&wait, 1, 50) > 0) {
                const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) {
                    held.push_back(fd);
                    ++accepted;
                }
            }
        }
    });
    std::thread flood([&] {   // a new location every 2 ms
        sockaddr_in group{};
        group.sin_family = AF_INET;
        group.sin_port = htons(1900);
        inet_pton(AF_INET, "239.255.255.250", &group.sin_addr);
        for (unsigned int i = 0; !stop; ++i) {
            const std::string n = std::to_string(i);
            const std::string text = "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\n"
                                     "CACHE-CONTROL: max-age=1800\r\nLOCATION: http://" + flooder + ":8080/flood/" + n +
                                     ".xml\r\nNT: upnp:rootdevice\r\nNTS: ssdp:alive\r\nSERVER: Linux/5 UPnP/1.0 x/1\r\n"
                                     "USN: uuid:flood-" + n + "::upnp:rootdevice\r\n\r\n";
            sendto(sender, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&group), sizeof(group));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });

    // The control point takes the flood for two seconds, which fills its
    // share of downloads for the flooder, then searches; the device answers
    // within MX. A download that hangs is given up after ten seconds, so
    // within the bounds below the flooder never sees more connections than
    // its share of the cache.
    startDemo();
    probe({"wait", "2", "watch", kRootType, "wait", "60"});
    for (int wait = 0; wait < 2000 && accepted < pavo_upnp::kRemoteMaxDownloadsPerHost; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(accepted.load(), pavo_upnp::kRemoteMaxDownloadsPerHost) << "the flood did not reach the control point";
    const bool found = mProbe->waitForLine("online " + mUdn, 20000);
    stop = true;
    flood.join();
    taker.join();
    for (int fd : held)
        close(fd);
    close(listener);
    close(sender);
    EXPECT_TRUE(found);
    EXPECT_LE(accepted.load(), kRemoteMaxCacheEntriesPerHost);
}

} // namespace

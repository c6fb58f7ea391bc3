// Discovery on the control point: announcements and answers lead to one
// download per location, the registered listeners hear of devices and
// services coming and going, entries expire by the tick, and periodic
// searches go out on time. The SSDP side is played by calls on the stack's
// thread; descriptions come from a loopback peer.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "HttpPeer.h"
#include "ISearchListener.h"
#include "LocalDevice.h"
#include "RemoteDevice.h"
#include "RemoteFixtures.h"
#include "RemoteService.h"
#include "SearchManager.h"
#include "kz/EventAgent.h"
#include "kz/Log.h"
#include "kz/Selector.h"

using namespace pavo_upnp;
using namespace upnp_test;

namespace {

// Records what it is told as "device <type>", "service <id>", and the same
// with "offline " in front.
class Heard : public ISearchListener
{
public:
    void notifyDevice(RemoteDevice* device) override { add("device " + device->getDevTypeIDString()); }
    void notifyService(RemoteService* service) override { add("service " + service->getServiceID()); }
    void notifyDeviceOffline(RemoteDevice* device) override { add("offline device " + device->getDevTypeIDString()); }
    void notifyServiceOffline(RemoteService* service) override { add("offline service " + service->getServiceID()); }

    bool waitFor(size_t n, int ms = 10000)
    {
        std::unique_lock<std::mutex> lock(mLock);
        return mChanged.wait_for(lock, std::chrono::milliseconds(ms), [&] { return mLines.size() >= n; });
    }
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> lock(mLock);
        std::vector<std::string> lines;
        lines.swap(mLines);
        return lines;
    }

private:
    void add(const std::string& line)
    {
        std::lock_guard<std::mutex> lock(mLock);
        mLines.push_back(line);
        mChanged.notify_all();
    }
    std::mutex mLock;
    std::condition_variable mChanged;
    std::vector<std::string> mLines;
};

class OwnRoot : public RootDevice
{
public:
    OwnRoot()
    {
        setDevTypeID(new TypeID("Own", "pavo-test", 1, true));
        makeURLs();
        makeUDN();
    }
};

const std::vector<std::string> kOnline = {
    "device urn:pavo-test:device:Root:2", "service urn:upnp-org:serviceId:Counter",
    "service urn:upnp-org:serviceId:Clock", "device urn:pavo-test:device:Leaf:1",
    "service urn:upnp-org:serviceId:Light"};
const std::vector<std::string> kOffline = {
    "offline device urn:pavo-test:device:Root:2", "offline service urn:upnp-org:serviceId:Counter",
    "offline service urn:upnp-org:serviceId:Clock", "offline device urn:pavo-test:device:Leaf:1",
    "offline service urn:upnp-org:serviceId:Light"};

class Discovery : public ::testing::Test
{
protected:
    Discovery()
        : mStack("TestStack"),
          mSearches(&mStack, mRoots,
                    [this](const std::string& target, unsigned int mx) {
                        std::lock_guard<std::mutex> lock(mSentLock);
                        mSent.push_back(target + " " + std::to_string(mx));
                    },
                    [this](const std::string& usn) { return usn.find(mRefused) == std::string::npos; })
    {
        mPeer.route("GET", "/description.xml", PeerReply::ok(fixtureDescription()));
        mPeer.route("GET", "/scpd/counter.xml", PeerReply::ok(counterScpd()));
        mPeer.route("GET", "/scpd/clock.xml", PeerReply::ok(plainScpd("Time")));
        mPeer.route("GET", "/scpd/light.xml", PeerReply::ok(plainScpd("Level")));
    }

    // Runs the call on the stack's thread, as the SSDP side and the tick do.
    void onStack(std::function<void()> call)
    {
        Call holder{call};
        (new Tolvane::SyncEventAgent0<Call>(&holder, &Call::run))->send(&mStack);
    }
    void announce(const std::string& usn = "uuid:root-1::urn:pavo-test:device:Root:2", unsigned int maxAge = 1800,
                  const std::string& path = "/description.xml", const std::string& from = "127.0.0.1")
    {
        const Tolvane::URI location(mPeer.url(path));
        onStack([&] { mSearches.handleAliveOrResponse(location, usn, maxAge, from); });
    }
    void tick(unsigned int times = 1)
    {
        for (unsigned int i = 0; i < times; ++i)
            onStack([&] { mSearches.handleTick(); });
    }
    std::vector<std::string> sent()
    {
        std::lock_guard<std::mutex> lock(mSentLock);
        return mSent;
    }
    unsigned int descriptionGets()
    {
        unsigned int gets = 0;
        for (const std::string& path : mPeer.paths())
            gets += path == "GET /description.xml";
        return gets;
    }

    struct Call {
        std::function<void()> call;
        void run() { call(); }
    };

    HttpPeer mPeer;
    Tolvane::Selector mStack;
    Tolvane::vector<RootDevice*> mRoots;
    std::mutex mSentLock;
    std::vector<std::string> mSent;
    std::string mRefused = "nothing is refused";
    SearchManager mSearches;
};

TEST_F(Discovery, ABurstOfAnnouncementsIsOneDownloadAndLaterOnesTellTheListenersAgain)
{
    Heard first;
    Heard second;
    mSearches.registerSearch("ssdp:all", &first, 3, true);
    mSearches.registerSearch("ssdp:all", &second, 3, false);
    EXPECT_EQ(std::vector<std::string>({"ssdp:all 3"}), sent());

    announce();
    announce();
    announce();
    ASSERT_TRUE(first.waitFor(kOnline.size()));
    EXPECT_EQ(kOnline, first.take());
    // Only the first registration that matches a service hears of it.
    ASSERT_TRUE(second.waitFor(2));
    EXPECT_EQ(std::vector<std::string>({"device urn:pavo-test:device:Root:2", "device urn:pavo-test:device:Leaf:1"}),
              second.take());
    EXPECT_EQ(1u, descriptionGets());

    announce("uuid:root-1::urn:pavo-test:device:Root:2", 600);
    EXPECT_EQ(kOnline, first.take());
    EXPECT_EQ(2u, second.take().size());
    EXPECT_EQ(1u, descriptionGets());
    ASSERT_EQ(1u, mSearches.getCache().size());
    EXPECT_EQ(600, mSearches.getCache()[0].timeout);

    // A listener that is gone hears nothing more; the services now go to
    // the next registration.
    mSearches.cancelSearch("ssdp:all", &first);
    announce();
    EXPECT_TRUE(first.take().empty());
    EXPECT_EQ(kOnline, second.take());
}

TEST_F(Discovery, RegistrationsMatchTheExactTypeText)
{
    Heard version1;
    Heard version2;
    Heard counter;
    Heard udn;
    mSearches.registerSearch("urn:pavo-test:device:Root:1", &version1, 3, true);
    mSearches.registerSearch("urn:pavo-test:device:Root:2", &version2, 3, true);
    mSearches.registerSearch("urn:pavo-test:service:Counter:2", &counter, 3, true);
    mSearches.registerSearch("uuid:leaf-1", &udn, 3, true);
    announce();
    ASSERT_TRUE(version2.waitFor(1));
    ASSERT_TRUE(counter.waitFor(1));
    ASSERT_TRUE(udn.waitFor(1));
    EXPECT_EQ(std::vector<std::string>({"device urn:pavo-test:device:Root:2"}), version2.take());
    EXPECT_EQ(std::vector<std::string>({"service urn:upnp-org:serviceId:Counter"}), counter.take());
    EXPECT_EQ(std::vector<std::string>({"device urn:pavo-test:device:Leaf:1"}), udn.take());
    EXPECT_TRUE(version1.take().empty());
    EXPECT_TRUE(sent().empty());
}

TEST_F(Discovery, ByebyeAndExpiryTakeTheDeviceOffline)
{
    Heard heard;
    mSearches.registerSearch("ssdp:all", &heard, 3, true);
    announce();
    ASSERT_TRUE(heard.waitFor(kOnline.size()));
    heard.take();

    onStack([&] { mSearches.handleByeBye("uuid:root-1::urn:pavo-test:device:Root:2"); });
    EXPECT_EQ(kOffline, heard.take());
    EXPECT_EQ(0u, mSearches.getCache().size());
    onStack([&] { mSearches.handleByeBye("uuid:root-1::urn:pavo-test:device:Root:2"); });
    EXPECT_TRUE(heard.take().empty());

    // Found again, then announced with max-age 5 and never again.
    announce();
    ASSERT_TRUE(heard.waitFor(kOnline.size()));
    heard.take();
    announce("uuid:root-1::urn:pavo-test:device:Root:2", 5);
    heard.take();
    tick(4);
    EXPECT_TRUE(heard.take().empty());
    tick();
    EXPECT_EQ(kOffline, heard.take());
    EXPECT_EQ(0u, mSearches.getCache().size());
}

TEST_F(Discovery, AnnouncementsThatMustNotBeFollowedCauseNoDownload)
{
    Heard heard;
    mSearches.registerSearch("ssdp:all", &heard, 3, true);
    OwnRoot own;
    mRoots.push_back(&own);

    announce(own.getUDN() + "::urn:pavo-test:device:Own:1");        // our own device
    announce("uuid:root-1::urn:pavo-test:device:Root:2", 1800, "/description.xml", "192.0.2.1");   // another host's location
    mRefused = "Root";
    announce();                                                       // outside the type filter
    EXPECT_TRUE(mPeer.paths().empty());
    EXPECT_EQ(0u, mSearches.getCache().size());
    mRoots.clear();
}

TEST_F(Discovery, ADeviceWhoseUdnDoesNotFitTheAnnouncedUsnIsDropped)
{
    Heard heard;
    mSearches.registerSearch("ssdp:all", &heard, 3, true);
    announce("uuid:someone-else::urn:pavo-test:device:Root:2");
    ASSERT_TRUE(mPeer.waitForRequests(4));
    // The entry goes once the tree is checked; nobody hears of it.
    for (int i = 0; i < 100 && mSearches.getCache().size() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(0u, mSearches.getCache().size());
    EXPECT_TRUE(heard.take().empty());
}

TEST_F(Discovery, AFailedDownloadHoldsItsLocationForThirtySeconds)
{
    mPeer.route("GET", "/scpd/clock.xml", PeerReply::code(404));
    announce();
    for (int i = 0; i < 100 && (mSearches.getCache().size() != 1 || mSearches.getCache()[0].timeout != 30); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(1u, mSearches.getCache().size());
    ASSERT_EQ(30, mSearches.getCache()[0].timeout);
    announce();
    tick(29);
    announce();
    EXPECT_EQ(1u, descriptionGets());
    tick();
    EXPECT_EQ(0u, mSearches.getCache().size());
    announce();
    ASSERT_TRUE(mPeer.waitForRequests(4));
    EXPECT_EQ(2u, descriptionGets());
}

TEST_F(Discovery, PeriodicSearchesGoOutEveryPeriodWithMxFive)
{
    const unsigned int every10 = mSearches.startPeriodicSearch("urn:pavo-test:device:Root:1", 10);
    const unsigned int never = mSearches.startPeriodicSearch("ssdp:all", 0);
    EXPECT_NE(every10, never);
    tick(9);
    EXPECT_TRUE(sent().empty());
    tick();
    EXPECT_EQ(std::vector<std::string>({"urn:pavo-test:device:Root:1 5"}), sent());
    tick(10);
    EXPECT_EQ(2u, sent().size());
    EXPECT_TRUE(mSearches.cancelPeriodicSearch(every10));
    EXPECT_FALSE(mSearches.cancelPeriodicSearch(every10));
    tick(20);
    EXPECT_EQ(2u, sent().size());
}

TEST_F(Discovery, CancelSearchRemovesEveryRegistrationOfTargetAndListener)
{
    Heard heard;
    Heard other;
    mSearches.registerSearch("ssdp:all", &heard, 3, true);
    mSearches.registerSearch("ssdp:all", &heard, 3, true);
    mSearches.registerSearch("ssdp:all", &other, 3, true);
    mSearches.cancelSearch("ssdp:all", &heard);
    announce();
    ASSERT_TRUE(other.waitFor(kOnline.size()));
    EXPECT_TRUE(heard.take().empty());
}

} // namespace

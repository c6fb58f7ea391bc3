// Discovery on the control point: announcements and answers lead to one
// download per location, the registered listeners hear of devices and
// services coming and going, entries expire by the tick, and periodic
// searches go out on time. The SSDP side is played by calls on the stack's
// thread; descriptions come from a loopback peer.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ControlPointLimits.h"
#include "Controller.h"
#include "HttpPeer.h"
#include "ISearchListener.h"
#include "SSDPManager.h"
#include "WebRequest.h"
#include "LocalDevice.h"
#include "RemoteDevice.h"
#include "RemoteFixtures.h"
#include "RemoteService.h"
#include "SearchManager.h"
#include "kz/Clock.h"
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
    // The text is taken during the call and no pointer is kept, so the lines can be read after the
    // device is gone.
    void notifyDevice(RemoteDevice* device) override { add("device " + device->getDevTypeIDString()); }
    void notifyService(RemoteService* service) override { add("service " + service->getServiceID()); }
    void notifyDeviceOffline(RemoteDevice* device) override { add("offline device " + device->getDevTypeIDString()); }
    void notifyServiceOffline(RemoteService* service) override { add("offline service " + service->getServiceID()); }

    // Waits until at least n lines have gathered since the last take(). Lines that came before the
    // call count too, because the condition is checked first. False means that the time ran out.
    bool waitFor(size_t n, int ms = 10000)
    {
        std::unique_lock<std::mutex> lock(mLock);
        return mChanged.wait_for(lock, std::chrono::milliseconds(ms), [&] { return mLines.size() >= n; });
    }
    // Hands over the lines and leaves the list empty, so each check sees only what came since the
    // one before. It does not wait: after a download call waitFor() first.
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

// Collects the log lines that a test counts.
struct LogCapture {
    LogCapture() { logging_set_sink(&LogCapture::sink, this); }
    ~LogCapture() { logging_set_sink(nullptr, nullptr); }
    static void sink(int, const char*, const char*, int, const char* message, void* context)
    {
        // Locked because messages may arrive on another thread than the one that counts them.
        LogCapture* self = static_cast<LogCapture*>(context);
        std::lock_guard<std::mutex> lock(self->mLock);
        self->mLines.push_back(message);
    }
    // Counts messages, not occurrences: one that contains the part twice still adds one.
    size_t count(const std::string& part)
    {
        std::lock_guard<std::mutex> lock(mLock);
        size_t n = 0;
        for (const std::string& line : mLines)
            n += line.find(part) != std::string::npos;
        return n;
    }
    std::mutex mLock;
    std::vector<std::string> mLines;
};

// A local root device with a type and a UDN, used to check that announcements of our own devices
// are ignored.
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

// The order in which a listener for everything is told of the fixture tree: a device, then its
// services, then the embedded device with its own. Tests compare the whole list, order included;
// the offline list below runs the same way.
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
                        // Stands in for sending: each search is noted as its target and mx, as in
                        // "ssdp:all 3".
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
        // The holder can live in this frame, and callers may capture their locals by reference,
        // because the send returns only after the call has run.
        Call holder{call};
        (new Tolvane::SyncEventAgent0<Call>(&holder, &Call::run))->send(&mStack);
    }
    // The defaults describe the fixture root as announced from the loopback peer's own address. A
    // different from makes the location belong to another host than the sender.
    void announce(const std::string& usn = "uuid:root-1::urn:pavo-test:device:Root:2", unsigned int maxAge = 1800,
                  const std::string& path = "/description.xml", const std::string& from = "127.0.0.1")
    {
        const Tolvane::URI location(mPeer.url(path));
        onStack([&] { mSearches.handleAliveOrResponse(location, usn, maxAge, from); });
    }
    // One tick takes one second off the timeouts and periods. Each tick is a call of its own on
    // the stack's thread.
    void tick(unsigned int times = 1)
    {
        for (unsigned int i = 0; i < times; ++i)
            onStack([&] { mSearches.handleTick(); });
    }
    // A copy of everything sent since the start; unlike Heard::take() it empties nothing, so
    // counts in the tests add up.
    std::vector<std::string> sent()
    {
        std::lock_guard<std::mutex> lock(mSentLock);
        return mSent;
    }
    // Counts the description alone. A complete download makes four requests, one for it and three
    // for the service descriptions.
    unsigned int descriptionGets()
    {
        unsigned int gets = 0;
        for (const std::string& path : mPeer.paths())
            gets += path == "GET /description.xml";
        return gets;
    }

    // Gives the event agent the object and member function it needs in order to run any callable.
    struct Call {
        std::function<void()> call;
        void run() { call(); }
    };

    HttpPeer mPeer;
    Tolvane::Selector mStack;
    Tolvane::vector<RootDevice*> mRoots;
    std::mutex mSentLock;
    std::vector<std::string> mSent;
    // A text that is in none of the USNs, so the filter lets all of them pass until a test sets
    // another one.
    std::string mRefused = "nothing is refused";
    // Must stay last: it is built from the stack and the roots, and its callbacks use the lock,
    // the sent list and the refused text. As the last member it is destroyed first, while those
    // still exist.
    SearchManager mSearches;
};

TEST_F(Discovery, ABurstOfAnnouncementsIsOneDownloadAndLaterOnesTellTheListenersAgain)
{
    Heard first;
    Heard second;
    // True as the last argument registers without sending a search. Only the second registration,
    // with false, sends one, hence the single entry with mx 3.
    mSearches.registerSearch("ssdp:all", &first, 3, true);
    mSearches.registerSearch("ssdp:all", &second, 3, false);
    EXPECT_EQ(std::vector<std::string>({"ssdp:all 3"}), sent());

    // The description is held until the whole burst is in, so that every
    // announcement of it meets the download under way.
    struct Gate {
        std::mutex lock;
        std::condition_variable opened;
        bool open = false;
    };
    // Shared with the route's handler, which the peer may keep after the test body has ended.
    auto gate = std::make_shared<Gate>();
    const std::string description = fixtureDescription();
    mPeer.route("GET", "/description.xml", [gate, description](const PeerRequest&) {
        std::unique_lock<std::mutex> lock(gate->lock);
        // The limit of 30 seconds lets the peer go on even if the test fails before it opens the
        // gate.
        gate->opened.wait_for(lock, std::chrono::seconds(30), [&] { return gate->open; });
        return PeerReply::ok(description);
    });
    announce();
    announce();
    announce();
    {
        // Set under the lock, so that the handler cannot check the flag and then miss the wake-up.
        std::lock_guard<std::mutex> lock(gate->lock);
        gate->open = true;
    }
    gate->opened.notify_all();
    ASSERT_TRUE(first.waitFor(kOnline.size()));
    EXPECT_EQ(kOnline, first.take());
    // Only the first registration that matches a service hears of it.
    ASSERT_TRUE(second.waitFor(2));
    EXPECT_EQ(std::vector<std::string>({"device urn:pavo-test:device:Root:2", "device urn:pavo-test:device:Leaf:1"}),
              second.take());
    EXPECT_EQ(1u, descriptionGets());

    // The tree is known by now, so the listeners are told again within the call itself. No wait is
    // needed before take(), and nothing is fetched.
    announce("uuid:root-1::urn:pavo-test:device:Root:2", 600);
    EXPECT_EQ(kOnline, first.take());
    EXPECT_EQ(2u, second.take().size());
    EXPECT_EQ(1u, descriptionGets());
    ASSERT_EQ(1u, mSearches.getCache().size());
    // The new max-age of 600 has replaced the 1800 of the first announcement.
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
    // Root:1 does not match the announced Root:2. A service lookup in a tree lets a later version
    // serve an earlier request; registrations compare the text alone. The last one names the leaf
    // by its UDN, so embedded devices are matched too.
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
    // All four registrations passed true, so no search went out.
    EXPECT_TRUE(sent().empty());
}

TEST_F(Discovery, ByebyeAndExpiryTakeTheDeviceOffline)
{
    Heard heard;
    mSearches.registerSearch("ssdp:all", &heard, 3, true);
    announce();
    ASSERT_TRUE(heard.waitFor(kOnline.size()));
    heard.take();

    onStack([&] { mSearches.handleByeBye("uuid:root-1::urn:pavo-test:device:Root:2", "127.0.0.1"); });
    EXPECT_EQ(kOffline, heard.take());
    EXPECT_EQ(0u, mSearches.getCache().size());
    // The entry is already gone, so a repeated byebye tells the listeners nothing.
    onStack([&] { mSearches.handleByeBye("uuid:root-1::urn:pavo-test:device:Root:2", "127.0.0.1"); });
    EXPECT_TRUE(heard.take().empty());

    // Found again, then announced with max-age 5 and never again.
    announce();
    ASSERT_TRUE(heard.waitFor(kOnline.size()));
    heard.take();
    announce("uuid:root-1::urn:pavo-test:device:Root:2", 5);
    // Discards the online lines that the renewed announcement caused, so that only the expiry is
    // seen below.
    heard.take();
    // Four ticks leave 1 of the 5 seconds and the device stays; the fifth takes it offline and
    // removes the entry.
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
    // The location is the loopback peer's, but the sender's address is not, so the location is not
    // followed.
    announce("uuid:root-1::urn:pavo-test:device:Root:2", 1800, "/description.xml", "192.0.2.1");   // another host's location
    // The filter looks for this text in the USN and finds it in "device:Root:2".
    mRefused = "Root";
    announce();                                                       // outside the type filter
    // An accepted announcement gets its cache entry within the call, so both checks hold without
    // waiting.
    EXPECT_TRUE(mPeer.paths().empty());
    EXPECT_EQ(0u, mSearches.getCache().size());
    // The roots list outlives this test body but the device does not, so its pointer must be taken
    // out before the device is destroyed.
    mRoots.clear();
}

TEST_F(Discovery, ADeviceWhoseUdnDoesNotFitTheAnnouncedUsnIsDropped)
{
    Heard heard;
    mSearches.registerSearch("ssdp:all", &heard, 3, true);
    // The description says "uuid:root-1". The mismatch can be seen only after the download, so the
    // requests are still made.
    announce("uuid:someone-else::urn:pavo-test:device:Root:2");
    // Four requests: the description and its three service descriptions.
    ASSERT_TRUE(mPeer.waitForRequests(4));
    // The entry goes once the tree is checked; nobody hears of it.
    for (int i = 0; i < 100 && mSearches.getCache().size() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(0u, mSearches.getCache().size());
    EXPECT_TRUE(heard.take().empty());
}

TEST_F(Discovery, AFailedDownloadHoldsItsLocationForThirtySeconds)
{
    // One missing service description is enough to make the whole download fail.
    mPeer.route("GET", "/scpd/clock.xml", PeerReply::code(404));
    announce();
    // Until the failure is noted the entry has another timeout; 30 marks it as held. The size is
    // tested first so that an empty cache is not indexed.
    for (int i = 0; i < 100 && (mSearches.getCache().size() != 1 || mSearches.getCache()[0].timeout != 30); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(1u, mSearches.getCache().size());
    ASSERT_EQ(30, mSearches.getCache()[0].timeout);
    // While the entry is held, announcements neither start a download nor prolong it. After 29
    // ticks 1 second is left, the next announcement does not change that, and one more tick
    // removes the entry.
    announce();
    tick(29);
    announce();
    EXPECT_EQ(1u, descriptionGets());
    tick();
    EXPECT_EQ(0u, mSearches.getCache().size());
    announce();
    ASSERT_TRUE(mPeer.waitForRequests(4));
    // With the entry gone the location counts as new again, so the description is fetched a second
    // time.
    EXPECT_EQ(2u, descriptionGets());
}

TEST_F(Discovery, PeriodicSearchesGoOutEveryPeriodWithMxFive)
{
    const unsigned int every10 = mSearches.startPeriodicSearch("urn:pavo-test:device:Root:1", 10);
    // A period of 0 still yields an id of its own but never sends.
    const unsigned int never = mSearches.startPeriodicSearch("ssdp:all", 0);
    EXPECT_NE(every10, never);
    // With a period of 10, nine ticks send nothing and the tenth sends. Ten more bring the second
    // search.
    tick(9);
    EXPECT_TRUE(sent().empty());
    tick();
    EXPECT_EQ(std::vector<std::string>({"urn:pavo-test:device:Root:1 5"}), sent());
    tick(10);
    EXPECT_EQ(2u, sent().size());
    EXPECT_TRUE(mSearches.cancelPeriodicSearch(every10));
    // The id is used up by the first cancel, so the second one reports false.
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
    // One cancel must remove both registrations. The services go only to the first registration
    // that matches, so if one of heard's were left, other would miss them and not reach the full
    // list.
    mSearches.cancelSearch("ssdp:all", &heard);
    announce();
    ASSERT_TRUE(other.waitFor(kOnline.size()));
    EXPECT_TRUE(heard.take().empty());
}

TEST_F(Discovery, AFloodOfNewLocationsStaysWithinTheLimitsAndARealServerIsStillFound)
{
    Tolvane::TestClock clock;   // stands still: no download in flight is given up meanwhile
    Heard heard;
    mSearches.registerSearch("urn:pavo-test:device:Root:2", &heard, 3, true);
    // Its own loopback address, so that its downloads count against another host than the one of
    // mPeer.
    HttpPeer flood("127.0.0.2");   // accepts, never answers
    const unsigned int kFlood = 200;
    for (unsigned int i = 0; i < kFlood; ++i)
        flood.route("GET", "/flood/" + std::to_string(i) + ".xml", PeerReply::hang());

    LogCapture log;
    // All 200 come in one call, so the stack's thread handles nothing else between them and no
    // download can finish and make room.
    onStack([&] {
        for (unsigned int i = 0; i < kFlood; ++i)
            mSearches.handleAliveOrResponse(Tolvane::URI(flood.url("/flood/" + std::to_string(i) + ".xml")),
                                            "uuid:flood-" + std::to_string(i) + "::urn:pavo-test:device:Root:2",
                                            1800, "127.0.0.2");
    });
    ASSERT_TRUE(flood.waitForRequests(kRemoteMaxDownloadsPerHost));
    Tolvane::vector<DevCache> cache = mSearches.getCache();
    // Announcements beyond the host's share leave no entry behind; each one that is kept belongs
    // to a running download.
    EXPECT_EQ(kRemoteMaxDownloadsPerHost, cache.size());
    for (const DevCache& entry : cache)
        EXPECT_TRUE(entry.downloading);

    // The other host has used up only its own share, so this device still gets its download.
    announce();
    ASSERT_TRUE(heard.waitFor(1));
    EXPECT_EQ(std::vector<std::string>({"device urn:pavo-test:device:Root:2"}), heard.take());
    EXPECT_EQ(kRemoteMaxDownloadsPerHost, flood.requests().size());

    // One line when the dropping starts, one with the count after a quiet second.
    EXPECT_EQ(1u, log.count("dropped: discovery is at its limits"));
    // The first tick still closes the second in which announcements were dropped. The next one
    // follows a second without any and writes the count, 200 less the host's share; the third adds
    // nothing.
    tick();
    EXPECT_EQ(0u, log.count("announcements of new locations while full"));
    tick();
    EXPECT_EQ(1u, log.count("discovery dropped " + std::to_string(kFlood - kRemoteMaxDownloadsPerHost) +
                            " announcements of new locations while full"));
    tick();
    EXPECT_EQ(1u, log.count("announcements of new locations while full"));
}

TEST_F(Discovery, FailedLocationsOfOneHostAreHeldUpToItsShare)
{
    HttpPeer refusing("127.0.0.2");   // answers 404 to everything
    // Three times the share, each time a new location under the same USN, so the entries are told
    // apart by location.
    for (unsigned int i = 0; i < 3 * kRemoteMaxCacheEntriesPerHost; ++i) {
        const Tolvane::URI location(refusing.url("/gone/" + std::to_string(i) + ".xml"));
        onStack([&] { mSearches.handleAliveOrResponse(location, "uuid:gone::urn:a:device:B:1", 1800, "127.0.0.2"); });
        // Each new location waits until the downloads before it have failed.
        for (int wait = 0; wait < 200; ++wait) {
            bool busy = false;
            for (const DevCache& entry : mSearches.getCache())
                busy = busy || entry.downloading;
            if (!busy)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // No tick is run, so failed entries do not expire and keep their places. Once the share is
    // full, later locations get neither an entry nor a request, so both counts stop at the same
    // number.
    EXPECT_EQ(kRemoteMaxCacheEntriesPerHost, mSearches.getCache().size());
    EXPECT_EQ(kRemoteMaxCacheEntriesPerHost, refusing.requests().size());
}

} // namespace

namespace {

// Runs a call on the controller's thread and waits for it.
void onControllerThread(std::function<void()> call)
{
    // The frame outlives the call, since the synchronous send returns only when it has run.
    struct Call {
        std::function<void()> call;
        void run() { call(); }
    } holder{std::move(call)};
    (new Tolvane::SyncEventAgent0<Call>(&holder, &Call::run))
        ->send(Controller::getInstance()->getNetworkThread());
}

// The controller as the RVU module starts it, with the one device-type
// entry "RVUServer"; SSDP messages reach its SSDP manager as they would
// from the search sockets, with the address they came from.
const std::string kRvuServer = "urn:rvualliance-org:device:RVUServer:1";

class RvuController : public ::testing::Test
{
protected:
    // The controller is one shared instance, so each test starts it here and the destructor shuts
    // it down again.
    RvuController() : mController(Controller::getInstance())
    {
        Tolvane::vector<std::string> types;
        types.push_back("RVUServer");
        mController->init(nullptr, Tolvane::vector<std::string>(), types);
        // The server has the root's two services and no embedded device, so a full announcement
        // gives three lines.
        mPeer.route("GET", "/description.xml",
                    PeerReply::ok(description(deviceBody(kRvuServer, "uuid:server-1", "Server", rootServices()))));
        mPeer.route("GET", "/scpd/counter.xml", PeerReply::ok(counterScpd()));
        mPeer.route("GET", "/scpd/clock.xml", PeerReply::ok(plainScpd("Time")));
    }
    // Runs before the members are destroyed, so the peer is still there while the controller
    // stops.
    ~RvuController() override { mController->shutdown(); }

    // NT is the same in every message, so what the tests see depends on NTS, USN, sender and path.
    // A byebye carries the same location and max-age as an announcement.
    void notify(const std::string& nts, const std::string& usn, const std::string& from,
                const std::string& path = "/description.xml")
    {
        Tolvane::SmartPtr<pavo_http::WebRequest> request(new pavo_http::WebRequest("*", "NOTIFY", "HTTP/1.1"));
        request->addField("NT", "upnp:rootdevice");
        request->addField("NTS", nts);
        request->addField("USN", usn);
        request->addField("Location", mPeer.url(path));
        request->addField("Cache-Control", "max-age=1800");
        onControllerThread([&] { mController->getSSDPManager()->handleNotify(request, from); });
    }
    // Until no download is in flight, so that the next location has room.
    void settle()
    {
        // Waits up to 5 seconds, 500 rounds of 10 ms. Running out of time records a failure but
        // lets the test go on.
        for (int wait = 0; wait < 500; ++wait) {
            bool busy = false;
            for (const DevCache& entry : mController->getSearchManager()->getCache())
                busy = busy || entry.downloading;
            if (!busy)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "downloads still in flight after 5 s";
    }
    // Tells whether the location was taken up at all; the entry counts whether its download is
    // running, done or has failed.
    bool cached(const std::string& path)
    {
        for (const DevCache& entry : mController->getSearchManager()->getCache()) {
            if (entry.location.getString() == mPeer.url(path))
                return true;
        }
        return false;
    }

    Controller* mController;
    HttpPeer mPeer;
};

TEST_F(RvuController, OnlyUsnsThatNameTheRvuServerAreFollowed)
{
    struct Case { const char* usn; bool followed; };
    // The filter looks for "RVUServer" anywhere in the USN and heeds capitals, but not the
    // version. Neither a root device USN nor a bare UDN passes without it.
    const Case cases[] = {
        {"uuid:root-1::urn:rvualliance-org:device:RVUServer:1", true},
        {"uuid:root-1::urn:rvualliance-org:device:RVUServer:2", true},
        {"uuid:RVUServer-7", true},   // a substring anywhere counts
        {"uuid:root-1::urn:schemas-upnp-org:device:MediaServer:1", false},
        {"uuid:root-1::urn:rvualliance-org:device:rvuserver:1", false},
        {"uuid:root-1::upnp:rootdevice", false},
        {"uuid:root-1", false},
        {"", false},
    };
    unsigned int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.usn);
        // A path for each case, such as "/d0.xml", so that an entry from an earlier case cannot
        // pass for this one.
        const std::string path = "/d" + std::to_string(n++) + ".xml";
        EXPECT_EQ(c.followed, mController->isValidDevice(c.usn));
        notify("ssdp:alive", c.usn, "127.0.0.1", path);
        EXPECT_EQ(c.followed, cached(path));
        // After the check, because the entry is there as soon as the call returns; the wait only
        // makes room for the next case.
        settle();
    }
}

TEST_F(RvuController, AByebyeCountsOnlyFromTheHostTheDeviceWasFoundOn)
{
    const std::string usn = "uuid:server-1::" + kRvuServer;
    const std::vector<std::string> online = {"device " + kRvuServer, "service urn:upnp-org:serviceId:Counter",
                                             "service urn:upnp-org:serviceId:Clock"};
    const std::vector<std::string> offline = {"offline device " + kRvuServer,
                                              "offline service urn:upnp-org:serviceId:Counter",
                                              "offline service urn:upnp-org:serviceId:Clock"};
    Heard heard;
    mController->registerSearch("ssdp:all", &heard, 3, true);
    notify("ssdp:alive", usn, "127.0.0.1");
    ASSERT_TRUE(heard.waitFor(online.size()));
    EXPECT_EQ(online, heard.take());

    struct Case { const char* from; bool gone; };
    // The sender that counts must come last, as its byebye removes the device. Even another
    // loopback address is a different host.
    const Case cases[] = {{"192.0.2.7", false}, {"127.0.0.2", false}, {"127.0.0.1", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        notify("ssdp:byebye", usn, c.from);
        // The byebye is handled before notify() returns, so an empty list here means that it was
        // ignored, not that it is late.
        EXPECT_EQ(c.gone ? offline : std::vector<std::string>(), heard.take());
        EXPECT_EQ(!c.gone, cached("/description.xml"));
    }
    // The listener ends with this test body, before the fixture shuts the controller down, so it
    // has to be taken out first.
    mController->cancelSearch("ssdp:all", &heard);
}

} // namespace

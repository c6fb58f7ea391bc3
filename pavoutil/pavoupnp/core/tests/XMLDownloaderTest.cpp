// The description downloader against a loopback peer: the order of the
// requests, failures that end an attempt at once, hostile answers, and an
// attempt that never finishes.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "HttpPeer.h"
#include "IXMLDownloaderCallback.h"
#include "RemoteDevice.h"
#include "RemoteFixtures.h"
#include "RemoteService.h"
#include "XMLDownloader.h"
#include "kz/Clock.h"
#include "kz/SmartPtr.h"

using namespace pavo_upnp;
using namespace upnp_test;

namespace {

// What the downloader reported, in order; keeps the last tree.
class Outcomes : public IXMLDownloaderCallback
{
public:
    // Stores the tree and the event under one lock, the tree first, so a test that waitFor() has
    // released finds device() already set.
    void complete(RemoteDevice* device) override
    {
        std::lock_guard<std::mutex> lock(mLock);
        mDevice = device;
        mEvents.push_back("complete");
        mChanged.notify_all();
    }
    // The URL goes into the event text, so a test that compares events() also checks which
    // location was reported.
    void failed(const Tolvane::URI& location) override
    {
        std::lock_guard<std::mutex> lock(mLock);
        mEvents.push_back("failed " + location.getString());
        mChanged.notify_all();
    }
    // True once at least n events are there, false after ms milliseconds. The predicate is checked
    // before sleeping, so an event that came before the call counts too. More than n events also
    // pass, which is why the tests compare the whole list afterwards.
    bool waitFor(size_t n, int ms = 10000)
    {
        std::unique_lock<std::mutex> lock(mLock);
        return mChanged.wait_for(lock, std::chrono::milliseconds(ms), [&] { return mEvents.size() >= n; });
    }
    std::vector<std::string> events()
    {
        std::lock_guard<std::mutex> lock(mLock);
        return mEvents;
    }
    Tolvane::SmartPtr<RemoteDevice> device()
    {
        std::lock_guard<std::mutex> lock(mLock);
        return mDevice;
    }

private:
    std::mutex mLock;
    std::condition_variable mChanged;
    std::vector<std::string> mEvents;
    Tolvane::SmartPtr<RemoteDevice> mDevice;
};

// Routes the whole fixture. A test that wants one answer to differ calls this first and then
// routes the same path again, as the 404 and the hanging test do with /scpd/clock.xml.
void serveFixture(HttpPeer& peer)
{
    peer.route("GET", "/description.xml", PeerReply::ok(fixtureDescription()));
    peer.route("GET", "/scpd/counter.xml", PeerReply::ok(counterScpd()));
    peer.route("GET", "/scpd/clock.xml", PeerReply::ok(plainScpd("Time")));
    peer.route("GET", "/scpd/light.xml", PeerReply::ok(plainScpd("Level")));
}

TEST(XMLDownloader, FetchesTheDescriptionThenRootServicesThenEmbeddedServices)
{
    HttpPeer peer;
    serveFixture(peer);
    Outcomes outcomes;
    XMLDownloader downloader;
    downloader.attemptDownload(Tolvane::URI(peer.url("/description.xml")), &outcomes);
    ASSERT_TRUE(outcomes.waitFor(1));
    EXPECT_EQ(std::vector<std::string>({"complete"}), outcomes.events());
    const std::vector<std::string> expected = {"GET /description.xml", "GET /scpd/counter.xml",
                                               "GET /scpd/clock.xml", "GET /scpd/light.xml"};
    // The whole list is compared, so a request that is missing, repeated, extra or out of order
    // fails the test.
    EXPECT_EQ(expected, peer.paths());
    Tolvane::SmartPtr<RemoteDevice> device = outcomes.device();
    ASSERT_NE(nullptr, device.get());
    EXPECT_EQ("Fixture root", device->getFriendlyName());
    EXPECT_EQ(peer.url("/description.xml"), device->getDescriptionURL().getString());
    // The fixture description is given no address here, so the control URL can carry the peer's
    // host and port only if it was resolved against the URL the description came from.
    EXPECT_EQ(peer.url("/control/counter"), device->getRemoteService(0u)->getControlURL().getString());
}

TEST(XMLDownloader, A404OnTheSecondServiceDescriptionFailsWithoutFurtherRequests)
{
    HttpPeer peer;
    serveFixture(peer);
    peer.route("GET", "/scpd/clock.xml", PeerReply::code(404));
    Outcomes outcomes;
    XMLDownloader downloader;
    downloader.attemptDownload(Tolvane::URI(peer.url("/description.xml")), &outcomes);
    ASSERT_TRUE(outcomes.waitFor(1));
    // The failure names the description's URL, the one passed to attemptDownload(), not the
    // service description that got the 404.
    EXPECT_EQ(std::vector<std::string>({"failed " + peer.url("/description.xml")}), outcomes.events());
    const std::vector<std::string> expected = {"GET /description.xml", "GET /scpd/counter.xml",
                                               "GET /scpd/clock.xml"};
    EXPECT_EQ(expected, peer.paths());
}

TEST(XMLDownloader, ADescriptionWithoutServicesIsOneRequest)
{
    HttpPeer peer;
    peer.route("GET", "/d.xml", PeerReply::ok(description(deviceBody("urn:pavo-test:device:Bare:1", "uuid:b", "Bare", {}))));
    Outcomes outcomes;
    XMLDownloader downloader;
    downloader.attemptDownload(Tolvane::URI(peer.url("/d.xml")), &outcomes);
    ASSERT_TRUE(outcomes.waitFor(1));
    EXPECT_EQ(std::vector<std::string>({"complete"}), outcomes.events());
    EXPECT_EQ(std::vector<std::string>({"GET /d.xml"}), peer.paths());
}

// Puts `depth` opening tags, none of them closed, into an otherwise complete device body: a depth
// of 3 gives three elements, each inside the one before.
std::string nested(unsigned int depth)
{
    std::string text;
    for (unsigned int i = 0; i < depth; ++i)
        text += "<a>";
    return description(deviceBody("urn:pavo-test:device:Deep:1", "uuid:d", "Deep", {}, "", text));
}

// The services differ only in their IDs (C0, C1 and so on) and share one description URL. Each
// still needs its own fetch: with a count of 2 the peer sees two requests for the same path.
std::string servicesOn(const std::string& scpd, unsigned int count)
{
    std::vector<FixtureService> services;
    for (unsigned int i = 0; i < count; ++i)
        services.push_back({"urn:pavo-test:service:Clock:1", "urn:upnp-org:serviceId:C" + std::to_string(i),
                            scpd, "/c", "/e"});
    return description(deviceBody("urn:pavo-test:device:Many:1", "uuid:m", "Many", services));
}

TEST(XMLDownloader, HostileAnswersFailTheAttempt)
{
    struct Case {
        const char* name;
        PeerReply reply;
        size_t requests;   // what the peer sees before the attempt fails
    };
    // A count of 1 means that the description alone was enough to refuse the attempt. The length
    // 99999999999 does not fit in 32 bits. The 5 MiB body is sent without a length, so it can only
    // be refused by what has been read. Only the 3 MiB case gets further: the description and two
    // service descriptions make 3 requests.
    const Case cases[] = {
        {"huge Content-Length", PeerReply::raw("HTTP/1.1 200 OK\r\nContent-Length: 99999999999\r\n\r\n<root>"), 1},
        {"body cut short", PeerReply::raw("HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n<root><device>"), 1},
        {"5 MiB body without length",
         [] { PeerReply r = PeerReply::ok(std::string(5u << 20, ' ')); r.contentLength = false; return r; }(), 1},
        {"service description on another host", PeerReply::ok(servicesOn("http://192.0.2.99/x.xml", 1)), 1},
        {"service description on a loopback port", PeerReply::ok(servicesOn("http://127.0.0.1:5556/x.xml", 1)), 1},
        {"10,000 services", PeerReply::ok(servicesOn("/scpd/clock.xml", 10000)), 1},
        // Each document within its limit, the tree not: refused at the second.
        {"two 3 MiB service descriptions", PeerReply::ok(servicesOn("/scpd/big.xml", 2)), 3},
        {"100,000 levels of nesting", PeerReply::ok(nested(100000)), 1},
        {"no UDN", PeerReply::ok(description(deviceBody("urn:pavo-test:device:Root:1", "", "R", {}))), 1},
        {"not XML", PeerReply::ok("{\"device\": true}"), 1},
        {"500", PeerReply::code(500), 1},
    };
    // The peer is on a loopback address of its own, so that 127.0.0.1 is
    // another host.
    HttpPeer peer("127.0.0.2");
    // Served properly, so the case with 10,000 services cannot fail merely because their
    // description is missing.
    peer.route("GET", "/scpd/clock.xml", PeerReply::ok(plainScpd("Time")));
    // The spaces after the document add 3 MiB to its size and nothing to its content. Two of them
    // come to a little over 6 MiB.
    peer.route("GET", "/scpd/big.xml", PeerReply::ok(plainScpd("Time") + std::string(3u << 20, ' ')));
    // One downloader runs all the cases, so each failed attempt must also leave it able to start
    // the next.
    XMLDownloader downloader;
    // The peer's list of requests grows over all the cases, so each case is measured from the
    // total before it. The 3 MiB case is the seventh: it starts at 6 and must end at 9.
    size_t seen = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        peer.route("GET", "/d.xml", c.reply);
        // New for each case, so that waitFor(1) cannot be satisfied by the failure of the case
        // before.
        Outcomes outcomes;
        downloader.attemptDownload(Tolvane::URI(peer.url("/d.xml")), &outcomes);
        ASSERT_TRUE(outcomes.waitFor(1));
        EXPECT_EQ(std::vector<std::string>({"failed " + peer.url("/d.xml")}), outcomes.events());
        EXPECT_EQ(seen + c.requests, peer.paths().size());
        seen = peer.paths().size();
    }
}

TEST(XMLDownloader, AnAttemptThatNeverFinishesIsGivenUpAndShutdownTellsNobody)
{
    // The attempt's time limit is driven by the advance() calls below, so the test need not sit
    // through ten real seconds.
    Tolvane::TestClock clock;
    HttpPeer peer;
    serveFixture(peer);
    peer.route("GET", "/scpd/clock.xml", PeerReply::hang());
    Outcomes outcomes;
    {
        XMLDownloader downloader;
        downloader.attemptDownload(Tolvane::URI(peer.url("/description.xml")), &outcomes);
        // The third request is the one that hangs, after the description and the counter. Waiting
        // for it makes sure the attempt is stuck there before the clock moves.
        ASSERT_TRUE(peer.waitForRequests(3));
        clock.advance(9000);
        downloader.shutdown();   // stands for the last second: nothing may come after
        // 9000 and 2000 make 11000 ms, past the 10000 ms at which the second half of this test
        // sees an attempt given up.
        clock.advance(2000);
    }
    // Checked after the block has destroyed the downloader, so a report from the destructor would
    // show up here as well as one from shutdown().
    EXPECT_TRUE(outcomes.events().empty());

    Outcomes late;
    XMLDownloader downloader;
    downloader.attemptDownload(Tolvane::URI(peer.url("/description.xml")), &late);
    // The peer still counts the three requests of the first attempt; three more from this one make
    // 6.
    ASSERT_TRUE(peer.waitForRequests(6));
    // The two steps add up to 10000 ms, by which time the attempt has to be reported as failed.
    clock.advance(9999);
    clock.advance(1);
    ASSERT_TRUE(late.waitFor(1));
    EXPECT_EQ(std::vector<std::string>({"failed " + peer.url("/description.xml")}), late.events());
}

} // namespace

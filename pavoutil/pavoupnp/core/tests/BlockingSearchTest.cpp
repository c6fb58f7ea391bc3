// Blocking searches over the discovery of a search manager on a thread of
// the test: a device at a known location, devices and services of a type
// that answer, once each however often they answer.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "HttpPeer.h"
#include "RemoteBlockingSearch.h"
#include "RemoteDevice.h"
#include "RemoteFixtures.h"
#include "RemoteService.h"
#include "SearchManager.h"
#include "kz/Selector.h"

using namespace pavo_upnp;
using namespace upnp_test;

namespace {

class BlockingSearch : public ::testing::Test
{
protected:
    BlockingSearch()
        : mStack("TestStack"),
          mSearches(&mStack, mRoots, [this](const std::string& target, unsigned int mx) { answer(target, mx); },
                    nullptr)
    {
        mPeer.route("GET", "/one.xml", PeerReply::ok(fixtureDescription("uuid:root-1")));
        mPeer.route("GET", "/two.xml", PeerReply::ok(fixtureDescription("uuid:root-2")));
        mPeer.route("GET", "/scpd/counter.xml", PeerReply::ok(counterScpd()));
        mPeer.route("GET", "/scpd/clock.xml", PeerReply::ok(plainScpd("Time")));
        mPeer.route("GET", "/scpd/light.xml", PeerReply::ok(plainScpd("Level")));
    }

    // The network's answer to an M-SEARCH, on the stack's thread: the first
    // server answers twice, the second once.
    void answer(const std::string& target, unsigned int mx)
    {
        mSearched = target + " " + std::to_string(mx);
        const std::string type = "::urn:pavo-test:device:Root:2";
        mSearches.handleAliveOrResponse(Tolvane::URI(mPeer.url("/one.xml")), "uuid:root-1" + type, 1800, "127.0.0.1");
        mSearches.handleAliveOrResponse(Tolvane::URI(mPeer.url("/one.xml")), "uuid:root-1" + type, 1800, "127.0.0.1");
        mSearches.handleAliveOrResponse(Tolvane::URI(mPeer.url("/two.xml")), "uuid:root-2" + type, 1800, "127.0.0.1");
    }

    HttpPeer mPeer;
    Tolvane::Selector mStack;
    Tolvane::vector<RootDevice*> mRoots;
    std::string mSearched;
    SearchManager mSearches;
};

TEST_F(BlockingSearch, AKnownLocationIsFoundWithinASecond)
{
    RemoteBlockingSearch search;
    const auto start = std::chrono::steady_clock::now();
    Tolvane::vector<Tolvane::SmartPtr<RemoteDevice>> found =
        search.findRemoteDevice(Tolvane::URI(mPeer.url("/one.xml")), "urn:pavo-test:device:Root:2", 10);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    ASSERT_EQ(1u, found.size());
    EXPECT_EQ("uuid:root-1", found[0]->getUDN());
    EXPECT_EQ("", mSearched);   // nothing was multicast

    // Found again: still listed once.
    EXPECT_EQ(1u, search.findRemoteDevice(Tolvane::URI(mPeer.url("/one.xml")), "urn:pavo-test:device:Root:2", 10).size());

    // A later search of the same object returns what the first one found too.
    Tolvane::vector<Tolvane::SmartPtr<RemoteDevice>> more = search.deviceSearch("urn:pavo-test:device:Root:2", 1);
    EXPECT_EQ(2u, more.size());
}

TEST_F(BlockingSearch, ALocationOfAnotherTypeIsNotFound)
{
    RemoteBlockingSearch search;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(0u, search.findRemoteDevice(Tolvane::URI(mPeer.url("/one.xml")), "urn:pavo-test:device:Other:1", 1).size());
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(990));
}

TEST_F(BlockingSearch, DevicesThatAnswerTwiceAreListedOnce)
{
    RemoteBlockingSearch search;
    const auto start = std::chrono::steady_clock::now();
    Tolvane::vector<Tolvane::SmartPtr<RemoteDevice>> found = search.deviceSearch("urn:pavo-test:device:Root:2", 1);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1100));
    EXPECT_EQ("urn:pavo-test:device:Root:2 1", mSearched);
    ASSERT_EQ(2u, found.size());
    EXPECT_NE(found[0]->getDescriptionURL(), found[1]->getDescriptionURL());
}

TEST_F(BlockingSearch, ServicesOfTheSameIdAreListedOnce)
{
    RemoteBlockingSearch search;
    Tolvane::vector<Tolvane::SmartPtr<RemoteService>> found = search.serviceSearch("urn:pavo-test:service:Counter:2", 1);
    ASSERT_EQ(1u, found.size());
    EXPECT_EQ("urn:upnp-org:serviceId:Counter", found[0]->getServiceID());
}

} // namespace

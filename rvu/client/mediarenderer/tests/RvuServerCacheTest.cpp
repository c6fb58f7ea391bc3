// The server cache on device trees built from description documents: the
// address policy, duplicates by pointer, URL and UDN, the ClientOverride
// domains, and what the listeners hear.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "RvuServerCache.h"
#include "ServerFixtures.h"
#include "pavotest/Gate.h"

using namespace pavo_rvu_upnp;
using pavo_upnp::RemoteDevice;
using rvu_test::server;

namespace {

using pavo_test::Gate;

// The tests read the count straight after a cache call and without a wait, so they hold the cache
// to telling its listeners before notifyDevice or notifyDeviceOffline returns.
struct CountingListener : IServerListListener {
    void serverListChanged() override { ++calls; }
    int calls = 0;
};

// The order of the cache is kept, so a comparison with an expected list checks the order of the
// servers as well as which ones are there.
std::vector<std::string> locations(const Tolvane::vector<RvuServer>& servers)
{
    std::vector<std::string> out;
    for (unsigned i = 0; i < servers.size(); ++i)
        out.push_back(servers[i].location.getString());
    return out;
}

// The same for a list of devices, by the description URL, which is also what a server's record
// carries as its location.
std::vector<std::string> locations(const RemoteDeviceList& devices)
{
    std::vector<std::string> out;
    for (unsigned i = 0; i < devices.size(); ++i)
        out.push_back(devices[i]->getDescriptionURL().getString());
    return out;
}

class ServerCacheTest : public ::testing::Test
{
protected:
    // Declared before the cache that is built from it, so it is constructed first and destroyed
    // last.
    Tolvane::Mutex lock{true};
    RvuServerCache cache{lock};
};

TEST_F(ServerCacheTest, PolicyDecidesByFirstMatchingKeyAndAddress)
{
    // The order of adding matters: "OPER" goes in before "Lab" although it sorts after it. A
    // routable "OPER Lab" is dropped under the first key's rule, while "Lab" alone would keep it,
    // so a policy that sorted its keys would fail that row.
    InterfacePolicy policy;
    policy.add("OPER", kLinkLocalAddress);
    policy.add("Lab", kDHCP);
    policy.add("Gone", kNoInterfaces);
    policy.add("Any", kAllInterfaces);
    // A value made by a cast, not one of the named ones; a routable server under it is expected to
    // be kept.
    policy.add("Odd", static_cast<remoteDeviceAllowedInterfaces>(9));
    cache.setPolicy(policy);

    struct Case {
        const char* base;
        const char* name;
        bool dropped;
    } cases[] = {
        {"http://169.254.1.2:80", "OPER box", false},
        {"http://192.168.1.2:80", "OPER box", true},
        {"http://192.168.1.2:80", "oper box", false},   // keys match case-sensitively
        {"http://192.168.1.2:80", "Lab server", false},
        {"http://169.254.1.2:80", "Lab server", true},
        {"http://169.254.1.2:80", "Gone server", true},
        {"http://192.168.1.2:80", "OPER Lab", true},    // the first key in stored order decides
        {"http://192.168.1.2:80", "Any server", false},
        {"http://192.168.1.2:80", "Odd server", false},
        {"http://192.168.1.2:80", "Plain server", false},
    };
    for (const Case& c : cases) {
        // Nothing is put in the cache here. isBlacklisted judges each device by its name and
        // address alone, so the rows can share one UDN.
        Tolvane::SmartPtr<RemoteDevice> device = server(c.base, "uuid:1", c.name);
        EXPECT_EQ(c.dropped, cache.isBlacklisted(device.get())) << c.name << " at " << c.base;
    }
}

TEST_F(ServerCacheTest, FilterKeepsTheLinkLocalOneOfTwoWithOneUDN)
{
    InterfacePolicy policy;
    policy.add("Blocked", kNoInterfaces);
    cache.setPolicy(policy);

    // Eight devices go in and four stay, in list order. For uuid:a the link-local device displaces
    // the routable one before it; of two routable ones (uuid:b) the first stays; of two link-local
    // ones (uuid:c) the later wins. "Blocked" falls to the policy although no other device has its
    // UDN.
    RemoteDeviceList list;
    list.push_back(server("http://10.0.0.1:80", "uuid:a", "A dhcp"));
    list.push_back(server("http://10.0.0.9:80", "uuid:x", "Blocked"));
    list.push_back(server("http://169.254.0.1:80", "uuid:a", "A lla"));
    list.push_back(server("http://10.0.0.2:80", "uuid:b", "B first"));
    list.push_back(server("http://10.0.0.3:80", "uuid:b", "B second"));
    list.push_back(server("http://169.254.0.4:80", "uuid:c", "C first"));
    list.push_back(server("http://169.254.0.5:80", "uuid:c", "C second"));
    list.push_back(server("http://10.0.0.6:80", "uuid:d", "D"));
    cache.filterDevices(list);

    EXPECT_EQ((std::vector<std::string>{"http://169.254.0.1:80/description.xml", "http://10.0.0.2:80/description.xml",
                                        "http://169.254.0.5:80/description.xml", "http://10.0.0.6:80/description.xml"}),
              locations(list));
}

TEST_F(ServerCacheTest, EachServerIsAskedForClientOverrideInBothDomains)
{
    // A server in the standard domain must not hide the vendor-domain
    // servers after it, and one without the service is kept but not offered.
    RemoteDeviceList found;
    found.push_back(server("http://10.0.0.1:80", "uuid:1", "Standard", RvuServerCache::kUPnPDomain));
    found.push_back(server("http://10.0.0.2:80", "uuid:2", "Vendor", RvuServerCache::kVendorDomain));
    found.push_back(server("http://10.0.0.3:80", "uuid:3", "Bare", ""));
    // replace returns only the servers on offer, while size counts each cached device: two records
    // here, but a size of three.
    Tolvane::vector<RvuServer> records = cache.replace(found);

    EXPECT_EQ((std::vector<std::string>{"http://10.0.0.1:80/description.xml", "http://10.0.0.2:80/description.xml"}),
              locations(records));
    EXPECT_EQ(3u, cache.size());
    EXPECT_EQ(locations(records), locations(cache.getRvuServers()));

    // Stops the test before records[1] is read if fewer came back.
    ASSERT_EQ(2u, records.size());
    EXPECT_EQ("Vendor", records[1].friendlyName);
    EXPECT_EQ("uuid:2", records[1].udn);
    ASSERT_EQ(1u, records[1].iconList.size());
    EXPECT_EQ(48u, records[1].iconList[0].getWidth());
    EXPECT_EQ("image/png", records[1].iconList[0].getMimetype());
}

TEST_F(ServerCacheTest, DiscoveryAddsOnceAndPrefersTheLinkLocalAddress)
{
    CountingListener listener;
    cache.addServerListListener(&listener);
    // Were the listener held twice, the first device below would already count two calls.
    cache.addServerListListener(&listener);   // not twice

    // The test keeps its own reference, so the pointer is still good for the offline notice
    // further down, after the cache has let this device go.
    Tolvane::SmartPtr<RemoteDevice> first = server("http://10.0.0.1:80", "uuid:a", "A");
    cache.notifyDevice(first.get());
    EXPECT_EQ(1, listener.calls);

    // The same object, another object at the same URL, one UDN at another
    // routable address: nothing changes and nobody is told.
    cache.notifyDevice(first.get());
    // Another UDN, but the URL alone is enough to make it a duplicate.
    Tolvane::SmartPtr<RemoteDevice> sameUrl = server("http://10.0.0.1:80", "uuid:z", "A again");
    cache.notifyDevice(sameUrl.get());
    Tolvane::SmartPtr<RemoteDevice> otherDhcp = server("http://10.0.0.7:80", "uuid:a", "A dhcp");
    cache.notifyDevice(otherDhcp.get());
    EXPECT_EQ(1, listener.calls);
    EXPECT_EQ(1u, cache.size());

    // The link-local device takes the place of the cached one with its UDN: still one server, but
    // its location has changed, so the listeners are told.
    Tolvane::SmartPtr<RemoteDevice> lla = server("http://169.254.7.7:80", "uuid:a", "A lla");
    cache.notifyDevice(lla.get());
    EXPECT_EQ(2, listener.calls);
    EXPECT_EQ((std::vector<std::string>{"http://169.254.7.7:80/description.xml"}), locations(cache.getRvuServers()));

    // The replaced device is no longer cached, so its going away is not news.
    cache.notifyDeviceOffline(first.get());
    EXPECT_EQ(2, listener.calls);

    Tolvane::SmartPtr<RemoteDevice> second = server("http://10.0.0.2:80", "uuid:b", "B");
    cache.notifyDevice(second.get());
    EXPECT_EQ(3, listener.calls);
    EXPECT_EQ(2u, cache.size());

    cache.removeServerListListener(&listener);
    // The device still leaves the cache, from two to one, though the removed listener hears
    // nothing of it.
    cache.notifyDeviceOffline(second.get());
    EXPECT_EQ(3, listener.calls);
    EXPECT_EQ(1u, cache.size());
}

TEST_F(ServerCacheTest, PolicyAppliesToDiscoveryToo)
{
    InterfacePolicy policy;
    policy.add("OPER", kLinkLocalAddress);
    cache.setPolicy(policy);
    CountingListener listener;
    cache.addServerListListener(&listener);
    Tolvane::SmartPtr<RemoteDevice> routable = server("http://10.0.0.1:80", "uuid:a", "OPER A");
    cache.notifyDevice(routable.get());
    EXPECT_EQ(0u, cache.size());
    EXPECT_EQ(0, listener.calls);
}

TEST_F(ServerCacheTest, RemoveFromCacheByLocationTellsListeners)
{
    // Records how many servers the cache offers at the moment of each call, which shows that the
    // change is made before the listeners hear of it.
    struct Reentrant : IServerListListener {
        RvuServerCache* cache = nullptr;
        std::vector<size_t> seen;
        void serverListChanged() override { seen.push_back(cache->getRvuServers().size()); }
    } listener;
    listener.cache = &cache;
    cache.addServerListListener(&listener);

    Tolvane::SmartPtr<RemoteDevice> a = server("http://10.0.0.1:80", "uuid:a", "A");
    Tolvane::SmartPtr<RemoteDevice> b = server("http://10.0.0.2:80", "uuid:b", "B");
    cache.notifyDevice(a.get());
    cache.notifyDevice(b.get());

    // Neither a location that is not cached nor a null pointer removes anything, and neither adds
    // an entry to what the listener has seen.
    RvuServer unknown;
    unknown.location = Tolvane::URI("http://10.0.0.3:80/description.xml");
    cache.removeFromCache(&unknown);
    cache.removeFromCache(nullptr);
    EXPECT_EQ(2u, cache.size());

    // The record passed on belongs to this local list, so the cache has to find its device by
    // location and not by the record's address.
    Tolvane::vector<RvuServer> records = cache.getRvuServers();
    cache.removeFromCache(&records[0]);
    EXPECT_EQ((std::vector<std::string>{"http://10.0.0.2:80/description.xml"}), locations(cache.getRvuServers()));
    // Listeners may read the cache while they are told (the lock is recursive).
    EXPECT_EQ((std::vector<size_t>{1, 2, 1}), listener.seen);
}

// The owner frees a listener as soon as its removal returns: a call of it
// under way on another thread is waited for. A listener that removes itself
// while it is told does not wait for itself.
TEST_F(ServerCacheTest, AListenerRemovedWhileItIsToldIsFreedOnlyAfterThatCall)
{
    // Waiting here for the call under way would be waiting for itself, and the teller thread would
    // never end.
    struct Leaving : IServerListListener {
        RvuServerCache* cache = nullptr;
        int calls = 0;
        void serverListChanged() override
        {
            ++calls;
            cache->removeServerListListener(this);
        }
    } leaving;
    leaving.cache = &cache;
    // Parks inside the call and writes to its own member afterwards, so freeing it too early would
    // make that write touch freed memory.
    struct Held final : IServerListListener {
        Gate* gate = nullptr;
        std::vector<int> told;
        void serverListChanged() override
        {
            gate->park();
            told.push_back(1);
        }
    };
    Gate gate;
    Held* held = new Held;
    held->gate = &gate;

    Tolvane::SmartPtr<RemoteDevice> a = server("http://10.0.0.1:80", "uuid:a", "A");
    // Cached before either listener is added, so that both hear only of the removal. Held would
    // otherwise park this thread, with nobody to open the gate.
    cache.notifyDevice(a.get());
    cache.addServerListListener(&leaving);
    cache.addServerListListener(held);
    // A removal from the cache tells its listeners without the lock held.
    std::thread teller([&] { cache.notifyDeviceOffline(a.get()); });
    // From here the call of held is known to be under way, so the removal below must overlap it.
    ASSERT_TRUE(gate.waitParked());

    std::atomic<bool> waited{false};
    // Runs when a removal has to wait. It opens the gate because the two threads would otherwise
    // block each other: the remover waits for the call, and the call waits for the gate.
    cache.setRemovalWaitHook([&] {
        waited = true;
        gate.open();
    });
    std::thread remover([&] {
        cache.removeServerListListener(held);
        delete held;
    });
    remover.join();
    gate.open();   // without the wait the call is still held, its listener freed
    // Both threads are joined before the results are read and before the cache and the listeners
    // on this stack go away.
    teller.join();
    EXPECT_TRUE(waited);
    EXPECT_EQ(1, leaving.calls);
}

TEST_F(ServerCacheTest, ReplaceDropsWhatTheSearchDidNotFindAndTellsNobody)
{
    CountingListener listener;
    cache.addServerListListener(&listener);
    Tolvane::SmartPtr<RemoteDevice> a = server("http://10.0.0.1:80", "uuid:a", "A");
    cache.notifyDevice(a.get());
    EXPECT_EQ(1, listener.calls);

    RemoteDeviceList found;
    found.push_back(server("http://10.0.0.2:80", "uuid:b", "B"));
    // Server A is gone and B is in its place, yet the count stays at one: the caller learns the
    // new list from the return value.
    EXPECT_EQ((std::vector<std::string>{"http://10.0.0.2:80/description.xml"}), locations(cache.replace(found)));
    EXPECT_EQ(1, listener.calls);

    // A search that found nothing empties the cache; the old servers are not kept.
    EXPECT_EQ(0u, cache.replace(RemoteDeviceList()).size());
    EXPECT_EQ(0u, cache.size());
}

} // namespace

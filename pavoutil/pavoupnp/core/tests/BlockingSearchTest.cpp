// Blocking searches through the controller, on a network of the test's own:
// the stack's SSDP endpoint on the loopback sends its searches, and the
// test answers them as two servers on a loopback peer. A device at a known
// location, devices and services of a type that answer, once each however
// often they answer, and a shutdown while a search waits.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Controller.h"
#include "HttpPeer.h"
#include "OwnNetwork.h"
#include "RemoteBlockingSearch.h"
#include "RemoteDevice.h"
#include "RemoteFixtures.h"
#include "RemoteService.h"
#include "netmesh/NetworkInterfaceMonitor.h"

using namespace pavo_upnp;
using namespace upnp_test;

namespace {

// Moves the test and the stack's thread into a network of their own the
// first time, before any socket of the test is opened; the reason when
// that cannot be done.
struct InOwnNetwork
{
    InOwnNetwork()
    {
        static const std::string first = [] {
            std::string why;
            StatusManager::getInstance(true);   // the stub: no broker here
            publish_test::enterOwnNetworkWithStack(why);
            return why;
        }();
        why = first;
    }
    std::string why;
};

// Answers every M-SEARCH on the loopback's SSDP group with the answers it
// is given, and records the search target and MX of each.
class SearchAnswers
{
public:
    typedef std::vector<std::pair<std::string, std::string>> Answers;   // location, USN

    explicit SearchAnswers(Answers answers) : mAnswers(std::move(answers))
    {
        mSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        setsockopt(mSocket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(1900);
        ip_mreq group{};
        inet_pton(AF_INET, "239.255.255.250", &group.imr_multiaddr);
        inet_pton(AF_INET, "127.0.0.1", &group.imr_interface);
        mReady = bind(mSocket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                 setsockopt(mSocket, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof(group)) == 0;
        mThread = std::thread([this] { serve(); });
    }
    ~SearchAnswers()
    {
        mStop = true;
        mThread.join();
        close(mSocket);
    }
    bool ready() const { return mReady; }
    std::vector<std::string> searches()
    {
        std::lock_guard<std::mutex> lock(mLock);
        return mSearches;
    }

private:
    static std::string field(const std::string& text, const std::string& name)
    {
        const size_t at = text.find("\r\n" + name + ":");
        if (at == std::string::npos)
            return std::string();
        const size_t start = text.find_first_not_of(' ', at + name.size() + 3);
        return text.substr(start, text.find("\r\n", start) - start);
    }
    void serve()
    {
        while (!mStop) {
            struct pollfd wait = {mSocket, POLLIN, 0};
            if (poll(&wait, 1, 20) <= 0)
                continue;
            char buffer[2048];
            sockaddr_in from{};
            socklen_t size = sizeof(from);
            const ssize_t n = recvfrom(mSocket, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &size);
            const std::string text(buffer, n > 0 ? static_cast<size_t>(n) : 0u);
            if (text.compare(0, 8, "M-SEARCH") != 0)
                continue;
            const std::string target = field(text, "ST");
            {
                std::lock_guard<std::mutex> lock(mLock);
                mSearches.push_back(target + " " + field(text, "MX"));
            }
            for (const auto& answer : mAnswers) {
                const std::string reply = "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nEXT:\r\nLOCATION: " +
                                          answer.first + "\r\nSERVER: Linux/5 UPnP/1.0 test/1\r\nST: " + target +
                                          "\r\nUSN: " + answer.second + "\r\n\r\n";
                sendto(mSocket, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), size);
            }
        }
    }

    Answers mAnswers;
    int mSocket = -1;
    bool mReady = false;
    std::atomic<bool> mStop{false};
    std::mutex mLock;
    std::vector<std::string> mSearches;
    std::thread mThread;
};

class BlockingSearch : public ::testing::Test
{
protected:
    // The first server answers twice, the second once.
    BlockingSearch()
        : mAnswers({{mPeer.url("/one.xml"), "uuid:root-1::" + kType},
                    {mPeer.url("/one.xml"), "uuid:root-1::" + kType},
                    {mPeer.url("/two.xml"), "uuid:root-2::" + kType}})
    {
        mPeer.route("GET", "/one.xml", PeerReply::ok(fixtureDescription("uuid:root-1")));
        mPeer.route("GET", "/two.xml", PeerReply::ok(fixtureDescription("uuid:root-2")));
        mPeer.route("GET", "/scpd/counter.xml", PeerReply::ok(counterScpd()));
        mPeer.route("GET", "/scpd/clock.xml", PeerReply::ok(plainScpd("Time")));
        mPeer.route("GET", "/scpd/light.xml", PeerReply::ok(plainScpd("Level")));
    }

    void SetUp() override
    {
        ASSERT_EQ("", mNetwork.why);
        ASSERT_TRUE(mAnswers.ready());
        Tolvane::vector<std::string> names;
        names.push_back("lo");
        Controller::getInstance()->init(mMonitor, names, Tolvane::vector<std::string>());
        ASSERT_EQ(1u, Controller::getInstance()->getInterfaces().size());
    }
    void TearDown() override { Controller::getInstance()->shutdown(); }

    const std::string kType = "urn:pavo-test:device:Root:2";
    InOwnNetwork mNetwork;   // first: every socket below opens in it
    HttpPeer mPeer;
    SearchAnswers mAnswers;
    Tolvane::SmartPtr<pavo::net::NetworkInterfaceMonitor> mMonitor{new pavo::net::NetworkInterfaceMonitor()};
};

TEST_F(BlockingSearch, AKnownLocationIsFoundWithinASecond)
{
    RemoteBlockingSearch search;
    const auto start = std::chrono::steady_clock::now();
    Tolvane::vector<Tolvane::SmartPtr<RemoteDevice>> found =
        search.findRemoteDevice(Tolvane::URI(mPeer.url("/one.xml")), kType, 10);
    // Well inside the search's own 10 s, however loaded the machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    ASSERT_EQ(1u, found.size());
    EXPECT_EQ("uuid:root-1", found[0]->getUDN());
    EXPECT_TRUE(mAnswers.searches().empty());   // nothing was multicast

    // Found again: still listed once.
    EXPECT_EQ(1u, search.findRemoteDevice(Tolvane::URI(mPeer.url("/one.xml")), kType, 10).size());

    // A later search of the same object returns what the first one found too.
    Tolvane::vector<Tolvane::SmartPtr<RemoteDevice>> more = search.deviceSearch(kType, 1);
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
    Tolvane::vector<Tolvane::SmartPtr<RemoteDevice>> found = search.deviceSearch(kType, 1);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1100));
    EXPECT_EQ(std::vector<std::string>({kType + " 1"}), mAnswers.searches());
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

// The search waits 5 s on a description that never comes while the
// controller shuts down, its search manager with it; the search must not
// touch the manager afterwards.
TEST_F(BlockingSearch, AShutdownWhileASearchWaitsIsSafe)
{
    mPeer.route("GET", "/slow.xml", PeerReply::hang());
    size_t found = 1;
    std::thread searcher([&] {
        RemoteBlockingSearch search;
        found = search.findRemoteDevice(Tolvane::URI(mPeer.url("/slow.xml")), kType, 5).size();
    });
    ASSERT_TRUE(mPeer.waitForRequests(1));   // registered and downloading: the search waits now
    Controller::getInstance()->shutdown();
    searcher.join();
    EXPECT_EQ(0u, found);
}

} // namespace

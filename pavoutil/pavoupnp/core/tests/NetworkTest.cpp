// The demo device on a network of its own, seen from another host: its SSDP
// announcements and search answers as they cross the wire, an independent
// SSDP browser and control point, SOAP control with curl, and events to a
// callback server on the other host.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "BoxNetwork.h"
#include "RawHttp.h"
#include "pavotest/Prerequisite.h"

using namespace publish_test;

namespace {

// Runs the demo device in a network namespace and checks it from the peer side through raw UDP
// sockets, curl, callback servers and independent scripts. A test starts the device with
// startDevice(), which waits for the line that tells it is up, and then exchanges messages with
// it; the announcement test opens its socket first, because the messages it wants are sent during
// start-up. burst() gives the expected order of SSDP messages, while peerSocket(), Start and
// receive() deliver the actual ones with their arrival times. The fixture creates the network and
// a scratch directory for each test, and stops the programs before it removes the directory.
const std::string kRoot = "uuid:DemoRoot-02_11_22_33_44_55";
const std::string kLeaf = "uuid:DemoEmbedded-02_11_22_33_44_55";
const std::string kRootType = "urn:pavo-demo:device:DemoRoot:1";
const std::string kLeafType = "urn:pavo-demo:device:DemoEmbedded:1";
const std::string kCounter = "urn:pavo-demo:service:Counter:1";
const std::string kTransport = "urn:pavo-demo:service:Transport:1";
// The address and port stand as literals in the curl URLs further down as well, so a change here
// has to be made there too.
const std::string kLocation = "http://192.0.2.10:63444/upnp/xml/devices/DemoRoot1.xml";

// A pair brings equality and ordering with it, which the comparisons and the std::set of answers
// need.
typedef std::pair<std::string, std::string> Entry;   // (NT or ST, USN)
typedef std::chrono::steady_clock Clock;

// The announcements of one burst in the order they go out: three passes of
// each device's messages, three copies of each service's, depth first.
std::vector<Entry> burst()
{
    // The USN is the device's uuid, followed by "::" and the NT; where the NT is the uuid itself,
    // the USN is the uuid alone.
    const Entry rootDevice{"upnp:rootdevice", kRoot + "::upnp:rootdevice"};
    const Entry root{kRoot, kRoot};
    const Entry rootType{kRootType, kRoot + "::" + kRootType};
    const Entry counter{kCounter, kRoot + "::" + kCounter};
    const Entry leaf{kLeaf, kLeaf};
    const Entry leafType{kLeafType, kLeaf + "::" + kLeafType};
    const Entry transport{kTransport, kLeaf + "::" + kTransport};
    // The total is 3*3 for the root, 3 for its service, 3*2 for the leaf and 3 for its service: 21
    // entries, the figure the announcement test uses to split and index what it receives.
    std::vector<Entry> order;
    for (int pass = 0; pass < 3; ++pass)
        order.insert(order.end(), {rootDevice, root, rootType});
    order.insert(order.end(), {counter, counter, counter});
    // Two messages in each pass instead of three, since upnp:rootdevice is announced for the root
    // alone.
    for (int pass = 0; pass < 3; ++pass)
        order.insert(order.end(), {leaf, leafType});
    order.insert(order.end(), {transport, transport, transport});
    return order;
}

struct Datagram
{
    HttpMessage message;
    long ms;   // arrival, after the start of the exchange
};

// When an exchange started, on the clock the kernel stamps datagrams with.
struct Start
{
    Start() { gettimeofday(&wall, nullptr); }
    // The microsecond difference may be negative and still adds up: from 10.9 s to 12.1 s gives
    // 2*1000 - 800 = 1200. Fractions of a millisecond are dropped.
    long msUntil(const timeval& then) const
    {
        return (then.tv_sec - wall.tv_sec) * 1000 + (then.tv_usec - wall.tv_usec) / 1000;
    }
    // Deadlines are counted on this clock, which does not jump when the system time is set; the
    // wall time beside it serves only for comparison with the kernel's stamps.
    Clock::time_point steady = Clock::now();
    timeval wall;
};

// A UDP socket of the peer, bound to address:port; a member of the SSDP
// group on the peer's address when `join`.
int peerSocket(const BoxNetwork& network, const char* address, uint16_t port, bool join)
{
    int fd = -1;
    // A socket stays in the network namespace it was created in. Only this call has to run in the
    // peer; the options, the bind and all later traffic act there although the test calls them
    // from outside.
    network.inPeer([&] { fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0); });
    const int on = 1;
    // Has to be set before bind to have an effect on sharing the port.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    setsockopt(fd, SOL_SOCKET, SO_TIMESTAMP, &on, sizeof(on));   // stamped as they arrive
    sockaddr_in local = ipv4(address, port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
        // Closes the descriptor on failure, so -1 leaves the caller nothing to release; on success
        // the caller owns the socket.
        close(fd);
        return -1;
    }
    in_addr peer;
    inet_pton(AF_INET, BoxNetwork::kPeerAddress, &peer);
    // Chooses the interface that multicast leaves by, so that searches sent to the group go out on
    // the peer's address without relying on a multicast route.
    setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &peer, sizeof(peer));
    if (join) {
        ip_mreq membership;
        inet_pton(AF_INET, "239.255.255.250", &membership.imr_multiaddr);
        // The membership is tied to the peer's interface; without it the kernel would not deliver
        // announcements sent to the group.
        membership.imr_interface = peer;
        if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof(membership)) != 0) {
            close(fd);
            return -1;
        }
    }
    return fd;
}

// Reads datagrams until `enough` says so or `timeoutMs` after the start
// have passed; each is timed by its arrival, not by when it is read.
std::vector<Datagram> receive(int fd, const Start& start, int timeoutMs,
                              const std::function<bool(const std::vector<Datagram>&)>& enough)
{
    std::vector<Datagram> got;
    const Clock::time_point deadline = start.steady + std::chrono::milliseconds(timeoutMs);
    // The condition is asked before each read, so reading stops as soon as it holds and later
    // datagrams stay queued in the socket for the next call.
    while (!enough(got)) {
        const long left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p = {fd, POLLIN, 0};
        // Past the deadline the time-out is 0, not negative, which would mean waiting for ever.
        // Datagrams already queued are therefore still read, and the loop ends once the queue is
        // empty; this lets a socket be read long after its answers came.
        if (poll(&p, 1, left > 0 ? static_cast<int>(left) : 0) <= 0)
            break;
        char buffer[4096];
        // Room for one control message holding a timeval; CMSG_SPACE counts its header and padding
        // too.
        char control[CMSG_SPACE(sizeof(timeval))];
        iovec data = {buffer, sizeof(buffer)};
        msghdr header;
        memset(&header, 0, sizeof(header));
        header.msg_iov = &data;
        header.msg_iovlen = 1;
        header.msg_control = control;
        header.msg_controllen = sizeof(control);
        const ssize_t n = recvmsg(fd, &header, 0);
        if (n <= 0)
            continue;
        Datagram datagram;
        timeval arrival;
        // The present time stands in when a datagram carries no stamp; the loop below overwrites
        // it with the kernel's arrival time.
        gettimeofday(&arrival, nullptr);
        for (cmsghdr* c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c)) {
            // Copied bytewise, as CMSG_DATA is not guaranteed to be aligned for a timeval.
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMP)
                memcpy(&arrival, CMSG_DATA(c), sizeof(arrival));
        }
        datagram.ms = start.msUntil(arrival);
        // Datagrams that do not parse are dropped, so the callers' counts are of well-formed
        // messages only.
        if (parseMessage(std::string(buffer, static_cast<size_t>(n)), datagram.message))
            got.push_back(datagram);
    }
    return got;
}

// Picks the messages with the given NTS and keeps their order, which the comparison with burst()
// depends on.
std::vector<Datagram> announcements(const std::vector<Datagram>& all, const char* nts)
{
    std::vector<Datagram> picked;
    for (const Datagram& d : all) {
        if (d.message.field("NTS") == nts)
            picked.push_back(d);
    }
    return picked;
}

class DemoOnANetwork : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string why;
        if (!mNetwork.create(why))
            PAVO_MISSING_PREREQUISITE(why);
        // A writable array, because mkdtemp replaces the X characters in place.
        char root[] = "/tmp/pavoupnp-net-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(root));
        // Set only once the directory exists; TearDown takes an empty mRoot to mean that there is
        // nothing to remove.
        mRoot = root;
        runQuiet("mkdir -p " + mRoot + "/media/storage");
    }

    // Runs even when SetUp failed half way, hence the checks for null programs and an empty path.
    // The end of the device log is printed before the directory that holds it is deleted.
    void TearDown() override
    {
        if (mDevice)
            mDevice->stop();
        if (mBroker)
            mBroker->stop();
        if (HasFailure())
            std::cerr << runCapture("tail -n 60 " + mRoot + "/device.log");
        if (!mRoot.empty())
            runQuiet("rm -rf " + mRoot);
    }

    // Returns void because the ASSERT macros inside need it; they leave this function, not the
    // test that called it.
    void startDevice(bool broker = false)
    {
        std::vector<std::string> argv = {"ip", "netns", "exec", mNetwork.box(), DEMO_DEVICE, "-n", "Demo on a network"};
        if (broker)
            argv.push_back("-b");
        mDevice.reset(new Program());
        ASSERT_TRUE(mDevice->start(argv, mRoot, mRoot + "/device.log"));
        // The "udn " line is the sign that the device is up; requests sent before it could find
        // nobody listening.
        ASSERT_TRUE(mDevice->waitForLine("udn ", 40000)) << "the demo device did not come up";
    }

    void startBroker()
    {
        mBroker.reset(new Program());
        ASSERT_TRUE(mBroker->start({"ip", "netns", "exec", mNetwork.box(), BROKERD}, mRoot, mRoot + "/broker.log"));
    }

    // curl from the peer; the answer as received, headers included.
    HttpMessage curl(const std::string& arguments)
    {
        // The time limit keeps an unanswered request from blocking the test. The result of parsing
        // is not examined here, so callers check the status of what they get.
        const std::string out = runCapture(mNetwork.inPeer("curl -s -i --max-time 10 " + arguments));
        HttpMessage answer;
        parseMessage(out, answer);
        return answer;
    }

    // The service type becomes the namespace of the action element; arguments are inserted as
    // finished markup.
    static std::string envelope(const std::string& type, const std::string& action, const std::string& arguments)
    {
        return "<?xml version=\"1.0\"?>\n<s:Envelope "
               "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
               "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:" +
               action + " xmlns:u=\"" + type + "\">" + arguments + "</u:" + action + "></s:Body></s:Envelope>";
    }

    HttpMessage soap(const std::string& service, const std::string& type, const std::string& action,
                     const std::string& arguments, bool withAction = true)
    {
        // The temporary stream is destroyed, and so flushed and closed, at the end of this
        // statement, before curl opens the file. Passing the body in a file also spares it from
        // shell quoting.
        std::ofstream(mRoot + "/body.xml") << envelope(type, action, arguments);
        // The single quotes are for the shell, so that the double quotes inside reach the header
        // unchanged.
        std::string headers = "-H 'Content-Type: text/xml; charset=\"utf-8\"' ";
        if (withAction)
            headers += "-H 'SOAPACTION: \"" + type + "#" + action + "\"' ";
        // --data-binary sends the file as it is, whereas curl's plain data option would strip the
        // line break after the XML declaration.
        return curl(headers + "--data-binary @" + mRoot + "/body.xml http://192.0.2.10:63444/upnp/control/" +
                    service);
    }

    BoxNetwork mNetwork;
    std::string mRoot;
    std::unique_ptr<Program> mDevice;
    std::unique_ptr<Program> mBroker;
};

TEST_F(DemoOnANetwork, AnnouncesByebyesThenAlivesAndWithdrawsWithByebyes)
{
    // Opened before the device starts, since the first byebyes go out while it comes up and would
    // otherwise be lost.
    const int capture = peerSocket(mNetwork, "0.0.0.0", 1900, true);
    ASSERT_GE(capture, 0);
    // Taken before the start as well, so the 15 seconds allowed below include the device coming
    // up.
    const Start start;
    startDevice();

    // 21 byebyes, 21 alives, and the alives again a second later.
    const std::vector<Datagram> published = receive(capture, start, 15000, [](const std::vector<Datagram>& got) {
        return got.size() >= 63;
    });
    ASSERT_EQ(63u, published.size());
    const std::vector<Entry> order = burst();
    for (size_t i = 0; i < published.size(); ++i) {
        SCOPED_TRACE(i);
        const HttpMessage& m = published[i].message;
        // Positions 0 to 20 are the byebyes, 21 to 41 the first alives and 42 to 62 their repeat.
        const bool byebye = i < 21;
        EXPECT_EQ("NOTIFY * HTTP/1.1", m.firstLine);
        EXPECT_EQ(byebye ? "ssdp:byebye" : "ssdp:alive", m.field("NTS"));
        // Each of the three groups runs through the same order: position 45, for example, is 45 %
        // 21 = 3, the first message of the root's second pass.
        EXPECT_EQ(order[i % 21], Entry(m.field("NT"), m.field("USN")));
        EXPECT_EQ("239.255.255.250:1900", m.field("HOST"));
        EXPECT_EQ("max-age=1800", m.field("Cache-Control"));
        EXPECT_TRUE(m.has("Ext"));
        EXPECT_FALSE(m.field("Date").empty());
        EXPECT_FALSE(m.field("Server").empty());
        EXPECT_EQ(byebye ? "" : kLocation, m.field("LOCATION"));
        // Both fields together are expected on alives for devices only: not on byebyes, and not
        // where the NT names a service, recognised by ":service:" in it.
        EXPECT_EQ(byebye ? false : m.field("NT").find(":service:") == std::string::npos,
                  m.has("BOOTID.UPNP.ORG") && m.has("CONFIGID.UPNP.ORG"));
    }
    // Position 42 opens the repeat and 21 the first alives; 100 ms are allowed for timing. Below,
    // position 24 opens the root's second pass, three messages after 21, and the bound is 9
    // instead of 10 because msUntil drops fractions.
    EXPECT_GE(published[42].ms - published[21].ms, 900);   // the repeat, a second later
    // The passes of one device are at least 10 ms apart.
    EXPECT_GE(published[24].ms - published[21].ms, 9);

    const Start stop;
    EXPECT_EQ(0, mDevice->stop());
    // Reading ends at 21 messages of any sort and the byebyes are picked out afterwards, so a
    // stray alive among them leaves fewer than 21 and fails the count.
    const std::vector<Datagram> withdrawn = announcements(
        receive(capture, stop, 5000, [](const std::vector<Datagram>& got) { return got.size() >= 21; }),
        "ssdp:byebye");
    ASSERT_EQ(21u, withdrawn.size());
    for (size_t i = 0; i < withdrawn.size(); ++i)
        EXPECT_EQ(order[i], Entry(withdrawn[i].message.field("NT"), withdrawn[i].message.field("USN")));
    close(capture);
}

TEST_F(DemoOnANetwork, SearchesGetExactlyTheirAnswersWithinTheirWait)
{
    startDevice();
    struct Case {
        std::string target;
        const char* mx;           // null: no MX field
        unsigned int waitMs;      // the wait the answers must keep to
        std::set<Entry> answers;
    };
    // In the ssdp:all answers the entries for device types carry "ssdp:all" as their ST, while the
    // others carry their own target. Version 2 of Counter gets no answer from a device that has
    // version 1. An MX of 0 is still answered, within 700 ms here, a wait of 120 is held to 5
    // seconds, and a search without MX is ignored.
    const std::vector<Case> cases = {
        {"upnp:rootdevice", "2", 2000, {{"upnp:rootdevice", kRoot + "::upnp:rootdevice"}}},
        {"ssdp:all", "2", 2000,
         {{"upnp:rootdevice", kRoot + "::upnp:rootdevice"},
          {kRoot, kRoot},
          {"ssdp:all", kRoot + "::" + kRootType},
          {kCounter, kRoot + "::" + kCounter},
          {kLeaf, kLeaf},
          {"ssdp:all", kLeaf + "::" + kLeafType},
          {kTransport, kLeaf + "::" + kTransport}}},
        {kLeafType, "2", 2000, {{kLeafType, kLeaf + "::" + kLeafType}}},
        {kLeaf, "2", 2000, {{kLeaf, kLeaf}}},
        {kCounter, "2", 2000, {{kCounter, kRoot + "::" + kCounter}}},
        {"urn:pavo-demo:service:Counter:2", "2", 2000, {}},
        {"upnp:rootdevice", "0", 700, {{"upnp:rootdevice", kRoot + "::upnp:rootdevice"}}},
        {"upnp:rootdevice", "120", 5000, {{"upnp:rootdevice", kRoot + "::upnp:rootdevice"}}},
        {"upnp:rootdevice", nullptr, 0, {}},
    };

    // All at once, each from a socket of its own.
    std::vector<int> sockets;
    // One start for all searches: each is sent a little after it, so the measured times err on the
    // long side and the limits are checked strictly.
    const Start start;
    for (const Case& c : cases) {
        // Port 0 lets the kernel pick a free port. Answers come back to the sending port, so each
        // case sees only its own, and no group membership is needed.
        const int fd = peerSocket(mNetwork, BoxNetwork::kPeerAddress, 0, false);
        ASSERT_GE(fd, 0);
        std::string search = "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nST: " +
                             c.target + "\r\n";
        if (c.mx)
            search += std::string("MX: ") + c.mx + "\r\n";
        search += "\r\n";
        const sockaddr_in group = ipv4("239.255.255.250", 1900);
        ASSERT_EQ(static_cast<ssize_t>(search.size()),
                  sendto(fd, search.data(), search.size(), 0, reinterpret_cast<const sockaddr*>(&group),
                         sizeof(group)));
        sockets.push_back(fd);
    }
    // The first socket is read until 6.5 seconds have passed; the others have been collecting
    // meanwhile and are then just drained. The nine cases thus take about as long as one.
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.target + " MX " + (c.mx ? c.mx : "none"));
        // Until well after the longest wait, so that no extra answer is missed.
        const std::vector<Datagram> answers =
            receive(sockets[i], start, 6500, [](const std::vector<Datagram>&) { return false; });
        std::set<Entry> got;
        for (const Datagram& d : answers) {
            got.insert({d.message.field("ST"), d.message.field("USN")});
            EXPECT_EQ("HTTP/1.1 200 OK", d.message.firstLine);
            EXPECT_EQ(kLocation, d.message.field("LOCATION"));
            EXPECT_EQ("max-age=1800", d.message.field("Cache-Control"));
            EXPECT_TRUE(d.message.has("Ext"));
            EXPECT_FALSE(d.message.field("Server").empty());
            // Judged by the arrival stamp, so answers that waited in the queue while other sockets
            // were read do not count as late.
            EXPECT_LE(d.ms, static_cast<long>(c.waitMs));
        }
        EXPECT_EQ(c.answers, got);
        // The set hides duplicates, so the number of datagrams is compared too: an answer sent
        // twice fails here.
        EXPECT_EQ(c.answers.size(), answers.size());
        close(sockets[i]);
    }
}

TEST_F(DemoOnANetwork, IndependentBrowserListsTheUsns)
{
    // Tries the import in a separate process, and treats a failing exit status as missing
    // bindings.
    if (runQuiet("/usr/bin/python3 -c 'import gi; gi.require_version(\"GSSDP\", \"1.6\")'") != 0)
        PAVO_MISSING_PREREQUISITE("GSSDP introspection bindings are not installed");
    startDevice();
    int status = -1;
    // Error output is merged into the report, so a failing script explains itself in the assertion
    // message.
    const std::string report =
        runCapture(mNetwork.inPeer(std::string("/usr/bin/python3 ") + SSDP_BROWSE_SCRIPT + " peer0 3 2>&1"), &status);
    ASSERT_EQ(0, status) << report;
    // The space and location after the USN keep a bare uuid from being satisfied by a longer USN
    // that begins with it.
    for (const std::string& usn : {kRoot + "::upnp:rootdevice", kRoot, kRoot + "::" + kRootType,
                                   kRoot + "::" + kCounter, kLeaf, kLeaf + "::" + kLeafType,
                                   kLeaf + "::" + kTransport})
        EXPECT_NE(std::string::npos, report.find("available " + usn + " " + kLocation + "\n"))
            << "missing " << usn << "\n" << report;
}

TEST_F(DemoOnANetwork, ControlWithCurl)
{
    // Started ahead of the device, which is then told with -b to use it.
    startBroker();
    startDevice(true);

    // A new counter stands at 0, so adding 2 has to return 2.
    HttpMessage answer = soap("Counter1", kCounter, "Increment", "<Amount>2</Amount>");
    EXPECT_EQ(200, answer.status);
    EXPECT_NE(std::string::npos, answer.body.find("<u:IncrementResponse xmlns:u=\"" + kCounter + "\">"));
    EXPECT_NE(std::string::npos, answer.body.find("<NewCount>2</NewCount>"));

    answer = soap("Counter1", kCounter, "Reset", "");
    EXPECT_EQ(500, answer.status);
    EXPECT_NE(std::string::npos, answer.body.find("<errorCode>401</errorCode>"));

    // A look without waiting: no event line may have been printed yet, so the one found below
    // belongs to the Fail call and not to the refused Reset.
    EXPECT_FALSE(mDevice->waitForLine("event ", 0));
    // Fail returns the code it is given as a UPnP error, which makes the number in the answer
    // predictable.
    answer = soap("Counter1", kCounter, "Fail", "<Code>718</Code>");
    EXPECT_EQ(500, answer.status);
    EXPECT_NE(std::string::npos, answer.body.find("<errorCode>718</errorCode>"));
    std::string line;
    EXPECT_TRUE(mDevice->waitForLine("event ", 10000, &line));
    EXPECT_EQ("event KDX Tracked Parameter Event=UPnP Failure", line);

    // The same call without its SOAPACTION header is refused with 400, not with a SOAP fault's
    // 500.
    answer = soap("Counter1", kCounter, "Increment", "<Amount>2</Amount>", false);
    EXPECT_EQ(400, answer.status);
}

// A chunk-size line that is no size breaks the body's framing: the call is
// refused at once and its connection closed, not left to the idle time-out
// of a body that stops arriving, and what came before the break is not run.
// Sound chunked calls go on being answered.
TEST_F(DemoOnANetwork, ABrokenChunkSizeLineIsRefusedAtOnce)
{
    startDevice();
    const std::string increment = envelope(kCounter, "Increment", "<Amount>2</Amount>");
    struct Case {
        const char* name;
        std::string chunks;
        int status;
        const char* mustHold;
    };
    // The order matters: the last case expects NewCount 2, which holds only if the whole call in
    // the case before it was not run; otherwise the count would be 4. The sound call is cut after
    // 40 bytes, so its envelope has to be joined from two chunks.
    const Case cases[] = {
        {"no size", "zz\r\n", 400, ""},
        {"a whole call, then no size", chunk(increment) + "zz\r\n", 400, ""},
        {"sound chunks", chunk(increment.substr(0, 40)) + chunk(increment.substr(40)) + "0\r\n\r\n", 200,
         "<NewCount>2</NewCount>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string request = chunkedSoapPost(BoxNetwork::kBoxAddress, "63444", "/upnp/control/Counter1",
                                                    kCounter + "#Increment", c.chunks);
        HttpMessage answer;
        long ms = 0;
        // The exchange opens its connection inside the lambda, so it comes from the peer; the
        // answer and the time are handed out by reference.
        ASSERT_TRUE(mNetwork.inPeer([&] { answer = timedExchange(BoxNetwork::kBoxAddress, 63444, request, ms); }));
        EXPECT_EQ(c.status, answer.status) << answer.firstLine << "\n" << answer.body;
        EXPECT_NE(std::string::npos, answer.body.find(c.mustHold)) << answer.body;
        // The exchange reads until the box closes the connection: at once,
        // where one left open would end only with the call's idle time-out
        // of kSoapIdleTicks seconds.
        EXPECT_LT(ms, 3000);
    }
}

TEST_F(DemoOnANetwork, EventsReachTheCallbackOnTheOtherHost)
{
    startDevice();
    std::unique_ptr<CallbackServer> counter;
    std::unique_ptr<CallbackServer> transport;
    // The servers are created in the peer so that their listening sockets belong to its network;
    // the pointers are declared outside to outlive the lambda. With one server for each service,
    // message positions count that service's events alone.
    ASSERT_TRUE(mNetwork.inPeer([&] {
        counter.reset(new CallbackServer(BoxNetwork::kPeerAddress));
        transport.reset(new CallbackServer(BoxNetwork::kPeerAddress));
    }));

    HttpMessage granted = curl("-X SUBSCRIBE -H 'CALLBACK: <" + counter->url() +
                               ">' -H 'NT: upnp:event' -H 'TIMEOUT: Second-300' "
                               "http://192.0.2.10:63444/upnp/event/Counter1");
    ASSERT_EQ(200, granted.status);
    // A position of 0 means that the SID begins with "uuid:", not merely that it contains it.
    EXPECT_EQ(0u, granted.field("SID").find("uuid:"));
    EXPECT_EQ("Second-300", granted.field("TIMEOUT"));

    // The first event comes from subscribing alone, without any change: it has sequence number 0
    // and carries the current values of the variables.
    ASSERT_TRUE(counter->waitFor(1));
    const HttpMessage initial = counter->messages()[0];
    EXPECT_EQ("0", initial.field("SEQ"));
    EXPECT_EQ(granted.field("SID"), initial.field("SID"));
    for (const char* variable : {"<Count>0</Count>", "<Label>demo</Label>", "<Enabled>1</Enabled>"})
        EXPECT_NE(std::string::npos, initial.body.find(variable)) << initial.body;

    // Adding 3 to an untouched counter gives Count 3. The event for it has number 1 and must leave
    // out Label and Enabled, which did not change.
    ASSERT_EQ(200, soap("Counter1", kCounter, "Increment", "<Amount>3</Amount>").status);
    ASSERT_TRUE(counter->waitFor(2));
    const HttpMessage change = counter->messages()[1];
    EXPECT_EQ("1", change.field("SEQ"));
    EXPECT_NE(std::string::npos, change.body.find("<Count>3</Count>"));
    EXPECT_EQ(std::string::npos, change.body.find("<Label>"));
    EXPECT_EQ(std::string::npos, change.body.find("<Enabled>"));

    // LastChange travels as escaped XML naming the instance.
    ASSERT_EQ(200, curl("-X SUBSCRIBE -H 'CALLBACK: <" + transport->url() +
                        ">' -H 'NT: upnp:event' http://192.0.2.10:63444/upnp/event/Transport1")
                       .status);
    // Waits for the initial event before calling Play, so that the message at position 1 is the
    // one Play causes.
    ASSERT_TRUE(transport->waitFor(1));
    ASSERT_EQ(200, soap("Transport1", kTransport, "Play", "<InstanceID>0</InstanceID><Speed>2</Speed>").status);
    ASSERT_TRUE(transport->waitFor(2));
    const std::string lastChange = transport->messages()[1].body;
    EXPECT_EQ("1", transport->messages()[1].field("SEQ"));
    // The texts are compared in escaped form, as they stand in the body: Play with speed 2 has to
    // show up as state PLAYING and play speed 2 for instance 0.
    for (const char* text : {"<LastChange>&lt;?xml version=&quot;1.0&quot; encoding=&quot;utf-8&quot; ?&gt;",
                             "&lt;Event xmlns=&quot;urn:schemas-upnp-org:metadata-1-0/AVT_RCS&quot;&gt;",
                             "&lt;InstanceID val=&quot;0&quot;&gt;",
                             "&lt;TransportState val=&quot;PLAYING&quot; /&gt;",
                             "&lt;TransportPlaySpeed val=&quot;2&quot; /&gt;"})
        EXPECT_NE(std::string::npos, lastChange.find(text)) << lastChange;

    // A SUBSCRIBE with a SID and no CALLBACK asks to renew; for a subscription the device does not
    // hold, 412 is the answer.
    EXPECT_EQ(412, curl("-X SUBSCRIBE -H 'SID: uuid:00000000-0000-0000-0000-000000000000' "
                        "-H 'TIMEOUT: Second-300' http://192.0.2.10:63444/upnp/event/Counter1")
                       .status);
}

TEST_F(DemoOnANetwork, IndependentControlPointInvokesAndHearsEvents)
{
    // The bindings needed here differ from those of the browser test, so they are probed
    // separately.
    if (runQuiet("/usr/bin/python3 -c 'import gi; gi.require_version(\"GUPnP\", \"1.6\")'") != 0)
        PAVO_MISSING_PREREQUISITE("GUPnP introspection bindings are not installed");
    startDevice();
    int status = -1;
    const std::string report = runCapture(
        mNetwork.inPeer(std::string("/usr/bin/python3 ") + CONTROL_POINT_EVENTS_SCRIPT + " peer0 " + kRoot + " 2>&1"),
        &status);
    ASSERT_EQ(0, status) << report;
    // The three lines are searched as one string, so they must follow each other directly: the
    // initial value, the result of the call, then the event with the same new value.
    EXPECT_NE(std::string::npos, report.find("initial Count 0\ninvoked NewCount 2\nchanged Count 2\n")) << report;
}

} // namespace

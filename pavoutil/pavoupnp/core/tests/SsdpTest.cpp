// SSDP messages, the answers a tree gives to each kind of search, and the
// readers of what other hosts send.

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Controller.h"
#include "SSDPManager.h"
#include "SearchEnabledInterface.h"
#include "SsdpFunctors.h"
#include "SsdpMessages.h"
#include "SsdpParser.h"
#include "PublishedTree.h"
#include "WebRequest.h"
#include "kz/SmartPtr.h"

using namespace pavo_upnp;

namespace {

// The header's field names in wire order, and the first line.
std::vector<std::string> fieldNames(pavo_http::WebHeaderBase& header, std::string* firstLine = nullptr)
{
    // Working from the serialized header, and not from field lookups, is what makes the order of
    // the fields visible.
    std::istringstream text(header.getHeaderString());
    std::vector<std::string> names;
    std::string line;
    bool first = true;
    while (std::getline(text, line)) {
        // getline splits at '\n' only, so the '\r' of each line ending is still there and would
        // otherwise make the empty last line look like a field.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // The first line is the request or status line. It has no field name, so it is handed back
        // separately if wanted and never added to the names.
        if (first) {
            if (firstLine)
                *firstLine = line;
            first = false;
            continue;
        }
        if (!line.empty())
            names.push_back(line.substr(0, line.find(':')));
    }
    return names;
}

// Lists of this type are put in extra parentheses inside EXPECT_EQ, because the preprocessor would
// otherwise split the macro's arguments at the commas between the braces.
typedef std::vector<std::string> Names;

TEST(SsdpMessages, AnnouncementsCarryTheirFieldsInOrder)
{
    publish_test::TestRoot root;
    // A root device has three entries, in this order: the root entry, its UDN and its type. Later
    // checks pick them by index, hence the ASSERT on the size.
    const std::vector<SsdpEntry> entries = deviceEntries(&root);
    ASSERT_EQ(3u, entries.size());
    EXPECT_EQ("upnp:rootdevice", entries[0].target);
    EXPECT_EQ(root.getUDN() + "::upnp:rootdevice", entries[0].usn);
    EXPECT_EQ(root.getUDN(), entries[1].target);
    EXPECT_EQ(root.getUDN(), entries[1].usn);
    EXPECT_EQ("urn:pavo-test:device:Root:2", entries[2].target);
    EXPECT_EQ(root.getUSN(), entries[2].usn);
    EXPECT_EQ(2u, deviceEntries(root.getLocalDevice(0u)).size());   // no root entry

    const SsdpEntry service = serviceEntry(root.otherService());
    EXPECT_EQ("urn:pavo-test:service:Other:1", service.target);
    // The USN starts with the UDN of the device that owns the service, here the embedded one, and
    // not with the root's.
    EXPECT_EQ(root.getLocalDevice(0u)->getUDN() + "::urn:pavo-test:service:Other:1", service.usn);

    // Even when asked for the embedded device, the location names the root's description,
    // Root2.xml. The host comes from the address and the port from the last argument; the
    // address's own port 0 is not used.
    const std::string location = locationFor(root.getLocalDevice(0u),
                                             Tolvane::Socket::Address("192.0.2.10", 0), 63446);
    EXPECT_EQ("http://192.0.2.10:63446/upnp/xml/devices/Root2.xml", location);

    std::string first;
    // Passing the root adds the CONFIGID and BOOTID fields at the end. The service announcement
    // below passes nullptr and comes out without them.
    Tolvane::SmartPtr<pavo_http::WebRequest> alive = makeAlive(entries[2], location, &root);
    EXPECT_EQ((Names{"HOST", "Date", "Cache-Control", "Ext", "Server", "LOCATION", "NT", "NTS", "USN",
                     "CONFIGID.UPNP.ORG", "BOOTID.UPNP.ORG"}),
              fieldNames(*alive, &first));
    EXPECT_EQ("NOTIFY * HTTP/1.1", first);
    EXPECT_EQ("239.255.255.250:1900", alive->getField("HOST"));
    EXPECT_EQ("max-age=1800", alive->getField("Cache-Control"));
    EXPECT_EQ("ssdp:alive", alive->getField("NTS"));
    EXPECT_EQ(std::to_string(root.getBootId()), alive->getField("BOOTID.UPNP.ORG"));

    Tolvane::SmartPtr<pavo_http::WebRequest> serviceAlive = makeAlive(service, location, nullptr);
    EXPECT_EQ((Names{"HOST", "Date", "Cache-Control", "Ext", "Server", "LOCATION", "NT", "NTS", "USN"}),
              fieldNames(*serviceAlive));

    // A byebye takes no location, so LOCATION is absent, while the remaining fields keep their
    // order.
    Tolvane::SmartPtr<pavo_http::WebRequest> byebye = makeByebye(entries[0]);
    EXPECT_EQ((Names{"HOST", "Date", "Cache-Control", "Ext", "Server", "NT", "NTS", "USN"}),
              fieldNames(*byebye, &first));
    EXPECT_EQ("NOTIFY * HTTP/1.1", first);
    EXPECT_EQ("ssdp:byebye", byebye->getField("NTS"));

    Tolvane::SmartPtr<pavo_http::WebRequest> search = makeSearch("ssdp:all", 3);
    EXPECT_EQ((Names{"HOST", "MAN", "ST", "MX"}), fieldNames(*search, &first));
    EXPECT_EQ("M-SEARCH * HTTP/1.1", first);
    // The quotation marks are part of the value of MAN and have to go out on the wire.
    EXPECT_EQ("\"ssdp:discover\"", search->getField("MAN"));

    // An answer carries the target in ST where an announcement uses NT, and it has neither HOST
    // nor NTS.
    Tolvane::SmartPtr<pavo_http::WebResponse> answer = makeAnswer(entries[0], location);
    EXPECT_EQ((Names{"Date", "Cache-Control", "Ext", "Server", "LOCATION", "ST", "USN"}),
              fieldNames(*answer, &first));
    EXPECT_EQ("HTTP/1.1 200 OK", first);
}

TEST(SsdpMessages, EachSearchTargetGetsItsAnswers)
{
    publish_test::TestRoot root;
    const std::string udn = root.getUDN();
    const std::string leaf = root.getLocalDevice(0u)->getUDN();
    typedef std::pair<std::string, std::string> Answer;   // (ST, USN)
    struct Case {
        std::string target;
        std::set<Answer> answers;
    };
    // "ssdp:all" gives seven answers: three for the root device, one for its service, two for the
    // embedded device and one for its service. The device type entries repeat the search target in
    // ST, so "ssdp:all" stands there, whereas UDN and service entries give their own name. The USN
    // always holds the real version, also when an older one was asked for: Root:1 is answered with
    // a USN ending in Root:2.
    const Case cases[] = {
        {"upnp:rootdevice", {{"upnp:rootdevice", udn + "::upnp:rootdevice"}}},
        {"ssdp:all",
         {{"upnp:rootdevice", udn + "::upnp:rootdevice"},
          {udn, udn},
          {"ssdp:all", udn + "::urn:pavo-test:device:Root:2"},
          {"urn:pavo-test:service:Main:2", udn + "::urn:pavo-test:service:Main:2"},
          {leaf, leaf},
          {"ssdp:all", leaf + "::urn:pavo-test:device:Leaf:1"},
          {"urn:pavo-test:service:Other:1", leaf + "::urn:pavo-test:service:Other:1"}}},
        // A device answers for an older version of its type and echoes it.
        {"urn:pavo-test:device:Root:1", {{"urn:pavo-test:device:Root:1", udn + "::urn:pavo-test:device:Root:2"}}},
        {"urn:pavo-test:device:Root:3", {}},
        {leaf, {{leaf, leaf}}},
        // Services answer their exact type only.
        {"urn:pavo-test:service:Main:2", {{"urn:pavo-test:service:Main:2", udn + "::urn:pavo-test:service:Main:2"}}},
        {"urn:pavo-test:service:Main:1", {}},
        {"urn:other:device:Root:2", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        // The first address is the searcher's and the second is the local one, whose host has to
        // appear in each LOCATION.
        SendResponse answers(Tolvane::Socket::Address("192.0.2.20", 5000),
                             Tolvane::Socket::Address("192.0.2.10", 0), nullptr, c.target, 3);
        // The functor is applied to the tree and gathers its answers, which can then be read
        // without a network.
        Controller::apply(&root, &answers, 0);
        std::set<Answer> got;
        for (const SendResponse::Answer& answer : answers.getAnswers()) {
            got.insert({answer.response->getField("ST"), answer.response->getField("USN")});
            EXPECT_EQ(0u, answer.response->getField("LOCATION").find("http://192.0.2.10:"));
        }
        EXPECT_EQ(c.answers, got);
        // The set drops duplicates, so the sizes are compared as well to catch an answer given
        // twice.
        EXPECT_EQ(c.answers.size(), answers.getAnswers().size());
    }
}

TEST(SsdpMessages, DelaysStayWithinTheSearchersWait)
{
    publish_test::TestRoot root;
    struct Case {
        unsigned int mx;
        unsigned int timeout;
    };
    // 0 counts as 1, and anything above 5 as 5.
    const Case cases[] = {{0, 1}, {1, 1}, {3, 3}, {5, 5}, {6, 5}, {120, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mx);
        // A delay outside the range might turn up in only some runs, so each wait is tried 50
        // times.
        for (int round = 0; round < 50; ++round) {
            SendResponse answers(Tolvane::Socket::Address("192.0.2.20", 5000),
                                 Tolvane::Socket::Address("192.0.2.10", 0), nullptr, "ssdp:all", c.mx);
            Controller::apply(&root, &answers, 0);
            EXPECT_EQ(c.timeout, answers.getTimeout());
            // With "ssdp:all" the whole tree answers, which gives seven. The ASSERT also protects
            // the indexing of the first three below.
            const std::vector<SendResponse::Answer>& list = answers.getAnswers();
            ASSERT_EQ(7u, list.size());
            // Each delay must end at least 300 ms before the searcher stops waiting: a wait of 1 s
            // allows delays below 700 ms, and 5 s allows delays below 4700 ms.
            for (const SendResponse::Answer& answer : list)
                EXPECT_LT(answer.delayMs, c.timeout * 1000 - 300);
            // The three answers of the root device share one delay.
            EXPECT_EQ(list[0].delayMs, list[1].delayMs);
            EXPECT_EQ(list[0].delayMs, list[2].delayMs);
        }
    }
}

TEST(SsdpManager, ReannouncesAtHalfTheMaxAge)
{
    publish_test::TestRoot root;
    Tolvane::vector<RootDevice*> roots;
    // The list holds a plain pointer to the root on the stack, so the root is declared before the
    // manager and outlives it.
    roots.push_back(&root);
    // Without endpoints, the effect of a tick is observed through the countdown alone.
    const Tolvane::vector<SearchEnabledInterface*> noEndpoints;
    SSDPManager manager(roots, noEndpoints);
    EXPECT_EQ(1800u, root.getAdvertisementPeriod());
    EXPECT_EQ(1800u, root.getAdvertisementCountdown());

    // Two seconds above the threshold, so the first tick shows that 901 is not yet enough and the
    // second one reaches 900.
    root.setAdvertisementCountdown(902);
    manager.handleTick();
    EXPECT_EQ(901u, root.getAdvertisementCountdown());
    manager.handleTick();   // 900 s left of 1800: announced again, and counting starts over
    EXPECT_EQ(1800u, root.getAdvertisementCountdown());
    EXPECT_EQ(1800u, root.getAdvertisementPeriod());
    // 899 ticks from 1800 lead to 901, one tick short of the next announcement. This shows that
    // the restarted countdown runs its full half period and does not announce early.
    for (int second = 0; second < 899; ++second)
        manager.handleTick();
    EXPECT_EQ(901u, root.getAdvertisementCountdown());
}

TEST(SsdpParser, CacheControlGivesTheSeconds)
{
    struct Case {
        const char* text;
        unsigned int seconds;
    };
    // Text without '=' gives the default of 1800. Otherwise the number after the first '=' is read
    // with its base taken from the prefix, so 0x10 is 16 and 010 is octal 8. What does not start
    // with a digit there gives 0: for "a=b=5" that is "b=5", so the later 5 is not found.
    const Case cases[] = {
        {"max-age=300", 300}, {"max-age=1800", 1800}, {"no-cache", 1800}, {"max-age=0x10", 16},
        {"max-age=010", 8},   {"max-age=abc", 0},     {"max-age=", 0},    {"a=b=5", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.seconds, extractTimeout(c.text));
    }
    // A null text gives 0, not the default that text without '=' gets.
    EXPECT_EQ(0u, extractTimeout(nullptr));
}

// A datagram as it comes off the wire, parsed like the web server does.
Tolvane::SmartPtr<pavo_http::WebRequest> request(const std::string& text)
{
    Tolvane::SmartPtr<pavo_http::WebRequest> header(new pavo_http::WebRequest());
    // The length is passed along, so the data may contain null bytes. The parse result is not
    // checked here; the tests judge the header by what the readers make of it.
    parseDatagram(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int>(text.size()), *header);
    return header;
}

TEST(SsdpParser, NotifyReadsAlivesAndByebyes)
{
    // Each case adds its own fields to this head, and the loop supplies the empty line that ends
    // the header.
    const std::string head = "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\n";
    struct Case {
        const char* name;
        std::string fields;
        bool usable;
        SsdpNotice::Kind kind;
        unsigned int maxAge;
    };
    // An alive needs both a location and a cache control, but not a USN, as the "no-cache" case
    // shows. A byebye needs its USN, since nothing else tells which device left. Field names are
    // written in different cases on purpose: LOCATION and Location must both be found. Notices
    // that are not usable stay kIgnored with a maxAge of 0.
    const Case cases[] = {
        {"alive", "NTS: ssdp:alive\r\nLOCATION: http://192.0.2.5:80/d.xml\r\nCACHE-CONTROL: max-age=300\r\nUSN: uuid:a\r\n",
         true, SsdpNotice::kAlive, 300},
        {"no-cache", "NTS: ssdp:alive\r\nLocation: http://192.0.2.5/d.xml\r\nCache-Control: no-cache\r\n",
         true, SsdpNotice::kAlive, 1800},
        {"alive without cache control", "NTS: ssdp:alive\r\nLocation: http://192.0.2.5/d.xml\r\n", false,
         SsdpNotice::kIgnored, 0},
        {"byebye", "NTS: ssdp:byebye\r\nUSN: uuid:a::upnp:rootdevice\r\n", true, SsdpNotice::kByebye, 0},
        {"byebye without USN", "NTS: ssdp:byebye\r\n", false, SsdpNotice::kIgnored, 0},
        {"no NTS", "NT: upnp:rootdevice\r\n", false, SsdpNotice::kIgnored, 0},
        {"other NTS", "NTS: ssdp:update\r\nUSN: uuid:a\r\n", false, SsdpNotice::kIgnored, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tolvane::SmartPtr<pavo_http::WebRequest> notify = request(head + c.fields + "\r\n");
        SsdpNotice notice;
        EXPECT_EQ(c.usable, readNotify(*notify, notice));
        EXPECT_EQ(c.kind, notice.kind);
        EXPECT_EQ(c.maxAge, notice.maxAge);
    }
    // The table covers only kind and age, so the first case is read again for its location and
    // USN.
    Tolvane::SmartPtr<pavo_http::WebRequest> alive = request(head + cases[0].fields + "\r\n");
    SsdpNotice notice;
    ASSERT_TRUE(readNotify(*alive, notice));
    EXPECT_EQ("192.0.2.5", notice.location.getHost());
    EXPECT_EQ("uuid:a", notice.usn);
}

TEST(SsdpParser, SearchNeedsTargetAndWait)
{
    struct Case {
        const char* fields;
        bool ok;
        const char* target;
        unsigned int mx;
    };
    // Both ST and MX are required. A negative wait is read as 0, and 120 comes through unchanged
    // because the limit of 5 is applied only when the answers are scheduled.
    const Case cases[] = {
        {"ST: ssdp:all\r\nMX: 3\r\n", true, "ssdp:all", 3},
        {"ST: upnp:rootdevice\r\nMX: 120\r\n", true, "upnp:rootdevice", 120},   // capped when answered
        {"ST: ssdp:all\r\nMX: -2\r\n", true, "ssdp:all", 0},
        {"ST: ssdp:all\r\n", false, "", 0},
        {"MX: 3\r\n", false, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fields);
        Tolvane::SmartPtr<pavo_http::WebRequest> search =
            request(std::string("M-SEARCH * HTTP/1.1\r\nMAN: \"ssdp:discover\"\r\n") + c.fields + "\r\n");
        std::string target;
        // No case expects 99, so a search that is accepted without setting the wait would be
        // noticed.
        unsigned int mx = 99;
        EXPECT_EQ(c.ok, readSearch(*search, target, mx));
        // A refused search makes no promise about its outputs, so they are compared only after
        // success.
        if (c.ok) {
            EXPECT_EQ(c.target, target);
            EXPECT_EQ(c.mx, mx);
        }
    }
}

TEST(SsdpParser, SearchAnswersNeedLocationAndCacheControl)
{
    struct Case {
        const char* name;
        std::string datagram;
        bool usable;
    };
    // The closing empty line may be missing, but the status line has to be complete and must
    // belong to a response, so a search request arriving on the same socket is refused. The binary
    // case gives its length of 6 explicitly, because a string built from the literal alone would
    // end at the leading null byte and be empty.
    const Case cases[] = {
        {"answer",
         "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=100\r\nLOCATION: http://192.0.2.7:49152/r.xml\r\n"
         "ST: upnp:rootdevice\r\nUSN: uuid:x::upnp:rootdevice\r\n\r\n",
         true},
        {"no empty line at the end",
         "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=100\r\nLOCATION: http://192.0.2.7/r.xml\r\nST: x\r\n", true},
        {"no location", "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=100\r\n\r\n", false},
        {"a request", "M-SEARCH * HTTP/1.1\r\nST: ssdp:all\r\nMX: 1\r\n\r\n", false},
        {"half a first line", "HTTP/1.1 20", false},
        {"nothing", "", false},
        {"binary", std::string("\0\xff\r\n\r\n", 6), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SsdpNotice notice;
        EXPECT_EQ(c.usable, readSearchAnswer(reinterpret_cast<const uint8_t*>(c.datagram.data()),
                                             static_cast<int>(c.datagram.size()), notice));
    }
    SsdpNotice notice;
    // The complete answer is read once more for its values, including a port that is not the
    // default one and a USN that itself contains colons.
    ASSERT_TRUE(readSearchAnswer(reinterpret_cast<const uint8_t*>(cases[0].datagram.data()),
                                 static_cast<int>(cases[0].datagram.size()), notice));
    EXPECT_EQ(100u, notice.maxAge);
    EXPECT_EQ(49152, notice.location.getPort());
    EXPECT_EQ("uuid:x::upnp:rootdevice", notice.usn);
}

} // namespace

// Fuzz entry for the header of a publisher's NOTIFY: its fields, as the web
// server reads them off the connection, through the subscription manager's
// checks of NT, NTS, SID, SEQ and the announced length, against a table
// that may hold the subscription, one being ended and an unanswered
// SUBSCRIBE to the same publisher. Whatever the fields, the publisher gets
// at most one answer and its connection is closed; an event that is taken
// belongs to the subscription whose SID it names, and its SEQ, read as the
// 32-bit number it is, becomes the subscription's last event key.
//
// Input: byte 0 sets the table up (bit 0 the subscription, bit 1 one being
// ended, bit 2 an unanswered SUBSCRIBE, bit 3 with bit 0 an event with SEQ 0
// taken already); the rest follows the request line, header and body alike.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "FuzzPeer.h"
#include "RemoteService.h"
#include "SubscriptionManager.h"
#include "WebRequest.h"
#include "WebSocket.h"
#include "kz/Log.h"

using upnp_fuzz::check;

namespace {

constexpr const char* kSid = "uuid:fuzz";
constexpr const char* kEndingSid = "uuid:ending";

struct Fixture {
    Fixture()
    {
        // Quiet: the fuzzer runs millions of inputs, and levels below 5 print
        // whatever the level, so the output goes.
        logging_set_file(nullptr);
        logging_set_level("all", -1);
        root = upnp_fuzz::fixtureTree(upnp_fuzz::closedPort());
        counter = root->getRemoteService(pavo_upnp::TypeID("Counter", "pavo-test", 2, false));
        clock = root->getRemoteService(pavo_upnp::TypeID("Clock", "pavo-test", 1, false));
    }
    upnp_fuzz::Loopback loopback;
    Tolvane::SmartPtr<pavo_upnp::RemoteDevice> root;
    pavo_upnp::RemoteService* counter;
    pavo_upnp::RemoteService* clock;
};

// What a GENA SEQ value says, when it is a decimal number, negative or not:
// the number if it fits in 32 bits, else nothing readable (0). Other texts:
// no opinion.
bool expectedKey(const std::string& text, uint32_t& key)
{
    if (text.empty())
        return false;
    const size_t at = text[0] == '-' ? 1 : 0;
    if (at >= text.size() || text.size() - at > 40)
        return false;
    unsigned long long value = 0;
    bool big = false;
    for (size_t i = at; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + static_cast<unsigned long long>(text[i] - '0');
        big = big || value > 0xFFFFFFFFull;
    }
    key = (big || (text[0] == '-' && value != 0)) ? 0 : static_cast<uint32_t>(value);
    return true;
}

// Sends one NOTIFY from the publisher's side and hands it to the manager as
// the web server would, on the stack's thread; the answer is what the
// publisher read before its connection closed. False when the header never
// completed, so the web server would not have handed it on.
bool notify(Fixture& fixture, pavo_upnp::SubscriptionManager& manager, const std::string& message,
            const void* awaited, Tolvane::SmartPtr<pavo_http::WebRequest>& request, std::string& answer)
{
    int peer = -1;
    Tolvane::Socket* ours = nullptr;
    fixture.loopback.pair(peer, ours);
    check(upnp_fuzz::writeAll(peer, message));
    shutdown(peer, SHUT_WR);

    request = new pavo_http::WebRequest();
    Tolvane::SmartPtr<pavo_http::WebSocket> connection(new pavo_http::WebSocket(request, ours));
    bool handed = false;
    upnp_fuzz::onStack([&] {
        connection->handleData(ours);   // the web server's reading of the header
        if (connection->getState() != pavo_http::WebSocket::kBody)
            return;
        handed = true;
        manager.handleSubscriptionNotify(connection, request);
        // An event kept for its SUBSCRIBE's answer goes on once that ends.
        if (awaited)
            manager.answerEnded(awaited);
    });
    if (handed)
        check(upnp_fuzz::readUntilClosed(peer, answer));
    close(peer);
    upnp_fuzz::stackCaughtUp();
    return handed;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Fixture* fixture = new Fixture();
    if (size < 1 || size > 8192)
        return 0;
    const unsigned setup = data[0];
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);

    Tolvane::vector<pavo_upnp::LocalService*> noLocalServices;
    std::unique_ptr<pavo_upnp::SubscriptionManager> manager(new pavo_upnp::SubscriptionManager(noLocalServices));
    if (setup & 2) {
        manager->subscriptionComplete(fixture->clock, kEndingSid, 1800);
        check(manager->endSubscription(fixture->clock) == kEndingSid);
    }
    Tolvane::SmartPtr<pavo_http::WebRequest> request;
    std::string answer;
    if (setup & 1) {
        manager->subscriptionComplete(fixture->counter, kSid, 1800);
        if (setup & 8) {
            const std::string body = "<e:propertyset xmlns:e=\"urn:schemas-upnp-org:event-1-0\"><e:property>"
                                     "<Count>1</Count></e:property></e:propertyset>";
            check(notify(*fixture, *manager,
                         "NOTIFY /upnp/event/callback HTTP/1.1\r\nNT: upnp:event\r\nNTS: upnp:propchange\r\n"
                         "SID: uuid:fuzz\r\nSEQ: 0\r\nContent-Length: " + std::to_string(body.size()) +
                             "\r\n\r\n" + body,
                         nullptr, request, answer));
            check(answer.compare(0, 12, "HTTP/1.1 200") == 0);
            answer.clear();
        }
    }
    const int awaiting = 0;
    if (setup & 4)
        manager->answerAwaited(&awaiting, "127.0.0.1");

    if (notify(*fixture, *manager, "NOTIFY /upnp/event/callback HTTP/1.1\r\n" + rest,
               (setup & 4) ? &awaiting : nullptr, request, answer)) {
        // One answer at most, and a known status.
        check(answer.empty() || answer.find("HTTP/1.1", 1) == std::string::npos);
        const bool taken = answer.compare(0, 12, "HTTP/1.1 200") == 0;
        check(answer.empty() || taken || answer.compare(0, 12, "HTTP/1.1 400") == 0 ||
              answer.compare(0, 12, "HTTP/1.1 412") == 0 || answer.compare(0, 12, "HTTP/1.1 413") == 0);

        pavo_upnp::SubCache subscription;
        if (taken && (setup & 1) && request->getField("SID") == kSid &&
            manager->getSubscription(fixture->counter, subscription)) {
            uint32_t key = 0;
            check(subscription.eventSeen);
            if (expectedKey(request->getField("SEQ"), key))
                check(subscription.lastEventKey == key);
        }
        if (taken && request->getField("SID") != kSid)
            check(request->getField("SID") == kEndingSid && (setup & 2));
    }

    // An event out of sequence restarts its subscription; the requests go to
    // a closed port and fail at once, and must be over before the next input.
    // The bound is kept in time, not in naps, as a signal cuts a nap short.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (fixture->counter->getSubscribeTransactionCount() != 0 && std::chrono::steady_clock::now() < deadline)
        usleep(1000);
    check(fixture->counter->getSubscribeTransactionCount() == 0);
    upnp_fuzz::stackCaughtUp();
    manager.reset();
    upnp_fuzz::stackCaughtUp();
    return 0;
}

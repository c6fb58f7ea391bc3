// Fuzz entry for event bodies: the body of a publisher's NOTIFY, read off its
// connection by the remote service the subscription manager hands it to,
// and applied to the service's state variables when the publisher closes.
// Whatever the body, the connection is let go and the listeners hear at most
// one change list, which names only variables of the service, each once,
// with the value the service now holds.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "ControlPointLimits.h"
#include "FuzzPeer.h"
#include "ISubscriptionListener.h"
#include "RemoteService.h"
#include "WebRequest.h"
#include "WebSocket.h"
#include "kz/Log.h"

using upnp_fuzz::check;

namespace {

class Heard final : public pavo_upnp::ISubscriptionListener
{
public:
    void notify(const pavo_upnp::Vars& changed) override
    {
        std::lock_guard<std::mutex> guard(lock);
        lists.push_back(changed);
    }
    void notifyFailed(Tolvane::SmartPtr<pavo_http::WebResponse>) override {}

    std::mutex lock;
    std::vector<pavo_upnp::Vars> lists;
};

struct Fixture {
    Fixture()
    {
        // Quiet: the fuzzer runs millions of inputs, and levels below 5 print
        // whatever the level, so the output goes.
        logging_set_file(nullptr);
        logging_set_level("all", -1);
        root = upnp_fuzz::fixtureTree(upnp_fuzz::closedPort());
        counter = root->getRemoteService(pavo_upnp::TypeID("Counter", "pavo-test", 2, false));
        counter->addSubscriptionListener(&heard);
    }
    upnp_fuzz::Loopback loopback;
    Tolvane::SmartPtr<pavo_upnp::RemoteDevice> root;
    pavo_upnp::RemoteService* counter;
    Heard heard;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Fixture* fixture = new Fixture();
    if (size > pavo_upnp::kRemoteEventMaxBytes)
        return 0;
    const std::string body(reinterpret_cast<const char*>(data), size);

    int peer = -1;
    Tolvane::Socket* ours = nullptr;
    fixture->loopback.pair(peer, ours);
    const std::string message = "NOTIFY /upnp/event/callback HTTP/1.1\r\nHOST: 127.0.0.1:49152\r\n"
                                "NT: upnp:event\r\nNTS: upnp:propchange\r\nSID: uuid:fuzz\r\nSEQ: 0\r\n"
                                "Content-Length: " + std::to_string(size) + "\r\n\r\n" + body;
    check(upnp_fuzz::writeAll(peer, message));
    shutdown(peer, SHUT_WR);

    Tolvane::SmartPtr<pavo_http::WebSocket> connection(new pavo_http::WebSocket(new pavo_http::WebRequest(), ours));
    upnp_fuzz::onStack([&] {
        connection->handleData(ours);   // the web server's reading of the header
        check(connection->getState() == pavo_http::WebSocket::kBody);
        fixture->counter->acceptEventData(connection, pavo_upnp::stackSelector(), static_cast<unsigned int>(size));
    });
    std::string answer;
    check(upnp_fuzz::readUntilClosed(peer, answer));   // the service let the connection go
    close(peer);
    upnp_fuzz::stackCaughtUp();
    connection = nullptr;

    std::vector<pavo_upnp::Vars> lists;
    {
        std::lock_guard<std::mutex> guard(fixture->heard.lock);
        lists.swap(fixture->heard.lists);
    }
    check(lists.size() <= 1);
    pavo_upnp::Vars& vars = fixture->counter->getVars();
    for (const pavo_upnp::Vars& changed : lists) {
        for (unsigned int i = 0; i < changed.size(); ++i) {
            check(vars.hasVar(changed[i].getName()));
            check(vars[changed[i].getName()].getVal() == changed[i].getVal());
            for (unsigned int j = 0; j < i; ++j)
                check(changed[j].getName() != changed[i].getName());
        }
    }
    return 0;
}

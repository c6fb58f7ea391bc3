// Fuzz entry for what other hosts send to the SSDP port and to our search
// sockets: one datagram is read as a NOTIFY (announcement), as an M-SEARCH
// (answered by a small published tree, without sending), and as an answer
// to our own search.

#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "Controller.h"
#include "PublishedTree.h"
#include "SsdpFunctors.h"
#include "SsdpParser.h"
#include "UpnpProtocol.h"
#include "WebRequest.h"
#include "kz/Log.h"
#include "kz/SmartPtr.h"

namespace {

void check(bool condition)
{
    if (!condition)
        abort();
}

publish_test::TestRoot& tree()
{
    static publish_test::TestRoot* root = [] {
        // Quiet: the fuzzer runs millions of inputs, and levels below 5 print
        // whatever the level, so the output goes.
        logging_set_file(nullptr);
        logging_set_level("all", -1);
        return new publish_test::TestRoot();
    }();
    return *root;
}

void search(pavo_http::WebRequest& request)
{
    std::string target;
    unsigned int mx = 0;
    if (!pavo_upnp::readSearch(request, target, mx))
        return;
    pavo_upnp::SendResponse answers(Tolvane::Socket::Address("192.0.2.20", 1900),
                                    Tolvane::Socket::Address("192.0.2.10", 0), nullptr, target, mx);
    pavo_upnp::Controller::apply(&tree(), &answers, 0);
    const unsigned int timeout = answers.getTimeout();
    check(timeout >= 1 && timeout <= pavo_upnp::kSsdpMaxWaitSeconds);
    // The whole tree answers ssdp:all with seven messages; nothing gets more.
    check(answers.getAnswers().size() <= 7);
    for (const pavo_upnp::SendResponse::Answer& answer : answers.getAnswers()) {
        check(answer.delayMs < timeout * 1000 - 300);
        // What goes back never carries a line the searcher wrote.
        const std::string text = answer.response->getHeaderString();
        const std::string st = answer.response->getField("ST");
        check(st.find('\r') == std::string::npos && st.find('\n') == std::string::npos);
        check(text.find("\r\n\r\n") == text.size() - 4);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > static_cast<size_t>(pavo_upnp::kSsdpMaxDatagram))
        return 0;
    const int length = static_cast<int>(size);

    Tolvane::SmartPtr<pavo_http::WebRequest> request(new pavo_http::WebRequest());
    if (pavo_upnp::parseDatagram(data, length, *request)) {
        pavo_upnp::SsdpNotice notice;
        if (pavo_upnp::readNotify(*request, notice))
            check(notice.kind != pavo_upnp::SsdpNotice::kIgnored);
        search(*request);
    }

    pavo_upnp::SsdpNotice answer;
    if (pavo_upnp::readSearchAnswer(data, length, answer))
        check(answer.kind == pavo_upnp::SsdpNotice::kAlive);

    const std::string text(reinterpret_cast<const char*>(data), size);
    pavo_upnp::extractTimeout(text.c_str());
    return 0;
}

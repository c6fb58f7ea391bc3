// Fuzz entry for the SOAP answers the control point reads: an answer body,
// as a success (200) or a fault (any other status), read for each action of
// the fixture's Counter service and for one it does not have. Whatever the
// body, exactly one outcome reaches the listener; results hold each
// out-argument of the action once, and a reported fault keeps the response.
//
// Input: byte 0 odd reads the body as a fault (status 500), even as a
// success; the rest is the body.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "AsyncActionInfo.h"
#include "ControlPointLimits.h"
#include "FuzzPeer.h"
#include "IActionListener.h"
#include "RemoteService.h"
#include "WebResponse.h"
#include "kz/Log.h"

using upnp_fuzz::check;

namespace {

class Outcomes final : public pavo_upnp::IActionListener
{
public:
    void handleComplete(const pavo_upnp::Vars& results) override
    {
        std::lock_guard<std::mutex> guard(lock);
        completed.push_back(results);
    }
    void handleError(unsigned int, const std::string&, Tolvane::SmartPtr<pavo_http::WebResponse> response) override
    {
        std::lock_guard<std::mutex> guard(lock);
        errors.push_back(response);
    }

    std::mutex lock;
    std::vector<pavo_upnp::Vars> completed;
    std::vector<Tolvane::SmartPtr<pavo_http::WebResponse>> errors;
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
    }
    Tolvane::SmartPtr<pavo_upnp::RemoteDevice> root;
    pavo_upnp::RemoteService* counter;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Fixture* fixture = new Fixture();
    if (size < 1 || size > pavo_upnp::kRemoteAnswerMaxBytes)
        return 0;
    const unsigned int status = (data[0] & 1) ? 500 : 200;
    const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);

    for (const char* name : {"GetCount", "Increment", "SetLabel", "Reset", "Missing"}) {
        Outcomes outcomes;
        Tolvane::SmartPtr<pavo_http::WebResponse> response(new pavo_http::WebResponse(status));
        {
            pavo_upnp::AsyncActionInfo info(&outcomes, std::string(), fixture->counter, name);
            info.readAnswer(response, body);
        }
        upnp_fuzz::stackCaughtUp();

        check(outcomes.completed.size() + outcomes.errors.size() == 1);
        if (outcomes.completed.empty())
            continue;
        check(status == 200);
        const pavo_upnp::Actions& actions = fixture->counter->getActions();
        check(actions.hasAction(std::string(name)));
        const pavo_upnp::Vars& outputs = actions[std::string(name)]->getOutputParams();
        const pavo_upnp::Vars& results = outcomes.completed[0];
        check(results.size() == outputs.size());
        for (unsigned int i = 0; i < outputs.size(); ++i)
            check(results[i].getName() == outputs[i].getName() && results[i].getType() == outputs[i].getType());
    }
    return 0;
}

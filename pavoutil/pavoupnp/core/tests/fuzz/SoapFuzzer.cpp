// Fuzz entry for the SOAP body reader: a control request's body, read for
// the actions of a small published service, must come out as a clean
// argument list or a refusal, whatever the peer sent.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "PublishedTree.h"
#include "SoapCall.h"
#include "UpnpProtocol.h"
#include "kz/Log.h"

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > pavo_upnp::kMaxSoapBodyBytes)
        return 0;
    const std::string body(reinterpret_cast<const char*>(data), size);
    for (const char* name : {"Set", "Play", "Fail"}) {
        const pavo_upnp::Action* action = tree().mainService()->getActions()[std::string(name)];
        const pavo_upnp::Vars& inputs = action->getInputParams();
        pavo_upnp::Vars arguments;
        std::string printed;
        if (pavo_upnp::readSoapArguments(body, name, inputs, arguments, printed) != pavo_upnp::SoapRead::kOk)
            continue;
        // Every declared input once, nothing else: the handler's lookups hold.
        check(arguments.size() == inputs.size());
        for (unsigned int i = 0; i < inputs.size(); ++i) {
            check(arguments.hasVar(inputs[i].getName()));
            check(arguments[inputs[i].getName()].getType() == inputs[i].getType());
            arguments[inputs[i].getName()].getVal();
        }
    }
    return 0;
}

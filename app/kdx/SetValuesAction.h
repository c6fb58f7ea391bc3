#pragma once

#include <string>

#include "ActionT.h"

namespace pavo_kdx {

class ConfigurationManagementService;

// SetValues changes the box's settings, so it is taken only from a host
// where the stack's control point has found an RVU server; any other caller
// is answered 606 "Action not authorized" and nothing is changed.
//
// Threads: the stack's, where actions run and the found servers are kept.
class SetValuesAction final
    : public pavo_upnp::ActionT2<ConfigurationManagementService, std::string, std::string&>
{
    typedef pavo_upnp::ActionT2<ConfigurationManagementService, std::string, std::string&> Base;

public:
    explicit SetValuesAction(ConfigurationManagementService* service);

    pavo_upnp::UPnPReturn invoke(pavo_upnp::Vars& arguments, const Tolvane::Socket::Address& caller) override;
    // Without a caller nobody can be checked: refused.
    pavo_upnp::UPnPReturn operator()(pavo_upnp::Vars& arguments) override;

    // Whether an RVU server found by the stack's control point lives at that address.
    static bool isFoundServer(const std::string& host);
};

} // namespace pavo_kdx

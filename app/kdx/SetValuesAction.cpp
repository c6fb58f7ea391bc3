/*
 * Lets a SetValues call through to the service only when the caller's address equals the location
 * host of an RVUServer device in the search manager's cache. The check sits in invoke(), which has
 * the caller's address; the plain call operator has none and refuses.
 */
#include "SetValuesAction.h"

#include <strings.h>

#include "ConfigurationManagementService.h"
#include "Controller.h"
#include "RemoteDevice.h"
#include "SearchManager.h"
#include "TypeID.h"
#include "kz/Log.h"

KZ_LOG_MODULE()

using pavo_upnp::UPnPReturn;

namespace pavo_kdx {

namespace {

UPnPReturn notAuthorized()
{
    return UPnPReturn(1, "Action not authorized", ConfigurationManagementService::kNotAuthorized);
}

} // namespace

SetValuesAction::SetValuesAction(ConfigurationManagementService* service)
    : Base(service, &ConfigurationManagementService::SetValues,
               "ParameterValueList:A_ARG_TYPE_ParameterValueList ", "Status:A_ARG_TYPE_ChangeStatus ", "SetValues")
{
}

UPnPReturn SetValuesAction::invoke(pavo_upnp::Vars& arguments, const Tolvane::Socket::Address& caller)
{
    const std::string host = caller.toString();
    if (!isFoundServer(host)) {
        KZ_LOG(2, "SetValues from [%s] refused: no RVU server has been found there", host.c_str());
        return notAuthorized();
    }
    // The Base:: qualifier matters: an unqualified call would reach the override below, which
    // refuses every call.
    return Base::operator()(arguments);
}

UPnPReturn SetValuesAction::operator()(pavo_upnp::Vars&)
{
    KZ_LOG(2, "SetValues without a known caller refused");
    return notAuthorized();
}

bool SetValuesAction::isFoundServer(const std::string& host)
{
    pavo_upnp::SearchManager* search = pavo_upnp::Controller::getInstance()->getSearchManager();
    // Without a search manager no server can have been found, so the answer is no and invoke()
    // refuses.
    if (!search)
        return false;
    // One matching entry is enough. Entries without a device are skipped before their type is
    // read, and host names are compared without regard to case.
    for (const pavo_upnp::DevCache& entry : search->getCache()) {
        // The location's host is the host that announced the device: the
        // search manager takes no description from elsewhere.
        if (entry.device && entry.device->getDevTypeID()->getType() == "RVUServer" &&
            strcasecmp(entry.location.getHost().c_str(), host.c_str()) == 0)
            return true;
    }
    return false;
}

} // namespace pavo_kdx

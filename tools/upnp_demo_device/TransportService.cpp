/*
 * Implements a transport whose whole state lives in the service's variable table: play and stop
 * write it, getTransportInfo reads it back. The constructor fills that table, binds the actions to
 * methods and then generates the SCPD. After a write, play and stop go through reportChanges,
 * which adds the values to LastChange and sends it.
 */
#include "TransportService.h"

#include "ActionT.h"

using namespace pavo_upnp;

TransportService::TransportService(LocalDevice* parent, RootDevice* root)
    : LocalService(parent, root)
{
    setServiceType(new TypeID("Transport", "pavo-demo", 1, false));
    setSpecVersion(1, 0);

    Vars& vars = getVars();
    vars.push_back(Var("TransportState", "STOPPED", kVarString, false));
    vars.push_back(Var("TransportPlaySpeed", "1", kVarString, false));
    vars.push_back(Var("LastChange", "", kVarString, true));
    vars.push_back(Var("A_ARG_TYPE_InstanceID", "0", kVarUi4, false));

    // Inputs are listed as "Name:Variable " pairs in the order of the method's parameters, so
    // Speed is play's second one; the type list follows the same order.
    addCheckedAction(new ActionT2<TransportService, unsigned int, std::string>(
                   this, &TransportService::play,
                   "InstanceID:A_ARG_TYPE_InstanceID Speed:TransportPlaySpeed ", "", "Play"),
               "ui4, string");
    addCheckedAction(new ActionT1<TransportService, unsigned int>(
                   this, &TransportService::stop, "InstanceID:A_ARG_TYPE_InstanceID ", "", "Stop"),
               "ui4");
    addCheckedAction(new ActionT3<TransportService, unsigned int, std::string&, std::string&>(
                   this, &TransportService::getTransportInfo, "InstanceID:A_ARG_TYPE_InstanceID ",
                   "CurrentTransportState:TransportState CurrentSpeed:TransportPlaySpeed ",
                   "GetTransportInfo"),
               "ui4, string &, string &");

    makeURLs();
    makeServiceID();
    genSCPDXML();
}

namespace {
const UPnPReturn kInvalidInstance(1, "Invalid InstanceID", 718);
}

UPnPReturn TransportService::play(unsigned int instance, std::string speed)
{
    // Tested before any write, so a call for instance 1 returns error 718 with the state unchanged
    // and nothing reported.
    if (instance != 0)
        return kInvalidInstance;
    getVars()["TransportState"] = std::string("PLAYING");
    getVars()["TransportPlaySpeed"] = speed;
    reportChanges();
    return UPnPReturn();
}

UPnPReturn TransportService::stop(unsigned int instance)
{
    if (instance != 0)
        return kInvalidInstance;
    // The speed is left alone: after play(0, "2") and stop(0), getTransportInfo gives STOPPED and
    // 2.
    getVars()["TransportState"] = std::string("STOPPED");
    reportChanges();
    return UPnPReturn();
}

// The transport's state reaches subscribers through LastChange only.
void TransportService::reportChanges()
{
    // Both values are added on each report, even after stop, which changes only the state.
    addToLastChange(0, &getVars()["TransportState"]);
    addToLastChange(0, &getVars()["TransportPlaySpeed"]);
    sendChangedVars();
}

UPnPReturn TransportService::getTransportInfo(unsigned int instance, std::string& state,
                                              std::string& speed)
{
    if (instance != 0)
        return kInvalidInstance;
    state = static_cast<const std::string&>(getVars()["TransportState"]);
    speed = static_cast<const std::string&>(getVars()["TransportPlaySpeed"]);
    return UPnPReturn();
}

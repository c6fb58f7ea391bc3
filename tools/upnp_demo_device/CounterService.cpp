/*
 * Builds a demo UPnP service whose state lives in the variable table behind getVars(), and answers
 * its four actions from that table. The constructor fills the table first, then binds each action
 * to a handler method. Handlers that change state write the table and then call sendChangedVars().
 */
#include "CounterService.h"

#include "ActionT.h"

using namespace pavo_upnp;

CounterService::CounterService(LocalDevice* parent, RootDevice* root) : LocalService(parent, root)
{
    setServiceType(new TypeID("Counter", "pavo-demo", 1, false));
    setSpecVersion(1, 0);

    Vars& vars = getVars();
    vars.push_back(Var("Count", "0", kVarUi4, true));
    vars.push_back(Var("Label", "demo", kVarString, true));
    vars.push_back(Var("Enabled", "1", kVarBoolean, true));
    // The A_ARG_TYPE_ variables only give action arguments a type; no handler reads or writes
    // them.
    vars.push_back(Var("A_ARG_TYPE_Amount", "1", kVarUi2, false));
    vars.push_back(Var("A_ARG_TYPE_ErrorCode", "0", kVarI4, false));

    addCheckedAction(new ActionT1<CounterService, unsigned int&>(this, &CounterService::getCount, "",
                                                          "Count:Count ", "GetCount"),
               "ui4 &");
    // Each "Argument:Variable" pair must name a variable pushed above. The closing string mirrors
    // the handler's parameters in order, with & for an output, so change them together.
    addCheckedAction(new ActionT2<CounterService, unsigned int, unsigned int&>(
                   this, &CounterService::increment, "Amount:A_ARG_TYPE_Amount ",
                   "NewCount:Count ", "Increment"),
               "ui2, ui4 &");
    addCheckedAction(new ActionT2<CounterService, std::string, bool>(
                   this, &CounterService::setLabel, "Label:Label Enabled:Enabled ", "",
                   "SetLabel"),
               "string, bool");
    addCheckedAction(new ActionT1<CounterService, int>(this, &CounterService::fail,
                                                 "Code:A_ARG_TYPE_ErrorCode ", "", "Fail"),
               "i4");

    makeURLs();
    makeServiceID();
    genSCPDXML();
}

UPnPReturn CounterService::getCount(unsigned int& count)
{
    count = getVars()["Count"];
    return UPnPReturn();
}

UPnPReturn CounterService::increment(unsigned int amount, unsigned int& newCount)
{
    // Must be a reference: adding to a copy would leave the table unchanged.
    Var& count = getVars()["Count"];
    count += amount;
    newCount = count;
    sendChangedVars();
    return UPnPReturn();
}

UPnPReturn CounterService::setLabel(std::string label, bool enabled)
{
    getVars()["Label"] = label;
    getVars()["Enabled"] = enabled;
    // Called after both writes, so one call covers Label and Enabled.
    sendChangedVars();
    return UPnPReturn();
}

UPnPReturn CounterService::fail(int code)
{
    // Always a UPnP error; the code asked for, or 501 when none is given.
    const unsigned int errorCode = code > 0 ? static_cast<unsigned int>(code) : 501;
    // Code 402 yields error 402; 0 or -3 yields 501.
    return UPnPReturn(1, "Action Failed", errorCode);
}

/*
 * Publishes the service's variables and actions from its constructor and answers the actions on
 * the stack's thread. GetProtocolInfo is the one action that reaches outside the object: it asks
 * the bound media transfer for the sink protocols, and fails with noMediaTransfer until
 * setMediaTransfer has supplied one. The connection actions keep no record of connections, so
 * their order does not matter. The holder's lock is the meeting point of the renderer's thread,
 * which binds, and the stack's thread, which reads.
 */
#include "ConnectionManagerService.h"

#include "ActionT.h"
#include "kz/Log.h"

KZ_LOG_MODULE();

using namespace pavo_upnp;

namespace pavo_rvu_upnp {

ConnectionManagerService::ConnectionManagerService(LocalDevice* parent, RootDevice* root)
    : LocalService(parent, root)
{
    setServiceType(new TypeID("ConnectionManager", "schemas-upnp-org", 1, false));
    setSpecVersion(1, 1);

    // The three variables flagged true are the ones the ConnectionManager standard events; the
    // A_ARG_TYPE_ variables exist to give action arguments a type.
    Vars& vars = getVars();
    vars.push_back(Var("SourceProtocolInfo", "", kVarString, true));
    vars.push_back(Var("SinkProtocolInfo", "", kVarString, true));
    vars.push_back(Var("CurrentConnectionIDs", "", kVarString, true));
    vars.push_back(Var("A_ARG_TYPE_ConnectionStatus", "", kVarString, false));
    vars.push_back(Var("A_ARG_TYPE_ConnectionManager", "", kVarString, false));
    vars.push_back(Var("A_ARG_TYPE_Direction", "", kVarString, false));
    vars.push_back(Var("A_ARG_TYPE_ProtocolInfo", "", kVarString, false));
    vars.push_back(Var("A_ARG_TYPE_ConnectionID", "0", kVarI4, false));
    vars.push_back(Var("A_ARG_TYPE_AVTransportID", "0", kVarI4, false));
    vars.push_back(Var("A_ARG_TYPE_RcsID", "0", kVarI4, false));

    // Each argument is written as "Name:Variable " and takes its type from a variable declared
    // above, so renaming a variable means changing these strings too. The template types, the
    // handler's signature and the closing type string must agree: an int input tied to
    // A_ARG_TYPE_ConnectionID (kVarI4) appears as "i4", an int& output as "i4 &".
    typedef ConnectionManagerService S;
    addCheckedAction(
                     new ActionT2<S, std::string&, std::string&>(
                         this, &S::GetProtocolInfo, "", "Source:SourceProtocolInfo Sink:SinkProtocolInfo ",
                         "GetProtocolInfo"),
                     "string &, string &");
    addCheckedAction(
                     new ActionT7<S, std::string, std::string, int, std::string, int&, int&, int&>(
                         this, &S::PrepareForConnection,
                         "RemoteProtocolInfo:A_ARG_TYPE_ProtocolInfo "
                         "PeerConnectionManager:A_ARG_TYPE_ConnectionManager "
                         "PeerConnectionID:A_ARG_TYPE_ConnectionID Direction:A_ARG_TYPE_Direction ",
                         "ConnectionID:A_ARG_TYPE_ConnectionID AVTransportID:A_ARG_TYPE_AVTransportID "
                         "RcsID:A_ARG_TYPE_RcsID ",
                         "PrepareForConnection"),
                     "string, string, i4, string, i4 &, i4 &, i4 &");
    addCheckedAction(
                     new ActionT1<S, int>(this, &S::ConnectionComplete, "ConnectionID:A_ARG_TYPE_ConnectionID ", "",
                                          "ConnectionComplete"),
                     "i4");
    addCheckedAction(
                     new ActionT1<S, std::string&>(this, &S::GetCurrentConnectionIDs, "",
                                                   "ConnectionIDs:CurrentConnectionIDs ", "GetCurrentConnectionIDs"),
                     "string &");
    addCheckedAction(
                     new ActionT8<S, int, int&, int&, std::string&, std::string&, int&, std::string&, std::string&>(
                         this, &S::GetCurrentConnectionInfo, "ConnectionID:A_ARG_TYPE_ConnectionID ",
                         "RcsID:A_ARG_TYPE_RcsID AVTransportID:A_ARG_TYPE_AVTransportID "
                         "ProtocolInfo:A_ARG_TYPE_ProtocolInfo PeerConnectionManager:A_ARG_TYPE_ConnectionManager "
                         "PeerConnectionID:A_ARG_TYPE_ConnectionID Direction:A_ARG_TYPE_Direction "
                         "Status:A_ARG_TYPE_ConnectionStatus ",
                         "GetCurrentConnectionInfo"),
                     "i4, i4 &, i4 &, string &, string &, i4 &, string &, string &");

    // These come after the variables and actions are in place, since the service description is
    // built from them.
    makeURLs();
    makeServiceID();
    genSCPDXML();
}

ConnectionManagerService::~ConnectionManagerService() {}

void ConnectionManagerService::setMediaTransfer(pavo_mediatransfer::IMediaTransfer* mediaTransfer)
{
    // The previous media transfer that set returns is dropped here: this service installs no
    // listener on it, so there is nothing to unhook.
    mMediaTransfer.set(mediaTransfer);
}

UPnPReturn ConnectionManagerService::GetProtocolInfo(std::string&, std::string& sink)
{
    // The local reference keeps the media transfer alive until the call returns, even if the
    // renderer binds another one meanwhile.
    Tolvane::SmartPtr<pavo_mediatransfer::IMediaTransfer> mediaTransfer = mMediaTransfer.get();
    if (!mediaTransfer)
        return noMediaTransfer();
    mediaTransfer->getSinkProtocolInfo(sink);
    return UPnPReturn();
}

// The client has one connection; the request's values change nothing.
UPnPReturn ConnectionManagerService::PrepareForConnection(std::string, std::string, int, std::string,
                                                          int& connectionId, int& avTransportId, int& rcsId)
{
    // Nothing is allocated, so a second request gets 1, 1, 1 again.
    connectionId = 1;
    avTransportId = 1;
    rcsId = 1;
    return UPnPReturn();
}

// Any id is accepted, 7 as well as 1, because PrepareForConnection reserves nothing that would
// have to be released.
UPnPReturn ConnectionManagerService::ConnectionComplete(int)
{
    return UPnPReturn();
}

UPnPReturn ConnectionManagerService::GetCurrentConnectionIDs(std::string&)
{
    return UPnPReturn();
}

UPnPReturn ConnectionManagerService::GetCurrentConnectionInfo(int, int&, int&, std::string&, std::string&, int&,
                                                              std::string&, std::string&)
{
    return UPnPReturn();
}

} // namespace pavo_rvu_upnp

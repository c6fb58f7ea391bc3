#pragma once

#include <string>

#include "LocalService.h"
#include "RendererServiceSupport.h"

namespace pavo_rvu_upnp {

// The renderer's ConnectionManager: tells the server which stream protocol
// the client receives, and answers the other standard actions for the one
// connection the client has (connection, AVTransport and RenderingControl
// ids all 1). Its state variables never change after construction.
//
// Threads: actions run on the stack's thread; setMediaTransfer on the
// renderer's.
class ConnectionManagerService : public pavo_upnp::LocalService
{
public:
    ConnectionManagerService(pavo_upnp::LocalDevice* parent, pavo_upnp::RootDevice* root);
    ~ConnectionManagerService() override;

    void setMediaTransfer(pavo_mediatransfer::IMediaTransfer* mediaTransfer);

    // Actions.
    pavo_upnp::UPnPReturn GetProtocolInfo(std::string& source, std::string& sink);
    pavo_upnp::UPnPReturn PrepareForConnection(std::string remoteProtocolInfo, std::string peerConnectionManager,
                                               int peerConnectionId, std::string direction, int& connectionId,
                                               int& avTransportId, int& rcsId);
    pavo_upnp::UPnPReturn ConnectionComplete(int connectionId);
    pavo_upnp::UPnPReturn GetCurrentConnectionIDs(std::string& connectionIds);
    pavo_upnp::UPnPReturn GetCurrentConnectionInfo(int connectionId, int& rcsId, int& avTransportId,
                                                   std::string& protocolInfo, std::string& peerConnectionManager,
                                                   int& peerConnectionId, std::string& direction,
                                                   std::string& status);

private:
    MediaTransferHolder mMediaTransfer;
};

} // namespace pavo_rvu_upnp

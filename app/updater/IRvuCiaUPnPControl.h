#pragma once

#include "kz/RefCount.h"
#include "kz/URI.h"

#include <string>
#include <vector>

namespace pavo_rvu_cia_upnp {

// One RVU server the control point knows of.
struct RvuServer {
    Tolvane::URI location;   // its device description
    std::string friendlyName;
    std::string udn;
};

// What the client tells CheckImage about itself: the booted image's maker
// and model, two texts the client leaves empty (hardware version and serial
// number) and the booted software version.
struct CheckImageInputs {
    std::string manufacturer;
    std::string modelName;
    std::string hardwareVersion;
    std::string serialNumber;
    int softwareMajorVersion = 0;
    int softwareMinorVersion = 0;
};

// The server's answer. A failed call answers the defaults: no update.
struct CheckImageOutputs {
    Tolvane::URI imageLocation;
    bool updateAvailable = false;
    std::string imageType;   // not read by the client
    bool urgent = false;
    int offeredMajorVersion = 0;
    int offeredMinorVersion = 0;
};

// Told when the subscribed server announces a new image (its NewImageID
// event), on the control point's own thread.
class ICiaUpdateHandler
{
public:
    virtual ~ICiaUpdateHandler() = default;
    virtual void handleNewImageIdReceived() = 0;
};

// The updater's way to the selected RVU server's image-manager service,
// supplied by the updater program.
//
// Threads: every call blocks its caller; the update client calls from its
// own thread only. Server calls answer an empty result on any failure, with
// the reason logged.
class IRvuCiaUPnPControl : public Tolvane::RefCount
{
public:
    // The servers known now.
    virtual std::vector<RvuServer> getRvuServers() = 0;
    // A server of the list, or null to deselect; true when selected. Later
    // checks and the subscription address the selected server.
    virtual bool setServerSelection(RvuServer* server) = 0;
    virtual CheckImageOutputs checkImage(const CheckImageInputs& inputs) = 0;
    // True once subscribed; afterwards every NewImageID event of the
    // selected server reaches the handler (borrowed until unsubscribed).
    virtual bool subscribeToClientImageManager(ICiaUpdateHandler* handler) = 0;
    virtual void unsubscribeClientImageManager() = 0;
};

} // namespace pavo_rvu_cia_upnp

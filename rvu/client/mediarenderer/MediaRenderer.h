#pragma once

#include <string>

#include "IMediaTransfer.h"
#include "LocalDevice.h"
#include "mediarenderer/RvuRecords.h"

namespace Tolvane { class PlatformSettings; }

namespace pavo_rvu_upnp {

class AVTransportService;
class ConnectionManagerService;
class IBasicManagementListener;
class ManageableDevice;
class RenderingControlService;
class StreamBookmarkService;
class StreamSplicingService;

// The media renderer the client publishes: a standard MediaRenderer root
// device through which the server hands the client its streams and controls
// their playback. It hosts AVTransport, RenderingControl and
// ConnectionManager, StreamSplicing and StreamBookmark where the platform
// has them, and optionally the embedded management device.
//
// Threads: built, bound, reset and destroyed on the caller's thread (the
// client's start-up and client loop); the services answer on the stack's
// thread.
class MediaRenderer : public pavo_upnp::RootDevice
{
public:
    // Builds, describes and publishes the device. A media transfer given
    // here is bound to every service before the device is published, so no
    // action can arrive at a service without one. `platform` stands in for
    // the build's platform settings (tests); null takes the build's own.
    MediaRenderer(const RvuDeviceInfo& info, bool withManagementDevice, bool withBookmarks,
                  pavo_mediatransfer::IMediaTransfer* mediaTransfer = nullptr,
                  const Tolvane::PlatformSettings* platform = nullptr);
    // Withdraws the device (byebye) and destroys its services and embedded
    // device, also the services the platform left unpublished.
    ~MediaRenderer() override;

    // Binds all five services, also those that were not published.
    void setMediaTransfer(pavo_mediatransfer::IMediaTransfer* mediaTransfer);
    // Between server connections: stops playback, forgets the stream and
    // clears the bookmark and splicing activity.
    void resetTransportState();
    void setBasicManagementListener(IBasicManagementListener* listener);
    // Sets a state variable of a service of the embedded device, found by its
    // full service type URN; the renderer's own services are not reachable
    // this way. False when no such service exists.
    bool updateUPnPServiceParam(std::string serviceType, std::string key, std::string value, bool sendNow);

    AVTransportService* getAVTransport() const { return mAVTransport; }
    RenderingControlService* getRenderingControl() const { return mRenderingControl; }
    ConnectionManagerService* getConnectionManager() const { return mConnectionManager; }

private:
    // Every service is owned: those in the service list through the root
    // device, the others (left out by the platform) by us.
    AVTransportService* mAVTransport;
    StreamBookmarkService* mStreamBookmark;
    StreamSplicingService* mStreamSplicing;
    RenderingControlService* mRenderingControl;
    ConnectionManagerService* mConnectionManager;
    ManageableDevice* mManageableDevice;   // null when not built; in the device list
};

} // namespace pavo_rvu_upnp

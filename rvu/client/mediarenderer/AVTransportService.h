#pragma once

#include <stdint.h>

#include <string>

#include "IMediaStateListener.h"
#include "LocalService.h"
#include "RendererServiceSupport.h"
#include "kz/Mutex.h"

namespace pavo_rvu_upnp {

// The renderer's AVTransport: the server hands the client a stream
// (SetAVTransportURI) and controls its playback (Play, Pause, Seek, Stop);
// each action becomes a call on the media transfer. The media transfer's
// state reports become TransportState, which reaches the server in
// LastChange events. One transport instance, InstanceID 1. The other
// standard actions are published and answer from the state variables.
//
// Threads: actions run on the stack's thread, one at a time; Stop blocks it
// for up to 3 s waiting for the stopped report, a plain DLNA
// SetAVTransportURI for up to 18 s waiting for the stream route.
// mediaStateUpdate comes on the media transfer's thread: it completes those
// waits at once and moves every change of a state variable onto the stack's
// thread, so that the variables are only ever touched there.
class AVTransportService : public pavo_upnp::LocalService, public pavo_mediatransfer::IMediaStateListener
{
public:
    AVTransportService(pavo_upnp::LocalDevice* parent, pavo_upnp::RootDevice* root);
    // Unhooks from the media transfer before anything of ours goes.
    ~AVTransportService() override;

    // Takes a reference and registers as its state listener; a media
    // transfer it replaces is let go of, listener and reference.
    void setMediaTransfer(pavo_mediatransfer::IMediaTransfer* mediaTransfer);

    // (sync) On the stack's thread: Stop(1), its answer not looked at, then
    // the stream is forgotten as SetAVTransportURI(1, "", "") forgets it,
    // but as the box's own act, which no transport state refuses. Ends at
    // NO_MEDIA_PRESENT with no URI, whatever state it found. The transport
    // is the box's again: no server drives it until the next one acts on it.
    void resetTransport();

    // IMediaStateListener
    void mediaStateUpdate(pavo_mediatransfer::MediaState state) override;

    // Actions.
    pavo_upnp::UPnPReturn SetAVTransportURI(unsigned int instanceId, std::string currentUri,
                                            std::string currentUriMetaData);
    pavo_upnp::UPnPReturn SetNextAVTransportURI(unsigned int instanceId, std::string nextUri,
                                                std::string nextUriMetaData);
    pavo_upnp::UPnPReturn GetMediaInfo(unsigned int instanceId, unsigned int& nrTracks, std::string& mediaDuration,
                                       std::string& currentUri, std::string& currentUriMetaData,
                                       std::string& nextUri, std::string& nextUriMetaData, std::string& playMedium,
                                       std::string& recordMedium, std::string& writeStatus);
    pavo_upnp::UPnPReturn GetTransportInfo(unsigned int instanceId, std::string& currentTransportState,
                                           std::string& currentTransportStatus, std::string& currentSpeed);
    pavo_upnp::UPnPReturn GetPositionInfo(unsigned int instanceId, unsigned int& track, std::string& trackDuration,
                                          std::string& trackMetaData, std::string& trackUri, std::string& relTime,
                                          std::string& absTime, int& relCount, unsigned int& absCount);
    pavo_upnp::UPnPReturn GetDeviceCapabilities(unsigned int instanceId, std::string& playMedia,
                                                std::string& recMedia, std::string& recQualityModes);
    pavo_upnp::UPnPReturn GetTransportSettings(unsigned int instanceId, std::string& playMode,
                                               std::string& recQualityMode);
    pavo_upnp::UPnPReturn Stop(unsigned int instanceId);
    pavo_upnp::UPnPReturn Play(unsigned int instanceId, std::string speed);
    pavo_upnp::UPnPReturn Pause(unsigned int instanceId);
    pavo_upnp::UPnPReturn Record(unsigned int instanceId);
    pavo_upnp::UPnPReturn Seek(unsigned int instanceId, std::string unit, std::string target);
    pavo_upnp::UPnPReturn Next(unsigned int instanceId);
    pavo_upnp::UPnPReturn Previous(unsigned int instanceId);
    pavo_upnp::UPnPReturn SetPlayMode(unsigned int instanceId, std::string newPlayMode);
    pavo_upnp::UPnPReturn SetRecordQualityMode(unsigned int instanceId, std::string newRecordQualityMode);
    pavo_upnp::UPnPReturn GetCurrentTransportActions(unsigned int instanceId, std::string& actions);
    pavo_upnp::UPnPReturn X_SetDefaultAudio(unsigned int instanceId, std::string defaultAudio);
    pavo_upnp::UPnPReturn X_SetVideoAutoBlindOnEOS(unsigned int instanceId, bool autoBlind);

    // How long Stop and a plain DLNA SetAVTransportURI wait for their
    // report: three rounds of these.
    static const unsigned int kStopWaitMs = 1000;
    static const unsigned int kRouteWaitMs = 6000;
    static const int kWaitRounds = 3;

private:
    void doResetTransport();
    // A state report on the stack's thread; resets is the count of resets
    // when it was made.
    void applyState(int state, unsigned int resets);
    // The body of Stop, for a server and for the box's own reset alike.
    pavo_upnp::UPnPReturn stopTransport(unsigned int instanceId);
    void dropPendingWork();
    // Enters the variable into LastChange under the instance.
    void toLastChange(unsigned int instanceId, const char* name);

    MediaTransferHolder mMediaTransfer;
    Tolvane::Mutex mLock;                  // guards the fields below
    pavo_mediatransfer::MediaState mLastState;
    // Each wait has its own flag, so a stopped report cannot complete a
    // waiting DLNA request nor a route report a waiting Stop.
    bool mStopped;
    bool mRouteReady;
    // The box's resets so far. A report made before the last reset still
    // travels to the stack's thread after it (the reset's own stop sends
    // one) and is dropped there: it would undo the reset's NO_MEDIA_PRESENT.
    unsigned int mResets;
    Tolvane::Condition mStopCondition;
    Tolvane::Condition mRouteCondition;
    // A server has acted on the transport since the renderer started or the
    // box last reset it: its changes of state are that server's to hear.
    // Touched on the stack's thread only.
    bool mServerDrives;
};

} // namespace pavo_rvu_upnp

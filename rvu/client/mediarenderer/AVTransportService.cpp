/*
 * Answers a UPnP control point's AVTransport actions by driving an IMediaTransfer, and reports
 * back what that transfer does. Requests flow down from the action methods to the media transfer.
 * Its state reports come back through mediaStateUpdate, on whatever thread they occur, and reach
 * the service variables in applyState on the dispatcher thread. mLock guards the last state, the
 * two wait flags and the reset count that ties both directions together. Stopping, and setting
 * some DLNA URIs, block until the matching report arrives or the wait runs out.
 */
#include "AVTransportService.h"

#include <sys/time.h>
#include <unistd.h>

#include "ActionT.h"
#include "TransportArguments.h"
#include "kz/BoxPath.h"
#include "kz/EventAgent.h"
#include "kz/Log.h"
#include "kz/Selector.h"

KZ_LOG_MODULE();

using namespace pavo_upnp;
using pavo_mediatransfer::IMediaTransfer;
using pavo_mediatransfer::MediaState;

namespace pavo_rvu_upnp {

namespace {

// These two are named because SetAVTransportURI also compares TransportState with them. The table
// below must use the same text, or a stopped transport would no longer be recognised as ready for
// a new URI.
const char* const kNoMediaPresent = "NO_MEDIA_PRESENT";
const char* const kStopped = "STOPPED";

// TransportState by reported media state; 6 and 7 are not states.
const struct {
    // The three playing states share one text, since the speed travels separately in
    // TransportPlaySpeed. The speed update and the DLNA header report have no entry, because
    // neither one is a transport state and both are kept away from the lookup.
    MediaState state;
    const char* text;
} kStateTexts[] = {
    {pavo_mediatransfer::kMediaStateNoMedia, kNoMediaPresent},
    {pavo_mediatransfer::kMediaStateStopped, kStopped},
    {pavo_mediatransfer::kMediaStatePaused, "PAUSED_PLAYBACK"},
    {pavo_mediatransfer::kMediaStatePlayingSlow, "PLAYING"},
    {pavo_mediatransfer::kMediaStatePlayingNormal, "PLAYING"},
    {pavo_mediatransfer::kMediaStatePlayingFast, "PLAYING"},
    {pavo_mediatransfer::kMediaStateNoDataTimeout, "NO_DATA_TIMEOUT"},
};

// Streams of these types start without a route report after a DLNA request.
const char* const kMimeMp4 = "video/mp4";
const char* const kMimeAdts = "audio/vnd.dlna.adts";

// State reports carry no instance, so they are published under this one. Stop, Play and Pause
// answer 718 for a different number.
const unsigned int kTransportInstance = 1;

const UPnPReturn kInvalidInstance(1, "Invalid InstanceID", 718);

// Timing diagnostics, switched on by a marker file present at the first look.
void logTime()
{
    // Checked once per process: creating or removing the marker file after the first call changes
    // nothing until a restart.
    static const bool enabled = access(Tolvane::boxPath("/tmp/EnableLogTime").c_str(), F_OK) == 0;
    if (!enabled)
        return;
    timeval now;
    gettimeofday(&now, nullptr);
    // Milliseconds cut down to unsigned int: 5 s and 250000 us add 5250. With 32 bits the value
    // wraps after about 49.7 days, so use it for differences between nearby log lines and not as a
    // time of day.
    KZ_LOG(2, "time=%u", static_cast<unsigned int>(now.tv_sec * 1000 + now.tv_usec / 1000));
}

} // namespace

// Declares the state variables first, then the actions whose arguments refer to them by name, and
// generates the service description last, as an SCPD lists both.
AVTransportService::AVTransportService(LocalDevice* parent, RootDevice* root)
    : LocalService(parent, root),
      mLock(false),
      mLastState(pavo_mediatransfer::kMediaStateNoMedia),
      mStopped(false),
      mRouteReady(false),
      mResets(0),
      mServerDrives(false)
{
    setServiceType(new TypeID("AVTransport", "schemas-upnp-org", 1, false));
    setSpecVersion(1, 1);

    Vars& vars = getVars();
    // Agrees with the initial mLastState, so the service starts in one of the two states in which
    // SetAVTransportURI is accepted.
    vars.push_back(Var("TransportState", kNoMediaPresent, kVarString, false));
    for (const char* name : {"TransportStatus", "PlaybackStorageMedium", "RecordStorageMedium",
                             "PossiblePlaybackStorageMedia", "PossibleRecordStorageMedia", "CurrentPlayMode",
                             "TransportPlaySpeed", "RecordMediumWriteStatus", "CurrentRecordQualityMode",
                             "PossibleRecordQualityModes"})
        vars.push_back(Var(name, "", kVarString, false));
    vars.push_back(Var("NumberOfTracks", "0", kVarUi4, false));
    vars.push_back(Var("CurrentTrack", "0", kVarUi4, false));
    for (const char* name : {"CurrentTrackDuration", "CurrentMediaDuration", "CurrentTrackMetaData",
                             "CurrentTrackURI", "AVTransportURI", "AVTransportURIMetaData", "NextAVTransportURI",
                             "NextAVTransportURIMetaData", "RelativeTimePosition", "AbsoluteTimePosition"})
        vars.push_back(Var(name, "", kVarString, false));
    vars.push_back(Var("RelativeCounterPosition", "0", kVarI4, false));
    vars.push_back(Var("AbsoluteCounterPosition", "0", kVarUi4, false));
    vars.push_back(Var("CurrentTransportActions", "", kVarString, false));
    // The only variable created with true here. AVTransport notifies subscribers through
    // LastChange alone, so a change to another variable is heard only if it is also passed to
    // toLastChange.
    vars.push_back(Var("LastChange", "", kVarString, true));
    // By UPnP convention, A_ARG_TYPE variables exist to give action arguments a type; they hold no
    // state of the transport.
    vars.push_back(Var("A_ARG_TYPE_SeekMode", "", kVarString, false));
    vars.push_back(Var("A_ARG_TYPE_SeekTarget", "", kVarString, false));
    vars.push_back(Var("A_ARG_TYPE_InstanceID", "0", kVarUi4, false));
    vars.push_back(Var("X_DefaultAudio", "", kVarString, false));
    vars.push_back(Var("X_VideoAutoBlindOnEOS", "", kVarBoolean, false));

    typedef AVTransportService S;
    typedef unsigned int U;
    typedef std::string T;
    // Argument lists are pairs of argument and variable, each ended by a space. The trailing space
    // matters because lists are built by appending: Play's becomes
    // "InstanceID:A_ARG_TYPE_InstanceID Speed:TransportPlaySpeed ".
    const std::string id = "InstanceID:A_ARG_TYPE_InstanceID ";
    // The last string repeats the template arguments after S as UPnP types: U, T, T is "ui4,
    // string, string", and an output such as T& is "string &". Change the template, the method
    // signature, the argument lists and this string together.
    addCheckedAction(
                     new ActionT3<S, U, T, T>(this, &S::SetAVTransportURI,
                                              id + "CurrentURI:AVTransportURI "
                                                   "CurrentURIMetaData:AVTransportURIMetaData ",
                                              "", "SetAVTransportURI"),
                     "ui4, string, string");
    addCheckedAction(
                     new ActionT3<S, U, T, T>(this, &S::SetNextAVTransportURI,
                                              id + "NextURI:NextAVTransportURI "
                                                   "NextURIMetaData:NextAVTransportURIMetaData ",
                                              "", "SetNextAVTransportURI"),
                     "ui4, string, string");
    addCheckedAction(
                     new ActionT10<S, U, U&, T&, T&, T&, T&, T&, T&, T&, T&>(
                         this, &S::GetMediaInfo, id,
                         "NrTracks:NumberOfTracks MediaDuration:CurrentMediaDuration CurrentURI:AVTransportURI "
                         "CurrentURIMetaData:AVTransportURIMetaData NextURI:NextAVTransportURI "
                         "NextURIMetaData:NextAVTransportURIMetaData PlayMedium:PlaybackStorageMedium "
                         "RecordMedium:RecordStorageMedium WriteStatus:RecordMediumWriteStatus ",
                         "GetMediaInfo"),
                     "ui4, ui4 &, string &, string &, string &, string &, string &, string &, string &, string &");
    addCheckedAction(
                     new ActionT4<S, U, T&, T&, T&>(this, &S::GetTransportInfo, id,
                                                    "CurrentTransportState:TransportState "
                                                    "CurrentTransportStatus:TransportStatus "
                                                    "CurrentSpeed:TransportPlaySpeed ",
                                                    "GetTransportInfo"),
                     "ui4, string &, string &, string &");
    // The outputs must stand in the order of the method's parameters. RelCount is int& and
    // AbsCount is U&, matching the i4 and ui4 types their variables were declared with.
    addCheckedAction(
                     new ActionT9<S, U, U&, T&, T&, T&, T&, T&, int&, U&>(
                         this, &S::GetPositionInfo, id,
                         "Track:CurrentTrack TrackDuration:CurrentTrackDuration TrackMetaData:CurrentTrackMetaData "
                         "TrackURI:CurrentTrackURI RelTime:RelativeTimePosition AbsTime:AbsoluteTimePosition "
                         "RelCount:RelativeCounterPosition AbsCount:AbsoluteCounterPosition ",
                         "GetPositionInfo"),
                     "ui4, ui4 &, string &, string &, string &, string &, string &, i4 &, ui4 &");
    addCheckedAction(
                     new ActionT4<S, U, T&, T&, T&>(this, &S::GetDeviceCapabilities, id,
                                                    "PlayMedia:PossiblePlaybackStorageMedia "
                                                    "RecMedia:PossibleRecordStorageMedia "
                                                    "RecQualityModes:PossibleRecordQualityModes ",
                                                    "GetDeviceCapabilities"),
                     "ui4, string &, string &, string &");
    addCheckedAction(
                     new ActionT3<S, U, T&, T&>(this, &S::GetTransportSettings, id,
                                                "PlayMode:CurrentPlayMode RecQualityMode:CurrentRecordQualityMode ",
                                                "GetTransportSettings"),
                     "ui4, string &, string &");
    addCheckedAction(new ActionT1<S, U>(this, &S::Stop, id, "", "Stop"), "ui4");
    addCheckedAction(new ActionT2<S, U, T>(this, &S::Play, id + "Speed:TransportPlaySpeed ", "", "Play"),
                     "ui4, string");
    addCheckedAction(new ActionT1<S, U>(this, &S::Pause, id, "", "Pause"), "ui4");
    addCheckedAction(new ActionT1<S, U>(this, &S::Record, id, "", "Record"), "ui4");
    addCheckedAction(
                     new ActionT3<S, U, T, T>(this, &S::Seek,
                                              id + "Unit:A_ARG_TYPE_SeekMode Target:A_ARG_TYPE_SeekTarget ", "",
                                              "Seek"),
                     "ui4, string, string");
    addCheckedAction(new ActionT1<S, U>(this, &S::Next, id, "", "Next"), "ui4");
    addCheckedAction(new ActionT1<S, U>(this, &S::Previous, id, "", "Previous"), "ui4");
    addCheckedAction(
                     new ActionT2<S, U, T>(this, &S::SetPlayMode, id + "NewPlayMode:CurrentPlayMode ", "",
                                           "SetPlayMode"),
                     "ui4, string");
    addCheckedAction(
                     new ActionT2<S, U, T>(this, &S::SetRecordQualityMode,
                                           id + "NewRecordQualityMode:CurrentRecordQualityMode ", "",
                                           "SetRecordQualityMode"),
                     "ui4, string");
    addCheckedAction(
                     new ActionT2<S, U, T&>(this, &S::GetCurrentTransportActions, id,
                                            "Actions:CurrentTransportActions ", "GetCurrentTransportActions"),
                     "ui4, string &");
    addCheckedAction(
                     new ActionT2<S, U, T>(this, &S::X_SetDefaultAudio, id + "DefaultAudio:X_DefaultAudio ", "",
                                           "X_SetDefaultAudio"),
                     "ui4, string");
    addCheckedAction(
                     new ActionT2<S, U, bool>(this, &S::X_SetVideoAutoBlindOnEOS,
                                              id + "AutoBlind:X_VideoAutoBlindOnEOS ", "",
                                              "X_SetVideoAutoBlindOnEOS"),
                     "ui4, bool");

    makeURLs();
    makeServiceID();
    genSCPDXML();
}

// The order matters: the listener is removed first so that no new report is queued, and only then
// is the queue emptied. The other way round, a report arriving in between would leave an agent
// pointing at a destroyed object. The dispatcher must still be there when the service is
// destroyed.
AVTransportService::~AVTransportService()
{
    Tolvane::SmartPtr<IMediaTransfer> old = mMediaTransfer.set(nullptr);
    if (old)
        old->removeMediaStateListener(this);
    // State changes already posted must not reach a half-destroyed service.
    Tolvane::Selector* dispatcher = getDispatcher();
    if (dispatcher->isThreadCurrent())
        dropPendingWork();
    else
        (new Tolvane::SyncEventAgent0<AVTransportService>(this, &AVTransportService::dropPendingWork))
            ->send(dispatcher);
}

// Removes the applyState calls that mediaStateUpdate has queued for this object. The destructor
// has it run on the dispatcher thread, so none of those calls can be half done at the same time.
void AVTransportService::dropPendingWork()
{
    getDispatcher()->removeAgentsByReceiver(this);
}

// Exchanges the media transfer and moves the listener registration along with it. Null detaches
// the service: later actions that need a transfer are refused, while doResetTransport still clears
// the variables.
void AVTransportService::setMediaTransfer(IMediaTransfer* mediaTransfer)
{
    if (mMediaTransfer.get().get() == mediaTransfer)
        return;   // registered already: a second entry would report every state twice
    Tolvane::SmartPtr<IMediaTransfer> old = mMediaTransfer.set(mediaTransfer);
    // The old one would otherwise go on calling a listener that may be gone.
    if (old)
        old->removeMediaStateListener(this);
    if (mediaTransfer)
        mediaTransfer->addMediaStateListener(this);
}

// Callable from other threads. It hands the work to the dispatcher and waits for it, so the caller
// may be held for as long as stopTransport waits for the stopped report.
void AVTransportService::resetTransport()
{
    (new Tolvane::SyncEventAgent0<AVTransportService>(this, &AVTransportService::doResetTransport))
        ->send(getDispatcher());
}

void AVTransportService::doResetTransport()
{
    // The box takes the transport back from the server whose session has
    // ended: the states that follow are its own, and that server may well
    // be gone, its subscription with it.
    mServerDrives = false;
    KZ_LOG(5, "The box resets the transport from [%s]",
           static_cast<const std::string&>(getVars()["TransportState"]).c_str());
    // Calls stopTransport and not Stop, which would mark the server as driving again. The result
    // is ignored: after a timeout, or with no media transfer, the transport is cleared all the
    // same.
    stopTransport(kTransportInstance);

    // Not a server's SetAVTransportURI: the stopped report the stop waited
    // for has not reached the variables yet (it is queued behind us on this
    // thread), and a server's request is refused while the transport plays.
    // The box clears its own transport in any state, and what was reported
    // before this point is over with the stream.
    {
        // Invalidates the reports already queued. If the count was 3, the stopped report from the
        // stop above carries 3; the count is now 4, so applyState drops it and it can't overwrite
        // NO_MEDIA_PRESENT. Raising the count before the transfer is cleared lets reports caused
        // by the clearing carry 4 and be applied.
        Tolvane::AutoLock hold(mLock);
        ++mResets;
    }
    Tolvane::SmartPtr<IMediaTransfer> mediaTransfer = mMediaTransfer.get();
    if (mediaTransfer)
        mediaTransfer->setAVTransportURI("", "", "", false);
    Vars& vars = getVars();
    vars["TransportState"] = std::string(kNoMediaPresent);
    vars["AVTransportURI"] = std::string();
    vars["AVTransportURIMetaData"] = std::string();
    toLastChange(kTransportInstance, "TransportState");
    toLastChange(kTransportInstance, "AVTransportURI");
    toLastChange(kTransportInstance, "AVTransportURIMetaData");
    sendChangedVars();
}

// Callers assign the variable first, then call this. It doesn't send anything itself: the change
// goes out with the next sendChangedVars, which Play and Seek leave to a later state report.
void AVTransportService::toLastChange(unsigned int instanceId, const char* name)
{
    addToLastChange(instanceId, &getVars()[name]);
}

// Entry point for the media transfer's reports. Waiting requests are woken here directly and not
// from applyState: a reset waits for its stop on the dispatcher thread itself, so a wake-up queued
// to that thread could not run until the wait had failed.
void AVTransportService::mediaStateUpdate(MediaState state)
{
    logTime();
    unsigned int resets;
    {
        Tolvane::AutoLock hold(mLock);
        // Updated at once, so it can be ahead of TransportState, which changes only when
        // applyState runs. Seek reads this one for that reason.
        mLastState = state;
        // Copied under the same lock as the state, so the report is firmly placed before or after
        // a reset, however late it is applied.
        resets = mResets;
        if (state == pavo_mediatransfer::kMediaStateDlnaHeaderFinished) {
            mRouteReady = true;
            mRouteCondition.Signal();
        } else if (state == pavo_mediatransfer::kMediaStateStopped) {
            mStopped = true;
            mStopCondition.Signal();
        }
    }
    // This report only releases the wait in SetAVTransportURI. Passed on, it would find no text in
    // the table and be logged as an unknown state.
    if (state == pavo_mediatransfer::kMediaStateDlnaHeaderFinished)
        return;
    if (getDispatcher()->isThreadCurrent())
        applyState(state, resets);
    else
        (new Tolvane::AsyncEventAgent2<AVTransportService, int, unsigned int>(this, &AVTransportService::applyState,
                                                                              state, resets))
            ->send(getDispatcher());
}

// Publishes one report. The service variables are changed without mLock, since mediaStateUpdate
// brings each report to the dispatcher thread first; the lock is needed only to compare the reset
// counts.
void AVTransportService::applyState(int state, unsigned int resets)
{
    {
        Tolvane::AutoLock hold(mLock);
        if (resets != mResets) {
            KZ_LOG(5, "State report [%d] from before the transport's reset dropped", state);
            return;
        }
    }
    // A speed update leaves TransportState alone but still runs on to sendChangedVars, which is
    // how the TransportPlaySpeed stored by Play gets out.
    if (state != pavo_mediatransfer::kMediaStateUpdateSpeed) {
        // Stays null for a state without an entry; TransportState then keeps its previous value.
        const char* text = nullptr;
        for (const auto& entry : kStateTexts)
            if (entry.state == state)
                text = entry.text;
        if (text) {
            getVars()["TransportState"] = std::string(text);
            toLastChange(kTransportInstance, "TransportState");
        } else {
            KZ_LOG(1, "Didn't find the state you sent? [%d]", state);
        }
    }
    // Affects the log only. The changes are sent below whether or not there are subscribers.
    if (getNumSubscribers() == 0 && getVars().hasChanges()) {
        // A server that drives the transport has to hear where it went; a
        // change the box made by itself (its own stop at start-up, the reset
        // after a session) has nobody to tell, and is no fault.
        if (mServerDrives)
            KZ_LOG(1, "Server is not UPnP subscribed to handle AVTransport notifications.");
        else
            KZ_LOG(5, "No server drives the transport nor is subscribed: its state [%d] goes unheard", state);
    }
    sendChangedVars();
}

// Checks the request, stores and announces the URI, then hands it to the media transfer. For some
// DLNA requests it also waits for the connection, so success there means that the route was
// reported and not merely that the request was accepted.
UPnPReturn AVTransportService::SetAVTransportURI(unsigned int instanceId, std::string currentUri,
                                                 std::string currentUriMetaData)
{
    mServerDrives = true;
    logTime();
    const std::string state = static_cast<const std::string&>(getVars()["TransportState"]);
    // A server has to stop a playing or paused transport first: PLAYING or PAUSED_PLAYBACK is
    // answered with 705, even when the request only wants to clear the URI.
    if (state != kStopped && state != kNoMediaPresent) {
        KZ_LOG(1, "Got a SetAVTransportURI out of sequence - current transport state is [%s]", state.c_str());
        return UPnPReturn(2, "Transport state is locked", 705);
    }
    Tolvane::SmartPtr<IMediaTransfer> mediaTransfer = mMediaTransfer.get();
    if (!mediaTransfer)
        return noMediaTransfer();

    // Everything that can refuse the request is read before anything is
    // stored, so a refused request leaves the transport as it was.
    const bool clearing = currentUri.empty() && currentUriMetaData.empty();
    std::string protocolInfo;
    std::string mimeType;
    std::string additionalInfo;
    bool dlnaRequest = false;
    if (!clearing) {
        // Two empty arguments mean clearing and never get here, so this catches a URI sent without
        // metadata. Play relies on it, taking non-empty metadata as the sign that a URI is set.
        if (currentUriMetaData.empty())
            return UPnPReturn(1, "Empty metadata field", 400);
        if (!TransportArguments::isHttpUri(currentUri)) {
            KZ_LOG(1, "Refusing transport URI [%s]: only http:// streams are received", currentUri.c_str());
            return UPnPReturn(1, "Unsupported URI", 500);
        }
        switch (TransportArguments::readMetadata(currentUriMetaData, protocolInfo)) {
        case TransportArguments::kDlnaRes:
            KZ_LOG(5, "Incoming DLNA DMR request");
            dlnaRequest = true;
            break;
        case TransportArguments::kDidlLite:
            break;
        // Unlike the two cases below, this one does not refuse the request: the metadata is stored
        // as it came.
        case TransportArguments::kNotXml:
            KZ_LOG(5, "Malformed DIDL-Lite metadata fragment");
            break;
        case TransportArguments::kNoProtocolInfo:
            KZ_LOG(1, "Metadata has a res element without protocolInfo");
            return UPnPReturn(1, "Invalid protocolInfo attribute", 500);
        case TransportArguments::kRefused:
            // Not stored as plain text either: it would go out to every
            // subscriber in the next event.
            return UPnPReturn(1, "Invalid metadata", 402);
        }
        TransportArguments::splitProtocolInfo(protocolInfo, mimeType, additionalInfo);
        if (mimeType == "audio/wav") {
            KZ_LOG(1, "The is no RVU media profile for mimetype audio/wav.  It is not supported");
            return UPnPReturn(1, "Unsupported mimetype audio/wav", 500);
        }
    }

    Vars& vars = getVars();
    // A first URI takes the transport out of NO_MEDIA_PRESENT. This has to be announced here, as
    // the media transfer has not been called yet and so has nothing to report.
    if (state == kNoMediaPresent) {
        vars["TransportState"] = std::string(kStopped);
        toLastChange(instanceId, "TransportState");
    }
    vars["AVTransportURI"] = currentUri;
    vars["AVTransportURIMetaData"] = currentUriMetaData;
    toLastChange(instanceId, "AVTransportURI");
    toLastChange(instanceId, "AVTransportURIMetaData");
    sendChangedVars();

    if (clearing) {
        mediaTransfer->setAVTransportURI("", "", "", false);
        return UPnPReturn();
    }

    // For a DLNA request, a protocolInfo of http-get:*:video/mp4:* gives the type video/mp4 and
    // returns at once, while one with video/mpeg waits for the route report. Requests that are not
    // DLNA don't wait.
    const bool waitForRoute = dlnaRequest && mimeType != kMimeMp4 && mimeType != kMimeAdts;
    if (waitForRoute) {
        // Cleared before the call below, because the report may arrive on another thread before
        // that call returns. Clearing it afterwards could erase the very report being waited for;
        // not clearing it could accept one left from an earlier request.
        Tolvane::AutoLock hold(mLock);
        mRouteReady = false;
    }
    mediaTransfer->setAVTransportURI(currentUri, additionalInfo, mimeType, dlnaRequest);
    if (!waitForRoute)
        return UPnPReturn();

    Tolvane::AutoLock hold(mLock);
    int timeouts = 0;
    // The flag decides, not the wake-up: a wake-up without it simply waits again and isn't
    // counted. Only waits that time out count, so the request fails after kWaitRounds waits of
    // kRouteWaitMs each. The wait must release mLock, or mediaStateUpdate could not set the flag.
    while (!mRouteReady) {
        if (timeouts == kWaitRounds) {
            KZ_LOG(1, "Did not complete DLNA connection successfully");
            return UPnPReturn(5, "Connection unsuccessful", 500);
        }
        if (!mRouteCondition.Wait(mLock, kRouteWaitMs)) {
            ++timeouts;
            KZ_LOG(2, "DLNA Transfer Failure, retry [%d] of [%d]", timeouts, kWaitRounds);
        }
    }
    mRouteReady = false;
    KZ_LOG(5, "DLNA connection successful, no proxy needed");
    return UPnPReturn();
}

UPnPReturn AVTransportService::SetNextAVTransportURI(unsigned int, std::string, std::string)
{
    return UPnPReturn();
}

// Fills in the current and next URI with their metadata. The unnamed outputs keep whatever value
// the caller gave them.
UPnPReturn AVTransportService::GetMediaInfo(unsigned int, unsigned int&, std::string&, std::string& currentUri,
                                            std::string& currentUriMetaData, std::string& nextUri,
                                            std::string& nextUriMetaData, std::string&, std::string&, std::string&)
{
    const Vars& vars = getVars();
    currentUri = static_cast<const std::string&>(vars["AVTransportURI"]);
    currentUriMetaData = static_cast<const std::string&>(vars["AVTransportURIMetaData"]);
    nextUri = static_cast<const std::string&>(vars["NextAVTransportURI"]);
    nextUriMetaData = static_cast<const std::string&>(vars["NextAVTransportURIMetaData"]);
    return UPnPReturn();
}

UPnPReturn AVTransportService::GetTransportInfo(unsigned int, std::string& currentTransportState,
                                                std::string& currentTransportStatus, std::string& currentSpeed)
{
    const Vars& vars = getVars();
    currentTransportState = static_cast<const std::string&>(vars["TransportState"]);
    currentTransportStatus = static_cast<const std::string&>(vars["TransportStatus"]);
    currentSpeed = static_cast<const std::string&>(vars["TransportPlaySpeed"]);
    return UPnPReturn();
}

// Asks the media transfer for the time and duration at each call instead of reading the variables,
// which no state report keeps up to date.
UPnPReturn AVTransportService::GetPositionInfo(unsigned int, unsigned int&, std::string& trackDuration,
                                               std::string&, std::string&, std::string&, std::string& absTime, int&,
                                               unsigned int&)
{
    Tolvane::SmartPtr<IMediaTransfer> mediaTransfer = mMediaTransfer.get();
    if (!mediaTransfer)
        return noMediaTransfer();
    mediaTransfer->getAbsTime(absTime, trackDuration);
    KZ_LOG(7, "Sending AbsTime [%s]", absTime.c_str());
    KZ_LOG(7, "Sending TrackDuration [%s]", trackDuration.c_str());
    return UPnPReturn();
}

UPnPReturn AVTransportService::GetDeviceCapabilities(unsigned int, std::string&, std::string&, std::string&)
{
    return UPnPReturn();
}

UPnPReturn AVTransportService::GetTransportSettings(unsigned int, std::string&, std::string&)
{
    return UPnPReturn();
}

// Separate from stopTransport so that only a server's request sets mServerDrives; the box's own
// reset uses the shared part.
UPnPReturn AVTransportService::Stop(unsigned int instanceId)
{
    mServerDrives = true;
    return stopTransport(instanceId);
}

// Asks the media transfer to stop and blocks until mediaStateUpdate reports it stopped.
// TransportState may still show the old state on return, as that report can be waiting in the
// dispatcher's queue.
UPnPReturn AVTransportService::stopTransport(unsigned int instanceId)
{
    logTime();
    {
        // Cleared before stop() is called, so that a stopped report arriving during that call is
        // kept and the loop below ends at once. It also discards a late report from an earlier
        // stop that timed out.
        Tolvane::AutoLock hold(mLock);
        mStopped = false;
    }
    if (instanceId != kTransportInstance)
        return kInvalidInstance;
    Tolvane::SmartPtr<IMediaTransfer> mediaTransfer = mMediaTransfer.get();
    if (!mediaTransfer)
        return noMediaTransfer();
    mediaTransfer->stop();

    Tolvane::AutoLock hold(mLock);
    int timeouts = 0;
    // Counts only waits that ran out, as in SetAVTransportURI, so the longest wait is about
    // kWaitRounds times kStopWaitMs.
    while (!mStopped) {
        if (timeouts == kWaitRounds) {
            KZ_LOG(1, "Timed out waiting for update to STOPPED");
            return UPnPReturn(5, "Could not perform Stop", 500);
        }
        if (!mStopCondition.Wait(mLock, kStopWaitMs))
            ++timeouts;
    }
    mStopped = false;
    KZ_LOG(5, "Received the status update to STOPPED");
    return UPnPReturn();
}

// Checks everything before storing anything, so a refused Play leaves TransportPlaySpeed as it
// was. It returns without waiting for playback; TransportState follows with the media transfer's
// report.
UPnPReturn AVTransportService::Play(unsigned int instanceId, std::string speed)
{
    mServerDrives = true;
    logTime();
    if (instanceId != kTransportInstance)
        return kInvalidInstance;
    if (static_cast<const std::string&>(getVars()["AVTransportURIMetaData"]).empty())
        return UPnPReturn(2, "Transition not available", 701);
    // Only the exact text "0" gets 717; other spellings are judged by parseSpeed and refused with
    // 402 if it fails.
    if (speed == "0")
        return UPnPReturn(1, "Play speed not supported", 717);
    int32_t thousandths = 0;
    if (!TransportArguments::parseSpeed(speed, thousandths)) {
        KZ_LOG(1, "Refusing play speed [%s]", speed.c_str());
        return UPnPReturn(1, "Invalid speed", 402);
    }
    Tolvane::SmartPtr<IMediaTransfer> mediaTransfer = mMediaTransfer.get();
    if (!mediaTransfer)
        return noMediaTransfer();
    // Goes out with the next state report: the media transfer reports the
    // change of speed.
    getVars()["TransportPlaySpeed"] = speed;
    // Done before play(), because the report that play() causes may be applied soon after and has
    // to find the new speed already in LastChange.
    toLastChange(kTransportInstance, "TransportPlaySpeed");
    mediaTransfer->play(thousandths);
    return UPnPReturn();
}

// Returns without waiting, unlike Stop: a server learns that the pause took effect from the later
// PAUSED_PLAYBACK report.
UPnPReturn AVTransportService::Pause(unsigned int instanceId)
{
    mServerDrives = true;
    logTime();
    if (instanceId != kTransportInstance)
        return kInvalidInstance;
    Tolvane::SmartPtr<IMediaTransfer> mediaTransfer = mMediaTransfer.get();
    if (!mediaTransfer)
        return noMediaTransfer();
    mediaTransfer->pause();
    return UPnPReturn();
}

UPnPReturn AVTransportService::Record(unsigned int)
{
    return UPnPReturn();
}

UPnPReturn AVTransportService::Seek(unsigned int instanceId, std::string unit, std::string target)
{
    mServerDrives = true;
    logTime();
    Tolvane::SmartPtr<IMediaTransfer> mediaTransfer = mMediaTransfer.get();
    if (!mediaTransfer)
        return noMediaTransfer();
    // A frame step has no position: the target is not parsed, whatever it holds, and seek is
    // called with false and 0. With other units the target must parse, or the request is refused
    // before anything changes.
    const bool frameStep = unit == "VXC_FRAME_SEEK" || unit == "FRAME";
    int32_t positionMs = 0;
    if (!frameStep && !TransportArguments::parseSeekTarget(target, positionMs)) {
        KZ_LOG(1, "Invalid Target format [%s]", target.c_str());
        return UPnPReturn(1, "Invalid target format", 402);
    }
    bool paused;
    {
        // Takes the latest report and not TransportState, which may lag behind while a report is
        // still queued.
        Tolvane::AutoLock hold(mLock);
        paused = mLastState == pavo_mediatransfer::kMediaStatePaused;
    }
    // Playback resumes at normal speed after a seek from pause.
    if (paused) {
        // Stored before the seek, so that the next state report carries the new speed to
        // subscribers.
        getVars()["TransportPlaySpeed"] = std::string("1");
        toLastChange(instanceId, "TransportPlaySpeed");
    }
    mediaTransfer->seek(!frameStep, positionMs);
    return UPnPReturn();
}

UPnPReturn AVTransportService::Next(unsigned int)
{
    return UPnPReturn();
}

UPnPReturn AVTransportService::Previous(unsigned int)
{
    return UPnPReturn();
}

UPnPReturn AVTransportService::SetPlayMode(unsigned int, std::string)
{
    return UPnPReturn();
}

UPnPReturn AVTransportService::SetRecordQualityMode(unsigned int, std::string)
{
    return UPnPReturn();
}

UPnPReturn AVTransportService::GetCurrentTransportActions(unsigned int, std::string&)
{
    return UPnPReturn();
}

// Both refusals return an empty text and code 0, so the log line is what tells them apart. The
// choice is passed on and not kept here: a media transfer set later does not receive it.
UPnPReturn AVTransportService::X_SetDefaultAudio(unsigned int, std::string defaultAudio)
{
    Tolvane::SmartPtr<IMediaTransfer> mediaTransfer = mMediaTransfer.get();
    if (!mediaTransfer) {
        KZ_LOG(1, "Media Transfer is NULL");
        return UPnPReturn(1, "", 0);
    }
    if (defaultAudio.empty()) {
        KZ_LOG(1, "Default audio is empty");
        return UPnPReturn(1, "", 0);
    }
    mediaTransfer->setDefaultAudio(defaultAudio);
    return UPnPReturn();
}

// Passed straight to the current media transfer. As with the default audio, setMediaTransfer does
// not repeat it for a new one, so it has to be sent again after an exchange.
UPnPReturn AVTransportService::X_SetVideoAutoBlindOnEOS(unsigned int, bool autoBlind)
{
    KZ_LOG(5, "Received X_SetVideoAutoBlindOnEOS [%s]", autoBlind ? "enabled" : "disabled");
    Tolvane::SmartPtr<IMediaTransfer> mediaTransfer = mMediaTransfer.get();
    if (!mediaTransfer) {
        KZ_LOG(1, "Media Transfer is NULL");
        return UPnPReturn(1, "", 0);
    }
    mediaTransfer->setVideoAutoBlind(autoBlind);
    return UPnPReturn();
}

} // namespace pavo_rvu_upnp

/*
 * Checks the playlists and trigger times a server sends for its ad breaks and passes them to the
 * media transfer, keeping no copy of them here. A playlist is parsed as JSON, then each entry goes
 * through its own EntryReader, which yields an AuxStreamPlaylist or the reason for refusing it.
 * The list is handed over after the last entry has passed. Playlist and trigger arrive as separate
 * actions tied together by the break ID, and no order between them is enforced here. Splice
 * reports come back through the listener methods, which switch to the dispatcher thread before
 * writing the evented variable.
 */
#include "StreamSplicingService.h"

#include <stdint.h>

#include "ActionT.h"
#include "JsonFieldChecks.h"
#include "TransportArguments.h"
#include "kz/EventAgent.h"
#include "kz/Log.h"
#include "kz/Selector.h"
#include "kz/Vector.h"

KZ_LOG_MODULE();

using pavo_mediatransfer::AuxStreamPlaylist;
using pavo_mediatransfer::IMediaTransfer;
using pavo_upnp::UPnPReturn;

namespace pavo_rvu_upnp {

namespace {

const char* const kActivity = "NewSpliceActivity";
const char* const kStreams = "AuxStreams";

// Used for the playlist as a whole as well as for one member of an entry. `key` must not be null,
// because it is appended to a std::string.
UPnPReturn invalidKey(const char* key)
{
    return UPnPReturn(5, std::string("Missing or invalid AuxStreamPlaylist key ") + key, 501);
}

// Reads one entry of a break's playlist, its members in the order the
// server's document defines them. On a required member that is missing or
// of another type, names it in `failedKey` and answers null.
class EntryReader
{
public:
    // Keeps a reference to the entry, so the reader must not outlive the parsed document. The
    // break ID serves the log messages alone.
    EntryReader(const Json::Value& entry, unsigned int breakId) : mEntry(entry), mBreakId(breakId) {}

    // Points to a string literal, so it stays valid after the reader is gone. It remains null when
    // the URL is refused, which is why the caller has to look at unsupportedUrl first.
    const char* failedKey = nullptr;
    bool unsupportedUrl = false;   // AuxStreamURL not one the media transfer fetches

    Tolvane::SmartPtr<AuxStreamPlaylist> read(unsigned int index, unsigned int count)
    {
        // The item is filled step by step, but a failed check returns null and drops it, so a
        // half-read entry never reaches the caller.
        Tolvane::SmartPtr<AuxStreamPlaylist> item(new AuxStreamPlaylist());
        // Read first so that later messages can name the ad. It is a signed integer, while the
        // PIDs and PTS words are unsigned.
        if (!verifyJsonInteger(mEntry, "AuxStreamID", false)) {
            KZ_LOG(1, "No AuxStreamID given with BreakID [%u]", mBreakId);
            failedKey = "AuxStreamID";
            return nullptr;
        }
        item->auxStreamId = mEntry["AuxStreamID"].asInt();
        mAuxId = item->auxStreamId;
        if (!requiredString("AuxStreamURL", item->auxStreamUrl))
            return nullptr;
        // The ads are fetched as the main stream is: over http:// only.
        if (!TransportArguments::isHttpUri(item->auxStreamUrl)) {
            KZ_LOG(1, "AuxStreamURL [%s] with BreakID [%u] AuxID [%d] is not an http:// URL; playlist refused",
                   item->auxStreamUrl.c_str(), mBreakId, mAuxId);
            unsupportedUrl = true;
            return nullptr;
        }
        // The chain stops at the first failure, so failedKey names the earliest bad member: with
        // both PIDs missing it is AuxStreamVideoPID.
        if (!requiredUnsigned("AuxStreamVideoPID", item->auxStreamVideoPid) ||
            !requiredUnsigned("AuxStreamAudioPID", item->auxStreamAudioPid) ||
            !requiredString("ProfileName", item->profileName))
            return nullptr;
        KZ_LOG(5,
               "Found playlist attributes [%u of %u].  AuxStreamID [%d], AuxStreamURL [%s], AuxStreamVideoPID [%u], "
               "AuxStreamAudioPID [%u], ProfileName [%s]",
               index + 1, count, item->auxStreamId, item->auxStreamUrl.c_str(), item->auxStreamVideoPid,
               item->auxStreamAudioPid, item->profileName.c_str());

        // Optional, like SubtitleInfo below: when the check turns the value down, the item keeps
        // its default and reading goes on. Passing true tells the check that the member may be
        // absent.
        if (verifyJsonUnsignedInteger(mEntry, "ClockPID", true)) {
            item->clockPid = mEntry["ClockPID"].asUInt();
            KZ_LOG(5, "ClockPID [%u]", item->clockPid);
        } else {
            KZ_LOG(7, "No ClockPID given with BreakID [%u] AuxID [%d]", mBreakId, mAuxId);
        }
        if (verifyJsonString(mEntry, "SubtitleInfo", true)) {
            item->subtitleInfo = mEntry["SubtitleInfo"].asString();
            KZ_LOG(5, "SubtitleInfo [%s]", item->subtitleInfo.c_str());
        } else {
            KZ_LOG(7, "No SubtitleInfo given with BreakID [%u] AuxID [%d]", mBreakId, mAuxId);
        }
        // Required again, so an entry that got past the optional members can still be refused
        // here.
        if (!requiredUnsigned("AuxStreamLastPTSHigh", item->auxStreamLastPtsHigh) ||
            !requiredUnsigned("AuxStreamLastPTSLow", item->auxStreamLastPtsLow) ||
            !requiredString("AuxStreamDuration", item->auxStreamDuration))
            return nullptr;
        // Servers are expected to send the size, but an entry without it
        // still plays: the absence is only reported.
        if (verifyJsonUnsignedInteger(mEntry, "AuxStreamSize", false)) {
            item->auxStreamSize = mEntry["AuxStreamSize"].asUInt();
            KZ_LOG(5, "AuxStreamSize [%u]", item->auxStreamSize);
        } else {
            KZ_LOG(7, "No AuxStreamSize given with BreakID [%u] AuxID [%d]", mBreakId, mAuxId);
        }
        // Counts from 0, while the log above counts from 1: the third of four entries is logged as
        // [3 of 4] and gets index 2.
        item->playlistIndex = static_cast<int32_t>(index);
        return item;
    }

private:
    // The helpers write `out` after the type check has passed, so the conversion is never tried on
    // a missing or mismatched value.
    bool requiredString(const char* key, std::string& out)
    {
        if (!verifyJsonString(mEntry, key, false))
            return missing(key);
        out = mEntry[key].asString();
        return true;
    }

    bool requiredUnsigned(const char* key, uint32_t& out)
    {
        if (!verifyJsonUnsignedInteger(mEntry, key, false))
            return missing(key);
        out = mEntry[key].asUInt();
        return true;
    }

    // Always answers false, so a helper can log, record the key and fail in one return statement.
    bool missing(const char* key)
    {
        KZ_LOG(1, "No %s given with BreakID [%u] AuxID [%d]", key, mBreakId, mAuxId);
        failedKey = key;
        return false;
    }

    const Json::Value& mEntry;   // an object: checked by the caller
    unsigned int mBreakId;
    // Stays 0 until AuxStreamID has been read.
    int mAuxId = 0;
};

} // namespace

// The names after the colons in the argument texts refer to the variables declared here, and the
// type lists given to addCheckedAction follow the same order. A change to an action's parameters
// has to be made in the template arguments, the argument text and the type list together.
StreamSplicingService::StreamSplicingService(pavo_upnp::LocalDevice* parent, pavo_upnp::RootDevice* root)
    : LocalService(parent, root), mMediaTransfer(this, &IMediaTransfer::setNewSpliceActivityListener)
{
    using namespace pavo_upnp;
    setServiceType(new TypeID("StreamSplicing", "schemas-rvualliance-org", 1, false));
    setSpecVersion(1, 0);

    Vars& vars = getVars();
    vars.push_back(Var(kActivity, "", kVarString, true));
    vars.push_back(Var("A_ARG_TYPE_Int", "0", kVarUi4, false));
    vars.push_back(Var("A_ARG_TYPE_String", "", kVarString, false));
    vars.push_back(Var("A_ARG_TYPE_Bool", "false", kVarBoolean, false));

    addCheckedAction(new ActionT4<StreamSplicingService, unsigned int, std::string, std::string, std::string>(
                         this, &StreamSplicingService::SetBreakAuxStreamPlaylist,
                         "BreakId:A_ARG_TYPE_Int BreakSpliceOutPosition:A_ARG_TYPE_String "
                         "ExpirationTime:A_ARG_TYPE_String AuxStreamPlaylist:A_ARG_TYPE_String ",
                         "", "SetBreakAuxStreamPlaylist"),
                     "ui4, string, string, string");
    addCheckedAction(new ActionT3<StreamSplicingService, unsigned int, unsigned int, unsigned int>(
                         this, &StreamSplicingService::SetBreakAuxStreamTrigger,
                         "BreakId:A_ARG_TYPE_Int BreakTriggerHigh:A_ARG_TYPE_Int BreakTriggerLow:A_ARG_TYPE_Int ", "",
                         "SetBreakAuxStreamTrigger"),
                     "ui4, ui4, ui4");

    // The description comes last, since it lists the variables and actions added above.
    makeURLs();
    makeServiceID();
    genSCPDXML();
}

StreamSplicingService::~StreamSplicingService()
{
    // Must happen before the LocalService base goes, because the dispatcher comes from it.
    mMediaTransfer.release(getDispatcher());
}

void StreamSplicingService::setMediaTransfer(IMediaTransfer* mediaTransfer)
{
    mMediaTransfer.set(mediaTransfer);
}

UPnPReturn StreamSplicingService::SetBreakAuxStreamPlaylist(unsigned int breakId, std::string spliceOutPosition,
                                                            std::string expirationTime, std::string playlist)
{
    // Holding a reference here keeps the media transfer alive until the action ends, whatever
    // setMediaTransfer does on another thread.
    Tolvane::SmartPtr<IMediaTransfer> mediaTransfer = mMediaTransfer.get();
    if (!mediaTransfer) {
        KZ_LOG(1, "No link to MediaTransfer, cannot perform SetBreakAuxStreamPlaylist");
        return UPnPReturn(2, "SetBreakAuxStreamPlaylist failed", 501);
    }
    // The expiration and the playlist may not be empty. The splice-out position is not tested and
    // goes on as received, empty or not.
    if (expirationTime.empty()) {
        KZ_LOG(1, "Stream Splicing ExpirationTime is an empty string");
        return UPnPReturn(1, "Invalid ExpirationTime", 402);
    }
    if (playlist.empty()) {
        KZ_LOG(1, "Stream Splicing AuxStreamPlaylist is an empty string");
        return UPnPReturn(1, "Invalid AuxStreamPlaylist", 402);
    }
    KZ_LOG(5, "BreakID [%u], BreakSpliceOutPosition [%s], ExpirationTime [%s]", breakId, spliceOutPosition.c_str(),
           expirationTime.c_str());

    Json::Value root;
    if (!parseJsonText(playlist, root)) {
        KZ_LOG(1, "Failed to parse AuxStreamPlaylist [%s]", playlist.c_str());
        return UPnPReturn(5, "Failure parsing AuxStreamPlaylist", 501);
    }
    // Only an object whose AuxStreams, when there, is a list of objects can
    // be read; anything else is refused as a whole.
    const Json::Value& streams = jsonMember(root, kStreams);
    if (!root.isObject() || (verifyJsonExists(root, kStreams, true) && !streams.isArray())) {
        KZ_LOG(1, "AuxStreamPlaylist of BreakID [%u] is not an object with an array of AuxStreams", breakId);
        return invalidKey(kStreams);
    }

    Tolvane::vector<Tolvane::SmartPtr<AuxStreamPlaylist>> items;
    // An object without AuxStreams, such as {}, gives a count of 0. The break is then handed over
    // with an empty list and the action succeeds.
    const unsigned int count = streams.isArray() ? streams.size() : 0;
    for (unsigned int i = 0; i < count; ++i) {
        const Json::Value& entry = streams[i];
        if (!entry.isObject()) {
            KZ_LOG(1, "Entry %u of the AuxStreams of BreakID [%u] is not an object", i + 1, breakId);
            return invalidKey(kStreams);
        }
        // A fresh reader for each entry, so no failure state or ad ID carries over from the one
        // before.
        EntryReader reader(entry, breakId);
        Tolvane::SmartPtr<AuxStreamPlaylist> item = reader.read(i, count);
        // The URL case is tested first because failedKey is null then. It also has its own error
        // code, 500, where a bad member gives 501.
        if (!item)
            return reader.unsupportedUrl ? UPnPReturn(1, "Unsupported URI", 500) : invalidKey(reader.failedKey);
        items.push_back(item);
    }
    // Reached when every entry has passed. If the third of three is refused, the two already read
    // are released with `items` and the media transfer hears nothing of the break.
    mediaTransfer->setBreakAuxStreamPlaylist(breakId, spliceOutPosition, expirationTime, items);
    return UPnPReturn(0, "", 0);
}

UPnPReturn StreamSplicingService::SetBreakAuxStreamTrigger(unsigned int breakId, unsigned int triggerHigh,
                                                           unsigned int triggerLow)
{
    Tolvane::SmartPtr<IMediaTransfer> mediaTransfer = mMediaTransfer.get();
    if (!mediaTransfer) {
        KZ_LOG(1, "No link to MediaTransfer, cannot perform SetBreakAuxStreamTrigger");
        return UPnPReturn(2, "SetBreakAuxStreamTrigger failed", 501);
    }
    // A PTS has 33 bits: the high word holds only bit 32.
    if (triggerHigh > 1) {
        KZ_LOG(1, "Stream Splicing BreakTriggerHigh [%u], is an invalid value", triggerHigh);
        return UPnPReturn(1, "Invalid BreakTriggerHigh", 402);
    }
    KZ_LOG(5, "BreakID [%u], BreakTriggerHigh [%u], BreakTriggerLow [%u]", breakId, triggerHigh, triggerLow);
    mediaTransfer->setBreakAuxStreamTrigger(breakId, triggerHigh, triggerLow);
    return UPnPReturn(0, "", 0);
}

void StreamSplicingService::handleNewSpliceActivity(const std::string& json)
{
    // A report from another thread is queued for the dispatcher and this call returns before it is
    // published. On the dispatcher thread it is handled directly.
    if (!getDispatcher()->isThreadCurrent()) {
        (new Tolvane::AsyncCastableEventAgent1<StreamSplicingService, const std::string&, std::string>(
             this, &StreamSplicingService::handleNewSpliceActivity, json))
            ->send(getDispatcher());
        return;
    }
    // Assigned without clearing first, unlike BookmarkActivity, so a repeated text is no change.
    getVars()[kActivity] = json;
    KZ_LOG(5, "Sending NewSpliceActivity: [%s]", json.c_str());
    sendChangedVars();
}

void StreamSplicingService::clearStreamSplicingActivity()
{
    if (!getDispatcher()->isThreadCurrent()) {
        (new Tolvane::AsyncEventAgent0<StreamSplicingService>(this,
                                                              &StreamSplicingService::clearStreamSplicingActivity))
            ->send(getDispatcher());
        return;
    }
    KZ_LOG(5, "Clear NewSpliceActivity from memory.");
    // After this, the text published before counts as new again and would be sent if reported once
    // more.
    getVars()[kActivity] = std::string();
    sendChangedVars();
}

} // namespace pavo_rvu_upnp

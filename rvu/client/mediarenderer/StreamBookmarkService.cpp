/*
 * Turns the server's bookmark documents into BookmarkTrigger entries for the media transfer, and
 * publishes the activity text that comes back. An action takes a reference from the media transfer
 * link, parses the JSON, fills a local trigger through the read helpers and hands it on after the
 * last check, so a refused document changes nothing. Reports travel the other way: the media
 * transfer calls the listener methods, which move to the dispatcher thread, write BookmarkActivity
 * and send the changed variables. That variable is the state both directions share, since clearing
 * the bookmarks also empties it.
 */
#include "StreamBookmarkService.h"

#include <stdint.h>

#include "ActionT.h"
#include "JsonFieldChecks.h"
#include "kz/EventAgent.h"
#include "kz/Log.h"
#include "kz/Selector.h"

KZ_LOG_MODULE();

using pavo_mediatransfer::IMediaTransfer;
using pavo_upnp::UPnPReturn;

namespace pavo_rvu_upnp {

namespace {

const char* const kActivity = "BookmarkActivity";
// The play time a PTS bookmark carries: it fires on the PTS alone.
const char* const kNoPlayTime = "00:00:00.000";

// An optional member of a bookmark: absent (or null) keeps the default, a
// member of another type refuses the whole bookmark rather than hand the
// player a value the server did not mean.
bool readOptional(const Json::Value& object, const char* key, bool (Json::Value::*test)() const,
                  const Json::Value*& member)
{
    // The caller gets a pointer to the value, not a copy, so `object` must outlive its use. It is
    // set even when the type test then fails.
    member = &jsonMember(object, key);
    if (member->isNull())
        return true;
    if ((member->*test)())
        return true;
    KZ_LOG(1, "The json key [%s] is the wrong type", key);
    return false;
}

// Leaves `out` untouched when the member is absent, so the default the trigger was built with
// stands. A negative number such as -1 fails isUInt and refuses the bookmark.
bool readUnsigned(const Json::Value& object, const char* key, uint32_t& out)
{
    const Json::Value* member;
    if (!readOptional(object, key, &Json::Value::isUInt, member))
        return false;
    if (!member->isNull())
        out = member->asUInt();
    return true;
}

bool readString(const Json::Value& object, const char* key, std::string& out)
{
    const Json::Value* member;
    if (!readOptional(object, key, &Json::Value::isString, member))
        return false;
    if (!member->isNull())
        out = member->asString();
    return true;
}

bool readBool(const Json::Value& object, const char* key, bool& out)
{
    const Json::Value* member;
    if (!readOptional(object, key, &Json::Value::isBool, member))
        return false;
    if (!member->isNull())
        out = member->asBool();
    return true;
}

// Shared answer for a member of the wrong type. The key goes into the description, so the server
// can tell which one was refused: "Invalid Bookmark key PTSLow".
UPnPReturn invalidKey(const char* key)
{
    return UPnPReturn(1, std::string("Invalid Bookmark key ") + key, 402);
}

} // namespace

// The link is given the setter through which this service registers as listener. The argument text
// of SetBookmark refers to A_ARG_TYPE_String by name, so the two must stay in step, and the
// service description is generated last, when the variables and actions it lists are in place.
StreamBookmarkService::StreamBookmarkService(pavo_upnp::LocalDevice* parent, pavo_upnp::RootDevice* root)
    : LocalService(parent, root), mMediaTransfer(this, &IMediaTransfer::setBookmarkActivityListener)
{
    using namespace pavo_upnp;
    setServiceType(new TypeID("StreamBookmark", "schemas-rvualliance-org", 1, false));
    setSpecVersion(1, 0);

    Vars& vars = getVars();
    vars.push_back(Var(kActivity, "", kVarString, true));
    vars.push_back(Var("A_ARG_TYPE_Int", "0", kVarUi4, false));
    vars.push_back(Var("A_ARG_TYPE_String", "", kVarString, false));
    vars.push_back(Var("A_ARG_TYPE_Bool", "false", kVarBoolean, false));

    addCheckedAction(new ActionT1<StreamBookmarkService, std::string>(this, &StreamBookmarkService::SetBookmark,
                                                                      "Bookmark:A_ARG_TYPE_String ", "", "SetBookmark"),
                     "string");
    // No argument to check: any signature passes.
    addCheckedAction(new ActionT0<StreamBookmarkService, void>(this, &StreamBookmarkService::ClearBookmarks, "", "",
                                                               "ClearBookmarks"),
                     "string");

    makeURLs();
    makeServiceID();
    genSCPDXML();
}

StreamBookmarkService::~StreamBookmarkService()
{
    // Done in the body, while the LocalService base and its dispatcher still exist.
    mMediaTransfer.release(getDispatcher());
}

void StreamBookmarkService::setMediaTransfer(IMediaTransfer* mediaTransfer)
{
    mMediaTransfer.set(mediaTransfer);
}

UPnPReturn StreamBookmarkService::SetBookmark(std::string bookmark)
{
    // The local reference keeps the media transfer alive for the whole action, even if another
    // thread calls setMediaTransfer meanwhile.
    Tolvane::SmartPtr<IMediaTransfer> mediaTransfer = mMediaTransfer.get();
    if (!mediaTransfer) {
        KZ_LOG(1, "No link to MediaTransfer, cannot perform SetBookmark");
        return UPnPReturn(2, "SetBookmark failed", 501);
    }
    if (bookmark.empty()) {
        KZ_LOG(1, "Stream Bookmark is an empty string");
        return UPnPReturn(1, "Empty Bookmark", 402);
    }
    Json::Value root;
    if (!parseJsonText(bookmark, root)) {
        KZ_LOG(1, "Failed to parse Trigger [%s]", bookmark.c_str());
        return UPnPReturn(5, "Failure parsing Bookmark", 402);
    }

    const Json::Value& trigger = jsonMember(root, "Trigger");
    // Type is required, unlike the members read below: it decides which of them are looked at. The
    // ID is fetched here just for the log, with 0 standing in when it is unusable.
    if (!verifyJsonString(trigger, "Type", false)) {
        const Json::Value& id = jsonMember(root, "ID");
        KZ_LOG(1, "No Type given with ID [%u]", id.isUInt() ? id.asUInt() : 0u);
        return UPnPReturn(5, "Missing or invalid Type", 501);
    }

    pavo_mediatransfer::BookmarkTrigger entry;
    const std::string type = jsonMember(trigger, "Type").asString();
    // For {"Type":"PTS","PTSHigh":1,"PTSLow":0} the trigger gets high 1 and low 0, which is PTS
    // 4294967296. Members of the other kind are ignored, so a Time beside a PTS is not even
    // type-checked.
    if (type == "PTS") {
        if (!readUnsigned(trigger, "PTSHigh", entry.ptsTriggerHigh))
            return invalidKey("PTSHigh");
        if (!readUnsigned(trigger, "PTSLow", entry.ptsTriggerLow))
            return invalidKey("PTSLow");
        entry.nptTrigger = kNoPlayTime;
    } else if (type == "PlayTime") {
        if (!readString(trigger, "Time", entry.nptTrigger))
            return invalidKey("Time");
    } else {
        KZ_LOG(1, "Invalid trigger type [%s]", type.c_str());
        return UPnPReturn(1, "Invalid Trigger type", 402);
    }

    // These belong to the document itself, not to its Trigger object. Each may be absent.
    if (!readUnsigned(root, "ID", entry.id))
        return invalidKey("ID");
    if (!readString(root, "Action", entry.action))
        return invalidKey("Action");
    if (!readBool(root, "Notify", entry.notify))
        return invalidKey("Notify");
    if (!readString(root, "Expiration", entry.expiration))
        return invalidKey("Expiration");

    KZ_LOG(5,
           "Received trigger ID [%u] PtsTriggerHigh [%u] PtsTriggerLow [%u] NptTrigger [%s] Action [%s] "
           "Notify [%s] Expiration [%s]",
           entry.id, entry.ptsTriggerHigh, entry.ptsTriggerLow, entry.nptTrigger.c_str(), entry.action.c_str(),
           entry.notify ? "True" : "False", entry.expiration.c_str());
    // The media transfer applies its own limits (how many bookmarks, none
    // during an ad break) and copies the trigger.
    mediaTransfer->setBookmark(entry);
    return UPnPReturn(0, "", 0);
}

UPnPReturn StreamBookmarkService::ClearBookmarks()
{
    Tolvane::SmartPtr<IMediaTransfer> mediaTransfer = mMediaTransfer.get();
    if (!mediaTransfer) {
        KZ_LOG(1, "No link to MediaTransfer, cannot perform ClearBookmarks");
        return UPnPReturn(2, "ClearBookmarks failed", 501);
    }
    KZ_LOG(5, "Clearing all Bookmarks");
    mediaTransfer->clearBookmarks();
    // The action already runs on the dispatcher thread, so this does its work at once and the
    // activity is empty before the server gets its answer.
    clearBookmarkActivity();
    return UPnPReturn(0, "", 0);
}

void StreamBookmarkService::handleBookmarkActivity(const std::string& json)
{
    // Off the dispatcher thread the method posts a call to itself and returns, so the caller must
    // not expect the text to be published yet. The posted run passes this test and does the rest.
    if (!getDispatcher()->isThreadCurrent()) {
        (new Tolvane::AsyncCastableEventAgent1<StreamBookmarkService, const std::string&, std::string>(
             this, &StreamBookmarkService::handleBookmarkActivity, json))
            ->send(getDispatcher());
        return;
    }
    // Through the empty text, so a report equal to the last one is still a
    // change and reaches the subscribers.
    pavo_upnp::Var& activity = getVars()[kActivity];
    activity = std::string();
    activity = json;
    KZ_LOG(5, "Sending BookmarkActivity: [%s]", json.c_str());
    sendChangedVars();
}

void StreamBookmarkService::clearBookmarkActivity()
{
    if (!getDispatcher()->isThreadCurrent()) {
        (new Tolvane::AsyncEventAgent0<StreamBookmarkService>(this, &StreamBookmarkService::clearBookmarkActivity))
            ->send(getDispatcher());
        return;
    }
    KZ_LOG(5, "Clear BookmarkActivity from memory.");
    // No detour through another value is needed here: if the text is already empty, there is
    // nothing new to tell subscribers.
    getVars()[kActivity] = std::string();
    sendChangedVars();
}

} // namespace pavo_rvu_upnp

/*
 * Holds the selected server with its three services, makes blocking calls to them and manages the
 * event subscriptions. setServerSelection looks the server up in the cache and swaps the whole
 * selection under the lock; the other operations take a snapshot of it and work on that, so no
 * network call is made with this lock held by them. One listener object, mListener, serves both
 * evented services, and release detaches it from services that are no longer selected. Queries
 * that fail log the reason and answer with an empty value or 0.
 */
#include "RvuServerServices.h"

#include <stdint.h>

#include <tinyxml.h>

#include "RemoteBlockingInvoke.h"
#include "StatusManager.h"
#include "StatusNames.h"
#include "TypeID.h"
#include "Var.h"
#include "XmlText.h"
#include "kz/Log.h"

KZ_LOG_MODULE();

using pavo_upnp::RemoteBlockingInvoke;
using pavo_upnp::RemoteDevice;
using pavo_upnp::RemoteService;

namespace pavo_rvu_upnp {

const char* const RvuServerServices::kDeviceProfile =
    "<deviceprofile xmlns=\"urn:schemas-upnp-org:remoteui:devprofile-1-0\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xsi:schemaLocation=\"urn:schemas-upnp-org:remoteui:devprofile-1-0 DeviceProfile.xsd\">\n"
    "<maxHoldUI>0</maxHoldUI>\n"
    "<protocol shortName=\"RVU-RUI\" />\n"
    "</deviceprofile>";

namespace {

// Used both to read the answer's arguments and to name the parameters handed out. getCCParameters
// loops over exactly eight, so its array and loops must change along with this list.
const char* const kCCNames[] = {"FontSize",   "FontStyle",    "FontColor", "FontOpacity",
                                "PanelColor", "PanelOpacity", "EdgeColor", "EdgeType"};

// A null parent, a missing child and a child without text all give an empty string, so callers can
// pass on the result of a lookup unchecked.
std::string childText(TiXmlElement* parent, const char* name)
{
    TiXmlElement* child = parent ? parent->FirstChildElement(name) : nullptr;
    const char* text = child ? child->GetText() : nullptr;
    return text ? text : "";
}

// The out-argument's text; false when the answer left it out.
bool result(const RemoteBlockingInvoke& call, const char* name, std::string& out)
{
    if (!call.getResults().hasVar(name)) {
        KZ_LOG(1, "answer without [%s]", name);
        return false;
    }
    out = call.getResults()[name].getVal();
    return true;
}

} // namespace

RvuServerServices::RvuServerServices(Tolvane::Mutex& lock, RvuServerCache& cache, IRvuUPnPControl& control,
                                     Tolvane::IEventDispatcher* thread, StatusManager* status)
    : mLock(lock), mCache(cache), mStatus(status), mErrorHandlers(32), mListener(control, thread)
{
}

RvuServerServices::~RvuServerServices()
{
    // Takes mListener off the services before it is destroyed with this object; a service can live
    // on through other references and would otherwise call a dead listener.
    dropSelection();
}

StatusManager* RvuServerServices::status()
{
    return mStatus ? mStatus : StatusManager::getInstance(false);
}

// The copy holds references of its own, so the server and services stay alive through a long call
// even if another thread changes the selection meanwhile.
RvuServerServices::Selection RvuServerServices::snapshot()
{
    Tolvane::AutoLock hold(mLock);
    return mSelection;
}

Tolvane::SmartPtr<RemoteDevice> RvuServerServices::getSelected()
{
    Tolvane::AutoLock hold(mLock);
    return mSelection.server;
}

void RvuServerServices::release(const Selection& old, const Selection& now)
{
    // A server no longer selected has no say any more: what it sends on a
    // subscription this client still had must not reach the listeners.
    for (RemoteService* service : {old.clientOverride.get(), old.imageManager.get()}) {
        // A service that is also in the new selection keeps its subscription, so choosing the same
        // server again does not interrupt its events. The comparison is by object, not by name.
        if (!service || service == now.clientOverride.get() || service == now.imageManager.get())
            continue;
        // The listener goes first, so that events arriving while the unsubscribing is under way
        // find nobody here.
        service->removeSubscriptionListener(&mListener);
        if (service->isSubscribed())
            service->unsubscribe();
    }
}

// Only the swap happens under the lock; unsubscribing follows on the saved copy.
void RvuServerServices::dropSelection()
{
    Selection old;
    {
        Tolvane::AutoLock hold(mLock);
        old = mSelection;
        mSelection = Selection();
    }
    release(old, Selection());
}

// Three outcomes: a null server or an empty cache clears the selection and gives false; a server
// not in the cache gives false and leaves the selection alone; a known one is selected and gives
// true, even if some of its services are missing.
bool RvuServerServices::setServerSelection(const RvuServer* server)
{
    Selection old;
    Selection now;
    {
        Tolvane::AutoLock hold(mLock);
        if (!server || mCache.size() == 0) {
            old = mSelection;
            mSelection = Selection();
        } else {
            Tolvane::SmartPtr<RemoteDevice> found = mCache.findByLocation(server->location);
            if (!found) {
                // Nothing changes: the caller chose a server this client does not know.
                KZ_LOG(1, "Server choice %s with url %s not found", server->friendlyName.c_str(),
                       server->location.getString().c_str());
                return false;
            }
            KZ_LOG(5, "Connecting to RVU Server");
            // Saved before it is overwritten, because release has to know which services to
            // detach.
            old = mSelection;
            now.server = found;
            now.remoteUIServer =
                found->getRemoteService(pavo_upnp::TypeID("RemoteUIServer", kRemoteUIServerDomain, 1, false));
            now.clientOverride = RvuServerCache::findClientOverride(found.get());
            now.imageManager =
                found->getRemoteService(pavo_upnp::TypeID("ClientImageManager", kImageManagerDomain, 1, false));
            mSelection = now;
        }
    }
    // Called after the lock is released. When the selection was cleared, now is empty and every
    // old service is detached.
    release(old, now);
    if (!now.server)
        return false;

    status()->postStatus(pavo_status::kServerSerialNumber, now.server->getSerialNumber());
    // A missing service is only logged; each operation that needs one checks for it again.
    if (!now.remoteUIServer || !now.clientOverride || !now.imageManager)
        KZ_LOG(2, "Missing RUIServer, ClientOverride, or ClientImageManager");
    return true;
}

// The list holds a reference to each handler. Nothing here filters repeats, so a handler added
// twice is listed twice.
void RvuServerServices::addUPnPErrorHandler(pavo_upnp::IUPnPErrorHandler* handler)
{
    if (!handler)
        return;
    Tolvane::AutoLock hold(mLock);
    mErrorHandlers.push_back(Tolvane::SmartPtr<pavo_upnp::IUPnPErrorHandler>(handler));
}

// Returns a copy, which a call can go on using while another thread adds handlers.
Tolvane::vector<Tolvane::SmartPtr<pavo_upnp::IUPnPErrorHandler>> RvuServerServices::errorHandlers()
{
    Tolvane::AutoLock hold(mLock);
    return mErrorHandlers;
}

// Accepts two forms, told apart by the exact spelling of the root. A "uilist" with two ui children
// gives two entries; a "UIlist" with two gives at most one, taken from the first. Unreadable text
// or any other root gives an empty list.
Tolvane::vector<RemoteUI> RvuServerServices::parseUIListing(const std::string& listing)
{
    Tolvane::vector<RemoteUI> uis;
    TiXmlDocument document;
    pavo_upnp::parseReceivedXml(document, listing, "UIListing");
    TiXmlElement* root = document.RootElement();
    if (document.Error() || !root) {
        KZ_LOG(1, "unreadable UIListing: %s", document.ErrorDesc());
        return uis;
    }
    if (root->ValueStr() == "uilist") {
        for (TiXmlElement* ui = root->FirstChildElement("ui"); ui; ui = ui->NextSiblingElement("ui")) {
            RemoteUI entry;
            entry.uiID = childText(ui, "uiID");
            entry.name = childText(ui, "name");
            entry.description = childText(ui, "description");
            // A missing protocol element leaves the protocol name and URI empty, but the entry is
            // still added.
            TiXmlElement* protocol = ui->FirstChildElement("protocol");
            const char* shortName = protocol ? protocol->Attribute("shortName") : nullptr;
            entry.protocol = shortName ? shortName : "";
            const std::string uri = childText(protocol, "uri");
            entry.uri = Tolvane::URI(uri);
            KZ_LOG(5, "adding ui id[%s] name[%s] desc[%s] protocol[%s] uris[%s]", entry.uiID.c_str(),
                   entry.name.c_str(), entry.description.c_str(), entry.protocol.c_str(), uri.c_str());
            uis.push_back(entry);
        }
    }
    // Older servers capitalise the root and are known to offer one RVU UI.
    if (root->ValueStr() == "UIlist") {
        TiXmlElement* ui = root->FirstChildElement("ui");
        const std::string uri = childText(ui ? ui->FirstChildElement("protocol") : nullptr, "uri");
        // This form adds an entry only if it has a URI; the name and protocol are then filled in
        // with fixed values.
        if (!uri.empty()) {
            RemoteUI entry;
            entry.name = "RCTT-RUI";
            entry.protocol = "RVU-RUI";
            entry.uri = Tolvane::URI(uri);
            uis.push_back(entry);
        }
    }
    return uis;
}

Tolvane::vector<RemoteUI> RvuServerServices::getCompatibleUIs()
{
    const Selection selected = snapshot();
    if (!selected.server) {
        KZ_LOG(1, "Must set selected server first");
        return Tolvane::vector<RemoteUI>();
    }
    if (!selected.remoteUIServer) {
        KZ_LOG(1, "did not find the RUIServer service");
        return Tolvane::vector<RemoteUI>();
    }
    RemoteBlockingInvoke call(selected.remoteUIServer.get(), errorHandlers());
    std::string listing;
    // The answer is read only after a successful invoke; a successful one that lacks UIListing
    // counts as a failure too.
    if (!call.invoke("GetCompatibleUIs", kDeviceProfile, "*") || !result(call, "UIListing", listing)) {
        KZ_LOG(1, "invoke failed with error code [%d]", static_cast<int>(call.getErrorCode()));
        return Tolvane::vector<RemoteUI>();
    }
    KZ_LOG(5, "invocation successful");
    return parseUIListing(listing);
}

Tolvane::URI RvuServerServices::getCompatibleUI()
{
    Tolvane::vector<RemoteUI> uis = getCompatibleUIs();
    // Takes the first UI in the server's order, or an empty URI when there is none.
    return uis.size() ? uis[0].uri : Tolvane::URI();
}

// Reads the digits at the start and stops at the first other character: "12:30" gives 12, and text
// that starts with anything else, a sign or a space included, gives 0. Numbers too large for 32
// bits give UINT32_MAX.
uint32_t RvuServerServices::leadingNumber(const std::string& text)
{
    uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            break;
        const uint32_t digit = static_cast<uint32_t>(c - '0');
        // Tested before multiplying, so the value cannot wrap. After 429496729, a next digit 5 has
        // the limit 429496729 and passes, giving 4294967295; a digit 6 has the limit 429496728 and
        // returns the maximum.
        if (value > (UINT32_MAX - digit) / 10)
            return UINT32_MAX;
        value = value * 10 + digit;
    }
    return value;
}

// Answers 0 for every failure, which a caller cannot tell from a server that really sent 0.
uint32_t RvuServerServices::getCurrentTime()
{
    const Selection selected = snapshot();
    if (!selected.server) {
        KZ_LOG(1, "Must set selected server first");
        return 0;
    }
    if (!selected.clientOverride) {
        KZ_LOG(1, "Did not find the ClientOverride service");
        return 0;
    }
    RemoteBlockingInvoke call(selected.clientOverride.get(), errorHandlers());
    std::string now;
    if (!call.invoke("GetCurrentTime") || !result(call, "CurrentTime", now)) {
        KZ_LOG(1, "invoke failed");
        return 0;
    }
    // The offset is optional: when present it is posted as a status, and without it the time is
    // still returned.
    if (call.getResults().hasVar("TimeZoneOffset"))
        status()->postStatus(pavo_status::kTimeOffset, call.getResults()["TimeZoneOffset"].getVal());
    return leadingNumber(now);
}

std::string RvuServerServices::getLanguage()
{
    const Selection selected = snapshot();
    if (!selected.server) {
        KZ_LOG(1, "Must set selected server first");
        return std::string();
    }
    if (!selected.clientOverride) {
        KZ_LOG(1, "did not find the ClientOverride service");
        return std::string();
    }
    RemoteBlockingInvoke call(selected.clientOverride.get(), errorHandlers());
    std::string language;
    if (!call.invoke("GetLanguage") || !result(call, "Language", language)) {
        KZ_LOG(1, "GetLanguage invocation failed");
        return std::string();
    }
    KZ_LOG(5, "invocation successful");
    return language;
}

std::string RvuServerServices::getScrollingEffects()
{
    const Selection selected = snapshot();
    if (!selected.server) {
        KZ_LOG(1, "Must set selected server first");
        return std::string();
    }
    if (!selected.clientOverride) {
        KZ_LOG(1, "Did not find the ClientOverride service");
        return std::string();
    }
    RemoteBlockingInvoke call(selected.clientOverride.get(), errorHandlers());
    std::string effects;
    // The output argument is named "Status" in this action, not after the effects.
    if (!call.invoke("GetScrollingEffects") || !result(call, "Status", effects)) {
        KZ_LOG(1, "GetScrollingEffects invocation failed");
        return std::string();
    }
    KZ_LOG(5, "invocation successful");
    return effects;
}

// Asks first with the local-settings flag as an input, and if that fails once more with no inputs,
// in which case the caller's wish is not passed on. The result is either all eight parameters or
// an empty set.
CCParameters RvuServerServices::getCCParameters(bool withLocalSettings)
{
    CCParameters parameters;
    const Selection selected = snapshot();
    if (!selected.server) {
        KZ_LOG(1, "Must set selected server first");
        return parameters;
    }
    if (!selected.clientOverride) {
        KZ_LOG(1, "Did not find the ClientOverride service");
        return parameters;
    }
    RemoteBlockingInvoke call(selected.clientOverride.get(), errorHandlers());
    bool ok = call.invoke("GetCCParameters", withLocalSettings ? 1 : 0);
    // The retry uses the same call object, so the code below reads the answer in one way whichever
    // attempt succeeded.
    if (!ok) {
        KZ_LOG(2, "GetCCParameters invoke failed - trying w/o local settings");
        // The values are passed as a list: read from a variable argument
        // list, a declared input that was never passed would be garbage.
        ok = call.invokeExplicit("GetCCParameters", Tolvane::vector<std::string>(), 0, 0);
    }
    if (!ok)
        return parameters;
    // Collected first and added only once all eight are there, so that a missing one does not
    // leave the caller with a partial set.
    std::string values[8];
    for (size_t i = 0; i < 8; ++i) {
        if (!result(call, kCCNames[i], values[i]))
            return parameters;
    }
    KZ_LOG(5, "invocation successful");
    for (size_t i = 0; i < 8; ++i)
        parameters.add(kCCNames[i], values[i]);
    return parameters;
}

// The member pointer picks which service of the selection is wanted. The result is a bare pointer
// kept alive by the caller's selection copy, so that copy must last as long as the pointer is
// used.
RemoteService* RvuServerServices::evented(const Selection& selected, Tolvane::SmartPtr<RemoteService> Selection::*which,
                                          int missingLevel, const char* missing)
{
    if (!selected.server) {
        KZ_LOG(1, "Must set selected server first");
        return nullptr;
    }
    if (!(selected.*which))
        KZ_LOG(missingLevel, "%s", missing);
    return (selected.*which).get();
}

void RvuServerServices::listen(RemoteService* service)
{
    // Listed once only, or each event would be handled twice.
    service->removeSubscriptionListener(&mListener);
    // Added before subscribing, because UPnP sends the full state in a first event right after the
    // subscription and that one must not be missed.
    service->addSubscriptionListener(&mListener);
    service->subscribe();
}

// Without a selected server or its service nothing changes: the listener is not stored, and a
// later selection does not subscribe it by itself.
void RvuServerServices::subscribeToClientOverride(IClientOverrideListener* listener)
{
    const Selection selected = snapshot();
    RemoteService* const service =
        evented(selected, &Selection::clientOverride, 2, "did not find ClientOverride service");
    if (!service)
        return;
    // Set before listen(), so that the first event already finds its receiver.
    mListener.setOverrideListener(listener);
    listen(service);
}

void RvuServerServices::unsubscribeClientOverride()
{
    const Selection selected = snapshot();
    RemoteService* const service =
        evented(selected, &Selection::clientOverride, 2, "did not find ClientOverride service");
    if (!service)
        return;
    // The order matters: mListener is detached first so that no new event enters, then deferred
    // work is cancelled, and only then is the receiver cleared. The unsubscribing comes last.
    service->removeSubscriptionListener(&mListener);
    mListener.cancelDeferred();
    mListener.setOverrideListener(nullptr);
    if (service->isSubscribed())
        service->unsubscribe();
}

void RvuServerServices::initClientOverride()
{
    // Only the presence of the service is checked; the work is done by mListener, not by a call to
    // the server from here.
    if (!snapshot().clientOverride) {
        KZ_LOG(1, "Cannot init ClientOverride because the service was not found");
        return;
    }
    mListener.initAllEvents();
}

void RvuServerServices::subscribeToClientImageManager(ICiaUpdateHandler* handler)
{
    const Selection selected = snapshot();
    RemoteService* const service =
        evented(selected, &Selection::imageManager, 1, "did not find the ClientImageManager service");
    if (!service)
        return;
    // As with the override listener, the handler is in place before the first event can come. It
    // shares mListener with ClientOverride but has a slot of its own, so either subscription can
    // be ended without clearing the other's receiver.
    mListener.setCiaHandler(handler);
    listen(service);
}

void RvuServerServices::unsubscribeClientImageManager()
{
    const Selection selected = snapshot();
    RemoteService* const service =
        evented(selected, &Selection::imageManager, 1, "Did not find the ClientImageManager service");
    if (!service)
        return;
    // Detached before the handler is cleared below. If no service is selected the method has
    // already returned, and the handler stays set.
    service->removeSubscriptionListener(&mListener);
    if (service->isSubscribed())
        service->unsubscribe();
    mListener.setCiaHandler(nullptr);
}

} // namespace pavo_rvu_upnp

/*
 * Finds a server's image service through the UPnP stack, asks it whether an update is on offer and
 * listens for news of further images. setServerSelection stores a location; checkImage and
 * subscribeToClientImageManager turn it into a service through imageService, so a selection has to
 * come first. Events travel from the stack through notify to the handler given at subscription.
 * The selection, the handler and the subscribed service are shared between the callers' threads
 * and the stack's thread under mLock, which is released before the stack's services are called.
 */
#include "RvuCiaUPnPControl.h"

#include "Controller.h"
#include "RemoteBlockingInvoke.h"
#include "RemoteDevice.h"
#include "RemoteService.h"
#include "SearchManager.h"
#include "TypeID.h"
#include "Var.h"

#include "kz/Log.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <strings.h>
#include <thread>

KZ_LOG_MODULE()

namespace pavo_rvu_cia_upnp {

namespace {

// Type and domain together form the TypeID that imageService asks the device for.
constexpr char kImageManagerType[] = "ClientImageManager";
constexpr char kImageManagerDomain[] = "schemas-rvualliance-org";
constexpr int kSubscribePollMs = 20;

// XML may surround a value with blanks; nothing else is taken.
std::string trimmed(const std::string& text)
{
    // For "  1\n" both searches stop at index 2, giving a length of 1. Text of blanks alone has no
    // such index and becomes empty, which both readers below refuse.
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Letter case is ignored. Any other text, the empty one included, gives false and leaves out as it
// was.
bool readFlag(const std::string& value, bool& out)
{
    const std::string text = trimmed(value);
    if (text == "1" || strcasecmp(text.c_str(), "true") == 0 || strcasecmp(text.c_str(), "yes") == 0) {
        out = true;
        return true;
    }
    if (text == "0" || strcasecmp(text.c_str(), "false") == 0 || strcasecmp(text.c_str(), "no") == 0) {
        out = false;
        return true;
    }
    return false;
}

bool readInt(const std::string& value, int& out)
{
    const std::string text = trimmed(value);
    // strtol would itself skip blanks and accept a leading plus or an empty string; this test
    // refuses them first.
    if (text.empty() || !(isdigit(static_cast<unsigned char>(text[0])) || text[0] == '-'))
        return false;
    // strtol sets errno on overflow but does not clear it on success, so an older error would
    // otherwise be taken for one of this call.
    errno = 0;
    char* end = nullptr;
    const long number = strtol(text.c_str(), &end, 10);
    // The whole text must be a number: "12a" stops at the a, and a lone "-" converts nothing, so
    // *end is not the terminator. The INT limits matter where long is wider than int: 2147483648
    // fits a 64-bit long but is refused here.
    if (errno || !end || *end || number < INT_MIN || number > INT_MAX)
        return false;
    out = static_cast<int>(number);
    return true;
}

} // namespace

// The server queries use control without testing it, so it must not be null.
RvuCiaUPnPControl::RvuCiaUPnPControl(pavo_rvu_upnp::IRvuUPnPControl* control)
    : mControl(control), mHandler(nullptr)
{
}

RvuCiaUPnPControl::~RvuCiaUPnPControl()
{
    // The stack must not call a listener that is gone.
    bool subscribed;
    {
        // Only the look at mSubscribed is locked: unsubscribeClientImageManager takes mLock
        // itself, and a std::mutex cannot be locked twice by one thread.
        std::lock_guard<std::mutex> hold(mLock);
        subscribed = mSubscribed != nullptr;
    }
    if (subscribed)
        unsubscribeClientImageManager();
}

std::vector<RvuServer> RvuCiaUPnPControl::getRvuServers()
{
    std::vector<RvuServer> servers;
    const Tolvane::vector<pavo_rvu_upnp::RvuServer> known = mControl->getRvuServers();
    for (const pavo_rvu_upnp::RvuServer& server : known)
        servers.push_back(RvuServer{server.location, server.friendlyName, server.udn});
    return servers;
}

bool RvuCiaUPnPControl::setServerSelection(RvuServer* server)
{
    // Null clears the selection and still answers false. A running subscription is not ended by
    // this.
    if (!server) {
        std::lock_guard<std::mutex> hold(mLock);
        mSelected.clear();
        return false;
    }
    const Tolvane::vector<pavo_rvu_upnp::RvuServer> known = mControl->getRvuServers();
    for (const pavo_rvu_upnp::RvuServer& candidate : known) {
        // The location alone identifies a server; name and udn are not compared. When nothing
        // matches, the earlier selection stays in force.
        if (candidate.location.getString() != server->location.getString())
            continue;
        KZ_LOG(5, "Selected server [%s] at [%s]", candidate.friendlyName.c_str(), candidate.location.getString().c_str());
        std::lock_guard<std::mutex> hold(mLock);
        mSelected = candidate.location.getString();
        return true;
    }
    KZ_LOG(1, "Server [%s] at [%s] is not known", server->friendlyName.c_str(), server->location.getString().c_str());
    return false;
}

Tolvane::SmartPtr<pavo_upnp::RemoteService> RvuCiaUPnPControl::imageService()
{
    std::string selected;
    {
        // Copied out so that the search through the stack's cache runs without mLock.
        std::lock_guard<std::mutex> hold(mLock);
        selected = mSelected;
    }
    pavo_upnp::SearchManager* search = pavo_upnp::Controller::getInstance()->getSearchManager();
    if (selected.empty() || !search)
        return nullptr;
    const Tolvane::vector<pavo_upnp::DevCache> cache = search->getCache();
    for (const pavo_upnp::DevCache& entry : cache) {
        // The selection matches when it equals the device's description URL as text, character for
        // character. The result may be null, and both callers test for it.
        if (!entry.device || entry.device->getDescriptionURL().getString() != selected)
            continue;
        return entry.device->getRemoteService(pavo_upnp::TypeID(kImageManagerType, kImageManagerDomain, 1, false));
    }
    return nullptr;
}

bool RvuCiaUPnPControl::readCheckImageAnswer(const std::string& location, const std::string& available,
                                             const std::string& type, const std::string& urgent,
                                             const std::string& major, const std::string& minor,
                                             CheckImageOutputs& out)
{
    // Filled aside and copied at the end, so a refused answer leaves out untouched. Location and
    // type are taken as they come; the flags and version numbers are what can fail.
    CheckImageOutputs read;
    if (!readFlag(available, read.updateAvailable) || !readFlag(urgent, read.urgent) ||
        !readInt(major, read.offeredMajorVersion) || !readInt(minor, read.offeredMinorVersion))
        return false;
    read.imageLocation = Tolvane::URI(location);
    read.imageType = type;
    out = read;
    return true;
}

// Every failure returns a default-constructed CheckImageOutputs; the reason goes to the log alone.
CheckImageOutputs RvuCiaUPnPControl::checkImage(const CheckImageInputs& inputs)
{
    CheckImageOutputs outputs;
    Tolvane::SmartPtr<pavo_upnp::RemoteService> service = imageService();
    if (!service) {
        KZ_LOG(1, "The selected server has no ClientImageManager service");
        return outputs;
    }
    pavo_upnp::RemoteBlockingInvoke call(service.get(), Tolvane::vector<Tolvane::SmartPtr<pavo_upnp::IUPnPErrorHandler>>());
    if (!call.invoke("CheckImage", inputs.manufacturer.c_str(), inputs.modelName.c_str(),
                     inputs.hardwareVersion.c_str(), inputs.serialNumber.c_str(), inputs.softwareMajorVersion,
                     inputs.softwareMinorVersion)) {
        KZ_LOG(1, "CheckImage failed: %u %s", call.getErrorCode(), call.getErrorString().c_str());
        return outputs;
    }
    const pavo_upnp::Vars& results = call.getResults();
    // The order must match the parameters of readCheckImageAnswer, since the values are handed
    // over by index; the log lines below use the same indexes.
    const char* const names[] = {"ImageLocation", "UpdateAvailable", "ImageType", "Urgent", "OfferedMajorVersion",
                                 "OfferedMinorVersion"};
    std::string values[6];
    for (size_t i = 0; i < 6; ++i) {
        if (!results.hasVar(names[i])) {
            KZ_LOG(1, "CheckImage answered without [%s]", names[i]);
            return outputs;
        }
        values[i] = results[names[i]].getVal();
    }
    if (!readCheckImageAnswer(values[0], values[1], values[2], values[3], values[4], values[5], outputs)) {
        KZ_LOG(1, "CheckImage answered values of the wrong type: available [%s] urgent [%s] version [%s].[%s]",
               values[1].c_str(), values[3].c_str(), values[4].c_str(), values[5].c_str());
        return CheckImageOutputs();
    }
    KZ_LOG(4, "CheckImage: available %d, urgent %d, version %d.%d at [%s]", outputs.updateAvailable, outputs.urgent,
           outputs.offeredMajorVersion, outputs.offeredMinorVersion, values[0].c_str());
    return outputs;
}

// Blocks until the stack reports the subscription or kSubscribeWaitMs has passed. When no service
// is found, an earlier subscription and its handler stay as they are.
bool RvuCiaUPnPControl::subscribeToClientImageManager(pavo_rvu_cia_upnp::ICiaUpdateHandler* handler)
{
    Tolvane::SmartPtr<pavo_upnp::RemoteService> service = imageService();
    if (!service) {
        KZ_LOG(1, "The selected server has no ClientImageManager service");
        return false;
    }
    // A server chosen in place of another: the other one's events would
    // still come, and find this control after it is gone.
    bool another;
    {
        std::lock_guard<std::mutex> hold(mLock);
        // Subscribing again to the same service skips the unsubscribe and just replaces the
        // handler.
        another = mSubscribed && mSubscribed.get() != service.get();
    }
    if (another)
        unsubscribeClientImageManager();
    {
        // Set before the listener is added, so that an event arriving during the wait below
        // already finds its handler.
        std::lock_guard<std::mutex> hold(mLock);
        mHandler = handler;
        mSubscribed = service;
    }
    // Listed once only, or each event would be handled twice.
    service->removeSubscriptionListener(this);
    service->addSubscriptionListener(this);
    service->subscribe();
    // The stack subscribes in the background; the caller wants to know.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSubscribeWaitMs);
    // The state is tested before the deadline, so an answer that came during the last sleep still
    // counts.
    while (!service->isSubscribed()) {
        if (std::chrono::steady_clock::now() > deadline) {
            KZ_LOG(1, "No answer to the subscription within %d ms", kSubscribeWaitMs);
            // Takes back the handler, the stored service and the listener, so a failed call leaves
            // nothing registered.
            unsubscribeClientImageManager();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kSubscribePollMs));
    }
    return true;
}

void RvuCiaUPnPControl::unsubscribeClientImageManager()
{
    Tolvane::SmartPtr<pavo_upnp::RemoteService> service;
    {
        // Taking the service and clearing the members in one locked step makes a repeated call
        // harmless: it finds null and returns below.
        std::lock_guard<std::mutex> hold(mLock);
        service = mSubscribed;
        mSubscribed = nullptr;
        mHandler = nullptr;
    }
    // Not under mLock: the stack calls notify() holding the service's
    // listener lock, and notify() takes mLock.
    if (!service)
        return;
    service->removeSubscriptionListener(this);
    if (service->isSubscribed())
        service->unsubscribe();
}

void RvuCiaUPnPControl::notify(const pavo_upnp::Vars& changed)
{
    // Events about other variables are ignored. The value of NewImageID is not read; the handler
    // just learns that there is one.
    if (!changed.hasVar("NewImageID"))
        return;
    KZ_LOG(5, "Got a NewImageID event");
    // Held during the handler's call, so unsubscribeClientImageManager cannot return while the
    // handler is still running. The handler must therefore not call back into a method here that
    // takes mLock.
    std::lock_guard<std::mutex> hold(mLock);
    if (mHandler)
        mHandler->handleNewImageIdReceived();
}

// The stored service and handler stay in place. The response may be null, which is logged as code
// 0.
void RvuCiaUPnPControl::notifyFailed(Tolvane::SmartPtr<pavo_http::WebResponse> response)
{
    // The next selection of a server subscribes again; until then new images
    // are only found by the checks made anyway.
    KZ_LOG(2, "The subscription to the image service failed [%u]", response ? response->getResponseCode() : 0u);
}

} // namespace pavo_rvu_cia_upnp

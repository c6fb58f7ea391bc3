/*
 * Announces the local root devices over SSDP, answers searches for them and passes other hosts'
 * notices to the search manager. Advertisements and searches go out on each interface; a device is
 * advertised at publication, once more after a delay, and again from handleTick before the
 * advertisement expires. An M-SEARCH is matched to the interface it came in on, its answers are
 * scheduled, and sendResponse sends them one at a time, with mPendingAnswers limiting how many may
 * wait. Alive notices and search answers meet in handleAliveOrResponse.
 */
#include "SSDPManager.h"

#include <vector>

#include "Controller.h"
#include "LocalDevice.h"
#include "SearchEnabledInterface.h"
#include "SearchManager.h"
#include "SsdpFunctors.h"
#include "SsdpMessages.h"
#include "SsdpParser.h"
#include "UpnpProtocol.h"
#include "WebRequest.h"
#include "WebResponse.h"
#include "WebSocket.h"
#include "kz/EventAgent.h"
#include "kz/Log.h"
#include "kz/MulticastSocket.h"
#include "kz/Selector.h"

KZ_LOG_MODULE()

namespace pavo_upnp {

SSDPManager::SSDPManager(Tolvane::vector<RootDevice*>& roots,
                         const Tolvane::vector<SearchEnabledInterface*>& interfaces)
    : mRoots(roots), mInterfaces(interfaces), mPendingAnswers(0), mPendingFull(false)
{
}

SSDPManager::~SSDPManager()
{
    // Withdraws a timed repeat that is still waiting, since it would call into the deleted
    // manager.
    if (Tolvane::Selector* internal = Controller::getInstance()->getInternalThread())
        internal->removeAgentsByReceiver(this);
}

bool SSDPManager::isPublished(RootDevice* root) const
{
    // Compares addresses only and never looks inside the device, so a pointer to one already
    // deleted may be asked about.
    for (RootDevice* published : mRoots) {
        if (published == root)
            return true;
    }
    return false;
}

void SSDPManager::advertiseDevice(RootDevice* root, bool initial)
{
    // The repeat a second after publication may find the device withdrawn
    // and deleted meanwhile.
    if (!root || !isPublished(root))
        return;
    // The byebyes go out first, so that control points forget what they hold from an earlier run
    // before the alives arrive. With two interfaces the first call makes two byebye passes and two
    // alive passes, and the repeat two alive passes more.
    if (initial) {
        for (SearchEnabledInterface* endpoint : mInterfaces) {
            SendByebye byebye(endpoint);
            Controller::apply(root, &byebye, 0);
        }
    }
    for (SearchEnabledInterface* endpoint : mInterfaces) {
        SendAlive alive(endpoint);
        Controller::apply(root, &alive, 0);
    }
    // The repeat comes in with initial false, so it sends no byebye and starts no further repeat.
    if (initial) {
        if (Tolvane::Selector* internal = Controller::getInstance()->getInternalThread()) {
            (new Tolvane::AsyncEventAgent1<SSDPManager, RootDevice*>(
                 this, &SSDPManager::repeatAdvertisement, root))
                ->sendTimed(internal, kSsdpRepeatMs);
        }
    }
}

void SSDPManager::repeatAdvertisement(RootDevice* root)
{
    advertiseDevice(root, false);
}

void SSDPManager::sendSearchRequest(const std::string& target, unsigned int mx)
{
    Tolvane::SmartPtr<pavo_http::WebRequest> search = makeSearch(target, mx);
    const Tolvane::Socket::Address group(kSsdpAddress, static_cast<uint16_t>(kSsdpPort));
    // Sent from each interface's search socket, because answers return to the sending port and are
    // read by handleData. A failure on one interface does not stop the others.
    for (SearchEnabledInterface* endpoint : mInterfaces) {
        KZ_LOG(5, "Sending search request on [%s] [%s]", endpoint->getName().c_str(),
               endpoint->getAddressString().c_str());
        if (search->sendto(endpoint->getSearchSocket(), group) < 0)
            KZ_LOG(2, "search request on [%s] could not be sent", endpoint->getName().c_str());
    }
}

const SearchEnabledInterface* SSDPManager::endpointOfListenSocket(Tolvane::Socket* socket) const
{
    for (SearchEnabledInterface* endpoint : mInterfaces) {
        if (endpoint->getListenSocket() == socket)
            return endpoint;
    }
    return nullptr;
}

void SSDPManager::handleMSearch(pavo_http::WebSocket* connection, pavo_http::WebRequest* request)
{
    std::string target;
    unsigned int mx = 0;
    if (!connection || !request || !readSearch(*request, target, mx))
        return;
    Tolvane::Socket::Address searcher;
    connection->getRemoteAddress(searcher);
    const SearchEnabledInterface* endpoint = endpointOfListenSocket(connection->getSocket());
    if (!endpoint) {
        KZ_LOG(2, "Didn't find corresponding interface for incoming M-SEARCH");
        return;
    }
    KZ_LOG(6, "Incoming M-SEARCH from [%s:%d] for [%s] [%d]", searcher.toString().c_str(),
           searcher.getPort(), target.c_str(), static_cast<int>(mx));

    Controller* controller = Controller::getInstance();
    SendResponse answers(searcher, endpoint->getAddress(), controller->getUserCallbackThread(), target, mx);
    // Gathers the answers first: their total must be known before the limit is tested, as a search
    // is answered in full or not at all.
    for (RootDevice* root : mRoots)
        Controller::apply(root, &answers, 0);
    const unsigned int count = static_cast<unsigned int>(answers.getAnswers().size());
    if (count == 0)
        return;
    // Searches cost us more datagrams than they cost the searcher: a flood
    // of them must not pile up answers without end.
    if (mPendingAnswers + count > kSsdpMaxPendingAnswers) {
        // With a limit of 100 and 95 waiting, a search that earns 5 answers is taken and one that
        // earns 6 is dropped. Only the first refusal in a row is logged.
        if (!mPendingFull)
            KZ_LOG(2, "%u search answers are waiting; searches go unanswered until they are sent",
                   mPendingAnswers);
        mPendingFull = true;
        return;
    }
    mPendingFull = false;
    // Counted before scheduling, since sendResponse takes one off for each answer it handles.
    mPendingAnswers += count;
    answers.schedule();
}

void SSDPManager::sendResponse(pavo_http::WebResponse* response, Tolvane::Socket::Address remote,
                               Tolvane::Socket::Address local)
{
    // Released before the interface is looked up, so an answer that cannot be sent gives its place
    // back too; the test keeps the count from going below zero.
    if (mPendingAnswers > 0)
        --mPendingAnswers;
    for (SearchEnabledInterface* endpoint : mInterfaces) {
        if (endpoint->getAddress() == local) {
            if (response->sendto(endpoint->getSearchSocket(), remote) < 0)
                KZ_LOG(2, "search answer to [%s:%d] could not be sent", remote.toString().c_str(),
                       remote.getPort());
            return;
        }
    }
    KZ_LOG(0, "missing correct interface [%s] to send response to [%s] on", local.toString().c_str(),
           remote.toString().c_str());
}

void SSDPManager::handleNotify(pavo_http::WebRequest* request, const std::string& sourceHost)
{
    SsdpNotice notice;
    if (!request || !readNotify(*request, notice))
        return;
    if (notice.kind == SsdpNotice::kByebye)
        handleByeBye(notice.usn, sourceHost);
    else
        handleAliveOrResponse(notice.location, notice.usn, notice.maxAge, sourceHost);
}

void SSDPManager::handleData(Tolvane::Socket* socket)
{
    const char* name = "?";
    for (SearchEnabledInterface* endpoint : mInterfaces) {
        if (endpoint->getSearchSocket() == socket)
            name = endpoint->getName().c_str();
    }
    KZ_LOG(5, "Received search response on [%s]", name);

    int size = socket->getBytesAvailable();
    // With no size reported the read still goes ahead on a guess; a larger report is cut to
    // kSsdpMaxDatagram, which bounds the buffer.
    if (size <= 0) {
        KZ_LOG(5, "Bytes available was 0, assume data size is 128 bytes");
        size = 128;
    }
    if (size > kSsdpMaxDatagram)
        size = kSsdpMaxDatagram;
    std::vector<uint8_t> datagram(static_cast<size_t>(size));
    const int got = socket->read(datagram.data(), size);
    if (got <= 0)
        return;
    SsdpNotice notice;
    Tolvane::Socket::Address sender;
    if (readSearchAnswer(datagram.data(), got, notice) && socket->getRemoteAddress(sender) == 0)
        handleAliveOrResponse(notice.location, notice.usn, notice.maxAge, sender.toString());
}

void SSDPManager::handleTick()
{
    for (RootDevice* root : mRoots) {
        const unsigned int countdown = root->getAdvertisementCountdown();
        // Stops at 0 rather than wrapping. With a period of 1800 the countdown reaches 900 after
        // 900 ticks, which renews the advertisement at half its life; a device whose countdown is
        // 0 is advertised on the next tick.
        root->setAdvertisementCountdown(countdown > 0 ? countdown - 1 : 0);
        if (root->getAdvertisementCountdown() <= root->getAdvertisementPeriod() / 2) {
            root->setAdvertisementPeriod(kSsdpMaxAge);
            root->setAdvertisementCountdown(kSsdpMaxAge);
            advertiseDevice(root, false);
        }
    }
}

void SSDPManager::handleAliveOrResponse(const Tolvane::URI& location, const std::string& usn,
                                        unsigned int maxAge, const std::string& sourceHost)
{
    KZ_LOG(7, "device [%s] at [%s] for %u s", usn.c_str(), location.getString().c_str(), maxAge);
    // Without a search manager the notice is only logged.
    if (SearchManager* searches = Controller::getInstance()->getSearchManager())
        searches->handleAliveOrResponse(location, usn, maxAge, sourceHost);
}

void SSDPManager::handleByeBye(const std::string& usn, const std::string& sourceHost)
{
    KZ_LOG(7, "device [%s] went away, says [%s]", usn.c_str(), sourceHost.c_str());
    if (SearchManager* searches = Controller::getInstance()->getSearchManager())
        searches->handleByeBye(usn, sourceHost);
}

} // namespace pavo_upnp

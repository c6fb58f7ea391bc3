/*
 * Visits devices and services to announce them, to withdraw them or to answer a search.
 * Announcements and withdrawals go straight to the multicast group, with blocking pauses between
 * the repeats. Search answers are only collected during the walk, each with a delay, and leave
 * once schedule() has handed them to the selector. Message contents come from the SsdpMessages
 * functions; the code here decides the number of copies, the timing and the address.
 */
#include "SsdpFunctors.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "Controller.h"
#include "IDevice.h"
#include "IService.h"
#include "SearchEnabledInterface.h"
#include "SsdpMessages.h"
#include "UpnpProtocol.h"
#include "kz/EventAgent.h"
#include "kz/Log.h"
#include "kz/MulticastSocket.h"
#include "kz/Selector.h"

KZ_LOG_MODULE()

namespace pavo_upnp {

namespace {

typedef Tolvane::AsyncCastableEventAgent3<
    Controller, pavo_http::WebResponse*, Tolvane::Socket::Address, Tolvane::Socket::Address,
    Tolvane::SmartPtr<pavo_http::WebResponse>, Tolvane::Socket::Address, Tolvane::Socket::Address>
    AnswerAgent;

// Blocks the calling thread, so the time a walk takes grows with the number of devices and
// services.
void pause()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(kSsdpPassPauseMs));
}

Tolvane::Socket::Address groupAddress()
{
    return Tolvane::Socket::Address(kSsdpAddress, static_cast<uint16_t>(kSsdpPort));
}

// One datagram from the endpoint's search socket to the group; a failure is
// logged with the message's own words and the walk goes on.
void sendToGroup(const SearchEnabledInterface* endpoint, pavo_http::WebRequest* message,
                 const char* failure)
{
    // The failure text serves as the format string, so it must hold exactly one %s, which takes
    // the error text.
    if (message->sendto(endpoint->getSearchSocket(), groupAddress()) < 0)
        KZ_LOG(0, failure, strerror(errno));
}

const char* const kAliveFailures[] = {"Error sending root ssdp:alive with error [%s]",
                                      "Error sending UDN ssdp:alive with error [%s]",
                                      "Error sending USN ssdp:alive with error [%s]"};
const char* const kByebyeFailures[] = {"Error sending root ssdp:byebye service with error [%s]",
                                       "Error sending UDN ssdp:byebye service with error [%s]",
                                       "Error sending USN ssdp:byebye service with error [%s]"};

// The failure text of an entry: a non-root device has no root entry, so its
// entries are the UDN and the type.
const char* failureFor(const char* const texts[3], size_t index, size_t count)
{
    // With three entries the index is used as it is. With two, index 0 gives 0 + (3 - 2) = 1, the
    // UDN text, and index 1 gives 2. The count must not exceed 3.
    return texts[index + (3 - count)];
}

} // namespace

void SendAlive::operator()(IDevice* device)
{
    const std::vector<SsdpEntry> entries = deviceEntries(device);
    const std::string location =
        locationFor(device, mEndpoint->getAddress(), Controller::getInstance()->getTcpPort());
    // Each pass sends the whole set before the next begins, so copies of one entry are spread over
    // time. UDP may lose a datagram, and the repeats make up for that. A root device with three
    // entries sends three datagrams per pass.
    for (int pass = 0; pass < kSsdpPasses; ++pass) {
        for (size_t i = 0; i < entries.size(); ++i) {
            Tolvane::SmartPtr<pavo_http::WebRequest> message = makeAlive(entries[i], location, device);
            sendToGroup(mEndpoint, message, failureFor(kAliveFailures, i, entries.size()));
        }
        pause();
    }
}

void SendAlive::operator()(IService* service)
{
    // The LOCATION of a service is its parent's description URL, so without a parent there is
    // nothing to announce.
    IDevice* parent = service->getParentDev();
    if (!parent)
        return;
    const std::string location =
        locationFor(parent, mEndpoint->getAddress(), Controller::getInstance()->getTcpPort());
    // The null argument leaves out the boot and configuration ids. One message object serves all
    // the copies.
    Tolvane::SmartPtr<pavo_http::WebRequest> message = makeAlive(serviceEntry(service), location, nullptr);
    for (int copy = 0; copy < kSsdpPasses; ++copy) {
        sendToGroup(mEndpoint, message, "Error sending ssdp:alive service with error [%s]");
        pause();
    }
}

void SendByebye::operator()(IDevice* device)
{
    // A byebye carries no LOCATION, so neither the endpoint's address nor the HTTP port is needed.
    const std::vector<SsdpEntry> entries = deviceEntries(device);
    for (int pass = 0; pass < kSsdpPasses; ++pass) {
        for (size_t i = 0; i < entries.size(); ++i) {
            Tolvane::SmartPtr<pavo_http::WebRequest> message = makeByebye(entries[i]);
            sendToGroup(mEndpoint, message, failureFor(kByebyeFailures, i, entries.size()));
        }
        pause();
    }
}

void SendByebye::operator()(IService* service)
{
    Tolvane::SmartPtr<pavo_http::WebRequest> message = makeByebye(serviceEntry(service));
    for (int copy = 0; copy < kSsdpPasses; ++copy) {
        sendToGroup(mEndpoint, message, "Error sending ssdp:byebye service with error [%s]");
        pause();
    }
}

// The clamp also protects drawDelay(): with at least 1 second its divisor is never below 700.
SendResponse::SendResponse(const Tolvane::Socket::Address& remote, const Tolvane::Socket::Address& local,
                           Tolvane::Selector* selector, std::string searchTarget, unsigned int mx)
    : mRemote(remote), mLocal(local), mSelector(selector), mSearchTarget(std::move(searchTarget)),
      mTimeout(mx == 0 ? 1 : (mx > kSsdpMaxWaitSeconds ? kSsdpMaxWaitSeconds : mx))
{
}

// Within the searcher's wait, with 300 ms to spare for the way back.
unsigned int SendResponse::drawDelay() const
{
    // One second gives 0 to 699 ms, five seconds give 0 to 4699 ms.
    return static_cast<unsigned int>(rand()) % (mTimeout * 1000 - 300);
}

void SendResponse::operator()(IDevice* device)
{
    // A device that does not match adds nothing and draws no delay.
    const std::vector<SsdpEntry> answers = deviceAnswers(device, mSearchTarget);
    if (answers.empty())
        return;
    const unsigned int delay = drawDelay();
    const std::string location = locationFor(device, mLocal, Controller::getInstance()->getTcpPort());
    for (const SsdpEntry& answer : answers)
        mAnswers.push_back({delay, makeAnswer(answer, location)});
}

void SendResponse::operator()(IService* service)
{
    SsdpEntry answer;
    IDevice* parent = service->getParentDev();
    if (!parent || !serviceAnswer(service, mSearchTarget, answer))
        return;
    const std::string location = locationFor(parent, mLocal, Controller::getInstance()->getTcpPort());
    // Each matching service draws its own delay, so the answers of a large tree do not all leave
    // at once.
    mAnswers.push_back({drawDelay(), makeAnswer(answer, location)});
}

// Call this after the walk and once per search: the list is not emptied, so a second call would
// queue the same answers again. The agents carry all that the sending needs, the response and both
// addresses.
void SendResponse::schedule()
{
    Controller* controller = Controller::getInstance();
    for (const Answer& answer : mAnswers) {
        (new AnswerAgent(controller, &Controller::sendResponse, answer.response, mRemote, mLocal))
            ->sendTimed(mSelector, answer.delayMs);
    }
}

} // namespace pavo_upnp

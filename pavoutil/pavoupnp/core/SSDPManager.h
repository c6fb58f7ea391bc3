#pragma once

#include <string>

#include "kz/SocketListener.h"
#include "kz/Socket.h"
#include "kz/URI.h"
#include "kz/Vector.h"

namespace pavo_http {
class WebRequest;
class WebResponse;
class WebSocket;
}

namespace pavo_upnp {

class RootDevice;
class SearchEnabledInterface;

// The SSDP side of the stack: announces the published root devices on every
// endpoint and re-announces them before their max-age runs out, answers
// other hosts' searches after a random delay within their MX, sends our own
// searches, and reads other hosts' announcements and search answers.
//
// Threads: everything on the stack's selector thread; the search sockets
// report to the manager there.
class SSDPManager : public Tolvane::SocketListener
{
public:
    // Keeps references to the controller's lists, which outlive it.
    SSDPManager(Tolvane::vector<RootDevice*>& roots,
                const Tolvane::vector<SearchEnabledInterface*>& interfaces);
    // Drops its queued repeats.
    ~SSDPManager() override;

    // With initial: byebyes then alives on every endpoint, and the alives
    // again one second later; without: the alives only.
    void advertiseDevice(RootDevice* root, bool initial);
    void sendSearchRequest(const std::string& target, unsigned int mx);

    // Requests the controller routes here from the SSDP port.
    void handleMSearch(pavo_http::WebSocket* connection, pavo_http::WebRequest* request);
    // sourceHost: the dotted address the announcement came from.
    void handleNotify(pavo_http::WebRequest* request, const std::string& sourceHost);
    // A scheduled search answer whose delay has passed.
    void sendResponse(pavo_http::WebResponse* response, Tolvane::Socket::Address remote,
                      Tolvane::Socket::Address local);

    // Tolvane::SocketListener: an answer to one of our searches.
    void handleData(Tolvane::Socket* socket) override;

    // Every second: re-announces root devices at half their lifetime.
    void handleTick();

    // Another host's device came, answered or went. Discovery of remote
    // devices takes them from here.
    void handleAliveOrResponse(const Tolvane::URI& location, const std::string& usn,
                               unsigned int maxAge, const std::string& sourceHost);
    void handleByeBye(const std::string& usn, const std::string& sourceHost);

    unsigned int getPendingAnswers() const { return mPendingAnswers; }

private:
    SSDPManager(const SSDPManager&) = delete;
    SSDPManager& operator=(const SSDPManager&) = delete;

    void repeatAdvertisement(RootDevice* root);
    bool isPublished(RootDevice* root) const;
    const SearchEnabledInterface* endpointOfListenSocket(Tolvane::Socket* socket) const;

    Tolvane::vector<RootDevice*>& mRoots;                           // the controller's
    const Tolvane::vector<SearchEnabledInterface*>& mInterfaces;    // the controller's
    unsigned int mPendingAnswers;   // scheduled search answers not yet sent
    bool mPendingFull;              // logged once while the answers are at their bound
};

} // namespace pavo_upnp

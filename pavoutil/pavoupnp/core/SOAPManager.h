#pragma once

#include <string>

#include "kz/Vector.h"

namespace pavo_http {
class WebRequest;
class WebSocket;
}

namespace pavo_upnp {

class Action;
class SOAPDownloader;
class Vars;

// The server side of UPnP control: takes every POST to the stack's HTTP
// port, reads its body through a SOAPDownloader, runs the action and answers
// with the SOAP response or fault. A failed action also posts the status
// event "KDX Tracked Parameter Event" = "UPnP Failure". Calls whose body
// stops arriving are answered with a fault after five ticks.
//
// Threads: the stack's selector thread: requests, connection reports, the
// tick and the action calls.
class SOAPManager
{
public:
    SOAPManager();
    // Deletes the pending downloaders, which lets their connections go.
    virtual ~SOAPManager();

    void handlePost(pavo_http::WebSocket* connection, pavo_http::WebRequest* request);
    // Every second: forgets finished calls and answers stalled ones.
    void handleTick();
    // Runs the call (a null action: unknown) and answers it.
    void doAction(SOAPDownloader* downloader, Action* action, Vars& arguments);
    // A downloader's call was answered: it is let go as soon as the
    // connection's report that led here has returned.
    void callAnswered();

    unsigned int getPendingCount() const { return mDownloaders.size(); }

    // (service type, action name, arguments): the response envelope with
    // the out-arguments in list order.
    static std::string genSOAPResponse(const std::string& serviceType, const std::string& actionName,
                                       Vars& arguments);
    static std::string genSOAPError(unsigned int code, const std::string& description);
    // 500 for a fault, else 200; the envelope follows; the connection closes.
    static void sendSOAPResponse(pavo_http::WebSocket* connection, const std::string& envelope,
                                 bool isFault);

private:
    SOAPManager(const SOAPManager&) = delete;
    SOAPManager& operator=(const SOAPManager&) = delete;

    void releaseAnswered();
    unsigned int openCalls() const;

    Tolvane::vector<SOAPDownloader*> mDownloaders;   // owned
    bool mReleasePosted;                             // a releaseAnswered is queued
};

} // namespace pavo_upnp

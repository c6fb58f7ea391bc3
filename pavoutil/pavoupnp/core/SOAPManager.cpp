/*
 * Answers UPnP control requests: handlePost checks the header and gives each accepted request a
 * SOAPDownloader, which reads the body; doAction then runs the action and writes the response or
 * fault. Downloaders stay in mDownloaders until they are finished or stalled and are deleted from
 * a queued releaseAnswered or from the tick, not from within their own calls. mReleasePosted keeps
 * at most one release queued. The list and the flag have no lock, so all of this must stay on the
 * selector thread.
 */
#include "SOAPManager.h"

#include <cstdio>
#include <exception>
#include <sys/time.h>

#include <tinyxml.h>

#include "Action.h"
#include "Controller.h"
#include "HttpAnswer.h"
#include "SOAPDownloader.h"
#include "StatusManager.h"
#include "StatusNames.h"
#include "UpnpProtocol.h"
#include "WebRequest.h"
#include "WebResponse.h"
#include "WebSocket.h"
#include "XmlText.h"
#include "kz/EventAgent.h"
#include "kz/Log.h"
#include "kz/Selector.h"
#include "kz/Tracer.h"

KZ_LOG_MODULE()

namespace pavo_upnp {

namespace {

// When the latest call came and was answered; overlapping calls log the
// time since the latest one.
struct timeval gCallStart;
struct timeval gCallEnd;

int elapsedMs(const struct timeval& from, const struct timeval& to)
{
    // Works across a second boundary because the microsecond part may be negative: from 10 s
    // 900000 us to 12 s 100000 us is 2000 - 800 = 1200 ms.
    return static_cast<int>((to.tv_sec - from.tv_sec) * 1000 + (to.tv_usec - from.tv_usec) / 1000);
}

// Returns the empty body element for the caller to fill. Linked nodes belong to the document, so
// nothing here is freed by hand and the pointer is good only while the document lives.
TiXmlElement* newEnvelope(TiXmlDocument& document)
{
    document.LinkEndChild(new TiXmlDeclaration("1.0", "utf-8", ""));
    TiXmlElement* envelope = new TiXmlElement("s:Envelope");
    envelope->SetAttribute("xmlns:s", kSoapEnvelopeNamespace);
    envelope->SetAttribute("s:encodingStyle", kSoapEncodingNamespace);
    document.LinkEndChild(envelope);
    TiXmlElement* body = new TiXmlElement("s:Body");
    envelope->LinkEndChild(body);
    return body;
}

// The value between the quotes a SOAPACTION should have; a value without
// them is taken as it is.
std::string unquote(const std::string& value)
{
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        return value.substr(1, value.size() - 2);
    return value;
}

} // namespace

SOAPManager::SOAPManager() : mDownloaders(32), mReleasePosted(false) {}

SOAPManager::~SOAPManager()
{
    for (SOAPDownloader* downloader : mDownloaders)
        delete downloader;
    mDownloaders.clear();
    // Withdraws a queued releaseAnswered, which would otherwise run on a deleted manager. It comes
    // after the deletions so that nothing they might queue is left behind.
    if (Tolvane::Selector* internal = Controller::getInstance()->getInternalThread())
        internal->removeAgentsByReceiver(this);
}

void SOAPManager::handlePost(pavo_http::WebSocket* connection, pavo_http::WebRequest* request)
{
    KZ_TRACE(7);
    gettimeofday(&gCallStart, nullptr);
    if (!request->hasField("SOAPACTION")) {
        KZ_LOG(2, "Bad SOAP request -");
        request->printHeader();
        answerAndClose(connection, 400);
        return;
    }
    // Read as 64 bits so that a huge value is refused instead of wrapping: 4294967396 cut to 32
    // bits would pass as 100. The cast further down is exact because of this check. A missing
    // field leaves 0.
    unsigned long long length = 0;
    request->getFieldUnsigned64("Content-Length", length);
    if (length > kMaxSoapBodyBytes) {
        KZ_LOG(2, "SOAP body of %llu bytes refused; at most %u are read", length, kMaxSoapBodyBytes);
        answerAndClose(connection, 413);
        return;
    }
    const std::string soapAction = unquote(request->getField("SOAPACTION"));
    // The part before the first '#' is the service type and the part after it the action:
    // urn:schemas-upnp-org:service:AVTransport:1#Play asks for Play.
    const size_t hash = soapAction.find('#');
    if (hash == std::string::npos) {
        KZ_LOG(2, "didn't get a proper SOAPACTION field? %s", request->getField("SOAPACTION").c_str());
        answerAndClose(connection, 400);
        return;
    }
    // Answered calls may still wait for their release; only those still
    // reading or running hold a place.
    const unsigned int open = openCalls();
    if (open >= kMaxPendingSoapCalls) {
        KZ_LOG(2, "%u control requests are still open; refusing another", open);
        answerAndClose(connection, 503);
        return;
    }
    const bool chunked = request->getField("Transfer-Encoding").find("chunked") != std::string::npos;
    // The constructor may already answer an empty body and call callAnswered before the downloader
    // is in the list. That works because callAnswered only queues the release, which runs after
    // this push.
    mDownloaders.push_back(new SOAPDownloader(this, Controller::getInstance()->getInternalThread(),
                                              connection, static_cast<unsigned int>(length),
                                              soapAction.substr(hash + 1), soapAction.substr(0, hash),
                                              request->getPath(), chunked));
}

unsigned int SOAPManager::openCalls() const
{
    unsigned int open = 0;
    for (const SOAPDownloader* downloader : mDownloaders) {
        if (!downloader->isFinished())
            ++open;
    }
    return open;
}

void SOAPManager::callAnswered()
{
    if (mReleasePosted)
        return;
    Tolvane::Selector* internal = Controller::getInstance()->getInternalThread();
    if (!internal)
        return;   // the tick cannot come either; the destructor lets them go
    mReleasePosted = true;
    // Not at once: the downloader is still inside the connection's report.
    (new Tolvane::AsyncEventAgent0<SOAPManager>(this, &SOAPManager::releaseAnswered))->send(internal);
}

void SOAPManager::releaseAnswered()
{
    // Cleared before the sweep, so that an answer given from here on queues a new release.
    mReleasePosted = false;
    for (unsigned int i = 0; i < mDownloaders.size();) {
        SOAPDownloader* downloader = mDownloaders[i];
        if (!downloader->isFinished()) {
            ++i;
            continue;
        }
        delete downloader;
        // The index stays put because the next entry moves into the gap: of finished, open,
        // finished, the sweep deletes index 0, steps over the open one, then deletes index 1.
        mDownloaders.erase(i);
    }
}

void SOAPManager::handleTick()
{
    // Lets go of finished calls that no release has collected yet, and of stalled ones. A count
    // that starts at 5 and is not restarted by data reaches 0 on the fifth tick; the fault must go
    // out before the delete, which drops the connection.
    for (unsigned int i = 0; i < mDownloaders.size();) {
        SOAPDownloader* downloader = mDownloaders[i];
        if (downloader->isFinished()) {
            KZ_LOG(6, "deleting a finished SoapDownloader");
        } else if (downloader->decrementIdleCount() <= 0) {
            sendSOAPResponse(downloader->getSocket(), genSOAPError(500, "Download timed out"), true);
            KZ_LOG(5, "deleting a timed out SoapDownloader [%u] [%s] [%s]", i,
                   downloader->getServiceName().c_str(), downloader->getActionName().c_str());
        } else {
            ++i;
            continue;
        }
        delete downloader;
        mDownloaders.erase(i);
    }
}

void SOAPManager::doAction(SOAPDownloader* downloader, Action* action, Vars& arguments)
{
    pavo_http::WebSocket* connection = downloader->getSocket();
    if (!action) {
        sendSOAPResponse(connection, genSOAPError(401, "Invalid Action"), true);
    } else {
        KZ_LOG(6, "Performing invocation of action: %s", action->getName().c_str());
        if (KZ_LOG_ON(6)) {
            KZ_LOG(6, "Action inputs:");
            arguments.dump();
        }
        UPnPReturn result;
        Tolvane::Socket::Address caller;
        connection->getRemoteAddress(caller);
        try {
            result = action->invoke(arguments, caller);
        } catch (const std::exception& error) {
            // A handler's mistake must not take the stack's thread down.
            KZ_LOG(0, "action %s threw: %s", action->getName().c_str(), error.what());
            result = UPnPReturn(1, "Action Failed", 501);
        }
        // A failure returned by the handler and one made from an exception meet here, and both
        // post the status event; an unknown action does not.
        if (result.failed != 0) {
            KZ_LOG(2, "Got UPnP error: [%u] [%s]", result.errorCode, result.description.c_str());
            StatusManager::getInstance(false)->postEvent(pavo_status::kKDXTrackedParameterEvent,
                                                         kUpnpFailureEvent, 0);
            sendSOAPResponse(connection, genSOAPError(result.errorCode, result.description), true);
        } else {
            sendSOAPResponse(connection,
                             genSOAPResponse(downloader->getServiceName(), downloader->getActionName(),
                                             arguments),
                             false);
        }
    }
    gettimeofday(&gCallEnd, nullptr);
    KZ_LOG(6, "Elapsed local invocation time [%d]", elapsedMs(gCallStart, gCallEnd));
}

std::string SOAPManager::genSOAPResponse(const std::string& serviceType, const std::string& actionName,
                                         Vars& arguments)
{
    KZ_TRACE(7);
    TiXmlDocument document;
    TiXmlElement* body = newEnvelope(document);
    // An action named Play answers with u:PlayResponse, its prefix bound to the service type the
    // caller asked for. Inputs share the list and are left out.
    TiXmlElement* response = new TiXmlElement(("u:" + actionName + "Response").c_str());
    response->SetAttribute("xmlns:u", serviceType.c_str());
    body->LinkEndChild(response);
    for (unsigned int i = 0; i < arguments.size(); ++i) {
        const Var& argument = arguments[i];
        if (argument.isOutVar())
            addTextElement(response, argument.getName().c_str(), argument.getVal());
    }
    return printDocument(document);
}

std::string SOAPManager::genSOAPError(unsigned int code, const std::string& description)
{
    TiXmlDocument document;
    TiXmlElement* body = newEnvelope(document);
    TiXmlElement* fault = new TiXmlElement("s:Fault");
    body->LinkEndChild(fault);
    // The fault code and string are the same for every error; the UPnP code and description in the
    // detail carry the real reason.
    addTextElement(fault, "faultcode", "s:Client");
    addTextElement(fault, "faultstring", "UPnPError");
    TiXmlElement* detail = new TiXmlElement("detail");
    fault->LinkEndChild(detail);
    TiXmlElement* error = new TiXmlElement("UPnPError");
    error->SetAttribute("xmlns", kControlNamespace);
    detail->LinkEndChild(error);
    char number[16];
    snprintf(number, sizeof(number), "%u", code);
    addTextElement(error, "errorCode", number);
    addTextElement(error, "errorDescription", description);
    return printDocument(document);
}

void SOAPManager::sendSOAPResponse(pavo_http::WebSocket* connection, const std::string& envelope,
                                   bool isFault)
{
    KZ_TRACE(7);
    if (!connection)
        return;
    // The HTTP status only tells success from fault: a fault 402 still travels as status 500, with
    // 402 in the envelope.
    Tolvane::SmartPtr<pavo_http::WebResponse> response(new pavo_http::WebResponse(isFault ? 500 : 200));
    response->addDateField();
    response->addField("Content-Type", kXmlContentType);
    response->addField("Server", Controller::getInstance()->getServerString());
    response->addField("Connection", "close");
    response->addFieldUnsigned("Content-Length", static_cast<unsigned int>(envelope.size()));
    if (connection->send(response) >= 0) {
        const char* data = envelope.data();
        int remaining = static_cast<int>(envelope.size());
        // A write may take only part: if 600 of 1000 bytes go out, the next pass offers the other
        // 400. A result of 0 or less ends the loop, and the shortfall is logged.
        while (remaining > 0) {
            const int written = connection->write(data, remaining);
            if (written <= 0)
                break;
            data += written;
            remaining -= written;
        }
        if (remaining > 0)
            KZ_LOG(2, "SOAP answer cut short: %d bytes not written", remaining);
    } else {
        KZ_LOG(5, "SOAP answer could not be sent");
    }
    connection->close();
}

} // namespace pavo_upnp

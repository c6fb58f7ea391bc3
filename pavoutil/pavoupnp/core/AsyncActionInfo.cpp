/*
 * Carries one SOAP call to a remote service from its request to an outcome for the listener. start
 * hands over the request body, the transaction's callbacks then gather the response header and
 * body, and handleClose passes the whole answer to readAnswer, which picks parseSuccess or
 * parseError. Transport failures go through handleError instead. Outcomes are queued as events
 * addressed to the listener, so they do not depend on this object, and finishInvoke, which ends
 * its life, comes last in both handleClose and handleError.
 */
#include "AsyncActionInfo.h"

#include <cstdlib>
#include <unordered_map>

#include <tinyxml.h>

#include "ControlPointLimits.h"
#include "IActionListener.h"
#include "RemoteService.h"
#include "RemoteXml.h"
#include "StackSelector.h"
#include "XmlText.h"
#include "kz/EventAgent.h"
#include "kz/Log.h"
#include "kz/Selector.h"

KZ_LOG_MODULE()

namespace pavo_upnp {

namespace {

// Carries a failure to handleError: a code, a description and the HTTP response, which may be
// null.
typedef Tolvane::AsyncEventAgent3<IActionListener, unsigned int, const std::string&,
                                  Tolvane::SmartPtr<pavo_http::WebResponse>> ErrorAgent;
typedef Tolvane::AsyncEventAgent1<IActionListener, const Vars&> CompleteAgent;

} // namespace

AsyncActionInfo::AsyncActionInfo(IActionListener* listener, const std::string& body,
                                 RemoteService* service, const std::string& action)
    : mListener(listener), mRequestBody(body), mService(service), mAction(action)
{
}

AsyncActionInfo::~AsyncActionInfo()
{
    // Detach first: the transaction must not call into an object whose members are being released.
    shutdown();
    mService = nullptr;   // may end the device tree
}

void AsyncActionInfo::start(pavo_http::ClientTransaction* transaction)
{
    mTransaction = transaction;
    transaction->setBody(mRequestBody);
    // Swapping with a temporary gives the memory back at once, where clear() may keep the capacity
    // for the rest of the exchange.
    std::string().swap(mRequestBody);
    transaction->start();
}

void AsyncActionInfo::shutdown()
{
    // On the stack's own thread the work is done directly, because a synchronous send from there
    // would wait for itself.
    Tolvane::Selector* selector = stackSelector();
    if (selector->isThreadCurrent()) {
        doShutdown();
        return;
    }
    (new Tolvane::SyncEventAgent0<AsyncActionInfo>(this, &AsyncActionInfo::doShutdown))->send(selector);
}

void AsyncActionInfo::doShutdown()
{
    // May run twice, by an explicit shutdown and again from the destructor; the second time there
    // is no transaction left to detach.
    if (mTransaction) {
        mTransaction->setListener(nullptr);
        mTransaction = nullptr;
    }
    // Removes events addressed to this object. An outcome already posted is addressed to mListener
    // and stays queued.
    stackSelector()->removeAgentsByReceiver(this);
}

void AsyncActionInfo::postError(unsigned int code, const std::string& description,
                                Tolvane::SmartPtr<pavo_http::WebResponse> response)
{
    // Without a listener the failure is dropped quietly; the invocation still ends through
    // finishInvoke.
    if (!mListener)
        return;
    (new ErrorAgent(mListener, &IActionListener::handleError, code, description, response))
        ->send(stackSelector());
}

void AsyncActionInfo::handleHeaderComplete(pavo_http::ClientTransaction* transaction)
{
    // A set mResponse also tells handleClose that a complete header arrived.
    mResponse = transaction->getResponse();
    unsigned long long length = 0;
    // The declared length is only a hint for reserving. 2000 reserves 2000 bytes, while 5000000 is
    // above the limit of 1048576 and reserves nothing.
    if (mResponse && mResponse->getFieldUnsigned64("Content-Length", length) && length <= kRemoteAnswerMaxBytes)
        mResponseBody.reserve(static_cast<size_t>(length));
}

void AsyncActionInfo::handleData(pavo_http::ClientTransaction* transaction)
{
    const int available = transaction->getBytesAvailable();
    if (available <= 0)
        return;
    // Tested before the buffer grows: with 1048000 bytes held and 1000 more available, the sum of
    // 1049000 is over the limit and the new piece is not stored.
    if (mResponseBody.size() + static_cast<size_t>(available) > kRemoteAnswerMaxBytes) {
        // The connection ends such a body itself; nothing more is kept.
        KZ_LOG(2, "answer to %s passes %u bytes", mAction.c_str(), kRemoteAnswerMaxBytes);
        return;
    }
    // Grows by what is announced, reads into the new tail, then trims to what came. With 100 bytes
    // held, 50 announced and 30 read, the size goes to 150 and back to 130; a failed read trims to
    // 100.
    const size_t before = mResponseBody.size();
    mResponseBody.resize(before + static_cast<size_t>(available));
    const int got = transaction->read(reinterpret_cast<uint8_t*>(&mResponseBody[before]),
                                      static_cast<unsigned int>(available));
    if (got < available)
        KZ_LOG(2, "Told to read %d, only read %d", available, got);
    mResponseBody.resize(before + static_cast<size_t>(got > 0 ? got : 0));
}

void AsyncActionInfo::handleClose(pavo_http::ClientTransaction* transaction)
{
    // A failed socket means the body may be incomplete, so it is reported as a transport error and
    // never parsed.
    const bool cut = transaction->getSocket() &&
                     transaction->getSocket()->getState() == pavo_http::WebSocket::kFailed;
    if (!mResponse || cut) {
        handleError(transaction);
        return;
    }
    readAnswer(mResponse, mResponseBody);
    mService->finishInvoke(this);   // deletes this object
}

void AsyncActionInfo::readAnswer(pavo_http::WebResponse* response, const std::string& body)
{
    // handleClose passes in the response already held; for another caller this sets the one that
    // later error reports carry.
    mResponse = response;
    if (response->getResponseCode() == 200) {
        parseSuccess(body);
    } else {
        KZ_LOG(2, "got HTTP error code [%d]", static_cast<int>(response->getResponseCode()));
        parseError(body);
    }
}

void AsyncActionInfo::handleError(pavo_http::ClientTransaction* transaction)
{
    // Code 0 with an empty description means that no HTTP response arrived at all.
    pavo_http::WebResponse* response = transaction->getResponse();
    const unsigned int code = response ? response->getResponseCode() : 0;
    postError(code, response ? response->getResponseString() : std::string(), response);
    mService->finishInvoke(this);   // deletes this object
}

void AsyncActionInfo::reportActionError(unsigned int code, const std::string& description,
                                        const std::string& document)
{
    KZ_LOG(0, "%s failed (%u, %s): %s", mAction.c_str(), code, description.c_str(), document.c_str());
    postError(code, description, mResponse);
}

void AsyncActionInfo::parseSuccess(const std::string& text)
{
    TiXmlDocument document;
    const bool parsed = remote_xml::parse(document, text, "SOAP answer");
    const Actions& actions = mService->getActions();
    const Action* action = actions.hasAction(mAction) ? actions[mAction] : nullptr;
    // Both checks run before reporting, so one message can name an unknown action and bad XML
    // together.
    std::string errors;
    if (!action) {
        KZ_LOG(0, "Invalid action name %s", mAction.c_str());
        errors += "Invalid action name ";
    }
    if (!parsed) {
        KZ_LOG(0, "Failed to parse XML response");
        errors += "Bad XML or failed to parse ";
    }
    if (!errors.empty()) {
        postError(0, errors, Tolvane::SmartPtr<pavo_http::WebResponse>());
        return;
    }

    // The lookups below use bare names, while peers choose their own prefixes, such as s:Envelope
    // or SOAP-ENV:Envelope.
    remote_xml::stripPrefixes(document.RootElement());
    const std::string printed = printDocument(document);
    TiXmlElement* envelope = document.FirstChildElement("Envelope");
    TiXmlElement* body = envelope ? envelope->FirstChildElement("Body") : nullptr;
    TiXmlElement* answer = body ? body->FirstChildElement(mAction + "Response") : nullptr;
    const char* xmlns = answer ? answer->Attribute("xmlns") : nullptr;
    // The answer's namespace may be either the service's ID or its type; anything else is rejected
    // as a wrong structure.
    if (!xmlns || (mService->getServiceID() != xmlns && mService->getServiceTypeIDString() != xmlns)) {
        KZ_LOG(0, "Didn't find expected XML tag structure in response");
        reportActionError(0, "invalid xml structure", printed);
        return;
    }

    // The first element of each name: an answer with many elements must not
    // cost a scan per out-argument.
    std::unordered_map<std::string, const TiXmlElement*> elements;
    for (const TiXmlElement* element = answer->FirstChildElement(); element;
         element = element->NextSiblingElement())
        elements.emplace(element->ValueStr(), element);
    // Names and order come from the action's declared outputs, so extra elements in the answer are
    // ignored.
    Vars results(action->getOutputParams());
    for (unsigned int i = 0; i < results.size(); ++i) {
        Var& result = results[i];
        const auto found = elements.find(result.getName());
        const char* text = found == elements.end() ? nullptr : found->second->GetText();
        // One output without text fails the whole answer; the listener never gets partial results.
        if (!text || !*text) {
            KZ_LOG(0, "Didn't find response element %s", result.getName().c_str());
            reportActionError(0, "missing response parameter", printed);
            return;
        }
        result.setVal(text);
    }
    if (mListener)
        (new CompleteAgent(mListener, &IActionListener::handleComplete, results))->send(stackSelector());
}

void AsyncActionInfo::parseError(const std::string& text)
{
    TiXmlDocument document;
    if (!remote_xml::parse(document, text, "SOAP fault")) {
        KZ_LOG(0, "Failed to parse XML response");
        // There is no document to print here, so the raw text is logged.
        reportActionError(0, "failed to parse xml response", text);
        return;
    }
    remote_xml::stripPrefixes(document.RootElement());
    const std::string printed = printDocument(document);
    // The UPnP error sits at Envelope/Body/Fault/detail/UPnPError. A missing level makes the later
    // pointers null, so one test at the end covers the whole path.
    TiXmlElement* envelope = document.FirstChildElement("Envelope");
    TiXmlElement* body = envelope ? envelope->FirstChildElement("Body") : nullptr;
    TiXmlElement* fault = body ? body->FirstChildElement("Fault") : nullptr;
    TiXmlElement* detail = fault ? fault->FirstChildElement("detail") : nullptr;
    TiXmlElement* error = detail ? detail->FirstChildElement("UPnPError") : nullptr;
    if (!error) {
        KZ_LOG(0, "Didn't find expected XML tag structure in error response:");
        reportActionError(0, "invalid xml in error response", printed);
        return;
    }
    const char* code = remote_xml::childText(error, "errorCode");
    if (!code) {
        KZ_LOG(0, "Didn't find expected error response structure:");
        reportActionError(0, "invalid xml in error response", printed);
        return;
    }
    const char* description = remote_xml::childText(error, "errorDescription");
    // Base 0 accepts decimal and 0x-prefixed text, so "401" and "0x191" both give 401; text that
    // is no number gives 0. The description is optional, the code is not.
    reportActionError(static_cast<unsigned int>(strtoul(code, nullptr, 0)),
                      description ? description : "<Error Description Missing>", printed);
}

} // namespace pavo_upnp

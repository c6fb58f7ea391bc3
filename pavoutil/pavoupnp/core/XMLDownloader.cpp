/*
 * Fetches a device description over HTTP, then the service descriptions it lists, one at a time,
 * and hands the callback a finished RemoteDevice or a failure. An Attempt carries the list of
 * documents and the index of the current one, and mTransactions maps the running transaction to
 * it. Control goes from doAttemptDownload to fetch, through the transaction's handlers to
 * handleClose, and from there to the next fetch or to finish; errors end in fail. The work runs on
 * the selector's thread, to which the public calls pass their requests, so the shared map needs no
 * lock.
 */
#include "XMLDownloader.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include <tinyxml.h>

#include "ControlPointLimits.h"
#include "IXMLDownloaderCallback.h"
#include "RemoteDevice.h"
#include "RemoteXml.h"
#include "WebRequest.h"
#include "WebResponse.h"
#include "WebSocket.h"
#include "XMLDoc.h"
#include "kz/Log.h"

KZ_LOG_MODULE()

namespace pavo_upnp {

namespace {

// Timer event that calls timedOut with its attempt. Its last parameter is a SmartPtr type, so a
// waiting event can hold the attempt; deadline is set to null wherever an attempt ends, so that
// the two do not go on holding each other.
typedef Tolvane::AsyncCastableEventAgent1<XMLDownloader, XMLDownloader::Attempt*,
                                          Tolvane::SmartPtr<XMLDownloader::Attempt>> DeadlineAgent;

// Compares names without regard to case and ignores the port, so ports 80 and 8080 of one host
// match. An invalid URI matches nothing.
bool sameHost(const Tolvane::URI& a, const Tolvane::URI& b)
{
    return a.isValid() && b.isValid() && strcasecmp(a.getHost().c_str(), b.getHost().c_str()) == 0;
}

} // namespace

// The 32 is room for entries, not a count. Entry 0 is the device description, and later code
// relies on that index both for parsing and for the URL reported to the callback.
XMLDownloader::Attempt::Attempt(IXMLDownloaderCallback* cb, const Tolvane::URI& location)
    : callback(cb), current(0), held(0), downloads(32)
{
    downloads.push_back(Download{location, std::string(), true, false, false, false});
}

XMLDownloader::XMLDownloader()
    : mSelector(new Tolvane::Selector("XMLDownloader", 0)), mShutDown(false)
{
}

// The order matters: shutdown sends a synchronous event that the selector's thread must still be
// running to handle, and only then may the selector be stopped and deleted.
XMLDownloader::~XMLDownloader()
{
    shutdown();
    mSelector->shutdown();
    delete mSelector;
}

// Runs at once on the selector's thread and otherwise queues the request there. The callback is
// kept as a plain pointer, so it must live until it has been called or shutdown has returned.
void XMLDownloader::attemptDownload(Tolvane::URI location, IXMLDownloaderCallback* callback)
{
    if (mSelector->isThreadCurrent()) {
        doAttemptDownload(location, callback);
        return;
    }
    (new Tolvane::AsyncEventAgent2<XMLDownloader, Tolvane::URI, IXMLDownloaderCallback*>(
         this, &XMLDownloader::doAttemptDownload, location, callback))
        ->send(mSelector);
}

void XMLDownloader::doAttemptDownload(Tolvane::URI location, IXMLDownloaderCallback* callback)
{
    // A request that arrives after shutdown is dropped without a call to the callback.
    if (mShutDown || !callback)
        return;
    Tolvane::SmartPtr<Attempt> attempt(new Attempt(callback, location));
    // The deadline is set before fetch because a transaction can fail while it starts. fail then
    // finds the timer and removes it; set afterwards, it would be left running for an attempt that
    // is over. It is set once, so it covers the whole tree and not each document.
    attempt->deadline = new DeadlineAgent(this, &XMLDownloader::timedOut, attempt);
    attempt->deadline->sendTimed(mSelector, kRemoteDownloadTimeoutMs);
    fetch(attempt);
}

void XMLDownloader::shutdown()
{
    (new Tolvane::SyncEventAgent0<XMLDownloader>(this, &XMLDownloader::doShutdown))->send(mSelector);
}

// Ends running attempts silently: timers go first, then each transaction loses its listener, and
// no callback is made. The flag makes a second call harmless, as when the destructor follows an
// explicit shutdown.
void XMLDownloader::doShutdown()
{
    if (mShutDown)
        return;
    mSelector->removeAgentsByReceiver(this);
    for (unsigned int i = 0; i < mTransactions.size(); ++i) {
        (*mTransactions.getKey(i))->setListener(nullptr);
        (*mTransactions.get(i))->deadline = nullptr;
    }
    mTransactions.clear();
    mShutDown = true;
}

bool XMLDownloader::fetch(Attempt* attempt)
{
    const Download& download = attempt->downloads[attempt->current];
    Tolvane::SmartPtr<pavo_http::WebRequest> request(
        new pavo_http::WebRequest(download.url.getString(), "GET", "HTTP/1.1"));
    Tolvane::SmartPtr<pavo_http::WebResponse> response(new pavo_http::WebResponse());
    Tolvane::SmartPtr<pavo_http::ClientTransaction> transaction(
        new pavo_http::ClientTransaction(request, response, this, mSelector, 100, 0));
    transaction->setMaxBodyLength(kRemoteDescriptionMaxBytes);
    // Mapped first: a transaction that cannot start reports at once.
    mTransactions.add(transaction, attempt);
    // The attempt may already be over when start returns, so nothing after it touches the attempt.
    transaction->start();
    return true;
}

// The plain pointer returned is kept alive by the map entry. Code that goes on using it after
// forget has to take a SmartPtr of its own first.
XMLDownloader::Attempt* XMLDownloader::attemptOf(pavo_http::ClientTransaction* transaction)
{
    const Tolvane::SmartPtr<pavo_http::ClientTransaction> key(transaction);
    Tolvane::SmartPtr<Attempt>* attempt = mTransactions.getValue(key);
    return attempt ? static_cast<Attempt*>(*attempt) : nullptr;
}

// Cuts the transaction off from this object and drops the map's hold on both it and the attempt.
// The local key keeps the transaction alive until this method returns.
void XMLDownloader::forget(pavo_http::ClientTransaction* transaction)
{
    const Tolvane::SmartPtr<pavo_http::ClientTransaction> key(transaction);
    transaction->setListener(nullptr);
    mTransactions.remove(key);
}

void XMLDownloader::handleHeaderComplete(pavo_http::ClientTransaction* transaction)
{
    Attempt* attempt = attemptOf(transaction);
    if (!attempt) {
        KZ_LOG(2, "no attempt mapping for this transaction?");
        return;
    }
    pavo_http::WebResponse* response = transaction->getResponse();
    // Only 200 counts as an answer, so a redirect ends the attempt too.
    if (!response || response->getResponseCode() != 200) {
        KZ_LOG(5, "[%s] answered %u", attempt->downloads[attempt->current].url.getString().c_str(),
               response ? response->getResponseCode() : 0u);
        handleError(transaction);
        return;
    }
    Download& download = attempt->downloads[attempt->current];
    // handleClose reads this flag to tell an answer with an empty body from a connection that
    // closed before its headers came.
    download.answered = true;
    unsigned long long length = 0;
    // Without a Content-Length nothing is reserved, and the limits are applied in handleData as
    // the bytes arrive.
    if (response->getFieldUnsigned64("Content-Length", length)) {
        // The connection refuses larger bodies before this point; the check
        // stays here so that no reserve ever follows a peer's number alone.
        if (length > kRemoteDescriptionMaxBytes || attempt->held + length > kRemoteAttemptMaxBytes) {
            KZ_LOG(2, "[%s] announces %llu bytes after %zu of its tree; refused", download.url.getString().c_str(),
                   length, attempt->held);
            handleError(transaction);
            return;
        }
        download.body.reserve(static_cast<size_t>(length));
    }
}

// Can run several times for one document, each call appending what has arrived. The limits are
// tested on the size the body would have, before it grows.
void XMLDownloader::handleData(pavo_http::ClientTransaction* transaction)
{
    Attempt* attempt = attemptOf(transaction);
    if (!attempt) {
        KZ_LOG(2, "no attempt mapping for this transaction?");
        return;
    }
    Download& download = attempt->downloads[attempt->current];
    const int available = transaction->getBytesAvailable();
    if (available <= 0)
        return;
    const size_t size = download.body.size() + static_cast<size_t>(available);
    if (size > kRemoteDescriptionMaxBytes || attempt->held + size > kRemoteAttemptMaxBytes) {
        KZ_LOG(2, "[%s] is larger than %u bytes, or its tree than %u; refused", download.url.getString().c_str(),
               kRemoteDescriptionMaxBytes, kRemoteAttemptMaxBytes);
        handleError(transaction);
        return;
    }
    const size_t before = download.body.size();
    // The body grows first so that read can write straight into it, then shrinks to what really
    // came: with 1000 bytes held, 500 announced and 300 read, it goes to 1500 and back to 1300. A
    // negative result counts as 0.
    download.body.resize(before + static_cast<size_t>(available));
    const int got = transaction->read(reinterpret_cast<uint8_t*>(&download.body[before]),
                                      static_cast<unsigned int>(available));
    if (got < available)
        KZ_LOG(0, "Was told to read %d, only read %d", available, got);
    download.body.resize(before + static_cast<size_t>(got > 0 ? got : 0));
    KZ_LOG(7, "read %d bytes", got);
}

// Also called by the other handlers when they refuse an answer. One failed service description
// ends the whole attempt, and the attempt may be freed on return, so callers must leave at once.
void XMLDownloader::handleError(pavo_http::ClientTransaction* transaction)
{
    Attempt* attempt = attemptOf(transaction);
    if (!attempt) {
        KZ_LOG(5, "did not find this attempt in our map?");
        return;
    }
    Download& download = attempt->downloads[attempt->current];
    download.failed = true;
    download.done = true;
    fail(transaction, attempt);
}

// Reports the URL of the device description, whichever document failed. The callback comes last,
// when timer and map have let go of the attempt, so a new download started from inside it does not
// meet the old one.
void XMLDownloader::fail(pavo_http::ClientTransaction* transaction, Attempt* attempt)
{
    Tolvane::SmartPtr<Attempt> hold(attempt);   // the map holds it until forget
    if (attempt->deadline) {
        attempt->deadline->remove(mSelector);
        attempt->deadline = nullptr;
    }
    const Tolvane::URI location = attempt->downloads[0].url;
    forget(transaction);
    attempt->callback->failed(location);
}

// Decides whether the document is whole and what comes next. With three documents, closes at index
// 0 and 1 lead to another fetch and the one at index 2 leads to finish; a device without services
// finishes at index 0.
void XMLDownloader::handleClose(pavo_http::ClientTransaction* transaction)
{
    Attempt* attempt = attemptOf(transaction);
    if (!attempt) {
        KZ_LOG(2, "no attempt mapping for this transaction?");
        return;
    }
    Download& download = attempt->downloads[attempt->current];
    pavo_http::WebResponse* response = transaction->getResponse();
    unsigned long long length = 0;
    // Two signs of a cut-off body: the socket failed, or the size differs from the announced one,
    // as when 4200 of 5000 bytes came. Without a Content-Length only the first can show.
    const bool cut = (transaction->getSocket() &&
                      transaction->getSocket()->getState() == pavo_http::WebSocket::kFailed) ||
                     (response && response->getFieldUnsigned64("Content-Length", length) &&
                      length != download.body.size());
    if (!download.answered || cut) {
        KZ_LOG(5, "[%s] ended without a whole answer (%zu bytes)", download.url.getString().c_str(),
               download.body.size());
        handleError(transaction);
        return;
    }
    download.done = true;

    if (attempt->current == 0) {
        KZ_LOG(7, "extracting scpds");
        if (!listServiceDescriptions(attempt)) {
            attempt->downloads[0].failed = true;
            fail(transaction, attempt);
            return;
        }
    }
    if (attempt->current + 1 == attempt->downloads.size()) {
        finish(transaction, attempt);
        return;
    }
    // forget drops the map's hold, and fetch maps the attempt again under a new transaction; this
    // pointer bridges the gap.
    Tolvane::SmartPtr<Attempt> hold(attempt);
    forget(transaction);
    KZ_LOG(6, "Finished %d of %zu", attempt->current + 1, static_cast<size_t>(attempt->downloads.size()));
    // held sums the finished bodies: after 10000 and 4000 bytes it is 14000, so a next document of
    // 3000 is tested against the tree's limit as 17000.
    attempt->held += attempt->downloads[attempt->current].body.size();   // the list may have grown
    ++attempt->current;
    fetch(attempt);
}

// Appends one download for each service that names a description. False means the device is
// refused; a document that cannot be parsed or has no root element returns true with nothing
// added, which leads straight to finish.
bool XMLDownloader::listServiceDescriptions(Attempt* attempt)
{
    TiXmlDocument document;
    if (!remote_xml::parse(document, attempt->downloads[0].body, "device description"))
        return true;   // one document: the tree comes out invalid and fails there
    const Tolvane::URI location = attempt->downloads[0].url;   // the list grows below
    char base[300];
    snprintf(base, sizeof(base), "http://%s:%d/", location.getHost().c_str(), location.getPort());

    const TiXmlElement* root = document.RootElement();
    if (!root || root->ValueStr() != "root")
        return true;
    // Devices depth first in document order, each device's services before
    // those of its embedded devices; an explicit stack keeps deep trees off
    // the thread's stack.
    Tolvane::vector<const TiXmlElement*> pending;
    if (const TiXmlElement* device = root->FirstChildElement("device"))
        pending.push_back(device);
    Tolvane::vector<const TiXmlElement*> children;
    while (!pending.empty()) {
        const TiXmlElement* device = pending[pending.size() - 1];
        pending.erase(pending.size() - 1);
        const TiXmlElement* serviceList = device->FirstChildElement("serviceList");
        for (const TiXmlElement* service = serviceList ? serviceList->FirstChildElement("service") : nullptr;
             service; service = service->NextSiblingElement("service")) {
            const char* scpd = remote_xml::childText(service, "SCPDURL");
            if (!scpd)
                continue;
            std::string url;
            if (strncmp(scpd, "http://", 7) == 0) {
                url = scpd;
            } else {
                // The base already ends in a slash, so "/a.xml" and "a.xml" give the same URL,
                // both counted from the top of the host.
                while (*scpd == '/')
                    ++scpd;
                url = std::string(base) + scpd;
            }
            const Tolvane::URI uri(url);
            // One description on another host refuses the whole device, before a request for any
            // of its services has gone out.
            if (!sameHost(uri, location)) {
                KZ_LOG(2, "service description [%s] is not on the host of [%s]; device refused",
                       url.c_str(), location.getString().c_str());
                return false;
            }
            // The size includes the device description, so it is one more than the services listed
            // so far. With a limit of 4, the fourth service is added at size 4 and a fifth is
            // refused at size 5.
            if (attempt->downloads.size() > kRemoteMaxServices) {
                KZ_LOG(2, "[%s] lists more than %u services; device refused",
                       location.getString().c_str(), kRemoteMaxServices);
                return false;
            }
            attempt->downloads.push_back(Download{uri, std::string(), false, false, false, false});
        }
        const TiXmlElement* deviceList = device->FirstChildElement("deviceList");
        children.clear();
        for (const TiXmlElement* child = deviceList ? deviceList->FirstChildElement("device") : nullptr;
             child; child = child->NextSiblingElement("device"))
            children.push_back(child);
        // Pushed in reverse: of children A and B, B goes in first and A ends on top, so A and its
        // embedded devices are handled before B.
        for (unsigned int i = children.size(); i > 0; --i)
            pending.push_back(children[i - 1]);
    }
    KZ_LOG(6, "total downloads for this attempt - %zu", static_cast<size_t>(attempt->downloads.size()));
    return true;
}

void XMLDownloader::finish(pavo_http::ClientTransaction* transaction, Attempt* attempt)
{
    // Keeps the attempt, and with it the bodies still to be parsed, alive after forget.
    Tolvane::SmartPtr<Attempt> hold(attempt);
    KZ_LOG(6, "Got %d of %zu", attempt->current + 1, static_cast<size_t>(attempt->downloads.size()));
    if (attempt->deadline) {
        attempt->deadline->remove(mSelector);
        attempt->deadline = nullptr;
    }
    forget(transaction);

    Tolvane::vector<XMLDoc> documents(attempt->downloads.size());
    for (unsigned int i = 0; i < attempt->downloads.size(); ++i) {
        Download& download = attempt->downloads[i];
        std::shared_ptr<TiXmlDocument> document(new TiXmlDocument());
        // The result is not looked at here; getIsValid on the finished device decides once for the
        // whole tree.
        remote_xml::parse(*document, download.body, i == 0 ? "device description" : "service description");
        // Swapping with an empty string gives the memory back at once, which clear need not do, so
        // the raw texts do not pile up beside the parsed documents.
        std::string().swap(download.body);
        documents.push_back(XMLDoc{document, download.url, i == 0});
    }
    const Tolvane::URI location = attempt->downloads[0].url;
    Tolvane::SmartPtr<RemoteDevice> device(new RemoteDevice(&documents, nullptr, nullptr));
    if (!device->getIsValid()) {
        KZ_LOG(6, "Download failed for URL: [%s]", location.getString().c_str());
        attempt->callback->failed(location);
        return;
    }
    KZ_LOG(6, "downloaded a valid device hierarchy");
    attempt->callback->complete(device);
}

// The map is keyed by transaction, so the attempt has to be searched for by value. It has one
// running transaction at a time, and if none is found there is nothing left to stop.
void XMLDownloader::timedOut(Attempt* attempt)
{
    for (unsigned int i = 0; i < mTransactions.size(); ++i) {
        if (mTransactions.get(i)->get() != attempt)
            continue;
        KZ_LOG(2, "description at [%s] not fetched within %u ms; given up",
               attempt->downloads[0].url.getString().c_str(), kRemoteDownloadTimeoutMs);
        // This event is the deadline and is already being delivered, so it is cleared here and
        // fail does not try to remove it.
        attempt->deadline = nullptr;
        pavo_http::ClientTransaction* transaction = *mTransactions.getKey(i);
        fail(transaction, attempt);
        // fail has removed the entry at this index, so the loop must not go on.
        return;
    }
}

} // namespace pavo_upnp

#pragma once

#include <string>

#include "ClientTransaction.h"
#include "ClientTransactionListener.h"
#include "kz/EventAgent.h"
#include "kz/Map.h"
#include "kz/RefCount.h"
#include "kz/Selector.h"
#include "kz/SmartPtr.h"
#include "kz/URI.h"
#include "kz/Vector.h"

namespace pavo_upnp {

class IXMLDownloaderCallback;

// Fetches the description of a remote root device: the device description
// at its location, then the service descriptions it names, one after the
// other, the root device's before those of its embedded devices. Once all
// are in it builds the RemoteDevice tree and hands it to the requester.
//
// Only the description's host is asked: a service description elsewhere
// ends the attempt. A document larger than kRemoteDescriptionMaxBytes,
// documents together larger than kRemoteAttemptMaxBytes, a tree of more
// than kRemoteMaxServices services, or an attempt that has not finished
// after kRemoteDownloadTimeoutMs fails as any other failure does.
//
// Threads: attemptDownload may be called from any thread and returns at
// once; shutdown (sync) and the destructor from any thread but the
// downloader's. All work, and every callback, runs on the downloader's own
// "XMLDownloader" thread.
class XMLDownloader : public pavo_http::ClientTransactionListener
{
public:
    XMLDownloader();
    ~XMLDownloader() override;   // shutdown, then the thread is stopped

    // The callback is borrowed and must outlive the attempt or the shutdown.
    void attemptDownload(Tolvane::URI location, IXMLDownloaderCallback* callback);
    // (sync) Drops every attempt without a callback; later attempts do nothing.
    void shutdown();

    // pavo_http::ClientTransactionListener, on the downloader's thread.
    void handleError(pavo_http::ClientTransaction* transaction) override;
    void handleHeaderComplete(pavo_http::ClientTransaction* transaction) override;
    void handleData(pavo_http::ClientTransaction* transaction) override;
    void handleClose(pavo_http::ClientTransaction* transaction) override;

    struct Download
    {
        Tolvane::URI url;
        std::string body;
        bool root;
        bool failed;
        bool done;
        bool answered;   // a 200 header came
    };

    // One device tree being fetched.
    class Attempt : public Tolvane::RefCount
    {
    public:
        Attempt(IXMLDownloaderCallback* callback, const Tolvane::URI& location);

        IXMLDownloaderCallback* callback;   // borrowed
        unsigned int current;               // the document being fetched
        size_t held;                        // bytes of the documents before it
        Tolvane::vector<Download> downloads;
        // Ends the attempt once its time is up; held so it can be withdrawn.
        Tolvane::SmartPtr<Tolvane::AsyncCastableEventAgent1<XMLDownloader, Attempt*,
                                                            Tolvane::SmartPtr<Attempt>>> deadline;
    };

private:
    XMLDownloader(const XMLDownloader&) = delete;
    XMLDownloader& operator=(const XMLDownloader&) = delete;

    void doAttemptDownload(Tolvane::URI location, IXMLDownloaderCallback* callback);
    void doShutdown();
    bool fetch(Attempt* attempt);
    bool listServiceDescriptions(Attempt* attempt);
    void finish(pavo_http::ClientTransaction* transaction, Attempt* attempt);
    void fail(pavo_http::ClientTransaction* transaction, Attempt* attempt);
    void timedOut(Attempt* attempt);
    Attempt* attemptOf(pavo_http::ClientTransaction* transaction);
    void forget(pavo_http::ClientTransaction* transaction);

    // The running transaction of each attempt; touched on mSelector only.
    Tolvane::map<Tolvane::SmartPtr<pavo_http::ClientTransaction>, Tolvane::SmartPtr<Attempt>> mTransactions;
    Tolvane::Selector* mSelector;   // owned
    bool mShutDown;
};

} // namespace pavo_upnp

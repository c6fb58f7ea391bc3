#pragma once

#include "ClientTransactionListener.h"

#include "kz/EventAgent.h"
#include "kz/Mutex.h"
#include "kz/Selector.h"
#include "kz/SmartPtr.h"

#include <cstdint>
#include <string>

namespace pavo_http { class ClientTransaction; }

namespace pavo_boot {

// Fetches a firmware image with one HTTP GET into a new file.
//
// The server is the operator's, but nothing it sends is trusted: only a 200
// answer is taken, a redirect is not followed, a body longer than
// kMaxImageBytes (announced or not) is refused, a body shorter than its
// Content-Length fails, and a server that sends nothing for the stall time
// (connecting included) fails the download, so a stalled server cannot hold
// a box whose client application is gone and whose watchdog is stopped.
//
// Threads: fetch blocks its caller, which must not be the download's own
// "ImageDownload" selector; the transaction reports there.
class ImageDownload final : private pavo_http::ClientTransactionListener
{
public:
    static constexpr uint64_t kMaxImageBytes = 32u * 1024u * 1024u;

    // The URL an image location names: "http://..." as it is, "host:file"
    // as "http://host/file". False for other schemes and for an empty host
    // or file.
    static bool urlFor(const std::string& location, std::string& url);

    explicit ImageDownload(uint32_t stallMs);
    ~ImageDownload() override;

    ImageDownload(const ImageDownload&) = delete;
    ImageDownload& operator=(const ImageDownload&) = delete;

    // Creates `path` (exclusively, owner-only) and fills it with the body
    // from the URL. True when the whole body is there; on false the reason
    // is logged and the file is removed.
    bool fetch(const std::string& url, const std::string& path);

private:
    enum class State { kRunning, kDone, kFailed };

    // ClientTransactionListener, on the selector.
    void handleError(pavo_http::ClientTransaction* transaction) override;
    void handleHeaderComplete(pavo_http::ClientTransaction* transaction) override;
    void handleData(pavo_http::ClientTransaction* transaction) override;
    void handleClose(pavo_http::ClientTransaction* transaction) override;

    void doStart();
    void stalled();
    void armStallTimer();
    void doRelease();   // the exchange is over: no timer, no transaction
    // Ends the exchange once; the waiting caller wakes.
    void finish(State state);

    const uint32_t mStallMs;
    std::string mUrl;
    int mFile;                                       // the target, while fetching
    Tolvane::SmartPtr<pavo_http::ClientTransaction> mTransaction;   // on the selector only
    Tolvane::SmartPtr<Tolvane::AsyncEventAgent0<ImageDownload>> mStallEvent;
    bool mHeaderSeen;                                // on the selector only
    int64_t mAnnounced;                              // Content-Length; -1 without
    uint64_t mReceived;                              // on the selector only
    Tolvane::Mutex mLock;
    Tolvane::Condition mEnded;
    State mState;                                    // guarded by mLock
    Tolvane::Selector mSelector;                     // declared last: stopped first
};

} // namespace pavo_boot

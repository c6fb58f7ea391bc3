#pragma once

#include "BufferDescriptor.h"
#include "DmaBufferSink.h"
#include "DmaBufferSource.h"
#include "HttpStreamerListener.h"
#include "StageSelector.h"

#include "ClientTransaction.h"
#include "ClientTransactionListener.h"

#include "kz/Selector.h"
#include "kz/SmartPtr.h"
#include "kz/Vector.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace pavo_mediatransfer {

// The head of the media pipeline: fetches the stream with HTTP GET requests
// (normal play from a time or a byte offset, trick play for a time range and
// a frame count), reads the body straight into the DMA buffers it was given
// and hands them to the next stage, which gives each back after use. From
// the answer's header it reports the start of a time-seek answer, passes a
// trick-play frame map down and marks the end of the media; the end of the
// body is marked on the last buffer.
//
// Flow control: the buffers are a small fixed pool. With all of them
// downstream the streamer stops reading the socket; the first one back
// resumes reading.
//
// Redirects (302, 303) to an http:// location are followed, at most 5 in a
// row; a further one, one to another scheme or one without a location reaches
// the listener as an HTTP error with its status.
//
// Every start and every stop begins a new request number, counted when the
// call is made, so that an error the listener takes in later can be told
// from one of the request it has asked for since.
//
// Threads: everything runs on the streamer's selector; a call from another
// thread is posted there. Calls marked (sync) wait until they have run. The
// transactions are made on the same selector, so their callbacks arrive
// there directly. Starts and stops come from one thread at a time (the
// player's), so that request numbers reach the selector in order.
class HttpStreamer : public pavo_http::ClientTransactionListener, public DmaBufferSource
{
public:
    enum Mode {
        kModeRvu = 1,    // a stream of an RVU server: time-seek requests
        kModeDlna = 2,   // a plain DLNA stream: byte offsets only
    };

    // A null selector: the streamer makes its own, named `name`, and owns it.
    HttpStreamer(HttpStreamerListener* listener, Tolvane::Selector* selector, std::string name);
    ~HttpStreamer() override;

    bool setUri(const std::string& uri, Mode mode);   // (sync) sends nothing
    void getUri(std::string& uri);                     // (sync)
    Mode getMode();                                    // (sync)
    bool isStreaming();                                // (sync) a transaction is open

    void startNormalTime(uint32_t startTimeMs, uint64_t byteOffset);
    void startTrickTime(uint32_t startTimeMs, uint32_t endTimeMs, uint32_t frameCount);
    void stop();            // (sync) ends the transaction; buffers, sink and counters stay
    // The number of the request asked for last (a start, or a stop); read on
    // any thread.
    uint32_t currentRequest() const { return mRequest; }
    void flush();           // (sync) empties the front buffer and flushes the pipeline below
    void shutdown();        // (sync) lets go of transaction, buffers, sink and listener

    // The most bytes put into one buffer before it is handed on; not above
    // the size of the buffers given.
    void setBufferingThreshold(int bytes);
    void updateStreamToken(uint8_t token);   // (sync) also resets the two counters
    void addBuffer(pavo_rendering::IDmaBuffer* buffer);   // an empty buffer for the pool
    void queuePrebufferedData();

    // Body bytes received and the largest Content-Length announced since the
    // last token change; read on any thread.
    uint64_t getBytesReceived() const { return mBytesReceived; }
    uint64_t getContentLength() const { return mContentLength; }

    // DmaBufferSource
    void setBufferSink(DmaBufferSink* sink) override;
    void notifyDataConsumed(DmaBufferSink* sink, pavo_rendering::IDmaBuffer* buffer) override;

    // pavo_http::ClientTransactionListener, on the selector's thread.
    void handleError(pavo_http::ClientTransaction* transaction) override;
    void handleHeaderComplete(pavo_http::ClientTransaction* transaction) override;
    void handleData(pavo_http::ClientTransaction* transaction) override;
    void handleClose(pavo_http::ClientTransaction* transaction) override;

    static constexpr int kMaxRedirects = 5;

private:
    typedef Tolvane::vector<Tolvane::SmartPtr<BufferDescriptor>> Descriptors;

    void doSetUri(const std::string& uri, Mode mode, bool& result);
    void doGetUri(std::string& uri);
    void doGetMode(Mode& mode);
    void doIsStreaming(bool& streaming);
    void doStartNormalTime(uint32_t startTimeMs, uint64_t byteOffset, uint32_t number);
    void doStartTrickTime(uint32_t startTimeMs, uint32_t endTimeMs, uint32_t frameCount, uint32_t number);
    void doStop();
    void doFlush();
    void doShutdown();
    void doSetBufferingThreshold(int bytes);
    void doUpdateStreamToken(uint8_t token);
    void doAddBuffer(pavo_rendering::IDmaBuffer* buffer);
    void doQueuePrebufferedData();
    void doSetBufferSink(DmaBufferSink* sink);
    void doNotifyDataConsumed(DmaBufferSink* sink, pavo_rendering::IDmaBuffer* buffer);

    void startTransaction(pavo_http::WebRequest* request, bool streaming);
    void closeTransaction();
    bool isCurrent(pavo_http::ClientTransaction* transaction);
    bool followRedirect(pavo_http::ClientTransaction* transaction, unsigned status);
    void queueData();
    void sendDownstream(BufferDescriptor* descriptor);
    void pauseReading(pavo_http::ClientTransaction* transaction);
    void resumeReading();

    HttpStreamerListener* mListener;                  // borrowed
    std::string mName;
    Tolvane::SmartPtr<pavo_http::ClientTransaction> mTransaction;   // null: no request open
    std::atomic<uint32_t> mRequest;                   // asked for last; counted on the caller's thread
    uint32_t mTransactionRequest;                     // the one mTransaction serves, redirects included
    std::string mUri;
    Mode mMode;
    DmaBufferSink* mSink;                             // borrowed
    uint32_t mPendingFlags;                           // end marks no free buffer could carry yet
    uint8_t mPendingToken;
    int mThreshold;
    uint8_t mStreamToken;
    std::atomic<uint64_t> mBytesReceived;
    std::atomic<uint64_t> mContentLength;
    int mBuffersQueued;                               // since the last setUri
    int mFirstSizes[2];
    int mRedirects;                                   // followed since the request was made
    bool mReadingPaused;                              // detached for want of a free buffer
    int mSendDepth;                                   // inside a call to the sink
    Descriptors mFree;                                // oldest first; the front one fills
    Descriptors mPrebuffer;                           // filled while no sink was attached
    StageSelector mSelector;                          // declared last: closed first
};

} // namespace pavo_mediatransfer

/*
 * Runs one HTTP GET at a time on the selector's thread and moves its body into pooled DMA buffers,
 * which go to a sink and come back for refilling. The entrances hand over to a do... method there;
 * a start builds a request, startTransaction makes it current, and reports from any other
 * transaction are ignored. handleData fills the front free buffer and queueData passes it on; with
 * the pool empty the transaction is detached until doAddBuffer brings a buffer back. End marks
 * travel as buffer flags and wait in mPendingFlags while no buffer is free. The URI has to be set
 * before a start, which copies it into its request.
 */
#include "HttpStreamer.h"

#include "BufferFlags.h"
#include "NptTime.h"

#include "WebRequest.h"
#include "WebResponse.h"

#include "kz/Log.h"
#include "platform/Q600BcmPlatformSettings.h"

#include <cinttypes>
#include <cstdio>
#include <strings.h>

KZ_LOG_MODULE()

namespace pavo_mediatransfer {

using pavo_http::ClientTransaction;
using pavo_http::WebRequest;
using pavo_http::WebResponse;
using pavo_rendering::IDmaBuffer;

namespace {

// Asked whether the platform splices streams, which decides if filled buffers may be kept in
// mPrebuffer while no sink is attached.
Tolvane::Q600BcmPlatformSettings gPlatform;

// Holds until setBufferingThreshold changes it; handleData still cuts it down to the size of the
// buffer being filled.
constexpr int kInitialThreshold = 65536;
constexpr unsigned kStreamRcvTimeOut = 100000;
// A media body has no useful upper bound; the connection's default is sized
// for documents.
constexpr uint64_t kMaxStreamLength = UINT64_MAX;

constexpr const char kTransferMode[] = "transferMode.dlna.org";
constexpr const char kPlaySpeed[] = "PlaySpeed.dlna.org";
constexpr const char kTimeSeekRange[] = "TimeSeekRange.dlna.org";
constexpr const char kFrameCount[] = "frameCount.rvualliance.org";
constexpr const char kFrameMap[] = "frameMap.rvualliance.org";
constexpr const char kEomIndicator[] = "eom-indicator.rvualliance.org";

bool isHttpLocation(const std::string& location)
{
    return strncasecmp(location.c_str(), "http://", 7) == 0;
}

} // namespace

// mSelector is built from mName's storage and not from `name`, which has been moved from by then.
// This relies on mName being declared before mSelector.
HttpStreamer::HttpStreamer(HttpStreamerListener* listener, Tolvane::Selector* selector, std::string name)
    : mListener(listener), mName(std::move(name)), mRequest(0), mTransactionRequest(0), mMode(kModeRvu),
      mSink(nullptr), mPendingFlags(0), mPendingToken(0), mThreshold(kInitialThreshold), mStreamToken(0),
      mBytesReceived(0), mContentLength(0), mBuffersQueued(0), mFirstSizes{0, 0}, mRedirects(0),
      mReadingPaused(false), mSendDepth(0), mSelector(selector, mName.c_str(), this, -3)
{
}

// The shutdown has run to its end on the selector before any member is destroyed, so the current
// transaction no longer has this object as its listener.
HttpStreamer::~HttpStreamer()
{
    shutdown();
}

// ---------------------------------------------------------------------------
// Entrances: on the selector's thread at once, from elsewhere posted there.

bool HttpStreamer::setUri(const std::string& uri, Mode mode)
{
    // Filled by reference from the selector's thread, which works because the call waits. It stays
    // false if doSetUri is not run.
    bool result = false;
    mSelector.call(this, &HttpStreamer::doSetUri, uri, mode, result);
    return result;
}

void HttpStreamer::getUri(std::string& uri)
{
    mSelector.call(this, &HttpStreamer::doGetUri, uri);
}

HttpStreamer::Mode HttpStreamer::getMode()
{
    Mode mode = kModeRvu;
    mSelector.call(this, &HttpStreamer::doGetMode, mode);
    return mode;
}

bool HttpStreamer::isStreaming()
{
    bool streaming = false;
    mSelector.call(this, &HttpStreamer::doIsStreaming, streaming);
    return streaming;
}

void HttpStreamer::startNormalTime(uint32_t startTimeMs, uint64_t byteOffset)
{
    // Counted before posting, so currentRequest() already gives the new number when this returns.
    // If this start is number 4 and a stop follows as 5, an error still arriving for 4 can be told
    // to be out of date.
    const uint32_t request = ++mRequest;
    mSelector.post(this, &HttpStreamer::doStartNormalTime, startTimeMs, byteOffset, request);
}

void HttpStreamer::startTrickTime(uint32_t startTimeMs, uint32_t endTimeMs, uint32_t frameCount)
{
    const uint32_t request = ++mRequest;
    mSelector.post(this, &HttpStreamer::doStartTrickTime, startTimeMs, endTimeMs, frameCount, request);
}

void HttpStreamer::stop()
{
    ++mRequest;   // what the stopped request still reports is no longer the current one's
    mSelector.call(this, &HttpStreamer::doStop);
}

void HttpStreamer::flush()
{
    mSelector.call(this, &HttpStreamer::doFlush);
}

void HttpStreamer::shutdown()
{
    mSelector.call(this, &HttpStreamer::doShutdown);
}

void HttpStreamer::setBufferingThreshold(int bytes)
{
    mSelector.post(this, &HttpStreamer::doSetBufferingThreshold, bytes);
}

void HttpStreamer::updateStreamToken(uint8_t token)
{
    mSelector.call(this, &HttpStreamer::doUpdateStreamToken, token);
}

void HttpStreamer::addBuffer(IDmaBuffer* buffer)
{
    mSelector.post(this, &HttpStreamer::doAddBuffer, buffer);
}

void HttpStreamer::queuePrebufferedData()
{
    mSelector.post(this, &HttpStreamer::doQueuePrebufferedData);
}

void HttpStreamer::setBufferSink(DmaBufferSink* sink)
{
    mSelector.post(this, &HttpStreamer::doSetBufferSink, sink);
}

// On the selector's thread this runs at once, possibly inside sendDownstream's own call to the
// sink; doAddBuffer allows for that through mSendDepth.
void HttpStreamer::notifyDataConsumed(DmaBufferSink* sink, IDmaBuffer* buffer)
{
    mSelector.post(this, &HttpStreamer::doNotifyDataConsumed, sink, buffer);
}
// ---------------------------------------------------------------------------
// Operations, on the selector's thread

void HttpStreamer::doSetUri(const std::string& uri, Mode mode, bool& result)
{
    // An open transaction goes on with the URI it was started with; the new one counts from the
    // next start.
    mUri = uri;
    mMode = mode;
    mBuffersQueued = 0;
    KZ_LOG(5, "uri=%s mode=%d", mUri.c_str(), static_cast<int>(mMode));
    result = true;
}

void HttpStreamer::doGetUri(std::string& uri)
{
    uri = mUri;
}

void HttpStreamer::doGetMode(Mode& mode)
{
    mode = mMode;
}

void HttpStreamer::doIsStreaming(bool& streaming)
{
    // A transaction paused for want of buffers still counts as streaming, since pauseReading
    // leaves mTransaction in place.
    streaming = mTransaction != nullptr;
    KZ_LOG(6, "isStreaming? %s", streaming ? "true" : "false");
}

void HttpStreamer::doStartNormalTime(uint32_t startTimeMs, uint64_t byteOffset, uint32_t number)
{
    char npt[32];
    // Whole seconds and three digits of milliseconds, open at the end: 83045 ms gives
    // "npt=83.045-".
    snprintf(npt, sizeof(npt), "npt=%u.%03u-", startTimeMs / 1000, startTimeMs % 1000);
    KZ_LOG(5, "startTime=%u %s", startTimeMs, npt);
    KZ_LOG(6, "Requesting URI [%s]", mUri.c_str());

    Tolvane::SmartPtr<WebRequest> request(new WebRequest(mUri, "GET", "HTTP/1.1"));
    request->addField(kTransferMode, "Streaming");
    // In DLNA mode the start time is left out of the request, so the position comes from
    // byteOffset alone.
    if (mMode != kModeDlna) {
        request->addField(kPlaySpeed, "speed=1");
        request->addField(kTimeSeekRange, npt);
    }
    // Offset 0 sends no Range field and so asks for the whole body. In RVU mode a non-zero offset
    // goes out beside the time range.
    if (byteOffset != 0) {
        char range[48];
        snprintf(range, sizeof(range), "bytes=%" PRIu64 "-", byteOffset);
        request->addField("Range", range);
    }
    // Reset here and not in startTransaction, which followRedirect also uses; a reset there would
    // lift the limit on redirects in a row.
    mRedirects = 0;
    // Set before the transaction starts, so an error reported from within start() already carries
    // the right number.
    mTransactionRequest = number;
    startTransaction(request, true);
}

void HttpStreamer::doStartTrickTime(uint32_t startTimeMs, uint32_t endTimeMs, uint32_t frameCount, uint32_t number)
{
    char npt[48];
    // Both ends are given: 5000 to 7250 ms becomes "npt=5.000-7.250". The range is sent whatever
    // the mode.
    snprintf(npt, sizeof(npt), "npt=%u.%03u-%u.%03u", startTimeMs / 1000, startTimeMs % 1000, endTimeMs / 1000,
             endTimeMs % 1000);
    KZ_LOG(5, "startTime=%u endTime=%u %s frameCount=%u", startTimeMs, endTimeMs, npt, frameCount);

    Tolvane::SmartPtr<WebRequest> request(new WebRequest(mUri, "GET", "HTTP/1.1"));
    request->addField(kTimeSeekRange, npt);
    request->addFieldUnsigned(kFrameCount, frameCount);
    mRedirects = 0;
    mTransactionRequest = number;
    startTransaction(request, false);
}

// The new transaction replaces the current one; the old one is let go
// without being told, and what it still reports falls under the mismatch
// rule.
void HttpStreamer::startTransaction(WebRequest* request, bool streaming)
{
    if (KZ_LOG_ON(7))
        KZ_LOG(7, "Sending streaming request: %s", request->getHeaderString().c_str());
    Tolvane::SmartPtr<WebResponse> response(new WebResponse());
    Tolvane::SmartPtr<ClientTransaction> transaction(
        new ClientTransaction(request, response, this, mSelector.get(), 0, 0));
    // Made current before start(), because isCurrent would turn away reports that arrive during
    // that call.
    mTransaction = transaction;
    mReadingPaused = false;
    transaction->setMaxBodyLength(kMaxStreamLength);
    if (streaming)
        transaction->setSocketWaitAll(true);
    transaction->start();
    // start() may report at once and so end or replace this transaction. The local pointer keeps
    // the object alive, and the timeout is set only if it is still the current one.
    if (streaming && mTransaction == transaction)
        transaction->setSocketRcvTimeOut(kStreamRcvTimeOut);
}

void HttpStreamer::closeTransaction()
{
    if (!mTransaction)
        return;
    // Keeps the object alive until its listener is cleared, as mTransaction may hold the last
    // reference.
    Tolvane::SmartPtr<ClientTransaction> transaction(mTransaction);
    mTransaction = nullptr;
    mReadingPaused = false;
    transaction->setListener(nullptr);
}

void HttpStreamer::doStop()
{
    closeTransaction();
}

void HttpStreamer::doFlush()
{
    // Later entries in mFree are empty and without flags, since filling and marking happen at the
    // front; resetting that one drops the bytes read but not yet passed on.
    if (!mFree.empty()) {
        mFree[0]->mBuffer->clearFlags();
        mFree[0]->mFirst = 0;
    }
    if (mSink) {
        KZ_LOG(5, "Flushing pipeline.");
        mSink->flush();
    }
}

void HttpStreamer::doShutdown()
{
    // Goes first, so that no report arrives once the buffers, sink and listener are gone. A second
    // run finds everything already empty, which happens when the destructor follows an explicit
    // shutdown().
    closeTransaction();
    mFree.clear();
    mPrebuffer.clear();
    mSink = nullptr;
    mListener = nullptr;
}

void HttpStreamer::doSetBufferingThreshold(int bytes)
{
    // With a limit of 0 an empty front buffer would count as full in handleData, yet queueData
    // refuses an empty buffer, so the loop would make no progress.
    if (bytes <= 0) {
        KZ_LOG(1, "invalid threshold: %d", bytes);
        return;
    }
    KZ_LOG(5, "Changing buffering threshold %d => %d", mThreshold, bytes);
    mThreshold = bytes;
}

void HttpStreamer::doUpdateStreamToken(uint8_t token)
{
    // The counters belong to the token. mContentLength otherwise only grows, so without the reset
    // a shorter stream would keep the length of the one before.
    mStreamToken = token;
    mBytesReceived = 0;
    mContentLength = 0;
}

void HttpStreamer::doSetBufferSink(DmaBufferSink* sink)
{
    // A swap is logged but still carried out; attaching the first sink or detaching with null is
    // silent.
    if (mSink && sink && sink != mSink)
        KZ_LOG(2, "Swapping buffer sink, pipeline should be clear");
    mSink = sink;
}

void HttpStreamer::doNotifyDataConsumed(DmaBufferSink* sink, IDmaBuffer* buffer)
{
    // The sink is checked for null but not compared with mSink, so buffers still held by a
    // replaced sink return to the pool as well.
    if (!sink || !buffer) {
        KZ_LOG(1, "Invalid parameter, sink %p buffer %p", static_cast<void*>(sink), static_cast<void*>(buffer));
        return;
    }
    KZ_LOG(6, "Reclaiming buffer %p", static_cast<void*>(buffer));
    doAddBuffer(buffer);
}

void HttpStreamer::doAddBuffer(IDmaBuffer* buffer)
{
    if (!buffer || !buffer->getBuffer()) {
        KZ_LOG(1, "Invalid parameter, buffer is NULL");
        return;
    }
    // An end mark arose while the pool was empty. This buffer carries it down ahead of any further
    // data instead of joining the free list.
    if (mPendingFlags) {
        if (mSink) {
            KZ_LOG(2, "Sending delayed flags using reclaimed buffer %p", static_cast<void*>(buffer));
            buffer->setFlags(mPendingFlags);
            // The token of the stream that ended, which may differ from mStreamToken by now;
            // sendDownstream would stamp the current one.
            buffer->setStreamToken(mPendingToken);
            mSink->queueData(buffer, 0, 0);
        }
        mPendingFlags = 0;
        return;
    }
    // A buffer coming back may still bear an end mark. Left set, it would be sent again with the
    // next data, and queueData would let the buffer pass even when empty.
    buffer->clearFlags();
    const int size = static_cast<int>(buffer->getSize());
    KZ_LOG(6, "Adding buffer %p with size %d to HttpStreamer", static_cast<void*>(buffer), size);
    // The descriptor's mFirst counts the bytes filled so far and mSecond is the capacity.
    mFree.push_back(new BufferDescriptor(buffer, 0, size));

    // Reading waits for this buffer.
    if (mFree.size() != 1 || !mTransaction || !mReadingPaused)
        return;
    // A sink that gives the buffer back within our own call to it: read once
    // that call is over, so that what was about to go down goes first.
    if (mSendDepth > 0) {
        mSelector.queue(this, &HttpStreamer::resumeReading);
        return;
    }
    resumeReading();
}

void HttpStreamer::resumeReading()
{
    // Checked again because a queued call runs later: the buffer may be used up, the transaction
    // ended or reading resumed in the meantime.
    if (mFree.empty() || !mTransaction || !mReadingPaused)
        return;
    mReadingPaused = false;
    Tolvane::SmartPtr<ClientTransaction> transaction(mTransaction);
    // With the listener detached a close went unreported, so it is handled here as if it had just
    // arrived.
    if (transaction->hasClosed()) {
        KZ_LOG(5, "transaction has been closed, so we should do the same");
        handleClose(transaction);
        return;
    }
    // Attaching may bring reports at once that end the transaction, hence the comparison
    // afterwards. Bytes that arrived during the pause are read now instead of waiting for a new
    // report.
    transaction->setListener(this);
    if (mTransaction == transaction && transaction->getBytesAvailable() > 0)
        handleData(transaction);
}

void HttpStreamer::doQueuePrebufferedData()
{
    // queueData fills mPrebuffer only on a platform that splices, so elsewhere there is nothing to
    // send.
    if (!gPlatform.hasStreamSplicing())
        return;
    if (mPrebuffer.empty()) {
        KZ_LOG(6, "No buffers to queue?!");
        return;
    }
    while (!mPrebuffer.empty()) {
        Tolvane::SmartPtr<BufferDescriptor> entry(mPrebuffer[0]);
        // Taken out before sending, since the sink may call back into the streamer; the local
        // pointer keeps the descriptor alive.
        mPrebuffer.erase(0);
        if (entry->mFirst == 0 && entry->mBuffer->getFlags() == 0) {
            KZ_LOG(1, "Cowardly refusing queue 0 bytes.");
        } else if (mSink) {
            sendDownstream(entry);
        } else {
            KZ_LOG(2, "No DmaBufferSink attached, discarding output buffer");
            doAddBuffer(entry->mBuffer);
        }
    }
}

// The front free buffer goes on: to the sink, or, with none attached on a
// platform that splices, to the pre-buffer.
void HttpStreamer::queueData()
{
    if (mFree.empty()) {
        KZ_LOG(2, "No buffers to queue?!");
        return;
    }
    Tolvane::SmartPtr<BufferDescriptor> front(mFree[0]);
    // Zero bytes with a flag set do go on: that is how an end mark travels when no data is left to
    // carry it.
    if (front->mFirst == 0 && front->mBuffer->getFlags() == 0) {
        KZ_LOG(1, "Cowardly refusing queue 0 bytes.");
        return;
    }
    if (mSink) {
        // Out of the free list before the sink sees it: a sink may give it
        // back within the call.
        mFree.erase(0);
        sendDownstream(front);
    } else if (gPlatform.hasStreamSplicing()) {
        KZ_LOG(6, "No BufferSink found, queue data to output buffers");
        mFree.erase(0);
        mPrebuffer.push_back(front);
    }
}

// Needs mSink set, which both callers check. They also hold the descriptor by smart pointer, as it
// has already left its list.
void HttpStreamer::sendDownstream(BufferDescriptor* descriptor)
{
    IDmaBuffer* buffer = descriptor->mBuffer;
    // Keeps the sizes of the first two buffers since setUri for the log line below; later buffers
    // are only counted.
    if (mBuffersQueued < 2)
        mFirstSizes[mBuffersQueued] = descriptor->mFirst;
    ++mBuffersQueued;
    if (mBuffersQueued == 2)
        KZ_LOG(5, "Queued DMA buffers of sizes %d and %d after setUri(), from buffer @ %p", mFirstSizes[0],
               mFirstSizes[1], static_cast<void*>(buffer));
    else
        KZ_LOG(7, "Queued %d bytes from buffer %p", descriptor->mFirst, static_cast<void*>(buffer));
    // Stamped on leaving, not on filling, so pre-buffered data takes the token in force when it
    // reaches the sink.
    buffer->setStreamToken(mStreamToken);
    // Tells doAddBuffer that a returned buffer arrives from inside this call. Reading on at once
    // would nest handleData and could send newer bytes ahead of older ones.
    ++mSendDepth;
    mSink->queueData(buffer, descriptor->mFirst, 0);
    --mSendDepth;
}

// ---------------------------------------------------------------------------
// The transaction's reports

bool HttpStreamer::isCurrent(ClientTransaction* transaction)
{
    // A replaced transaction keeps its listener and can still report, so the pointers are
    // compared. After closeTransaction mTransaction is null and nothing matches.
    if (transaction && transaction == mTransaction.get())
        return true;
    KZ_LOG(2, "Transaction mismatch?");
    return false;
}

void HttpStreamer::handleError(ClientTransaction* transaction)
{
    if (!isCurrent(transaction))
        return;
    WebResponse* response = transaction->getResponse();
    // Status 0 stands for an error without a response.
    const unsigned status = response ? response->getResponseCode() : 0;
    // Logged once the listener has it: a reader of the log then knows the
    // error is on its way.
    if (mListener)
        mListener->notifyHttpError(this, static_cast<int>(status), mTransactionRequest);
    KZ_LOG(1, "got %u -- %s (request %u)", status, mUri.c_str(), mTransactionRequest);
    closeTransaction();
}

// False leaves the transaction untouched, and the caller reports the status as an error. True
// means it has been replaced, so the caller must return without using it again.
bool HttpStreamer::followRedirect(ClientTransaction* transaction, unsigned status)
{
    WebResponse* response = transaction->getResponse();
    // A copy, because the response may go away with the transaction before the location is used.
    const std::string location = response->getField("Location");
    if (location.empty())
        return false;
    if (!isHttpLocation(location)) {
        KZ_LOG(1, "redirect %u to [%s] not followed: not an http:// location", status, location.c_str());
        return false;
    }
    // Tested before counting: the fifth redirect finds 4 and is followed, the sixth finds 5 and is
    // refused.
    if (mRedirects >= kMaxRedirects) {
        KZ_LOG(1, "redirect %u to [%s] not followed: %d redirects in a row already", status, location.c_str(),
               mRedirects);
        return false;
    }
    ++mRedirects;
    KZ_LOG(5, "redirect %u to [%s], %d of at most %d", status, location.c_str(), mRedirects, kMaxRedirects);
    // The same request with every field it had, to the new place; later
    // requests go to the URI that was set again.
    Tolvane::SmartPtr<WebRequest> request(transaction->getRequest());
    // The request is held locally by now, so it outlives the transaction. mTransactionRequest is
    // not changed, and an error after the redirect still carries the number of the original start.
    closeTransaction();
    request->setURI(location);
    startTransaction(request, false);
    return true;
}

void HttpStreamer::handleHeaderComplete(ClientTransaction* transaction)
{
    if (!isCurrent(transaction))
        return;
    WebResponse* response = transaction->getResponse();
    const unsigned status = response ? response->getResponseCode() : 0;

    if ((status == 302 || status == 303) && followRedirect(transaction, status))
        return;
    // 206 is the usual answer to a Range request. A missing response has status 0 and ends here
    // too, so `response` is not null further down.
    if (status != 200 && status != 206) {
        if (mListener)
            mListener->notifyHttpError(this, static_cast<int>(status), mTransactionRequest);
        KZ_LOG(1, "got error response %u %s (request %u)", status,
               response ? response->getResponseString().c_str() : "", mTransactionRequest);
        closeTransaction();
        return;
    }

    if (response->hasField(kTimeSeekRange)) {
        const std::string& range = response->getField(kTimeSeekRange);
        KZ_LOG(5, "found %s=%s", kTimeSeekRange, range.c_str());
        if (mListener) {
            uint32_t startMs = 0, endMs = 0;
            // The listener is told the start that the answer names, which need not be the one
            // asked for; the end is parsed but not passed on.
            if (pavo_streaming::NptTime::getTimeRange(range, startMs, endMs) > 0)
                mListener->notifyTimeSeekRange(this, startMs);
            else
                KZ_LOG(1, "couldn't parse start time!");
        }
    }
    if (response->hasField(kEomIndicator)) {
        KZ_LOG(5, "found %s", kEomIndicator);
        if (mListener) {
            if (!mFree.empty() && mSink) {
                KZ_LOG(5, "Sending end of media flag");
                // The flag lets the buffer through queueData even when it holds no bytes.
                // Pre-buffered data is sent first to keep the stream in order, and buffers
                // returned meanwhile join at the back, so the marked one stays in front.
                mFree[0]->mBuffer->setFlags(kEndOfMedia);
                doQueuePrebufferedData();
                queueData();
            } else if (!mFree.empty()) {
                KZ_LOG(1, "buffer sink is NULL");
            } else {
                // Added to what is already waiting, so an end of media and a closed socket can
                // leave together on the next buffer returned.
                mPendingFlags |= kEndOfMedia;
                mPendingToken = mStreamToken;
            }
        }
    }
    if (response->hasField(kFrameMap) && response->hasField(kFrameCount)) {
        int frameCount = 0;
        response->getFieldInt(kFrameCount, frameCount);
        const std::string frameMap = response->getField(kFrameMap);
        KZ_LOG(5, "found %s=%s and %s=%u", kFrameMap, frameMap.c_str(), kFrameCount,
               static_cast<unsigned>(frameCount));
        // Passed down from the header, so the sink has the map before handleData reads the frames
        // it describes.
        if (mSink)
            mSink->queueFrameMap(frameMap, frameCount);
    }
    unsigned long long length = 0;
    // Only a larger value is taken. After 1000 bytes were announced, a request from offset 400 may
    // announce 600, and the length stays 1000.
    if (response->getFieldUnsigned64("Content-Length", length) && length > mContentLength) {
        mContentLength = length;
        KZ_LOG(5, "HTTP Header reports stream length is: [%llu]", length);
    }
}

void HttpStreamer::pauseReading(ClientTransaction* transaction)
{
    // Without a listener neither data nor a close is reported; resumeReading catches up on both,
    // and this flag is what lets it run.
    mReadingPaused = true;
    transaction->setListener(nullptr);
}

void HttpStreamer::handleData(ClientTransaction* transaction)
{
    if (!isCurrent(transaction))
        return;
    if (mFree.empty()) {
        pauseReading(transaction);
        return;
    }
    uint8_t emptyReads = 0;
    for (;;) {
        // Fetched anew on each pass, because queueData may have removed the previous front buffer.
        BufferDescriptor* front = mFree[0];
        // Never past the buffer, whatever the threshold says.
        const int limit = mThreshold < front->mSecond ? mThreshold : front->mSecond;
        if (front->mFirst >= limit) {
            queueData();
        } else {
            // Appends behind the bytes already there and asks for no more than the room left. With
            // a threshold of 65536, a buffer of 32768 and 20000 bytes in it, at most 12768 are
            // read.
            const int got = transaction->read(front->mBuffer->getBuffer() + front->mFirst,
                                              static_cast<unsigned>(limit - front->mFirst));
            if (got < 0) {
                KZ_LOG(2, "Failed to read data from client transaction socket - cancel transaction");
                transaction->cancel();
                return;
            }
            if (got == 0) {
                KZ_LOG(1, "End of stream or Socket Error? recv:%d available:%d", got,
                       transaction->getBytesAvailable());
                // Three empty reads in a row end the loop even if bytes are said to be available;
                // a read that brings data starts the count again.
                ++emptyReads;
            } else {
                emptyReads = 0;
            }
            front->mFirst += got;
            mBytesReceived += static_cast<uint64_t>(got);
            if (mBuffersQueued < 2)
                KZ_LOG(6, "handleData %d bytes (total=%d, threshold=%d), mBuffersQueued=%d", got, front->mFirst,
                       mThreshold, mBuffersQueued);
            if (front->mFirst >= limit) {
                KZ_LOG(7, "queueing %d bytes, mBuffersQueued=%d", front->mFirst, mBuffersQueued);
                queueData();
            }
        }
        if (transaction != mTransaction.get())
            return;   // the sink's call ended this request
        // Ends when no buffer is left to fill or nothing more can be read for now; a partly filled
        // front buffer is then sent below without waiting for the threshold.
        if (mFree.empty() || emptyReads > 2 || transaction->getBytesAvailable() <= 0)
            break;
    }
    // A buffer goes on when it is full or when the socket has nothing more
    // for now.
    if (!mFree.empty() && mFree[0]->mFirst > 0)
        queueData();
    if (emptyReads >= 3)
        KZ_LOG(1, "handleData failed because we read 0 bytes %d times in a row", emptyReads);
    if (mFree.empty())
        pauseReading(transaction);
}

void HttpStreamer::handleClose(ClientTransaction* transaction)
{
    if (!isCurrent(transaction))
        return;
    // No buffer is free to carry the mark, so doAddBuffer sends it with the next one returned,
    // under the token noted here.
    if (mFree.empty()) {
        mPendingFlags |= kMediaSocketClosed;
        mPendingToken = mStreamToken;
    } else if (mSink) {
        KZ_LOG(5, "Sending end of requested data flag");
        // Earlier data has normally gone on already, so this is often an empty buffer that passes
        // queueData by its flag alone. The pre-buffer goes ahead of it, keeping the mark last.
        mFree[0]->mBuffer->setFlags(kMediaSocketClosed);
        doQueuePrebufferedData();
        queueData();
    }
    closeTransaction();
}

} // namespace pavo_mediatransfer

#include "WebSocket.h"

#include "WebRequest.h"
#include "WebResponse.h"

#include "kz/CircularBuffer.h"
#include "kz/EventAgent.h"
#include "kz/HttpHeader.h"
#include "kz/Log.h"
#include "kz/URI.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <strings.h>

KZ_LOG_MODULE()

namespace pavo_http {

namespace {

const int kRingSize = 2048;
// A chunk-size line (its CR LF included) must fit here; reading no more
// than this ahead keeps the chunk data for read(), straight from the socket.
const int kChunkLineMax = 64;

typedef Tolvane::AsyncCastableEventAgent1<WebSocket, WebSocket*, Tolvane::SmartPtr<WebSocket>> CloseAgent;

} // namespace

WebSocket::WebSocket(WebHeaderBase* header, Tolvane::Socket* socket)
    : mSocket(socket), mBuffer(new Tolvane::CircularBuffer(kRingSize)), mListener(nullptr),
      mSelector(nullptr), mHeader(header), mContentLength(-1), mBodyBytesRead(0), mChunkBytesRead(0),
      mChunkSize(0), mChunked(false), mEndOfChunks(false), mOwnsSocket(false), mEndReported(false),
      mEndPending(false), mChunkBroken(false), mMovedAway(nullptr), mState(kReadingFirstLine),
      mMaxBodyLength(kDefaultMaxBodyLength), mPendingDelete(nullptr)
{
    if (!mSocket) {
        mSocket = new Tolvane::Socket(true);
        mOwnsSocket = true;
    } else {
        mOwnsSocket = mSocket->isStream() && mSocket->isConnected();
    }
}

void WebSocket::onRefCountZero()
{
    DeleteOnSelector<WebSocket>::release(this, mSelector, mPendingDelete);
}

WebSocket::~WebSocket()
{
    mState = kStopped;
    mHeader = nullptr;
    if (mPendingDelete)
        mPendingDelete->cancel();
    if (mSelector)
        mSelector->removeAgentsByReceiver(this);
    if (mOwnsSocket && mSocket) {
        mSocket->setSelector(nullptr, nullptr);
        delete mSocket;
    }
    delete mBuffer;
}

// ---------------------------------------------------------------------------
// Attaching

void WebSocket::setSelector(IWebSocketListener* listener, Tolvane::Selector* selector)
{
    Tolvane::Selector* current = mSelector;
    if (current && !current->isThreadCurrent()) {
        (new Tolvane::SyncEventAgent2<WebSocket, IWebSocketListener*, Tolvane::Selector*>(
             this, &WebSocket::doSetSelector, listener, selector))
            ->send(current);
        return;
    }
    doSetSelector(listener, selector);
}

void WebSocket::doSetSelector(IWebSocketListener* listener, Tolvane::Selector* selector)
{
    if (selector != mSelector)
        notedMovedAway();
    const bool endWasQueued = mEndPending;
    if (mSelector)
        mSelector->removeAgentsByReceiver(this);
    mEndPending = false;
    mListener = listener;
    mSelector = selector;
    if (!mSocket) {
        KZ_LOG(0, "The socket we are setting the selector on is unexpectedly NULL!");
        return;
    }
    if (selector && mState != kStopped)
        mSocket->setSelector(this, selector);
    else
        mSocket->setSelector(nullptr, nullptr);
    // The end of the message was queued on the old selector: it must still
    // reach whoever listens now.
    if (endWasQueued && selector) {
        mEndPending = true;
        (new CloseAgent(this, &WebSocket::issueClose, this))->send(selector);
    }
}

Tolvane::Socket* WebSocket::stop()
{
    notedMovedAway();
    if (mSocket)
        mSocket->setSelector(nullptr, nullptr);
    if (mSelector)
        mSelector->removeAgentsByReceiver(this);
    mEndPending = false;
    mSelector = nullptr;
    mListener = nullptr;
    mState = kStopped;
    mHeader = nullptr;
    mOwnsSocket = false;   // the caller has it back
    return mSocket;
}

// The header-complete listener handed the connection on: whoever has it now
// may already be reading it on its own thread.
void WebSocket::notedMovedAway()
{
    if (!mMovedAway)
        return;
    *mMovedAway = true;
    mMovedAway = nullptr;
}

// ---------------------------------------------------------------------------
// Sending

int WebSocket::send(WebHeaderBase* header)
{
    if (!header || !mSocket)
        return -1;
    return header->send(mSocket);
}

int WebSocket::send(Tolvane::HttpHeader* header)
{
    if (!header || !mSocket)
        return -1;
    const char* text = header->getHeader();
    return mSocket->writeAll(text, static_cast<int>(strlen(text)));
}

int WebSocket::sendHttpResponseOK()
{
    Tolvane::SmartPtr<WebResponse> ok(new WebResponse(200));
    return send(ok);
}

int WebSocket::write(const void* buffer, int length)
{
    return mSocket ? mSocket->write(buffer, length) : -1;
}

int WebSocket::close()
{
    // A borrowed socket (a datagram socket of the server) is shared with the
    // next request: it is never ours to close.
    if (!mSocket || !mOwnsSocket)
        return 0;
    return mSocket->close();
}

int WebSocket::shutdown()
{
    return mSocket ? mSocket->shutdown() : -1;
}

// ---------------------------------------------------------------------------
// Socket options

int WebSocket::connectAsync(const Tolvane::Socket::Address& remote)
{
    return mSocket ? mSocket->connectAsync(remote) : -1;
}

int WebSocket::bindSocket(const Tolvane::Socket::Address& local)
{
    return mSocket ? mSocket->bind(local) : -1;
}

void WebSocket::setSocketTimeout(int seconds)
{
    if (mSocket)
        mSocket->setTimeout(seconds);
}

void WebSocket::setRcvTimeOut(unsigned int ms)
{
    if (mSocket)
        mSocket->setRcvTimeOut(ms);
}

void WebSocket::setWaitAll(bool on)
{
    if (mSocket)
        mSocket->setWaitAll(on);
}

void WebSocket::setNoLingerOnClose(bool on)
{
    if (mSocket)
        mSocket->setNoLingerOnClose(on);
}

int WebSocket::getLocalAddress(Tolvane::Socket::Address& out)
{
    return mSocket ? mSocket->getLocalAddress(out) : -1;
}

int WebSocket::getRemoteAddress(Tolvane::Socket::Address& out)
{
    if (mSocket && mSocket->isStream())
        return mSocket->getRemoteAddress(out);
    out = mPeerAddress;
    return 0;
}

// ---------------------------------------------------------------------------
// Socket events

void WebSocket::handleConnected(Tolvane::Socket* /*socket*/, bool connected)
{
    Tolvane::SmartPtr<WebSocket> self(this);   // the listener may drop our last reference
    if (mListener)
        mListener->handleConnected(this, connected);
}

void WebSocket::handleData(Tolvane::Socket* /*socket*/)
{
    Tolvane::SmartPtr<WebSocket> self(this);   // a listener may drop our last reference
    if (mState == kReadingFirstLine || mState == kReadingFields) {
        if (!readHeader())
            return;
    } else if ((mState == kBody && mEndReported) || (mState == kFailed && mChunkBroken)) {
        // Whatever a peer sends after the end of the message (or after its
        // framing broke) is not ours to read; left in the socket it would
        // report itself for ever.
        KZ_LOG(6, "bytes after the end of the message; no longer watching the socket");
        mSocket->setSelector(nullptr, nullptr);
        return;
    }
    if (mState == kBody)
        readBody();
}

bool WebSocket::handleClose(Tolvane::Socket* /*socket*/)
{
    Tolvane::SmartPtr<WebSocket> self(this);   // the listener may drop our last reference
    if (mEndReported)
        return false;   // the listener heard of the end already; the socket may go
    if (!mListener) {
        KZ_LOG(7, "no listener to inform");
        return false;
    }
    mEndReported = true;
    return mListener->handleClose(this);
}

void WebSocket::issueClose(WebSocket* /*self*/)
{
    mEndPending = false;
    endOfMessage();
}

// The end step: the listener hears once that the message is over and keeps
// the socket open by answering true.
void WebSocket::endOfMessage()
{
    if (mEndReported || !mListener)
        return;
    mEndReported = true;
    if (!mListener->handleClose(this))
        close();
}

void WebSocket::bodyComplete()
{
    if (mEndPending || mEndReported)
        return;
    if (mSelector) {
        mEndPending = true;
        (new CloseAgent(this, &WebSocket::issueClose, this))->send(mSelector);
    } else {
        handleClose(mSocket);
    }
}

// ---------------------------------------------------------------------------
// Header

bool WebSocket::readHeader()
{
    const bool datagram = !mSocket->isStream();
    int space = mBuffer->getFreeSpace();
    if (space > 0 && !datagram && mSelector) {
        // Only what has arrived: a kept-alive peer sends its short answer and
        // then nothing, and a socket set to wait for all it is asked for
        // would sit on the rest of the buffer until its time-out. Nothing
        // ready on a wake is the peer's close, which one byte tells.
        const int ready = mSocket->getBytesAvailable();
        space = ready > 0 ? std::min(ready, space) : 1;
    }
    if (space > 0) {
        const int n = mBuffer->fillFromFile(mSocket, space);
        if (n < 0)
            KZ_LOG(6, "socket read failed while reading a header: %d", n);
        mSocket->getRemoteAddress(mPeerAddress);
    }

    for (;;) {
        const int line = WebHeaderBase::searchForLine(*mBuffer, true);
        if (line < 0) {
            if (datagram) {
                // A datagram is a whole message: the next one belongs to
                // someone else and must not be read as the rest of this one.
                KZ_LOG(2, "datagram without a complete header");
                fail();
                return false;
            }
            if (mBuffer->getFreeSpace() > 0) {
                KZ_LOG(7, "need more data for this line, returning");
                return false;
            }
            KZ_LOG(0, "reached end of circular buffer without finishing header");
            fail();
            return false;
        }
        if (line == 0) {
            mBuffer->read(nullptr, 2);
            if (mState == kReadingFirstLine)
                continue;   // empty lines before the first line are skipped
            WebResponse* response = dynamic_cast<WebResponse*>(mHeader.get());
            if (response && response->getResponseCode() == 100) {
                // An interim answer: the real status line follows.
                response->clearHeader();
                mState = kReadingFirstLine;
                continue;
            }
            KZ_LOG(7, "handling end of header");
            return finishHeader();
        }

        const bool first = (mState == kReadingFirstLine);
        const int used = first ? mHeader->parseFirstLine(*mBuffer) : mHeader->parseLine(*mBuffer);
        if (used < 1) {
            KZ_LOG(2, "failed to get line");
            fail();
            return false;
        }
        bool interimDone = false;
        if (first) {
            WebResponse* response = dynamic_cast<WebResponse*>(mHeader.get());
            // The status line of an interim 100 takes its empty line with it.
            interimDone = response && response->getResponseCode() == 100 && used >= 4 &&
                          mBuffer->byteAt(used - 4) == '\r' && mBuffer->byteAt(used - 3) == '\n' &&
                          mBuffer->byteAt(used - 2) == '\r' && mBuffer->byteAt(used - 1) == '\n';
            if (interimDone)
                response->clearHeader();
        }
        mBuffer->read(nullptr, used);
        if (!interimDone)
            mState = kReadingFields;
    }
}

bool WebSocket::finishHeader()
{
    const std::string& coding = mHeader->getField("Transfer-Encoding");
    long long length = 0;
    if (strcasecmp(coding.c_str(), "chunked") == 0) {
        mChunked = true;
        KZ_LOG(6, "using chunked encoding");
    } else if (mHeader->getFieldInt64("Content-Length", length)) {
        if (length < 0 || static_cast<uint64_t>(length) > mMaxBodyLength) {
            refuseBody(length);
            return false;
        }
        mContentLength = length;
        KZ_LOG(6, "not chunked, content-length: %lld", length);
    } else {
        KZ_LOG(6, "couldn't get chunked encoding or content length - are we parsing a request?");
    }
    mState = kBody;

    KZ_LOG(7, "just finished headers, inform listener of data");
    if (mListener) {
        // The web server hands a request to its provider from here, often
        // to the provider's own thread, which then reads the body (and finds
        // its end) itself. Going on into the body on this thread would read
        // beside that owner, and an end found here, with nobody listening
        // any more, would be heard by no one.
        bool movedAway = false;
        mMovedAway = &movedAway;
        mListener->handleHeaderComplete(this);
        if (movedAway)
            return false;
        mMovedAway = nullptr;
    }
    // An empty body is over as soon as it begins; waiting for the peer to
    // close would leave a kept-alive exchange hanging.
    if (mState == kBody && mContentLength == 0)
        endOfMessage();
    return mState == kBody;
}

void WebSocket::refuseBody(long long length)
{
    KZ_LOG(0, "peer announces a body of %lld bytes; at most %llu are taken", length,
           static_cast<unsigned long long>(mMaxBodyLength));
    // A client whose request is refused for its size hears why before the
    // connection goes; a datagram's sender is not answered here.
    if (length > 0 && dynamic_cast<WebRequest*>(mHeader.get()) && mOwnsSocket && mSocket->isStream()) {
        Tolvane::SmartPtr<WebResponse> tooLarge(new WebResponse(413));
        if (send(tooLarge) < 0)
            KZ_LOG(5, "the refusal of that body could not be sent");
    }
    fail();
}

// The connection is of no further use: an owned socket is closed, a borrowed
// datagram socket is let go (it stays open for the next datagram). The
// listener hears of it so that it can let the connection go.
void WebSocket::fail()
{
    mState = kFailed;
    mBuffer->clear();
    if (mOwnsSocket)
        mSocket->close();
    else if (mSocket)
        mSocket->setSelector(nullptr, nullptr);
    if (!mEndReported && mListener) {
        mEndReported = true;
        mListener->handleClose(this);
    }
}

// ---------------------------------------------------------------------------
// Body

void WebSocket::readBody()
{
    // One read from the socket may bring a chunk's end together with the
    // next chunk's header or the last chunk. No socket event comes for bytes
    // already buffered, so go on while they still move the message on.
    for (;;) {
        const int buffered = mBuffer->getLength();
        const unsigned size = mChunkSize;
        const unsigned done = mChunkBytesRead;
        readBodyStep();
        if (!mChunked || mEndReported || mState != kBody || !mListener || mBuffer->getLength() == 0)
            return;
        if (mBuffer->getLength() == buffered && mChunkSize == size && mChunkBytesRead == done)
            return;
    }
}

void WebSocket::readBodyStep()
{
    if (mChunked && mChunkBytesRead >= mChunkSize) {
        const int result = parseForChunkLength();
        if (result == 1 && mChunkSize > 0) {
            KZ_LOG(7, "got next chunk value, handle more data..");
            if (mListener)
                mListener->handleData(this);
        } else if (result == 1) {
            mEndOfChunks = true;
            KZ_LOG(7, "Got to end-chunk");
            endOfMessage();
        } else if (result < 0) {
            endOfMessage();
        } else {
            KZ_LOG(7, "Not enough data yet");
        }
        return;
    }
    if (getBytesAvailable() > 0 && mListener) {
        KZ_LOG(7, "more data..");
        mListener->handleData(this);
    }
}

// Only a stream socket that is ours to serve is read for the body: a
// datagram's body is what came with it, and a stopped connection reads nothing.
bool WebSocket::socketReadable() const
{
    return mSocket && mSocket->isOpen() && mSocket->isStream() && mState == kBody;
}

int WebSocket::socketBytes() const
{
    if (!socketReadable())
        return 0;
    const int n = mSocket->getBytesAvailable();
    return n > 0 ? n : 0;
}

// The rest of a read, from the socket. A connection on a selector hands out
// only what has arrived (its listener is told when there is more); without
// one the caller reads like from any blocking stream.
int WebSocket::readFromSocket(uint8_t* buffer, int length, int alreadyHave)
{
    if (length <= 0 || !socketReadable())
        return 0;
    if (mSelector || alreadyHave > 0) {
        const int ready = socketBytes();
        if (ready == 0)
            return 0;
        if (length > ready)
            length = ready;
    }
    return mSocket->read(buffer, length);
}

// Counts body bytes handed out; false (and the connection ended) when the body
// has grown past the limit.
bool WebSocket::countBody(int bytes)
{
    mBodyBytesRead += bytes;
    if (static_cast<uint64_t>(mBodyBytesRead) <= mMaxBodyLength)
        return true;
    KZ_LOG(0, "body passed %llu bytes; connection closed",
           static_cast<unsigned long long>(mMaxBodyLength));
    if (mSocket && mOwnsSocket)
        mSocket->close();
    mState = kFailed;
    endOfMessage();
    return false;
}

int WebSocket::read(void* buffer, int length)
{
    if (mState == kReadingFirstLine || mState == kReadingFields) {
        KZ_LOG(0, "invalid state for reading: %d", mState);
        return -1;
    }
    if (mState == kFailed)
        return -1;
    if (!buffer || length <= 0)
        return 0;
    uint8_t* out = static_cast<uint8_t*>(buffer);

    if (mChunked) {
        if (mChunkBytesRead >= mChunkSize) {
            const int result = parseForChunkLength();
            if (result < 1)
                return result;
            if (mChunkSize == 0)
                return 0;
        }
        const unsigned rest = mChunkSize - mChunkBytesRead;
        const int want = rest < static_cast<unsigned>(length) ? static_cast<int>(rest) : length;
        int got = mBuffer->read(out, want);
        if (got < 0)
            got = 0;
        const int more = readFromSocket(out + got, want - got, got);
        if (more > 0)
            got += more;
        else if (got == 0)
            return more;
        mChunkBytesRead += got;
        return countBody(got) ? got : -1;
    }

    int want = length;
    if (mContentLength >= 0) {
        const int64_t rest = mContentLength - mBodyBytesRead;
        if (rest <= 0)
            return 0;
        if (rest < want)
            want = static_cast<int>(rest);
    }
    int got = mBuffer->read(out, want);
    if (got < 0)
        got = 0;
    const int more = readFromSocket(out + got, want - got, got);
    if (more < 0)
        KZ_LOG(0, "Socket::read returned %d", more);
    else
        got += more;
    if (!countBody(got))
        return -1;
    if (mContentLength >= 1 && mBodyBytesRead == mContentLength)
        bodyComplete();
    return got;
}

int WebSocket::getBytesAvailable()
{
    if (mState != kBody && mState != kStopped)
        return 0;
    if (!mChunked) {
        int64_t available = mBuffer->getLength() + socketBytes();
        if (mContentLength >= 0 && available > mContentLength - mBodyBytesRead)
            available = mContentLength - mBodyBytesRead;
        return available > 0 ? static_cast<int>(available) : 0;
    }
    if (mChunkBytesRead >= mChunkSize) {
        if (parseForChunkLength() < 1)
            return 0;
        if (mChunkSize == 0) {
            // The last chunk: the message is complete.
            if (mSelector)
                bodyComplete();
            else
                close();
            return 0;
        }
    }
    const unsigned rest = mChunkSize - mChunkBytesRead;
    const unsigned have = static_cast<unsigned>(mBuffer->getLength() + socketBytes());
    return static_cast<int>(have < rest ? have : rest);
}

int WebSocket::parseForChunkLength()
{
    if (mChunkBroken)
        return -1;
    const int result = scanChunkLength();
    if (result < 0) {
        // Found here or in a listener's read: either way the message is over,
        // and the listener must hear it even when no more data comes. What
        // came before the break is no whole body: the message failed.
        mChunkBroken = true;
        if (mState == kBody)
            mState = kFailed;
        KZ_LOG(5, "Error in parsing chunk");
        bodyComplete();
    }
    return result;
}

int WebSocket::scanChunkLength()
{
    if (mEndOfChunks) {
        KZ_LOG(7, "already at end of chunking");
        mChunkSize = 0;
        mChunkBytesRead = 0;
        return 1;
    }
    const int buffered = mBuffer->getLength();
    if (buffered < kChunkLineMax) {
        const int ready = socketBytes();
        if (ready > 0) {
            int want = kChunkLineMax - buffered;
            if (want > ready)
                want = ready;
            KZ_LOG(7, "reading %d additional bytes to get next chunk size", want);
            mBuffer->fillFromFile(mSocket, want);
        }
    } else {
        KZ_LOG(2, "Already enough bytes to parse chunck length, not reading additional data");
    }

    int line = WebHeaderBase::searchForLine(*mBuffer, false);
    if (line == 0) {
        mBuffer->read(nullptr, 2);   // the CR LF that closes the previous chunk's data
        line = WebHeaderBase::searchForLine(*mBuffer, false);
        if (line == 0) {
            KZ_LOG(0, "Got two CRLFs before chunk header, chunk sync busted.");
            return -1;
        }
    }
    if (line < 0) {
        if (mBuffer->getLength() >= kChunkLineMax) {
            KZ_LOG(0, "chunk-size line longer than %d bytes, chunk sync busted.", kChunkLineMax);
            return -1;
        }
        KZ_LOG(7, "couldn't parse for new chunk length, waiting for more data");
        return 0;
    }
    if (line > kChunkLineMax) {
        KZ_LOG(0, "chunk-size line of %d bytes, chunk sync busted.", line);
        return -1;
    }

    char text[kChunkLineMax + 1];
    mBuffer->read(text, line);
    text[line - 2] = '\0';
    KZ_LOG(7, "buffer contents: %s", text);
    // At least one hex digit: anything else is no chunk size, and reading it
    // as 0 would end the body early without a word.
    if (!isxdigit(static_cast<unsigned char>(text[0]))) {
        KZ_LOG(0, "no chunk size in [%s], chunk sync busted.", text);
        return -1;
    }
    const unsigned long long size = strtoull(text, nullptr, 16);
    if (size > mMaxBodyLength || size > 0xFFFFFFFFull) {
        KZ_LOG(0, "chunk of %llu bytes announced; at most %llu are taken", size,
               static_cast<unsigned long long>(mMaxBodyLength));
        return -1;
    }
    mChunkBytesRead = 0;
    mChunkSize = static_cast<unsigned int>(size);
    if (mChunkSize == 0)
        mEndOfChunks = true;
    KZ_LOG(7, "new chunk size: %u", mChunkSize);
    return 1;
}

// ---------------------------------------------------------------------------
// One-shot send

bool WebSocket::quickSend(WebRequest* request, uint8_t* body, uint32_t length, Tolvane::Socket* socket)
{
    if (!request)
        return false;
    Tolvane::Socket* own = socket ? nullptr : new Tolvane::Socket(true);
    Tolvane::Socket* s = socket ? socket : own;

    const Tolvane::URI uri = request->getURI();
    const std::string& host = uri.getHost();
    const int port = uri.getPort();
    Tolvane::Socket::Address address;
    address.setPort(static_cast<uint16_t>(port));
    bool ok = address.setAddress(host.c_str()) && s->connect(address, 2) >= 0;
    if (!ok) {
        KZ_LOG(0, "Couldn't connect to %s:%d", host.c_str(), port);
    } else if (request->send(s) < 0) {
        KZ_LOG(0, "Couldn't write socket header to %s:%d", host.c_str(), port);
        ok = false;
    } else if (body && length > 0) {
        const int sent = s->write(body, static_cast<int>(length));
        const std::string text(reinterpret_cast<const char*>(body), length);
        if (sent < 0) {
            KZ_LOG(0, "Couldn't write to %s:%d the message [%s]", host.c_str(), port, text.c_str());
            ok = false;
        } else if (static_cast<uint32_t>(sent) < length) {
            KZ_LOG(2, "Unable to write all data on socket %s:%d, %d of %d bytes sent for message [%s]",
                   host.c_str(), port, sent, static_cast<int>(length), text.c_str());
        }
    }
    delete own;
    return ok;
}

} // namespace pavo_http

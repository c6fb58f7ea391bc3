#pragma once

#include "IWebSocketListener.h"

#include "kz/IReaderWriter.h"
#include "DeleteOnSelector.h"

#include "kz/RefCount.h"
#include "kz/Selector.h"
#include "kz/SmartPtr.h"
#include "kz/Socket.h"
#include "kz/SocketListener.h"

#include <cstdint>

namespace Tolvane {
class CircularBuffer;
class HttpHeader;
} // namespace Tolvane

namespace pavo_http {

class WebHeaderBase;
class WebRequest;

// One HTTP connection over a foundation socket. On a selector's thread it
// reads the peer's header into a header object, recognises a Content-Length
// or chunked body, and tells its listener when the header is complete, when
// body bytes can be read and when the message ends. The listener reads the
// body with read(): first the bytes that came with the header, then straight
// from the socket. The same object sends headers and bodies, connects for the
// client side, and quickSend() sends a one-shot request.
//
// A connection serves one message: no keep-alive.
//
// Ownership: a connection made without a socket makes its own stream socket;
// one made on an accepted (connected) stream socket takes it over; one made
// on a datagram socket (the web server's SSDP sockets) only borrows it, and
// neither reads it once stopped nor closes it. An owned socket is closed and
// deleted with the connection.
//
// Limits: a body longer than the connection's limit (setMaxBodyLength) is
// refused before anything is read or allocated for it: a Content-Length or a
// chunk size above it fails the connection, and a body that grows past it
// ends the connection. A request announcing too much is answered 413 first.
//
// Threads: socket events, listener calls and the close events the connection
// posts to itself run on its selector's thread; setSelector moves itself
// there. read() and getBytesAvailable() run on the caller's thread (listeners
// call them from their callbacks). A header-complete listener that moves the
// connection off its selector hands the body on with it: the connection reads
// nothing more in that call, and the new owner reads the body, and hears its
// end, on its own thread. A connection on a selector never blocks in
// read(): it hands out what has arrived. Without a selector, read() waits for
// the socket like a blocking stream.
class WebSocket : public Tolvane::SocketListener, public Tolvane::IReaderWriter, public Tolvane::RefCount
{
public:
    enum State { kReadingFirstLine = 0, kReadingFields = 1, kBody = 2, kStopped = 3, kFailed = 4 };

    // Room for a description or a SOAP document, not for a stream.
    static constexpr uint64_t kDefaultMaxBodyLength = 4u * 1024u * 1024u;

    // Holds a reference to the header, which receives the peer's header (a
    // WebRequest on the server side, a WebResponse on the client side).
    WebSocket(WebHeaderBase* header, Tolvane::Socket* socket);

    // The listener and the selector whose thread serves the socket; both null
    // detach the socket. From another thread than the current selector's, the
    // call runs there and returns when done.
    void setSelector(IWebSocketListener* listener, Tolvane::Selector* selector);
    // Detaches the socket and gives it back to the caller; the connection no
    // longer reads or closes it.
    Tolvane::Socket* stop();

    Tolvane::Socket* getSocket() const { return mSocket; }
    WebHeaderBase* getHeader() const { return mHeader; }
    bool isWrappingSocket(Tolvane::Socket* socket) const { return socket && socket == mSocket; }
    int getState() const { return mState; }

    // Header texts; the writer's result.
    int send(WebHeaderBase* header);
    int send(Tolvane::HttpHeader* header);
    int sendHttpResponseOK();   // "HTTP/1.1 200 OK" and no field

    int read(void* buffer, int length) override;   // body bytes
    int write(const void* buffer, int length) override;
    int close() override;
    int shutdown();

    // Body bytes that can be read now without waiting.
    int getBytesAvailable();

    int connectAsync(const Tolvane::Socket::Address& remote);   // 0 when started
    int bindSocket(const Tolvane::Socket::Address& local);
    void setSocketTimeout(int seconds);
    void setRcvTimeOut(unsigned int ms);
    void setWaitAll(bool on);
    void setNoLingerOnClose(bool on);
    void setMaxBodyLength(uint64_t bytes) { mMaxBodyLength = bytes; }

    int getLocalAddress(Tolvane::Socket::Address& out);
    // Stream: the peer. Datagram: the sender of the datagram that was read.
    int getRemoteAddress(Tolvane::Socket::Address& out);

    // 1 when a chunk size is known, 0 when more data is needed, -1 when the
    // chunk framing is broken.
    int parseForChunkLength();

    // Tells the listener that the message ended; closes the socket unless the
    // listener takes charge. Posted to the selector, holding the connection.
    void issueClose(WebSocket* self);

    // Connects (blocking, a few seconds at most), writes the request and its
    // body and hangs up without reading an answer. A socket given by the
    // caller is used and left open.
    static bool quickSend(WebRequest* request, uint8_t* body, uint32_t length, Tolvane::Socket* socket);

    // Socket events, on the selector's thread.
    void handleConnected(Tolvane::Socket* socket, bool connected) override;
    void handleData(Tolvane::Socket* socket) override;
    bool handleClose(Tolvane::Socket* socket) override;

    // The last reference may go on any thread; a connection on a selector is
    // deleted on that selector's thread, where no socket event of its own can
    // be running.
    void onRefCountZero() override;

private:
    friend class DeleteOnSelector<WebSocket>;
    ~WebSocket() override;   // only Release() deletes

    void doSetSelector(IWebSocketListener* listener, Tolvane::Selector* selector);
    bool readHeader();
    bool finishHeader();
    void readBody();
    void readBodyStep();
    void fail();
    void notedMovedAway();
    void endOfMessage();
    void bodyComplete();
    void refuseBody(long long length);
    bool socketReadable() const;
    int socketBytes() const;
    int readFromSocket(uint8_t* buffer, int length, int alreadyHave);
    bool countBody(int bytes);
    int scanChunkLength();

    Tolvane::Socket* mSocket;
    Tolvane::CircularBuffer* mBuffer;        // owned
    IWebSocketListener* mListener;           // borrowed
    Tolvane::Selector* mSelector;            // borrowed
    Tolvane::SmartPtr<WebHeaderBase> mHeader;
    int64_t mContentLength;                  // -1 until a Content-Length is read
    int64_t mBodyBytesRead;                  // every body byte handed out, chunked or not
    unsigned int mChunkBytesRead;
    unsigned int mChunkSize;
    bool mChunked;
    bool mEndOfChunks;
    bool mOwnsSocket;
    bool mEndReported;                       // the listener heard of the end once
    bool mEndPending;                        // an issueClose is queued
    bool mChunkBroken;
    // While the header-complete listener runs: noted when it moves the
    // connection off this selector (to a provider on another thread).
    bool* mMovedAway;
    Tolvane::Socket::Address mPeerAddress;
    int mState;
    uint64_t mMaxBodyLength;
    DeleteOnSelector<WebSocket>* mPendingDelete;   // queued deletion, if any
};

} // namespace pavo_http

#pragma once

#include "ClientTransactionListener.h"
#include "DeleteOnSelector.h"
#include "IWebSocketListener.h"
#include "WebRequest.h"
#include "WebResponse.h"
#include "WebSocket.h"

#include "kz/RefCount.h"
#include "kz/Selector.h"
#include "kz/SmartPtr.h"
#include "kz/Socket.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace pavo_http {

// One asynchronous HTTP exchange: connects to the request's host, sends the
// header and an optional body, parses the answer into the response and lets
// the listener read the body.
//
// Flow control: setListener(null) stops the reports, and the next data event
// detaches the connection from the selector so that the socket is no longer
// watched; setListener(listener) attaches it again, and the listener then
// asks getBytesAvailable() itself, since what came meanwhile waits unread. An
// end that came while no listener was set is told to the next one.
//
// Threads: everything runs on the transaction's selector; one built without
// a selector shares the process-wide "ClientTransaction" selector, so a slow
// listener there delays every such transaction. start, setBody, setListener,
// cancel and getBytesAvailable move themselves onto that thread (the caller
// waits); read, the socket settings, the getters and the state queries run on
// the caller's thread.
class ClientTransaction : public Tolvane::RefCount, public IWebSocketListener
{
public:
    // Holds request and response. The two numbers are accepted and unused.
    ClientTransaction(WebRequest* request, WebResponse* response, ClientTransactionListener* listener,
                      Tolvane::Selector* selector, unsigned int, unsigned int);

    void start();
    // A copy of the body, sent once after the header; call before start().
    void setBody(const std::string& body);
    void setBody(uint8_t* data, int length);
    void setListener(ClientTransactionListener* listener);
    // Tells the listener the exchange is over and forgets it; the connection
    // stays open until the transaction is released.
    void cancel();
    void syncCancel();   // the same, for a caller on the selector's thread

    int getBytesAvailable();
    int read(uint8_t* buffer, unsigned int length);

    WebRequest* getRequest() const { return mRequest; }
    WebResponse* getResponse() const { return mResponse; }
    WebSocket* getSocket() const { return mConnection; }
    bool hasConnected() const { return mState != kCreated; }
    bool hasClosed() const { return mState == kClosed; }

    void setSocketRcvTimeOut(unsigned int ms);
    void setSocketWaitAll(bool on);
    void bindSocket(const Tolvane::Socket::Address& local);
    // Largest body taken from the peer (a document by default; a stream
    // raises it).
    void setMaxBodyLength(uint64_t bytes);

    // The connection's reports, on the selector's thread.
    void handleConnected(WebSocket* connection, bool connected) override;
    void handleHeaderComplete(WebSocket* connection) override;
    void handleData(WebSocket* connection) override;
    bool handleClose(WebSocket* connection) override;

    static Tolvane::Selector* mAnonymousSelector;

    // The last reference may go on any thread; the transaction is deleted on
    // its selector's thread, where no callback of its own can be running.
    void onRefCountZero() override;

private:
    friend class DeleteOnSelector<ClientTransaction>;
    ~ClientTransaction() override;   // only Release() deletes

    enum State { kCreated, kConnected, kClosed };

    void doStart();
    void doSetBody(const uint8_t* data, int length);
    void doSetBodyText(const std::string& body);
    void doSetListener(ClientTransactionListener* listener);
    void doCancel();
    int doGetBytesAvailable();
    void failed();

    Tolvane::Selector* mSelector;            // borrowed
    Tolvane::SmartPtr<WebSocket> mConnection;
    Tolvane::SmartPtr<WebRequest> mRequest;
    Tolvane::SmartPtr<WebResponse> mResponse;
    ClientTransactionListener* mListener;    // borrowed; may be null
    bool mAttached;
    bool mEndUntold;                         // the exchange ended while no listener was set
    std::atomic<int> mState;                 // written on the selector, asked from any thread
    std::vector<uint8_t> mBody;
    DeleteOnSelector<ClientTransaction>* mPendingDelete;   // queued deletion, if any
};

} // namespace pavo_http

#include "ClientTransaction.h"

#include "kz/EventAgent.h"
#include "kz/Log.h"
#include "kz/URI.h"

#include "platform/Q600BcmPlatformSettings.h"

KZ_LOG_MODULE()

namespace pavo_http {

namespace {

// Asked once, by the first transaction, rather than while the library loads.
bool useFakeHalfDuplexSockets()
{
    static const bool fake = Tolvane::Q600BcmPlatformSettings().useFakeHalfDuplexSockets();
    return fake;
}

// Made on first need and kept for the life of the process.
Tolvane::Selector* sharedSelector()
{
    static Tolvane::Selector* selector = ClientTransaction::mAnonymousSelector =
        new Tolvane::Selector("ClientTransaction", 0);
    return selector;
}

} // namespace

Tolvane::Selector* ClientTransaction::mAnonymousSelector = nullptr;

ClientTransaction::ClientTransaction(WebRequest* request, WebResponse* response,
                                     ClientTransactionListener* listener, Tolvane::Selector* selector,
                                     unsigned int, unsigned int)
    : mSelector(selector ? selector : sharedSelector()), mRequest(request), mResponse(response),
      mListener(listener), mAttached(true), mEndUntold(false), mState(kCreated), mPendingDelete(nullptr)
{
    mConnection = new WebSocket(response, nullptr);
    mConnection->setSocketTimeout(15);
    if (useFakeHalfDuplexSockets())
        mConnection->setNoLingerOnClose(true);
}

void ClientTransaction::onRefCountZero()
{
    // A callback may be starting on the selector's thread right now; deleting
    // elsewhere would pull the object from under it.
    DeleteOnSelector<ClientTransaction>::release(this, mSelector, mPendingDelete);
}

ClientTransaction::~ClientTransaction()
{
    // Deleted by another way than the queued deletion: that one must then do nothing.
    if (mPendingDelete)
        mPendingDelete->cancel();
    mSelector->removeAgentsByReceiver(this);
    // Detached first: from here on no socket event can reach us.
    if (mConnection)
        mConnection->setSelector(nullptr, nullptr);
    mConnection = nullptr;
    mRequest = nullptr;
    mResponse = nullptr;
    mListener = nullptr;
}

// ---------------------------------------------------------------------------
// Operations that run on the selector's thread

void ClientTransaction::start()
{
    (new Tolvane::SyncEventAgent0<ClientTransaction>(this, &ClientTransaction::doStart))->send(mSelector);
}

void ClientTransaction::doStart()
{
    Tolvane::SmartPtr<ClientTransaction> self(this);   // the listener may drop our last reference
    if (!mConnection) {
        KZ_LOG(0, "We lost our socket somehow! Can not continue!!");
        return;
    }
    if (!mRequest || !mResponse) {
        KZ_LOG(2, "transaction without a request or a response");
        failed();
        return;
    }
    mConnection->setSelector(this, mSelector);
    mAttached = true;

    const Tolvane::URI uri = mRequest->getURI();
    Tolvane::Socket::Address address;
    address.setPort(static_cast<uint16_t>(uri.getPort()));
    // Only dotted addresses: a host name would leave the wildcard address,
    // which connects to this very machine.
    if (!address.setAddress(uri.getHost().c_str())) {
        KZ_LOG(0, "no IPv4 address to connect to in [%s]", uri.getString().c_str());
        failed();
        return;
    }
    const int result = mConnection->connectAsync(address);
    if (result != 0) {
        KZ_LOG(0, "WebSocket::connectAsync failed: %d", result);
        failed();
    }
}

void ClientTransaction::setBody(const std::string& body)
{
    (new Tolvane::SyncEventAgent1<ClientTransaction, const std::string&>(
         this, &ClientTransaction::doSetBodyText, body))
        ->send(mSelector);
}

void ClientTransaction::setBody(uint8_t* data, int length)
{
    (new Tolvane::SyncEventAgent2<ClientTransaction, const uint8_t*, int>(
         this, &ClientTransaction::doSetBody, data, length))
        ->send(mSelector);
}

void ClientTransaction::doSetBodyText(const std::string& body)
{
    doSetBody(reinterpret_cast<const uint8_t*>(body.data()), static_cast<int>(body.size()));
}

void ClientTransaction::doSetBody(const uint8_t* data, int length)
{
    if (data && length > 0)
        mBody.assign(data, data + length);
    else
        mBody.clear();
}

void ClientTransaction::setListener(ClientTransactionListener* listener)
{
    (new Tolvane::SyncEventAgent1<ClientTransaction, ClientTransactionListener*>(
         this, &ClientTransaction::doSetListener, listener))
        ->send(mSelector);
}

void ClientTransaction::doSetListener(ClientTransactionListener* listener)
{
    Tolvane::SmartPtr<ClientTransaction> self(this);   // the listener may drop our last reference
    mListener = listener;
    if (listener && !mAttached && mConnection) {
        mConnection->setSelector(this, mSelector);
        mAttached = true;
    }
    // A paused stream whose end came meanwhile would otherwise never end.
    if (listener && mEndUntold) {
        mEndUntold = false;
        listener->handleClose(this);
    }
}

void ClientTransaction::cancel()
{
    (new Tolvane::SyncEventAgent0<ClientTransaction>(this, &ClientTransaction::doCancel))->send(mSelector);
}

void ClientTransaction::syncCancel()
{
    doCancel();
}

void ClientTransaction::doCancel()
{
    Tolvane::SmartPtr<ClientTransaction> self(this);   // the listener may drop our last reference
    ClientTransactionListener* listener = mListener;
    if (!listener) {
        KZ_LOG(0, "cancel called without an active listener?");
        return;
    }
    mListener = nullptr;
    listener->handleClose(this);
}

int ClientTransaction::getBytesAvailable()
{
    return (new Tolvane::SyncRetEventAgent0<ClientTransaction, int>(this,
                                                                     &ClientTransaction::doGetBytesAvailable))
        ->send(mSelector);
}

int ClientTransaction::doGetBytesAvailable()
{
    return mConnection ? mConnection->getBytesAvailable() : 0;
}

int ClientTransaction::read(uint8_t* buffer, unsigned int length)
{
    if (!mConnection)
        return -1;
    const int got = mConnection->read(buffer, static_cast<int>(length));
    if (got >= 0 && static_cast<unsigned int>(got) < length)
        KZ_LOG(6, "only read %d/%d", got, static_cast<int>(length));
    return got;
}

void ClientTransaction::failed()
{
    if (mListener)
        mListener->handleError(this);
}

// ---------------------------------------------------------------------------
// Socket settings, on the caller's thread

void ClientTransaction::setSocketRcvTimeOut(unsigned int ms)
{
    if (mConnection)
        mConnection->setRcvTimeOut(ms);
}

void ClientTransaction::setSocketWaitAll(bool on)
{
    if (mConnection)
        mConnection->setWaitAll(on);
}

void ClientTransaction::bindSocket(const Tolvane::Socket::Address& local)
{
    if (mConnection)
        mConnection->bindSocket(local);
}

void ClientTransaction::setMaxBodyLength(uint64_t bytes)
{
    if (mConnection)
        mConnection->setMaxBodyLength(bytes);
}

// ---------------------------------------------------------------------------
// The connection's reports

void ClientTransaction::handleConnected(WebSocket* /*connection*/, bool connected)
{
    Tolvane::SmartPtr<ClientTransaction> self(this);   // the listener may drop our last reference
    if (!connected) {
        KZ_LOG(5, "could not connect to [%s]", mRequest->getURI().getString().c_str());
        failed();
        return;
    }
    mState = kConnected;
    if (mListener)
        mListener->handleConnected(this);
    if (!mConnection)
        return;
    if (mConnection->send(mRequest) < 0)
        KZ_LOG(2, "request header to [%s] not sent", mRequest->getURI().getString().c_str());
    if (!mBody.empty()) {
        const int sent = mConnection->write(mBody.data(), static_cast<int>(mBody.size()));
        if (sent != static_cast<int>(mBody.size()))
            KZ_LOG(2, "request body: %d of %d bytes sent", sent, static_cast<int>(mBody.size()));
        if (mListener)
            mListener->doneWithBody(this);
        std::vector<uint8_t>().swap(mBody);
    }
}

void ClientTransaction::handleHeaderComplete(WebSocket* connection)
{
    Tolvane::SmartPtr<ClientTransaction> self(this);   // the listener may drop our last reference
    WebResponse* response = dynamic_cast<WebResponse*>(connection->getHeader());
    if (response)
        mResponse = response;
    if (mListener)
        mListener->handleHeaderComplete(this);
}

void ClientTransaction::handleData(WebSocket* connection)
{
    Tolvane::SmartPtr<ClientTransaction> self(this);   // the listener may drop our last reference
    if (!mListener) {
        // Paused: stop watching the socket until a listener comes back.
        connection->setSelector(nullptr, nullptr);
        mAttached = false;
        return;
    }
    if (mState == kClosed)
        return;
    mListener->handleData(this);
}

bool ClientTransaction::handleClose(WebSocket* /*connection*/)
{
    Tolvane::SmartPtr<ClientTransaction> self(this);   // the listener may drop our last reference
    mState = kClosed;
    if (!mListener) {
        mEndUntold = true;
        return false;
    }
    mListener->handleClose(this);
    return true;
}

} // namespace pavo_http

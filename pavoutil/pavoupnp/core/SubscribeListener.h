#pragma once

#include "ClientTransaction.h"
#include "ClientTransactionListener.h"
#include "kz/SmartPtr.h"

namespace pavo_upnp {

class RemoteService;

// Follows one SUBSCRIBE (a new subscription or a renewal) of a remote
// service and tells the subscription manager how it went. It lives from
// RemoteService::startTransaction until its transaction ends, then deletes
// itself.
//
// Threads: the transaction calls it on the stack's thread.
class SubscribeListener : public pavo_http::ClientTransactionListener
{
public:
    explicit SubscribeListener(RemoteService* service);   // holds a reference on it
    ~SubscribeListener() override;

    // Holds the transaction and starts it; the exchange may end, and this
    // object with it, before start returns.
    void start(pavo_http::ClientTransaction* transaction);

    void handleError(pavo_http::ClientTransaction* transaction) override;
    void handleHeaderComplete(pavo_http::ClientTransaction* transaction) override;
    void handleData(pavo_http::ClientTransaction* transaction) override;
    void handleClose(pavo_http::ClientTransaction* transaction) override;
    virtual void shutdown();   // once: detaches from the transaction

protected:
    SubscribeListener(RemoteService* service, bool unsubscribe);

    bool mShutDown;
    bool mUnsubscribe;
    bool mAwaiting;   // the manager counts on our answer until shutdown
    Tolvane::SmartPtr<RemoteService> mService;
    Tolvane::SmartPtr<pavo_http::ClientTransaction> mTransaction;

private:
    void stopAwaiting();

    SubscribeListener(const SubscribeListener&) = delete;
    SubscribeListener& operator=(const SubscribeListener&) = delete;
};

// Follows one UNSUBSCRIBE; an answer other than 200 reaches the service's
// subscription listeners. The subscription is gone locally either way; its
// events are taken until the answer (or the end of the exchange).
class UnsubscribeListener : public SubscribeListener
{
public:
    explicit UnsubscribeListener(RemoteService* service);
    void handleHeaderComplete(pavo_http::ClientTransaction* transaction) override;
    void shutdown() override;

private:
    void endAnswered();
};

} // namespace pavo_upnp

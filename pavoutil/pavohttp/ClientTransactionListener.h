#pragma once

namespace pavo_http {

class ClientTransaction;

// What a client transaction tells its user, in this order: handleConnected,
// doneWithBody (when a body was sent), handleHeaderComplete, handleData as
// body bytes come, handleClose. handleError instead when the exchange could
// not start or connect. Every call comes on the transaction's selector thread.
class ClientTransactionListener
{
public:
    virtual void handleConnected(ClientTransaction* transaction) { (void)transaction; }
    virtual void doneWithBody(ClientTransaction* transaction) { (void)transaction; }
    virtual void handleError(ClientTransaction* transaction) = 0;
    virtual void handleHeaderComplete(ClientTransaction* transaction) = 0;
    virtual void handleData(ClientTransaction* transaction) = 0;
    virtual void handleClose(ClientTransaction* transaction) = 0;
    virtual ~ClientTransactionListener() {}
};

} // namespace pavo_http

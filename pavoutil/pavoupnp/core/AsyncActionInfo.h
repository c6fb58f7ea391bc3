#pragma once

#include <string>

#include "ClientTransaction.h"
#include "ClientTransactionListener.h"
#include "WebResponse.h"
#include "kz/SmartPtr.h"

namespace pavo_upnp {

class IActionListener;
class RemoteService;

// Follows the SOAP exchange of one invocation and turns its answer into
// exactly one outcome for the caller's listener, posted to the stack's
// user-callback thread. Created and owned by the service's list of pending
// invocations; it leaves the list, and is deleted, once its outcome has been
// posted or the invocation is cancelled.
//
// Threads: the transaction calls it on the stack's thread; the destructor
// may run on any thread and detaches it there first.
class AsyncActionInfo : public pavo_http::ClientTransactionListener
{
public:
    // Holds a reference on the service, so the device tree outlives the call.
    AsyncActionInfo(IActionListener* listener, const std::string& body, RemoteService* service,
                    const std::string& action);
    ~AsyncActionInfo() override;

    // Holds the transaction, hands it the request body and starts it. The
    // exchange may end, and this object with it, before start returns.
    void start(pavo_http::ClientTransaction* transaction);
    // Detaches from the transaction and withdraws what was queued for this
    // object; runs on the stack's thread (the caller waits).
    void shutdown();
    // Turns a whole answer into the outcome for the listener: the results of
    // a 200, else the fault the body carries. handleClose reads its answer
    // here; the invocation is ended by the caller.
    void readAnswer(pavo_http::WebResponse* response, const std::string& body);

    void handleError(pavo_http::ClientTransaction* transaction) override;
    void handleHeaderComplete(pavo_http::ClientTransaction* transaction) override;
    void handleData(pavo_http::ClientTransaction* transaction) override;
    void handleClose(pavo_http::ClientTransaction* transaction) override;

private:
    AsyncActionInfo(const AsyncActionInfo&) = delete;
    AsyncActionInfo& operator=(const AsyncActionInfo&) = delete;

    void doShutdown();
    void parseSuccess(const std::string& text);
    void parseError(const std::string& text);
    void reportActionError(unsigned int code, const std::string& description, const std::string& document);
    void postError(unsigned int code, const std::string& description,
                   Tolvane::SmartPtr<pavo_http::WebResponse> response);

    Tolvane::SmartPtr<pavo_http::ClientTransaction> mTransaction;
    IActionListener* mListener;   // borrowed
    std::string mRequestBody;
    Tolvane::SmartPtr<RemoteService> mService;
    Tolvane::SmartPtr<pavo_http::WebResponse> mResponse;   // kept once its header is complete
    std::string mResponseBody;
    std::string mAction;
};

} // namespace pavo_upnp

#pragma once

#include "ClientTransaction.h"
#include "ClientTransactionListener.h"

#include "kz/Mutex.h"
#include "kz/SmartPtr.h"

#include <cstdint>
#include <string>

namespace pavo_http {

class WebRequest;
class WebResponse;

// One HTTP exchange as one blocking call: the status code comes back and the
// body is appended to the caller's string.
//
// A run that times out returns 504 with the body "Transaction timeout"; the
// exchange it gives up is cut off from the caller's string before run()
// returns, so nothing reaches it afterwards. A failed connect returns the
// response's code and reason text (0 and "" for one never filled). A run that
// ends without any answer header returns 0.
//
// Threads: run() blocks its caller; the callbacks come on the shared
// "ClientTransaction" selector. One run at a time per object.
class BlockingHTTPRequest : public ClientTransactionListener
{
public:
    BlockingHTTPRequest();
    ~BlockingHTTPRequest() override;

    BlockingHTTPRequest(const BlockingHTTPRequest&) = delete;
    BlockingHTTPRequest& operator=(const BlockingHTTPRequest&) = delete;

    // timeout in milliseconds; the two numbers go to the transaction.
    int run(WebRequest* request, WebResponse* response, std::string& body, unsigned int timeout,
            unsigned int a, unsigned int b);
    // A GET of the URL.
    int run(std::string url, std::string& body, unsigned int timeout, unsigned int a, unsigned int b);

    // Largest body accepted; a document's worth unless raised.
    void setMaxBodyLength(uint64_t bytes) { mMaxBodyLength = bytes; }

    void handleError(ClientTransaction* transaction) override;
    void handleHeaderComplete(ClientTransaction* transaction) override;
    void handleData(ClientTransaction* transaction) override;
    void handleClose(ClientTransaction* transaction) override;

private:
    bool isCurrent(ClientTransaction* transaction) const;
    void finish();

    Tolvane::SmartPtr<ClientTransaction> mTransaction;
    std::string* mBody;       // the caller's string while its run lasts, else null
    int mResult;
    Tolvane::Mutex mLock;
    Tolvane::Condition mCondition;
    bool mDone;
    uint64_t mMaxBodyLength;
};

} // namespace pavo_http

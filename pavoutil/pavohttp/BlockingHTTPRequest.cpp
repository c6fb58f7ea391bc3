/*
 * Parks the calling thread on a condition variable while a ClientTransaction works on its
 * selector, whose callbacks store the result under the same lock. run() publishes the transaction
 * and the caller's string, starts the exchange, waits for finish() or the deadline, then withdraws
 * the string and the listener. Callbacks write only after isCurrent() accepts their transaction,
 * so a late one changes nothing.
 */
#include "BlockingHTTPRequest.h"

#include "WebRequest.h"
#include "WebResponse.h"

#include "kz/Log.h"

#include <ctime>

KZ_LOG_MODULE()

namespace pavo_http {

namespace {

// The monotonic clock keeps a change of the wall clock from stretching or cutting a wait; 5 s and
// 250000000 ns give 5250.
long long nowMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

} // namespace

BlockingHTTPRequest::BlockingHTTPRequest()
    : mBody(nullptr), mResult(0), mDone(false), mMaxBodyLength(WebSocket::kDefaultMaxBodyLength)
{
}

BlockingHTTPRequest::~BlockingHTTPRequest()
{
    // Members go in reverse order of declaration, so without this the transaction would be
    // released after mLock and mCondition are gone.
    mTransaction = nullptr;
}

int BlockingHTTPRequest::run(std::string url, std::string& body, unsigned int timeout, unsigned int a,
                             unsigned int b)
{
    Tolvane::SmartPtr<WebRequest> request(new WebRequest(url, "GET", "HTTP/1.1"));
    Tolvane::SmartPtr<WebResponse> response(new WebResponse());
    return run(request, response, body, timeout, a, b);
}

// Must not be called on the transaction's selector thread: the callbacks that end the wait run
// there.
int BlockingHTTPRequest::run(WebRequest* request, WebResponse* response, std::string& body,
                             unsigned int timeout, unsigned int a, unsigned int b)
{
    Tolvane::SmartPtr<ClientTransaction> transaction(
        new ClientTransaction(request, response, this, nullptr, a, b));
    transaction->setMaxBodyLength(mMaxBodyLength);
    Tolvane::SmartPtr<ClientTransaction> previous;
    {
        Tolvane::AutoLock lock(mLock);
        // A callback on the selector may be waiting for mLock, so releasing the old transaction in
        // this block could deadlock.
        previous = mTransaction;
        mTransaction = transaction;
        mBody = &body;
        mResult = 0;
        mDone = false;
    }
    previous = nullptr;   // outside the lock: its release waits for its selector

    // The lock is not held across start(): an error found while starting is
    // reported on the selector's thread and must be able to take it. The done
    // flag keeps a signal that comes before the wait.
    transaction->start();

    int result;
    {
        Tolvane::AutoLock lock(mLock);
        // Counted from the return of start(), so time spent in there is extra. A timeout of 0
        // waits without limit.
        const long long deadline = nowMs() + timeout;
        while (!mDone) {
            if (timeout == 0) {
                mCondition.Wait(mLock);
                continue;
            }
            // Recomputed after each wakeup: with a timeout of 3000, waking at 1200 unfinished
            // leaves 1800.
            const long long left = deadline - nowMs();
            if (left <= 0)
                break;
            mCondition.Wait(mLock, static_cast<unsigned>(left));
        }
        // Replaces a partial body, and a status already received, with the timeout answer.
        if (!mDone) {
            KZ_LOG(2, "no answer from [%s] within %u ms", request ? request->getURI().getString().c_str() : "",
                   timeout);
            body = "Transaction timeout";
            mResult = 504;
        }
        mBody = nullptr;   // from here on nothing writes into the caller's string
        result = mResult;
    }
    // The exchange may still be running; once this returns it can reach us no more.
    transaction->setListener(nullptr);
    return result;
}

// Call with mLock held.
bool BlockingHTTPRequest::isCurrent(ClientTransaction* transaction) const
{
    return mBody && transaction == mTransaction;
}

// Call with mLock held, so the waiter can't miss the flag between its test and its wait.
void BlockingHTTPRequest::finish()
{
    mDone = true;
    mCondition.Signal();
}

void BlockingHTTPRequest::handleError(ClientTransaction* transaction)
{
    Tolvane::AutoLock lock(mLock);
    if (!isCurrent(transaction))
        return;
    WebResponse* response = transaction->getResponse();
    if (response) {
        mResult = static_cast<int>(response->getResponseCode());
        *mBody = response->getResponseString();
    } else {
        mResult = 500;
        *mBody = "An unknown error occurred";
    }
    finish();
}

// Doesn't end the run, since the body is still to come.
void BlockingHTTPRequest::handleHeaderComplete(ClientTransaction* transaction)
{
    Tolvane::AutoLock lock(mLock);
    if (!isCurrent(transaction))
        return;
    WebResponse* response = transaction->getResponse();
    mResult = response ? static_cast<int>(response->getResponseCode()) : 0;
}

void BlockingHTTPRequest::handleData(ClientTransaction* transaction)
{
    const int available = transaction->getBytesAvailable();
    if (available <= 0)
        return;
    Tolvane::AutoLock lock(mLock);
    if (!isCurrent(transaction))
        return;
    std::string& body = *mBody;
    const size_t before = body.size();
    // Grown first so that read() writes straight behind the earlier bytes, then trimmed: 100 bytes
    // with 50 available and 30 read go to 150, then 130; a failed read returns to 100.
    body.resize(before + static_cast<size_t>(available));
    const int got = transaction->read(reinterpret_cast<uint8_t*>(&body[before]),
                                      static_cast<unsigned int>(available));
    body.resize(before + static_cast<size_t>(got > 0 ? got : 0));
}

// Keeps the status that handleHeaderComplete() stored.
void BlockingHTTPRequest::handleClose(ClientTransaction* transaction)
{
    Tolvane::AutoLock lock(mLock);
    if (!isCurrent(transaction))
        return;
    finish();
}

} // namespace pavo_http

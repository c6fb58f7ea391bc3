#pragma once

#include <string>

#include "IActionListener.h"
#include "IUPnPErrorHandler.h"
#include "Var.h"
#include "WebResponse.h"
#include "kz/Mutex.h"
#include "kz/SmartPtr.h"
#include "kz/Vector.h"

namespace pavo_upnp {

class RemoteService;

// Invokes an action of a remote service and waits for its outcome, at most
// kRemoteInvokeTimeoutMs. Keeps the results of the last success and the
// error of the last failure; every failure the service or the network
// reports also reaches the error handlers. One call at a time; the object
// may be used for several calls one after another.
//
// Threads: invoke and invokeExplicit block the caller; the outcome arrives
// on the stack's user-callback thread, so they must not be called there.
class RemoteBlockingInvoke : public IActionListener
{
public:
    // Holds references on the service (so on its tree) and on the handlers.
    RemoteBlockingInvoke(RemoteService* service,
                         Tolvane::vector<Tolvane::SmartPtr<IUPnPErrorHandler>> handlers);
    ~RemoteBlockingInvoke() override;

    // One value per in-argument, typed as RemoteService::invokeAsync takes
    // them. True when the action completed and its results are in.
    bool invoke(const char* action, ...);
    bool invokeExplicit(const std::string& action, const Tolvane::vector<std::string>& inArgs, int, int);

    const Vars& getResults() const { return mResults; }
    unsigned int getErrorCode() const { return mErrorCode; }
    const std::string& getErrorString() const { return mErrorString; }
    Tolvane::SmartPtr<pavo_http::WebResponse> getErrorHeader() const { return mErrorResponse; }

    // IActionListener, on the user-callback thread.
    void handleComplete(const Vars& results) override;
    void handleError(unsigned int code, const std::string& description,
                     Tolvane::SmartPtr<pavo_http::WebResponse> response) override;

private:
    RemoteBlockingInvoke(const RemoteBlockingInvoke&) = delete;
    RemoteBlockingInvoke& operator=(const RemoteBlockingInvoke&) = delete;

    bool run(const std::string& action, const Tolvane::vector<std::string>& inArgs);

    Tolvane::vector<Tolvane::SmartPtr<IUPnPErrorHandler>> mHandlers;
    Tolvane::SmartPtr<RemoteService> mService;
    Tolvane::Mutex mLock;
    Tolvane::Condition mCondition;
    bool mDone;
    bool mSucceeded;
    unsigned int mErrorCode;
    std::string mErrorString;
    Tolvane::SmartPtr<pavo_http::WebResponse> mErrorResponse;
    Vars mResults;
};

} // namespace pavo_upnp

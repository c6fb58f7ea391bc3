/*
 * Makes an asynchronous service call look synchronous. invoke turns its variadic values into texts
 * by way of the service, and run sends them and sleeps on mCondition until handleComplete or
 * handleError, called on another thread, sets mDone, or until the deadline passes. mLock guards
 * the outcome fields that both threads touch. The service gets this object as a raw listener
 * pointer, so a call that is given up must be cancelled before run returns.
 */
#include "RemoteBlockingInvoke.h"

#include <chrono>
#include <cstdarg>

#include "ControlPointLimits.h"
#include "Controller.h"
#include "RemoteDevice.h"
#include "RemoteService.h"
#include "kz/Log.h"

KZ_LOG_MODULE()

namespace pavo_upnp {

RemoteBlockingInvoke::RemoteBlockingInvoke(RemoteService* service,
                                           Tolvane::vector<Tolvane::SmartPtr<IUPnPErrorHandler>> handlers)
    : mHandlers(handlers), mService(service), mLock(false), mDone(false), mSucceeded(false), mErrorCode(0)
{
}

RemoteBlockingInvoke::~RemoteBlockingInvoke()
{
    mHandlers.clear();
    // Outcomes still queued for this listener are withdrawn while the service reference is held;
    // one delivered later would reach a destroyed object.
    if (mService)
        mService->cancelPendingInvokes(this);
    mService = nullptr;
    mErrorResponse = nullptr;
}

bool RemoteBlockingInvoke::invoke(const char* action, ...)
{
    const std::string name = action ? action : "";
    Tolvane::vector<std::string> texts;
    va_list values;
    va_start(values, action);
    const bool known = mService && mService->textArguments(name, values, texts);
    va_end(values);

    // Fails locally: nothing is sent and the error handlers are not called. A null service and an
    // unknown action both end here, with error code 0.
    if (!known) {
        Tolvane::AutoLock lock(mLock);
        mDone = false;
        mSucceeded = false;
        KZ_LOG(2, "No service was found that has the action [%s]", name.c_str());
        if (mService && mService->getRootRemoteDev())
            Controller::printTree(mService->getRootRemoteDev());
        mErrorCode = 0;
        mErrorString = "No such action in service";
        mDone = true;
        return false;
    }
    KZ_LOG(7, "send the asnyc invoke to our service");
    return run(name, texts);
}

bool RemoteBlockingInvoke::invokeExplicit(const std::string& action, const Tolvane::vector<std::string>& inArgs,
                                          int, int)
{
    return run(action, inArgs);
}

bool RemoteBlockingInvoke::run(const std::string& action, const Tolvane::vector<std::string>& inArgs)
{
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::milliseconds(kRemoteInvokeTimeoutMs);
    mLock.Lock();
    // Cleared before the send, because the outcome may arrive before this thread starts to wait;
    // clearing later would wipe it out.
    mDone = false;
    mSucceeded = false;
    mLock.Unlock();
    if (!mService)
        return false;

    mService->invokeAsync(action, this, inArgs, 1000, 1000);

    mLock.Lock();
    // The loop rechecks mDone after each wake-up, so a spurious one only shortens the next wait.
    // With 0.4 ms left the cast gives 0, which is raised to 1.
    while (!mDone) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        mCondition.Wait(mLock, static_cast<unsigned int>(left > 0 ? left : 1));
    }
    const long long elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    KZ_LOG(6, "Elapsed remote invocation time [%d]", static_cast<int>(elapsed));
    if (!mDone) {
        KZ_LOG(2, "did not finish invocation of [%s] - server did not respond", action.c_str());
        // The lock is dropped around the cancel calls because the outcome callbacks take it too.
        // One that gets in meanwhile still counts, as mSucceeded is read afterwards.
        mLock.Unlock();
        Tolvane::SmartPtr<RemoteService> service(mService);
        service->cancelInvoke(this);
        // An outcome that was queued just before the cancel belongs to this
        // call, not to the next one.
        service->cancelPendingInvokes(this);
        mLock.Lock();
    }
    const bool succeeded = mSucceeded;
    mLock.Unlock();
    return succeeded;
}

void RemoteBlockingInvoke::handleComplete(const Vars& results)
{
    Tolvane::AutoLock lock(mLock);
    mDone = true;
    mSucceeded = true;
    mResults = results;
    mCondition.Signal();
}

void RemoteBlockingInvoke::handleError(unsigned int code, const std::string& description,
                                       Tolvane::SmartPtr<pavo_http::WebResponse> response)
{
    Tolvane::AutoLock lock(mLock);
    mErrorCode = code;
    mDone = true;
    mSucceeded = false;
    mErrorString = description;
    mErrorResponse = response;
    if (response)
        response->printHeader();
    // Handlers run with mLock held, so they have finished before the waiting caller can return
    // from run.
    for (unsigned int i = 0; i < mHandlers.size(); ++i)
        mHandlers[i]->handleUPnPError(code);
    mCondition.Signal();
}

} // namespace pavo_upnp

/*
 * Counts the starts under way and latches a flag once an update begins, both under one mutex, so a
 * start is either refused or waited for. Each beginStart() that returned true needs exactly one
 * endStart(), on failure too, or beginUpdate() blocks for good.
 */
#include "ClientStartGate.h"

#include "kz/Log.h"

#include <utility>

KZ_LOG_MODULE()

namespace pavo_boot {

bool ClientStartGate::beginStart()
{
    std::lock_guard<std::mutex> guard(mLock);
    if (mUpdateBegun)
        return false;
    ++mStarting;
    return true;
}

void ClientStartGate::endStart()
{
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> guard(mLock);
        hook = mStartEndHook;
    }
    // Called on a copy with the lock released, so the hook may use the gate; the count drops only
    // afterwards, which keeps a waiting update blocked meanwhile.
    if (hook)
        hook();
    {
        std::lock_guard<std::mutex> guard(mLock);
        --mStarting;
    }
    mStartEnded.notify_all();
}

void ClientStartGate::beginUpdate()
{
    std::unique_lock<std::mutex> lock(mLock);
    // Set before the wait, so no new start can raise the count while it drains.
    mUpdateBegun = true;
    if (mStarting == 0)
        return;
    KZ_LOG(4, "An update begins while the client application starts: it waits until the client runs");
    if (mUpdateWaitHook) {
        const std::function<void()> hook = mUpdateWaitHook;
        lock.unlock();
        hook();
        lock.lock();
    }
    mStartEnded.wait(lock, [this] { return mStarting == 0; });
}

bool ClientStartGate::updateBegun()
{
    std::lock_guard<std::mutex> guard(mLock);
    return mUpdateBegun;
}

void ClientStartGate::setUpdateWaitHook(std::function<void()> hook)
{
    std::lock_guard<std::mutex> guard(mLock);
    mUpdateWaitHook = std::move(hook);
}

void ClientStartGate::setStartEndHook(std::function<void()> hook)
{
    std::lock_guard<std::mutex> guard(mLock);
    mStartEndHook = std::move(hook);
}

} // namespace pavo_boot

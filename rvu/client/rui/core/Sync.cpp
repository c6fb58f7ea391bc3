/*
 * Pairs blocking requests with the answers that arrive on another thread, and tracks the open
 * channels. send registers a Waiter that points at a Condition on its own stack, hands the command
 * to a channel and sleeps in waitRegistered; handleCommand stores an answer only if its token has
 * a waiter, then signals it. Waiters, answers and the shutdown flag share mQueueMutex, while the
 * channel list has mChannelMutex. Where both are held, mChannelMutex is taken first, and new code
 * must keep that order or risk a deadlock.
 */
#include "Sync.h"

#include <algorithm>
#include <chrono>

#include "CommandChannel.h"
#include "Session.h"
#include "StatusManager.h"
#include "StatusNames.h"
#include "kz/Log.h"

KZ_LOG_MODULE()

namespace pavo_rui {

Sync::Sync(Session* session) : mSession(session), mShutdown(false)
{
    mResponses.reserve(32);
    mChannels.reserve(32);
    // Registration comes after the members are set up, because from here on the session can call
    // handleChannel and handleCommand on another thread.
    mSession->registerProvider(this, "Channel");
    mSession->registerProvider(this, "Response");
}

Sync::~Sync()
{
    mSession->unregisterProvider(this);
}

void Sync::addWaiter(int32_t token, Tolvane::Condition* condition)
{
    mWaiters.push_back(Waiter{token, condition});
}

void Sync::removeWaiter(int32_t token, Tolvane::Condition* condition)
{
    // Token and condition must both match, since two threads may wait for the same token and each
    // may remove only its own entry. Finding nothing is normal after shutdown() has cleared the
    // list.
    for (auto it = mWaiters.begin(); it != mWaiters.end(); ++it) {
        if (it->token == token && it->condition == condition) {
            mWaiters.erase(it);
            return;
        }
    }
}

Tolvane::SmartPtr<Command> Sync::takeResponse(int32_t token)
{
    for (auto it = mResponses.begin(); it != mResponses.end(); ++it) {
        if ((*it)->getToken() == token) {
            // The copy holds a reference, so the command outlives the erase.
            Tolvane::SmartPtr<Command> response = *it;
            mResponses.erase(it);
            return response;
        }
    }
    return nullptr;
}

// Expects the waiter to be registered already and removes it on every path out. An answer that
// came before this call is taken without sleeping; otherwise the thread sleeps until an answer,
// shutdown or the deadline. Null stands for both timeout and shutdown.
Tolvane::SmartPtr<Command> Sync::waitRegistered(int32_t token, Tolvane::Condition* condition, int timeoutSeconds)
{
    Tolvane::AutoLock lock(mQueueMutex);
    Tolvane::SmartPtr<Command> response = takeResponse(token);
    if (!response && !mShutdown && timeoutSeconds >= 1) {
        typedef std::chrono::steady_clock Clock;
        const Clock::time_point end = Clock::now() + std::chrono::seconds(timeoutSeconds);
        for (;;) {
            // The remaining time is worked out again on each pass, so a wake-up without an answer
            // does not extend the limit: with 5 s allowed and a wake-up after 2 s, the next wait
            // gets 3000 ms. Less than a whole millisecond counts as expired.
            const long long left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0) {
                KZ_LOG(2, "timeout waiting for response with token [%d] after %d s", token, timeoutSeconds);
                break;
            }
            condition->Wait(mQueueMutex, static_cast<unsigned>(left));
            response = takeResponse(token);
            if (response || mShutdown)
                break;
        }
    }
    // The condition lives in the caller's frame, so its pointer must leave mWaiters before this
    // returns, or a later answer would signal a dead object.
    removeWaiter(token, condition);
    if (!response)
        response = takeResponse(token);
    return response;
}

Tolvane::SmartPtr<Command> Sync::getResponse(int32_t token, int timeoutSeconds)
{
    Tolvane::Condition condition;
    {
        Tolvane::AutoLock lock(mQueueMutex);
        if (mShutdown)
            return nullptr;
        addWaiter(token, &condition);
    }
    return waitRegistered(token, &condition, timeoutSeconds);
}

Tolvane::SmartPtr<Command> Sync::connect(Channel* channel, int timeoutSeconds, RvuSpecVersion version)
{
    // The channel's own connect has its own, shorter limit.
    constexpr uint32_t kConnectSeconds = 5;
    Tolvane::Condition condition;
    int32_t token;
    {
        Tolvane::AutoLock channels(mChannelMutex);
        if (channel->getType() == kCommand_ChannelType) {
            // Reserving the token up front lets the waiter be registered before the Hello goes
            // out, so a quick answer is not dropped by handleCommand.
            const int32_t reserved = mSession->nextCommandToken();
            {
                Tolvane::AutoLock lock(mQueueMutex);
                if (mShutdown)
                    return nullptr;
                addWaiter(reserved, &condition);
            }
            token = static_cast<CommandChannel*>(channel)->connect(kConnectSeconds, version, reserved);
            if (token < 0) {
                // No wait follows a failed connect, so the entry made above has to be taken out
                // here, before the local condition goes out of scope.
                Tolvane::AutoLock lock(mQueueMutex);
                removeWaiter(reserved, &condition);
            }
        } else {
            token = channel->connect(kConnectSeconds, version);
            if (token >= 0) {
                Tolvane::AutoLock lock(mQueueMutex);
                addWaiter(token, &condition);
            }
        }
    }
    if (token < 0) {
        KZ_LOG(2, "could not connect channel %u", channel->getId());
        return nullptr;
    }
    return waitRegistered(token, &condition, timeoutSeconds);
}

Tolvane::SmartPtr<Command> Sync::send(Command* command, int timeoutSeconds)
{
    Tolvane::Condition condition;
    int32_t token = -1;
    {
        // An early way out only. A shutdown that slips in after this block is still noticed,
        // because waitRegistered tests mShutdown again before it sleeps.
        Tolvane::AutoLock lock(mQueueMutex);
        if (mShutdown) {
            KZ_LOG(2, "Cannot send command, sync has shutdown: %s", command->getName().c_str());
            return nullptr;
        }
    }
    {
        // Held until the command is handed over, so handleChannel cannot drop the list's reference
        // while the raw channel pointer is in use. It is released before the wait, which would
        // otherwise block channel changes for the whole timeout.
        Tolvane::AutoLock channels(mChannelMutex);
        CommandChannel* channel = nullptr;
        for (const Tolvane::SmartPtr<Channel>& candidate : mChannels) {
            if (candidate->getType() == kCommand_ChannelType) {
                channel = static_cast<CommandChannel*>(candidate.get());
                break;
            }
        }
        if (!channel) {
            KZ_LOG(2, "Couldn't find a command channel to send command on: %s", command->getName().c_str());
            return nullptr;
        }
        // The token is ours before the command is queued, so the waiter is
        // in place however soon the answer comes.
        if (command->getToken() < 0)
            command->setAttribute("commandToken", std::to_string(mSession->nextCommandToken()));
        // A token the caller set is kept, for instance 500; only a negative one was replaced
        // above.
        const int32_t reserved = static_cast<int32_t>(command->getToken());
        {
            Tolvane::AutoLock lock(mQueueMutex);
            addWaiter(reserved, &condition);
        }
        token = channel->send(command);
        if (token < 0) {
            Tolvane::AutoLock lock(mQueueMutex);
            removeWaiter(reserved, &condition);
        }
    }
    if (token < 0) {
        KZ_LOG(2, "Couldn't send command %s", command->getName().c_str());
        return nullptr;
    }
    KZ_LOG(6, "Waiting for response for token [%d]", token);
    return waitRegistered(token, &condition, timeoutSeconds);
}

// Returns false on every path, whether or not the answer was stored. Storing and signalling happen
// under the mutex the waiter sleeps with, so a wake-up cannot fall between its check and its
// sleep.
bool Sync::handleCommand(Channel*, Command* command, Command*, void*)
{
    Tolvane::AutoLock lock(mQueueMutex);
    if (mShutdown)
        return false;
    if (command->getName() != "Response") {
        KZ_LOG(2, "Not a Response command: %s", command->getName().c_str());
        return false;
    }
    const long long token = command->getToken();
    bool stored = false;
    for (const Waiter& waiter : mWaiters) {
        if (waiter.token != token)
            continue;
        // One answer is stored once even if several waiters share its token; all of them are
        // signalled and the first to get the lock takes it.
        if (!stored) {
            mResponses.push_back(command);
            stored = true;
        }
        waiter.condition->Signal();
    }
    if (!stored)
        KZ_LOG(6, "answer with token %lld has no waiter, dropped", token);
    return false;   // no answer to an answer
}

void Sync::handleChannel(Channel* channel, bool added)
{
    Tolvane::AutoLock lock(mChannelMutex);
    const char* type = channel->getType() == kCommand_ChannelType ? "Command" : "Data";
    if (added) {
        mChannels.push_back(channel);
        KZ_LOG(6, "Added new channel, type: [%s], id: [%u], count is now [%zu]", type, channel->getId(),
               mChannels.size());
        return;
    }
    // A channel that is not in the list leaves it unchanged, but an empty list still wakes
    // waitForNoChannels.
    const auto it = std::find(mChannels.begin(), mChannels.end(), Tolvane::SmartPtr<Channel>(channel));
    if (it != mChannels.end())
        mChannels.erase(it);
    KZ_LOG(6, "Removed channel, type: [%s], id: [%u], count is now [%zu]", type, channel->getId(), mChannels.size());
    if (mChannels.empty())
        mNoChannels.Broadcast();
}

void Sync::waitForNoChannels()
{
    {
        Tolvane::AutoLock lock(mChannelMutex);
        // The loop rechecks the list after every wake-up, as a channel may have been added again
        // before this thread regains the mutex. With no channel open at the start, it does not
        // wait at all.
        while (!mChannels.empty())
            mNoChannels.Wait(mChannelMutex);
    }
    KZ_LOG(2, "Disconnected from server because no more RUI channels open");
    StatusManager::getInstance(false)->postEvent(pavo_status::kKDXTrackedParameterEvent, "Server Disconnect", 0);
}

void Sync::shutdown()
{
    {
        Tolvane::AutoLock lock(mQueueMutex);
        if (mShutdown)
            return;
        mShutdown = true;
    }
    // Called with neither mutex held, so that handleChannel and handleCommand can still take them
    // while the session closes down. The flag set above already turns new requests and answers
    // away.
    mSession->shutdown();
    {
        Tolvane::AutoLock lock(mQueueMutex);
        // Waking and clearing happen under one lock: a woken thread cannot return and destroy its
        // condition until the loop is past it. It then finds mShutdown set and no stored answer,
        // and gives its caller null.
        for (const Waiter& waiter : mWaiters)
            waiter.condition->Broadcast();
        mWaiters.clear();
        mResponses.clear();
    }
    Tolvane::AutoLock lock(mChannelMutex);
    if (!mChannels.empty())
        KZ_LOG(2, "There are still %zu channels in mChannels at end of Sync::shutdown()", mChannels.size());
}

} // namespace pavo_rui

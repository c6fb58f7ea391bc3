#pragma once

#include <cstdint>
#include <vector>

#include "Channel.h"
#include "Command.h"
#include "IServiceProvider.h"
#include "kz/Mutex.h"
#include "kz/SmartPtr.h"

namespace pavo_rui {

class Session;

// The request layer of a client: sends a command and waits for the
// "Response" with its token, and keeps the list of open channels so that the
// client can wait for the end of the session. It is the provider of
// "Channel" and "Response".
//
// Threads: send, connect and getResponse block their caller and must not be
// called on the informer's thread (the answer arrives there). handleChannel
// and handleCommand run on the informer's thread.
class Sync final : public IServiceProvider
{
public:
    explicit Sync(Session* session);   // registers itself
    ~Sync() override;

    // Connects the channel and waits for the answer to its Hello.
    Tolvane::SmartPtr<Command> connect(Channel* channel, int timeoutSeconds, RvuSpecVersion version);
    // Sends on the first command channel and waits for the answer.
    Tolvane::SmartPtr<Command> send(Command* command, int timeoutSeconds);
    // The answer with this token, waiting at most `timeoutSeconds` (< 1:
    // only one already here).
    Tolvane::SmartPtr<Command> getResponse(int32_t token, int timeoutSeconds);
    // Until no channel is open.
    void waitForNoChannels();
    void shutdown();

    void handleChannel(Channel* channel, bool added) override;
    bool handleCommand(Channel* channel, Command* command, Command* response, void* data) override;

private:
    Sync(const Sync&) = delete;
    Sync& operator=(const Sync&) = delete;

    struct Waiter
    {
        int32_t token;
        Tolvane::Condition* condition;   // the waiting thread's
    };

    // Under mQueueMutex: the waiter goes in before its command is queued, so
    // an answer handled at once still finds it.
    void addWaiter(int32_t token, Tolvane::Condition* condition);
    void removeWaiter(int32_t token, Tolvane::Condition* condition);
    Tolvane::SmartPtr<Command> takeResponse(int32_t token);
    Tolvane::SmartPtr<Command> waitRegistered(int32_t token, Tolvane::Condition* condition, int timeoutSeconds);

    Session* mSession;   // borrowed: the client owns both

    Tolvane::Mutex mQueueMutex;
    std::vector<Tolvane::SmartPtr<Command>> mResponses;   // answers someone waits for
    std::vector<Waiter> mWaiters;
    bool mShutdown;   // guarded by mQueueMutex

    Tolvane::Mutex mChannelMutex;
    Tolvane::Condition mNoChannels;
    std::vector<Tolvane::SmartPtr<Channel>> mChannels;   // guarded by mChannelMutex
};

} // namespace pavo_rui

#pragma once

#include "BlitCommand.h"
#include "ProviderInvoker.h"
#include "QueueManager.h"
#include "RuiErrorCodes.h"

namespace pavo_rui {

// A command that the server may keep back: member(command channel, command,
// response, queued). The provider's queue manager (P::getQueueManager, none
// before the manager made it) decides: the seven queue commands it runs and
// answers itself (no member), other commands go to the channel's open queue,
// or run at once, unqueued.
//
// Threads: as IServiceProvider.
template <class P>
class ProviderBlitQueueInvoker : public ProviderInvokerBase
{
public:
    typedef bool (P::*Member)(Channel*, Command*, Command*, bool);
    ProviderBlitQueueInvoker(P* provider, Member member) : mProvider(provider), mMember(member) {}

    bool handleCommand(Channel* commandChannel, Command* command, Command* response, void*) override
    {
        QueueManager* queues = mProvider->getQueueManager();
        if (queues) {
            Tolvane::SmartPtr<BlitCommand> kept = new BlitCommandInvoker<P>(mProvider, mMember, command);
            switch (queues->isQueueCommand(commandChannel, kept, response)) {
            case QueueManager::kHandled:
                return false;   // answered by the queue manager, now or when its queue runs
            case QueueManager::kAnswer:
                return true;
            case QueueManager::kRunNow:
                break;
            }
        }
        if (!mMember) {
            response->setAttribute(kErrCode_Attribute, kCommandNotImplemented_ErrCode);
            return true;
        }
        return (mProvider->*mMember)(commandChannel, command, response, false);
    }

    // A channel's queues go with it.
    void handleChannel(Channel* channel, bool added) override
    {
        QueueManager* queues = mProvider->getQueueManager();
        if (!added && queues)
            queues->removeChannel(channel);
    }

private:
    P* mProvider;   // borrowed: the provider owns its invokers
    Member mMember;
};

} // namespace pavo_rui

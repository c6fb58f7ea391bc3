#pragma once

#include "ProviderInvoker.h"

namespace pavo_rui {

// A command that the server may queue: member(command channel, command,
// response, queued). Channels have no queues yet, so every such command runs
// at once, unqueued.
template <class P>
class ProviderBlitQueueInvoker : public ProviderInvokerBase
{
public:
    typedef bool (P::*Member)(Channel*, Command*, Command*, bool);
    ProviderBlitQueueInvoker(P* provider, Member member) : mProvider(provider), mMember(member) {}

    bool handleCommand(Channel* commandChannel, Command* command, Command* response, void*) override
    {
        return (mProvider->*mMember)(commandChannel, command, response, false);
    }

private:
    P* mProvider;   // borrowed: the provider owns its invokers
    Member mMember;
};

} // namespace pavo_rui

#pragma once

#include "Channel.h"
#include "Command.h"

#include "kz/RefCount.h"
#include "kz/SmartPtr.h"

namespace pavo_rui {

// One graphics command kept for later: a blit queue or a command buffer
// holds it until the queue is processed, and a command buffer runs it again
// on every dispatch.
//
// Threads: the informer's only.
class BlitCommand : public Tolvane::RefCount
{
public:
    explicit BlitCommand(Command* command) : mCommand(command) {}

    // Fills the response; true when it is to be sent.
    virtual bool execute(Channel* commandChannel, Command* response, bool queued) = 0;

    Command* getCommand() const { return mCommand.get(); }

protected:
    ~BlitCommand() override {}

private:
    Tolvane::SmartPtr<Command> mCommand;
};

// A kept command bound to the provider's handler: member(command channel,
// command, response, queued). The queue commands themselves have no member.
template <class P>
class BlitCommandInvoker final : public BlitCommand
{
public:
    typedef bool (P::*Member)(Channel*, Command*, Command*, bool);
    BlitCommandInvoker(P* provider, Member member, Command* command)
        : BlitCommand(command), mProvider(provider), mMember(member)
    {
    }

    bool execute(Channel* commandChannel, Command* response, bool queued) override
    {
        return mMember && (mProvider->*mMember)(commandChannel, getCommand(), response, queued);
    }

private:
    P* mProvider;   // borrowed: the provider outlives its queues
    Member mMember;
};

} // namespace pavo_rui

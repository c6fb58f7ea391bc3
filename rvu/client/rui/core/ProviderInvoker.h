#pragma once

#include "IServiceProvider.h"

namespace pavo_rui {

class Channel;
class Command;
class DataChannel;
class DataReader;

// Binds one command name to one member function of a provider. A provider
// makes its invokers when it starts, registers them by name and deletes
// them when it goes; the invoker does not own the provider.
//
// Threads: as IServiceProvider.
class ProviderInvokerBase : public IServiceProvider
{
};

// A plain command: member(command, response).
template <class P>
class ProviderInvoker : public ProviderInvokerBase
{
public:
    typedef bool (P::*Member)(Command*, Command*);
    ProviderInvoker(P* provider, Member member) : mProvider(provider), mMember(member) {}

    bool handleCommand(Channel*, Command* command, Command* response, void*) override
    {
        return (mProvider->*mMember)(command, response);
    }

private:
    P* mProvider;   // borrowed: the provider owns its invokers
    Member mMember;
};

// A command that may wait at the head of its channel's queue until it can
// finish: member(command, response, command channel).
template <class P>
class ProviderContinuedCommandChannelInvoker : public ProviderInvokerBase
{
public:
    typedef bool (P::*Member)(Command*, Command*, Channel*);
    ProviderContinuedCommandChannelInvoker(P* provider, Member member) : mProvider(provider), mMember(member) {}

    bool handleCommand(Channel* commandChannel, Command* command, Command* response, void*) override
    {
        return (mProvider->*mMember)(command, response, commandChannel);
    }
    bool holdsChannel() override { return true; }

private:
    P* mProvider;
    Member mMember;
};

// A command whose data arrives on a data channel: member(command, response,
// command channel, reader, timedOut). When the command ends unfinished the
// member is called once more with timedOut true, the response and nulls, to
// clean up; it returns true only when it has filled the response with its
// command's last word.
template <class P>
class ProviderChannelAndDataInvoker : public ProviderInvokerBase
{
public:
    typedef bool (P::*Member)(Command*, Command*, Channel*, DataReader*, bool);
    ProviderChannelAndDataInvoker(P* provider, Member member) : mProvider(provider), mMember(member) {}

    bool handleCommand(Channel* commandChannel, Command* command, Command* response, void* data) override
    {
        return (mProvider->*mMember)(command, response, commandChannel, static_cast<DataReader*>(data), false);
    }
    bool handleCommandError(Channel*, Command* command, Command* response) override
    {
        return (mProvider->*mMember)(command, response, nullptr, nullptr, true);
    }
    bool receivesData() override { return true; }
    bool holdsChannel() override { return true; }

private:
    P* mProvider;
    Member mMember;
};

// A command answered with data on a data channel: member(command, response,
// command channel, data channel); after a failure of the data the member is
// called with nulls.
template <class P>
class ProviderSendDataInvoker : public ProviderInvokerBase
{
public:
    typedef bool (P::*Member)(Command*, Command*, Channel*, DataChannel*);
    ProviderSendDataInvoker(P* provider, Member member) : mProvider(provider), mMember(member) {}

    bool handleCommand(Channel* commandChannel, Command* command, Command* response, void* data) override
    {
        return (mProvider->*mMember)(command, response, commandChannel, static_cast<DataChannel*>(data));
    }
    bool handleCommandError(Channel*, Command* command, Command*) override
    {
        (mProvider->*mMember)(command, nullptr, nullptr, nullptr);
        return false;
    }
    bool sendsData() override { return true; }

private:
    P* mProvider;
    Member mMember;
};

} // namespace pavo_rui

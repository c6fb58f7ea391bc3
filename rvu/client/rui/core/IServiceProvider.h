#pragma once

namespace pavo_rui {

class Channel;
class Command;

// Executes the server's commands of one name. The dispatcher finds it by the
// command's name and asks it how the command's data travels.
//
// Threads: every call runs on the dispatch thread, one command at a time for
// the whole session.
class IServiceProvider
{
public:
    // A channel was added to the session (added) or removed from it.
    virtual void handleChannel(Channel* /*channel*/, bool /*added*/) {}
    // Executes the command and fills the response; true: the response is
    // complete and goes out now. `data` is null for plain commands, the
    // DataReader of the command's data for receivesData(), the DataChannel
    // to answer on for sendsData().
    virtual bool handleCommand(Channel* commandChannel, Command* command, Command* response, void* data) = 0;
    // A command that had started to consume its data ended unfinished (its
    // data stopped, a channel closed, the session stopped, or its provider
    // threw): the provider lets go of what it keeps for it. True when the
    // server has had an answer to the command already (a Play accepted) and
    // the provider has put its last word in `response`, which is then sent
    // in place of the dispatcher's own failure answer; false leaves
    // `response` alone.
    virtual bool handleCommandError(Channel* /*commandChannel*/, Command* /*command*/, Command* /*response*/)
    {
        return false;
    }
    virtual bool receivesData() { return false; }
    virtual bool sendsData() { return false; }
    // When handleCommand() returns false, the command stays at the head of
    // its channel's queue.
    virtual bool holdsChannel() { return false; }

    virtual ~IServiceProvider() {}
};

} // namespace pavo_rui

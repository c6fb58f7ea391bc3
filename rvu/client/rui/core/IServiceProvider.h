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
    // The data of a command that had started to consume it stopped coming.
    virtual void handleCommandError(Channel* /*commandChannel*/, Command* /*command*/) {}
    virtual bool receivesData() { return false; }
    virtual bool sendsData() { return false; }
    // When handleCommand() returns false, the command stays at the head of
    // its channel's queue.
    virtual bool holdsChannel() { return false; }

    virtual ~IServiceProvider() {}
};

} // namespace pavo_rui

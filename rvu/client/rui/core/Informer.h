#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "kz/EventAgent.h"
#include "kz/EventDispatcher.h"
#include "kz/RefCount.h"
#include "kz/SmartPtr.h"

namespace pavo_rui {

class Channel;
class Command;
class CommandChannel;
class DataChannel;
class DataReader;
class IServiceProvider;
class Session;

// Runs what the server sends on one session: queues the commands of each
// command channel, hands them one at a time to their providers (channels
// take turns, one command a round), pairs every command that needs data
// with the data frame carrying its token, watches the time allowed for data
// and sends the answers. A command that sends data on a channel not there
// yet waits for it at the head of its own channel, which takes no turn
// meanwhile; the other channels go on.
//
// Data that comes before its command waits for it unread in its socket, its
// channel detached (so a data channel has at most one such frame, and what
// waits costs no memory of ours). Such a frame:
// - meets its command (its data channel and token) as soon as that runs,
//   whichever came first, a token used before included;
// - has kDataCommandTimeoutMs of time in which its command could have run:
//   the count stands while commands we have received wait to run, for the
//   delay is ours and its command may be among them;
// - is dropped at once when a command is waiting for data from its channel,
//   for that command's frame is behind it, unless its own command has come
//   and takes its turn first (it waits on a channel whose head is not one
//   of those it holds up).
// A dropped frame's payload is read and thrown away as it comes; one not
// all in within the time allowed for data to finish costs its channel.
class Informer
{
public:
    Informer(Session* session, Tolvane::EventThread* thread);
    ~Informer();

    // `frameBytes`: what the channel counts the command as, until it is done.
    void dispatchCommand(CommandChannel* channel, Command* command, uint32_t frameBytes = 0);
    // A data frame's header has been read, its payload not.
    void dispatchData(DataChannel* channel, DataReader* reader);
    void dispatchChannel(Channel* channel, bool added);   // (sync)
    // A data channel with this id now exists: commands waiting on it time
    // out with `code` from now on.
    void dispatchUpdateCommandTimeout(uint32_t channelId, const std::string& code);
    // A channel's commands are held for its answers: those it has received
    // wait, and data waiting for a command counts no time while they do.
    void dispatchHold();
    // A channel held for its answers may run its commands again.
    void dispatchResume();
    void shutdown();   // (sync)

    Tolvane::EventThread* getThread() const { return mThread; }

    // Time limits, milliseconds.
    static constexpr unsigned kCommandDataTimeoutMs = 1500;   // data to start coming
    static constexpr unsigned kDataCommandTimeoutMs = 5000;   // data for its command to run
    static constexpr unsigned kDataConsumeTimeoutMs = 5000;   // data to finish ("Play": none)
    static constexpr int kSendDataChannelWaitSeconds = 5;   // a command that sends data, for its channel

private:
    Informer(const Informer&) = delete;
    Informer& operator=(const Informer&) = delete;

    struct CommandQueueEntry : public Tolvane::RefCount
    {
        Tolvane::SmartPtr<CommandChannel> channel;
        Tolvane::SmartPtr<Command> command;
        std::string code;          // answered on time-out
        uint32_t dataChannelId;
        long long token;
        Tolvane::SmartPtr<Tolvane::AsyncEventAgent> timeout;
    };
    struct DataQueueEntry : public Tolvane::RefCount
    {
        Tolvane::SmartPtr<DataChannel> channel;
        DataReader* reader;        // the channel's current payload
        Tolvane::SmartPtr<Tolvane::AsyncEventAgent> timeout;   // none while its time stands still
        unsigned leftMs = 0;       // of its time, when the timeout was last set
        uint64_t sinceMs = 0;      // when that was
    };
    struct InProgress
    {
        DataReader* reader;
        Tolvane::SmartPtr<CommandQueueEntry> entry;
    };
    struct DispatchCommands
    {
        Tolvane::SmartPtr<CommandChannel> channel;
        std::deque<Tolvane::SmartPtr<Command>> commands;
        std::deque<uint32_t> frameBytes;   // of each command, as its channel counts it
        bool ready;
        // The head sends data on a channel that is not there yet: set while
        // it waits for it.
        Tolvane::SmartPtr<Tolvane::AsyncEventAgent> channelWait;
        uint32_t awaitedChannelId = 0;
    };

    void doDispatchCommand(Tolvane::SmartPtr<CommandChannel> channel, Tolvane::SmartPtr<Command> command,
                           uint32_t frameBytes);
    void doDispatchData(Tolvane::SmartPtr<DataChannel> channel, DataReader* reader);
    void doDispatchChannel(Channel* channel, bool added);
    void doUpdateCommandTimeout(uint32_t channelId, std::string code);
    void doShutdown();

    void dispatchLoop();
    void postRound();
    void resume();
    // Whether commands already received wait to run has changed: the time
    // of data waiting for a command stops or goes on.
    void reviewBacklog();
    // Some channel has received a command not yet handed to its provider.
    bool hasBacklog() const;
    void startDataTimeout(DataQueueEntry* entry);
    // Its head command may be handed to its provider now.
    static bool runnable(const DispatchCommands& queue);
    // Of its commands, how many have been handed to their providers (0 or 1).
    static size_t handedOver(const DispatchCommands& queue);
    void informCommand(DispatchCommands& queue);
    void handleRecvData(CommandChannel* channel, Command* command);
    // The head command sends data on a channel that is not there yet: it
    // waits for it (true), at most kSendDataChannelWaitSeconds.
    bool awaitDataChannel(DispatchCommands& queue, Command* command);
    bool handleRead(CommandChannel* channel, Command* command, Tolvane::SmartPtr<Command>& response);
    // A data channel has come: commands waiting for it run again.
    void wakeChannelWaits(uint32_t channelId);
    void processChannelWaitEvent(Tolvane::SmartPtr<CommandChannel> channel);
    // The provider's handleCommand; a provider that throws fails its command
    // with "ERR_INTERNAL" in a fresh `response` (true).
    bool invoke(IServiceProvider* provider, CommandChannel* channel, Command* command,
                Tolvane::SmartPtr<Command>& response, void* data);
    void sendResponse(CommandChannel* channel, Command* command, Command* response);
    void processCommandEvent(Tolvane::SmartPtr<CommandQueueEntry> entry);
    void processDataEvent(Tolvane::SmartPtr<DataQueueEntry> entry);
    // Takes a waiting frame out of the data queue and drops its payload.
    void discardWaiting(Tolvane::SmartPtr<DataQueueEntry> entry);
    // Drops every waiting frame that keeps the data of a command waiting
    // for it from that command, unless its own command takes its turn first.
    void dropFramesHoldingUpCommands();
    // A command (of that command channel, when given) waits for data from
    // this data channel.
    bool commandWaitsOn(uint32_t dataChannelId, const CommandChannel* channel = nullptr) const;
    // The frame's command has come and runs before the commands waiting
    // for data from its channel end.
    bool commandComesFirst(const DataQueueEntry& waiting) const;
    // Drops what has come of a payload whose command is done; true when
    // the payload is over (and deleted).
    bool drainPayload(DataQueueEntry* entry);
    void processDrainEvent(Tolvane::SmartPtr<DataQueueEntry> entry);
    void informCommandError(Tolvane::SmartPtr<CommandChannel> channel, Tolvane::SmartPtr<Command> command);
    void removeChannel(Channel* channel);
    // Ends a command whose data stopped: the time-out answer, the provider
    // told when it had started, the command popped and its channel ready.
    void failDataCommand(CommandQueueEntry* entry, bool started);

    DispatchCommands* findQueue(const Channel* channel);
    void popHead(CommandChannel* channel);
    // The head is done: the channel may read again.
    void popFront(DispatchCommands& queue);
    void setReady(CommandChannel* channel, bool ready);
    void cancel(Tolvane::SmartPtr<Tolvane::AsyncEventAgent>& timeout);
    void startCommandTimeout(CommandQueueEntry* entry, unsigned ms);
    // The data channel is done with its payload: the rest is dropped as it
    // comes, then the payload is cleared and deleted.
    void finishPayload(DataChannel* channel, DataReader* reader);

    Session* mSession;                 // borrowed: owns us
    Tolvane::EventThread* mThread;     // borrowed
    std::vector<Tolvane::SmartPtr<CommandQueueEntry>> mCommandQueue;   // commands waiting for data
    std::vector<Tolvane::SmartPtr<DataQueueEntry>> mDataQueue;         // data waiting for a command
    std::vector<InProgress> mInProgress;                               // data being consumed
    std::vector<Tolvane::SmartPtr<DataQueueEntry>> mDraining;          // rest of data no command wants
    std::vector<DispatchCommands> mDispatch;   // in the order channels were added
    size_t mLastServed;
    Tolvane::SmartPtr<Tolvane::AsyncEventAgent> mRound;   // pending dispatch round
    bool mBacklog;   // commands received wait to run, as last seen while data waited
    bool mShutdown;
};

} // namespace pavo_rui

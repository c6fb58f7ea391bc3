#pragma once

#include <cstddef>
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
// Pairing. A data channel's frames come in the server's order; any command
// channel may name any data channel, and one (data channel, token) may be
// named by several commands at once. A frame belongs to the oldest command,
// in the order we read them across all command channels, that names its
// data channel and token and has no data yet: a command running and waiting
// for data takes it at once; one still queued owns it and meets it as soon
// as it runs; with none, the next such command to come owns it. Every
// command that runs waits for its own frame with its own time
// (kCommandDataTimeoutMs), and is answered once.
//
// A frame that comes before its command waits for it unread in its socket,
// the channel told of nothing but its peer's hang-up (which ends it at once,
// as soon as the close has come behind what the peer sent before it), so a
// data channel has at most one such frame and it costs no memory.
// It has kDataCommandTimeoutMs in which its command could have run: the
// count stands while commands we have received wait to run, for the delay
// is ours, and runs again before the answer that ends that wait is queued,
// so a server that has read it knows the time is counting. When a running
// command waits for data behind it on its channel:
// - if its owner is queued and will run (the delay is ours), the frame is
//   set aside into memory, within kMaxAsideBytes in all, and the channel
//   reads on; without that room it stays, and the command behind counts its
//   time;
// - if it has no owner, or its owner waits behind a channel held for its
//   unread answers (the server decides when that turn comes), it is dropped
//   at once.
// A frame set aside waits in memory as it would have in its socket. When its
// owner goes without taking it, it passes to the next command owning its
// pair, or goes. An owner whose frame goes (dropped, or its channel closed)
// has had its data: it takes no later frame of its pair, and is answered as
// for data that did not come. A dropped frame's payload is read and thrown
// away as it comes; one not all in within the time allowed for data to
// finish costs its channel.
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
    // Frames set aside for commands still queued: as much as may wait to be
    // written (Session::kMaxQueuedDataBytes).
    static constexpr size_t kMaxAsideBytes = 16 * 1024 * 1024;
    size_t getAsideBytes() const { return mAsideBytes; }   // (the informer's thread)
    uint64_t getCommandsRead() const { return mNextOrder; }   // so far (the informer's thread)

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
        uint64_t order;            // when it was read
        bool dataLost = false;     // its frame went before it ran: it takes no other
        Tolvane::SmartPtr<Tolvane::AsyncEventAgent> timeout;
    };
    struct DataQueueEntry : public Tolvane::RefCount
    {
        Tolvane::SmartPtr<DataChannel> channel;
        // The channel's current payload; once set aside and all in memory,
        // ours (it holds its channel).
        DataReader* reader;
        Tolvane::SmartPtr<Command> owner;                 // queued; null: not come yet
        Tolvane::SmartPtr<CommandChannel> ownerChannel;
        Tolvane::SmartPtr<Tolvane::AsyncEventAgent> timeout;   // none while its time stands still
        unsigned leftMs = 0;       // of its time, when the timeout was last set
        uint64_t sinceMs = 0;      // when that was
    };
    struct InProgress
    {
        DataReader* reader;
        Tolvane::SmartPtr<CommandQueueEntry> entry;
    };
    struct Queued
    {
        Tolvane::SmartPtr<Command> command;
        uint32_t frameBytes;      // as its channel counts it
        uint64_t order;           // when it was read, across all channels
        bool takesData;           // its provider receives data...
        uint32_t dataChannelId;   // ...from this channel
        bool dataLost = false;    // the frame it owned went: it takes no other
    };
    struct DispatchCommands
    {
        Tolvane::SmartPtr<CommandChannel> channel;
        std::deque<Queued> commands;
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
    // A channel's commands are held for its answers.
    void hold();
    // Whether commands already received wait to run has changed: the time
    // of data waiting for a command stops or goes on.
    void reviewBacklog();
    // Some channel has received a command not yet handed to its provider.
    bool hasBacklog() const;
    void startDataTimeout(DataQueueEntry* entry);
    // Its time stands: what is left of it is kept for the next start.
    void stopDataTimeout(DataQueueEntry* entry);
    // Its head command may be handed to its provider now.
    static bool runnable(const DispatchCommands& queue);
    // Of its commands, how many have been handed to their providers (0 or 1).
    static size_t handedOver(const DispatchCommands& queue);
    void informCommand(DispatchCommands& queue);
    void handleRecvData(DispatchCommands& queue);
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
    // Takes a waiting frame out of the data queue and drops its payload; its
    // owner has lost its data.
    void discardWaiting(Tolvane::SmartPtr<DataQueueEntry> entry);
    void ownerLosesFrame(const DataQueueEntry& entry);
    // A new frame: to its command, or to the data queue to wait for it.
    void placeFrame(Tolvane::SmartPtr<DataChannel> channel, DataReader* reader);
    // The oldest command without data that names the pair: running (the
    // entry returned), or queued (`owner` and its channel set), or none.
    Tolvane::SmartPtr<CommandQueueEntry> oldestFor(uint32_t dataChannelId, long long token,
                                                   Tolvane::SmartPtr<Command>& owner,
                                                   Tolvane::SmartPtr<CommandChannel>& ownerChannel) const;
    bool ownsFrame(const Command* command) const;
    // Takes the frame the command owns out of the data queue; null when none.
    Tolvane::SmartPtr<DataQueueEntry> takeFrameOf(const Command* command);
    // The command left its queue without running for its data: its frame
    // passes to the next command owning its pair, or goes when set aside.
    void passOnFrameOf(const Command* command);
    // Every frame in its socket that a running command waits behind is set
    // aside or dropped.
    void reviewFrames();
    // A command waits for data from this data channel.
    bool commandWaitsOn(uint32_t dataChannelId) const;
    void setAside(DataQueueEntry* entry);
    // Reads what has come of a frame being set aside.
    void fillAside(DataQueueEntry* entry);
    // The memory of a payload set aside is no longer counted (nor kept).
    void forgetAside(DataReader* reader);
    // The payload meets its command: consumed from here on.
    void startConsuming(Tolvane::SmartPtr<CommandQueueEntry> entry, DataReader* reader);
    // Gives the provider what has come of the payload; answers once it is done.
    void deliver(Tolvane::SmartPtr<CommandQueueEntry> entry, DataReader* reader);
    // A payload all in memory whose provider wants to be called again.
    void redeliver(Tolvane::SmartPtr<CommandQueueEntry> entry);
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
    // comes, then the payload is cleared and deleted (at once when all of it
    // was in memory).
    void finishPayload(DataChannel* channel, DataReader* reader);
    // A payload of ours (set aside, off its channel) goes; its channel's
    // current payload is the channel's to delete.
    void dropReader(DataReader* reader);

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
    uint64_t mNextOrder;   // of the next command read
    size_t mAsideBytes;    // payloads set aside
    bool mShutdown;
};

} // namespace pavo_rui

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
// and sends the answers.
//
// Threads: the entry points may be called from any thread and re-post
// themselves to the informer's event thread (lent by the session's creator
// and shared with other work); dispatchChannel and shutdown wait for it. All
// lists are touched on that thread only, so no lock guards them.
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
    // A channel's commands are held for its answers: data waiting for a
    // command stops counting its time, for its command may be among them or
    // still unread behind them.
    void dispatchHold();
    // A channel held for its answers may run its commands again; once none
    // is held, waiting data counts on.
    void dispatchResume();
    void shutdown();   // (sync)

    Tolvane::EventThread* getThread() const { return mThread; }

    // Time limits, milliseconds.
    static constexpr unsigned kCommandDataTimeoutMs = 1500;   // data to start coming
    static constexpr unsigned kDataCommandTimeoutMs = 5000;   // data waiting for its command, while none is held
    static constexpr unsigned kDataConsumeTimeoutMs = 5000;   // data to finish ("Play": none)
    static constexpr int kSendDataChannelWaitSeconds = 5;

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
    // Whether a command channel's commands are held for its answers has
    // changed: the time of data waiting for a command stops or goes on.
    void reviewHold();
    void startDataTimeout(DataQueueEntry* entry);
    // Its head command may be handed to its provider now.
    static bool runnable(const DispatchCommands& queue);
    void informCommand(DispatchCommands& queue);
    void handleRecvData(CommandChannel* channel, Command* command);
    bool handleRead(CommandChannel* channel, Command* command, Tolvane::SmartPtr<Command>& response);
    // The provider's handleCommand; a provider that throws fails its command
    // with "ERR_INTERNAL" in a fresh `response` (true).
    bool invoke(IServiceProvider* provider, CommandChannel* channel, Command* command,
                Tolvane::SmartPtr<Command>& response, void* data);
    void sendResponse(CommandChannel* channel, Command* command, Command* response);
    void processCommandEvent(Tolvane::SmartPtr<CommandQueueEntry> entry);
    void processDataEvent(Tolvane::SmartPtr<DataQueueEntry> entry);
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
    // The data channel is done with its payload: cleared, the rest dropped
    // (waiting for it, or closing a stalled channel), deleted.
    void finishPayload(DataChannel* channel, DataReader* reader, bool waitForRest);

    Session* mSession;                 // borrowed: owns us
    Tolvane::EventThread* mThread;     // borrowed
    std::vector<Tolvane::SmartPtr<CommandQueueEntry>> mCommandQueue;   // commands waiting for data
    std::vector<Tolvane::SmartPtr<DataQueueEntry>> mDataQueue;         // data waiting for a command
    std::vector<InProgress> mInProgress;                               // data being consumed
    std::vector<Tolvane::SmartPtr<DataQueueEntry>> mDraining;          // rest of data no command wants
    std::vector<DispatchCommands> mDispatch;   // in the order channels were added
    size_t mLastServed;
    Tolvane::SmartPtr<Tolvane::AsyncEventAgent> mRound;   // pending dispatch round
    bool mHeld;   // a channel's commands are held for its answers, as last seen
    bool mShutdown;
};

} // namespace pavo_rui

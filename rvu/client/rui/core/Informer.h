#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "DataReader.h"
#include "kz/EventAgent.h"
#include "kz/EventDispatcher.h"
#include "kz/RefCount.h"
#include "kz/SmartPtr.h"

namespace pavo_rui {

class Channel;
class Command;
class CommandChannel;
class DataChannel;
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
// - if its owner is queued and will run (the delay is ours), or it has no
//   owner yet (its command may be in a command channel's socket we have
//   not read: the server sent it first, we read the data channel first),
//   the frame is set aside into memory, within kMaxAsideBytes in all, and
//   the channel reads on;
// - if its owner waits behind a channel held for its unread answers (the
//   server decides when that turn comes), it is dropped at once.
// Who gives way when room is short, in one place (makeRoom): frames set
// aside whose owners cannot take them yet make room, those with no owner
// first, then those whose owners wait behind a hold, oldest first; a frame
// with no owner takes room from frames with none alone, so a frame that may
// be nobody's never costs one that is somebody's. Without room even then, a
// frame with an owner stays in its socket and the command behind counts its
// time; one with none is dropped. Room that frees later
// is offered at once, once the event that freed it is whole, to the frames
// left in their sockets for want of it.
// A frame set aside waits in memory as it would have in its socket, with the
// same time. When its owner goes without taking it, it passes to the next
// command owning its pair, or goes. An owner whose frame goes (dropped, or
// its channel closed) has had its data: it takes no later frame of its pair,
// and when it runs it is answered at once as for data that did not come.
//
// The end of a data command. One its provider has been handed data for and
// that ends without its provider finishing it (its time out, its command or
// data channel closing, the session stopping) is told to its provider once
// (IServiceProvider::handleCommandError), after its own call has returned
// when it ends during one, so that whatever the provider keeps for it goes
// with it. A command is answered once: one that ends failed while its
// command channel stays is answered after its provider has been told, with
// the provider's last word when the server has had an answer from it
// already (a Play accepted ends with its PlayError), else with its failure.
//
// The life of a payload. The channel's selector reads a frame's header and
// hands the new reader over by naming the channel; from then on the payload
// is ours alone, in exactly one state at a time, changed only by moveTo():
//   kInSocket     waiting for its command, unread in its socket
//   kSettingAside being read into memory for its queued owner
//   kAside        all in memory; its channel reads the frames behind it
//   kRead         read by its command
//   kDraining     its command stopped reading it (or it was dropped): the
//                 rest is read and thrown away as it comes, and a rest not
//                 all in within kDataConsumeTimeoutMs costs its channel
//   (gone)        out of the table and freed
// A payload whose command stops reading it never meets another command.
// While any of its bytes are in the socket the payload holds the socket: the
// channel reads no header until we say the payload has left it.
class Informer
{
public:
    Informer(Session* session, Tolvane::EventThread* thread);
    ~Informer();

    // `frameBytes`: what the channel counts the command as, until it is done.
    void dispatchCommand(CommandChannel* channel, Command* command, uint32_t frameBytes = 0);
    // The channel's socket has a new payload for us (DataChannel::takeArrived),
    // or more of the one we hold.
    void dispatchData(DataChannel* channel);
    void dispatchChannel(Channel* channel, bool added);   // (sync)
    // A data channel with this id now exists: every command waiting on it
    // times out with `code` from now on.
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

    struct Payload;

    // A command handed to its provider that takes data: waiting for its
    // frame, or reading it.
    struct DataCommand : public Tolvane::RefCount
    {
        Tolvane::SmartPtr<CommandChannel> channel;
        Tolvane::SmartPtr<Command> command;
        std::string code;          // answered when its data does not come
        uint32_t dataChannelId;
        long long token;
        uint64_t order;            // when it was read
        Payload* payload = nullptr;   // the frame it reads (the table owns it); null while it waits
        Tolvane::SmartPtr<Tolvane::AsyncEventAgent> timeout;
        bool handed = false;       // its provider has been called with its data
        bool inProvider = false;   // that call runs now
        bool ended = false;        // answered, failed or forgotten: nothing more is done for it
        bool told = false;         // its provider has heard that it ended unfinished
        // The failure answer the server is owed, sent once its provider has
        // been told: the provider's last word, when it has answered the
        // command already, takes its place.
        Tolvane::SmartPtr<Command> owed;
    };
    enum class PayloadState { kInSocket, kSettingAside, kAside, kRead, kDraining, kGone };
    struct Payload : public Tolvane::RefCount
    {
        std::unique_ptr<DataReader> reader;
        Tolvane::SmartPtr<DataChannel> channel;
        PayloadState state = PayloadState::kInSocket;
        // Bytes of it are still in its channel's socket, which is ours to
        // read until they are all out.
        bool holdsSocket = true;
        // While it waits: the queued command it belongs to; null while none
        // has come.
        Tolvane::SmartPtr<Command> owner;
        Tolvane::SmartPtr<CommandChannel> ownerChannel;
        Tolvane::SmartPtr<DataCommand> readBy;   // kRead
        // Waiting: for its command to run (none while that time stands);
        // draining: for its rest.
        Tolvane::SmartPtr<Tolvane::AsyncEventAgent> timeout;
        unsigned leftMs = kDataCommandTimeoutMs;   // of its wait, when the timeout was last set
        uint64_t sinceMs = 0;                     // when that was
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
    // The oldest command without data naming a pair: handed over and
    // waiting, or still queued.
    struct Claimant
    {
        Tolvane::SmartPtr<DataCommand> running;
        Tolvane::SmartPtr<Command> queued;
        Tolvane::SmartPtr<CommandChannel> queuedChannel;
    };
    // Guards one event the informer handles; see Informer.cpp.
    class Handling;

    void doDispatchCommand(Tolvane::SmartPtr<CommandChannel> channel, Tolvane::SmartPtr<Command> command,
                           uint32_t frameBytes);
    void doDispatchData(Tolvane::SmartPtr<DataChannel> channel);
    void doDispatchChannel(Channel* channel, bool added);
    void doUpdateCommandTimeout(uint32_t channelId, std::string code);
    void doShutdown();
    void resume();
    // A channel's commands are held for its answers.
    void hold();

    void dispatchLoop();
    void postRound();
    // Whether commands already received wait to run has changed: the time
    // of data waiting for a command stops or goes on.
    void reviewBacklog();
    // Some channel has received a command not yet handed to its provider.
    bool hasBacklog() const;
    void startDataTimeout(Payload& payload);
    // Its time stands: what is left of it is kept for the next start.
    void stopDataTimeout(Payload& payload);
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
    // with "ERR_INTERNAL" in a fresh `response` (true, and `threw` set).
    bool invoke(IServiceProvider* provider, CommandChannel* channel, Command* command,
                Tolvane::SmartPtr<Command>& response, void* data, bool* threw = nullptr);
    void sendResponse(CommandChannel* channel, Command* command, Command* response);
    void processCommandEvent(Tolvane::SmartPtr<DataCommand> command);
    void processDataEvent(Tolvane::SmartPtr<Payload> payload);
    void processDrainEvent(Tolvane::SmartPtr<Payload> payload);
    void removeChannel(Channel* channel);
    // Ends a data command without its data: the time-out answer, the
    // provider told when it had started, the payload it read drained, the
    // command popped and its channel ready.
    void failDataCommand(DataCommand* command);
    // The command is no longer ours to finish: no longer handed over, and
    // its provider told when it had been handed data (at once, or when the
    // call running now returns).
    void endDataCommand(DataCommand& command);
    // Tells the provider of a command that it ended unfinished, once.
    void tellProvider(DataCommand& command);
    // Sends the failure answer an ended command owes, once its provider has
    // been told (not during its provider's own call).
    void payOwed(DataCommand& command);

    // ---- payloads (see "The life of a payload") ----
    // The one place a payload changes state, with what goes with the state:
    // its time, its owner or reader, the memory set aside, its place in the
    // table.
    void moveTo(Payload& payload, PayloadState next);
    static bool waits(PayloadState state);
    // The payload whose bytes are in the channel's socket now, if any.
    Payload* socketPayloadOf(const DataChannel* channel) const;
    // A new frame: to its command, or to wait for it.
    void placeFrame(Tolvane::SmartPtr<Payload> payload);
    // Which command the frame belongs to, the one place that decides it: a
    // running command takes it at once, a queued one owns it, or none yet.
    void assignFrame(Payload& payload);
    Claimant claimantOf(uint32_t dataChannelId, long long token) const;
    Payload* frameOwnedBy(const Command* command) const;
    // The command left its queue without running for its data: its frame
    // passes to the next command owning its pair, or goes when set aside.
    void passOnFrameOf(const Command* command);
    void ownerLosesFrame(const Payload& payload);
    // Every frame in its socket that a running command waits behind is set
    // aside or dropped.
    void reviewFrames();
    // A running command waits for a frame from this data channel.
    bool commandWaitsOn(uint32_t dataChannelId) const;
    // Room set aside for `bytes` more of a frame with an owner (`owned`) or
    // none, dropping frames set aside that give way to it when that makes
    // it; false when there is none.
    bool makeRoom(size_t bytes, bool owned);
    // A frame set aside that may go to make room: one with no owner, and for
    // a frame with an owner (`toOwned`) one whose owner waits behind a hold.
    bool givesWay(const Payload& payload, bool toOwned) const;
    // Once an event is whole: room freed during it is offered to frames
    // left in their sockets for want of it.
    void settle();
    // Reads what has come of a frame being set aside.
    void fillAside(Payload& payload);
    // The command starts reading its frame.
    void startReading(Tolvane::SmartPtr<DataCommand> command, Payload& payload);
    // Gives the provider what has come of the payload; answers once it is done.
    void deliver(Tolvane::SmartPtr<DataCommand> command);

    // A payload all in memory whose provider wants to be called again.
    void redeliver(Tolvane::SmartPtr<DataCommand> command);
    // Nobody reads the payload any more: its rest is thrown away as it
    // comes, or it goes at once when none of it is left in a live socket.
    void dropPayload(Payload& payload);
    // Reads and throws away what has come of a payload being drained.
    void drain(Payload& payload);
    // The payload has left its socket: the channel reads the next header.
    void releaseSocket(Payload& payload);
    void checkInvariants(const char* event) const;

    DispatchCommands* findQueue(const Channel* channel);
    void popHead(CommandChannel* channel);
    // The head is done: the channel may read again.
    void popFront(DispatchCommands& queue);
    void setReady(CommandChannel* channel, bool ready);
    void cancel(Tolvane::SmartPtr<Tolvane::AsyncEventAgent>& timeout);
    void startCommandTimeout(DataCommand* command, unsigned ms);

    Session* mSession;                 // borrowed: owns us
    Tolvane::EventThread* mThread;     // borrowed
    std::vector<Tolvane::SmartPtr<DataCommand>> mDataCommands;   // handed over, waiting for or reading data
    std::vector<Tolvane::SmartPtr<Payload>> mPayloads;           // every payload we hold, in the order they came
    std::vector<DispatchCommands> mDispatch;   // in the order channels were added
    size_t mLastServed;
    Tolvane::SmartPtr<Tolvane::AsyncEventAgent> mRound;   // pending dispatch round
    bool mBacklog;   // commands received wait to run, as last seen while data waited
    uint64_t mNextOrder;   // of the next command read
    size_t mAsideBytes;    // memory of payloads set aside
    bool mRoomFreed;       // during the event being handled
    int mHandling;         // events being handled, nested
    bool mShutdown;
};

} // namespace pavo_rui

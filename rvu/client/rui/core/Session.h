#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Channel.h"
#include "Command.h"
#include "Data.h"
#include "ProviderRegistry.h"
#include "kz/EventAgent.h"
#include "kz/EventDispatcher.h"
#include "kz/Mutex.h"
#include "kz/Selector.h"
#include "kz/SmartPtr.h"
#include "kz/Socket.h"

namespace Tolvane {
class ServerSocket;
}

namespace pavo_rui {

class Command;
class IServiceProvider;
class Informer;

// The transport of one remote-UI connection to one server: the listening
// socket on the callback port, every command and data channel, the counters
// of channel ids and command tokens, the health check that closes broken
// channels, the thread that writes every frame, the provider registry and
// the informer that runs what arrives.
//
// Threads: public calls may come from any thread. Socket callbacks, channel
// creation by the server, destruction, shutdown and the core channel id run
// on the "RUISession" selector (destroyChannel, setCoreChannelId and
// shutdown wait for it when called elsewhere); the health check runs on
// "ChannelHealth"; every frame, command or data, is written on "Output";
// commands and data are dispatched on the informer's thread, which the
// creator lends.
//
// "Output" never blocks on a socket: what a channel's peer does not take
// waits in that channel's own queue until the socket has room, so a server
// that leaves one channel unread holds up no other channel's answers or
// data. A peer that reads slowly is held back, never cut off: a command
// channel's commands wait while too many of its answers do (and the data
// sent for commands waits as long: Informer::dispatchHold), and a data
// channel has its own share of the room for data frames. Only a peer that
// takes nothing for kStallMs loses its channel.
//
// A data channel whose frame waits unread for its command (Informer) is
// watched for its peer's hang-up alone: a server that closes it frees its
// place at once, and the frame goes with it.
class Session final : public Tolvane::SocketListener, private Tolvane::SelectorListener
{
public:
    explicit Session(Tolvane::EventThread* informerThread);
    ~Session() override;

    // (sync) Listens on the local address; false when it cannot.
    bool listen();
    void setLocalAddress(const Tolvane::Socket::Address& address);
    void setRemoteAddress(const Tolvane::Socket::Address& address);
    const Tolvane::Socket::Address& getLocalAddress() const { return mLocal; }
    const Tolvane::Socket::Address& getRemoteAddress() const { return mRemote; }

    // Each returns the counter, then adds one.
    uint32_t nextChannelId();
    int32_t nextCommandToken();
    // Keeps our tokens above every token the server has used.
    void incrementNextCommandToken(int32_t token);

    // A channel of ours, not yet connected; null after shutdown.
    Channel* createChannel(ChannelType type);
    Channel* getChannel(uint32_t id);
    Channel* getChannel(ChannelType type);   // the first of that type
    // The channel as soon as it exists, or null after `seconds`.
    Channel* waitForChannel(uint32_t id, int seconds);

    void attachSelector(Channel* channel, bool async);
    void detachSelector(Channel* channel, bool async);
    // (async) The channel's unread bytes wait for their reader: the selector
    // tells of the peer's hang-up alone, so a closed channel goes at once.
    void watchHangUp(Channel* channel);
    void setCoreChannelId(uint32_t id);   // (sync)
    uint32_t getCoreChannelId() const { return mCoreChannelId; }

    // (sync unless async) Removes the channel and closes its socket; the
    // core channel takes every other channel with it.
    void destroyChannel(Channel* channel, bool async = false);
    void handleSocketWriteError(Tolvane::Socket* socket);
    void closeAllChannels();                 // (sync)
    void flush();                            // (sync) every frame queued before is written
    void shutdown();                         // (sync) final
    // Shuts down on the socket selector once every frame queued before this
    // call has been written (the server's "Shutdown" is answered first).
    void dispatchShutdown();
    bool isShutdown();

    // Queue a frame for writing on "Output". `channel`, when given, owns the
    // socket and is kept until its frames are written. Its frames wait, whole
    // and in order, while the peer takes some of them within kStallMs; past
    // that the channel is closed. A command channel whose peer leaves more
    // than kMaxUnsentBytes of them unread has its commands held
    // (CommandChannel::holdForAnswers) until half of that is left. Without a
    // channel (a refused connection) what the socket does not take at the
    // next flush() is dropped. A data frame queued here is not bounded: a
    // channel's own frames go through dispatchSendWithinShare.
    void dispatchSend(Tolvane::Socket* socket, Command* command, Channel* channel = nullptr);
    void dispatchSend(Tolvane::Socket* socket, Data* data, Channel* channel = nullptr);
    // As dispatchSend, for a data frame that is to wait only within the
    // data channel's room: kTaken once queued; kFull, nothing queued, when
    // it has none; kClosed, the frame dropped, when the channel is removed
    // or closed as stalled. The open data channels split
    // kMaxQueuedDataBytes evenly and each may fill its share, which what the
    // others leave waiting never takes (only shares shrinking as channels
    // open can leave less). Past its share, a channel
    // with nothing of its own waiting may still queue one frame, as long as
    // no other channel has one waiting so, so a read-back larger than any
    // share still goes out and all that waits stays within
    // kMaxQueuedDataBytes plus one frame however many channels there are.
    // A frame counts what its payload holds (Data::getCapacity), not what
    // it sends.
    DataRoom dispatchSendWithinShare(Channel* channel, Data* data);
    // Room for a data frame about to be made for the channel, taken as
    // dispatchSendWithinShare would take the frame, so that a read-back the
    // channel cannot take is refused before its payload is allocated. kTaken
    // with `bytes` reserved: `most` when there is room for them, else as
    // many as there are but no fewer than `least` (a frame that deflates is
    // made within them, or refused); 0 for a frame of no bytes. kFull when
    // there is not that much; kClosed when the channel is removed or closed
    // as stalled, which takes no room (its frame would be dropped). The
    // channel's next dispatchSendWithinShare gives the bytes back as it
    // queues the frame (which holds no more), releaseData when no frame
    // comes. One per channel: a second replaces the first.
    DataRoom reserveData(Channel* channel, size_t most, size_t least, size_t& bytes);
    void releaseData(Channel* channel);
    // Bytes of frames of this channel that its socket has not taken yet:
    // command frames (as text, made or not yet, or being written) and what
    // the payloads of data frames hold.
    size_t getUnsentBytes(const Channel* channel);
    size_t getQueuedDataBytes() const { return mQueuedDataBytes; }

    void registerProvider(IServiceProvider* provider, const std::string& name)
    {
        mRegistry.registerProvider(provider, name);
    }
    void unregisterProvider(IServiceProvider* provider) { mRegistry.unregisterProvider(provider); }
    void unregisterProvider(IServiceProvider* provider, const std::string& name)
    {
        mRegistry.unregisterProvider(provider, name);
    }
    IServiceProvider* findProvider(const std::string& name) { return mRegistry.findProvider(name); }
    void forEachProvider(const std::function<void(IServiceProvider*)>& f) { mRegistry.forEachProvider(f); }

    // Room in command channels' receive buffers beyond their first step,
    // shared by the session's channels: one long frame is taken, many
    // channels each holding one are not. Any thread.
    bool reserveReceiveBytes(size_t bytes);
    void releaseReceiveBytes(size_t bytes) { mReceiveBytes -= bytes; }
    size_t getReceiveBytes() const { return mReceiveBytes; }

    Informer* getInformer() const { return mInformer; }
    Tolvane::Selector* getSocketSelector() { return &mSocketSelector; }
    Tolvane::Selector* getOutput() { return &mOutput; }   // for tests that hold it up
    Tolvane::Selector* getHealthSelector() { return &mHealthSelector; }   // for tests that hook its removals
    // For tests that run the informer at that point: called on the socket
    // selector as a data channel the server opened is taken in, just before
    // the session adds it (a command that looks for it then finds none).
    // Set before the channel's peer connects.
    void setDataChannelHook(std::function<void(uint32_t)> hook) { mDataChannelHook = std::move(hook); }
    // For tests that make the peer take bytes at that point: called on
    // "Output" as a check of a channel that waits for room begins, before it
    // looks at what the channel's socket still holds. Set before the channel
    // first waits.
    void setStallCheckHook(std::function<void(Channel*)> hook) { mStallCheckHook = std::move(hook); }
    // For tests that stop the session at that point: called on
    // "ChannelHealth" as a check of the channels' sockets begins. Set before
    // the first channel comes.
    void setHealthCheckHook(std::function<void()> hook) { mHealthCheckHook = std::move(hook); }
    // Connections still sending their first frame; read on the socket
    // selector (for tests).
    size_t getPendingCount() const { return mPending.size(); }

    // Listening socket and accepted connections, before they are channels.
    bool handleAccept(Tolvane::ServerSocket* server, Tolvane::Socket* socket) override;
    void handleData(Tolvane::Socket* socket) override;
    bool handleClose(Tolvane::Socket* socket) override;

    // A server's Hello is collected up to this many bytes...
    static constexpr size_t kMaxHelloBytes = 4096;
    // ...for at most this long; then the connection is dropped.
    static constexpr unsigned kHelloTimeMs = 5000;
    static constexpr unsigned kHealthPeriodMs = 10000;
    // Channels the server may have open at once, and connections from one
    // address still sending their first frame: a server uses a handful.
    // Before the server is known every address has a share of its own, up to
    // kMaxPendingAll in all; once it is, no other host's connection is taken.
    // A new connection from the server's address that finds its places used
    // still comes in: what has come on them is read first (a waiting Hello
    // makes its channel), then the one of them quiet longest, counted from
    // its accept or its last byte, is pushed out, whatever it has sent. A
    // server's new channel is the freshest until its Hello comes, so a flood
    // from its host keeps a place only by sending to it more often than that
    // Hello is late. (Places used up in all, by hosts taken before the server
    // was known, are made room in the same way among those hosts, which are
    // refused in the end anyway.)
    static constexpr size_t kMaxChannels = 32;
    static constexpr size_t kMaxPending = 8;
    static constexpr size_t kMaxPendingAll = 64;
    static constexpr size_t kMaxReceiveBytes = 2 * 1024 * 1024;
    // Data frames waiting to be written (read-backs of the screen, a few MiB
    // each), split evenly among the open data channels; one frame past a
    // share may wait beside them.
    static constexpr size_t kMaxQueuedDataBytes = 16 * 1024 * 1024;
    // Command frames of one channel that its socket has not taken yet: as
    // many as the channel holds of commands not yet run before it stops
    // reading. Past this the channel's commands wait until half of it is
    // left.
    static constexpr size_t kMaxUnsentBytes = 64 * 1024;
    // A channel whose peer takes nothing of its waiting frames for this long
    // no longer reads: writing fails, as a blocking write on the socket
    // would after its time-out, and the channel is destroyed.
    static constexpr unsigned kStallMs = 5000;
    static constexpr int kListenBacklog = 5;

private:
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // An accepted connection whose first frame is still being collected.
    struct Pending
    {
        uint32_t peer;   // IPv4 address, network order
        uint64_t heard;  // mHeard at its accept, or at its last read that got bytes
        std::string bytes;
        Tolvane::SmartPtr<Tolvane::AsyncEventAgent> expiry;
    };

    void doListen(bool* result);
    void doAttach(Tolvane::SmartPtr<Channel> channel);
    void doDetach(Tolvane::SmartPtr<Channel> channel);
    void doWatchHangUp(Tolvane::SmartPtr<Channel> channel);
    void doSetCoreChannelId(uint32_t id);
    void doDestroyChannel(Channel* channel);
    void doCloseAllChannels();
    void doShutdown();
    void doShutdownAfterFlush();
    void doDestroyChannelHeld(Tolvane::SmartPtr<Channel> channel) { doDestroyChannel(channel); }
    void doHandleSocketWriteError(Tolvane::Socket* socket);
    void doFlush();
    // On "Output": every socket with frames queued and no wait for room.
    void writeOutbox();
    // On "Output": as much of the socket's queue as it takes now; the rest
    // waits for room.
    void writeUnsent(Tolvane::Socket* socket);
    // On "Output": as much of one data frame, from `offset` (moved on), as
    // the socket takes now; true once all of it is taken. Sets `error` (0:
    // none, the piece is logged) and `full`.
    bool writeDataFrame(Tolvane::Socket* socket, const Data& data, size_t& offset, int& error, bool& full);
    // Room on a socket that had to wait ("Output").
    void processFileEvents(int fd, short events, void* data) override;
    // A removed channel's queue goes with it (any thread).
    void dropUnsent(Tolvane::Socket* socket);
    struct Unsent;
    // With mOutboxLock held: "Output" no longer waits for room on the socket.
    void stopWatching(Tolvane::Socket* socket, Unsent& queue);
    // With mOutboxLock held: stalled, the queue is kept, closed and empty,
    // until its channel is removed; later frames are dropped.
    void closeUnsent(Tolvane::Socket* socket, Unsent& queue);
    // With mOutboxLock held: the command channel's answers pass their bound,
    // its commands wait; true when they ran until now.
    bool holdCommands(Unsent& queue);
    // With mOutboxLock held: the held channel's answers are down to half
    // their bound; true when its commands may run again (the informer is to
    // be told once the lock is released).
    bool releaseCommands(Unsent& queue);
    // With mOutboxLock held: the queue waits for room; the time it may wait
    // starts now.
    void watchStall(Tolvane::Socket* socket, Unsent& queue);
    // On "Output": the channel's socket has taken nothing for kStallMs?
    void checkStall(Tolvane::SmartPtr<Channel> channel);
    // With mOutboxLock held: the queue's data frames leave it and no longer
    // count; the caller lets them go outside the lock.
    std::deque<Tolvane::SmartPtr<Data>> dropData(Unsent& queue);
    // With mOutboxLock held: whether a data frame of `bytes` may join the
    // queue (none yet: null) within its channel's room; `overShare` is set
    // when it may only as the one frame past a share.
    bool roomForData(const Unsent* queue, size_t bytes, bool& overShare) const;
    // With mOutboxLock held: the frame at the front of the queue has left
    // it, or every frame has; the one past a share, when it was, no longer
    // holds its place.
    void releaseOverShare(Unsent& queue);
    DataRoom queueData(Tolvane::Socket* socket, Data* data, Channel* channel, bool withinShare);
    // With mOutboxLock held: the socket's reservation, if any, is given back.
    void releaseReserved(Tolvane::Socket* socket);
    void checkChannelHealth();
    void armHealthCheck();   // with mChannelMutex held
    void expirePending(Tolvane::Socket* socket);
    // Whether an accepted connection may wait for its first frame; logs a
    // refusal.
    bool admitPending(const Tolvane::Socket::Address& peer);
    size_t countPending(uint32_t peer) const;   // of that address (network order)
    bool roomForPending(uint32_t peer) const;
    void dropPending(Tolvane::Socket* socket);

    // First frame of an accepted connection: true once it is decided (a
    // channel was made or the connection is to be dropped), false while
    // more bytes are needed.
    bool readFirstFrame(Tolvane::Socket* socket, Pending& pending, bool& accepted);
    bool handleCommandFrame(Tolvane::Socket* socket, Command* hello, const char* rest, size_t restBytes);
    bool handleDataFrame(Tolvane::Socket* socket, const std::string& frame);
    // The one-server rule: the first server's address is kept; another's
    // connection is refused. Fills errCode on refusal.
    bool acceptPeer(Tolvane::Socket* socket);
    void addChannel(Channel* channel);   // with mChannelMutex held
    bool roomForChannel();               // logs a refusal
    // A removed channel: its socket shut down, what it held freed.
    void closeChannel(Channel* channel);
    void refuse(Tolvane::Socket* socket, Command* hello, const char* errCode);

    Tolvane::Selector mSocketSelector;
    Tolvane::Selector mHealthSelector;
    Tolvane::Selector mOutput;
    ProviderRegistry mRegistry;

    Tolvane::Socket::Address mLocal;
    Tolvane::Socket::Address mRemote;

    Tolvane::Mutex mServerSocketMutex;
    Tolvane::ServerSocket* mServerSocket;   // owned, guarded by mServerSocketMutex

    std::function<void(uint32_t)> mDataChannelHook;   // tests only; read on the socket selector
    std::function<void(Channel*)> mStallCheckHook;    // tests only; read on "Output"
    std::function<void()> mHealthCheckHook;           // tests only; read on "ChannelHealth"

    Tolvane::Mutex mChannelMutex;
    Tolvane::Condition mChannelAdded;
    std::vector<Tolvane::SmartPtr<Channel>> mChannels;   // guarded by mChannelMutex
    bool mHealthArmed;                                    // guarded by mChannelMutex

    Tolvane::Mutex mTokenMutex;
    int32_t mNextToken;   // guarded by mTokenMutex

    std::atomic<uint32_t> mCoreChannelId;   // written on the socket selector
    Tolvane::SmartPtr<Tolvane::AsyncEventAgent> mHealthEvent;

    Tolvane::Mutex mMutex;
    bool mShutdown;   // guarded by mMutex

    std::atomic<size_t> mReceiveBytes;              // reserved by command channels
    std::atomic<size_t> mQueuedDataBytes;           // payloads in mUnsent, changed under mOutboxLock
    // Room reserved for data frames being made; under mOutboxLock.
    struct Reserved
    {
        size_t bytes;
        bool overShare;   // it holds the session's one frame past a share
    };
    std::map<Tolvane::Socket*, Reserved> mReserved;
    size_t mReservedDataBytes;                      // their sum
    size_t mOverShareBytes;                         // of both, the one frame past a share; under mOutboxLock
    bool mOverShareWaits;                           // that frame waits or is being made; under mOutboxLock
    std::atomic<size_t> mDataChannels;              // in mChannels, changed under mChannelMutex
    // Frames per socket not yet taken by it, in order. An entry lives while
    // its socket has frames to take (a closed one until its channel is
    // removed) and keeps the channel, and so the socket, alive. A socket
    // carries command frames or data frames, never both.
    struct Unsent
    {
        Tolvane::SmartPtr<Channel> channel;   // null: a connection being refused
        std::string frames;                    // text the socket has not taken
        std::vector<Tolvane::SmartPtr<Command>> commands;   // behind them, not text yet
        size_t commandBytes = 0;                            // of those, as text
        size_t writing = 0;   // taken out by "Output" and being written
        // Data frames, written from the payload they own; only "Output"
        // takes them off the front.
        std::deque<Tolvane::SmartPtr<Data>> data;
        size_t dataBytes = 0;  // what their payloads hold
        size_t dataSent = 0;   // of the first: header, payload and trailer bytes taken
        bool overShare = false;   // the first is the session's one frame past a share
        uint64_t progressMs = 0;   // data last taken, or the wait for room began
        // Unacknowledged bytes in the socket after our last write to it or at
        // the last check, whichever came later: the peer has taken some when
        // fewer are left. (A look from before a write would hide what the
        // peer takes after it, for the write adds to what the socket holds.)
        int kernelQueued = -1;
        bool stallTimed = false;   // a checkStall is due
        bool waiting = false;   // the socket had no room: "Output" watches it
        bool held = false;      // the channel's commands wait for these answers to go
        bool closed = false;    // stalled: takes nothing more
    };
    std::mutex mOutboxLock;
    std::map<Tolvane::Socket*, Unsent> mUnsent;   // guarded by mOutboxLock
    std::vector<Tolvane::Socket*> mToWrite;        // to try at once; guarded by mOutboxLock
    bool mOutboxPosted;                            // guarded by mOutboxLock
    uint32_t mLastRefusedPeer;                     // socket selector only
    uint64_t mHeard;                               // accepts and first-frame reads that got bytes; socket selector only
    std::map<Tolvane::Socket*, Pending> mPending;   // owned sockets; socket selector only
    Informer* mInformer;                            // owned
};

} // namespace pavo_rui

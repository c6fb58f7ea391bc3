#pragma once

#include <vector>

#include "Channel.h"
#include "XMLTagParser.h"

namespace pavo_rui {

// A channel of command frames. It cuts its byte stream into frames and hands
// each command to the informer; it sends commands (its own Hello first, for
// a channel the client connects).
//
// Threads: as Channel. The receive buffer is touched on the "RUISession"
// selector only.
class CommandChannel final : public Channel
{
public:
    CommandChannel(Session* session, Informer* informer, uint32_t id, Tolvane::Socket* socket);

    void handleData(Tolvane::Socket* socket) override;
    // Connects and queues the Hello with the next command token; the token,
    // or -1.
    int32_t connect(uint32_t timeoutSeconds, RvuSpecVersion version) override;
    // As connect(), with a token the caller has already taken (and waits on).
    int32_t connect(uint32_t timeoutSeconds, RvuSpecVersion version, int32_t token);
    // Queues the command, adding the next command token when it has none;
    // the token, or -1.
    int32_t send(RUIMessageType* message) override;
    ChannelType getType() const override { return kCommand_ChannelType; }

    void setAsInitialized() { mInitialized = true; }
    bool isReady() const { return mInitialized && !mShutdown; }

    // Bytes that came before the channel existed (behind the server's Hello
    // in the same read): they start the receive buffer and are handled now.
    // On the "RUISession" selector; false when they broke the stream.
    bool takeOver(const char* bytes, size_t count);
    // The channel has gone: what it held of an unfinished frame is freed, and
    // the room it took from the session with it. On the "RUISession"
    // selector, after shutdown.
    void releaseBuffer();

    // The informer is done with a command that came as `frameBytes`: once
    // few enough wait, a channel that stopped reading for them reads again.
    // Any thread.
    void commandDone(uint32_t frameBytes);
    size_t getQueuedBytes() const { return mQueuedBytes; }
    bool isPausedForQueue() const { return mPaused; }

    // The peer leaves too many of our answers unread: no more of the
    // channel's commands are run until it has taken most of them, and so,
    // once those waiting fill the queue, the channel stops reading. Set and
    // cleared by the session on any thread; read by the informer.
    void holdForAnswers(bool held) { mHeldForAnswers = held; }
    bool isHeldForAnswers() const { return mHeldForAnswers; }

    // The buffer grows in steps of this, from one step.
    static constexpr size_t kBufferStep = 32768;
    // A peer that sends this much without completing a frame loses the
    // channel: no frame of ours is that long.
    static constexpr size_t kMaxBuffer = 1024 * 1024;
    // Frames handed to the informer and not yet done: past this many bytes
    // of them the channel stops reading, so a server that sends faster than
    // its commands are run waits on its own socket instead of filling our
    // memory (a queued command takes many times its frame). Reading goes on
    // below half of it.
    static constexpr size_t kMaxQueuedBytes = 64 * 1024;

private:
    ~CommandChannel() override {}
    // Makes room for up to `incoming` more bytes, compacting, or growing as
    // far as the session's share allows; the bytes that fit (the rest stays
    // in the socket), 0 when the held frame can grow no further.
    size_t makeRoom(size_t incoming);
    // Back to one step once nothing is held, giving the room back.
    void shrinkWhenEmpty();
    // Hands every complete frame held to the informer; false when the
    // stream cannot go on.
    bool processFrames();
    // Stops reading while too much waits for the informer; false when the
    // queue emptied meanwhile and reading goes on.
    bool pauseForQueue();
    void resumeReading(Tolvane::SmartPtr<CommandChannel> self);   // on the socket selector

    std::atomic<bool> mInitialized;
    std::vector<char> mBuffer;   // receive buffer; its size is the capacity
    size_t mStart;               // first held byte
    size_t mHeld;                // bytes held from mStart
    XMLTagParser mScanner;       // the frame at mStart, scanned so far
    size_t mScanned;             // bytes of it the scanner has taken
    std::atomic<size_t> mQueuedBytes;   // of frames the informer has not done
    std::atomic<bool> mPaused;          // not reading because of them
    std::atomic<bool> mHeldForAnswers;  // its commands wait for its answers to go
};

} // namespace pavo_rui

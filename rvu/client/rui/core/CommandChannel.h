#pragma once

#include <vector>

#include "Channel.h"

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

    // The buffer grows in steps of this, from one step.
    static constexpr size_t kBufferStep = 32768;
    // A peer that sends this much without completing a frame loses the
    // channel: no frame of ours is that long.
    static constexpr size_t kMaxBuffer = 1024 * 1024;

private:
    ~CommandChannel() override {}
    // Makes room for `incoming` more bytes; false past kMaxBuffer.
    bool makeRoom(size_t incoming);
    // Hands every complete frame held to the informer; false when the
    // stream cannot go on.
    bool processFrames();

    std::atomic<bool> mInitialized;
    std::vector<char> mBuffer;   // receive buffer; its size is the capacity
    size_t mStart;               // first held byte
    size_t mHeld;                // bytes held from mStart
};

} // namespace pavo_rui

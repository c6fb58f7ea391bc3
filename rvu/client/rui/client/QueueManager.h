#pragma once

#include "IQueueManagerListener.h"
#include "Queue.h"

#include "kz/Mutex.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace pavo_rui {

// Holds the drawing commands the server asks to keep back: per command
// channel, blit queues ("BlitQueue" on until "Dispatch" or "BlitQueue" off)
// and command buffers ("CommandBufferBegin" to "CommandBufferEnd", then run
// by object id until deleted). It executes and answers the seven queue
// commands itself and runs the kept commands through the graphics provider,
// its listener.
//
// Threads: every call on the informer's thread. The mutex guards the queue
// lists; a queue run works on a copy of its commands, without the mutex.
class QueueManager
{
public:
    // Bounds on what a server can make us hold: beyond them the command is
    // refused with "ERR_FAIL".
    static constexpr size_t kMaxCommandsPerQueue = 4096;
    static constexpr size_t kMaxCommandBuffers = 256;
    // Commands one run executes without a "WaitVSync" in between; the rest
    // of the run is answered "ERR_CANCELED".
    static constexpr unsigned kMaxRunWithoutVSync = 255;

    // What the caller does with a queueable command.
    enum Disposition {
        kHandled,   // executed and answered here, or kept: the caller sends nothing
        kAnswer,    // refused: the response is filled, the caller sends it
        kRunNow,    // not kept: the caller executes it now, unqueued
    };

    QueueManager();
    ~QueueManager();

    void setListener(IQueueManagerListener* listener) { mListener = listener; }   // borrowed

    Disposition isQueueCommand(Channel* channel, BlitCommand* command, Command* response);
    // The channel is gone: so are its queues.
    void removeChannel(Channel* channel);

    // The command buffer being run, or -1 (none, or a blit queue).
    int64_t getDispatchingObjectId() const { return mDispatching ? mDispatchingObjectId : -1; }
    bool isDispatching() const { return mDispatching; }

private:
    QueueManager(const QueueManager&) = delete;
    QueueManager& operator=(const QueueManager&) = delete;

    typedef std::vector<Tolvane::SmartPtr<Queue>> QueueList;

    void handleBlitQueueInvokerCommand(int type, Channel* channel, Command* response, BlitCommand* command);
    bool enableQueue(Channel* channel, QueueType type, bool noResponse);
    Disposition addToQueue(Channel* channel, BlitCommand* command, Command* response);
    bool isQueueEnabled(Channel* channel);
    Queue* getQueue(Channel* channel, int64_t objectId, QueueType type);
    bool endCommandBuffer(int64_t requestedId);
    bool processBlitQueue(Channel* channel, bool execute, bool deleteQueue);
    bool processCommandBuffer(uint32_t objectId);
    bool processQueue(bool execute, Queue* queue, bool deleteQueue);
    bool emptyQueue(uint32_t channelId);
    bool removeBlitQueue(Channel* channel);
    bool removeCommandBuffer(uint32_t objectId);
    size_t countCommandBuffers();
    void send(Channel* channel, const std::string& token, const char* code);

    std::map<uint32_t, QueueList> mQueues;   // by channel id, in creation order; guarded by mMutex
    IQueueManagerListener* mListener = nullptr;
    Tolvane::Mutex mMutex{"QueueManagerMutex", true};
    // Who is being run: a flag of its own, so that any channel id (0 too)
    // can hold queues.
    bool mDispatching = false;
    int64_t mDispatchingObjectId = -1;
    uint32_t mDispatchingChannelId = 0;
    int64_t mLastCommandBufferId = -1;
    const std::map<std::string, int> mQueueCommands;
};

} // namespace pavo_rui

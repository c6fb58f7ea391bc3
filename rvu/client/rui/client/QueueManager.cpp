/*
 * Decides for each incoming command whether it is carried out here, kept in a queue or handed back
 * to the caller. Commands enter through isQueueCommand: queue commands go to
 * handleBlitQueueInvokerCommand, and the others may be kept by addToQueue in the first enabled
 * Queue of their channel. processBlitQueue and processCommandBuffer look a queue up under the
 * mutex and pass it to processQueue, which executes and answers its commands. The mDispatching
 * fields are set for the length of a run and change how queuing and emptying behave on that
 * channel. A command buffer must be ended before it can be dispatched or deleted by id.
 */
#include "QueueManager.h"

#include "ParameterReaders.h"
#include "RuiErrorCodes.h"

#include "kz/Log.h"

KZ_LOG_MODULE()

namespace pavo_rui {

namespace {

enum QueueCommand {
    kBlitQueueCommand = 0,
    kDispatchCommand = 1,
    kEmptyQueueCommand = 2,
    kCommandBufferBeginCommand = 3,
    kCommandBufferEndCommand = 4,
    kCommandBufferDispatchCommand = 5,
    kDeleteCommandBufferCommand = 6,
};

const char kWaitVSync[] = "WaitVSync";

} // namespace

// A new queue command needs an entry here, an enum value and a case in
// handleBlitQueueInvokerCommand. Without the entry it is treated as an ordinary command; without
// the case it is logged and answered as failed.
QueueManager::QueueManager()
    : mQueueCommands{{"BlitQueue", kBlitQueueCommand},
                     {"Dispatch", kDispatchCommand},
                     {"EmptyQueue", kEmptyQueueCommand},
                     {"CommandBufferBegin", kCommandBufferBeginCommand},
                     {"CommandBufferEnd", kCommandBufferEndCommand},
                     {"CommandBufferDispatch", kCommandBufferDispatchCommand},
                     {"DeleteCommandBuffer", kDeleteCommandBufferCommand}}
{
}

QueueManager::~QueueManager()
{
    // Commands still waiting are dropped unanswered, and the listener is not told of the buffers.
    Tolvane::AutoLock lock(mMutex);
    mQueues.clear();
}

QueueManager::Disposition QueueManager::isQueueCommand(Channel* channel, BlitCommand* command, Command* response)
{
    // Queue commands are looked for first, so an open queue cannot swallow the "Dispatch" or
    // "CommandBufferEnd" meant for it.
    const auto known = mQueueCommands.find(command->getCommand()->getName());
    if (known != mQueueCommands.end()) {
        handleBlitQueueInvokerCommand(known->second, channel, response, command);
        return kHandled;
    }
    return addToQueue(channel, command, response);
}

void QueueManager::send(Channel* channel, const std::string& token, const char* code)
{
    Tolvane::SmartPtr<Command> answer = new Command("Response");
    answer->setAttribute("commandToken", token);
    answer->setAttribute(kErrCode_Attribute, code);
    // A failed send is only logged; the queue operation it reports on is not undone.
    if (!channel || channel->send(answer) < 0)
        KZ_LOG(2, "answer %s to token %s not sent: channel %d gone", code, token.c_str(),
               channel ? int(channel->getId()) : -1);
}

void QueueManager::handleBlitQueueInvokerCommand(int type, Channel* channel, Command* response, BlitCommand* blit)
{
    Command* command = blit->getCommand();
    const std::string token = command->getTokenText();
    uint32_t noRspReq = 0;
    if (!getInteger(command, response, "noRspReq", noRspReq, true)) {
        send(channel, token, response->getAttribute(kErrCode_Attribute).c_str());
        return;
    }
    // Only the value 1 silences the answer; 0 and 2 both leave it on.
    const bool noResponse = noRspReq == 1;
    bool result = false;
    uint32_t value = 0;
    // Tells two failures apart: when read is false the answer carries the code left in the
    // response by getInteger, otherwise result picks success or failure.
    bool read = true;
    switch (type) {
    case kBlitQueueCommand:
        // An absent "queuing" stops the command: reading it as 0 would run
        // and drop a queue the server meant to open.
        read = getInteger(command, response, "queuing", value);
        if (read)
            result = value != 0 ? enableQueue(channel, kBlitQueue, noResponse)
                                : processBlitQueue(channel, true, true);
        break;
    // Unlike "BlitQueue" with queuing 0, this leaves the queue in place after the run, emptied and
    // ready for more commands.
    case kDispatchCommand:
        result = processBlitQueue(channel, true, false);
        break;
    case kEmptyQueueCommand:
        read = getInteger(command, response, "channelId", value);
        if (read)
            result = emptyQueue(value);
        break;
    case kCommandBufferBeginCommand:
        // Open and ended buffers both count, over all channels: with 256 in existence the next one
        // is refused until one is removed.
        if (countCommandBuffers() >= kMaxCommandBuffers) {
            KZ_LOG(2, "CommandBufferBegin on channel %u refused: %zu command buffers exist already",
                   channel ? channel->getId() : 0, kMaxCommandBuffers);
            result = false;
        } else {
            result = enableQueue(channel, kCommandBuffer, noResponse);
        }
        break;
    case kCommandBufferEndCommand: {
        uint32_t requested = 0;
        // An explicit 0 is a valid id, so absence is noted separately and passed on as -1, which
        // asks for an automatic id.
        const bool given = !command->getAttribute("requestedBufId").empty();
        read = getInteger(command, response, "requestedBufId", requested, true);
        if (read)
            result = endCommandBuffer(given ? int64_t(requested) : -1);
        break;
    }
    case kCommandBufferDispatchCommand:
        read = getInteger(command, response, "objectId", value);
        if (!read)
            KZ_LOG(1, "Missing critical parameter objectId for CommandBufferDispatch");
        else
            result = processCommandBuffer(value);
        break;
    case kDeleteCommandBufferCommand:
        read = getInteger(command, response, "objectId", value);
        if (!read) {
            KZ_LOG(1, "Missing the objectId parameter, can't delete CommandBuffer");
            break;
        }
        // Answered before the removal, whatever it finds: servers count on
        // the success of deleting an id that is already gone.
        if (!noResponse)
            send(channel, token, kSuccess_ErrCode);
        removeCommandBuffer(value);
        // Leaves at once, as the common answer below would be a second one for the same token.
        return;
    default:
        KZ_LOG(1, "Unknown command type[%d] something went wrong", type);
        break;
    }
    // Silences failures too, including a missing parameter.
    if (noResponse)
        return;
    if (!read)
        send(channel, token, response->getAttribute(kErrCode_Attribute).c_str());
    else
        send(channel, token, result ? kSuccess_ErrCode : kFail_ErrCode);
}

bool QueueManager::enableQueue(Channel* channel, QueueType type, bool noResponse)
{
    Tolvane::AutoLock lock(mMutex);
    const uint32_t id = channel ? channel->getId() : 0;
    // The list keeps creation order, which matters because the lookups take the first queue that
    // matches.
    mQueues[id].push_back(new Queue(channel, type, noResponse));
    KZ_LOG(6, "Enable queue[%s] on channel[%u] noResponse[%d]", queueTypeName(type), id, int(noResponse));
    return true;
}

bool QueueManager::isQueueEnabled(Channel* channel)
{
    if (!channel) {
        KZ_LOG(1, "Channel is NULL, can't determine if queue is enabled on channel");
        return false;
    }
    Tolvane::AutoLock lock(mMutex);
    const auto list = mQueues.find(channel->getId());
    // A channel whose queue is being run counts as having none enabled. A command arriving on it
    // meanwhile is executed at once instead of being added to the queue under the run; other
    // channels go on queuing.
    if (list != mQueues.end() && !(mDispatching && channel->getId() == mDispatchingChannelId)) {
        for (const Tolvane::SmartPtr<Queue>& queue : list->second)
            if (queue->enabled)
                return true;
    }
    KZ_LOG(6, "No Queue is enabled on this channel[%u]", channel->getId());
    return false;
}

QueueManager::Disposition QueueManager::addToQueue(Channel* channel, BlitCommand* command, Command* response)
{
    // isQueueEnabled and getQueue lock mMutex again under callers that already hold it, so the
    // mutex has to stay recursive.
    Tolvane::AutoLock lock(mMutex);
    if (!isQueueEnabled(channel))
        return kRunNow;
    for (const Tolvane::SmartPtr<Queue>& queue : mQueues[channel->getId()]) {
        if (!queue->enabled)
            continue;
        // With 4096 commands kept, the next is refused. The response is only filled here, and
        // kAnswer makes the caller send it.
        if (queue->commands.size() >= kMaxCommandsPerQueue) {
            KZ_LOG(2, "%s on channel %u holds %zu commands already: %s refused", queueTypeName(queue->type),
                   channel->getId(), queue->commands.size(), command->getCommand()->getName().c_str());
            response->setAttribute(kErrCode_Attribute, kFail_ErrCode);
            return kAnswer;
        }
        // No answer goes out now; processQueue sends it when the command is run or canceled.
        queue->commands.push_back(command);
        return kHandled;
    }
    return kRunNow;
}

Queue* QueueManager::getQueue(Channel* channel, int64_t objectId, QueueType type)
{
    // A blit queue is found only on its own channel, a command buffer on any. The result is a bare
    // pointer, so a caller that uses it after unlocking must take a reference while it still holds
    // the mutex.
    Tolvane::AutoLock lock(mMutex);
    for (auto& list : mQueues) {
        if (type == kBlitQueue && (!channel || list.first != channel->getId()))
            continue;
        for (const Tolvane::SmartPtr<Queue>& queue : list.second)
            if (queue->objectId == objectId && queue->type == type)
                return queue.get();
    }
    KZ_LOG(6, "Couldn't find queue type[%s] on channel[%d] objectId[%lld]", queueTypeName(type),
           channel ? int(channel->getId()) : -1, static_cast<long long>(objectId));
    return nullptr;
}

size_t QueueManager::countCommandBuffers()
{
    Tolvane::AutoLock lock(mMutex);
    size_t count = 0;
    for (const auto& list : mQueues)
        for (const Tolvane::SmartPtr<Queue>& queue : list.second)
            count += queue->type == kCommandBuffer;
    return count;
}

bool QueueManager::endCommandBuffer(int64_t requestedId)
{
    Tolvane::AutoLock lock(mMutex);
    // The id -1 marks a buffer that has not been ended, so this finds the first open one on any
    // channel.
    Queue* open = getQueue(nullptr, -1, kCommandBuffer);
    if (!open)
        return false;
    // Automatic ids go on from the last id given, requested or not.
    mLastCommandBufferId = requestedId >= 0 ? requestedId : mLastCommandBufferId + 1;
    // Closes the buffer to addToQueue, and the id set next makes it visible to dispatch and
    // delete. The first automatic id is 0 (-1 + 1); after a requested 7 the next automatic one is
    // 8.
    open->enabled = false;
    open->objectId = mLastCommandBufferId;
    KZ_LOG(6, "CommandBuffer on channel %u ended with %zu commands, objectId %lld", open->channel->getId(),
           open->commands.size(), static_cast<long long>(open->objectId));
    return true;
}

bool QueueManager::processBlitQueue(Channel* channel, bool execute, bool deleteQueue)
{
    Tolvane::SmartPtr<Queue> queue;
    {
        Tolvane::AutoLock lock(mMutex);
        // The counted reference is taken under the mutex, so the queue outlives a removal once the
        // lock is gone. If none is found, processQueue gets null and returns false.
        queue = getQueue(channel, -1, kBlitQueue);
    }
    return processQueue(execute, queue, deleteQueue);
}

bool QueueManager::processCommandBuffer(uint32_t objectId)
{
    Tolvane::SmartPtr<Queue> queue;
    {
        Tolvane::AutoLock lock(mMutex);
        // The id is widened from 32 bits unsigned, so even 4294967295 does not become -1 and match
        // an open buffer.
        queue = getQueue(nullptr, objectId, kCommandBuffer);
    }
    return processQueue(true, queue, false);
}

bool QueueManager::processQueue(bool execute, Queue* queue, bool deleteQueue)
{
    if (!queue || !queue->channel) {
        KZ_LOG(1, "Queue or Channel is NULL, cannot process queue");
        return false;
    }
    Tolvane::SmartPtr<Queue> hold(queue);   // a removal during the run must not free it
    Channel* channel = queue->channel.get();
    if (queue->commands.empty()) {
        KZ_LOG(2, "Queue is empty on channel[%u], nothing to process", channel->getId());
        return false;
    }
    KZ_LOG(6, "Process queue[%s] on channel[%u] of size[%zu] deleteQueue[%s]", queueTypeName(queue->type),
           channel->getId(), queue->commands.size(), deleteQueue ? "true" : "false");
    // Set before the first command executes, as isQueueEnabled and emptyQueue read these fields
    // during the run. No path returns between here and the reset at the end.
    mDispatching = true;
    mDispatchingObjectId = queue->objectId;
    mDispatchingChannelId = channel->getId();
    // An "EmptyQueue" during the run clears queue->commands; the loop goes on over this copy
    // undisturbed.
    const std::vector<Tolvane::SmartPtr<BlitCommand>> commands = queue->commands;
    unsigned sinceVSync = 0;
    bool lastWasVSync = false;
    bool stopped = false;
    for (size_t i = 0; i < commands.size(); ++i) {
        Command* command = commands[i]->getCommand();
        const std::string token = command->getTokenText();
        if (stopped || !execute) {
            // A run cut short still answers every command it holds.
            if (!queue->noResponse)
                send(channel, token, kCanceled_ErrCode);
            continue;
        }
        Tolvane::SmartPtr<Command> response = new Command("Response");
        response->setAttribute("commandToken", token);
        // execute must stay first in this condition: placed after the noResponse test, it would be
        // skipped for silent queues.
        if (commands[i]->execute(channel, response, true) && !queue->noResponse && channel->send(response) < 0)
            KZ_LOG(2, "answer to token %s not sent on channel %u", token.c_str(), channel->getId());
        lastWasVSync = command->getName() == kWaitVSync;
        sinceVSync = lastWasVSync ? 0 : sinceVSync + 1;
        // With 300 commands and no "WaitVSync", the run stops after i = 254, the 255th, and
        // cancels the other 45. Exactly 255 commands all execute, since none is left to cancel.
        if (sinceVSync >= kMaxRunWithoutVSync && i + 1 < commands.size()) {
            KZ_LOG(1, "Queue is too large[%zu], leaving queue process: %zu commands answered ERR_CANCELED",
                   commands.size(), commands.size() - i - 1);
            stopped = true;
        }
    }
    if (mListener) {
        mListener->dispatchQueue();
        if (!lastWasVSync)
            mListener->updateBlitStats();
    }
    bool result = true;
    // An executed command buffer keeps its commands so that it can be dispatched again. A blit
    // queue loses them after each run, and a canceled queue of either type is cleared.
    if (!execute || queue->type == kBlitQueue) {
        if (execute && deleteQueue) {
            result = removeBlitQueue(channel);
        } else {
            Tolvane::AutoLock lock(mMutex);
            queue->commands.clear();
        }
    }
    // Reset only after the queue is cleared or removed, so queuing on the channel resumes with the
    // old commands gone.
    mDispatching = false;
    mDispatchingObjectId = -1;
    mDispatchingChannelId = 0;
    return result;
}

bool QueueManager::emptyQueue(uint32_t channelId)
{
    Tolvane::SmartPtr<Queue> queue;
    {
        Tolvane::AutoLock lock(mMutex);
        const auto list = mQueues.find(channelId);
        if (list == mQueues.end() || list->second.empty()) {
            KZ_LOG(2, "EmptyQueue: no queue on channel %u", channelId);
            return false;
        }
        // Takes the oldest queue on the channel, whatever its type.
        queue = list->second.front();
        queue->emptying = true;
        // A nested processQueue would overwrite the dispatch fields and reset them while the outer
        // run still needs them, so only the kept list is cleared.
        if (mDispatching && channelId == mDispatchingChannelId) {
            queue->commands.clear();
            return true;
        }
    }
    // With execute false, each command is answered as canceled unless the queue is silent, and the
    // queue itself stays.
    return processQueue(false, queue, false);
}

bool QueueManager::removeBlitQueue(Channel* channel)
{
    if (!channel) {
        KZ_LOG(1, "Channel is NULL, can't remove BlitQueue");
        return false;
    }
    Tolvane::AutoLock lock(mMutex);
    QueueList& list = mQueues[channel->getId()];
    for (auto it = list.begin(); it != list.end(); ++it) {
        if ((*it)->type == kBlitQueue) {
            // The erase invalidates the iterator, hence the immediate return. During a run,
            // processQueue's own reference keeps the queue alive.
            list.erase(it);
            return true;
        }
    }
    KZ_LOG(1, "Couldn't find BlitQueue on channel[%u]", channel->getId());
    return false;
}

bool QueueManager::removeCommandBuffer(uint32_t objectId)
{
    {
        Tolvane::AutoLock lock(mMutex);
        bool found = false;
        for (auto& list : mQueues) {
            for (auto it = list.second.begin(); it != list.second.end() && !found; ++it) {
                if ((*it)->type == kCommandBuffer && (*it)->objectId == int64_t(objectId)) {
                    list.second.erase(it);
                    found = true;
                    break;
                }
            }
            if (found)
                break;
        }
        if (!found) {
            KZ_LOG(1, "Could not find the CommandBuffer with id[%u] to remove", objectId);
            return false;
        }
    }
    // Called after the mutex is released, and only when a buffer was really removed.
    if (mListener)
        mListener->removeOffsetMap(objectId);
    return true;
}

void QueueManager::removeChannel(Channel* channel)
{
    QueueList gone;
    {
        Tolvane::AutoLock lock(mMutex);
        const auto list = mQueues.find(channel->getId());
        // The id alone is not enough: the list is dropped only if its first queue belongs to this
        // very channel object, not to another with the same id.
        if (list == mQueues.end() || list->second.empty() || list->second.front()->channel.get() != channel)
            return;
        // Swapped out before the map entry is erased, so the queues are released after the mutex
        // is and can still be walked below.
        gone.swap(list->second);
        mQueues.erase(list);
    }
    KZ_LOG(5, "channel %u gone: %zu of its queues dropped", channel->getId(), gone.size());
    // Only ended buffers have an id the listener can be told of. Commands left in the queues get
    // no answer.
    for (const Tolvane::SmartPtr<Queue>& queue : gone)
        if (queue->type == kCommandBuffer && queue->objectId >= 0 && mListener)
            mListener->removeOffsetMap(uint32_t(queue->objectId));
}

} // namespace pavo_rui

#include "Informer.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <new>

#include "Command.h"
#include "CommandChannel.h"
#include "DataChannel.h"
#include "DataReader.h"
#include "IServiceProvider.h"
#include "RuiErrorCodes.h"
#include "Session.h"
#include "kz/Clock.h"
#include "kz/Log.h"
#include "kz/Socket.h"
#include "platform/Q600BcmPlatformSettings.h"

KZ_LOG_MODULE()

namespace pavo_rui {

namespace {

Tolvane::Q600BcmPlatformSettings gPlatform;

// The data channel a command names; 0 (no channel has it) when unreadable.
uint32_t dataChannelIdOf(const Command* command)
{
    unsigned id = 0;
    const std::string text = command->getAttribute("channelId");
    if (text.empty() || sscanf(text.c_str(), "%u", &id) != 1)
        return 0;
    return id;
}

// Reads and drops the payload's bytes that have arrived, without waiting for
// more; true once the payload, trailer included, is all read.
bool dropWhatIsThere(DataReader* reader)
{
    char scratch[4096];
    int available;
    while (!reader->isComplete() && (available = reader->bytesAvailable()) > 0) {
        if (reader->read(scratch, std::min<int>(available, sizeof(scratch))) < 0)
            break;
    }
    if (!reader->isComplete() && reader->getCount() == reader->getLength())
        reader->read(scratch, 0);   // only the trailer is left: what has come of it
    return reader->isComplete();
}

} // namespace

Informer::Informer(Session* session, Tolvane::EventThread* thread)
    : mSession(session),
      mThread(thread),
      mLastServed(0),
      mBacklog(false),
      mNextOrder(0),
      mAsideBytes(0),
      mShutdown(false)
{
}

Informer::~Informer()
{
    // Anything posted after shutdown must not reach a deleted informer.
    mThread->removeAgentsByReceiver(this);
}

// ---- entry points ---------------------------------------------------------

void Informer::dispatchCommand(CommandChannel* channel, Command* command, uint32_t frameBytes)
{
    if (mThread->isThreadCurrent()) {
        doDispatchCommand(channel, command, frameBytes);
        return;
    }
    (new Tolvane::AsyncEventAgent3<Informer, Tolvane::SmartPtr<CommandChannel>, Tolvane::SmartPtr<Command>, uint32_t>(
         this, &Informer::doDispatchCommand, channel, command, frameBytes))
        ->send(mThread);
}

void Informer::dispatchData(DataChannel* channel, DataReader* reader)
{
    if (mThread->isThreadCurrent()) {
        doDispatchData(channel, reader);
        return;
    }
    (new Tolvane::AsyncEventAgent2<Informer, Tolvane::SmartPtr<DataChannel>, DataReader*>(
         this, &Informer::doDispatchData, channel, reader))
        ->send(mThread);
}

void Informer::dispatchChannel(Channel* channel, bool added)
{
    Tolvane::SmartPtr<Channel> hold(channel);
    (new Tolvane::SyncEventAgent2<Informer, Channel*, bool>(this, &Informer::doDispatchChannel, channel, added))
        ->send(mThread);
}

void Informer::dispatchUpdateCommandTimeout(uint32_t channelId, const std::string& code)
{
    (new Tolvane::AsyncEventAgent2<Informer, uint32_t, std::string>(this, &Informer::doUpdateCommandTimeout, channelId,
                                                                     code))
        ->send(mThread);
}

void Informer::dispatchHold()
{
    (new Tolvane::AsyncEventAgent0<Informer>(this, &Informer::hold))->send(mThread);
}

void Informer::dispatchResume()
{
    (new Tolvane::AsyncEventAgent0<Informer>(this, &Informer::resume))->send(mThread);
}

void Informer::shutdown()
{
    (new Tolvane::SyncEventAgent0<Informer>(this, &Informer::doShutdown))->send(mThread);
}

// ---- queues and rounds ----------------------------------------------------

Informer::DispatchCommands* Informer::findQueue(const Channel* channel)
{
    for (DispatchCommands& queue : mDispatch) {
        if (queue.channel == channel)
            return &queue;
    }
    return nullptr;
}

void Informer::popHead(CommandChannel* channel)
{
    DispatchCommands* queue = findQueue(channel);
    if (queue && !queue->commands.empty())
        popFront(*queue);
}

void Informer::popFront(DispatchCommands& queue)
{
    const Queued head = queue.commands.front();
    queue.commands.pop_front();
    queue.channel->commandDone(head.frameBytes);
    if (head.takesData && ownsFrame(head.command))
        passOnFrameOf(head.command);
}

void Informer::setReady(CommandChannel* channel, bool ready)
{
    if (DispatchCommands* queue = findQueue(channel))
        queue->ready = ready;
}

void Informer::postRound()
{
    if (mRound || mShutdown)
        return;
    mRound = new Tolvane::AsyncEventAgent0<Informer>(this, &Informer::dispatchLoop);
    mRound->send(mThread);
}

void Informer::resume()
{
    reviewBacklog();
    postRound();
}

void Informer::hold()
{
    reviewBacklog();
    reviewFrames();   // frames whose owners now wait for the server
}

bool Informer::hasBacklog() const
{
    for (const DispatchCommands& queue : mDispatch) {
        if (queue.commands.size() > handedOver(queue))
            return true;
    }
    return false;
}

size_t Informer::handedOver(const DispatchCommands& queue)
{
    // A head whose data flows, or that waits for its data channel, has been
    // handed over; every other command is still to run (a held channel's
    // too).
    return !queue.ready || queue.channelWait ? 1 : 0;
}

void Informer::reviewBacklog()
{
    // Looked at only while data waits: a frame that starts waiting looks
    // for itself.
    if (mShutdown || mDataQueue.empty())
        return;
    const bool backlog = hasBacklog();
    if (backlog == mBacklog)
        return;
    mBacklog = backlog;
    // A data frame does not say which channel its command comes on: while
    // commands we have received wait to run, the one it waits for may be
    // among them and its time is ours, not the server's. A channel held for
    // its answers keeps reading until its queue is full, so what it has not
    // read is behind those.
    for (const Tolvane::SmartPtr<DataQueueEntry>& entry : mDataQueue) {
        if (!backlog)
            startDataTimeout(entry);
        else
            stopDataTimeout(entry);
    }
    KZ_LOG(6, "commands received wait to run: %s; %zu data frames waiting for their commands",
           backlog ? "yes, their data waits as long" : "no more", mDataQueue.size());
}

void Informer::startDataTimeout(DataQueueEntry* entry)
{
    entry->sinceMs = Tolvane::Clock::nowMs();
    entry->timeout = new Tolvane::AsyncEventAgent1<Informer, Tolvane::SmartPtr<DataQueueEntry>>(
        this, &Informer::processDataEvent, entry);
    entry->timeout->sendTimed(mThread, entry->leftMs);
}

void Informer::stopDataTimeout(DataQueueEntry* entry)
{
    if (!entry->timeout)
        return;
    const uint64_t ran = Tolvane::Clock::nowMs() - entry->sinceMs;
    entry->leftMs = ran >= entry->leftMs ? 0 : entry->leftMs - static_cast<unsigned>(ran);
    cancel(entry->timeout);
}

void Informer::cancel(Tolvane::SmartPtr<Tolvane::AsyncEventAgent>& timeout)
{
    if (!timeout)
        return;
    timeout->remove(mThread);
    timeout = nullptr;   // the agent holds its entry: let both go
}

void Informer::doDispatchCommand(Tolvane::SmartPtr<CommandChannel> channel, Tolvane::SmartPtr<Command> command,
                                 uint32_t frameBytes)
{
    if (mShutdown)
        return;
    DispatchCommands* queue = findQueue(channel);
    if (!queue) {
        KZ_LOG(2, "command %s from channel %u that is not dispatched, dropped", command->getName().c_str(),
               channel->getId());
        channel->commandDone(frameBytes);
        return;
    }
    Queued queued{command, frameBytes, mNextOrder++, false, 0};
    IServiceProvider* provider = mSession->findProvider(command->getName());
    if (provider && provider->receivesData() && command->getToken() >= 0) {
        queued.takesData = true;
        queued.dataChannelId = dataChannelIdOf(command);
        // A frame that came before any command of its pair is this one's.
        for (const Tolvane::SmartPtr<DataQueueEntry>& waiting : mDataQueue) {
            if (!waiting->owner && waiting->channel->getId() == queued.dataChannelId &&
                waiting->reader->getToken() == command->getToken()) {
                waiting->owner = command;
                waiting->ownerChannel = channel;
                break;
            }
        }
    }
    queue->commands.push_back(queued);
    if (!mBacklog)
        reviewBacklog();
    reviewFrames();   // an owner behind a held channel lets go of a frame in the way
    postRound();
}

void Informer::dispatchLoop()
{
    mRound = nullptr;   // running, so no longer pending
    if (mShutdown)
        return;
    const size_t count = mDispatch.size();
    for (size_t step = 1; step <= count; ++step) {
        const size_t index = (mLastServed + step) % count;
        if (!runnable(mDispatch[index]))
            continue;
        mLastServed = index;
        informCommand(mDispatch[index]);
        break;
    }
    for (const DispatchCommands& queue : mDispatch) {
        if (runnable(queue)) {
            postRound();
            break;
        }
    }
    reviewBacklog();
}

bool Informer::runnable(const DispatchCommands& queue)
{
    return !queue.commands.empty() && queue.ready && !queue.channelWait && !queue.channel->isHeldForAnswers();
}

void Informer::informCommand(DispatchCommands& queue)
{
    // The queue may move while a provider runs: keep what we need.
    Tolvane::SmartPtr<CommandChannel> channel = queue.channel;
    Tolvane::SmartPtr<Command> command = queue.commands.front().command;
    const std::string& name = command->getName();
    if (command->getToken() < 0) {
        KZ_LOG(2, "Command [%s] does not contain a commandToken, so it's malformed, so we ignore and don't send a "
                  "response.",
               name.c_str());
        popHead(channel);
        return;
    }
    IServiceProvider* provider = mSession->findProvider(name);
    Tolvane::SmartPtr<Command> response = new Command("Response");
    if (name == "Hello") {
        KZ_LOG(2, "Duplicate Hello received, sending back error response: channel %u", channel->getId());
        response->setAttribute(kErrCode_Attribute, kInvalidState_ErrCode);
        popHead(channel);
        sendResponse(channel, command, response);
        return;
    }
    if (name == "Shutdown") {
        KZ_LOG(4, "Received Shutdown command from server on channel %u", channel->getId());
        response->setAttribute(kErrCode_Attribute, kSuccess_ErrCode);
        popHead(channel);
        sendResponse(channel, command, response);
        // Queued after the answer, so the answer is written before the
        // channels close.
        mSession->dispatchShutdown();
        return;
    }
    if (!provider) {
        KZ_LOG(2, "Provider does not exist to handle command [%s].", name.c_str());
        response->setAttribute(kErrCode_Attribute, kCommandNotImplemented_ErrCode);
        popHead(channel);
        sendResponse(channel, command, response);
        return;
    }
    if (provider->receivesData()) {
        handleRecvData(queue);   // stays at the head until its data is done
        return;
    }
    if (provider->sendsData() && awaitDataChannel(queue, command))
        return;   // stays at the head until its channel comes or its wait ends
    const bool result = provider->sendsData() ? handleRead(channel, command, response)
                                              : invoke(provider, channel, command, response, nullptr);
    if (!result && provider->holdsChannel())
        return;   // offered again in a later round
    popHead(channel);
    if (result)
        sendResponse(channel, command, response);
}

void Informer::sendResponse(CommandChannel* channel, Command* command, Command* response)
{
    // Once the server has an answer, the time of frames waiting for a
    // command runs if nothing received waits to run: the command answered
    // has left its queue before.
    reviewBacklog();
    if (command->getName() == "Response") {
        KZ_LOG(2, "Someone asked us to send a response to a response.  We won't do that.");
        return;
    }
    if (gPlatform.supportsUIUpdateFeatures() && command->getAttribute("noRspReq") == "1")
        return;
    if (response->getAttribute("commandToken").empty())
        response->setAttribute("commandToken", command->getTokenText());
    mSession->dispatchSend(channel->getSocket(), response, channel);
}

// ---- commands that take data ----------------------------------------------

void Informer::startCommandTimeout(CommandQueueEntry* entry, unsigned ms)
{
    cancel(entry->timeout);
    entry->timeout = new Tolvane::AsyncEventAgent1<Informer, Tolvane::SmartPtr<CommandQueueEntry>>(
        this, &Informer::processCommandEvent, entry);
    entry->timeout->sendTimed(mThread, ms);
}

void Informer::handleRecvData(DispatchCommands& queue)
{
    Tolvane::SmartPtr<CommandChannel> channel = queue.channel;
    const Queued& head = queue.commands.front();
    Tolvane::SmartPtr<Command> command = head.command;
    const uint32_t dataId = dataChannelIdOf(command);
    const long long token = command->getToken();
    const uint64_t order = head.order;
    // Its frame came first and waits for it, in its socket or set aside.
    Tolvane::SmartPtr<DataQueueEntry> own = takeFrameOf(command);
    const char* code = kTimeoutData_ErrCode;
    Tolvane::SmartPtr<Channel> dataChannel = mSession->getChannel(dataId);
    if (!dataChannel) {
        code = kTimeoutChannel_ErrCode;
    } else if (dataChannel->getType() != kData_ChannelType) {
        KZ_LOG(2, "Channel associated with command [%s] is not of type data: %u", command->getName().c_str(), dataId);
        Tolvane::SmartPtr<Command> response = new Command("Response");
        response->setAttribute(kErrCode_Attribute, kInvalidState_ErrCode);
        popHead(channel);
        sendResponse(channel, command, response);
        return;
    }
    setReady(channel, false);
    Tolvane::SmartPtr<CommandQueueEntry> entry = new CommandQueueEntry;
    entry->channel = channel;
    entry->command = command;
    entry->code = code;
    entry->dataChannelId = dataId;
    entry->token = token;
    entry->order = order;
    entry->dataLost = head.dataLost;
    if (own) {
        // Handed over: the frames still waiting count their time from here,
        // not from when this command's answer has gone. Read here and now:
        // waiting for the channel to report it again would count the time
        // that takes against data that is already here.
        reviewBacklog();
        startConsuming(entry, own->reader);
        return;
    }
    mCommandQueue.push_back(entry);
    startCommandTimeout(entry, kCommandDataTimeoutMs);
    reviewFrames();   // a frame ahead of its data is another's
}

bool Informer::awaitDataChannel(DispatchCommands& queue, Command* command)
{
    const uint32_t dataId = dataChannelIdOf(command);
    if (mSession->getChannel(dataId))
        return false;
    // Waited for here, not on the thread: the other channels' commands run
    // meanwhile, this channel's wait behind it. The session tells us of
    // every channel it adds.
    KZ_LOG(5, "%s token %lld on channel %u waits up to %d s for data channel %u", command->getName().c_str(),
           command->getToken(), queue.channel->getId(), kSendDataChannelWaitSeconds, dataId);
    queue.awaitedChannelId = dataId;
    queue.channelWait = new Tolvane::AsyncEventAgent1<Informer, Tolvane::SmartPtr<CommandChannel>>(
        this, &Informer::processChannelWaitEvent, queue.channel);
    queue.channelWait->sendTimed(mThread, kSendDataChannelWaitSeconds * 1000);
    return true;
}

void Informer::wakeChannelWaits(uint32_t channelId)
{
    bool woken = false;
    for (DispatchCommands& queue : mDispatch) {
        if (queue.channelWait && queue.awaitedChannelId == channelId) {
            cancel(queue.channelWait);
            woken = true;
        }
    }
    if (woken) {
        reviewBacklog();
        postRound();   // each head is offered again and finds its channel
    }
}

void Informer::processChannelWaitEvent(Tolvane::SmartPtr<CommandChannel> channel)
{
    DispatchCommands* queue = findQueue(channel);
    if (!queue || !queue->channelWait || queue->commands.empty())
        return;
    queue->channelWait = nullptr;
    if (mSession->getChannel(queue->awaitedChannelId)) {
        postRound();   // added as the wait ended: the notice is on its way
        return;
    }
    Tolvane::SmartPtr<Command> command = queue->commands.front().command;
    KZ_LOG(2, "Data channel does not exist yet: %u for %s", queue->awaitedChannelId, command->getName().c_str());
    Tolvane::SmartPtr<Command> response = new Command("Response");
    response->setAttribute(kErrCode_Attribute, kInvalidState_ErrCode);
    popFront(*queue);
    sendResponse(channel, command, response);
    postRound();
}

bool Informer::handleRead(CommandChannel* channel, Command* command, Tolvane::SmartPtr<Command>& response)
{
    const uint32_t dataId = dataChannelIdOf(command);
    Tolvane::SmartPtr<Channel> dataChannel = mSession->getChannel(dataId);
    if (dataChannel && dataChannel->getType() == kData_ChannelType) {
        IServiceProvider* provider = mSession->findProvider(command->getName());
        if (provider)
            return invoke(provider, channel, command, response, dataChannel.get());
    }
    KZ_LOG(2, "Data channel does not exist yet: %u for %s", dataId, command->getName().c_str());
    response->setAttribute(kErrCode_Attribute, kInvalidState_ErrCode);
    return true;
}

void Informer::doDispatchData(Tolvane::SmartPtr<DataChannel> channel, DataReader* reader)
{
    if (mShutdown)
        return;
    for (auto it = mDraining.begin(); it != mDraining.end(); ++it) {
        if ((*it)->reader != reader)
            continue;
        Tolvane::SmartPtr<DataQueueEntry> draining = *it;
        if (drainPayload(draining)) {
            cancel(draining->timeout);
            mDraining.erase(std::find(mDraining.begin(), mDraining.end(), draining));
        }
        return;
    }
    for (const Tolvane::SmartPtr<DataQueueEntry>& waiting : mDataQueue) {
        if (waiting->reader != reader)
            continue;
        if (reader->isAside())
            fillAside(waiting);   // more of a frame being set aside
        return;
    }
    for (const InProgress& pair : mInProgress) {
        if (pair.reader == reader) {
            deliver(pair.entry, reader);
            return;
        }
    }
    if (reader->getName() == "Hello") {
        KZ_LOG(2, "Duplicate Hello received on data channel %u, discarded", channel->getId());
        finishPayload(channel, reader);
        return;
    }
    placeFrame(channel, reader);
}

void Informer::placeFrame(Tolvane::SmartPtr<DataChannel> channel, DataReader* reader)
{
    Tolvane::SmartPtr<Command> owner;
    Tolvane::SmartPtr<CommandChannel> ownerChannel;
    Tolvane::SmartPtr<CommandQueueEntry> entry = oldestFor(channel->getId(), reader->getToken(), owner, ownerChannel);
    if (entry) {
        mCommandQueue.erase(std::find(mCommandQueue.begin(), mCommandQueue.end(), entry));
        startConsuming(entry, reader);
        return;
    }
    // Its command has not run yet: the payload waits unread in the socket,
    // whose peer's hang-up alone is watched.
    Tolvane::SmartPtr<DataQueueEntry> waiting = new DataQueueEntry;
    waiting->channel = channel;
    waiting->reader = reader;
    waiting->owner = owner;
    waiting->ownerChannel = ownerChannel;
    waiting->leftMs = kDataCommandTimeoutMs;
    mBacklog = hasBacklog();
    if (!mBacklog)
        startDataTimeout(waiting);
    mDataQueue.push_back(waiting);
    channel->setPayloadWaits(true);
    mSession->watchHangUp(channel);
    reviewFrames();
}

Tolvane::SmartPtr<Informer::CommandQueueEntry> Informer::oldestFor(uint32_t dataChannelId, long long token,
                                                                   Tolvane::SmartPtr<Command>& owner,
                                                                   Tolvane::SmartPtr<CommandChannel>& ownerChannel) const
{
    Tolvane::SmartPtr<CommandQueueEntry> running;
    uint64_t oldest = UINT64_MAX;
    for (const Tolvane::SmartPtr<CommandQueueEntry>& entry : mCommandQueue) {
        if (entry->dataChannelId == dataChannelId && entry->token == token && entry->order < oldest &&
            !entry->dataLost) {
            running = entry;
            oldest = entry->order;
        }
    }
    for (const DispatchCommands& queue : mDispatch) {
        // Oldest first within a channel: its first match is its candidate.
        for (size_t i = handedOver(queue); i < queue.commands.size(); ++i) {
            const Queued& queued = queue.commands[i];
            if (queued.order >= oldest)
                break;
            if (!queued.takesData || queued.dataLost || queued.dataChannelId != dataChannelId ||
                queued.command->getToken() != token || ownsFrame(queued.command))
                continue;
            running = nullptr;
            oldest = queued.order;
            owner = queued.command;
            ownerChannel = queue.channel;
            break;
        }
    }
    if (running) {
        owner = nullptr;
        ownerChannel = nullptr;
    }
    return running;
}

bool Informer::ownsFrame(const Command* command) const
{
    for (const Tolvane::SmartPtr<DataQueueEntry>& waiting : mDataQueue) {
        if (waiting->owner == command)
            return true;
    }
    return false;
}

Tolvane::SmartPtr<Informer::DataQueueEntry> Informer::takeFrameOf(const Command* command)
{
    for (auto it = mDataQueue.begin(); it != mDataQueue.end(); ++it) {
        if ((*it)->owner != command)
            continue;
        Tolvane::SmartPtr<DataQueueEntry> own = *it;
        stopDataTimeout(own);   // what is left of it counts if it waits again
        mDataQueue.erase(it);
        return own;
    }
    return nullptr;
}

void Informer::passOnFrameOf(const Command* command)
{
    Tolvane::SmartPtr<DataQueueEntry> waiting = takeFrameOf(command);
    if (!waiting)
        return;
    waiting->owner = nullptr;
    waiting->ownerChannel = nullptr;
    Tolvane::SmartPtr<CommandQueueEntry> entry =
        oldestFor(waiting->channel->getId(), waiting->reader->getToken(), waiting->owner, waiting->ownerChannel);
    if (entry) {
        mCommandQueue.erase(std::find(mCommandQueue.begin(), mCommandQueue.end(), entry));
        startConsuming(entry, waiting->reader);
        return;
    }
    mDataQueue.push_back(waiting);
    if (!waiting->owner && waiting->reader->isAside()) {
        KZ_LOG(2, "Data for command token [%u] type [%s] on channel %u was set aside for a command gone without it: "
                  "dropped",
               waiting->reader->getToken(), waiting->reader->getName().c_str(), waiting->channel->getId());
        discardWaiting(waiting);
        return;
    }
    if (!mBacklog && !waiting->timeout)
        startDataTimeout(waiting);
}

void Informer::reviewFrames()
{
    for (size_t i = 0; i < mDataQueue.size();) {
        const Tolvane::SmartPtr<DataQueueEntry> waiting = mDataQueue[i];
        if (waiting->reader->isAside() || !commandWaitsOn(waiting->channel->getId())) {
            ++i;
            continue;
        }
        if (waiting->owner && !waiting->ownerChannel->isHeldForAnswers()) {
            if (mAsideBytes + waiting->reader->getLength() <= kMaxAsideBytes) {
                setAside(waiting);
            } else {
                KZ_LOG(2, "Data for command token [%u] type [%s] on channel %u holds up a command waiting for data "
                          "behind it: %zu bytes set aside already, no room for its %u",
                       waiting->reader->getToken(), waiting->reader->getName().c_str(), waiting->channel->getId(),
                       mAsideBytes, waiting->reader->getLength());
            }
            ++i;
            continue;
        }
        KZ_LOG(2, "Data for command token [%u] type [%s] on channel %u holds up a command waiting for data behind it, "
                  "and its own command %s: dropped",
               waiting->reader->getToken(), waiting->reader->getName().c_str(), waiting->channel->getId(),
               waiting->owner ? "waits for the server to read its answers" : "has not come");
        discardWaiting(waiting);   // takes it out of the queue
    }
}

bool Informer::commandWaitsOn(uint32_t dataChannelId) const
{
    for (const Tolvane::SmartPtr<CommandQueueEntry>& entry : mCommandQueue) {
        if (entry->dataChannelId == dataChannelId)
            return true;
    }
    return false;
}

void Informer::setAside(DataQueueEntry* entry)
{
    KZ_LOG(5, "%s token %u on data channel %u is set aside for its command, queued: the channel reads on",
           entry->reader->getName().c_str(), entry->reader->getToken(), entry->channel->getId());
    mAsideBytes += entry->reader->getLength();
    entry->reader->setAside();
    entry->channel->setPayloadWaits(false);
    fillAside(entry);
}

void Informer::fillAside(DataQueueEntry* entry)
{
    // A socket that fails is found closed by the selector, which then
    // destroys the channel and its frames with it.
    if (entry->reader->fillAside() > 0 && entry->channel->getCurrentPayload() == entry->reader) {
        entry->channel->clearCurrentPayload();   // the channel reads the frames behind it
        entry->reader->holdReference(entry->channel);
    }
    mSession->attachSelector(entry->channel, true);
}

void Informer::forgetAside(DataReader* reader)
{
    mAsideBytes -= reader->getAsideBytes();
    reader->dropAside();
}

void Informer::dropReader(DataReader* reader)
{
    forgetAside(reader);
    if (reader->getChannel()->getCurrentPayload() != reader)
        delete reader;
}

void Informer::startConsuming(Tolvane::SmartPtr<CommandQueueEntry> entry, DataReader* reader)
{
    cancel(entry->timeout);
    mInProgress.push_back(InProgress{reader, entry});
    if (entry->command->getName() != "Play")
        startCommandTimeout(entry, kDataConsumeTimeoutMs);
    reader->getChannel()->setPayloadWaits(false);
    deliver(entry, reader);
}

void Informer::deliver(Tolvane::SmartPtr<CommandQueueEntry> entry, DataReader* reader)
{
    DataChannel* channel = reader->getChannel();
    Tolvane::SmartPtr<Command> response = new Command("Response");
    IServiceProvider* provider = mSession->findProvider(entry->command->getName());
    bool done;
    if (!provider) {
        KZ_LOG(2, "Provider does not exist to handle command [%s].", entry->command->getName().c_str());
        response->setAttribute(kErrCode_Attribute, kCommandNotImplemented_ErrCode);
        done = true;
    } else {
        done = invoke(provider, entry->channel, entry->command, response, reader);
    }
    if (!done) {
        if (channel->getCurrentPayload() == reader) {
            mSession->attachSelector(channel, true);   // the rest of the payload comes back here
        } else {
            (new Tolvane::AsyncEventAgent1<Informer, Tolvane::SmartPtr<CommandQueueEntry>>(this, &Informer::redeliver,
                                                                                          entry))
                ->send(mThread);
        }
        return;
    }
    for (auto it = mInProgress.begin(); it != mInProgress.end(); ++it) {
        if (it->entry == entry) {
            mInProgress.erase(it);
            break;
        }
    }
    cancel(entry->timeout);
    finishPayload(channel, reader);
    popHead(entry->channel);
    setReady(entry->channel, true);
    sendResponse(entry->channel, entry->command, response);
    postRound();
}

void Informer::redeliver(Tolvane::SmartPtr<CommandQueueEntry> entry)
{
    for (const InProgress& pair : mInProgress) {
        if (pair.entry == entry) {
            deliver(entry, pair.reader);
            return;
        }
    }
}

void Informer::finishPayload(DataChannel* channel, DataReader* reader)
{
    forgetAside(reader);
    if (channel->getCurrentPayload() != reader) {
        delete reader;   // it was all in memory
        return;
    }
    channel->setPayloadWaits(false);
    // The rest is read and dropped as it comes, on this thread's turn, so a
    // server that stops sending holds no other command back; a rest not all
    // in within the time allowed for data to finish costs its channel.
    Tolvane::SmartPtr<DataQueueEntry> draining = new DataQueueEntry;
    draining->channel = channel;
    draining->reader = reader;
    if (drainPayload(draining))
        return;
    draining->timeout = new Tolvane::AsyncEventAgent1<Informer, Tolvane::SmartPtr<DataQueueEntry>>(
        this, &Informer::processDrainEvent, draining);
    draining->timeout->sendTimed(mThread, kDataConsumeTimeoutMs);
    mDraining.push_back(draining);
}

bool Informer::drainPayload(DataQueueEntry* entry)
{
    DataReader* reader = entry->reader;
    if (!dropWhatIsThere(reader)) {
        // A closed or failed socket is found by the selector, which then
        // destroys the channel.
        mSession->attachSelector(entry->channel, true);
        return false;
    }
    entry->channel->clearCurrentPayload();
    delete reader;
    mSession->attachSelector(entry->channel, true);
    return true;
}

void Informer::processDrainEvent(Tolvane::SmartPtr<DataQueueEntry> entry)
{
    entry->timeout = nullptr;
    const auto it = std::find(mDraining.begin(), mDraining.end(), entry);
    if (it == mDraining.end())
        return;
    mDraining.erase(it);
    KZ_LOG(2, "%s token %u: rest of the payload not in after %u ms (%u of %u bytes), data channel %u closed",
           entry->reader->getName().c_str(), entry->reader->getToken(), kDataConsumeTimeoutMs,
           entry->reader->getCount(), entry->reader->getLength(), entry->channel->getId());
    // The channel keeps the payload and deletes it: a report of it may still
    // be on its way here.
    entry->channel->shutdown();
    mSession->destroyChannel(entry->channel, true);
}

// ---- time-outs ------------------------------------------------------------

void Informer::processCommandEvent(Tolvane::SmartPtr<CommandQueueEntry> entry)
{
    entry->timeout = nullptr;   // this delivery was it
    KZ_LOG(2, "Command [%s] timed out waiting for data: token %lld, data channel %u, answered %s",
           entry->command->getName().c_str(), entry->token, entry->dataChannelId, entry->code.c_str());
    bool started = false;
    for (const InProgress& pair : mInProgress) {
        if (pair.entry == entry)
            started = true;
    }
    bool waiting = false;
    for (const Tolvane::SmartPtr<CommandQueueEntry>& candidate : mCommandQueue) {
        if (candidate == entry)
            waiting = true;
    }
    if (!started && !waiting) {
        KZ_LOG(2, "processCommandEvent triggered for command that is not in our command queue");
        return;
    }
    failDataCommand(entry, started);
}

void Informer::failDataCommand(CommandQueueEntry* entry, bool started)
{
    Tolvane::SmartPtr<CommandQueueEntry> hold(entry);
    cancel(entry->timeout);
    for (auto it = mInProgress.begin(); it != mInProgress.end(); ++it) {
        if (it->entry.get() == entry) {
            DataReader* reader = it->reader;
            mInProgress.erase(it);
            dropReader(reader);
            break;
        }
    }
    for (auto it = mCommandQueue.begin(); it != mCommandQueue.end(); ++it) {
        if (it->get() == entry) {
            mCommandQueue.erase(it);
            break;
        }
    }
    DispatchCommands* queue = findQueue(entry->channel);
    if (queue && !queue->commands.empty() && queue->commands.front().command == entry->command)
        popFront(*queue);
    setReady(entry->channel, true);
    reviewBacklog();   // before the answer, as sendResponse does
    // Queued directly: an answer the server asked us to leave out still goes
    // when its data failed.
    Tolvane::SmartPtr<Command> response = new Command("Response");
    response->setAttribute(kErrCode_Attribute, entry->code);
    response->setAttribute("commandToken", entry->command->getTokenText());
    mSession->dispatchSend(entry->channel->getSocket(), response, entry->channel);
    if (started) {
        (new Tolvane::AsyncEventAgent2<Informer, Tolvane::SmartPtr<CommandChannel>, Tolvane::SmartPtr<Command>>(
             this, &Informer::informCommandError, entry->channel, entry->command))
            ->send(mThread);
    }
    postRound();
}

void Informer::informCommandError(Tolvane::SmartPtr<CommandChannel> channel, Tolvane::SmartPtr<Command> command)
{
    IServiceProvider* provider = mSession->findProvider(command->getName());
    if (!provider)
        return;
    try {
        provider->handleCommandError(channel, command);
    } catch (const std::exception& error) {
        KZ_LOG(1, "provider of [%s] threw while cleaning up: %s", command->getName().c_str(), error.what());
    } catch (...) {
        KZ_LOG(1, "provider of [%s] threw while cleaning up", command->getName().c_str());
    }
}

bool Informer::invoke(IServiceProvider* provider, CommandChannel* channel, Command* command,
                      Tolvane::SmartPtr<Command>& response, void* data)
{
    const char* why = "an unknown exception";
    try {
        return provider->handleCommand(channel, command, response, data);
    } catch (const std::bad_alloc&) {
        why = "out of memory";
    } catch (const std::exception& error) {
        why = error.what();
    } catch (...) {
    }
    // The thread serves the whole session and the local UI: one command
    // fails, the dispatch goes on.
    KZ_LOG(1, "provider of [%s] token %lld failed with %s: answered %s", command->getName().c_str(),
           command->getToken(), why, kInternal_ErrCode);
    response = new Command("Response");
    response->setAttribute(kErrCode_Attribute, kInternal_ErrCode);
    if (provider->receivesData())
        informCommandError(channel, command);   // lets go of what it had started
    return true;
}

void Informer::processDataEvent(Tolvane::SmartPtr<DataQueueEntry> entry)
{
    entry->timeout = nullptr;
    KZ_LOG(2, "Data timed out waiting for command token [%u] type [%s] on channel %u", entry->reader->getToken(),
           entry->reader->getName().c_str(), entry->channel->getId());
    discardWaiting(entry);
}

void Informer::discardWaiting(Tolvane::SmartPtr<DataQueueEntry> entry)
{
    cancel(entry->timeout);
    const auto it = std::find(mDataQueue.begin(), mDataQueue.end(), entry);
    if (it == mDataQueue.end()) {
        KZ_LOG(2, "processDataEvent triggered for data that is not in our data queue");
        return;
    }
    mDataQueue.erase(it);
    ownerLosesFrame(*entry);
    finishPayload(entry->channel, entry->reader);
}

void Informer::ownerLosesFrame(const DataQueueEntry& entry)
{
    if (!entry.owner)
        return;
    if (DispatchCommands* queue = findQueue(entry.ownerChannel)) {
        for (Queued& queued : queue->commands) {
            if (queued.command == entry.owner)
                queued.dataLost = true;
        }
    }
}

void Informer::doUpdateCommandTimeout(uint32_t channelId, std::string code)
{
    for (const Tolvane::SmartPtr<CommandQueueEntry>& entry : mCommandQueue) {
        if (entry->dataChannelId == channelId) {
            entry->code = code;
            KZ_LOG(6, "updating timeout in command queue: [%s]", code.c_str());
            return;
        }
    }
    for (const InProgress& pair : mInProgress) {
        if (pair.entry->dataChannelId == channelId) {
            pair.entry->code = code;
            KZ_LOG(6, "updating timeout in data cache: [%s]", code.c_str());
            return;
        }
    }
    KZ_LOG(6, "could not find command to update timeout response: channel %u", channelId);
}

// ---- channels -------------------------------------------------------------

void Informer::doDispatchChannel(Channel* channel, bool added)
{
    // Every provider hears of it: some keep state per channel.
    mSession->forEachProvider([&](IServiceProvider* provider) { provider->handleChannel(channel, added); });
    if (mShutdown)
        return;
    CommandChannel* commandChannel = channel->getType() == kCommand_ChannelType
                                         ? static_cast<CommandChannel*>(channel)
                                         : nullptr;
    if (added) {
        if (commandChannel)
            mDispatch.push_back(DispatchCommands{commandChannel, {}, true, nullptr, 0});
        else
            wakeChannelWaits(channel->getId());
        return;
    }
    std::deque<Queued> queued;
    if (commandChannel) {
        DispatchCommands* queue = findQueue(commandChannel);
        if (!queue) {
            KZ_LOG(1, "Expected commands for Command Channel in DispatchQueue but found none: channel %u",
                   channel->getId());
        } else {
            // Taken out first: each queued command is seen exactly once,
            // whatever handling one of them does to the queue.
            queued.swap(queue->commands);   // the channel reads no more
            for (const Queued& each : queued) {
                const Tolvane::SmartPtr<Command>& command = each.command;
                if (command->getName() != "Response") {
                    KZ_LOG(2, "Dropping command %s from channel %u that is being destroyed",
                           command->getName().c_str(), channel->getId());
                    continue;
                }
                // An answer still reaches whoever waits for it.
                KZ_LOG(2, "Flushing Response on channel %u that was being destroyed", channel->getId());
                if (IServiceProvider* provider = mSession->findProvider("Response")) {
                    Tolvane::SmartPtr<Command> unused = new Command("Response");
                    provider->handleCommand(commandChannel, command, unused, nullptr);
                }
            }
        }
    }
    removeChannel(channel);
    for (const Queued& each : queued) {
        if (each.takesData)
            passOnFrameOf(each.command);   // to the next command of its pair, if any
    }
    reviewBacklog();   // its commands may have been the ones waiting
    reviewFrames();    // or the ones a waiting frame was for
    if (mDispatch.empty())
        cancel(mRound);
}

void Informer::removeChannel(Channel* channel)
{
    if (channel->getType() == kCommand_ChannelType) {
        for (size_t i = 0; i < mCommandQueue.size();) {
            if (mCommandQueue[i]->channel == channel) {
                cancel(mCommandQueue[i]->timeout);
                mCommandQueue.erase(mCommandQueue.begin() + i);
            } else {
                ++i;
            }
        }
        for (size_t i = 0; i < mInProgress.size();) {
            if (mInProgress[i].entry->channel == channel) {
                cancel(mInProgress[i].entry->timeout);
                DataReader* reader = mInProgress[i].reader;
                mInProgress.erase(mInProgress.begin() + i);
                dropReader(reader);
            } else {
                ++i;
            }
        }
        for (size_t i = 0; i < mDispatch.size(); ++i) {
            if (mDispatch[i].channel == channel) {
                cancel(mDispatch[i].channelWait);
                mDispatch.erase(mDispatch.begin() + i);
                if (mLastServed >= i && mLastServed > 0)
                    --mLastServed;
                break;
            }
        }
        return;
    }
    DataChannel* dataChannel = static_cast<DataChannel*>(channel);
    for (size_t i = 0; i < mDraining.size();) {
        if (mDraining[i]->channel.get() == dataChannel) {
            cancel(mDraining[i]->timeout);
            mDraining.erase(mDraining.begin() + i);
        } else {
            ++i;
        }
    }
    for (size_t i = 0; i < mDataQueue.size();) {
        if (mDataQueue[i]->channel.get() == dataChannel) {
            cancel(mDataQueue[i]->timeout);
            Tolvane::SmartPtr<DataQueueEntry> gone = mDataQueue[i];
            mDataQueue.erase(mDataQueue.begin() + i);
            ownerLosesFrame(*gone);
            dropReader(gone->reader);   // a frame set aside goes with its channel too
        } else {
            ++i;
        }
    }
    // A command that was consuming this channel's payload gets no more of
    // it: answered as when its data stops, so its command channel goes on.
    // One whose payload is all in memory finishes it.
    for (size_t i = 0; i < mInProgress.size();) {
        if (dataChannel->getCurrentPayload() == mInProgress[i].reader) {
            Tolvane::SmartPtr<CommandQueueEntry> entry = mInProgress[i].entry;
            KZ_LOG(2, "data channel %u removed while command [%s] consumed its data", channel->getId(),
                   entry->command->getName().c_str());
            failDataCommand(entry, true);
        } else {
            ++i;
        }
    }
}

void Informer::doShutdown()
{
    if (mShutdown)
        return;
    mShutdown = true;
    mThread->removeAgentsByReceiver(this);
    for (const Tolvane::SmartPtr<CommandQueueEntry>& entry : mCommandQueue)
        entry->timeout = nullptr;
    // Payloads set aside are ours; the channels delete their current ones.
    for (const Tolvane::SmartPtr<DataQueueEntry>& entry : mDataQueue) {
        entry->timeout = nullptr;
        dropReader(entry->reader);
    }
    for (DispatchCommands& queue : mDispatch)
        queue.channelWait = nullptr;
    for (const InProgress& pair : mInProgress) {
        pair.entry->timeout = nullptr;
        dropReader(pair.reader);
    }
    for (const Tolvane::SmartPtr<DataQueueEntry>& entry : mDraining)
        entry->timeout = nullptr;
    mDraining.clear();
    mCommandQueue.clear();
    mDataQueue.clear();
    mInProgress.clear();
    mDispatch.clear();
    mRound = nullptr;
}

} // namespace pavo_rui

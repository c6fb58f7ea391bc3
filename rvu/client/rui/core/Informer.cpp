#include "Informer.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

// Guards one event the informer handles. Once the outermost event is whole,
// room it freed is offered to the frames waiting for it; then, in test
// builds, the invariants are checked, and the program stops at once naming
// the event when one is broken, instead of somewhere later on freed or wrong
// data. An event handled inside another (a call made on the thread itself)
// is part of it: nothing is looked at half done.
class Informer::Handling
{
public:
    Handling(Informer* informer, const char* event) : mInformer(informer), mEvent(event)
    {
        ++mInformer->mHandling;
    }
    ~Handling()
    {
        if (mInformer->mHandling > 1) {
            --mInformer->mHandling;
            return;
        }
        mInformer->settle();
        --mInformer->mHandling;
#ifdef PAVO_INFORMER_CHECKS
        mInformer->checkInvariants(mEvent);
#endif
    }

private:
    Informer* mInformer;
    const char* mEvent;
};

Informer::Informer(Session* session, Tolvane::EventThread* thread)
    : mSession(session),
      mThread(thread),
      mLastServed(0),
      mBacklog(false),
      mNextOrder(0),
      mAsideBytes(0),
      mRoomFreed(false),
      mHandling(0),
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

void Informer::dispatchData(DataChannel* channel)
{
    // The hand-over names the channel: whatever becomes of the payload before
    // it runs, it finds the payload there, or finds it gone.
    (new Tolvane::AsyncEventAgent1<Informer, Tolvane::SmartPtr<DataChannel>>(this, &Informer::doDispatchData, channel))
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
    // Every reference taken or dropped goes through the process-wide lock
    // that the selector and the output thread take for theirs: the head is
    // not copied, and its command is kept only when a frame may be its own.
    const Queued& head = queue.commands.front();
    const uint32_t frameBytes = head.frameBytes;
    Tolvane::SmartPtr<Command> owner;
    if (head.takesData && !mPayloads.empty())
        owner = head.command;
    queue.commands.pop_front();
    queue.channel->commandDone(frameBytes);
    if (owner)
        passOnFrameOf(owner);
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
    const Handling handling(this, "resume");
    reviewBacklog();
    postRound();
}

void Informer::hold()
{
    const Handling handling(this, "hold");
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
    if (mShutdown || mPayloads.empty())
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
    for (const Tolvane::SmartPtr<Payload>& payload : mPayloads) {
        if (!waits(payload->state))
            continue;
        if (!backlog)
            startDataTimeout(*payload);
        else
            stopDataTimeout(*payload);
    }
    KZ_LOG(6, "commands received wait to run: %s", backlog ? "yes, their data waits as long" : "no more");
}

void Informer::startDataTimeout(Payload& payload)
{
    if (payload.timeout)
        return;   // already counting
    payload.sinceMs = Tolvane::Clock::nowMs();
    payload.timeout = new Tolvane::AsyncEventAgent1<Informer, Tolvane::SmartPtr<Payload>>(
        this, &Informer::processDataEvent, &payload);
    payload.timeout->sendTimed(mThread, payload.leftMs);
}

void Informer::stopDataTimeout(Payload& payload)
{
    if (!payload.timeout)
        return;
    const uint64_t ran = Tolvane::Clock::nowMs() - payload.sinceMs;
    payload.leftMs = ran >= payload.leftMs ? 0 : payload.leftMs - static_cast<unsigned>(ran);
    cancel(payload.timeout);
}

void Informer::cancel(Tolvane::SmartPtr<Tolvane::AsyncEventAgent>& timeout)
{
    if (!timeout)
        return;
    timeout->remove(mThread);
    timeout = nullptr;   // the agent holds what it names: let both go
}

void Informer::doDispatchCommand(Tolvane::SmartPtr<CommandChannel> channel, Tolvane::SmartPtr<Command> command,
                                 uint32_t frameBytes)
{
    const Handling handling(this, "command");
    if (mShutdown)
        return;
    DispatchCommands* queue = findQueue(channel);
    if (!queue) {
        KZ_LOG(2, "command %s from channel %u that is not dispatched, dropped", command->getName().c_str(),
               channel->getId());
        channel->commandDone(frameBytes);
        return;
    }
    IServiceProvider* provider = mSession->findProvider(command->getName());
    const bool takesData = provider && provider->receivesData() && command->getToken() >= 0;
    const uint32_t dataChannelId = takesData ? dataChannelIdOf(command) : 0;
    {
        // Made in place: a copy would take and drop a reference more.
        Queued& queued = queue->commands.emplace_back();
        queued.command = command;
        queued.frameBytes = frameBytes;
        queued.order = mNextOrder++;
        queued.takesData = takesData;
        queued.dataChannelId = dataChannelId;
    }
    if (takesData) {
        // A frame that came before any command of its pair may be this one's
        // (no running command waits for it: it would have taken it).
        for (const Tolvane::SmartPtr<Payload>& payload : mPayloads) {
            if (waits(payload->state) && !payload->owner && payload->channel->getId() == dataChannelId &&
                payload->reader->getToken() == command->getToken())
                assignFrame(*payload);
        }
    }
    if (!mBacklog)
        reviewBacklog();
    reviewFrames();   // an owner behind a held channel lets go of a frame in the way
    postRound();
}

void Informer::dispatchLoop()
{
    const Handling handling(this, "dispatch round");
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

void Informer::startCommandTimeout(DataCommand* command, unsigned ms)
{
    cancel(command->timeout);
    command->timeout = new Tolvane::AsyncEventAgent1<Informer, Tolvane::SmartPtr<DataCommand>>(
        this, &Informer::processCommandEvent, command);
    command->timeout->sendTimed(mThread, ms);
}

void Informer::handleRecvData(DispatchCommands& queue)
{
    Tolvane::SmartPtr<CommandChannel> channel = queue.channel;
    const Queued head = queue.commands.front();
    const Tolvane::SmartPtr<Command>& command = head.command;
    const uint32_t dataId = dataChannelIdOf(command);
    Tolvane::SmartPtr<Channel> dataChannel = mSession->getChannel(dataId);
    if (dataChannel && dataChannel->getType() != kData_ChannelType) {
        KZ_LOG(2, "Channel associated with command [%s] is not of type data: %u", command->getName().c_str(), dataId);
        Tolvane::SmartPtr<Command> response = new Command("Response");
        response->setAttribute(kErrCode_Attribute, kInvalidState_ErrCode);
        popHead(channel);
        sendResponse(channel, command, response);
        return;
    }
    Tolvane::SmartPtr<DataCommand> entry = new DataCommand;
    entry->channel = channel;
    entry->command = command;
    entry->code = dataChannel ? kTimeoutData_ErrCode : kTimeoutChannel_ErrCode;
    entry->dataChannelId = dataId;
    entry->token = command->getToken();
    entry->order = head.order;
    setReady(channel, false);
    if (head.dataLost) {
        // Its frame went while it waited to run: nothing more will come for
        // it, and it holds up no frame of another command.
        KZ_LOG(2, "Command [%s] token %lld lost its data on channel %u before it ran, answered %s",
               command->getName().c_str(), entry->token, dataId, entry->code.c_str());
        failDataCommand(entry);
        return;
    }
    mDataCommands.push_back(entry);
    if (Payload* own = frameOwnedBy(command)) {
        // Handed over: the frames still waiting count their time from here,
        // not from when this command's answer has gone. Read here and now:
        // waiting for the channel to report it again would count the time
        // that takes against data that is already here.
        reviewBacklog();
        startReading(entry, *own);
        return;
    }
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
    const Handling handling(this, "data channel wait");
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

// ---- payloads -------------------------------------------------------------

bool Informer::waits(PayloadState state)
{
    return state == PayloadState::kInSocket || state == PayloadState::kSettingAside || state == PayloadState::kAside;
}

void Informer::moveTo(Payload& payload, PayloadState next)
{
    Tolvane::SmartPtr<Payload> hold(&payload);
    const PayloadState was = payload.state;
    payload.state = next;
    if (waits(was) && !waits(next)) {
        cancel(payload.timeout);
        payload.owner = nullptr;
        payload.ownerChannel = nullptr;
    }
    if (was == PayloadState::kRead) {
        payload.readBy->payload = nullptr;
        payload.readBy = nullptr;
    }
    switch (next) {
    case PayloadState::kInSocket:
    case PayloadState::kAside:
    case PayloadState::kRead:
        break;
    case PayloadState::kSettingAside:
        mAsideBytes += payload.reader->getLength();
        payload.reader->setAside();
        break;
    case PayloadState::kDraining:
    case PayloadState::kGone:
        cancel(payload.timeout);   // a drain's, when it was draining
        if (payload.reader->getAsideBytes() > 0)
            mRoomFreed = true;
        mAsideBytes -= payload.reader->getAsideBytes();
        payload.reader->dropAside();
        if (next == PayloadState::kDraining) {
            payload.timeout = new Tolvane::AsyncEventAgent1<Informer, Tolvane::SmartPtr<Payload>>(
                this, &Informer::processDrainEvent, &payload);
            payload.timeout->sendTimed(mThread, kDataConsumeTimeoutMs);
        } else {
            mPayloads.erase(std::find(mPayloads.begin(), mPayloads.end(), hold));
            // What is left of it in a socket that is still ours is read
            // first (dropPayload); a removed channel's socket is shut down
            // and gives nothing more.
            payload.reader.reset();
        }
        break;
    }
}

Informer::Payload* Informer::socketPayloadOf(const DataChannel* channel) const
{
    for (const Tolvane::SmartPtr<Payload>& payload : mPayloads) {
        if (payload->holdsSocket && payload->channel == channel)
            return payload.get();
    }
    return nullptr;
}

void Informer::doDispatchData(Tolvane::SmartPtr<DataChannel> channel)
{
    const Handling handling(this, "data");
    // A channel shut down is being removed: its payloads go with it when we
    // hear of that.
    if (mShutdown || channel->isShutdown())
        return;
    Tolvane::SmartPtr<Payload> payload = socketPayloadOf(channel);
    if (!payload) {
        std::unique_ptr<DataReader> reader = channel->takeArrived();
        if (!reader) {
            // A report of a payload we have finished with meanwhile.
            if (!channel->inPayload())
                mSession->attachSelector(channel, true);
            return;
        }
        payload = new Payload;
        payload->reader = std::move(reader);
        payload->channel = channel;
        mPayloads.push_back(payload);
        if (payload->reader->getName() == "Hello") {
            KZ_LOG(2, "Duplicate Hello received on data channel %u, discarded", channel->getId());
            dropPayload(*payload);
            return;
        }
        placeFrame(payload);
        return;
    }
    switch (payload->state) {
    case PayloadState::kSettingAside:
        fillAside(*payload);
        break;
    case PayloadState::kRead:
        // Only with something to read: the report may be older than a read
        // that took what it told of, and a provider's read waits for a byte.
        if (payload->reader->bytesAvailable() == 0 && payload->reader->getCount() < payload->reader->getLength())
            mSession->attachSelector(channel, true);
        else
            deliver(payload->readBy);
        break;
    case PayloadState::kDraining:
        drain(*payload);
        break;
    case PayloadState::kInSocket:   // watched for the peer's hang-up only
    case PayloadState::kAside:
    case PayloadState::kGone:
        break;
    }
}

void Informer::placeFrame(Tolvane::SmartPtr<Payload> payload)
{
    assignFrame(*payload);
    if (payload->state != PayloadState::kInSocket)
        return;   // its command runs and took it
    // Its command has not run yet: the payload waits unread in the socket,
    // whose peer's hang-up alone is watched.
    mBacklog = hasBacklog();
    if (!mBacklog)
        startDataTimeout(*payload);
    mSession->watchHangUp(payload->channel);
    reviewFrames();
}

void Informer::assignFrame(Payload& payload)
{
    const Claimant claimant = claimantOf(payload.channel->getId(), payload.reader->getToken());
    payload.owner = claimant.queued;
    payload.ownerChannel = claimant.queuedChannel;
    if (claimant.running)
        startReading(claimant.running, payload);
}

Informer::Claimant Informer::claimantOf(uint32_t dataChannelId, long long token) const
{
    Claimant claimant;
    uint64_t oldest = UINT64_MAX;
    for (const Tolvane::SmartPtr<DataCommand>& command : mDataCommands) {
        if (!command->payload && command->dataChannelId == dataChannelId && command->token == token &&
            command->order < oldest) {
            claimant.running = command;
            oldest = command->order;
        }
    }
    for (const DispatchCommands& queue : mDispatch) {
        // Oldest first within a channel: its first match is its candidate.
        for (size_t i = handedOver(queue); i < queue.commands.size(); ++i) {
            const Queued& queued = queue.commands[i];
            if (queued.order >= oldest)
                break;
            if (!queued.takesData || queued.dataLost || queued.dataChannelId != dataChannelId ||
                queued.command->getToken() != token || frameOwnedBy(queued.command))
                continue;
            claimant.running = nullptr;
            claimant.queued = queued.command;
            claimant.queuedChannel = queue.channel;
            oldest = queued.order;
            break;
        }
    }
    return claimant;
}

Informer::Payload* Informer::frameOwnedBy(const Command* command) const
{
    for (const Tolvane::SmartPtr<Payload>& payload : mPayloads) {
        if (payload->owner == command)
            return payload.get();
    }
    return nullptr;
}

void Informer::passOnFrameOf(const Command* command)
{
    Tolvane::SmartPtr<Payload> payload = frameOwnedBy(command);
    if (!payload)
        return;
    payload->owner = nullptr;
    payload->ownerChannel = nullptr;
    assignFrame(*payload);
    if (!waits(payload->state) || payload->owner)
        return;
    if (payload->state != PayloadState::kInSocket) {
        KZ_LOG(2, "Data for command token [%u] type [%s] on channel %u was set aside for a command gone without it: "
                  "dropped",
               payload->reader->getToken(), payload->reader->getName().c_str(), payload->channel->getId());
        dropPayload(*payload);
        return;
    }
    if (!mBacklog)
        startDataTimeout(*payload);
}

void Informer::ownerLosesFrame(const Payload& payload)
{
    if (!payload.owner)
        return;
    if (DispatchCommands* queue = findQueue(payload.ownerChannel)) {
        for (Queued& queued : queue->commands) {
            if (queued.command == payload.owner)
                queued.dataLost = true;
        }
    }
}

void Informer::reviewFrames()
{
    const auto inTheWay = [this](const Tolvane::SmartPtr<Payload>& payload) {
        return payload->state == PayloadState::kInSocket && commandWaitsOn(payload->channel->getId());
    };
    if (std::none_of(mPayloads.begin(), mPayloads.end(), inTheWay))
        return;
    // A copy: dropping or setting aside one frame may drop others.
    const std::vector<Tolvane::SmartPtr<Payload>> payloads = mPayloads;
    for (const Tolvane::SmartPtr<Payload>& payload : payloads) {
        if (!inTheWay(payload))
            continue;
        const DataReader& reader = *payload->reader;
        const bool held = payload->owner && payload->ownerChannel->isHeldForAnswers();
        if (!held && makeRoom(reader.getLength(), bool(payload->owner))) {
            // An owner queued runs in its turn; a frame with none yet may be
            // for a command the server sent first, still in a socket of ours
            // not read this round.
            KZ_LOG(5, "%s token %u on data channel %u is set aside for its command, %s: the channel reads on",
                   reader.getName().c_str(), reader.getToken(), payload->channel->getId(),
                   payload->owner ? "queued" : "not come yet");
            moveTo(*payload, PayloadState::kSettingAside);
            fillAside(*payload);
            continue;
        }
        if (payload->owner && !held) {
            KZ_LOG(2, "Data for command token [%u] type [%s] on channel %u holds up a command waiting for data "
                      "behind it: %zu bytes set aside already, no room for its %u",
                   reader.getToken(), reader.getName().c_str(), payload->channel->getId(), mAsideBytes,
                   reader.getLength());
            continue;   // it stays until room frees; the command behind counts its time
        }
        KZ_LOG(2, "Data for command token [%u] type [%s] on channel %u holds up a command waiting for data behind it, "
                  "and its own command %s: dropped",
               reader.getToken(), reader.getName().c_str(), payload->channel->getId(),
               payload->owner ? "waits for the server to read its answers" : "has not come, with no room to wait");
        ownerLosesFrame(*payload);
        dropPayload(*payload);
    }
}

bool Informer::commandWaitsOn(uint32_t dataChannelId) const
{
    for (const Tolvane::SmartPtr<DataCommand>& command : mDataCommands) {
        if (!command->payload && command->dataChannelId == dataChannelId)
            return true;
    }
    return false;
}

bool Informer::givesWay(const Payload& payload, bool toOwned) const
{
    if (payload.state != PayloadState::kSettingAside && payload.state != PayloadState::kAside)
        return false;
    if (!payload.owner)
        return true;
    return toOwned && payload.ownerChannel->isHeldForAnswers();
}

bool Informer::makeRoom(size_t bytes, bool owned)
{
    if (mAsideBytes + bytes <= kMaxAsideBytes)
        return true;
    // A frame in the way has a command waiting behind it now. Frames set
    // aside whose owners cannot take them yet make room for it: those with
    // no owner first (their commands may never come), then, for a frame
    // with an owner only, those whose owners wait for the server to read
    // their answers; oldest first. A frame that may be nobody's never costs
    // one that is somebody's.
    size_t yielding = 0;
    for (const Tolvane::SmartPtr<Payload>& payload : mPayloads) {
        if (givesWay(*payload, owned))
            yielding += payload->reader->getAsideBytes();
    }
    if (mAsideBytes - yielding + bytes > kMaxAsideBytes)
        return false;
    const std::vector<Tolvane::SmartPtr<Payload>> payloads = mPayloads;
    for (const bool heldOwners : {false, true}) {
        for (const Tolvane::SmartPtr<Payload>& payload : payloads) {
            if (mAsideBytes + bytes <= kMaxAsideBytes)
                return true;
            if (!givesWay(*payload, owned) || bool(payload->owner) != heldOwners)
                continue;
            KZ_LOG(2, "Data for command token [%u] type [%s] on channel %u, set aside for %s, makes room for a frame "
                      "a command waits behind: dropped",
                   payload->reader->getToken(), payload->reader->getName().c_str(), payload->channel->getId(),
                   heldOwners ? "a command that waits for the server to read its answers" : "a command that has not come");
            ownerLosesFrame(*payload);
            dropPayload(*payload);
        }
    }
    return true;
}

void Informer::settle()
{
    // Reviewing may free room again (frames that give way): each pass
    // offers what the last one freed, and ends when none was.
    while (mRoomFreed && !mShutdown) {
        mRoomFreed = false;
        reviewFrames();
    }
    mRoomFreed = false;
}

void Informer::fillAside(Payload& payload)
{
    // A socket that fails is found closed by the selector, which then
    // destroys the channel and its frames with it.
    if (payload.reader->fillAside() > 0) {
        moveTo(payload, PayloadState::kAside);
        releaseSocket(payload);   // the channel reads the frames behind it
        return;
    }
    mSession->attachSelector(payload.channel, true);
}

void Informer::releaseSocket(Payload& payload)
{
    if (!payload.holdsSocket)
        return;
    payload.holdsSocket = false;
    payload.channel->endPayload();
    mSession->attachSelector(payload.channel, true);
}

void Informer::startReading(Tolvane::SmartPtr<DataCommand> command, Payload& payload)
{
    cancel(command->timeout);
    moveTo(payload, PayloadState::kRead);
    payload.readBy = command;
    command->payload = &payload;
    if (command->command->getName() != "Play")
        startCommandTimeout(command, kDataConsumeTimeoutMs);
    deliver(command);
}

void Informer::deliver(Tolvane::SmartPtr<DataCommand> command)
{
    Tolvane::SmartPtr<Payload> payload = command->payload;
    Tolvane::SmartPtr<Command> response = new Command("Response");
    IServiceProvider* provider = mSession->findProvider(command->command->getName());
    bool done;
    bool threw = false;
    if (!provider) {
        KZ_LOG(2, "Provider does not exist to handle command [%s].", command->command->getName().c_str());
        response->setAttribute(kErrCode_Attribute, kCommandNotImplemented_ErrCode);
        done = true;
    } else {
        command->handed = true;
        command->inProvider = true;
        done = invoke(provider, command->channel, command->command, response, payload->reader.get(), &threw);
        command->inProvider = false;
        if (threw && !command->ended) {
            // It lets go of what it had started, and may have the last word.
            command->owed = response;
            tellProvider(*command);
            response = command->owed;
            command->owed = nullptr;
        }
    }
    if (command->ended || command->payload != payload) {
        // Ended while its provider ran: told now, unless it finished anyway,
        // and answered as it ended.
        if (command->ended && (!done || threw))
            tellProvider(*command);
        payOwed(*command);
        return;
    }
    if (payload->holdsSocket && payload->reader->isFetched())
        releaseSocket(*payload);
    if (!done) {
        if (payload->holdsSocket) {
            mSession->attachSelector(payload->channel, true);   // the rest of the payload comes back here
        } else {
            (new Tolvane::AsyncEventAgent1<Informer, Tolvane::SmartPtr<DataCommand>>(this, &Informer::redeliver,
                                                                                    command))
                ->send(mThread);
        }
        return;
    }
    command->told = true;   // finished: there is nothing to tell
    endDataCommand(*command);
    cancel(command->timeout);
    dropPayload(*payload);
    popHead(command->channel);
    setReady(command->channel, true);
    sendResponse(command->channel, command->command, response);
    postRound();
}

void Informer::endDataCommand(DataCommand& command)
{
    Tolvane::SmartPtr<DataCommand> hold(&command);
    command.ended = true;
    const auto it = std::find(mDataCommands.begin(), mDataCommands.end(), hold);
    if (it != mDataCommands.end())
        mDataCommands.erase(it);
    if (!command.inProvider)
        tellProvider(command);
}

void Informer::tellProvider(DataCommand& command)
{
    if (!command.handed || command.told)
        return;
    command.told = true;
    IServiceProvider* provider = mSession->findProvider(command.command->getName());
    if (!provider)
        return;
    KZ_LOG(5, "%s token %lld on channel %u ended unfinished: its provider lets go of it",
           command.command->getName().c_str(), command.token, command.channel->getId());
    try {
        Tolvane::SmartPtr<Command> word = new Command("Response");
        if (provider->handleCommandError(command.channel, command.command, word) && command.owed) {
            KZ_LOG(5, "%s token %lld: answered already, it ends with its provider's %s",
                   command.command->getName().c_str(), command.token, word->getName().c_str());
            command.owed = word;
        }
    } catch (const std::exception& error) {
        KZ_LOG(1, "provider of [%s] threw while cleaning up: %s", command.command->getName().c_str(), error.what());
    } catch (...) {
        KZ_LOG(1, "provider of [%s] threw while cleaning up", command.command->getName().c_str());
    }
}

void Informer::redeliver(Tolvane::SmartPtr<DataCommand> command)
{
    const Handling handling(this, "redeliver");
    if (command->payload)
        deliver(command);
}

void Informer::dropPayload(Payload& payload)
{
    // A payload with nothing left in a socket of ours goes at once.
    if (!payload.holdsSocket || payload.channel->isShutdown()) {
        payload.holdsSocket = false;
        moveTo(payload, PayloadState::kGone);
        return;
    }
    // The rest is read and dropped as it comes, on this thread's turn, so a
    // server that stops sending holds no other command back; a rest not all
    // in within the time allowed for data to finish costs its channel.
    moveTo(payload, PayloadState::kDraining);
    drain(payload);
}

void Informer::drain(Payload& payload)
{
    if (!dropWhatIsThere(payload.reader.get())) {
        // A closed or failed socket is found by the selector, which then
        // destroys the channel.
        mSession->attachSelector(payload.channel, true);
        return;
    }
    releaseSocket(payload);
    moveTo(payload, PayloadState::kGone);
}

void Informer::processDrainEvent(Tolvane::SmartPtr<Payload> payload)
{
    const Handling handling(this, "drain time-out");
    payload->timeout = nullptr;
    if (payload->state != PayloadState::kDraining)
        return;
    KZ_LOG(2, "%s token %u: rest of the payload not in after %u ms (%u of %u bytes), data channel %u closed",
           payload->reader->getName().c_str(), payload->reader->getToken(), kDataConsumeTimeoutMs,
           payload->reader->getCount(), payload->reader->getLength(), payload->channel->getId());
    // Removed on the channels' own thread, which shuts the socket down before
    // we hear of it; the payload goes then.
    mSession->destroyChannel(payload->channel, true);
}

// ---- time-outs ------------------------------------------------------------

void Informer::processCommandEvent(Tolvane::SmartPtr<DataCommand> command)
{
    const Handling handling(this, "command time-out");
    command->timeout = nullptr;   // this delivery was it
    if (std::find(mDataCommands.begin(), mDataCommands.end(), command) == mDataCommands.end()) {
        KZ_LOG(2, "processCommandEvent triggered for command that is not in our command queue");
        return;
    }
    KZ_LOG(2, "Command [%s] timed out waiting for data: token %lld, data channel %u, answered %s",
           command->command->getName().c_str(), command->token, command->dataChannelId, command->code.c_str());
    failDataCommand(command);
}

void Informer::failDataCommand(DataCommand* command)
{
    Tolvane::SmartPtr<DataCommand> hold(command);
    cancel(command->timeout);
    if (command->payload)
        dropPayload(*command->payload);   // its rest meets no other command
    command->owed = new Command("Response");
    command->owed->setAttribute(kErrCode_Attribute, command->code);
    endDataCommand(*command);
    DispatchCommands* queue = findQueue(command->channel);
    if (queue && !queue->commands.empty() && queue->commands.front().command == command->command)
        popFront(*queue);
    setReady(command->channel, true);
    reviewBacklog();   // before the answer, as sendResponse does
    payOwed(*command);
    postRound();
}

void Informer::payOwed(DataCommand& command)
{
    if (command.inProvider || !command.owed)
        return;
    const Tolvane::SmartPtr<Command> answer = command.owed;
    command.owed = nullptr;
    // Queued directly: an answer the server asked us to leave out still goes
    // when its command failed.
    if (answer->getAttribute("commandToken").empty())
        answer->setAttribute("commandToken", command.command->getTokenText());
    mSession->dispatchSend(command.channel->getSocket(), answer, command.channel);
}

bool Informer::invoke(IServiceProvider* provider, CommandChannel* channel, Command* command,
                      Tolvane::SmartPtr<Command>& response, void* data, bool* threw)
{
    // Copied while the exception lives, for most own their text, and into
    // room of our own: a copy that needs memory may fail as the provider did.
    char why[160] = "an unknown exception";
    try {
        return provider->handleCommand(channel, command, response, data);
    } catch (const std::bad_alloc&) {
        snprintf(why, sizeof(why), "out of memory");
    } catch (const std::exception& error) {
        snprintf(why, sizeof(why), "%s", error.what());
    } catch (...) {
    }
    // The thread serves the whole session and the local UI: one command
    // fails, the dispatch goes on.
    KZ_LOG(1, "provider of [%s] token %lld failed with %s: answered %s", command->getName().c_str(),
           command->getToken(), why, kInternal_ErrCode);
    response = new Command("Response");
    response->setAttribute(kErrCode_Attribute, kInternal_ErrCode);
    if (threw)
        *threw = true;
    return true;
}

void Informer::processDataEvent(Tolvane::SmartPtr<Payload> payload)
{
    const Handling handling(this, "data time-out");
    payload->timeout = nullptr;
    if (!waits(payload->state))
        return;
    KZ_LOG(2, "Data timed out waiting for command token [%u] type [%s] on channel %u", payload->reader->getToken(),
           payload->reader->getName().c_str(), payload->channel->getId());
    ownerLosesFrame(*payload);
    dropPayload(*payload);
}

void Informer::doUpdateCommandTimeout(uint32_t channelId, std::string code)
{
    const Handling handling(this, "data channel added");
    size_t updated = 0;
    for (const Tolvane::SmartPtr<DataCommand>& command : mDataCommands) {
        if (command->dataChannelId == channelId) {
            command->code = code;
            ++updated;
        }
    }
    KZ_LOG(6, "data channel %u: %zu commands waiting on it now answer %s on time-out", channelId, updated,
           code.c_str());
}

// ---- channels -------------------------------------------------------------

void Informer::doDispatchChannel(Channel* channel, bool added)
{
    const Handling handling(this, added ? "channel added" : "channel removed");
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
        // Its running command's payload is read no more: the rest is
        // dropped as it comes, and the data channel goes on. Its provider
        // lets go of what it keeps for it.
        const std::vector<Tolvane::SmartPtr<DataCommand>> commands = mDataCommands;
        for (const Tolvane::SmartPtr<DataCommand>& command : commands) {
            if (command->channel != channel)
                continue;
            cancel(command->timeout);
            if (command->payload)
                dropPayload(*command->payload);
            endDataCommand(*command);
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
    // Its socket is shut down: nothing more of its payloads is to be read.
    // A command reading one that is all in memory finishes it; one that
    // would read more is answered as when its data stops, so its command
    // channel goes on. Frames waiting for their commands go with it.
    const std::vector<Tolvane::SmartPtr<Payload>> payloads = mPayloads;
    for (const Tolvane::SmartPtr<Payload>& payload : payloads) {
        if (payload->channel != channel || payload->state == PayloadState::kGone)
            continue;
        const bool reading = payload->holdsSocket;
        payload->holdsSocket = false;
        if (payload->state == PayloadState::kRead) {
            if (!reading)
                continue;
            KZ_LOG(2, "data channel %u removed while command [%s] consumed its data", channel->getId(),
                   payload->readBy->command->getName().c_str());
            failDataCommand(payload->readBy);
            continue;
        }
        ownerLosesFrame(*payload);
        moveTo(*payload, PayloadState::kGone);
    }
}

void Informer::doShutdown()
{
    if (mShutdown)
        return;
    mShutdown = true;
    mThread->removeAgentsByReceiver(this);
    // Every channel is removed and shut down by now, and their commands
    // with them; any still here is ended, its provider told.
    const std::vector<Tolvane::SmartPtr<DataCommand>> commands = mDataCommands;
    for (const Tolvane::SmartPtr<DataCommand>& command : commands) {
        command->timeout = nullptr;
        command->payload = nullptr;
        endDataCommand(*command);
    }
    for (const Tolvane::SmartPtr<Payload>& payload : mPayloads) {
        payload->timeout = nullptr;
        payload->readBy = nullptr;
        payload->reader.reset();
    }
    for (DispatchCommands& queue : mDispatch)
        queue.channelWait = nullptr;
    mDataCommands.clear();
    mPayloads.clear();
    mDispatch.clear();
    mAsideBytes = 0;
    mRound = nullptr;
}

// ---- invariants (test builds) ---------------------------------------------

void Informer::checkInvariants(const char* event) const
{
    std::string broken;
    auto fail = [&broken](const std::string& what) {
        if (broken.empty())
            broken = what;
    };
    size_t aside = 0;
    for (size_t i = 0; i < mPayloads.size(); ++i) {
        const Payload& payload = *mPayloads[i];
        const std::string name = "payload " + std::to_string(payload.reader ? payload.reader->getToken() : 0) +
                                 " of channel " + std::to_string(payload.channel->getId());
        if (!payload.reader || payload.state == PayloadState::kGone)
            fail(name + ": gone but still held");
        if (!payload.reader)
            continue;
        aside += payload.reader->getAsideBytes();
        const bool waiting = waits(payload.state);
        if (!waiting && payload.owner)
            fail(name + ": owned by a queued command while not waiting");
        if ((payload.state == PayloadState::kRead) != bool(payload.readBy))
            fail(name + ": read by a command exactly when in the read state");
        if (payload.readBy && payload.readBy->payload != &payload)
            fail(name + ": its reader reads another payload");
        if (payload.readBy &&
            std::find(mDataCommands.begin(), mDataCommands.end(), payload.readBy) == mDataCommands.end())
            fail(name + ": read by a command that is not running");
        if (payload.state == PayloadState::kInSocket && !payload.holdsSocket)
            fail(name + ": waits in a socket it does not hold");
        if (payload.state == PayloadState::kAside && payload.holdsSocket)
            fail(name + ": all in memory but holds its socket");
        if ((payload.state == PayloadState::kSettingAside || payload.state == PayloadState::kAside) &&
            !payload.reader->isAside())
            fail(name + ": set aside without memory");
        if (payload.state == PayloadState::kDraining && !payload.holdsSocket)
            fail(name + ": drained with nothing left in its socket");
        for (size_t j = i + 1; j < mPayloads.size(); ++j) {
            const Payload& other = *mPayloads[j];
            if (&other == &payload)
                fail(name + ": twice in the table");
            if (payload.owner && other.owner == payload.owner)
                fail(name + ": its owner owns another payload too");
            if (payload.holdsSocket && other.holdsSocket && other.channel == payload.channel)
                fail(name + ": holds its socket with another payload");
        }
        if (payload.owner) {
            const DispatchCommands* queue = nullptr;
            for (const DispatchCommands& candidate : mDispatch) {
                if (candidate.channel == payload.ownerChannel)
                    queue = &candidate;
            }
            bool queued = false;
            for (size_t k = queue ? handedOver(*queue) : 0; queue && k < queue->commands.size(); ++k) {
                const Queued& command = queue->commands[k];
                if (command.command == payload.owner) {
                    queued = true;
                    if (command.dataLost)
                        fail(name + ": owned by a command that lost its frame");
                }
            }
            if (!queued)
                fail(name + ": owned by a command that is not queued");
        }
    }
    if (aside != mAsideBytes)
        fail("set aside " + std::to_string(mAsideBytes) + " bytes counted, " + std::to_string(aside) + " held");
    if (mAsideBytes > kMaxAsideBytes)
        fail("set aside " + std::to_string(mAsideBytes) + " bytes, past the bound");
    for (const Tolvane::SmartPtr<DataCommand>& command : mDataCommands) {
        const std::string name = command->command->getName() + " " + std::to_string(command->token);
        if (command->payload && command->payload->readBy != command)
            fail(name + ": reads a payload that is not its own");
        if (!command->payload && !command->timeout)
            fail(name + ": waits for its data without a time");
        if (command->ended || command->told)
            fail(name + ": still running once it ended");
    }
    for (const DispatchCommands& queue : mDispatch) {
        if (queue.ready)
            continue;
        bool running = false;
        for (const Tolvane::SmartPtr<DataCommand>& command : mDataCommands)
            running = running || (command->channel == queue.channel && (command->timeout || command->payload));
        if (!running)
            fail("command channel " + std::to_string(queue.channel->getId()) +
                 " is not ready with no command running or timed");
    }
    if (broken.empty())
        return;
    fprintf(stderr, "remote UI informer: after the event \"%s\": %s\n", event, broken.c_str());
    KZ_LOG(1, "after the event \"%s\": %s", event, broken.c_str());
    abort();
}

} // namespace pavo_rui

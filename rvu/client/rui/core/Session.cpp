#include "Session.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include "Command.h"
#include "CommandChannel.h"
#include "Data.h"
#include "DataChannel.h"
#include "Informer.h"
#include "Parser.h"
#include "RuiErrorCodes.h"
#include "StatusManager.h"
#include "StatusNames.h"
#include "XMLTagParser.h"
#include "kz/Clock.h"
#include "kz/Log.h"
#include "kz/ServerSocket.h"

KZ_LOG_MODULE()

namespace pavo_rui {

namespace {

// Tokens stay positive: past the largest one the count starts again at 1.
int32_t tokenAfter(int32_t token)
{
    return token == std::numeric_limits<int32_t>::max() ? 1 : token + 1;
}

// Channel ids come from one lock for every session of the process.
Tolvane::Mutex gChannelIdMutex;
uint32_t gNextChannelId = 1;

// "%u" with at least one digit.
bool readUnsigned(const std::string& text, uint32_t& value)
{
    unsigned number = 0;
    if (text.empty() || sscanf(text.c_str(), "%u", &number) != 1)
        return false;
    value = number;
    return true;
}

// Bytes the socket holds that its peer has not acknowledged; -1 unknown.
int kernelQueued(Tolvane::Socket* socket)
{
    int bytes = 0;
    return ioctl(socket->getFd(), SIOCOUTQ, &bytes) == 0 ? bytes : -1;
}

} // namespace

Session::Session(Tolvane::EventThread* informerThread)
    : mSocketSelector("RUISession", 0),
      mHealthSelector("ChannelHealth", 0),
      mOutput("Output", 0),
      mServerSocket(nullptr),
      mHealthArmed(false),
      mNextToken(1),
      mCoreChannelId(0),
      mShutdown(false),
      mReceiveBytes(0),
      mQueuedDataBytes(0),
      mReservedDataBytes(0),
      mOverShareBytes(0),
      mOverShareWaits(false),
      mDataChannels(0),
      mOutboxPosted(false),
      mLastRefusedPeer(0),
      mHeard(0),
      mInformer(nullptr)
{
    mChannels.reserve(32);
    mHealthEvent = new Tolvane::AsyncEventAgent0<Session>(this, &Session::checkChannelHealth);
    mInformer = new Informer(this, informerThread);
}

Session::~Session()
{
    shutdown();
    mHealthSelector.removeAgentsByReceiver(this);
    mHealthSelector.shutdown();
    mSocketSelector.shutdown();
    mOutput.shutdown();
    mOutput.removeAgentsByReceiver(this);   // checks of stalled channels, holding them
    mUnsent.clear();
    mReserved.clear();
    mHealthEvent = nullptr;
    mRegistry.clear();
    delete mInformer;
}

// ---- addresses and counters ---------------------------------------------

void Session::setLocalAddress(const Tolvane::Socket::Address& address)
{
    mLocal = address;
}

void Session::setRemoteAddress(const Tolvane::Socket::Address& address)
{
    mRemote = address;
}

uint32_t Session::nextChannelId()
{
    Tolvane::AutoLock lock(gChannelIdMutex);
    return gNextChannelId++;
}

int32_t Session::nextCommandToken()
{
    Tolvane::AutoLock lock(mTokenMutex);
    const int32_t token = mNextToken;
    mNextToken = tokenAfter(token);
    return token;
}

void Session::incrementNextCommandToken(int32_t token)
{
    Tolvane::AutoLock lock(mTokenMutex);
    if (token >= mNextToken)
        mNextToken = tokenAfter(token);
}

bool Session::isShutdown()
{
    Tolvane::AutoLock lock(mMutex);
    return mShutdown;
}

// ---- listening and first frames ------------------------------------------

bool Session::listen()
{
    Tolvane::AutoLock lock(mServerSocketMutex);
    delete mServerSocket;
    mServerSocket = nullptr;
    Tolvane::ServerSocket* server = new Tolvane::ServerSocket(true);
    // A connect attempt after a failed one listens again on the same port
    // while connections of the last attempt may linger.
    server->setReuseAddress(true);
    if (server->bind(mLocal) < 0) {
        KZ_LOG(2, "failed to bind %s:%u: %s", mLocal.toString().c_str(), mLocal.getPort(), strerror(errno));
        delete server;
        return false;
    }
    if (server->listen(kListenBacklog) != 0) {
        KZ_LOG(2, "failed to listen on %s:%u: %s", mLocal.toString().c_str(), mLocal.getPort(), strerror(errno));
        delete server;
        return false;
    }
    // Port 0 lets the system choose; the Hello names the real one.
    Tolvane::Socket::Address bound;
    if (mLocal.getPort() == 0 && server->getLocalAddress(bound) == 0)
        mLocal.port = bound.port;
    server->setSelector(this, &mSocketSelector);
    mServerSocket = server;
    KZ_LOG(6, "now listening on %s:%u", mLocal.toString().c_str(), mLocal.getPort());
    return true;
}

bool Session::handleAccept(Tolvane::ServerSocket*, Tolvane::Socket* socket)
{
    if (isShutdown())
        return false;
    Tolvane::Socket::Address peer;
    if (socket->getRemoteAddress(peer) != 0) {
        KZ_LOG(2, "accepted connection refused: peer address unknown: %s", strerror(errno));
        return false;
    }
    if (!admitPending(peer))
        return false;
    socket->setSelector(this, &mSocketSelector);
    Pending& pending = mPending[socket];
    pending.peer = peer.address;
    pending.heard = ++mHeard;
    pending.expiry = new Tolvane::AsyncEventAgent1<Session, Tolvane::Socket*>(this, &Session::expirePending, socket);
    pending.expiry->sendTimed(&mSocketSelector, kHelloTimeMs);
    return true;
}

bool Session::admitPending(const Tolvane::Socket::Address& peer)
{
    // Refused before it can take a slot, or any host could keep the server
    // from opening its channels.
    if (mRemote.address != 0 && peer.address != mRemote.address) {
        // Once per host in a row: a host that keeps trying fills no log.
        const int level = peer.address == mLastRefusedPeer ? 6 : 2;
        mLastRefusedPeer = peer.address;
        KZ_LOG(level, "connection from %s refused: already servicing %s", peer.toString().c_str(),
               mRemote.toString().c_str());
        return false;
    }
    if (roomForPending(peer.address))
        return true;
    if (mRemote.address == 0) {
        KZ_LOG(2, "connection from %s refused: %zu of its %zu connections in all are still sending their first "
                  "frame",
               peer.toString().c_str(), countPending(peer.address), mPending.size());
        return false;
    }
    // A burst of connections keeps this thread accepting while the first
    // frames of those before it wait in their sockets: a connection whose
    // Hello has come only looks unfinished. What has come is read first,
    // so the server's own channels are made, not pushed out.
    std::vector<Tolvane::Socket*> waiting;
    for (const auto& entry : mPending) {
        if (entry.second.peer == peer.address && entry.first->getBytesAvailable() > 0)
            waiting.push_back(entry.first);
    }
    for (Tolvane::Socket* socket : waiting)
        handleData(socket);
    if (roomForPending(peer.address))
        return true;
    // The one quiet longest makes room (see kMaxPending): of this address
    // when it has used its own places, else of the other hosts that fill the
    // places in all (its own are fewer than kMaxPendingAll), so there is one.
    static_assert(kMaxPending < kMaxPendingAll, "one address cannot fill every place");
    const bool ownPlacesUsed = countPending(peer.address) >= kMaxPending;
    Tolvane::Socket* quietest = nullptr;
    uint64_t quietestHeard = 0;
    for (const auto& entry : mPending) {
        if ((entry.second.peer == peer.address) != ownPlacesUsed)
            continue;
        if (!quietest || entry.second.heard < quietestHeard) {
            quietest = entry.first;
            quietestHeard = entry.second.heard;
        }
    }
    KZ_LOG(5, "connection from %s: of %zu connections %s still sending their first frame, the one quiet longest "
              "is dropped for it",
           peer.toString().c_str(), ownPlacesUsed ? countPending(peer.address) : mPending.size(),
           ownPlacesUsed ? "from that address" : "in all");
    dropPending(quietest);
    return true;
}

size_t Session::countPending(uint32_t peer) const
{
    size_t count = 0;
    for (const auto& entry : mPending)
        count += entry.second.peer == peer ? 1 : 0;
    return count;
}

bool Session::roomForPending(uint32_t peer) const
{
    return countPending(peer) < kMaxPending && mPending.size() < kMaxPendingAll;
}

void Session::expirePending(Tolvane::Socket* socket)
{
    const auto it = mPending.find(socket);
    if (it == mPending.end())
        return;
    KZ_LOG(2, "first frame not complete within %u ms (%zu bytes), connection dropped", kHelloTimeMs,
           it->second.bytes.size());
    dropPending(socket);
}

void Session::dropPending(Tolvane::Socket* socket)
{
    const auto it = mPending.find(socket);
    if (it == mPending.end())
        return;
    if (it->second.expiry)
        it->second.expiry->remove(&mSocketSelector);
    mPending.erase(it);
    delete socket;   // closes the connection
}

bool Session::handleClose(Tolvane::Socket* socket)
{
    KZ_LOG(5, "connection closed before its first frame was complete");
    dropPending(socket);
    return true;
}

void Session::handleData(Tolvane::Socket* socket)
{
    const auto it = mPending.find(socket);
    if (it == mPending.end()) {
        KZ_LOG(2, "data on a socket that is neither pending nor a channel");
        return;
    }
    Pending pending = std::move(it->second);
    mPending.erase(it);
    bool accepted = false;
    const size_t held = pending.bytes.size();
    if (!readFirstFrame(socket, pending, accepted)) {
        if (pending.bytes.size() > held)
            pending.heard = ++mHeard;            // quiet from now on
        mPending[socket] = std::move(pending);   // more bytes to come
        return;
    }
    if (pending.expiry)
        pending.expiry->remove(&mSocketSelector);
    if (!accepted)
        delete socket;
}

bool Session::readFirstFrame(Tolvane::Socket* socket, Pending& pending, bool& accepted)
{
    std::string& bytes = pending.bytes;
    if (bytes.empty()) {
        char first = 0;
        if (socket->read(&first, 1) != 1) {
            KZ_LOG(2, "could not read first byte of frame");
            return true;
        }
        bytes += first;
    }
    if (bytes[0] == '<') {
        const int available = socket->getBytesAvailable();
        if (available > 0) {
            const size_t want = std::min<size_t>(available, CommandChannel::kBufferStep);
            const size_t held = bytes.size();
            bytes.resize(held + want);
            const int n = socket->read(&bytes[held], static_cast<int>(want));
            bytes.resize(held + (n > 0 ? n : 0));
        }
        XMLTagParser scanner;
        const int consumed = scanner.parse(bytes.data(), static_cast<int>(bytes.size()));
        if (consumed == 0 && bytes.size() < kMaxHelloBytes)
            return false;
        Tolvane::SmartPtr<Command> hello = consumed > 0 ? scanner.takeCommand() : nullptr;
        if (!hello) {
            KZ_LOG(2, "command frame could not be parsed (%zu bytes, %d taken), connection dropped", bytes.size(),
                   consumed);
            return true;
        }
        const long long token = hello->getToken();
        if (token < 0) {
            KZ_LOG(2, "Command frame does not contain a command token, connection dropped");
            return true;
        }
        incrementNextCommandToken(static_cast<int32_t>(token));
        accepted = handleCommandFrame(socket, hello, bytes.data() + consumed, bytes.size() - consumed);
        if (!accepted)
            KZ_LOG(2, "command frame could not be handled, connection dropped");
        return true;
    }
    if (bytes[0] < '0' || bytes[0] > '9') {
        KZ_LOG(2, "incorrect frame: first byte 0x%02x, connection dropped", static_cast<unsigned char>(bytes[0]));
        return true;
    }
    // A data frame: read no further than its end, for the bytes behind it
    // belong to the channel's next frame.
    int headerLength = -1;
    DataFrame frame;
    for (;;) {
        if (headerLength < 0 && bytes.size() >= 4) {
            headerLength = Parser::readDataHeaderLength(bytes.data());
            if (headerLength < 0) {
                KZ_LOG(2, "could not parse frame size, connection dropped");
                return true;
            }
        }
        if (headerLength > 0 && frame.name.empty() && bytes.size() >= static_cast<size_t>(headerLength)) {
            char area[Parser::kDataHeaderArea] = {};
            memcpy(area, bytes.data(), headerLength);
            frame = Parser::parseDataFrame(reinterpret_cast<const uint8_t*>(area));
            if (frame.name.empty()) {
                KZ_LOG(2, "data frame could not be parsed, connection dropped");
                return true;
            }
            if (frame.name != "Hello") {
                KZ_LOG(2, "data frame is not of type HELLO (%s), connection dropped", frame.name.c_str());
                return true;
            }
            if (!acceptPeer(socket))
                return true;
            if (headerLength + static_cast<size_t>(frame.length) + 2 > kMaxHelloBytes) {
                KZ_LOG(2, "failed to read data: a %u-byte Hello payload is no channel id, connection dropped",
                       frame.length);
                return true;
            }
        }
        const size_t need = headerLength < 0         ? 4
                            : frame.name.empty()     ? static_cast<size_t>(headerLength)
                                                     : headerLength + static_cast<size_t>(frame.length) + 2;
        if (bytes.size() >= need)
            break;
        const int available = socket->getBytesAvailable();
        if (available <= 0)
            return false;
        const size_t want = std::min<size_t>(available, need - bytes.size());
        const size_t held = bytes.size();
        bytes.resize(held + want);
        const int n = socket->read(&bytes[held], static_cast<int>(want));
        bytes.resize(held + (n > 0 ? n : 0));
        if (n <= 0) {
            KZ_LOG(2, "could not read frame, connection dropped");
            return true;
        }
    }
    accepted = handleDataFrame(socket, bytes.substr(headerLength, frame.length));
    if (!accepted)
        KZ_LOG(2, "data frame could not be handled, connection dropped");
    return true;
}

bool Session::acceptPeer(Tolvane::Socket* socket)
{
    Tolvane::Socket::Address peer;
    if (socket->getRemoteAddress(peer) != 0) {
        KZ_LOG(2, "peer address unknown: %s", strerror(errno));
        return false;
    }
    if (mRemote.address == 0) {
        mRemote = peer;
        return true;
    }
    if (peer.address != mRemote.address) {
        KZ_LOG(2, "already servicing another client: %s, not %s", mRemote.toString().c_str(),
               peer.toString().c_str());
        return false;
    }
    return true;
}

void Session::refuse(Tolvane::Socket* socket, Command* hello, const char* errCode)
{
    Tolvane::SmartPtr<Command> response = new Command("Response");
    response->setAttribute(kErrCode_Attribute, errCode);
    response->setAttribute("commandToken", hello->getTokenText());
    dispatchSend(socket, response);
    flush();   // the answer goes out before the connection closes
}

bool Session::handleCommandFrame(Tolvane::Socket* socket, Command* hello, const char* rest, size_t restBytes)
{
    if (hello->getName() != "Hello") {
        KZ_LOG(2, "command frame is not of type HELLO: %s", hello->getName().c_str());
        refuse(socket, hello, kInvalidState_ErrCode);
        return false;
    }
    if (!acceptPeer(socket)) {
        refuse(socket, hello, kNoSession_ErrCode);
        return false;
    }
    uint32_t id = 0;
    if (!readUnsigned(hello->getAttribute("channelId"), id)) {
        KZ_LOG(2, "Command frame has invalid/is missing channel id: \"%s\"", hello->getAttribute("channelId").c_str());
        refuse(socket, hello, kBadId_ErrCode);
        return false;
    }
    if (getChannel(id)) {
        KZ_LOG(2, "duplicate channel id %u", id);
        refuse(socket, hello, kBadId_ErrCode);
        return false;
    }
    if (!roomForChannel()) {
        refuse(socket, hello, kInternal_ErrCode);
        return false;
    }
    socket->setSelector(nullptr, nullptr);
    Tolvane::SmartPtr<CommandChannel> channel = new CommandChannel(this, mInformer, id, socket);
    Tolvane::SmartPtr<Command> response = new Command("Response");
    response->setAttribute(kErrCode_Attribute, kSuccess_ErrCode);
    response->setAttribute("commandToken", hello->getTokenText());
    dispatchSend(socket, response, channel);
    {
        Tolvane::AutoLock lock(mChannelMutex);
        armHealthCheck();
        channel->setAsInitialized();
        addChannel(channel);
    }
    nextChannelId();
    mInformer->dispatchChannel(channel, true);
    channel->attachSelector(&mSocketSelector);
    KZ_LOG(5, "server opened command channel %u", id);
    if (restBytes > 0)
        channel->takeOver(rest, restBytes);
    return true;
}

bool Session::handleDataFrame(Tolvane::Socket* socket, const std::string& payload)
{
    if (!roomForChannel())
        return false;
    uint32_t id = 0;
    if (!readUnsigned(payload, id)) {
        KZ_LOG(2, "Received invalid channel id \"%s\"", payload.c_str());
        return false;
    }
    if (getChannel(id)) {
        KZ_LOG(2, "duplicate channel id %u", id);
        return false;
    }
    socket->setSelector(nullptr, nullptr);
    Tolvane::SmartPtr<DataChannel> channel = new DataChannel(this, mInformer, id, socket);
    if (mDataChannelHook)
        mDataChannelHook(id);
    {
        Tolvane::AutoLock lock(mChannelMutex);
        armHealthCheck();
        addChannel(channel);
    }
    nextChannelId();
    // Told once the channel can be found: a command that looked for it before
    // is waiting by the time the informer hears this, and waits for its data
    // from then on; one that looks later finds it.
    mInformer->dispatchUpdateCommandTimeout(id, kTimeoutData_ErrCode);
    mInformer->dispatchChannel(channel, true);
    channel->attachSelector(&mSocketSelector);
    KZ_LOG(5, "server opened data channel %u", id);
    return true;
}

// ---- channels -------------------------------------------------------------

bool Session::roomForChannel()
{
    Tolvane::AutoLock lock(mChannelMutex);
    if (mChannels.size() < kMaxChannels)
        return true;
    KZ_LOG(2, "%zu channels open, the server's next one refused", mChannels.size());
    return false;
}

bool Session::reserveReceiveBytes(size_t bytes)
{
    size_t held = mReceiveBytes.load();
    do {
        if (held + bytes > kMaxReceiveBytes)
            return false;
    } while (!mReceiveBytes.compare_exchange_weak(held, held + bytes));
    return true;
}

void Session::closeChannel(Channel* channel)
{
    channel->shutdown();
    dropUnsent(channel->getSocket());
    if (channel->getType() == kCommand_ChannelType)
        static_cast<CommandChannel*>(channel)->releaseBuffer();
}

void Session::addChannel(Channel* channel)
{
    if (channel->getType() == kData_ChannelType)
        ++mDataChannels;
    mChannels.push_back(channel);
    mChannelAdded.Broadcast();
}

Channel* Session::createChannel(ChannelType type)
{
    if (isShutdown()) {
        KZ_LOG(2, "Session already shutdown but we're still creating channel...");
        return nullptr;
    }
    if (type != kCommand_ChannelType && type != kData_ChannelType) {
        KZ_LOG(2, "could not create new channel of type %d", static_cast<int>(type));
        return nullptr;
    }
    Tolvane::SmartPtr<Channel> channel;
    {
        Tolvane::AutoLock lock(mChannelMutex);
        Tolvane::Socket* socket = new Tolvane::Socket(true);
        const uint32_t id = nextChannelId();
        if (type == kCommand_ChannelType) {
            channel = new CommandChannel(this, mInformer, id, socket);
        } else {
            channel = new DataChannel(this, mInformer, id, socket);
            mInformer->dispatchUpdateCommandTimeout(id, kTimeoutData_ErrCode);
        }
        armHealthCheck();
        addChannel(channel);
        channel->attachSelector(&mSocketSelector);
    }
    mInformer->dispatchChannel(channel, true);
    KZ_LOG(6, "channel created: id %u, type %d", channel->getId(), static_cast<int>(type));
    return channel;   // the list holds it
}

Channel* Session::getChannel(uint32_t id)
{
    Tolvane::AutoLock lock(mChannelMutex);
    for (const Tolvane::SmartPtr<Channel>& channel : mChannels) {
        if (channel->getId() == id)
            return channel;
    }
    KZ_LOG(6, "channel with id [%u] not found", id);
    return nullptr;
}

Channel* Session::getChannel(ChannelType type)
{
    Tolvane::AutoLock lock(mChannelMutex);
    for (const Tolvane::SmartPtr<Channel>& channel : mChannels) {
        if (channel->getType() == type)
            return channel;
    }
    KZ_LOG(2, "channel type %d not found", static_cast<int>(type));
    return nullptr;
}

Channel* Session::waitForChannel(uint32_t id, int seconds)
{
    // Another channel's arrival wakes the wait too (a data channel is added
    // before its first frame names it), so wait on until the deadline.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(std::max(seconds, 0));
    Tolvane::AutoLock lock(mChannelMutex);
    for (;;) {
        for (const Tolvane::SmartPtr<Channel>& channel : mChannels) {
            if (channel->getId() == id)
                return channel;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return nullptr;
        mChannelAdded.Wait(mChannelMutex, static_cast<unsigned>(left.count()));
    }
}

void Session::attachSelector(Channel* channel, bool async)
{
    if (async && !mSocketSelector.isThreadCurrent()) {
        (new Tolvane::AsyncEventAgent1<Session, Tolvane::SmartPtr<Channel>>(this, &Session::doAttach, channel))
            ->send(&mSocketSelector);
        return;
    }
    doAttach(channel);
}

void Session::doAttach(Tolvane::SmartPtr<Channel> channel)
{
    // A channel destroyed meanwhile stays detached: its socket is shut down.
    if (!channel->isShutdown())
        channel->attachSelector(&mSocketSelector);
}

void Session::detachSelector(Channel* channel, bool async)
{
    if (async && !mSocketSelector.isThreadCurrent()) {
        (new Tolvane::AsyncEventAgent1<Session, Tolvane::SmartPtr<Channel>>(this, &Session::doDetach, channel))
            ->send(&mSocketSelector);
        return;
    }
    doDetach(channel);
}

void Session::doDetach(Tolvane::SmartPtr<Channel> channel)
{
    channel->detachSelector();
}

void Session::watchHangUp(Channel* channel)
{
    if (!mSocketSelector.isThreadCurrent()) {
        (new Tolvane::AsyncEventAgent1<Session, Tolvane::SmartPtr<Channel>>(this, &Session::doWatchHangUp, channel))
            ->send(&mSocketSelector);
        return;
    }
    doWatchHangUp(channel);
}

void Session::doWatchHangUp(Tolvane::SmartPtr<Channel> channel)
{
    if (!channel->isShutdown())
        channel->watchHangUp(&mSocketSelector);
}

void Session::setCoreChannelId(uint32_t id)
{
    (new Tolvane::SyncEventAgent1<Session, uint32_t>(this, &Session::doSetCoreChannelId, id))->send(&mSocketSelector);
}

void Session::doSetCoreChannelId(uint32_t id)
{
    mCoreChannelId = id;
    KZ_LOG(5, "Core RUI Command Channel has ID %u", id);
}

void Session::destroyChannel(Channel* channel, bool async)
{
    Tolvane::SmartPtr<Channel> hold(channel);   // the list may hold the last reference
    if (async && !mSocketSelector.isThreadCurrent()) {
        (new Tolvane::AsyncEventAgent1<Session, Tolvane::SmartPtr<Channel>>(this, &Session::doDestroyChannelHeld,
                                                                             channel))
            ->send(&mSocketSelector);
        return;
    }
    (new Tolvane::SyncEventAgent1<Session, Channel*>(this, &Session::doDestroyChannel, channel))
        ->send(&mSocketSelector);
}

void Session::doDestroyChannel(Channel* channel)
{
    if (channel->getId() == mCoreChannelId && mCoreChannelId != 0) {
        KZ_LOG(1, "core channel %u destroyed, the session is beginning to shut down", channel->getId());
        doCloseAllChannels();
        return;
    }
    Tolvane::SmartPtr<Channel> removed;
    {
        Tolvane::AutoLock lock(mChannelMutex);
        for (auto it = mChannels.begin(); it != mChannels.end(); ++it) {
            if (it->get() == channel) {
                removed = *it;
                mChannels.erase(it);
                if (removed->getType() == kData_ChannelType)
                    --mDataChannels;
                break;
            }
        }
    }
    if (!removed) {
        KZ_LOG(2, "could not destroy channel %u: not in the list", channel->getId());
        return;
    }
    // Shut down before the informer hears of it, so that no read of a
    // payload it still holds can block on this socket.
    closeChannel(removed);
    mInformer->dispatchChannel(removed, false);
    // What the removal queued goes out in its turn; the selector, which
    // serves every other channel, does not wait for "Output" to get there.
    (new Tolvane::AsyncEventAgent0<Session>(this, &Session::doFlush))->send(&mOutput);
    KZ_LOG(5, "channel %u destroyed", removed->getId());
}

void Session::closeAllChannels()
{
    (new Tolvane::SyncEventAgent0<Session>(this, &Session::doCloseAllChannels))->send(&mSocketSelector);
}

void Session::doCloseAllChannels()
{
    Tolvane::AutoLock lock(mChannelMutex);
    while (!mChannels.empty()) {
        Tolvane::SmartPtr<Channel> channel = mChannels.front();
        mChannels.erase(mChannels.begin());
        if (channel->getType() == kData_ChannelType)
            --mDataChannels;
        closeChannel(channel);
        mChannelMutex.Unlock();
        mInformer->dispatchChannel(channel, false);
        flush();
        channel = nullptr;
        mChannelMutex.Lock();
    }
    mCoreChannelId = 0;
    Tolvane::AutoLock idLock(gChannelIdMutex);
    gNextChannelId = 1;
}

void Session::flush()
{
    if (mOutput.isThreadCurrent())
        return;
    (new Tolvane::SyncEventAgent0<Session>(this, &Session::doFlush))->send(&mOutput);
}

void Session::shutdown()
{
    // Through the selector even when the session is marked shut down: a
    // shutdown the server asked for may still be closing the channels there,
    // and the caller frees the providers that hear of it once we return.
    (new Tolvane::SyncEventAgent0<Session>(this, &Session::doShutdown))->send(&mSocketSelector);
}

void Session::dispatchShutdown()
{
    (new Tolvane::AsyncEventAgent0<Session>(this, &Session::doShutdownAfterFlush))->send(&mSocketSelector);
}

void Session::doShutdownAfterFlush()
{
    flush();
    doShutdown();
}

void Session::doShutdown()
{
    {
        Tolvane::AutoLock lock(mMutex);
        if (mShutdown)
            return;
        mShutdown = true;
    }
    // Only the tick still to come: a check under way may be closing a channel
    // through this thread, so it is not waited for here but by the session's
    // end, and finds nothing left to check.
    mHealthEvent->remove(&mHealthSelector);
    {
        Tolvane::AutoLock lock(mServerSocketMutex);
        delete mServerSocket;
        mServerSocket = nullptr;
    }
    while (!mPending.empty())
        dropPending(mPending.begin()->first);
    doCloseAllChannels();
    mInformer->shutdown();
    Tolvane::AutoLock lock(mTokenMutex);
    mNextToken = 1;
    KZ_LOG(5, "session shut down");
}

void Session::handleSocketWriteError(Tolvane::Socket* socket)
{
    (new Tolvane::AsyncEventAgent1<Session, Tolvane::Socket*>(this, &Session::doHandleSocketWriteError, socket))
        ->send(&mSocketSelector);
}

void Session::doHandleSocketWriteError(Tolvane::Socket* socket)
{
    Tolvane::SmartPtr<Channel> channel;
    {
        Tolvane::AutoLock lock(mChannelMutex);
        for (const Tolvane::SmartPtr<Channel>& candidate : mChannels) {
            if (candidate->getSocket() == socket)
                channel = candidate;
        }
    }
    if (!channel) {
        KZ_LOG(6, "Channel with socket not found");
        return;
    }
    KZ_LOG(1, "writing failed on channel %u, the channel is destroyed", channel->getId());
    doDestroyChannel(channel);
}

// ---- health ---------------------------------------------------------------

void Session::armHealthCheck()
{
    if (mHealthArmed)
        return;
    mHealthArmed = true;
    mHealthEvent->sendTimed(&mHealthSelector, kHealthPeriodMs);
}

void Session::checkChannelHealth()
{
    if (mHealthCheckHook)
        mHealthCheckHook();
    Tolvane::AutoLock lock(mChannelMutex);
    for (size_t i = 0; i < mChannels.size();) {
        Tolvane::SmartPtr<Channel> channel = mChannels[i];
        if (channel->getSocket()->checkSocketHealth(10) == 0) {
            ++i;
            continue;
        }
        KZ_LOG(2, "Detected Unhealthy Socket on Channel %u, closing Channel", channel->getId());
        mChannelMutex.Unlock();
        // Told outside the lock: the status service may take its time to
        // answer, and every channel's work looks channels up meanwhile.
        StatusManager::getInstance(false)->postEvent(pavo_status::kKDXTrackedParameterEvent, "Socket Health Error", 0);
        channel->handleClose(channel->getSocket());
        mChannelMutex.Lock();
        // The same position again: the list has moved up (or, when the core
        // channel went, emptied).
        if (i < mChannels.size() && mChannels[i] == channel)
            ++i;
    }
    if (mChannels.empty()) {
        mHealthArmed = false;
        return;
    }
    // Under the lock the stop marks itself with: a tick sent before that is
    // taken back by the stop, and none is sent after it.
    Tolvane::AutoLock stopping(mMutex);
    if (mShutdown) {
        mHealthArmed = false;
        return;
    }
    mHealthEvent->sendTimed(&mHealthSelector, kHealthPeriodMs);
}

// ---- output ---------------------------------------------------------------

void Session::dispatchSend(Tolvane::Socket* socket, Command* command, Channel* channel)
{
    if (channel && channel->isShutdown())
        return;   // removed: nobody reads it any more
    const bool onOutput = mOutput.isThreadCurrent();
    size_t unsent = 0;
    Tolvane::SmartPtr<Channel> held;
    bool wakeOutput = false;
    {
        std::lock_guard<std::mutex> guard(mOutboxLock);
        Unsent& queue = mUnsent[socket];
        if (!queue.channel)
            queue.channel = channel;
        if (queue.closed)
            return;   // stalled: its channel is on its way out
        if (!queue.waiting) {
            // Made into text on "Output", off the dispatch thread.
            if (queue.commands.empty() && queue.frames.empty())
                mToWrite.push_back(socket);
            queue.commands.push_back(command);
            queue.commandBytes += Parser::commandFrameBytes(command);
            // One wake-up of the output thread for whatever is queued until it runs.
            if (!mOutboxPosted && !onOutput) {
                mOutboxPosted = true;
                wakeOutput = true;
            }
        } else {
            // The peer has left the socket full: what waits is text.
            Parser::appendCommandFrame(command, queue.frames);
        }
        // Answers pile up as fast as commands run, whether the socket is
        // full, "Output" has not had its turn yet or is writing those before
        // them: all count.
        unsent = queue.frames.size() + queue.commandBytes + queue.writing;
        if (unsent > kMaxUnsentBytes && holdCommands(queue))
            held = queue.channel;
    }
    // Posted once the outbox is unlocked: the output thread it wakes takes
    // the lock first thing.
    if (wakeOutput)
        (new Tolvane::AsyncEventAgent0<Session>(this, &Session::writeOutbox))->send(&mOutput);
    if (held) {
        KZ_LOG(5, "channel %u: the peer leaves %zu bytes of answers unread, its commands wait", held->getId(), unsent);
        mInformer->dispatchHold();
    }
    if (onOutput)
        writeOutbox();
}

void Session::dispatchSend(Tolvane::Socket* socket, Data* data, Channel* channel)
{
    queueData(socket, data, channel, false);
}

DataRoom Session::dispatchSendWithinShare(Channel* channel, Data* data)
{
    return queueData(channel->getSocket(), data, channel, true);
}

DataRoom Session::queueData(Tolvane::Socket* socket, Data* data, Channel* channel, bool withinShare)
{
    const bool onOutput = mOutput.isThreadCurrent();
    bool wakeOutput = false;
    {
        std::lock_guard<std::mutex> guard(mOutboxLock);
        // Asked and taken under one lock: two channels cannot both take the
        // last of the room. The room reserved for this frame, when it was,
        // is given back as the frame takes what it holds, or is dropped.
        if (withinShare)
            releaseReserved(socket);
        // Removed (nobody reads it any more) or stalled (on its way out):
        // the frame is dropped, and a sender that asks is told so.
        if (channel && channel->isShutdown())
            return DataRoom::kClosed;
        const auto found = mUnsent.find(socket);
        const Unsent* queued = found == mUnsent.end() ? nullptr : &found->second;
        if (queued && queued->closed)
            return DataRoom::kClosed;
        bool overShare = false;
        if (withinShare && !roomForData(queued, data->getCapacity(), overShare))
            return DataRoom::kFull;
        Unsent& queue = queued ? found->second : mUnsent[socket];
        if (!queue.channel)
            queue.channel = channel;
        const bool idle = queue.frames.empty() && queue.commands.empty() && queue.data.empty();
        queue.data.push_back(data);
        queue.dataBytes += data->getCapacity();
        mQueuedDataBytes += data->getCapacity();
        if (overShare) {
            queue.overShare = true;   // alone in the queue: the first
            mOverShareWaits = true;
            mOverShareBytes = data->getCapacity();
        }
        // Behind other frames it goes with them: "Output" is writing them or
        // waits for room on the socket.
        if (!idle || queue.waiting)
            return DataRoom::kTaken;
        mToWrite.push_back(socket);
        if (!mOutboxPosted && !onOutput) {
            mOutboxPosted = true;
            wakeOutput = true;
        }
    }
    // Posted once the outbox is unlocked, as for answers.
    if (wakeOutput)
        (new Tolvane::AsyncEventAgent0<Session>(this, &Session::writeOutbox))->send(&mOutput);
    if (onOutput)
        writeOutbox();
    return DataRoom::kTaken;
}

bool Session::roomForData(const Unsent* queue, size_t bytes, bool& overShare) const
{
    // Shares of the channels open, not of those with frames waiting: a
    // channel's room does not shrink as others begin to fill theirs. The
    // frame past a share is not in the room the shares split.
    const size_t share = kMaxQueuedDataBytes / std::max<size_t>(mDataChannels, 1);
    const size_t own = queue ? queue->dataBytes : 0;
    const size_t shared = mQueuedDataBytes + mReservedDataBytes - mOverShareBytes;
    overShare = false;
    if (own + bytes <= share && shared + bytes <= kMaxQueuedDataBytes)
        return true;
    // One frame past its share at a time in the whole session: one per
    // channel would let as many channels as the server opens each hold one.
    if ((queue && !queue->data.empty()) || mOverShareWaits)
        return false;
    overShare = true;
    return true;
}

DataRoom Session::reserveData(Channel* channel, size_t most, size_t least, size_t& bytes)
{
    bytes = 0;
    std::lock_guard<std::mutex> guard(mOutboxLock);
    Tolvane::Socket* socket = channel->getSocket();
    releaseReserved(socket);
    // Removed or stalled: the frame would be dropped, so none is made and
    // no room is taken.
    const auto found = mUnsent.find(socket);
    const Unsent* queued = found == mUnsent.end() ? nullptr : &found->second;
    if (channel->isShutdown() || (queued && queued->closed))
        return DataRoom::kClosed;
    bool overShare = false;
    size_t room = most;
    if (!roomForData(queued, most, overShare)) {
        // No room for the most it may need, some for what it may come to:
        // it is made within that, or not at all.
        const size_t share = kMaxQueuedDataBytes / std::max<size_t>(mDataChannels, 1);
        const size_t own = queued ? queued->dataBytes : 0;
        const size_t shared = mQueuedDataBytes + mReservedDataBytes - mOverShareBytes;
        room = std::min(own < share ? share - own : 0,
                        shared < kMaxQueuedDataBytes ? kMaxQueuedDataBytes - shared : 0);
        if (room < least || room == 0)
            return DataRoom::kFull;
    }
    mReserved[socket] = Reserved{room, overShare};
    mReservedDataBytes += room;
    if (overShare) {
        mOverShareWaits = true;
        mOverShareBytes = room;
    }
    bytes = room;
    return DataRoom::kTaken;
}

void Session::releaseData(Channel* channel)
{
    std::lock_guard<std::mutex> guard(mOutboxLock);
    releaseReserved(channel->getSocket());
}

void Session::releaseReserved(Tolvane::Socket* socket)
{
    const auto it = mReserved.find(socket);
    if (it == mReserved.end())
        return;
    mReservedDataBytes -= it->second.bytes;
    if (it->second.overShare) {
        mOverShareWaits = false;
        mOverShareBytes = 0;
    }
    mReserved.erase(it);
}

void Session::releaseOverShare(Unsent& queue)
{
    if (!queue.overShare)
        return;
    queue.overShare = false;
    mOverShareWaits = false;
    mOverShareBytes = 0;
}

size_t Session::getUnsentBytes(const Channel* channel)
{
    std::lock_guard<std::mutex> guard(mOutboxLock);
    const auto it = mUnsent.find(channel->getSocket());
    if (it == mUnsent.end())
        return 0;
    return it->second.frames.size() + it->second.commandBytes + it->second.writing + it->second.dataBytes;
}

// Answers handled back to back reach the output thread together and leave in
// one write per socket, sparing the peer and us a wake-up per frame. Nothing
// waits for company: what is queued when the output thread runs goes out then.
void Session::writeOutbox()
{
    std::vector<Tolvane::Socket*> sockets;
    {
        std::lock_guard<std::mutex> guard(mOutboxLock);
        sockets.swap(mToWrite);
        mOutboxPosted = false;
    }
    for (Tolvane::Socket* socket : sockets)
        writeUnsent(socket);
}

void Session::writeUnsent(Tolvane::Socket* socket)
{
    // Made into text and written outside the lock, so that a caller queueing
    // an answer never waits for a system call; what is queued meanwhile goes
    // behind.
    Tolvane::SmartPtr<Channel> channel;   // keeps the socket while we write
    std::string frames;
    std::vector<Tolvane::SmartPtr<Command>> commands;
    {
        std::lock_guard<std::mutex> guard(mOutboxLock);
        const auto it = mUnsent.find(socket);
        if (it == mUnsent.end() || it->second.closed)
            return;
        channel = it->second.channel;
        it->second.writing = it->second.frames.size() + it->second.commandBytes;
        frames.swap(it->second.frames);
        commands.swap(it->second.commands);
        it->second.commandBytes = 0;
    }
    for (const Tolvane::SmartPtr<Command>& command : commands) {
        if (!Parser::appendCommandFrame(command, frames))
            KZ_LOG(2, "command frame could not be created for %s", command->getName().c_str());
    }
    commands.clear();
    size_t sent = 0;
    int error = 0;
    bool full = false;
    while (sent < frames.size()) {
        const ssize_t n =
            ::send(socket->getFd(), frames.data() + sent, frames.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
            full = true;
            break;
        } else if (n == 0 || errno != EINTR) {
            error = n < 0 ? errno : EPIPE;
            break;
        }
    }
    size_t unsent = 0;
    bool holding = false;   // its commands wait from now on
    // The informer is told that a held channel may run its commands again
    // once the outbox is unlocked, for the round it posts queues answers
    // here: declared before the lock, it goes after it on every way out.
    struct Resume
    {
        Informer* informer;
        bool due;
        ~Resume()
        {
            if (due)
                informer->dispatchResume();
        }
    } resume{mInformer, false};
    // Let go outside the lock: a payload may be megabytes.
    Tolvane::SmartPtr<Data> data;
    std::deque<Tolvane::SmartPtr<Data>> dropped;
    {
        std::unique_lock<std::mutex> lock(mOutboxLock);
        auto it = mUnsent.find(socket);
        if (it == mUnsent.end() || it->second.channel != channel || it->second.closed)
            return;   // dropped or closed meanwhile: its channel is on its way out
        it->second.writing = 0;
        bool took = sent > 0;   // the socket took some of this round
        if (sent < frames.size()) {
            Unsent& queue = it->second;
            frames.erase(0, sent);
            frames += queue.frames;
            queue.frames.swap(frames);
        }
        // Data frames, one at a time, written outside the lock from the
        // payload they own; the first leaves the queue once all of it is
        // taken, so a frame goes out whole whatever the socket takes at once.
        while (error == 0 && !full && it->second.frames.empty() && it->second.commands.empty() &&
               !it->second.data.empty()) {
            Tolvane::SmartPtr<Data> next = it->second.data.front();
            size_t offset = it->second.dataSent;
            lock.unlock();
            data = std::move(next);   // the last one goes here, outside the lock
            const bool whole = writeDataFrame(socket, *data, offset, error, full);
            lock.lock();
            it = mUnsent.find(socket);
            if (it == mUnsent.end() || it->second.channel != channel || it->second.closed)
                return;   // dropped or closed meanwhile: its channel is on its way out
            took = took || offset != it->second.dataSent;
            it->second.dataSent = offset;
            if (whole) {
                releaseOverShare(it->second);   // it was the first
                it->second.data.pop_front();
                it->second.dataSent = 0;
                it->second.dataBytes -= data->getCapacity();
                mQueuedDataBytes -= data->getCapacity();
            }
        }
        Unsent& queue = it->second;
        if (took)
            queue.progressMs = Tolvane::Clock::nowMs();
        if (queue.held && queue.frames.size() + queue.commandBytes <= kMaxUnsentBytes / 2)
            resume.due = releaseCommands(queue);
        if (error == 0 && !full) {
            const bool waited = queue.waiting;
            stopWatching(socket, queue);
            if (queue.frames.empty() && queue.commands.empty() && queue.data.empty()) {
                channel = std::move(queue.channel);
                mUnsent.erase(it);
            } else if (waited) {
                // Queued while the socket was full, so not listed yet.
                mToWrite.push_back(socket);
                if (!mOutboxPosted) {
                    mOutboxPosted = true;
                    (new Tolvane::AsyncEventAgent0<Session>(this, &Session::writeOutbox))->send(&mOutput);
                }
            }
            return;
        }
        // Whatever comes while we wait for room is kept as text behind it,
        // counted against the bound; data frames have theirs (roomForData).
        for (const Tolvane::SmartPtr<Command>& command : queue.commands)
            Parser::appendCommandFrame(command, queue.frames);
        queue.commands.clear();
        queue.commandBytes = 0;
        unsent = queue.frames.size();
        if (error == 0) {
            holding = unsent > kMaxUnsentBytes && holdCommands(queue);
            if (queue.waiting) {
                // Full again: what the peer takes from here on shows against
                // what this write left in the socket.
                if (took)
                    queue.kernelQueued = kernelQueued(socket);
            } else if (mOutput.addListener(socket->getFd(), POLLOUT, this, socket)) {
                queue.waiting = true;
                watchStall(socket, queue);
            }
            if (!queue.waiting)
                error = EBADF;
        }
        if (error != 0) {
            unsent += queue.dataBytes;
            dropped = dropData(queue);
            stopWatching(socket, queue);
            mUnsent.erase(it);
        }
    }
    if (error == 0) {
        if (holding) {
            KZ_LOG(5, "channel %u: the peer leaves %zu bytes of answers unread, its commands wait", channel->getId(),
                   unsent);
            mInformer->dispatchHold();
        }
        return;
    }
    if (!channel)
        return;   // a refused connection: nothing more to do
    if (channel->isShutdown()) {
        KZ_LOG(6, "channel %u closed: %zu bytes of frames dropped", channel->getId(), unsent);
        return;
    }
    KZ_LOG(1, "socket write error on channel %u: %d (%s), %zu bytes unwritten; the channel is destroyed",
           channel->getId(), error, strerror(error), unsent);
    (new Tolvane::AsyncEventAgent1<Session, Tolvane::SmartPtr<Channel>>(this, &Session::doDestroyChannelHeld, channel))
        ->send(&mSocketSelector);
}

void Session::processFileEvents(int, short, void* data)
{
    writeUnsent(static_cast<Tolvane::Socket*>(data));
}

void Session::stopWatching(Tolvane::Socket* socket, Unsent& queue)
{
    if (queue.waiting)
        mOutput.removeListener(socket->getFd(), this);
    queue.waiting = false;
}

void Session::closeUnsent(Tolvane::Socket* socket, Unsent& queue)
{
    // Its socket may report room or an error until the channel is gone:
    // nothing is written any more, so nothing listens.
    stopWatching(socket, queue);
    queue.closed = true;
    std::string().swap(queue.frames);
    queue.commands.clear();
    queue.commandBytes = 0;
    dropData(queue);   // none left: the caller let them go outside the lock
}

bool Session::holdCommands(Unsent& queue)
{
    if (queue.held || !queue.channel || queue.channel->getType() != kCommand_ChannelType)
        return false;
    queue.held = true;
    static_cast<CommandChannel*>(queue.channel.get())->holdForAnswers(true);
    return true;
}

bool Session::releaseCommands(Unsent& queue)
{
    if (!queue.held)
        return false;
    queue.held = false;
    static_cast<CommandChannel*>(queue.channel.get())->holdForAnswers(false);
    KZ_LOG(5, "channel %u: the peer has taken its answers, its commands run again", queue.channel->getId());
    return true;
}

void Session::watchStall(Tolvane::Socket* socket, Unsent& queue)
{
    queue.progressMs = Tolvane::Clock::nowMs();
    queue.kernelQueued = kernelQueued(socket);
    if (queue.stallTimed || !queue.channel)
        return;
    queue.stallTimed = true;
    (new Tolvane::AsyncEventAgent1<Session, Tolvane::SmartPtr<Channel>>(this, &Session::checkStall, queue.channel))
        ->sendTimed(&mOutput, kStallMs);
}

void Session::checkStall(Tolvane::SmartPtr<Channel> channel)
{
    if (mStallCheckHook)
        mStallCheckHook(channel);
    Tolvane::SmartPtr<Data> first;
    std::deque<Tolvane::SmartPtr<Data>> dropped;   // let go outside the lock
    size_t taken = 0;
    size_t unsent = 0;
    {
        std::lock_guard<std::mutex> guard(mOutboxLock);
        const auto it = mUnsent.find(channel->getSocket());
        if (it == mUnsent.end() || it->second.channel != channel)
            return;
        Unsent& queue = it->second;
        queue.stallTimed = false;
        if (!queue.waiting || queue.closed || (queue.frames.empty() && queue.data.empty()))
            return;
        // A peer that reads slowly takes bytes long before the socket has
        // room enough to say so: what it took from the socket counts too.
        const uint64_t now = Tolvane::Clock::nowMs();
        const int held = kernelQueued(channel->getSocket());
        if (held >= 0 && held < queue.kernelQueued)
            queue.progressMs = now;
        queue.kernelQueued = held;
        const uint64_t idle = now - queue.progressMs;
        if (idle < kStallMs) {
            queue.stallTimed = true;
            (new Tolvane::AsyncEventAgent1<Session, Tolvane::SmartPtr<Channel>>(this, &Session::checkStall, channel))
                ->sendTimed(&mOutput, static_cast<unsigned>(kStallMs - idle));
            return;
        }
        if (!queue.data.empty()) {
            first = queue.data.front();
            taken = queue.dataSent;
        }
        unsent = queue.frames.size() + queue.dataBytes;
        // Kept, closed, until the channel is removed: nothing may follow the
        // part of a frame that went.
        dropped = dropData(queue);
        closeUnsent(channel->getSocket(), queue);
    }
    if (channel->isShutdown())
        return;
    if (first)
        KZ_LOG(1, "socket write error for data %s: %d (%s), %zu bytes of its frame taken and nothing more for %u ms",
               first->getName().c_str(), ETIMEDOUT, strerror(ETIMEDOUT), taken, kStallMs);
    else
        KZ_LOG(1, "socket write error for commands: %d (%s), none taken for %u ms", ETIMEDOUT, strerror(ETIMEDOUT),
               kStallMs);
    KZ_LOG(1, "writing failed on channel %u (%zu bytes of frames unwritten), the channel is destroyed",
           channel->getId(), unsent);
    (new Tolvane::AsyncEventAgent1<Session, Tolvane::SmartPtr<Channel>>(this, &Session::doDestroyChannelHeld, channel))
        ->send(&mSocketSelector);
}

std::deque<Tolvane::SmartPtr<Data>> Session::dropData(Unsent& queue)
{
    releaseOverShare(queue);
    mQueuedDataBytes -= queue.dataBytes;
    queue.dataBytes = 0;
    queue.dataSent = 0;
    std::deque<Tolvane::SmartPtr<Data>> dropped;
    dropped.swap(queue.data);
    return dropped;
}

void Session::dropUnsent(Tolvane::Socket* socket)
{
    // Let go outside the lock.
    Tolvane::SmartPtr<Channel> released;
    std::deque<Tolvane::SmartPtr<Data>> dropped;
    std::lock_guard<std::mutex> guard(mOutboxLock);
    releaseReserved(socket);
    const auto it = mUnsent.find(socket);
    if (it == mUnsent.end())
        return;
    stopWatching(socket, it->second);
    released = std::move(it->second.channel);
    dropped = dropData(it->second);
    mUnsent.erase(it);
}

void Session::doFlush()
{
    writeOutbox();
    // A connection that is not a channel is closed once this returns: what
    // its socket did not take is dropped with it.
    std::lock_guard<std::mutex> guard(mOutboxLock);
    for (auto it = mUnsent.begin(); it != mUnsent.end();) {
        if (it->second.channel) {
            ++it;
            continue;
        }
        stopWatching(it->first, it->second);
        dropData(it->second);
        it = mUnsent.erase(it);
    }
}

bool Session::writeDataFrame(Tolvane::Socket* socket, const Data& data, size_t& offset, int& error, bool& full)
{
    DataFrame header;
    header.name = data.getName();
    header.length = data.getLength();
    header.token = data.getToken();
    const std::string line = Parser::createDataFrame(&header);
    static const char kTrailer[] = "\r\n";
    struct Piece {
        const void* bytes;
        size_t length;
        const char* what;
    };
    const Piece pieces[] = {{line.data(), line.size(), "header"},
                            {data.getPayload(), data.getLength(), "payload"},
                            {kTrailer, 2, "trailer"}};
    // Header, payload and trailer in one call, the payload from where it lies.
    for (;;) {
        iovec vector[3];
        int count = 0;
        size_t skip = offset;
        const Piece* current = nullptr;
        for (const Piece& piece : pieces) {
            if (skip >= piece.length) {
                skip -= piece.length;
                continue;
            }
            if (!current)
                current = &piece;
            vector[count].iov_base = const_cast<char*>(static_cast<const char*>(piece.bytes)) + skip;
            vector[count].iov_len = piece.length - skip;
            skip = 0;
            ++count;
        }
        if (count == 0)
            return true;
        msghdr message{};
        message.msg_iov = vector;
        message.msg_iovlen = static_cast<size_t>(count);
        const ssize_t n = ::sendmsg(socket->getFd(), &message, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            offset += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            full = true;
            return false;
        }
        if (n < 0 && errno == EINTR)
            continue;
        error = n < 0 ? errno : EPIPE;
        KZ_LOG(1, "socket write error for data %s (%s): %d (%s), length %zu", data.getName().c_str(), current->what,
               error, strerror(error), current->length);
        return false;
    }
}

} // namespace pavo_rui

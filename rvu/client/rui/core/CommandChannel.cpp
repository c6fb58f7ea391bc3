/*
 * Cuts the byte stream of a command socket into frames, hands each command to the informer and
 * sends the Hello and other commands through the session. handleData() and takeOver() append bytes
 * to one buffer, and processFrames() scans it and dispatches what is complete. When too many
 * dispatched bytes wait to be run, reading pauses until commandDone() has brought them below half
 * the limit and resumeReading() goes on. A stream that cannot be continued ends with the session
 * destroying the channel.
 */
#include "CommandChannel.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "Command.h"
#include "Informer.h"
#include "Session.h"
#include "StatusManager.h"
#include "StatusNames.h"
#include "XMLTagParser.h"
#include "kz/EventAgent.h"
#include "kz/Log.h"
#include "kz/Socket.h"
#include "platform/Q600BcmPlatformSettings.h"

KZ_LOG_MODULE()

namespace pavo_rui {

namespace {

Tolvane::Q600BcmPlatformSettings gPlatform;

} // namespace

// The first kBufferStep bytes are not reserved with the session; only growth beyond them is, which
// is why the release calls subtract kBufferStep.
CommandChannel::CommandChannel(Session* session, Informer* informer, uint32_t id, Tolvane::Socket* socket)
    : Channel(session, informer, id, socket),
      mInitialized(false),
      mBuffer(kBufferStep),
      mStart(0),
      mHeld(0),
      mScanned(0),
      mQueuedBytes(0),
      mPaused(false),
      mHeldForAnswers(false)
{
    // Sends small frames at once instead of letting TCP hold them back to be merged.
    mSocket->setNoDelay(true);
}

// Returns how many bytes may be written behind the held ones, possibly fewer than asked, or 0 when
// the channel has to close. With a buffer of 100, mStart 60, 30 held and 20 incoming, the end
// would be at 110, but 50 bytes fit in all, so the held ones move to the front and 20 is returned.
size_t CommandChannel::makeRoom(size_t incoming)
{
    if (mStart + mHeld + incoming <= mBuffer.size())
        return incoming;
    if (mHeld + incoming > kMaxBuffer) {
        KZ_LOG(2, "channel %u: %zu bytes held and %zu more without a complete frame pass %zu, channel closed", mId,
               mHeld, incoming, kMaxBuffer);
        return 0;
    }
    if (mHeld + incoming > mBuffer.size()) {
        // Grows by at least one step, so that small reads do not each reallocate. With a buffer of
        // 100, a step of 50, 90 held and 200 incoming it tries 290, then 150, then stays at 100
        // and lets 10 bytes be read.
        size_t capacity = std::max(mBuffer.size() + kBufferStep, mHeld + incoming);
        // Other channels hold long frames: one step more, if that.
        if (!mSession->reserveReceiveBytes(capacity - mBuffer.size())) {
            capacity = mBuffer.size() + kBufferStep;
            if (!mSession->reserveReceiveBytes(kBufferStep))
                capacity = mBuffer.size();
        }
        // The buffer is full of one unfinished frame and may not grow, so no read could ever
        // complete it.
        if (mHeld == capacity) {
            KZ_LOG(2, "channel %u: a frame of %zu bytes so far passes what the session's channels may hold, channel "
                      "closed",
                   mId, mHeld);
            return 0;
        }
        if (capacity > mBuffer.size()) {
            KZ_LOG(2, "Increasing buffer size to %zu: channel %u", capacity, mId);
            std::vector<char> grown(capacity);
            memcpy(grown.data(), mBuffer.data() + mStart, mHeld);
            mBuffer.swap(grown);
            // mScanned counts from mStart, so it stays right when the held bytes move to the
            // front.
            mStart = 0;
        }
    }
    if (mStart > 0) {
        KZ_LOG(2, "Compacting buffer %zu: channel %u, %zu bytes held", mStart, mId, mHeld);
        memmove(mBuffer.data(), mBuffer.data() + mStart, mHeld);
        mStart = 0;
    }
    return std::min(incoming, mBuffer.size() - mHeld);
}

void CommandChannel::shrinkWhenEmpty()
{
    if (mHeld > 0 || mBuffer.size() <= kBufferStep)
        return;
    mSession->releaseReceiveBytes(mBuffer.size() - kBufferStep);
    std::vector<char>(kBufferStep).swap(mBuffer);
    mStart = 0;
}

void CommandChannel::releaseBuffer()
{
    // An empty buffer means this has already run; going on would make the unsigned subtraction
    // wrap and release bytes twice.
    if (mBuffer.empty())
        return;
    mSession->releaseReceiveBytes(mBuffer.size() - kBufferStep);
    std::vector<char>().swap(mBuffer);
    mStart = mHeld = mScanned = 0;
}

void CommandChannel::handleData(Tolvane::Socket* socket)
{
    Tolvane::SmartPtr<CommandChannel> self(this);   // a broken stream destroys us here
    // Held bytes are always an incomplete frame: a full buffer means a
    // frame longer than any of ours. A read takes no more than fits; what is
    // left in the socket comes in the next call.
    if (mHeld >= kMaxBuffer) {
        KZ_LOG(2, "channel %u: %zu bytes without a complete frame, channel closed", mId, mHeld);
        mSession->destroyChannel(this);
        return;
    }
    // Asks for one byte even when none is reported, because makeRoom(0) would return 0 and be
    // taken for a refusal.
    const int available = socket->getBytesAvailable();
    const size_t incoming =
        makeRoom(std::min(available > 0 ? static_cast<size_t>(available) : 1, kMaxBuffer - mHeld));
    if (incoming == 0) {
        mSession->destroyChannel(this);
        return;
    }
    const int n = socket->read(mBuffer.data() + mStart + mHeld, static_cast<int>(incoming));
    if (n <= 0) {
        KZ_LOG(2, "Failed to read socket: channel %u, %d", mId, n);
        return;
    }
    mHeld += static_cast<size_t>(n);
    if (!processFrames()) {
        mSession->destroyChannel(this);
        return;
    }
    shrinkWhenEmpty();
}

bool CommandChannel::takeOver(const char* bytes, size_t count)
{
    Tolvane::SmartPtr<CommandChannel> self(this);
    // Partial room is a failure here, unlike in handleData(): these bytes have already left the
    // socket and cannot be read again later. On false the channel has already been given to
    // destroyChannel().
    if (makeRoom(count) < count) {
        mSession->destroyChannel(this);
        return false;
    }
    memcpy(mBuffer.data() + mStart + mHeld, bytes, count);
    mHeld += count;
    KZ_LOG(5, "channel %u starts with %zu bytes that came behind its Hello", mId, count);
    if (!processFrames()) {
        mSession->destroyChannel(this);
        return false;
    }
    return true;
}

// Returns false only when the scanner rejects a frame; true covers an empty buffer, an unfinished
// frame and a pause. The queue limit is checked before each frame, so the queue can pass it by at
// most one frame.
bool CommandChannel::processFrames()
{
    while (mHeld > mScanned) {
        if (mQueuedBytes >= kMaxQueuedBytes && pauseForQueue())
            return true;
        // Goes on where the last read left the frame: a long frame that comes
        // in many reads is scanned once.
        int taken = 0;
        const int more = mScanner.resume(mBuffer.data() + mStart + mScanned, static_cast<int>(mHeld - mScanned), taken);
        if (more == 0) {
            mScanned += static_cast<size_t>(taken);
            return true;   // wait for the rest of the frame
        }
        // resume() counts only from where it went on. If a 50-byte frame comes as 30 and then 20
        // bytes, the first call leaves mScanned at 30 and the second returns 20, which makes 50
        // consumed.
        const int consumed = more < 0 ? more : static_cast<int>(mScanned) + more;
        mScanned = 0;
        Tolvane::SmartPtr<Command> command = mScanner.takeCommand();
        mScanner.reset();
        if (consumed < 0) {
            KZ_LOG(2, "channel %u: a frame's name, key or value passes %zu bytes, channel closed", mId,
                   XMLTagParser::kMaxTokenBytes);
            return false;
        }
        mStart += static_cast<size_t>(consumed);
        mHeld -= static_cast<size_t>(consumed);
        if (mHeld == 0)
            mStart = 0;
        // A tag that makes no command (no blank after its name) is dropped
        // with its bytes, or the frames behind it would wait for ever.
        if (!command) {
            KZ_LOG(2, "channel %u: %d bytes made no command, dropped", mId, consumed);
            continue;
        }
        const long long token = command->getToken();
        // Answers carry the command's token, so a frame without one could not be answered. Dropped
        // frames are not added to mQueuedBytes, and no commandDone() is due for them.
        if (token < 0) {
            KZ_LOG(2, "Command frame does not contain a command token: %s on channel %u, dropped",
                   command->getName().c_str(), mId);
            continue;
        }
        mSession->incrementNextCommandToken(static_cast<int32_t>(token));
        // Counted before the dispatch, because commandDone() may subtract the same size before
        // dispatchCommand() returns, and the unsigned count would wrap.
        mQueuedBytes += static_cast<size_t>(consumed);
        mInformer->dispatchCommand(this, command, static_cast<uint32_t>(consumed));
    }
    return true;
}

bool CommandChannel::pauseForQueue()
{
    // Detached before the flag is set, so that a resume set off by the flag cannot have its attach
    // undone here.
    detachSelector();
    mPaused = true;
    KZ_LOG(2, "channel %u: %zu bytes of commands wait to be run, reading paused", mId, mQueuedBytes.load());
    // The informer may have let the queue go before it could see us paused.
    if (mQueuedBytes < kMaxQueuedBytes / 2 && mPaused.exchange(false)) {
        attachSelector(mSession->getSocketSelector());
        return false;
    }
    return true;
}

// frameBytes has to be the size given to dispatchCommand(). Reading restarts below half the limit,
// not just under it, so that it does not stop and start with every command. The restart is posted
// to the selector, where the buffer and scanner are used without a lock, and the event's smart
// pointer keeps the channel alive until then.
void CommandChannel::commandDone(uint32_t frameBytes)
{
    const size_t left = mQueuedBytes -= frameBytes;
    if (left < kMaxQueuedBytes / 2 && mPaused.exchange(false)) {
        (new Tolvane::AsyncEventAgent1<CommandChannel, Tolvane::SmartPtr<CommandChannel>>(
             this, &CommandChannel::resumeReading, this))
            ->send(mSession->getSocketSelector());
    }
}

void CommandChannel::resumeReading(Tolvane::SmartPtr<CommandChannel>)
{
    // The channel may have been shut down while the event waited; attaching again would undo the
    // detach.
    if (mShutdown)
        return;
    KZ_LOG(5, "channel %u: commands run, reading again", mId);
    // What was read before the pause first; the socket reports the rest.
    if (!processFrames()) {
        mSession->destroyChannel(this);
        return;
    }
    // processFrames() may have paused again, in which case a later commandDone() restarts reading.
    if (!mPaused)
        attachSelector(mSession->getSocketSelector());
}

int32_t CommandChannel::connect(uint32_t timeoutSeconds, RvuSpecVersion version)
{
    return connect(timeoutSeconds, version, mSession->nextCommandToken());
}

// Returns the Hello's token, by which its answer can be matched, or -1 when the socket does not
// connect.
int32_t CommandChannel::connect(uint32_t timeoutSeconds, RvuSpecVersion version, int32_t token)
{
    const Tolvane::Socket::Address& remote = mSession->getRemoteAddress();
    if (mSocket->connect(remote, static_cast<int>(timeoutSeconds)) < 0) {
        KZ_LOG(2, "could not connect channel %u to %s:%u", mId, remote.toString().c_str(), remote.getPort());
        return -1;
    }
    Tolvane::Socket::Address local;
    if (mSocket->getLocalAddress(local) == 0)
        StatusManager::getInstance(false)->postStatus(pavo_status::kLocalAddressUsedToConnectToServer,
                                                      local.toString());
    const char* features = gPlatform.supportsUIUpdateFeatures() ? "1" : "0";
    Tolvane::SmartPtr<Command> hello = new Command("Hello");
    hello->setAttribute("commandToken", std::to_string(token));
    hello->setAttribute("channelId", std::to_string(mId));
    hello->setAttribute("version", version.text);
    hello->setAttribute("callbackPort", std::to_string(mSession->getLocalAddress().getPort()));
    hello->setAttribute("FPSProfileSupport", features);
    hello->setAttribute("BLITProfileSupport", features);
    hello->setAttribute("commandBufferSupport", features);
    hello->setAttribute("cmdBufferSupport", features);
    hello->setAttribute("noRspReqSupport", features);
    hello->setAttribute("allowServerManageIDs", features);
    hello->setAttribute("doubleBufferingSupport", gPlatform.supportsDoubleBuffering() ? "1" : "0");
    // Dispatched directly, as send() refuses until isReady(). The channel is marked initialized
    // only afterwards, so that no other command gets ahead of the Hello.
    mSession->dispatchSend(mSocket, hello, this);
    setAsInitialized();
    KZ_LOG(5, "channel %u connected to %s:%u, Hello token %d", mId, remote.toString().c_str(), remote.getPort(), token);
    return token;
}

int32_t CommandChannel::send(RUIMessageType* message)
{
    if (!isReady()) {
        KZ_LOG(2, "Can't send commands before sending the Hello message: channel %u", mId);
        return -1;
    }
    Command* command = dynamic_cast<Command*>(message);
    if (!command) {
        KZ_LOG(2, "Can't send this type of data using this channel: %u", mId);
        return -1;
    }
    // A token already set, as on an answer, is kept; otherwise a new one is written into the
    // caller's own command. Either way it is returned.
    long long token = command->getToken();
    if (token < 0) {
        token = mSession->nextCommandToken();
        command->setAttribute("commandToken", std::to_string(token));
    }
    mSession->dispatchSend(mSocket, command, this);
    return static_cast<int32_t>(token);
}

} // namespace pavo_rui

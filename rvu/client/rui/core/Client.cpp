/*
 * Drives one client's session through mSession, which keeps the addresses and channels, and mSync,
 * which makes an exchange with the server a blocking call. connect() comes first: it listens,
 * opens the command channel and reads what the server offers from its answer to the Hello. send()
 * then waits for the answer to a command, and wait() blocks until no channel is left. shutdown()
 * is final: connect() refuses after it.
 */
#include "Client.h"

#include <cstdio>

#include "Command.h"
#include "IRuiClientConnectionListener.h"
#include "RuiErrorCodes.h"
#include "StatusManager.h"
#include "StatusNames.h"
#include "kz/Log.h"
#include "platform/Q600BcmPlatformSettings.h"

KZ_LOG_MODULE()

namespace pavo_rui {

namespace {

Tolvane::Q600BcmPlatformSettings gPlatform;

constexpr char kSupported[] = "Server supports feature";
constexpr char kNotSupported[] = "Server does not support feature";

// A capability the server's answer offers: the attribute read as "%u" is 1.
bool offers(const Command* answer, const char* attribute)
{
    // The whole leading number has to read as 1: "1", "01" and "1x" pass, while "10", "2", "yes"
    // and an absent attribute do not.
    unsigned value = 0;
    const std::string text = answer->getAttribute(attribute);
    return !text.empty() && sscanf(text.c_str(), "%u", &value) == 1 && value == 1;
}

void postCommandFailure()
{
    StatusManager::getInstance(false)->postEvent(pavo_status::kKDXTrackedParameterEvent, "RVU Command Failure", 0);
}

} // namespace

Client::Client(const Tolvane::Socket::Address& localAddress, Tolvane::EventThread* thread)
    : mSession(thread), mSync(&mSession), mLocal(localAddress), mShutdown(false), mServerManagesIds(false),
      mListener(nullptr)
{
}

Client::~Client()
{
    shutdown();
}

bool Client::isShutdown()
{
    Tolvane::AutoLock lock(mMutex);
    return mShutdown;
}

bool Client::connect(const Tolvane::Socket::Address& serverAddress)
{
    if (isShutdown()) {
        KZ_LOG(2, "Attempting to connect after shutting down the Client");
        return false;
    }
    if (mSession.isShutdown()) {
        KZ_LOG(2, "Aborting attempt to connect, this session has been shutdown");
        return false;
    }
    // Both addresses are set before the channel connects, because CommandChannel::connect() dials
    // the remote one and sends the local one's port as callbackPort. Listening also comes first,
    // since the server may call back as soon as it has read the Hello.
    mSession.setLocalAddress(mLocal);
    mSession.setRemoteAddress(serverAddress);
    if (!mSession.listen()) {
        KZ_LOG(2, "could not listen for incoming response on port %u", mLocal.getPort());
        return false;
    }
    // Cleared for a retry on the same client, so that an earlier answer does not linger.
    mServerManagesIds = false;
    Tolvane::SmartPtr<Channel> channel = mSession.createChannel(kCommand_ChannelType);
    if (!channel) {
        KZ_LOG(2, "could not create command channel");
        return false;
    }
    const RvuSpecVersion version = kKnownRvuSpecVersions[0];
    KZ_LOG(5, "Attempt to connect with RVU version [%s] to %s:%u", version.text, serverAddress.toString().c_str(),
           serverAddress.getPort());
    Tolvane::SmartPtr<Command> answer = mSync.connect(channel, kHelloAnswerSeconds, version);
    if (!answer) {
        mSession.destroyChannel(channel);
        KZ_LOG(1, "Unable to connect to RVU server using the earliest known RVU version: no answer to the Hello");
        return false;
    }
    const std::string errCode = answer->getAttribute(kErrCode_Attribute);
    if (errCode == kBadId_ErrCode) {
        KZ_LOG(1, "Unable to connect to RVU server using the earliest known RVU version: %s", errCode.c_str());
        return false;
    }
    mSession.setCoreChannelId(channel->getId());
    if (errCode != kSuccess_ErrCode) {
        KZ_LOG(2, "could not connect command channel: %s", errCode.c_str());
        return false;
    }
    StatusManager* status = StatusManager::getInstance(false);
    status->postStatus(pavo_status::kDoubleBuffering,
                       offers(answer, "doubleBufferingSupport") && gPlatform.supportsDoubleBuffering() ? kSupported
                                                                                                      : kNotSupported);
    status->postStatus(pavo_status::kCommandBuffers, offers(answer, "commandBufferSupport") ? kSupported : kNotSupported);
    // Compared as exact text, unlike offers(): "01" does not count here.
    if (gPlatform.supportsUIUpdateFeatures() && answer->getAttribute("serverManageIds") == "1")
        mServerManagesIds = true;
    KZ_LOG(4, "connected to %s:%u on channel %u", serverAddress.toString().c_str(), serverAddress.getPort(),
           channel->getId());
    if (mListener)
        mListener->clientConnected(serverAddress);
    return true;
}

bool Client::send(Command* command, uint32_t timeoutSeconds)
{
    if (mSession.isShutdown()) {
        KZ_LOG(2, "Aborting attempt to send, this session has been shutdown: %s", command->getName().c_str());
        return false;
    }
    // A missing answer and an answer with an error code both post the failure event; the early
    // return above posts none.
    Tolvane::SmartPtr<Command> answer = mSync.send(command, static_cast<int>(timeoutSeconds));
    if (!answer) {
        KZ_LOG(2, "Couldn't send command %s", command->getName().c_str());
        postCommandFailure();
        return false;
    }
    const std::string errCode = answer->getAttribute(kErrCode_Attribute);
    if (errCode == kSuccess_ErrCode)
        return true;
    KZ_LOG(2, "send returned error: %s for %s", errCode.c_str(), command->getName().c_str());
    postCommandFailure();
    return false;
}

void Client::wait()
{
    // The listener is called on the thread that called wait(), with the address connect() set.
    mSync.waitForNoChannels();
    if (mListener)
        mListener->clientDisconnected(mSession.getRemoteAddress());
}

void Client::shutdown()
{
    {
        Tolvane::AutoLock lock(mMutex);
        if (mShutdown) {
            KZ_LOG(6, "Client already shutdown");
            return;
        }
        // Set under the lock, so one caller alone goes on to mSync.shutdown(). The lock is
        // released before that call, so isShutdown() need not wait for it; a second caller may
        // return while the first is still shutting down.
        mShutdown = true;
    }
    mSync.shutdown();
}

} // namespace pavo_rui

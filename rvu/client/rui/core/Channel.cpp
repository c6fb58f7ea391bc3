#include "Channel.h"

#include <unistd.h>

#include "Session.h"
#include "kz/Log.h"
#include "kz/Socket.h"

KZ_LOG_MODULE()

namespace pavo_rui {

namespace {

constexpr int kKeepAliveSeconds = 10;
// A blocking write that makes no progress for this long fails. The session
// writes frames without blocking and gives a channel's stalled frames as
// long (Session::kStallMs).
constexpr int kWriteTimeoutSeconds = 5;
constexpr int kUnreadWaitRounds = 10;
constexpr useconds_t kUnreadWaitUs = 10000;

} // namespace

Channel::Channel(Session* session, Informer* informer, uint32_t id, Tolvane::Socket* socket)
    : mSession(session), mInformer(informer), mId(id), mSocket(socket), mShutdown(false)
{
    mSocket->setKeepAlive(kKeepAliveSeconds);
    mSocket->setTimeout(kWriteTimeoutSeconds);
}

Channel::~Channel()
{
    delete mSocket;
}

bool Channel::handleClose(Tolvane::Socket* socket)
{
    Tolvane::SmartPtr<Channel> self(this);   // destroying us drops the list's reference
    for (int counter = 1; counter <= kUnreadWaitRounds; ++counter) {
        const int unread = socket->getBytesAvailable();
        if (unread <= 0)
            break;
        KZ_LOG(2, "Closing socket before reading all data, counter [%d]: channel %u, %d bytes", counter, mId, unread);
        usleep(kUnreadWaitUs);
    }
    mSession->destroyChannel(this);
    return true;
}

void Channel::attachSelector(Tolvane::Selector* selector)
{
    mSocket->setHangUpOnly(false);
    mSocket->setSelector(this, selector);
}

void Channel::watchHangUp(Tolvane::Selector* selector)
{
    mSocket->setHangUpOnly(true);
    mSocket->setSelector(this, selector);
}

void Channel::detachSelector()
{
    mSocket->setSelector(nullptr, nullptr);
}

void Channel::shutdown()
{
    if (mShutdown.exchange(true))
        return;
    detachSelector();
    mSocket->shutdown();
}

} // namespace pavo_rui

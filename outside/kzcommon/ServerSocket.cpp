#include "kz/ServerSocket.h"

#include "kz/EventAgent.h"
#include "kz/Log.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

KZ_LOG_MODULE()

namespace Tolvane {

namespace {

// Out of descriptors, a listening socket stays readable; polling it would
// spin, so accepting rests this long before it is tried again.
const unsigned kAcceptPauseMs = 200;
// Connections accepted in one readiness report, so one busy listener does not
// starve the selector's other sockets.
const int kAcceptBatch = 16;

} // namespace

ServerSocket::ServerSocket(bool stream) : Socket(stream), mPaused(false), mResumeOn(nullptr)
{
    // A restarted server must get its port back while old connections linger.
    setReuseAddress(true);
}

ServerSocket::~ServerSocket()
{
    close();   // after this no callback or event of ours runs
    if (mResumeOn)
        mResumeOn->removeAgentsByReceiver(this);
}

int ServerSocket::listen(int backlog)
{
    if (!isStream() || getFd() < 0) {
        KZ_LOG(2, "listen on a %s socket", getFd() < 0 ? "closed" : "datagram");
        errno = getFd() < 0 ? EBADF : EOPNOTSUPP;
        return -1;
    }
    if (::listen(getFd(), backlog) != 0) {
        const int err = errno;
        KZ_LOG(2, "listen failed: %s", strerror(err));
        errno = err;
        return -1;
    }
    // A connection that vanishes between the report and the accept must not
    // block the selector's thread.
    const int flags = fcntl(getFd(), F_GETFL);
    if (flags >= 0)
        fcntl(getFd(), F_SETFL, flags | O_NONBLOCK);
    setState(kListening);
    return 0;
}

void ServerSocket::handleListenEvent()
{
    bool* gone = mGone;
    for (int i = 0; i < kAcceptBatch; ++i) {
        sockaddr_in peer;
        socklen_t len = sizeof peer;
        const int fd = accept4(getFd(), reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
        if (fd < 0) {
            const int err = errno;
            if (err == EINTR || err == ECONNABORTED || err == EPROTO)
                continue;
            if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
                KZ_LOG(1, "cannot accept: %s; trying again in %u ms", strerror(err), kAcceptPauseMs);
                Selector* selector = getSelector();
                if (selector && !mPaused) {
                    mPaused = true;
                    setWatching(false);
                    mResumeOn = selector;
                    (new AsyncEventAgent0<ServerSocket>(this, &ServerSocket::resumeAccepting))
                        ->sendTimed(selector, kAcceptPauseMs);
                }
            }
            return;   // EAGAIN: nothing more waiting
        }
        Socket* socket = new Socket(fd, isStream(), kConnected);
        SocketListener* listener = mListener;
        const bool taken = listener && listener->handleAccept(this, socket);
        if (!taken) {
            KZ_LOG(6, "accepted connection declined");
            delete socket;
        }
        if ((gone && *gone) || !getSelector())
            return;   // deleted or detached by the listener
    }
}

void ServerSocket::resumeAccepting()
{
    mPaused = false;
    setWatching(true);
}

} // namespace Tolvane

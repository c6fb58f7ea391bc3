#include "Brokerd.h"

#include "MessageFraming.h"
#include "SettingsController.h"
#include "StatusController.h"
#include "StatusProtocol.h"

#include "kz/EventAgent.h"
#include "kz/Log.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <zmq.h>

KZ_LOG_MODULE()

namespace wire = pavo_status::wire;

namespace {

// Posts handled per pass of the poll loop before the other sockets get
// their turn: a flood of posts delays a request by one batch at most.
constexpr unsigned kPostBatch = 256;

// Messages a post or notify pipe holds, per peer, before ZeroMQ drops: a
// burst of a few hundred thousand small posts from busy publishers, or a
// subscriber that far behind, is carried instead of lost. A held status
// message takes well under 200 bytes, so a pipe stays below about 50 MB.
constexpr int kPipeMessages = 250000;

} // namespace

Brokerd::Brokerd()
    : mStopRequested(false),
      mContext(nullptr),
      mStatusRequestSocket(nullptr),
      mPostSocket(nullptr),
      mNotifySocket(nullptr),
      mSettingRequestSocket(nullptr),
      mWakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      mStopFd(-1),
      mSubscriberBehind(false),
      mPublishedSinceRefusal(0),
      mPublished(false),
      mStatusController(nullptr),
      mSettingsController(nullptr),
      mThread("Brokerd", 0)
{
    KZ_LOG(5, "Starting Brokerd");
    if (mWakeFd < 0)
        KZ_LOG(0, "Failed to create wake descriptor: %s", strerror(errno));
    mStatusController = StatusController::getInstance();
    mSettingsController = SettingsController::getInstance();

    // Every setting is a status from the start. No socket exists yet, so the
    // notification this makes goes nowhere.
    std::string statusPost;
    mSettingsController->getDefaultSettings(statusPost);
    std::string notification;
    mStatusController->handlePostMessage(statusPost, notification);
}

Brokerd::~Brokerd()
{
    stop();
    mThread.shutdown();
    if (mWakeFd >= 0)
        close(mWakeFd);
}

bool Brokerd::start()
{
    if (!mThread.isThreadCurrent())
        return (new Tolvane::SyncRetEventAgent0<Brokerd, bool>(this, &Brokerd::start))
            ->send(&mThread);
    if (!initSockets())
        return false;
    KZ_LOG(6, "Kicking off processProxyEvents");
    processProxyEvents();
    return true;
}

void Brokerd::requestStop()
{
    mStopRequested = true;
    if (mWakeFd >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t written = write(mWakeFd, &one, sizeof one);
    }
}

bool Brokerd::stop()
{
    requestStop();
    if (mThread.isThreadCurrent()) {
        closeSockets();
    } else {
        // Queued behind start(), whose loop is ending now: the sockets are
        // closed on the thread that used them, once it has let go of them.
        (new Tolvane::SyncEventAgent0<Brokerd>(this, &Brokerd::closeSockets))->send(&mThread);
    }
    mThread.removeAgentsByReceiver(this);
    return true;
}

void Brokerd::closeSockets()
{
    void** sockets[] = {&mStatusRequestSocket, &mPostSocket, &mNotifySocket,
                        &mSettingRequestSocket};
    for (void** socket : sockets) {
        if (*socket) {
            const int linger = 0;   // undelivered replies and notifications die with us
            zmq_setsockopt(*socket, ZMQ_LINGER, &linger, sizeof linger);
            zmq_close(*socket);
            *socket = nullptr;
        }
    }
    if (mContext) {
        zmq_ctx_term(mContext);
        mContext = nullptr;
    }
}

bool Brokerd::initSockets()
{
    KZ_LOG(7, "Creating context");
    mContext = zmq_ctx_new();
    if (!mContext) {
        KZ_LOG(0, "Failed to create ZMQ context");
        return false;
    }

    KZ_LOG(7, "Creating sockets");
    struct Creation {
        void** socket;
        int type;
        const char* failure;
    };
    const Creation creations[] = {
        {&mStatusRequestSocket, ZMQ_REP, "Failed to create request socket"},
        {&mPostSocket, ZMQ_XSUB, "Failed to create post socket"},
        {&mNotifySocket, ZMQ_XPUB, "Failed to create notify socket"},
        {&mSettingRequestSocket, ZMQ_REP, "Failed to create request socket"},
    };
    for (const Creation& c : creations) {
        *c.socket = zmq_socket(mContext, c.type);
        if (!*c.socket) {
            KZ_LOG(0, "%s", c.failure);
            return false;
        }
    }

    // Before binding: a pipe takes its limits from the socket when it is made.
    const int pipeMessages = kPipeMessages;
    if (zmq_setsockopt(mPostSocket, ZMQ_RCVHWM, &pipeMessages, sizeof pipeMessages) != 0)
        KZ_LOG(0, "Failed to zmq_setsockopt mPostSocket high-water mark");
    if (zmq_setsockopt(mNotifySocket, ZMQ_SNDHWM, &pipeMessages, sizeof pipeMessages) != 0)
        KZ_LOG(0, "Failed to zmq_setsockopt mNotifySocket high-water mark");
    // A full subscriber is reported to publish() rather than silently passed
    // over, so that its falling behind is logged.
    const int noDrop = 1;
    if (zmq_setsockopt(mNotifySocket, ZMQ_XPUB_NODROP, &noDrop, sizeof noDrop) != 0)
        KZ_LOG(0, "Failed to zmq_setsockopt mNotifySocket no-drop");

    KZ_LOG(7, "Binding sockets");
    struct Binding {
        void* socket;
        const char* endpoint;
        const char* failure;
    };
    const Binding bindings[] = {
        {mStatusRequestSocket, wire::kStatusRequestBind, "Failed to bind request socket"},
        {mPostSocket, wire::kPostBind, "Failed to bind post socket"},
        {mNotifySocket, wire::kNotifyBind, "Failed to bind notify socket"},
        {mSettingRequestSocket, wire::kSettingRequestBind, "Failed to bind setting request socket"},
    };
    for (const Binding& b : bindings) {
        if (zmq_bind(b.socket, b.endpoint) != 0) {
            const int error = errno;
            KZ_LOG(0, "%s (%s: %s)", b.failure, b.endpoint, zmq_strerror(error));
            return false;
        }
    }

    const int timeoutMs = wire::kReplySendTimeoutMs;
    if (zmq_setsockopt(mStatusRequestSocket, ZMQ_SNDTIMEO, &timeoutMs, sizeof timeoutMs) != 0)
        KZ_LOG(0, "Failed to zmq_setsockopt mStatusRequestSocket");
    if (zmq_setsockopt(mSettingRequestSocket, ZMQ_SNDTIMEO, &timeoutMs, sizeof timeoutMs) != 0)
        KZ_LOG(0, "Failed to zmq_setsockopt mSettingRequestSocket");

    publish(wire::kSync);

    // On an extended subscriber, the byte 1 alone subscribes to every message:
    // every post of every client reaches us.
    KZ_LOG(7, "Subscribing to post socket");
    const char subscribeAll = 1;
    const int sent = zmq_send(mPostSocket, &subscribeAll, 1, 0);
    if (sent < 1) {
        KZ_LOG(0, "SUBSCRIBE failed with error [%d] errno[%d]", sent, errno);
        return false;
    }
    return true;
}

void Brokerd::processProxyEvents()
{
    // zmq_poll asks every socket for its state before and after each wait,
    // which costs more than handling a post. Here the sockets' descriptors
    // are polled directly: a ZeroMQ socket's descriptor becomes readable
    // when something may have changed for it, and only such a socket, or
    // one that was just served and may hold more, is asked again.
    KZ_LOG(7, "Initalizing poll set");
    enum { kPost, kNotify, kStatusRequest, kSettingRequest, kSockets, kWake = kSockets, kStop, kCount };
    void* const sockets[kSockets] = {mPostSocket, mNotifySocket, mStatusRequestSocket,
                                     mSettingRequestSocket};
    // A switch, not a table of member pointers: the sanitizer build of some
    // compilers misreads an index into such a table as out of bounds.
    const auto serve = [this](int socket) {
        switch (socket) {
        case kPost:
            return handlePosts();
        case kNotify:
            return handleNotifySocket();
        case kStatusRequest:
            return handleStatusRequest();
        default:
            return handleSettingRequest();
        }
    };
    struct pollfd fds[kCount] = {};
    for (int i = 0; i < kSockets; ++i) {
        size_t size = sizeof fds[i].fd;
        if (zmq_getsockopt(sockets[i], ZMQ_FD, &fds[i].fd, &size) != 0) {
            KZ_LOG(0, "Received error while polling: no descriptor for a socket: %s",
                   zmq_strerror(errno));
            return;
        }
    }
    fds[kWake].fd = mWakeFd;
    fds[kStop].fd = mStopFd;
    for (struct pollfd& fd : fds)
        fd.events = POLLIN;
    const int count = mStopFd >= 0 ? kCount : kStop;
    // The post and notify handlers read without waiting and stop when
    // nothing is there, so they run on the mere chance of input; a request
    // socket's read waits, so it is asked first.
    const bool readsWithoutWaiting[kSockets] = {true, true, false, false};
    bool ask[kSockets] = {true, true, true, true};   // unknown at the start
    KZ_LOG(6, "Starting polling");

    for (;;) {
        if (mStopRequested)
            return;
        // A socket that may still hold input does not let the loop wait,
        // but the others are looked at between its batches all the same.
        const bool pending = ask[kPost] || ask[kNotify] || ask[kStatusRequest] || ask[kSettingRequest];
        KZ_LOG(6, "Polling for new socket events");
        if (poll(fds, static_cast<nfds_t>(count), pending ? 0 : -1) < 0) {
            if (errno != EINTR)
                KZ_LOG(0, "Received error while polling: %s", strerror(errno));
            continue;
        }
        for (int i = 0; i < kSockets; ++i)
            ask[i] = ask[i] || (fds[i].revents & (POLLIN | POLLERR | POLLHUP)) != 0;
        if ((fds[kWake].revents | (count > kStop ? fds[kStop].revents : 0)) & POLLIN) {
            mStopRequested = true;
            continue;
        }

        for (int i = 0; i < kSockets; ++i) {
            if (!ask[i])
                continue;
            ask[i] = false;
            if (!readsWithoutWaiting[i]) {
                int events = 0;
                size_t size = sizeof events;
                if (zmq_getsockopt(sockets[i], ZMQ_EVENTS, &events, &size) != 0) {
                    if (errno == ETERM)
                        return;   // the context is gone: nothing left to serve
                    KZ_LOG(0, "Received error while polling: %s", zmq_strerror(errno));
                    continue;
                }
                if (!(events & ZMQ_POLLIN))
                    continue;
            }
            ask[i] = !serve(i);
        }
        // Writing a socket may take in news of it that its descriptor will
        // not announce again.
        if (mPublished) {
            mPublished = false;
            ask[kNotify] = true;
        }
    }
}

bool Brokerd::handlePosts()
{
    // Everything already waiting, up to a batch, without polling again in
    // between: a poll per post would cost more than the post itself.
    KZ_LOG(7, "POLLIN on post socket");
    for (unsigned handled = 0; handled < kPostBatch; ++handled) {
        const wire::ReceiveResult result =
            wire::receiveMessage(mPostSocket, mPost, "socket", ZMQ_DONTWAIT);
        if (result == wire::ReceiveResult::Empty)
            return true;
        if (result == wire::ReceiveResult::Failed) {
            KZ_LOG(2, "Failed to read post message from socket");
            return false;
        }
        if (result == wire::ReceiveResult::Rejected) {
            KZ_LOG(2, "Failed to read post message from socket");
            continue;
        }
        if (mPost == wire::kSync) {
            KZ_LOG(6, "Received Sync on post socket");
            continue;
        }
        mStatusController->handlePostMessage(mPost, mNotification);
        publish(mNotification);
    }
    return false;   // a batch's worth: more may be waiting
}

bool Brokerd::handleNotifySocket()
{
    // Subscriptions of the clients' subscriber sockets: read and dropped.
    KZ_LOG(7, "POLLIN on notify socket");
    std::string message;
    for (;;) {
        const wire::ReceiveResult result =
            wire::receiveMessage(mNotifySocket, message, "socket", ZMQ_DONTWAIT);
        if (result == wire::ReceiveResult::Empty)
            return true;
        if (result == wire::ReceiveResult::Failed) {
            KZ_LOG(2, "Failed to read notify message from socket");
            return false;
        }
        if (result == wire::ReceiveResult::Rejected)
            KZ_LOG(2, "Failed to read notify message from socket");
        else if (message == wire::kSync)
            KZ_LOG(6, "Received Sync on notify socket");
    }
}

bool Brokerd::handleStatusRequest()
{
    KZ_LOG(7, "POLLIN on Status Request socket");
    std::string request;
    std::string reply;
    bool owesReply = false;
    if (!receiveOnSocket(mStatusRequestSocket, request, &owesReply)) {
        KZ_LOG(2, "Failed to read status request from socket");
        if (owesReply)
            sendOnSocket(mStatusRequestSocket, wire::kError);
        return false;
    }
    if (request.empty()) {
        KZ_LOG(2, "Received empty status request message");
    } else if (request == wire::kSync) {
        KZ_LOG(6, "Sync request detected on status request socket, sending SyncAck response");
        reply = wire::kSyncAck;
    } else {
        mStatusController->handleRequestMessage(request, reply);
        if (reply.empty())
            KZ_LOG(2, "No reply generated for Status request [%s]", request.c_str());
    }
    // A reply socket must answer before it can take the next request.
    sendOnSocket(mStatusRequestSocket, reply.empty() ? std::string(wire::kError) : reply);
    return false;   // the next request may be waiting already
}

bool Brokerd::handleSettingRequest()
{
    KZ_LOG(7, "POLLIN on Setting Request socket");
    std::string request;
    std::string reply;
    std::string statusPost;
    bool owesReply = false;
    if (!receiveOnSocket(mSettingRequestSocket, request, &owesReply)) {
        KZ_LOG(2, "Failed to read settings request from socket");
        if (owesReply)
            sendOnSocket(mSettingRequestSocket, wire::kError);
        return false;
    }
    if (request.empty()) {
        KZ_LOG(2, "Received empty setting request message");
    } else if (request == wire::kSync) {
        KZ_LOG(6, "Sync request detected on setting request socket, sending SyncAck response");
        reply = wire::kSyncAck;
    } else {
        mSettingsController->handleRequestMessage(request, statusPost, reply);
        if (reply.empty())
            KZ_LOG(2, "No reply generated for Settings request [%s]", request.c_str());
    }
    sendOnSocket(mSettingRequestSocket, reply.empty() ? std::string(wire::kError) : reply);

    // The requester hears its answer before anybody hears of the change.
    if (!statusPost.empty()) {
        std::string notification;
        mStatusController->handlePostMessage(statusPost, notification);
        publish(notification);
    }
    return false;   // the next request may be waiting already
}

void Brokerd::publish(const std::string& notification)
{
    if (notification.empty())
        return;
    mPublished = true;
    // The notify socket refuses a message while a subscriber's pipe is full.
    // The message then goes out to the others, and ZeroMQ passes over that
    // subscriber without a word until it has read much of its backlog, so
    // the episode is logged once, at its start, and counts as over only when
    // a whole pipe's worth has gone out since the last refusal.
    const wire::SendResult result = wire::sendMessageNow(mNotifySocket, notification);
    if (result == wire::SendResult::Ok) {
        if (mSubscriberBehind && ++mPublishedSinceRefusal >= kPipeMessages) {
            KZ_LOG(4, "No subscriber refused for %d notifications", kPipeMessages);
            mSubscriberBehind = false;
        }
        return;
    }
    if (result != wire::SendResult::Full)
        return;   // logged by the sender
    if (!mSubscriberBehind) {
        KZ_LOG(1, "A subscriber fell %d notifications behind; it misses notifications until "
                  "it catches up",
               kPipeMessages);
        mSubscriberBehind = true;
    }
    mPublishedSinceRefusal = 0;
    setNotifyDrops(true);
    sendOnSocket(mNotifySocket, notification);
    setNotifyDrops(false);
}

void Brokerd::setNotifyDrops(bool drop)
{
    const int noDrop = drop ? 0 : 1;
    if (zmq_setsockopt(mNotifySocket, ZMQ_XPUB_NODROP, &noDrop, sizeof noDrop) != 0)
        KZ_LOG(0, "Failed to zmq_setsockopt mNotifySocket no-drop");
}

bool Brokerd::receiveOnSocket(void* socket, std::string& message, bool* owesReply)
{
    const wire::ReceiveResult result = wire::receiveMessage(socket, message, "socket");
    if (owesReply)
        *owesReply = result == wire::ReceiveResult::Rejected;
    return result == wire::ReceiveResult::Ok;
}

bool Brokerd::sendOnSocket(void* socket, const std::string& message)
{
    return wire::sendMessage(socket, message);
}

#include "BrokerRequester.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>
#include <zmq.h>

#include "MessageFraming.h"
#include "StatusProtocol.h"
#include "kz/Log.h"

KZ_LOG_MODULE()

namespace wire = pavo_status::wire;

namespace {

typedef std::chrono::steady_clock Clock;

int remainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

} // namespace

BrokerRequester::BrokerRequester(void* context, const char* endpoint)
    : mContext(context), mEndpoint(endpoint), mSocket(nullptr), mConnections(nullptr)
{
}

BrokerRequester::~BrokerRequester()
{
    close();
}

bool BrokerRequester::open()
{
    close();
    KZ_LOG(7, "Creating ZMQ sockets");
    void* socket = zmq_socket(mContext, ZMQ_REQ);
    if (!socket) {
        KZ_LOG(0, "Failed to create request socket");
        return false;
    }
    // Nothing is kept for a broker that is gone: a closed socket drops its
    // queue at once. A request goes out only on a connection that is up, so
    // one made while the broker is down waits for it instead of queueing.
    const int linger = 0;
    const int immediate = 1;
    zmq_setsockopt(socket, ZMQ_LINGER, &linger, sizeof linger);
    zmq_setsockopt(socket, ZMQ_IMMEDIATE, &immediate, sizeof immediate);
    // Watched from before the connect, so that no connection goes unseen.
    static std::atomic<unsigned> sWatches{0};
    const std::string watch = "inproc://broker-requester-" + std::to_string(++sWatches);
    if (zmq_socket_monitor(socket, watch.c_str(), ZMQ_EVENT_CONNECTED) == 0) {
        mConnections = zmq_socket(mContext, ZMQ_PAIR);
        if (mConnections) {
            zmq_setsockopt(mConnections, ZMQ_LINGER, &linger, sizeof linger);
            if (zmq_connect(mConnections, watch.c_str()) != 0) {
                zmq_close(mConnections);
                mConnections = nullptr;
            }
        }
    }
    if (!mConnections) {
        // A short connect wait then also ends where a broker is slow to greet.
        KZ_LOG(2, "No connection events for the request socket: %s", zmq_strerror(zmq_errno()));
        zmq_socket_monitor(socket, nullptr, 0);
    }
    KZ_LOG(7, "Connecting request socket");
    mSocket = socket;
    if (zmq_connect(socket, mEndpoint) != 0) {
        KZ_LOG(0, "Failed to connect requester");
        close();
        return false;
    }
    return true;
}

void BrokerRequester::close()
{
    stopWatching();
    if (mSocket) {
        zmq_close(mSocket);
        mSocket = nullptr;
    }
}

void BrokerRequester::stopWatching()
{
    if (mConnections) {
        zmq_socket_monitor(mSocket, nullptr, 0);
        zmq_close(mConnections);
        mConnections = nullptr;
    }
}

bool BrokerRequester::waitForBroker(Clock::time_point until)
{
    if (!mConnections)
        return false;
    for (;;) {
        zmq_pollitem_t item = {mConnections, 0, ZMQ_POLLIN, 0};
        const int ready = zmq_poll(&item, 1, remainingMs(until));
        if (ready < 0 && zmq_errno() == EINTR)
            continue;
        if (ready <= 0)
            return false;
        // An event is two frames: its number and value, then the address.
        zmq_msg_t frame;
        zmq_msg_init(&frame);
        const int size = zmq_msg_recv(&frame, mConnections, ZMQ_DONTWAIT);
        uint16_t event = 0;
        if (size >= static_cast<int>(sizeof event))
            memcpy(&event, zmq_msg_data(&frame), sizeof event);
        while (size >= 0 && zmq_msg_more(&frame) && zmq_msg_recv(&frame, mConnections, ZMQ_DONTWAIT) >= 0) {
        }
        zmq_msg_close(&frame);
        if (size < 0)
            return false;
        if (event == ZMQ_EVENT_CONNECTED)
            return true;
    }
}

bool BrokerRequester::request(const std::string& text, std::string& reply, int waitMs, int connectWaitMs)
{
    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline = start + std::chrono::milliseconds(waitMs < 0 ? kDefaultWaitMs : waitMs);
    const Clock::time_point connectDeadline =
        connectWaitMs < 0 ? deadline : std::min(deadline, start + std::chrono::milliseconds(connectWaitMs));
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        if (!mSocket && !open())
            return false;

        // The send waits for a connection, at most for what is left of the
        // wait: of the connect wait, unless a broker has taken the
        // connection by its end. A broker took the first attempt's
        // connection, so a later attempt's new one gets the whole wait.
        const bool taken = attempt > 1 || connectDeadline >= deadline || waitForBroker(connectDeadline);
        const int sendWait = remainingMs(taken ? deadline : connectDeadline);
        // Only the first request of a socket asks: the events of the
        // reconnections that follow are not kept.
        stopWatching();
        zmq_setsockopt(mSocket, ZMQ_SNDTIMEO, &sendWait, sizeof sendWait);
        KZ_LOG(6, "Sending request message [%s]", text.c_str());
        if (!wire::sendMessage(mSocket, text)) {
            KZ_LOG(0, "Failed to send command [%s]", text.c_str());
            // Whatever part of it went out must not meet the next request.
            close();
            return false;
        }

        int receiveWait = remainingMs(deadline);
        if (receiveWait > kAttemptWaitMs)
            receiveWait = kAttemptWaitMs;
        if (zmq_setsockopt(mSocket, ZMQ_RCVTIMEO, &receiveWait, sizeof receiveWait) != 0)
            KZ_LOG(0, "Failed to zmq_setsockopt mNotifySocket");
        KZ_LOG(6, "Waiting for response on request socket");
        std::string answer;
        if (wire::receiveMessage(mSocket, answer, "Brokerd") == wire::ReceiveResult::Ok) {
            KZ_LOG(6, "Received from response [%s] for request [%s]", answer.c_str(), text.c_str());
            reply.swap(answer);
            return true;
        }

        KZ_LOG(2, "Failed to receive valid response from Brokerd for request [%s], retry attempt [%d]",
               text.c_str(), attempt);
        // This socket owes a reply that may never come: start afresh.
        close();
        if (remainingMs(deadline) <= kRetryPauseMs)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(kRetryPauseMs));
    }
    return false;
}

bool BrokerRequester::sync(int waitMs, int connectWaitMs)
{
    KZ_LOG(6, "Sending Sync on request socket and waiting for response");
    std::string reply;
    if (!request(wire::kSync, reply, waitMs, connectWaitMs)) {
        KZ_LOG(0, "Failed to send Sync request to Brokerd");
        return false;
    }
    if (reply.empty())
        KZ_LOG(2, "Empty response from Brokerd!");
    KZ_LOG(6, "Received response [%s] to Sync request", reply.c_str());
    if (reply != wire::kSyncAck) {
        KZ_LOG(0, "Received unexpected response [%s] to Sync request", reply.c_str());
        return false;
    }
    KZ_LOG(7, "Successfully received SyncAck from Brokerd");
    return true;
}

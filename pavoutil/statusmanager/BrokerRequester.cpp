#include "BrokerRequester.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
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
    : mContext(context), mEndpoint(endpoint), mSocket(nullptr)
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
    KZ_LOG(7, "Connecting request socket");
    if (zmq_connect(socket, mEndpoint) != 0) {
        KZ_LOG(0, "Failed to connect requester");
        zmq_close(socket);
        return false;
    }
    mSocket = socket;
    return true;
}

void BrokerRequester::close()
{
    if (mSocket) {
        zmq_close(mSocket);
        mSocket = nullptr;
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
        // wait. A broker took the first attempt's connection, so a later
        // attempt's new one gets the whole wait.
        const int sendWait = remainingMs(attempt == 1 ? connectDeadline : deadline);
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

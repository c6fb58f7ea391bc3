/*
 * Cuts a text into ZeroMQ frames and joins received frames back into one text. Both send calls
 * share sendFrames and differ only in whether they wait for room. On the receiving side, an
 * unusable message is read to its end by drainMessage, so that the next call starts on a message
 * boundary.
 */
#include "MessageFraming.h"

#include "StatusProtocol.h"

#include "kz/Log.h"

#include <cerrno>
#include <cstring>
#include <zmq.h>

KZ_LOG_MODULE()

namespace pavo_status {
namespace wire {

namespace {

bool hasMore(void* socket)
{
    int64_t more = 0;
    size_t size = sizeof more;
    // A failed query counts as "no more", which lets the loop in drainMessage end instead of
    // spinning on a broken socket.
    if (zmq_getsockopt(socket, ZMQ_RCVMORE, &more, &size) != 0)
        return false;
    return more != 0;
}

// Reads and drops the rest of a message whose head was unusable, so that the
// socket's next read is the start of the next message.
void drainMessage(void* socket)
{
    while (hasMore(socket)) {
        zmq_msg_t frame;
        zmq_msg_init(&frame);
        const int rc = zmq_msg_recv(&frame, socket, 0);
        zmq_msg_close(&frame);
        if (rc < 0)
            return;
    }
}

} // namespace

namespace {

SendResult sendFrames(void* socket, const std::string& text, int flags)
{
    if (text.empty()) {
        KZ_LOG(0, "Trying to send empty string on socket!");
        return SendResult::Failed;
    }
    const char* data = text.data();
    size_t remaining = text.size();
    bool first = true;
    while (remaining > 0) {
        // With <=, a text of exactly 1024 bytes goes out as 512 + 512 and no empty frame follows,
        // which receiveMessage would reject; 1100 bytes give 512 + 512 + 76.
        const bool last = remaining <= kFrameSize;
        const size_t length = last ? remaining : kFrameSize;
        const int sent = zmq_send(socket, data, length, flags | (last ? 0 : ZMQ_SNDMORE));
        // Full promises that nothing was sent, so it is possible only on the first frame; the same
        // error later is a failure.
        if (sent < 0 && first && errno == EAGAIN && (flags & ZMQ_DONTWAIT))
            return SendResult::Full;
        if (sent < 0 || static_cast<size_t>(sent) != length) {
            KZ_LOG(0, "zmq_send error[%u] errno[%d]", static_cast<unsigned>(sent), errno);
            return SendResult::Failed;
        }
        first = false;
        data += length;
        remaining -= length;
    }
    return SendResult::Ok;
}

} // namespace

bool sendMessage(void* socket, const std::string& text)
{
    return sendFrames(socket, text, 0) == SendResult::Ok;
}

SendResult sendMessageNow(void* socket, const std::string& text)
{
    return sendFrames(socket, text, ZMQ_DONTWAIT);
}

ReceiveResult receiveMessage(void* socket, std::string& text, const char* peer, int flags)
{
    std::string message;
    bool first = true;
    for (;;) {
        // Frames are taken whole: a peer that sends frames longer than 512
        // bytes loses nothing, and no frame is copied twice.
        zmq_msg_t frame;
        zmq_msg_init(&frame);
        const int received = zmq_msg_recv(&frame, socket, first ? flags : 0);
        if (received < 0) {
            // Saved at once, because zmq_msg_close and the logging may change errno before it is
            // examined.
            const int error = errno;
            zmq_msg_close(&frame);
            if (first && error == EAGAIN && (flags & ZMQ_DONTWAIT))
                return ReceiveResult::Empty;
            if (error == EAGAIN)
                KZ_LOG(0, "Timeout waiting for response on zmq socket");
            else
                KZ_LOG(0, "Read from zmq socket failed, errno = %d (%s)", error, strerror(error));
            if (first)
                return ReceiveResult::Failed;
            drainMessage(socket);
            return ReceiveResult::Rejected;
        }
        // An empty frame spoils the message at any position, also after good frames; what was
        // gathered so far is dropped.
        if (received == 0) {
            zmq_msg_close(&frame);
            KZ_LOG(2, "Read 0 bytes from %s", peer);
            drainMessage(socket);
            return ReceiveResult::Rejected;
        }
        const char* data = static_cast<const char*>(zmq_msg_data(&frame));
        const size_t size = zmq_msg_size(&frame);
        const bool more = zmq_msg_more(&frame) != 0;
        if (first && !more) {
            // Most messages are one frame: straight into the caller's
            // string, whose buffer a caller reading in a loop reuses.
            text.assign(data, size);
            zmq_msg_close(&frame);
            break;
        }
        message.append(data, size);
        zmq_msg_close(&frame);
        first = false;
        if (!more) {
            // The caller's string is first touched here, once the last frame is in; until then the
            // parts gather in `message`, so a failure halfway leaves `text` as it was.
            text.swap(message);
            break;
        }
    }
    if (KZ_LOG_ON(7))
        KZ_LOG(7, "Received [%s]", text.c_str());
    return ReceiveResult::Ok;
}

} // namespace wire
} // namespace pavo_status

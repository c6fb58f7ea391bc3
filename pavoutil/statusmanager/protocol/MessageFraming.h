#pragma once

#include <string>

// Whole messages over a ZeroMQ socket, as every peer of the broker frames
// them: consecutive frames of 512 bytes, "more" on all but the last, the last
// carrying the remaining 1 to 512 bytes.
//
// Threads: a socket belongs to one thread; call these only on that thread.

namespace pavo_status {
namespace wire {

// Sends the text as one multi-part message. False (logged) for an empty
// text, which would be no message at all, and for a frame the transport did
// not take whole (for example after a send time-out).
bool sendMessage(void* socket, const std::string& text);

enum class SendResult {
    Ok,
    Failed,   // logged, as for sendMessage
    Full,     // the socket would have had to wait: nothing was sent (not logged)
};

// As sendMessage, but without waiting for room: for a publisher that must
// learn when a subscriber's pipe is full (ZMQ_XPUB_NODROP) instead of
// blocking on it.
SendResult sendMessageNow(void* socket, const std::string& text);

enum class ReceiveResult {
    Ok,
    Failed,     // nothing was read: the socket is as it was
    Rejected,   // a message arrived but was unusable (a zero-length frame);
                // it has been read to its end, and a reply socket owes an answer
    Empty,      // ZMQ_DONTWAIT only: no message was waiting (not logged)
};

// Reads one whole message into `text`, which stays unchanged unless the
// result is Ok. Every frame of the message is consumed, also when it is
// rejected, so the next read starts at the next message. `peer` names the
// other side in the log ("socket" in the broker, "Brokerd" in its clients).
// `flags` apply to the first frame: ZMQ_DONTWAIT drains a socket without
// polling it before every message.
ReceiveResult receiveMessage(void* socket, std::string& text, const char* peer, int flags = 0);

} // namespace wire
} // namespace pavo_status

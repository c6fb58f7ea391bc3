#pragma once

#include <memory>
#include <mutex>

#include "Channel.h"
#include "Parser.h"

namespace pavo_rui {

class Data;
class DataReader;

// A channel of data frames. Payloads are not copied: a frame's header makes
// a DataReader over the socket, the socket is taken off the selector and the
// informer's provider reads the payload straight from it.
//
// Threads: as Channel. A payload's header is read on the "RUISession"
// selector, which hands the new reader over and takes the socket off the
// selector; the informer takes the reader on its own thread (the hand-over
// names the channel, never the reader) and owns it from then on. The socket
// is the informer's to read until it says the payload has left it
// (endPayload); only then does the selector read the next header.
class DataChannel final : public Channel
{
public:
    DataChannel(Session* session, Informer* informer, uint32_t id, Tolvane::Socket* socket);

    void handleData(Tolvane::Socket* socket) override;
    // Watched for the peer's hang-up alone, the socket holds a payload that
    // waits for its command and that nobody reads: the channel ends at once.
    bool handleClose(Tolvane::Socket* socket) override;
    // Connects and queues the data Hello (token 0, our id as its payload);
    // 0, or -1.
    int32_t connect(uint32_t timeoutSeconds, RvuSpecVersion version) override;
    // 0 once the data frame is queued; -1 when it is not: no room, or the
    // channel is closed (queue() says which).
    int32_t send(RUIMessageType* message) override;
    DataRoom queue(Data* data);
    // Room for the next frame, taken before it is made: a frame send()
    // would refuse is never built. kTaken with `bytes`: `most`, or as many
    // as there are but at least `least` (Session::reserveData), 0 for an
    // empty frame; kFull when there is not that much; kClosed when the
    // channel is removed or closed as stalled (no room taken, and no frame
    // is to be made). send() uses the room; unreserve() gives it back when
    // no frame comes (after a send it does nothing).
    DataRoom reserve(uint32_t most, uint32_t least, uint32_t& bytes);
    void unreserve();
    ChannelType getType() const override { return kData_ChannelType; }

    // The informer's thread: the payload whose header came, handed over to
    // the caller; null when none is waiting to be taken.
    std::unique_ptr<DataReader> takeArrived();
    // The informer's thread: the payload's last byte has been read from the
    // socket, so the next header is the channel's to read.
    void endPayload();
    // Whether the socket is inside a payload (its header read, its bytes
    // not all out of the socket), and that payload's token (-1: none). Any
    // thread.
    bool inPayload() const;
    long long getPayloadToken() const;

private:
    ~DataChannel() override;   // deletes a payload never taken

    // Collects the header line from what the socket holds now, never waiting
    // for more: true once it is whole (and its reader waits to be taken), false while
    // more is to come or when the channel was closed over it.
    bool readHeader(Tolvane::Socket* socket);
    void refuseHeader(const char* why);

    mutable std::mutex mPayloadLock;
    std::unique_ptr<DataReader> mArrived;   // guarded: made here, not yet taken
    long long mPayloadToken;                // guarded: -1 between payloads
    // The header line collected so far (the socket selector only).
    char mHeader[Parser::kDataHeaderArea];
    int mHeaderBytes;
    int mHeaderLength;     // from its first four bytes; 0 until they came
};

} // namespace pavo_rui

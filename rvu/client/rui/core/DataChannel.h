#pragma once

#include <atomic>

#include "Channel.h"
#include "Parser.h"

namespace pavo_rui {

class Data;
class DataReader;

// A channel of data frames. Payloads are not copied: a frame's header makes
// a DataReader over the socket, the socket is taken off the selector and the
// informer's provider reads the payload straight from it.
//
// Threads: as Channel. The current payload is made on the "RUISession"
// selector while the socket is attached, and read and cleared on the
// informer's thread while it is detached: never both at once.
class DataChannel final : public Channel
{
public:
    DataChannel(Session* session, Informer* informer, uint32_t id, Tolvane::Socket* socket);

    void handleData(Tolvane::Socket* socket) override;
    // While the current payload waits for its command nobody reads it: the
    // peer's hang-up ends the channel at once.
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

    DataReader* getCurrentPayload() const { return mReader; }
    // The informer is done with the payload (and deletes it), or has it all
    // in memory and keeps it.
    void clearCurrentPayload() { mReader = nullptr; }
    // Set by the informer while the current payload waits unread for its
    // command (any thread).
    void setPayloadWaits(bool waits) { mPayloadWaits = waits; }

private:
    ~DataChannel() override;   // deletes a payload still current

    // Collects the header line from what the socket holds now, never waiting
    // for more: true once it is whole (and the payload current), false while
    // more is to come or when the channel was closed over it.
    bool readHeader(Tolvane::Socket* socket);
    void refuseHeader(const char* why);

    DataReader* mReader;   // owned while current
    std::atomic<bool> mPayloadWaits;
    // The header line collected so far (the socket selector only).
    char mHeader[Parser::kDataHeaderArea];
    int mHeaderBytes;
    int mHeaderLength;     // from its first four bytes; 0 until they came
};

} // namespace pavo_rui

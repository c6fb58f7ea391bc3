#include "DataChannel.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "Data.h"
#include "DataReader.h"
#include "Informer.h"
#include "Parser.h"
#include "Session.h"
#include "kz/Log.h"
#include "kz/Socket.h"

KZ_LOG_MODULE()

namespace pavo_rui {

DataChannel::DataChannel(Session* session, Informer* informer, uint32_t id, Tolvane::Socket* socket)
    : Channel(session, informer, id, socket),
      mPayloadToken(-1),
      mHeader(),
      mHeaderBytes(0),
      mHeaderLength(0)
{
}

DataChannel::~DataChannel() = default;

std::unique_ptr<DataReader> DataChannel::takeArrived()
{
    std::lock_guard<std::mutex> lock(mPayloadLock);
    return std::move(mArrived);
}

void DataChannel::endPayload()
{
    std::lock_guard<std::mutex> lock(mPayloadLock);
    mPayloadToken = -1;
}

bool DataChannel::inPayload() const
{
    std::lock_guard<std::mutex> lock(mPayloadLock);
    return mPayloadToken >= 0;
}

long long DataChannel::getPayloadToken() const
{
    std::lock_guard<std::mutex> lock(mPayloadLock);
    return mPayloadToken;
}

void DataChannel::handleData(Tolvane::Socket* socket)
{
    Tolvane::SmartPtr<DataChannel> self(this);   // a bad header destroys us here
    if (!inPayload() && !readHeader(socket))
        return;
    // Off the selector while the informer has the payload: unread bytes
    // would otherwise wake it again and again.
    detachSelector();
    mInformer->dispatchData(this);
}

bool DataChannel::handleClose(Tolvane::Socket* socket)
{
    // The selector sets how the socket is watched; the health check, which
    // also calls here, takes the common way.
    if (!mSession->getSocketSelector()->isThreadCurrent() || !socket->isHangUpOnly())
        return Channel::handleClose(socket);
    // Its unread bytes are nobody's to read now: the place is freed at once
    // and the frame's command, when it runs, finds no channel.
    KZ_LOG(2, "data channel %u closed by the server while its frame waited for its command", mId);
    Tolvane::SmartPtr<DataChannel> self(this);
    mSession->destroyChannel(this);
    return true;
}

void DataChannel::refuseHeader(const char* why)
{
    KZ_LOG(2, "%s on channel %u, channel closed", why, mId);
    mSession->destroyChannel(this);
}

bool DataChannel::readHeader(Tolvane::Socket* socket)
{
    // The selector thread serves every channel: a header that comes a byte
    // at a time is collected over several calls rather than waited for.
    const int want = (mHeaderLength > 0 ? mHeaderLength : 4) - mHeaderBytes;
    const int available = socket->getBytesAvailable();
    // Readable with nothing to read: the read finds the end of the stream.
    const int n = socket->read(mHeader + mHeaderBytes, available > 0 ? std::min(available, want) : 1);
    if (n <= 0) {
        refuseHeader(mHeaderLength > 0 ? "could not read frame" : "could not read frame size");
        return false;
    }
    mHeaderBytes += n;
    if (mHeaderLength == 0) {
        if (mHeaderBytes < 4)
            return false;
        mHeaderLength = Parser::readDataHeaderLength(mHeader);
        if (mHeaderLength < 0) {
            KZ_LOG(2, "could not parse frame size \"%.4s\"", mHeader);
            refuseHeader("could not parse frame size");
            return false;
        }
    }
    if (mHeaderBytes < mHeaderLength)
        return false;
    const DataFrame frame = Parser::parseDataFrame(reinterpret_cast<const uint8_t*>(mHeader));
    memset(mHeader, 0, sizeof(mHeader));
    mHeaderBytes = 0;
    mHeaderLength = 0;
    if (frame.name.empty()) {
        refuseHeader("data frame could not be parsed");
        return false;
    }
    std::lock_guard<std::mutex> lock(mPayloadLock);
    mArrived.reset(new DataReader(frame, socket));
    mPayloadToken = frame.token;
    return true;
}

int32_t DataChannel::connect(uint32_t timeoutSeconds, RvuSpecVersion)
{
    const Tolvane::Socket::Address& remote = mSession->getRemoteAddress();
    if (mSocket->connect(remote, static_cast<int>(timeoutSeconds)) < 0) {
        KZ_LOG(2, "could not connect data channel %u to %s:%u", mId, remote.toString().c_str(), remote.getPort());
        return -1;
    }
    const std::string id = std::to_string(mId);
    Tolvane::SmartPtr<Data> hello = new Data("Hello", static_cast<uint32_t>(id.size()), 0);
    id.copy(reinterpret_cast<char*>(hello->getPayload()), id.size());
    mSession->dispatchSend(mSocket, hello, this);
    return 0;
}

int32_t DataChannel::send(RUIMessageType* message)
{
    Data* data = dynamic_cast<Data*>(message);
    if (!data) {
        KZ_LOG(2, "can't send this type of data using this channel: %u", mId);
        return -1;
    }
    return queue(data) == DataRoom::kTaken ? 0 : -1;
}

DataRoom DataChannel::queue(Data* data)
{
    const DataRoom queued = mSession->dispatchSendWithinShare(this, data);
    if (queued == DataRoom::kFull)
        KZ_LOG(2, "channel %u: %zu bytes of its data frames and %zu of all wait to be written, %s of %u bytes "
                  "refused",
               mId, mSession->getUnsentBytes(this), mSession->getQueuedDataBytes(), data->getName().c_str(),
               data->getCapacity());
    else if (queued == DataRoom::kClosed)
        KZ_LOG(2, "data channel %u is closed: %s of %u bytes dropped", mId, data->getName().c_str(),
               data->getCapacity());
    return queued;
}

DataRoom DataChannel::reserve(uint32_t most, uint32_t least, uint32_t& bytes)
{
    size_t room = 0;
    const DataRoom reserved = mSession->reserveData(this, most, least, room);
    bytes = static_cast<uint32_t>(room);
    if (reserved == DataRoom::kFull)
        KZ_LOG(2, "channel %u: %zu bytes of its data frames and %zu of all wait to be written, no room for a frame of "
                  "%u bytes",
               mId, mSession->getUnsentBytes(this), mSession->getQueuedDataBytes(), least);
    return reserved;
}

void DataChannel::unreserve()
{
    mSession->releaseData(this);
}

} // namespace pavo_rui

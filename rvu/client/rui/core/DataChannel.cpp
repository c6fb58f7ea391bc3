#include "DataChannel.h"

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
    : Channel(session, informer, id, socket), mReader(nullptr)
{
}

DataChannel::~DataChannel()
{
    delete mReader;
}

void DataChannel::handleData(Tolvane::Socket* socket)
{
    Tolvane::SmartPtr<DataChannel> self(this);   // a bad header destroys us here
    if (!mReader) {
        char area[Parser::kDataHeaderArea] = {};
        if (socket->readAll(area, 4) != 4) {
            KZ_LOG(2, "could not read frame size on channel %u, channel closed", mId);
            mSession->destroyChannel(this);
            return;
        }
        const int headerLength = Parser::readDataHeaderLength(area);
        if (headerLength < 0) {
            KZ_LOG(2, "could not parse frame size \"%.4s\" on channel %u, channel closed", area, mId);
            mSession->destroyChannel(this);
            return;
        }
        if (socket->readAll(area + 4, headerLength - 4) != headerLength - 4) {
            KZ_LOG(2, "could not read frame of %d header bytes on channel %u, channel closed", headerLength, mId);
            mSession->destroyChannel(this);
            return;
        }
        const DataFrame frame = Parser::parseDataFrame(reinterpret_cast<const uint8_t*>(area));
        if (frame.name.empty()) {
            KZ_LOG(2, "data frame could not be parsed on channel %u, channel closed", mId);
            mSession->destroyChannel(this);
            return;
        }
        mReader = new DataReader(frame, socket, this);
    }
    // Off the selector while the informer has the payload: unread bytes
    // would otherwise wake it again and again.
    detachSelector();
    mInformer->dispatchData(this, mReader);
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
    mSession->dispatchSend(mSocket, data, this);
    return 0;
}

} // namespace pavo_rui

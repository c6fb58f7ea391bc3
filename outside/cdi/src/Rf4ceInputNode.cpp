#include "cdisim/Rf4ceInputNode.h"

#include "cdi/cdi_rf4ce.h"
#include "cdisim/RequestInfo.h"
#include "cdisim/Simulator.h"

#include <cerrno>

namespace cdisim {

namespace {

std::string configure(const void* argument)
{
    if (!argument)
        return "null";
    const auto* c = static_cast<const RF4CEZrcConfigure_cdi*>(argument);
    return "{mode=" + std::to_string(c->mode) + ", reserved=" + std::to_string(c->reserved) + "}";
}

const RequestTable kRequests{
    {RF4CE_ZRC_CONFIGURE, "RF4CE_ZRC_CONFIGURE", &configure, nullptr},
};

const NodeRegistration kNodes{
    {CDI_NODE_RF4CE_ZRCINPUT, [] { return std::make_shared<Rf4ceInputNode>(); }},
};

} // namespace

bool Rf4ceInputNode::injectKey(uint16_t pairingRef, uint16_t code, uint16_t kind)
{
    auto guard = lock();
    if (mBytes.size() + kRecordSize > kBufferRecords * kRecordSize)
        return false;
    for (uint16_t field : {pairingRef, code, kind}) {
        mBytes.push_back(static_cast<uint8_t>(field));
        mBytes.push_back(static_cast<uint8_t>(field >> 8));
    }
    showInputLocked();
    return true;
}

void Rf4ceInputNode::injectBytes(const std::vector<uint8_t>& bytes)
{
    auto guard = lock();
    for (uint8_t b : bytes) {
        if (mBytes.size() >= kBufferRecords * kRecordSize)
            break;
        mBytes.push_back(b);
    }
    showInputLocked();
}

void Rf4ceInputNode::setReadChunk(size_t bytes)
{
    auto guard = lock();
    mReadChunk = bytes;
}

void Rf4ceInputNode::endStream()
{
    auto guard = lock();
    mEnded = true;
    showInputLocked();
}

size_t Rf4ceInputNode::bufferedBytes() const
{
    auto guard = lock();
    return mBytes.size();
}

std::vector<uint32_t> Rf4ceInputNode::configuration() const
{
    auto guard = lock();
    return mConfiguration;
}

void Rf4ceInputNode::showInputLocked()
{
    const bool ready = !mBytes.empty() || mEnded;
    for (OpenFile* file : openFiles())
        file->setReadable(ready);
    wakeReaders();
}

int Rf4ceInputNode::open(OpenFile& file)
{
    file.setReadable(!mBytes.empty() || mEnded);
    return 0;
}

int Rf4ceInputNode::ioctl(OpenFile&, uint32_t request, void* argument)
{
    if (request != RF4CE_ZRC_CONFIGURE)
        return -ENOTTY;
    if (!argument)
        return -EFAULT;
    const auto* c = static_cast<const RF4CEZrcConfigure_cdi*>(argument);
    mConfiguration = {c->mode, c->reserved};
    return 0;
}

ssize_t Rf4ceInputNode::read(OpenFile& file, void* buffer, size_t length, std::unique_lock<std::mutex>& lock)
{
    while (mBytes.empty()) {
        if (mEnded)
            return 0;
        if (file.nonBlocking())
            return -EAGAIN;
        waitForData(lock);
        if (file.closed())
            return -EBADF;
    }
    size_t count = length < mBytes.size() ? length : mBytes.size();
    if (mReadChunk != 0 && count > mReadChunk)
        count = mReadChunk;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    for (size_t i = 0; i < count; ++i) {
        out[i] = mBytes.front();
        mBytes.pop_front();
    }
    showInputLocked();
    return static_cast<ssize_t>(count);
}

} // namespace cdisim

/*
 * Keeps a bounded byte queue that injected bytes and whole records fill and that reads drain.
 * Changes end in showInputLocked, which updates the open files' readable state and wakes waiting
 * readers; popRecordLocked leaves that call to its caller. An ended stream still gives out its
 * queued bytes before reads return 0.
 */
#include "cdisim/InputQueueNode.h"

#include <cerrno>

namespace cdisim {

InputQueueNode::InputQueueNode(size_t capacityBytes) : mCapacity(capacityBytes) {}

void InputQueueNode::injectBytes(const std::vector<uint8_t>& bytes)
{
    auto guard = lock();
    for (uint8_t b : bytes) {
        if (mBytes.size() >= mCapacity)
            break;
        mBytes.push_back(b);
    }
    showInputLocked();
}

void InputQueueNode::setReadChunk(size_t bytes)
{
    auto guard = lock();
    mReadChunk = bytes;
}

void InputQueueNode::endStream()
{
    auto guard = lock();
    mEnded = true;
    showInputLocked();
}

size_t InputQueueNode::bufferedBytes() const
{
    auto guard = lock();
    return mBytes.size();
}

// A record goes in whole or not at all, unlike injectBytes, which keeps the front part that fits.
bool InputQueueNode::pushRecordLocked(const uint8_t* record, size_t size)
{
    if (mBytes.size() + size > mCapacity)
        return false;
    mBytes.insert(mBytes.end(), record, record + size);
    showInputLocked();
    return true;
}

bool InputQueueNode::popRecordLocked(uint8_t* record, size_t size)
{
    if (mBytes.size() < size)
        return false;
    for (size_t i = 0; i < size; ++i) {
        record[i] = mBytes.front();
        mBytes.pop_front();
    }
    return true;
}

void InputQueueNode::showInputLocked()
{
    const bool ready = readyLocked();
    for (OpenFile* file : openFiles())
        file->setReadable(ready);
    wakeReaders();
}

int InputQueueNode::open(OpenFile& file)
{
    file.setReadable(readyLocked());
    return 0;
}

ssize_t InputQueueNode::read(OpenFile& file, void* buffer, size_t length, std::unique_lock<std::mutex>& lock)
{
    // Checked again after each wake-up, since another reader may have emptied the queue first.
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
    // A chunk of 0 sets no limit. With 12 bytes queued, a length of 8 and a chunk of 3, the read
    // returns 3.
    if (mReadChunk != 0 && count > mReadChunk)
        count = mReadChunk;
    popRecordLocked(static_cast<uint8_t*>(buffer), count);
    showInputLocked();
    return static_cast<ssize_t>(count);
}

} // namespace cdisim

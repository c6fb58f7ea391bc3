#pragma once

#include "cdisim/NodeModel.h"

#include <deque>
#include <vector>

namespace cdisim {

// A key node whose driver keeps what the receiver heard in one buffer of
// fixed size, handed out with read() the way the board does: records of
// the node's own layout, dropped whole when they do not fit. Readers wait
// for data, or get 0 once a test ended the stream; POLLIN follows the
// buffer.
class InputQueueNode : public NodeModel
{
public:
    // --- control (each takes the simulator's lock)
    void injectBytes(const std::vector<uint8_t>& bytes);   // raw, for split records
    // Hands out at most this many bytes per read (0: no limit).
    void setReadChunk(size_t bytes);
    // Reads return 0 once the buffer is empty.
    void endStream();
    size_t bufferedBytes() const;

    // --- driver hooks
    int open(OpenFile& file) override;
    ssize_t read(OpenFile& file, void* buffer, size_t length,
                 std::unique_lock<std::mutex>& lock) override;

protected:
    explicit InputQueueNode(size_t capacityBytes);

    // With the lock held: queues a whole record, or nothing when it does not
    // fit; takes the oldest record out, or nothing when less is buffered.
    bool pushRecordLocked(const uint8_t* record, size_t size);
    bool popRecordLocked(uint8_t* record, size_t size);
    // Brings POLLIN of every open in line with the buffer and wakes readers;
    // after records were taken out.
    void showInputLocked();

private:
    bool readyLocked() const { return !mBytes.empty() || mEnded; }

    const size_t mCapacity;
    std::deque<uint8_t> mBytes;
    size_t mReadChunk = 0;
    bool mEnded = false;
};

} // namespace cdisim

#pragma once

#include "cdisim/NodeModel.h"

#include <deque>
#include <vector>

namespace cdisim {

// The RF4CE key node "/dev/vaz/rf4ce/zrcinput": the paired remotes' keys as
// 6-byte records (pairing reference, key code, event kind), read with
// read(). The buffer holds 32 records and drops what does not fit.
class Rf4ceInputNode : public NodeModel
{
public:
    static constexpr size_t kRecordSize = 6;
    static constexpr size_t kBufferRecords = 32;

    // --- control (each takes the simulator's lock)
    // Queues one key; kind 2 pressed, 1 released (other kinds as given).
    bool injectKey(uint16_t pairingRef, uint16_t code, uint16_t kind);
    void injectBytes(const std::vector<uint8_t>& bytes);   // raw, for split records
    // Hands out at most this many bytes per read (0: no limit).
    void setReadChunk(size_t bytes);
    // Reads return 0 once the buffer is empty.
    void endStream();
    size_t bufferedBytes() const;
    // The two configuration words, empty until configured.
    std::vector<uint32_t> configuration() const;

    // --- driver hooks
    int open(OpenFile& file) override;
    int ioctl(OpenFile& file, uint32_t request, void* argument) override;
    ssize_t read(OpenFile& file, void* buffer, size_t length,
                 std::unique_lock<std::mutex>& lock) override;

private:
    void showInputLocked();

    std::deque<uint8_t> mBytes;
    size_t mReadChunk = 0;
    bool mEnded = false;
    std::vector<uint32_t> mConfiguration;
};

} // namespace cdisim

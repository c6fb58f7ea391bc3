#pragma once

#include "cdisim/InputQueueNode.h"

#include <vector>

namespace cdisim {

// The RF4CE key node "/dev/vaz/rf4ce/zrcinput": the paired remotes' keys as
// 6-byte records (pairing reference, key code, event kind), read with
// read(). The buffer holds 32 records and drops what does not fit. Like
// the driver, a read never waits: it hands out the whole records that fit,
// and 0 when none is queued, which is how a reader knows it has them all.
class Rf4ceInputNode : public InputQueueNode
{
public:
    static constexpr size_t kRecordSize = 6;
    static constexpr size_t kBufferRecords = 32;

    Rf4ceInputNode();

    // --- control (each takes the simulator's lock)
    // Queues one key; kind 2 pressed, 1 released (other kinds as given).
    bool injectKey(uint16_t pairingRef, uint16_t code, uint16_t kind);
    // The two configuration words, empty until configured.
    std::vector<uint32_t> configuration() const;

    // --- driver hooks
    int ioctl(OpenFile& file, uint32_t request, void* argument) override;
    ssize_t read(OpenFile& file, void* buffer, size_t length, std::unique_lock<std::mutex>& lock) override;

private:
    std::vector<uint32_t> mConfiguration;
};

} // namespace cdisim

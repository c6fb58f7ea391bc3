#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace uapisim {

// What the stand-in library was handed in one UAPIDeMultiplexer call, copied
// during the call.
struct ReceivedPacket {
    uint8_t remoteIndex = 0;
    uint16_t length = 0;
    uint8_t header[4] = {};
    bool reservedClear = false;      // every reserved byte was 0
    std::vector<uint8_t> payload;    // length bytes (none when the address was null)
};

// The packets received so far, oldest first; the last kLimit are kept.
// Threads: any.
class UapiRecorder
{
public:
    static constexpr size_t kLimit = 1000;

    static std::vector<ReceivedPacket> received();
    static void clear();
    // Waits until at least count packets have come; false when the time ran out.
    static bool waitForCount(size_t count, unsigned timeoutMs);
};

} // namespace uapisim

#pragma once

#include <cstdint>
#include <string>

namespace pavo_streaming {

// Normal play time as the DLNA time-seek header and the RVU frame map write
// it, to milliseconds and back, and the 5-byte PTS field of a PES header.
// Times are unsigned 32-bit milliseconds; a PTS is a 33-bit count of 90 kHz
// ticks carried in 64 bits.
//
// Threads: no state; any thread.
class NptTime
{
public:
    // "[npt=]h:m[:s[.f]]", "[npt=]s.f" or "[npt=]s"; the digits after the
    // point are a decimal fraction of a second, only the first three count.
    // False (logged, ms untouched) when the text does not fit its form.
    static bool getMilliseconds(const std::string& text, uint32_t& ms);
    // "[npt=]start-[end][/duration]" or "start-/*". The number of parts read
    // (2 for an ordinary range, 1 for an open one), 0 when the start or a
    // given end is not a time. Start and end become 0 first; the duration is
    // never read.
    static int getTimeRange(const std::string& text, uint32_t& startMs, uint32_t& endMs);
    // "hh:mm:ss.mmm"; the hours are not limited to two digits.
    static void getTimeString(const uint32_t& ms, std::string& text);

    // Five bytes at `position` (byte indexes wrap at 256), which advances by 5.
    static uint64_t readPts(const uint8_t* buffer, uint8_t& position);
    // The same five bytes with `prefix` in the high four bits of the first
    // and the three marker bits set.
    static void writePts(uint8_t* buffer, uint8_t prefix, uint64_t pts, uint8_t& position);
};

} // namespace pavo_streaming

/*
 * Converts play times between text and 32-bit milliseconds, and packs or unpacks the 33-bit
 * timestamp of a PES header. getTimeRange splits a range at its dashes and leaves each time to
 * getMilliseconds, which picks one of three forms by the punctuation it finds. Nothing is kept
 * between calls.
 */
#include "NptTime.h"

#include "pavocommon/StrTokens.h"

#include "kz/Log.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

KZ_LOG_MODULE()

namespace pavo_streaming {

namespace {

// Milliseconds of the digits after the point: one digit counts hundreds, two
// tens, three units; further digits are below the millisecond.
uint32_t fractionMs(const char* digits)
{
    // The weight falls 100, 10, 1, so "5" gives 500, "05" gives 50 and "1239" gives 123.
    uint32_t ms = 0;
    uint32_t weight = 100;
    for (int i = 0; i < 3 && digits[i] >= '0' && digits[i] <= '9'; ++i) {
        ms += static_cast<uint32_t>(digits[i] - '0') * weight;
        weight /= 10;
    }
    return ms;
}

} // namespace

bool NptTime::getMilliseconds(const std::string& text, uint32_t& ms)
{
    const size_t prefix = text.find("npt=");
    const std::string time = prefix == std::string::npos ? text : text.substr(prefix + 4);
    const char* s = time.c_str();

    // Read wide: a field or a sum past what 32 bits of milliseconds hold is
    // refused rather than wrapped into some other, plausible time.
    unsigned long long hours = 0, minutes = 0, seconds = 0, fraction = 0;
    int fractionAt = -1;
    bool fits;
    if (text.find(':') != std::string::npos) {
        // %n notes where the fraction's digits begin, because the number read for them loses its
        // leading zeros: "1:02:03.05" must add 50 ms, not 500. Two fields are enough and mean
        // hours and minutes, so "1:30" is 5400000 ms.
        const int read = sscanf(s, "%llu:%llu:%llu.%n%llu", &hours, &minutes, &seconds, &fractionAt, &fraction);
        fits = read >= 2;
        if (read < 4)
            fractionAt = -1;
    } else if (text.find('.') != std::string::npos) {
        const int read = sscanf(s, "%llu.%n%llu", &seconds, &fractionAt, &fraction);
        fits = read == 2;
    } else {
        fits = sscanf(s, "%llu", &seconds) == 1;
    }
    if (!fits) {
        KZ_LOG(1, "invalid npt time [%s]", text.c_str());
        return false;
    }
    // Each field is bounded first, so the products cannot wrap 64 bits; an oversized field becomes
    // UINT64_MAX and fails the check below.
    const unsigned long long total =
        hours > UINT32_MAX || minutes > UINT32_MAX || seconds > UINT32_MAX
            ? UINT64_MAX
            : hours * 3600000ull + minutes * 60000ull + seconds * 1000ull +
                  (fractionAt >= 0 ? fractionMs(s + fractionAt) : 0);
    if (total > UINT32_MAX) {
        KZ_LOG(1, "npt time [%s] passes %u ms", text.c_str(), UINT32_MAX);
        return false;
    }
    ms = static_cast<uint32_t>(total);
    return true;
}

int NptTime::getTimeRange(const std::string& text, uint32_t& startMs, uint32_t& endMs)
{
    startMs = 0;
    endMs = 0;
    const StrTokens parts(text, '-', false);
    if (parts.size() == 0) {
        KZ_LOG(2, "no start time for time range");
        return 0;
    }
    if (!getMilliseconds(parts[0], startMs)) {
        KZ_LOG(1, "invalid time range [%s] [%s]", text.c_str(), parts[0].c_str());
        return 0;
    }
    if (parts.size() == 1)
        return 1;
    const std::string& second = parts[1];
    if (second == "/*")
        return 2;
    // For "10-20/100" the second part is "20/100" and the end "20"; an empty end, as in "10-/100",
    // leaves endMs at 0.
    const std::string end = second.substr(0, second.find('/'));
    if (!end.empty() && !getMilliseconds(end, endMs)) {
        KZ_LOG(1, "invalid time range [%s] [%s]", text.c_str(), second.c_str());
        return 0;
    }
    return static_cast<int>(parts.size());
}

void NptTime::getTimeString(const uint32_t& ms, std::string& text)
{
    // An exact fit: the largest value, 4294967295, prints as "1193:02:47.295", 14 characters plus
    // the terminator.
    char buffer[15];
    snprintf(buffer, sizeof(buffer), "%.2d:%.2d:%.2d.%.3d", static_cast<int>(ms / 3600000u),
             static_cast<int>(ms / 60000u % 60u), static_cast<int>(ms / 1000u % 60u),
             static_cast<int>(ms % 1000u));
    text = buffer;
}

uint64_t NptTime::readPts(const uint8_t* buffer, uint8_t& position)
{
    uint8_t b[5];
    for (uint8_t i = 0; i < 5; ++i)
        b[i] = buffer[static_cast<uint8_t>(position + i)];
    position = static_cast<uint8_t>(position + 5);
    // The five bytes carry 3, 8, 7, 8 and 7 bits of the value; the shifts right by one drop the
    // marker bits.
    return (static_cast<uint64_t>((b[0] >> 1) & 0x07) << 30) | (static_cast<uint64_t>(b[1]) << 22) |
           (static_cast<uint64_t>(b[2] >> 1) << 15) | (static_cast<uint64_t>(b[3]) << 7) |
           static_cast<uint64_t>(b[4] >> 1);
}

void NptTime::writePts(uint8_t* buffer, uint8_t prefix, uint64_t pts, uint8_t& position)
{
    // With prefix 2, 90000 ticks (one second) become the hex bytes 21 00 05 BF 21, which readPts
    // turns back into 90000. Bits of pts above the 33rd are cut off.
    const uint8_t b[5] = {
        static_cast<uint8_t>((prefix << 4) | ((pts >> 29) & 0x0E) | 0x01),
        static_cast<uint8_t>(pts >> 22),
        static_cast<uint8_t>(((pts >> 14) & 0xFE) | 0x01),
        static_cast<uint8_t>(pts >> 7),
        static_cast<uint8_t>(((pts << 1) & 0xFE) | 0x01),
    };
    for (uint8_t i = 0; i < 5; ++i)
        buffer[static_cast<uint8_t>(position + i)] = b[i];
    position = static_cast<uint8_t>(position + 5);
}

} // namespace pavo_streaming

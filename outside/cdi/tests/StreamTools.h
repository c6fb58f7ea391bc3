#pragma once

// Helpers for tests that feed decoders: making streams with Debian's ffmpeg,
// reading files, taking transport packets apart the way the demux hands
// them on, adding caption user data to a stream, and comparing pictures.

#include <poll.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace streamtools {

// Runs a shell command quietly; true when it exited with 0.
inline bool run(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// The command's standard output; empty when it failed.
inline std::string output(const std::string& command)
{
    std::string text;
    FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe)
        return text;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        text.append(buffer, n);
    if (pclose(pipe) != 0)
        text.clear();
    return text;
}

inline std::vector<uint8_t> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

// Waits until the descriptor shows POLLPRI, at most waitMs.
inline bool waitForPriority(int fd, unsigned waitMs)
{
    pollfd p{fd, POLLPRI, 0};
    return poll(&p, 1, static_cast<int>(waitMs)) == 1;
}

// The payload of one transport packet of a PID, as an elementary filter
// passes it on: start is the unit-start flag.
struct TsPayload {
    std::vector<uint8_t> data;
    bool start = false;
};

inline std::vector<TsPayload> tsPayloads(const std::vector<uint8_t>& ts, unsigned pid)
{
    std::vector<TsPayload> payloads;
    for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
        const uint8_t* p = &ts[at];
        if (p[0] != 0x47 || (((p[1] & 0x1F) << 8) | p[2]) != pid || !(p[3] & 0x10))
            continue;
        size_t offset = 4;
        if (p[3] & 0x20)
            offset += 1 + p[4];
        if (offset >= 188)
            continue;
        payloads.push_back(TsPayload{std::vector<uint8_t>(p + offset, p + 188), (p[1] & 0x40) != 0});
    }
    return payloads;
}

// Puts A/53 caption user data (ATSC "GA94", type 3) after the picture
// header of every picture of an MPEG-2 video elementary stream, before its
// first slice. Picture n carries the CEA-608 pair (0x80 + n % 32, 0x80 +
// n / 32 % 32 + 1) on field 1.
inline std::vector<uint8_t> withCaptions(const std::vector<uint8_t>& es)
{
    std::vector<uint8_t> out;
    out.reserve(es.size() + es.size() / 16);
    unsigned picture = 0;
    bool inPicture = false;
    for (size_t i = 0; i < es.size(); ++i) {
        const bool startCode = i + 3 < es.size() && es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1;
        if (startCode && es[i + 3] == 0x00)
            inPicture = true;
        if (startCode && inPicture && es[i + 3] == 0x01) {
            const uint8_t d1 = static_cast<uint8_t>(0x80 + picture % 32);
            const uint8_t d2 = static_cast<uint8_t>(0x80 + picture / 32 % 32 + 1);
            const uint8_t userData[] = {0x00, 0x00, 0x01, 0xB2, 'G', 'A', '9', '4', 0x03,
                                        0x40 | 2, 0xFF,               // cc_count 2
                                        0xFC, d1, d2,                 // valid, field 1
                                        0xFA, 0x00, 0x00,             // not valid: padding
                                        0xFF};
            out.insert(out.end(), std::begin(userData), std::end(userData));
            inPicture = false;
            ++picture;
        }
        out.push_back(es[i]);
    }
    return out;
}

// Puts an A/53 caption SEI message (registered user data, "GA94", type 3)
// before the first slice of every picture of an H.264 (hevc false) or
// H.265 (hevc true) elementary stream. Picture n carries the CEA-608 pair
// (0x80 + n % 32, 0x80 + n / 32 % 32 + 1) on field 1, after two triplets
// that are not valid; the second is all zeros, so the NAL unit needs
// emulation prevention bytes.
inline std::vector<uint8_t> withSeiCaptions(const std::vector<uint8_t>& es, bool hevc)
{
    std::vector<uint8_t> out;
    out.reserve(es.size() + es.size() / 16);
    unsigned picture = 0;
    for (size_t i = 0; i < es.size(); ++i) {
        const bool startCode = i + 4 < es.size() && es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1;
        if (startCode) {
            const uint8_t header = es[i + 3];
            const unsigned type = hevc ? (header >> 1) & 0x3F : header & 0x1F;
            const bool slice = hevc ? type < 32 : (type == 1 || type == 5);
            const uint8_t first = es[i + (hevc ? 5 : 4)];   // first slice of the picture: its top bit
            if (slice && (first & 0x80)) {
                const uint8_t d1 = static_cast<uint8_t>(0x80 + picture % 32);
                const uint8_t d2 = static_cast<uint8_t>(0x80 + picture / 32 % 32 + 1);
                const uint8_t rbsp[] = {0x04, 19,                                   // registered user data
                                        0xB5, 0x00, 0x31, 'G', 'A', '9', '4', 0x03,
                                        0x40 | 3, 0xFF,                             // cc_count 3
                                        0xFA, 0x00, 0x00, 0x00, 0x00, 0x00,         // not valid
                                        0xFC, d1, d2, 0x80};
                const uint8_t sei[] = {0x00, 0x00, 0x01, 0x06};
                const uint8_t hevcSei[] = {0x00, 0x00, 0x01, 39 << 1, 0x01};
                if (hevc)
                    out.insert(out.end(), std::begin(hevcSei), std::end(hevcSei));
                else
                    out.insert(out.end(), std::begin(sei), std::end(sei));
                int zeros = 0;
                for (uint8_t b : rbsp) {
                    if (zeros >= 2 && b <= 3) {
                        out.push_back(0x03);
                        zeros = 0;
                    }
                    out.push_back(b);
                    zeros = b == 0 ? zeros + 1 : 0;
                }
                ++picture;
            }
        }
        out.push_back(es[i]);
    }
    return out;
}

// Peak signal-to-noise ratio of two pictures of equal size in dB (8-bit
// samples); 100 for equal ones, 0 for different sizes.
inline double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    if (a.size() != b.size() || a.empty())
        return 0;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double d = double(a[i]) - double(b[i]);
        sum += d * d;
    }
    if (sum == 0)
        return 100;
    return 10 * std::log10(255.0 * 255.0 / (sum / a.size()));
}

} // namespace streamtools

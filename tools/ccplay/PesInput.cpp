/*
 * Takes a transport stream file apart in one pass and gathers the PES packets of one PID, each
 * with its time in ms. The tables on PID 0 and then on the PMT's PID settle which PID that is,
 * unless the caller named it. Payloads on it go into one buffer, which the next unit start or the
 * end of the file closes. Stream packets that come before the PID is known are passed over.
 */
#include "PesInput.h"

#include <fstream>
#include <iterator>

namespace ccplay {

namespace {

constexpr size_t kPacket = 188;

// The payload of one transport packet, or false for none.
bool payloadOf(const uint8_t* p, const uint8_t*& payload, size_t& length)
{
    const uint8_t control = (p[3] >> 4) & 0x03;
    size_t at = 4;
    if (control == 0x02 || control == 0x00)
        return false;
    if (control == 0x03) {
        // The length byte is followed by that many bytes to skip: 7 puts the payload at 12, with
        // 176 bytes left. 183 leaves an empty payload that still returns true, so callers must
        // allow for length 0.
        at += 1 + size_t(p[4]);
        if (at > kPacket)
            return false;
    }
    payload = p + at;
    length = kPacket - at;
    return true;
}

// The section of a PSI payload that starts in this packet (one packet is
// enough for the PAT and PMT ccplay reads).
bool sectionOf(const uint8_t* payload, size_t length, const uint8_t*& section, size_t& sectionLength)
{
    if (length < 1 || size_t(payload[0]) + 1 > length)
        return false;
    const size_t at = 1 + size_t(payload[0]);
    if (length - at < 3)
        return false;
    section = payload + at;
    sectionLength = 3 + (size_t(section[1] & 0x0F) << 8 | section[2]);
    // The caller takes 4 CRC bytes off this length and reads up to section[11]; the minimum of 12
    // keeps both in range and the unsigned subtraction from wrapping.
    return sectionLength <= length - at && sectionLength >= 12;
}

uint64_t ptsOf(const std::vector<uint8_t>& pes, uint64_t previous)
{
    if (pes.size() < 14 || !(pes[7] & 0x80))
        return previous;
    // The 33 bits lie 3, 8, 7, 8 and 7 to a byte, with marker bits masked or shifted out. Bytes 21
    // 00 05 BF 21 (hex) give 65536 + 24448 + 16 = 90000, which is 1000 ms.
    const uint64_t pts = uint64_t(pes[9] & 0x0E) << 29 | uint64_t(pes[10]) << 22 | uint64_t(pes[11] & 0xFE) << 14 |
                         uint64_t(pes[12]) << 7 | uint64_t(pes[13]) >> 1;
    return pts / 90;
}

} // namespace

bool readTsPes(const std::string& file, int pid, std::vector<PesPacket>& packets, std::string& why)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        why = file + ": cannot be read";
        return false;
    }
    const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (data.size() < kPacket || data.size() % kPacket != 0) {
        why = file + ": not whole transport packets";
        return false;
    }
    int pmtPid = -1;
    int wanted = pid;
    int lastCounter = -1;
    std::vector<uint8_t> current;
    bool collecting = false;
    uint64_t time = 0;
    const auto finish = [&] {
        if (collecting && !current.empty()) {
            // Transport packets may carry stuffing after the PES packet.
            if (current.size() >= 6) {
                // The length field counts what follows the first 6 bytes: 100 cuts a buffer of 184
                // bytes to 106. Zero means no stated length, so everything gathered stays.
                const size_t length = size_t(current[4]) << 8 | current[5];
                if (length && current.size() > length + 6)
                    current.resize(length + 6);
            }
            time = ptsOf(current, time);
            packets.push_back(PesPacket{time, current});
        }
        current.clear();
        collecting = false;
    };
    for (size_t at = 0; at < data.size(); at += kPacket) {
        const uint8_t* p = &data[at];
        if (p[0] != 0x47) {
            why = file + ": lost the packet sync at byte " + std::to_string(at);
            return false;
        }
        const int packetPid = (p[1] & 0x1F) << 8 | p[2];
        const bool start = p[1] & 0x40;
        const uint8_t* payload = nullptr;
        size_t length = 0;
        // The continuity counter does not advance on packets without payload, so they must be
        // skipped before it is compared.
        if (!payloadOf(p, payload, length))
            continue;
        const uint8_t* section = nullptr;
        size_t sectionLength = 0;
        if (packetPid == 0 && start && pmtPid < 0 && sectionOf(payload, length, section, sectionLength)) {
            // The first programme's PMT.
            for (size_t i = 8; i + 4 <= sectionLength - 4; i += 4) {
                // Programme number 0 points to the network table, not to a PMT.
                const int program = section[i] << 8 | section[i + 1];
                if (program != 0) {
                    pmtPid = (section[i + 2] & 0x1F) << 8 | section[i + 3];
                    break;
                }
            }
            continue;
        }
        if (packetPid == pmtPid && start && wanted < 0 && sectionOf(payload, length, section, sectionLength)) {
            // The stream entries begin after the programme descriptors, whose 12-bit length sits
            // in bytes 10 and 11.
            size_t i = 12 + (size_t(section[10] & 0x0F) << 8 | section[11]);
            while (i + 5 <= sectionLength - 4) {
                const int streamPid = (section[i + 1] & 0x1F) << 8 | section[i + 2];
                if (section[i] == 0x06) {
                    wanted = streamPid;
                    break;
                }
                i += 5 + (size_t(section[i + 3] & 0x0F) << 8 | section[i + 4]);
            }
            continue;
        }
        if (packetPid != wanted || wanted < 0)
            continue;
        const int counter = p[3] & 0x0F;
        if (start) {
            finish();
            collecting = true;
        } else if (lastCounter >= 0 && counter != ((lastCounter + 1) & 0x0F)) {
            // A piece is missing: the packet it belonged to goes.
            current.clear();
            collecting = false;
        }
        lastCounter = counter;
        if (collecting)
            current.insert(current.end(), payload, payload + length);
    }
    finish();
    // A PID named by the caller does not fail here: if no packet carries it, the result is true
    // with nothing added.
    if (wanted < 0) {
        why = file + ": no private PES stream in its PMT";
        return false;
    }
    return true;
}

} // namespace ccplay

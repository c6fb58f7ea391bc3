#pragma once

// The PES packets of one PID of an MPEG transport stream, for ccplay's
// decoders of caption PIDs.

#include <cstdint>
#include <string>
#include <vector>

namespace ccplay {

// One PES packet as the demultiplexer hands it on, and when it is shown
// (its PTS in ms; the previous packet's time without one).
struct PesPacket {
    uint64_t timeMs;
    std::vector<uint8_t> bytes;
};

// 188-byte packets: the PMT named by the PAT gives the first elementary
// stream of private PES data (stream type 0x06), unless `pid` names one.
// Its packets are put together from their payload unit starts; a packet
// whose continuity counter skips is dropped. False, with the reason, when
// the file cannot be read, is no transport stream or has no such stream.
bool readTsPes(const std::string& file, int pid, std::vector<PesPacket>& packets, std::string& why);

} // namespace ccplay

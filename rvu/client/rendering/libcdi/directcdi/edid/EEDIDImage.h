#pragma once

#include <cstddef>
#include <cstdint>

namespace DirectCDI {

class EEDIDInformation;

// True when the kBlockSize bytes of one E-EDID block sum to 0 modulo 256.
bool isEEDIDBlockChecksumValid(const uint8_t* block);

// Fills `edid` from a whole E-EDID image in memory (a dump, a file handed to
// the simulated sink) the way the HDMI output reads a sink block by block:
// every block must pass its checksum, block 0 must be E-EDID 1.3 or later,
// and every extension block it announces must be there. On any failure the
// reason is logged, `edid` is left empty and the result is false. Bytes past
// the announced blocks are ignored. An extension block that is no CEA-861
// block is dropped as addExtension does; isParsed() then tells.
bool parseEEDIDImage(EEDIDInformation& edid, const uint8_t* data, size_t length);

} // namespace DirectCDI

#pragma once

#include <cstdint>

namespace pavo_rendering {

// The caption kinds the rendering handler runs, one bit each; exactly one of
// them is current at a time.
enum CcTypes : uint32_t {
    kCcTypeCC608 = 1,         // CEA-608 captions
    kCcTypeCC708 = 2,         // CEA-708 captions
    kCcTypeDVB = 4,           // DVB subtitles
    kCcTypeSBTVD = 8,         // ISDB-Tb captions
    kCcTypeSubtitle608 = 16,  // CEA-608 language subtitles
    kCcTypeSubtitle708 = 32,  // CEA-708 language subtitles
};

} // namespace pavo_rendering

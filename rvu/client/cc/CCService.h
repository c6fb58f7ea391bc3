#pragma once

#include <cstdint>

namespace pavo_cc {

// The caption service the user or the server chose, as the caption manager
// hands it to the decoders. Values 0 to 8 are services; anything else is
// refused by the decoders' setService.
enum CCService : int32_t {
    kCCServiceNone = 0,
    kCCServiceCC1 = 1,          // CEA-608 field 1, data channel 1
    kCCServiceCC2 = 2,          // CEA-608 field 1, data channel 2
    kCCServiceEnglish = 3,      // subtitle languages
    kCCServiceSpanish = 4,
    kCCServiceOther = 5,
    kCCServicePortuguese = 6,
    kCCServiceCC3 = 7,          // CEA-608 field 2, data channel 1
    kCCServiceCC4 = 8,          // CEA-608 field 2, data channel 2
};

} // namespace pavo_cc

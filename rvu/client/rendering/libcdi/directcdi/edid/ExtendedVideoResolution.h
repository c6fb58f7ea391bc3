#pragma once

#include <cstdint>

namespace pavo_rendering {

// Output formats as the HDMI output and the sink's E-EDID name them. A sink's
// supported formats are an ExtendedVideoResolutionMask: an OR of these bits.
enum ExtendedVideoResolution : uint32_t {
    kExtendedVideoResolution_480i = 0x0001,
    kExtendedVideoResolution_480p = 0x0002,
    kExtendedVideoResolution_720p = 0x0004,
    kExtendedVideoResolution_1080i = 0x0008,
    kExtendedVideoResolution_1080p = 0x0010,
    kExtendedVideoResolution_576i = 0x0020,
    kExtendedVideoResolution_576p = 0x0040,
    kExtendedVideoResolution_720p50 = 0x0080,
    kExtendedVideoResolution_1080i25 = 0x0100,
    kExtendedVideoResolution_1080p25 = 0x0200,
    kExtendedVideoResolution_2160p25_50 = 0x0400,
    kExtendedVideoResolution_2160p24_30 = 0x0800,
    kExtendedVideoResolution_2160p60 = 0x1000,
    kExtendedVideoResolution_4320p60 = 0x2000,
};

typedef uint32_t ExtendedVideoResolutionMask;

} // namespace pavo_rendering

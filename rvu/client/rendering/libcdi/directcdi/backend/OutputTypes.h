#pragma once

#include <cstdint>

// The output types the device layer shares with the rendering service's
// video, output and streaming services.

namespace pavo_rendering {

// Output resolutions, one bit each; VideoResolutionMask holds several.
enum VideoResolution : uint32_t {
    kVideoResolution_480i = 1,
    kVideoResolution_480p = 2,
    kVideoResolution_720p = 4,
    kVideoResolution_1080i = 8,
    kVideoResolution_1080p = 16,
    kVideoResolution_2160p = 32,
    kVideoResolution_4320p = 64,
};
typedef uint32_t VideoResolutionMask;

// Frame rates of the stream being shown.
enum VideoFrameRate : uint32_t {
    kVideoFrameRate_Unknown = 0,
    kVideoFrameRate_23_976 = 1,
    kVideoFrameRate_24 = 2,
    kVideoFrameRate_25 = 3,
    kVideoFrameRate_29_97 = 4,
    kVideoFrameRate_30 = 5,
    kVideoFrameRate_50 = 6,
    kVideoFrameRate_59_94 = 7,
    kVideoFrameRate_60 = 8,
};

// Composite TV standards; 0 is none.
enum AnalogStandard : uint32_t {
    kAnalogStandard_None = 0,
    kAnalogStandard_NTSC_M = 1,
    kAnalogStandard_NTSC_J = 2,
    kAnalogStandard_PAL_M = 3,
    kAnalogStandard_PAL_N = 4,
    kAnalogStandard_PAL_NC = 5,
    kAnalogStandard_PAL_BDGHI = 6,
    kAnalogStandard_SECAM = 7,
};

enum AspectRatios : uint32_t {
    kAspectRatio_1_1 = 1,
    kAspectRatio_4_3 = 2,
    kAspectRatio_16_9 = 4,
    kAspectRatio_21_9 = 8,
};

enum VideoColorimetry : uint32_t {
    kVideoColorimetry_None = 0,
    kVideoColorimetry_SMPTE_170M = 1,
    kVideoColorimetry_ITU_709 = 2,
    kVideoColorimetry_Extended = 3,
    kVideoColorimetry_BT2020 = 4,
};

// The sink's HDMI version: 10 for 1.x, 13 for 2.0.
enum HdmiVersion : uint32_t {
    kHdmiVersion_1_x = 10,
    kHdmiVersion_2_0 = 13,
};

} // namespace pavo_rendering

namespace DirectCDI {

// Stereoscopic signalling of the HDMI vendor InfoFrame.
enum e3DTVStructures : uint32_t {
    k3DTV_FramePacking = 0,
    k3DTV_SideBySide = 1,
    k3DTV_TopBottom = 2,
    k3DTV_None = 255,
};

// HDMI-CEC logical addresses; 15 is unregistered (and broadcast).
enum LogicalAddress : uint8_t {
    kLogicalAddressTV = 0,
    kLogicalAddressTuner1 = 3,
    kLogicalAddressTuner2 = 6,
    kLogicalAddressTuner3 = 7,
    kLogicalAddressTuner4 = 10,
    kLogicalAddressUnregistered = 15,
};

} // namespace DirectCDI

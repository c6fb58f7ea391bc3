#pragma once

#include "IOutputService.h"

namespace pavo_rendering {

// The output service's value sets: names for log lines and the conversions
// between the service's resolution bits and those of the HDMI and E-EDID
// layer.

// "kVideoResolution_480i" ... "kVideoResolution_ALL"; any other value is
// logged and reads "Unknown VideoResolution".
const char* videoResolutionName(uint32_t resolution);
// The names of the set resolution bits, joined by ", ".
std::string videoResolutionNames(VideoResolutionMask mask);
const char* structure3DName(uint32_t structure);   // "k3DTV_..."; "Unknown" otherwise
const char* flattenName(uint32_t flatten);         // "k3DTVFlatten_..."; "Unknown" otherwise

ExtendedVideoResolutionMask toExtendedMask(VideoResolutionMask mask);
VideoResolutionMask fromExtendedMask(ExtendedVideoResolutionMask mask);
// The one format the HDMI output is given for a resolution; 2160p depends
// on the frame rate (60 Hz or 24/30 Hz).
ExtendedVideoResolution toExtendedResolution(uint32_t resolution, uint32_t frameRate);

// Graphics plane size of a resolution; false for a value that is none.
bool planeSize(uint32_t resolution, RectSize& size);

// The resolutions to try for a request, best first; null for a value
// without a row (anything but the six single resolutions).
const VideoResolution* fallbackRow(uint32_t resolution);
constexpr size_t kFallbackRowLength = 6;

} // namespace pavo_rendering

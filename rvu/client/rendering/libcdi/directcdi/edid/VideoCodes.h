#pragma once

#include "directcdi/edid/ExtendedVideoResolution.h"

namespace DirectCDI {

// CEA-861 video identification codes and the resolution bits they stand for.
// Only the formats the box can output have a bit: any other VIC gives 0.
pavo_rendering::ExtendedVideoResolutionMask convertVICtoResolution(int vic);

// The VIC the HDMI output sends for one resolution bit; 0 when it sends none.
int convertResolutionToVIC(pavo_rendering::ExtendedVideoResolution resolution);

} // namespace DirectCDI

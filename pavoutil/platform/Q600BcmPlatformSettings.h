#pragma once

#include "platform/ChipPlatformSettings.h"

namespace Tolvane {

// The platform this software is built for: the client model Q600.
//
// On the box, Tolvane::Q600BcmPlatformSettings is the class below. A build
// for this development machine (PAVO_SIMULATED_BOX) keeps it as
// Tolvane::hardware::Q600BcmPlatformSettings and gives the name to the
// simulated box, which has the same values with every path under the box
// root (SimulatedPlatformSettings.h). Code declares its file-static
// Tolvane::Q600BcmPlatformSettings and never needs to know which it got.
#if PAVO_SIMULATED_BOX
namespace hardware {
#else
inline namespace hardware {
#endif

class Q600BcmPlatformSettings : public Bcm73649PlatformSettings
{
public:
    Q600BcmPlatformSettings();
};

} // namespace hardware
} // namespace Tolvane

#if PAVO_SIMULATED_BOX
#include "platform/SimulatedPlatformSettings.h"

namespace Tolvane {
using Q600BcmPlatformSettings = SimulatedPlatformSettings;
} // namespace Tolvane
#endif

#pragma once

#include "platform/PlatformSettings.h"

namespace Tolvane {

// The streaming player and the TV-chip editions. They read nothing at run
// time: the maker is fixed per class.

#define TOLVANE_PLATFORM_CLASS(name) \
    class name : public PlatformSettings \
    {                                    \
    public:                              \
        name();                          \
    };

TOLVANE_PLATFORM_CLASS(MStarPlatformSettings)
TOLVANE_PLATFORM_CLASS(RtkPlatformSettings)
TOLVANE_PLATFORM_CLASS(Tessaly3PlatformSettings)

// The TV maker's editions.
TOLVANE_PLATFORM_CLASS(R31NorviktvPlatformSettings)
TOLVANE_PLATFORM_CLASS(R35NorviktvPlatformSettings)
TOLVANE_PLATFORM_CLASS(R35XNorviktvPlatformSettings)
TOLVANE_PLATFORM_CLASS(V4NNorviktvPlatformSettings)
TOLVANE_PLATFORM_CLASS(V4NXNorviktvPlatformSettings)
TOLVANE_PLATFORM_CLASS(VN35NorviktvPlatformSettings)
TOLVANE_PLATFORM_CLASS(S24NorviktvPlatformSettings)
TOLVANE_PLATFORM_CLASS(S24xNorviktvPlatformSettings)
TOLVANE_PLATFORM_CLASS(S26NorviktvPlatformSettings)
TOLVANE_PLATFORM_CLASS(S26NNorviktvPlatformSettings)

#undef TOLVANE_PLATFORM_CLASS

} // namespace Tolvane

#pragma once

#include "platform/ChipPlatformSettings.h"

namespace Tolvane {

// The operator's client models other than this build's (see
// Q600BcmPlatformSettings.h). A build uses exactly one platform class; the
// others are kept so that any of them can be chosen.

#define TOLVANE_PLATFORM_CLASS(name, base) \
    class name : public base               \
    {                                      \
    public:                                \
        name();                            \
    };

TOLVANE_PLATFORM_CLASS(Q300CorrinPlatformSettings, Bcm7408PlatformSettings)
TOLVANE_PLATFORM_CLASS(Q400BrannockPlatformSettings, Bcm7408PlatformSettings)
TOLVANE_PLATFORM_CLASS(Q400CorrinPlatformSettings, Bcm7408PlatformSettings)
TOLVANE_PLATFORM_CLASS(Q400GlaPlatformSettings, Bcm7408PlatformSettings)
TOLVANE_PLATFORM_CLASS(Q410BrannockPlatformSettings, Bcm7408PlatformSettings)
TOLVANE_PLATFORM_CLASS(Q410GlaPlatformSettings, Bcm7408PlatformSettings)
TOLVANE_PLATFORM_CLASS(Q450CorrinPlatformSettings, Bcm7408PlatformSettings)
TOLVANE_PLATFORM_CLASS(Q500CorrinPlatformSettings, Ent7160PlatformSettings)
TOLVANE_PLATFORM_CLASS(Q550CorrinPlatformSettings, Ent7160PlatformSettings)
// These read the box maker from the kernel command line.
TOLVANE_PLATFORM_CLASS(Q500BcmPlatformSettings, Bcm7418PlatformSettings)
TOLVANE_PLATFORM_CLASS(Q610BcmPlatformSettings, Bcm7448PlatformSettings)
TOLVANE_PLATFORM_CLASS(Q620BcmPlatformSettings, Bcm7250PlatformSettings)
TOLVANE_PLATFORM_CLASS(Q630BcmPlatformSettings, Bcm73649PlatformSettings)
// Fixed makers on families that could read it.
TOLVANE_PLATFORM_CLASS(Q550GlaPlatformSettings, Bcm7418PlatformSettings)
TOLVANE_PLATFORM_CLASS(Q650GlaPlatformSettings, Bcm73649PlatformSettings)

#undef TOLVANE_PLATFORM_CLASS

} // namespace Tolvane

#pragma once

#include "platform/UnifiedPlatformSettings.h"

namespace Tolvane {

// The chip families. Each sets what its silicon and board layout decide; the
// model classes build on them. In all of them the MoCA interface is the
// link-local one.

class Bcm7250PlatformSettings : public UnifiedPlatformSettings
{
public:
    Bcm7250PlatformSettings();
};

class Bcm73649PlatformSettings : public UnifiedPlatformSettings
{
public:
    Bcm73649PlatformSettings();
};

class Bcm7418PlatformSettings : public UnifiedPlatformSettings
{
public:
    Bcm7418PlatformSettings();
};

class Bcm7448PlatformSettings : public UnifiedPlatformSettings
{
public:
    Bcm7448PlatformSettings();
};

// The older families have a fixed box maker per model.
class Bcm7408PlatformSettings : public PlatformSettings
{
public:
    Bcm7408PlatformSettings();
};

class Ent7160PlatformSettings : public PlatformSettings
{
public:
    Ent7160PlatformSettings();
};

} // namespace Tolvane

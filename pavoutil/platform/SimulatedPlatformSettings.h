#pragma once

#include "platform/PlatformSettings.h"

namespace Tolvane {

// The box as it is simulated on a development machine: the values of this
// build's platform (hardware::Q600BcmPlatformSettings) for the box that lives
// under the current box root (kz/BoxPath.h):
// - the storage, assets and log paths lie under the root;
// - the box maker comes from "<root>/proc/cmdline";
// - "<root>/platform.json" may override values by getter name, for example
//   {"hasWifi": true, "getLocale": 2}, so one build runs both branches of a
//   flag. The three paths cannot be overridden: they must stay in the box.
//
// The values follow the root: an object built before a test chose its root
// answers for that root as soon as it is set. The box's files are read once
// per root, on the first question; reload() makes the next question read them
// again (for a test that rewrites them).
//
// Threads: any; the getters take one short lock.
class SimulatedPlatformSettings : public PlatformSettings
{
public:
    SimulatedPlatformSettings();
    ~SimulatedPlatformSettings() override;

#define TOLVANE_SIMULATED_GETTER(type, getter, field) type getter() const override;
    TOLVANE_PLATFORM_VALUES(TOLVANE_SIMULATED_GETTER)
#undef TOLVANE_SIMULATED_GETTER

    static void reload();

    static constexpr const char* kOverridesFile = "/platform.json";   // in the box root
};

} // namespace Tolvane

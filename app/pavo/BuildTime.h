#pragma once

#include <cstdint>

namespace pavoapp {

// When this program was built, in seconds since 1970 (UTC, to the day): no
// clock that is right can be earlier.
uint32_t buildTime();

} // namespace pavoapp

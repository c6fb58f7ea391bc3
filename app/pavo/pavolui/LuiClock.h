#pragma once

#include <cstdint>

namespace pavo_localui {

// The wall clock the screens show, in seconds since 1970 UTC: the box's
// clock as the programs read it, which the local UI sets from the server.
// One function, so that a test or a tool can put the screens at any time.
int64_t luiWallClockSeconds();

// Null restores the box's clock. Set while no screen runs its clock.
void setLuiWallClock(int64_t (*reader)());

} // namespace pavo_localui

#pragma once

namespace kz_widgets {
class Container;
}

namespace pavo_localui {

// The background of an RF pairing screen. Where the platform knows the
// remote's low battery, the header and directions take the given texts and
// the battery help stays; elsewhere the help, its bottom line and the
// warning icon go. False, logged, when any of those widgets is missing.
//
// Threads: the LUI thread.
bool modifyRCSPairingBackground(kz_widgets::Container* background, const char* lowBatteryTitle,
                                const char* lowBatteryDirections);

} // namespace pavo_localui

#pragma once

#include <cstdint>

namespace pavo_boot {

// Every wait of the update client, in milliseconds, as the box runs them.
// Tests run the same sequences faster by dividing them all (scaledBy); log
// lines keep naming the nominal values, so a fast run reads like a real one.
struct UpdateTimes {
    uint32_t offerAnswerMs = 60000;          // the user's answer to an offer
    uint32_t declinedRetryMs = 3600000;      // next check after a decline
    uint32_t autonomousRecheckMs = 300000;   // next autonomous check, also when no server was found
    uint32_t discoveryRetryMs = 5000;        // the selected server was not found
    uint32_t killPauseMs = 5000;             // after the client application was stopped
    uint32_t testModeStepMs = 5000;          // test mode: each of download, validation and flash
    uint32_t failedRebootPauseMs = 10000;    // the failure text stays this long before the reboot
    uint32_t successRebootPauseMs = 3000;    // the last text stays this long before the reboot
    uint32_t ledPeriodMs = 200;              // front-panel LED step during an update
    uint32_t downloadStallMs = 30000;        // a download without any data this long fails

    // The nominal times divided by divisor (at least 1 ms each); 0 and 1
    // leave them as they are.
    static UpdateTimes scaledBy(uint32_t divisor);
};

} // namespace pavo_boot

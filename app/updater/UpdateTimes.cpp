/*
 * Shortens the client's waits for fast runs: a fresh set of defaults is divided field by field and
 * returned by value.
 */
#include "UpdateTimes.h"

#include <initializer_list>

namespace pavo_boot {

namespace {

uint32_t divided(uint32_t ms, uint32_t divisor)
{
    // Integer division rounds down, so 200 / 1000 gives 0 and becomes 1; scaledBy has already
    // turned away a zero divisor.
    const uint32_t scaled = ms / divisor;
    return scaled > 0 ? scaled : 1;
}

} // namespace

UpdateTimes UpdateTimes::scaledBy(uint32_t divisor)
{
    UpdateTimes times;
    if (divisor <= 1)
        return times;
    for (uint32_t* field : {&times.offerAnswerMs, &times.declinedRetryMs, &times.autonomousRecheckMs,
                            &times.discoveryRetryMs, &times.killPauseMs, &times.testModeStepMs,
                            &times.failedRebootPauseMs, &times.successRebootPauseMs, &times.ledPeriodMs,
                            &times.downloadStallMs})
        *field = divided(*field, divisor);
    return times;
}

} // namespace pavo_boot

// Fuzz entry for the pairing of commands with their data: the server of the
// randomized pairing test (PairingScenario.h) on a session of its own, its
// choices read from the input: which steps, which command channel names
// which data channel, tokens, sizes up to 1 MiB, data before, after or in
// part, stalls and their rests, holds, closes and clock steps. The first
// byte's low bit chooses the mode: at rest, every outcome held against the
// model of the rules; in flight, steps not waiting for the client, each
// answer held against what the server did and when by the test clock. A
// difference aborts with the failure.

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "PairingScenario.h"
#include "kz/Log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (logging_set_file(nullptr), logging_set_level("all", -1) >= 0);
    (void)quiet;
    // Enough steps for a stall, its rest and a retry; each is a session's
    // worth of work.
    if (size < 3 || size > 1024)
        return 0;
    const bool atRest = (data[0] & 1) == 0;
    rui_test::ByteChoices choices(data + 1, size - 1);
    rui_test::PairingScenario scenario(
        choices, atRest ? rui_test::PairingScenario::Mode::kAtRest : rui_test::PairingScenario::Mode::kInFlight);
    if (!scenario.start() || !scenario.run(atRest ? 12 : 24)) {
        fprintf(stderr, "pairing: %s\n", scenario.failure().c_str());
        abort();
    }
    return 0;
}

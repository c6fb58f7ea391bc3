// Fuzz entry for the pairing of commands with their data: the server of the
// randomized pairing test (PairingScenario.h) on a session of its own, its
// choices read from the input: which steps, which command channel names
// which data channel, tokens, sizes, data before or after its command, holds,
// closes and clock steps. Every outcome is held against the model of the
// rules as the test holds it; a difference aborts with the model's words.

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "PairingScenario.h"
#include "kz/Log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (logging_set_file(nullptr), logging_set_level("all", -1) >= 0);
    (void)quiet;
    // A few steps a run: each is a session's worth of work.
    if (size < 2 || size > 256)
        return 0;
    rui_test::ByteChoices choices(data, size);
    rui_test::PairingScenario scenario(choices);
    if (!scenario.start() || !scenario.run(8)) {
        fprintf(stderr, "pairing: %s\n", scenario.failure().c_str());
        abort();
    }
    return 0;
}

// Data frames meeting their commands in sessions a seed makes up: the
// server does all the protocol allows with its data channels (see
// PairingScenario.h), at rest, its outcome held against the model of the
// rules, and in flight, with what must hold whatever the timing.
// A seed at rest gives the same outcome on every run, on a loaded machine
// too. PAVO_PAIRING_SEEDS=N runs seeds 1 to N of both modes instead of the
// suite's lists.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "PairingScenario.h"

namespace {

using namespace rui_test;

struct Seed
{
    PairingScenario::Mode mode;
    unsigned seed;
};

class DataPairing : public ::testing::TestWithParam<Seed>
{
};

TEST_P(DataPairing, EveryCommandMeetsItsOwnDataAndIsAnsweredOnce)
{
    const Seed seed = GetParam();
    SeededChoices choices(seed.seed);
    PairingScenario scenario(choices, seed.mode);
    ASSERT_TRUE(scenario.start()) << scenario.failure();
    const bool atRest = seed.mode == PairingScenario::Mode::kAtRest;
    EXPECT_TRUE(scenario.run(atRest ? 20 : 28)) << "seed " << seed.seed << ", " << scenario.failure();
}

std::vector<Seed> seeds()
{
    std::vector<Seed> list;
    const unsigned atRest[] = {1, 2, 3, 4, 5, 6, 45, 195};
    const unsigned inFlight[] = {1, 2, 3, 4, 5, 6};
    if (const char* count = getenv("PAVO_PAIRING_SEEDS")) {
        for (unsigned seed = 1; seed <= unsigned(atoi(count)); ++seed) {
            list.push_back(Seed{PairingScenario::Mode::kAtRest, seed});
            list.push_back(Seed{PairingScenario::Mode::kInFlight, seed});
        }
        return list;
    }
    for (unsigned seed : atRest)
        list.push_back(Seed{PairingScenario::Mode::kAtRest, seed});
    for (unsigned seed : inFlight)
        list.push_back(Seed{PairingScenario::Mode::kInFlight, seed});
    return list;
}

INSTANTIATE_TEST_SUITE_P(Seeds, DataPairing, ::testing::ValuesIn(seeds()),
                         [](const ::testing::TestParamInfo<Seed>& seed) {
                             return std::string(seed.param.mode == PairingScenario::Mode::kAtRest ? "atRest_seed"
                                                                                                  : "inFlight_seed") +
                                    std::to_string(seed.param.seed);
                         });

} // namespace

// Data frames meeting their commands in sessions a seed makes up: the
// server does all the protocol allows with its data channels (see
// PairingScenario.h) and the outcome is held against the model of the rules.
// A seed gives the same outcome on every run, on a loaded machine too.
// PAVO_PAIRING_SEEDS=N runs seeds 1 to N instead of the suite's list.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "PairingScenario.h"

namespace {

using namespace rui_test;

class DataPairing : public ::testing::TestWithParam<unsigned>
{
};

TEST_P(DataPairing, EveryCommandMeetsItsOwnDataAndIsAnsweredOnce)
{
    SeededChoices choices(GetParam());
    PairingScenario scenario(choices);
    ASSERT_TRUE(scenario.start()) << scenario.failure();
    EXPECT_TRUE(scenario.run(24)) << "seed " << GetParam() << ", " << scenario.failure();
}

std::vector<unsigned> seeds()
{
    std::vector<unsigned> list = {1, 2, 3, 4, 5, 6, 45, 195};
    if (const char* count = getenv("PAVO_PAIRING_SEEDS")) {
        list.clear();
        for (unsigned seed = 1; seed <= unsigned(atoi(count)); ++seed)
            list.push_back(seed);
    }
    return list;
}

INSTANTIATE_TEST_SUITE_P(Seeds, DataPairing, ::testing::ValuesIn(seeds()),
                         [](const ::testing::TestParamInfo<unsigned>& seed) {
                             return "seed" + std::to_string(seed.param);
                         });

} // namespace

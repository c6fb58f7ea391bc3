// Runs the fuzz entry over its seed corpus in the ordinary test build, so the
// harness stays compiled and its checks hold on the seeds.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

TEST(QrtFuzzerSeeds, EverySeedPasses)
{
    int seeds = 0;
    for (const auto& entry : std::filesystem::directory_iterator(QRT_FUZZ_SEEDS)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        SCOPED_TRACE(entry.path().string());
        EXPECT_EQ(0, LLVMFuzzerTestOneInput(bytes.data(), bytes.size()));
        ++seeds;
    }
    EXPECT_GE(seeds, 5);
}

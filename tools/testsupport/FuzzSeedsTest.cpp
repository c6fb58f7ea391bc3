// Runs a fuzz entry over its seed corpus in the ordinary test build, so the
// harness stays compiled and its checks hold on the seeds. Compiled once for
// every entry; each entry's test binary names its suite and seed folder.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

extern const char kFuzzSeedsSuite[];
extern const char kFuzzSeedsFolder[];

namespace {

class EverySeedPasses : public testing::Test
{
public:
    void TestBody() override
    {
        int seeds = 0;
        for (const auto& entry : std::filesystem::directory_iterator(kFuzzSeedsFolder)) {
            std::ifstream in(entry.path(), std::ios::binary);
            const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                             std::istreambuf_iterator<char>());
            SCOPED_TRACE(entry.path().string());
            EXPECT_EQ(0, LLVMFuzzerTestOneInput(bytes.data(), bytes.size()));
            ++seeds;
        }
        EXPECT_GE(seeds, 5);
    }
};

const bool registered = (testing::RegisterTest(kFuzzSeedsSuite, "EverySeedPasses", nullptr, nullptr,
                                               __FILE__, __LINE__,
                                               []() -> testing::Test* { return new EverySeedPasses; }),
                         true);

} // namespace

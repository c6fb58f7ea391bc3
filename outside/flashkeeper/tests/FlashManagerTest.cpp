/*
 * Runs pavo_boot::FlashManager against a simulated box whose flash is a partition table and files
 * that FlashSim lays out. The fixture formats a fresh three-partition box before a test, and the
 * tests then look up partitions by name and write or read through the handle they get. Results are
 * compared with the partition files themselves, so a mistake in the manager's own read cannot hide
 * one in its write. FlashManager is one shared instance and FlashSim's faults belong to the
 * process, so both have to be put back between tests. Power cuts are played out in a forked child,
 * because the cut kills the process that writes.
 */
#include "flashkeeper/FlashManager.h"
#include "flashkeeper/FlashSim.h"

#include "kz/BoxPath.h"
#include "pavotest/BoxRootEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

using flashkeeper::FlashSim;
using pavo_boot::FlashManager;

namespace {

::testing::Environment* const kBox = pavo_test::addBoxRoot("flashkeeper");

// One erase block, the unit in which a write clears flash; the sizes below are built from it so
// that it is plain which blocks a write touches.
constexpr uint32_t kBlock = FlashSim::kEraseSize;

// Reads the partition's file directly, past FlashManager and any limitReads fault. A file that
// cannot be opened gives an empty vector.
std::vector<uint8_t> bytesOf(const std::string& name)
{
    std::ifstream in(FlashSim::partitionFile(Tolvane::getBoxRoot(), name), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Byte i is seed + 13 * i, modulo 256: seed 1 gives 1, 14, 27 and, at i = 20, 261 - 256 = 5. Two
// different seeds differ at every offset, so old and new content cannot be confused.
std::vector<uint8_t> pattern(size_t length, uint8_t seed)
{
    std::vector<uint8_t> bytes(length);
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<uint8_t>(seed + i * 13);
    return bytes;
}

// Checks the half-open range [from, to); an empty range counts as erased, and to must not exceed
// the vector's size.
bool allErased(const std::vector<uint8_t>& bytes, size_t from, size_t to)
{
    for (size_t i = from; i < to; ++i)
        if (bytes[i] != 0xFF)
            return false;
    return true;
}

// Records each reported percentage in the order it arrives. FlashManager holds only a pointer to
// it, so it has to be detached before it goes out of use.
class Progress final : public pavo_boot::FlashManagerCallback
{
public:
    void callback(int percent) override { seen.push_back(percent); }
    std::vector<int> seen;
};

class Flash : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Faults go first, so that one left behind cannot affect the lookups and writes of the
        // coming test.
        FlashSim::clearFaults();
        // The order of this list gives the handles: kz_boot_vars is 0, image0 is 1 and image1 is
        // 2.
        ASSERT_TRUE(FlashSim::format(Tolvane::getBoxRoot(),
                                     {{"kz_boot_vars", kBlock}, {"image0", 4 * kBlock}, {"image1", 4 * kBlock}}));
    }
    void TearDown() override
    {
        FlashSim::clearFaults();
        // A test that stops at a failed ASSERT skips its own reset, and the shared manager would
        // keep pointing at a Progress that lived on that test's stack.
        flash()->setCallback(nullptr);
    }

    static FlashManager* flash() { return FlashManager::getInstance(); }
    static int handle(const char* name) { return flash()->getMtdByName(name); }

    // Runs the writes in a child process with the power cut armed; the
    // child's end: true when the cut killed it.
    static bool cutWhileWriting(uint64_t budget, const std::vector<std::pair<const char*, std::vector<uint8_t>>>& writes)
    {
        const pid_t child = fork();
        if (child == 0) {
            // Armed in the child only, so the parent survives to inspect the files. The budget
            // runs across all the writes together, not for each one anew.
            FlashSim::cutPowerAfter(budget);
            for (auto& w : writes) {
                std::vector<uint8_t> data = w.second;
                flash()->write(flash()->getMtdByName(w.first), data.data(), static_cast<int>(data.size()), 0);
            }
            // Leaves without running the exit handlers or flushing the output buffers that the
            // child copied from the test program.
            _exit(0);
        }
        int status = 0;
        // Once the child has been collected, its writes are over and the files can be compared.
        waitpid(child, &status, 0);
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }
};

} // namespace

TEST_F(Flash, PartitionsAreFoundByNameAndHoldWhatWasWritten)
{
    EXPECT_EQ(0, handle("kz_boot_vars"));
    EXPECT_EQ(2, handle("image1"));
    for (const char* missing : {"image2", "", "image", "kz_boot_vars "})
        EXPECT_GT(0, handle(missing)) << missing;
    EXPECT_GT(0, flash()->getMtdByName(nullptr));

    // 100 bytes more than a block, so the write touches two blocks, and the second one later shows
    // what a shorter write leaves alone.
    std::vector<uint8_t> data = pattern(kBlock + 100, 1);
    EXPECT_EQ(static_cast<int>(data.size()), flash()->write(handle("image1"), data.data(), int(data.size()), 0));
    std::vector<uint8_t> back(data.size());
    EXPECT_EQ(static_cast<int>(back.size()), flash()->read(handle("image1"), back.data(), int(back.size()), 0));
    EXPECT_EQ(data, back);
    EXPECT_TRUE(allErased(bytesOf("image0"), 0, 4 * kBlock));   // the neighbour untouched

    // A shorter write erases the blocks it touches: no byte of the old
    // content survives in them.
    std::vector<uint8_t> small = pattern(10, 9);
    EXPECT_EQ(10, flash()->write(handle("image1"), small.data(), 10, 0));
    const std::vector<uint8_t> now = bytesOf("image1");
    EXPECT_TRUE(std::equal(small.begin(), small.end(), now.begin()));
    EXPECT_TRUE(allErased(now, 10, kBlock));
    EXPECT_TRUE(std::equal(data.begin() + kBlock, data.end(), now.begin() + kBlock));   // a block not touched

    // Reads stop at the partition's end.
    std::vector<uint8_t> tail(300);
    EXPECT_EQ(100, flash()->read(handle("kz_boot_vars"), tail.data(), 300, kBlock - 100));
    // A read that starts exactly at the end gives 0 bytes and is not an error.
    EXPECT_EQ(0, flash()->read(handle("kz_boot_vars"), tail.data(), 300, kBlock));
}

TEST_F(Flash, BadCallsAreRefusedAndChangeNothing)
{
    std::vector<uint8_t> big = pattern(4 * kBlock + 1, 2);
    std::vector<uint8_t> buffer(64);
    EXPECT_EQ(-1, flash()->write(handle("image0"), big.data(), int(big.size()), 0));
    // 64 bytes from 63 bytes before the end would run one byte over. Unlike a read, a write is not
    // shortened to fit but refused whole.
    EXPECT_EQ(-1, flash()->write(handle("image0"), buffer.data(), 64, 4 * kBlock - 63));
    EXPECT_EQ(-1, flash()->write(handle("image0"), buffer.data(), -1, 0));
    EXPECT_EQ(-1, flash()->write(handle("image0"), nullptr, 64, 0));
    EXPECT_EQ(-1, flash()->write(17, buffer.data(), 64, 0));
    EXPECT_EQ(-1, flash()->write(-1, buffer.data(), 64, 0));
    EXPECT_EQ(-1, flash()->read(17, buffer.data(), 64, 0));
    EXPECT_EQ(-1, flash()->read(handle("image0"), nullptr, 64, 0));
    // The refusals must come before any erase or store, or some of image0 would have changed.
    EXPECT_TRUE(allErased(bytesOf("image0"), 0, 4 * kBlock));

    // Without a table there is no partition at all.
    std::filesystem::remove(Tolvane::boxPath(FlashSim::kTableFile));
    // Handle 1 was valid a moment ago, so both calls have to go by the table as it stands now and
    // not by an earlier lookup.
    EXPECT_GT(0, handle("image0"));
    EXPECT_EQ(-1, flash()->read(1, buffer.data(), 64, 0));
}

TEST_F(Flash, ProgressRunsFromZeroToAHundredInOrder)
{
    Progress progress;
    flash()->setCallback(&progress);
    // Three blocks and five bytes touch four blocks, and at least four reports are expected. The
    // sort check allows the same percentage twice but no step back.
    std::vector<uint8_t> data = pattern(3 * kBlock + 5, 3);
    ASSERT_EQ(int(data.size()), flash()->write(handle("image0"), data.data(), int(data.size()), 0));
    ASSERT_FALSE(progress.seen.empty());
    EXPECT_EQ(0, progress.seen.front());
    EXPECT_EQ(100, progress.seen.back());
    EXPECT_TRUE(std::is_sorted(progress.seen.begin(), progress.seen.end()));
    EXPECT_GE(progress.seen.size(), 4u);

    flash()->setCallback(nullptr);
    ASSERT_EQ(int(data.size()), flash()->write(handle("image0"), data.data(), int(data.size()), 0));
    EXPECT_EQ(100, progress.seen.back());   // nothing reported once the receiver left
}

TEST_F(Flash, InjectedFaultsHidePartitionsAndShortenReadsAndWrites)
{
    FlashSim::hidePartition("image0");
    EXPECT_GT(0, handle("image0"));
    EXPECT_EQ(2, handle("image1"));

    std::vector<uint8_t> data = pattern(2 * kBlock, 4);
    FlashSim::limitWrites("image1", 1000);
    EXPECT_EQ(1000, flash()->write(handle("image1"), data.data(), int(data.size()), 0));
    const std::vector<uint8_t> stored = bytesOf("image1");
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + 1000, stored.begin()));
    EXPECT_TRUE(allErased(stored, 1000, 2 * kBlock));   // erased as asked, written only in part

    FlashSim::limitReads("image1", 36);
    std::vector<uint8_t> back(4096);
    EXPECT_EQ(36, flash()->read(handle("image1"), back.data(), 4096, 0));
    FlashSim::clearFaults();
    EXPECT_EQ(4096, flash()->read(handle("image1"), back.data(), 4096, 0));
    EXPECT_EQ(0, handle("kz_boot_vars"));
}

// A power cut kills the writer where the count runs out: inside a write the
// partition is torn (new bytes, then erased ones); at the end of one write
// the next partition is not even erased.
TEST_F(Flash, APowerCutKillsTheWriterAndLeavesThePartitionTorn)
{
    const std::vector<uint8_t> old = pattern(2 * kBlock, 5);
    const std::vector<uint8_t> first = pattern(36, 6);
    const std::vector<uint8_t> second = pattern(2 * kBlock, 7);

    // The budget is in bytes stored; firstKept and secondKept say how many new bytes of each write
    // must be found afterwards.
    struct Case { uint64_t budget; bool cut; size_t firstKept; size_t secondKept; };
    const Case cases[] = {
        {0, true, 0, 0},                        // dead before the first erase
        {20, true, 20, 0},                      // torn inside the first write
        {36, true, 36, 0},                      // first whole; dead before the second erase
        {36 + kBlock, true, 36, kBlock},        // at a block boundary inside the second
        {36 + kBlock + 7, true, 36, kBlock + 7},
        {36 + 2 * kBlock, false, 36, 2 * kBlock},   // everything stored: no cut
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.budget);
        // Each case starts from a fresh box with old content in image0, so that a block never
        // erased can be told from one erased and not yet written.
        ASSERT_TRUE(FlashSim::format(Tolvane::getBoxRoot(), {{"kz_boot_vars", kBlock}, {"image0", 4 * kBlock}}));
        std::vector<uint8_t> copy = old;
        ASSERT_EQ(int(copy.size()), flash()->write(handle("image0"), copy.data(), int(copy.size()), 0));
        EXPECT_EQ(c.cut, cutWhileWriting(c.budget, {{"kz_boot_vars", first}, {"image0", second}}));

        const std::vector<uint8_t> vars = bytesOf("kz_boot_vars");
        EXPECT_TRUE(std::equal(first.begin(), first.begin() + c.firstKept, vars.begin()));
        EXPECT_TRUE(allErased(vars, c.firstKept, kBlock));
        const std::vector<uint8_t> image = bytesOf("image0");
        // With fewer than 36 bytes stored, the second write never began. A budget of exactly 36
        // needs its own test: the first write is whole, yet the process dies as the second starts.
        if (c.firstKept < first.size() || (c.budget == 36 && c.cut)) {
            EXPECT_EQ(old, std::vector<uint8_t>(image.begin(), image.begin() + old.size()));   // never erased
        } else {
            EXPECT_TRUE(std::equal(second.begin(), second.begin() + c.secondKept, image.begin()));
            // With 36 + kBlock the second block holds no new byte, yet its old content must
            // already be gone.
            EXPECT_TRUE(allErased(image, c.secondKept, 2 * kBlock));
        }
    }
}

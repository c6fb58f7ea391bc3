// Updates cut by a power loss at every write boundary and inside every
// write, each followed by the bootloader's starts: the box must come up on a
// slot whose whole image verifies, old or new, and record the boot.

#include "FlashBox.h"

#include "ImageManager.h"

#include "flashkeeper/FlashManager.h"
#include "pavotest/BoxRootEnvironment.h"

#include <gtest/gtest.h>

#include <csignal>
#include <set>

using namespace boot_test;
using flashkeeper::FlashSim;

namespace {

::testing::Environment* const kBox = pavo_test::addBoxRoot("pavo_boot_powercut");

struct Update {
    const char* model;
    int version;
};

std::ostream& operator<<(std::ostream& out, const Update& u)
{
    return out << u.model << " V" << u.version;
}

enum class Runs { Nothing, Old, New };

const char* name(Runs r)
{
    return r == Runs::Old ? "old" : r == Runs::New ? "new" : "nothing";
}

class PowerCut : public ::testing::TestWithParam<Update>
{
protected:
    void SetUp() override
    {
        setModel(GetParam().model);
        installKey(pavo_boot::ImageManager::kProductionKeyFile, signingKey());
        mSplit = std::string(GetParam().model) != "Q500";
        mOld = validImage(GetParam().version, 10, nullptr, GetParam().model);
        mNew = validImage(GetParam().version, 20, nullptr, GetParam().model);
        for (const std::vector<uint8_t>* image : {&mOld, &mNew}) {
            std::vector<uint8_t> bytes = *image;
            std::unique_ptr<pavo_boot::Image> parsed(pavo_boot::Image::readImageFromBuffer(bytes.data(), bytes.size()));
            ASSERT_TRUE(parsed->isImageSignatureValid(signingKey()));
        }
        mOldSplit = splitOf(mOld);
        mNewSplit = splitOf(mNew);
    }

    // The box before the update: the old image in slot 0, booted and
    // confirmed, and the bootloader's first start behind it.
    void freshBox()
    {
        FlashSim::clearFaults();
        layOutFlash();
        placeImage(0, mOld, mSplit);
        // booted_image_newer 1: the new image is not older, so the last
        // write of the update really changes the block.
        putPartition("kz_boot_vars", blockBytes({1, 1, 0, 3, 31, 1}));
        std::filesystem::remove_all(root() + "/var");
        ASSERT_EQ(0, bootsimStart());
    }

    // The writes of a whole update, in order, as byte counts.
    std::vector<uint32_t> writes() const
    {
        const Split& s = mNewSplit;
        if (mSplit)
            return {36, s.firstLength, s.rootfsLength, 36};
        return {uint32_t(mNew.size()), 36};
    }

    // One start of the box's bootloader; the slot it booted, -1 on failure.
    static int bootsimStart()
    {
        int code = -1;
        const std::string out =
            pavo_test::commandOutput(std::string(BOOTSIM_PATH) + " --root " + root() + " --man-id 700 2>&1", code);
        EXPECT_EQ(0, code) << out;
        std::ifstream in(root() + "/proc/cmdline");
        std::string line;
        std::getline(in, line);
        const size_t at = line.find(" image=");
        return code == 0 && at != std::string::npos ? std::atoi(line.c_str() + at + 7) : -1;
    }

    // Whether a slot holds this image whole: its flash parts must be the
    // image's bytes at the image's offsets. The image carries the production
    // key's signature (SetUp), so such a slot does too.
    bool slotHolds(int slot, const std::vector<uint8_t>& image, const Split& s) const
    {
        const std::string n = std::to_string(slot);
        const std::vector<uint8_t> first = partitionStart("image" + n, mSplit ? s.firstLength : image.size());
        if (!mSplit)
            return first.size() >= image.size() && std::equal(image.begin(), image.end(), first.begin());
        const std::vector<uint8_t> rootfs = partitionStart("squashfs" + n, s.rootfsLength);
        const auto rootfsAt = image.begin() + s.rootfsOffset;
        return first.size() >= s.firstLength && rootfs.size() >= s.rootfsLength &&
               std::equal(image.begin(), image.begin() + s.firstLength, first.begin()) &&
               std::equal(rootfsAt, rootfsAt + s.rootfsLength, rootfs.begin());
    }

    // Runs the update in a child with the power cut armed after `budget`
    // bytes; true when the cut ended it, false when it finished.
    bool updateCutAfter(uint64_t budget)
    {
        fflush(stdout);
        const pid_t child = fork();
        if (child == 0) {
            FlashSim::cutPowerAfter(budget);
            std::unique_ptr<pavo_boot::ImageManager> images(pavo_boot::ImageManagerFactory::createImageManager());
            std::vector<uint8_t> bytes = mNew;
            _exit(images->flashImage(bytes.data(), uint32_t(bytes.size())) == pavo_boot::kFlashIOSuccess ? 0 : 1);
        }
        int status = 0;
        waitpid(child, &status, 0);
        if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            return true;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        return false;
    }

    // Bootloader starts until a slot comes up whole, at most two; the box
    // that comes up confirms its boot.
    Runs bootAfterTheCut()
    {
        for (int start = 1; start <= 2; ++start) {
            const int slot = bootsimStart();
            if (slot < 0)
                return Runs::Nothing;
            const Runs runs = slotHolds(slot, mNew, mNewSplit)   ? Runs::New
                              : slotHolds(slot, mOld, mOldSplit) ? Runs::Old
                                                                 : Runs::Nothing;
            if (runs == Runs::Nothing)
                continue;   // a torn slot never comes up to confirm itself
            inChild([] {
                std::unique_ptr<pavo_boot::ImageManager> images(pavo_boot::ImageManagerFactory::createImageManager());
                EXPECT_TRUE(images->noteSuccessfulBoot());
            });
            int code = -1;
            const std::string said = checkBlockWithPython("booted=1", code);
            EXPECT_EQ(0, code) << said;
            EXPECT_EQ(slot, bootsimStart()) << "the confirmed slot must stay";
            return runs;
        }
        return Runs::Nothing;
    }

    bool mSplit = true;
    std::vector<uint8_t> mOld;
    std::vector<uint8_t> mNew;
    Split mOldSplit{};
    Split mNewSplit{};
};

} // namespace

TEST_P(PowerCut, TheBoxComesUpOnAWholeImageWithinTwoStarts)
{
    // Every boundary between writes, and points inside each write: its first
    // byte, an erase-block boundary, its middle and its last byte.
    const std::vector<uint32_t> sizes = writes();
    std::set<uint64_t> cuts;
    uint64_t start = 0;
    for (uint32_t size : sizes) {
        cuts.insert(start);
        for (uint64_t inside : {uint64_t(1), uint64_t(FlashSim::kEraseSize), uint64_t(size / 2), uint64_t(size - 1)})
            if (inside > 0 && inside < size)
                cuts.insert(start + inside);
        start += size;
    }
    const uint64_t total = start;
    const uint64_t lastWriteStart = total - sizes.back();
    cuts.insert(total);   // nothing cut: the update completes

    for (uint64_t cut : cuts) {
        SCOPED_TRACE("power cut after " + std::to_string(cut) + " of " + std::to_string(total) + " bytes");
        freshBox();
        EXPECT_EQ(cut < total, updateCutAfter(cut));
        // The new image runs once every part is on flash and the block says
        // so; a block torn by the cut sends the box back to the old image.
        const bool whole = cut >= total || (mSplit && cut == lastWriteStart);
        const Runs runs = bootAfterTheCut();
        EXPECT_EQ(whole ? Runs::New : Runs::Old, runs) << name(runs);
    }
}

INSTANTIATE_TEST_SUITE_P(Updates, PowerCut,
                         ::testing::Values(Update{"Q600", 4}, Update{"Q600", 5}, Update{"Q500", 4}, Update{"Q500", 5}),
                         [](const ::testing::TestParamInfo<Update>& info) {
                             return std::string(info.param.model) + "V" + std::to_string(info.param.version);
                         });

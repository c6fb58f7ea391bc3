/*
 * Runs the image managers against simulated flash with two slots and checks which slot they take
 * as booted, what they write, what they refuse and what the boot block records. A test lays out
 * the partitions, puts a running image in the booted slot and then works with a manager inside
 * inChild. The partitions are then looked at from outside the manager, with sha256sum, dd, cmp and
 * Python, so a write is not confirmed by the managers' own reading. Model, kernel command line and
 * keys are files under the box's root, put in place before manager() is called.
 */
#include "FlashBox.h"

#include "ImageManager.h"
#include "NullImageManager.h"
#include "Q500BroadcomImageManager.h"
#include "Q600BroadcomImageManager.h"
#include "Q630BroadcomImageManager.h"

#include "pavotest/BoxRootEnvironment.h"
#include "pavotest/LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <typeinfo>

using namespace boot_test;
using flashkeeper::FlashSim;
using pavo_boot::ImageManager;
using pavo_boot::ImageManagerFactory;

namespace {

::testing::Environment* const kBox = pavo_test::addBoxRoot("pavo_boot");

// The boot block and both slots, a slot being an image and a squashfs partition. sha256Sums goes
// over this list, so a partition missing here could change without a test noticing.
const char* const kPartitions[] = {"kz_boot_vars", "image0", "image1", "squashfs0", "squashfs1"};

// booted, booted_image_newer, flash_cleared_word and the download: values a
// flash must overwrite or leave, told apart.
const std::vector<uint32_t> kBlock = {1, 7, 5, 3, 32, 2};

// The factory returns a raw pointer that the caller owns. It picks the class from the model at
// this moment, so setModel has to come first.
std::unique_ptr<ImageManager> manager()
{
    return std::unique_ptr<ImageManager>(ImageManagerFactory::createImageManager());
}

// Built once per process: signing a few megabytes is quick, but not free.
const std::vector<uint8_t>& image(int version, uint8_t seed, const std::string& model = "Q600")
{
    // Callers keep references to the images in here. That works because a std::map does not move
    // its elements when others are added; a vector or a rehashing container with inline values
    // would not do in its place.
    static std::map<std::string, std::vector<uint8_t>> made;
    std::vector<uint8_t>& bytes = made[model + std::to_string(version) + "/" + std::to_string(seed)];
    if (bytes.empty())
        bytes = validImage(version, seed, nullptr, model.c_str());
    // The reference is const because the image is shared. A test that wants to change one takes a
    // copy first.
    return bytes;
}

// Header fields of either version, patched in place (the signature no longer
// matches; flashing does not look at it).
void setVersions(std::vector<uint8_t>& image, uint32_t major, uint32_t minor, const char* date = nullptr)
{
    // The first word tells the version, which decides where the fields are: major and minor at 404
    // and 408 in version 4, at 220 and 224 in version 5, the date at 20 or 92.
    const bool v4 = beWord(image.data()) == 4;
    putBeWord(&image[v4 ? 404 : 220], major);
    putBeWord(&image[v4 ? 408 : 224], minor);
    if (date) {
        uint8_t* field = &image[v4 ? 20 : 92];
        // The field is cleared first so that a shorter date leaves no tail of the old one. The
        // date may have at most 64 characters, or the copy would run into the next field.
        memset(field, 0, 64);
        memcpy(field, date, strlen(date));
    }
}

// One string for all partitions: if it is equal before and after, no byte of the block or of
// either slot has changed.
std::string sha256Sums()
{
    std::string files;
    for (const char* name : kPartitions)
        files += " " + partitionFile(name);
    int code = -1;
    const std::string sums = pavo_test::commandOutput("sha256sum" + files, code);
    EXPECT_EQ(0, code);
    return sums;
}

// Truncates, since the same file name is used again for images of different lengths.
void writeFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// dd's cut of the image file, compared by cmp with the partition's start.
bool partitionHoldsCut(const std::string& imageFile, uint32_t offset, uint32_t length, const std::string& name,
                       std::string& said)
{
    // The byte flags make skip and count mean bytes although the block size is 64K. The size of
    // the cut is checked before cmp runs, so an image file that ends too early fails here. cmp
    // stops after length bytes because the partition goes on behind the data. The commands are
    // joined by &&, so any failing step gives a code other than 0, and what it printed is left in
    // said.
    const std::string cut = root() + "/cut.bin";
    int code = -1;
    said = pavo_test::commandOutput(
        "dd if=" + imageFile + " of=" + cut + " bs=64K iflag=skip_bytes,count_bytes skip=" + std::to_string(offset) +
            " count=" + std::to_string(length) + " status=none 2>&1 && test $(stat -c %s " + cut + ") -eq " +
            std::to_string(length) + " && cmp -n " + std::to_string(length) + " " + cut + " " + partitionFile(name) +
            " 2>&1",
        code);
    return code == 0;
}

// A test starts from newly laid out flash with slot 0 booted, a Q600, the production key installed
// and kBlock in the boot block. What differs from that, a test sets itself.
class ImageManagers : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FlashSim::clearFaults();
        layOutFlash();
        bootedFrom(0);
        setModel("Q600");
        installKey(ImageManager::kProductionKeyFile, signingKey());
        putPartition("kz_boot_vars", blockBytes(kBlock));
    }

    // Takes back the faults and files a test may have left. Removing a file that was not there is
    // no error, so the development key can be in the list although few tests install it.
    void TearDown() override
    {
        FlashSim::clearFaults();
        for (const char* file : {Tolvane::SimulatedPlatformSettings::kOverridesFile, ImageManager::kProductionKeyFile,
                                 ImageManager::kDevelopmentKeyFile, "/proc/cmdline"})
            std::filesystem::remove(Tolvane::boxPath(file));
        Tolvane::SimulatedPlatformSettings::reload();
    }

    // A running image in the booted slot: the new one's layout, an older
    // minor version.
    static void placeRunning(int slot, int version, const std::string& model)
    {
        // A copy, because the cached image must keep its versions. Seed 10 makes its content
        // differ from the seed 20 of the new image.
        std::vector<uint8_t> running = image(version, 10, model);
        // 3.1 or 5.1, against the 3.31 or 5.2 of a new image, so the running one counts as older.
        setVersions(running, version == 4 ? 3 : 5, 1);
        // On a Q500 the image lies in one piece in the image partition; on the other models it is
        // split between the image and squashfs partitions.
        placeImage(slot, running, model != "Q500");
    }
};

} // namespace

// Any difference in the name, be it a letter more, a trailing space or lower case, leads to the
// NullImageManager, which answers with failure and writes nothing.
TEST_F(ImageManagers, TheFactoryTakesTheModelByExactMatch)
{
    struct Case { const char* model; const std::type_info& manager; };
    const Case cases[] = {
        {"Q500", typeid(pavo_boot::Q500BroadcomImageManager)},
        {"Q610", typeid(pavo_boot::Q500BroadcomImageManager)},
        {"Q600", typeid(pavo_boot::Q600BroadcomImageManager)},
        {"Q620", typeid(pavo_boot::Q600BroadcomImageManager)},
        {"Q630", typeid(pavo_boot::Q630BroadcomImageManager)},
        {"Q600x", typeid(pavo_boot::NullImageManager)},
        {"Q600 ", typeid(pavo_boot::NullImageManager)},
        {"Q60", typeid(pavo_boot::NullImageManager)},
        {"q600", typeid(pavo_boot::NullImageManager)},
        {"", typeid(pavo_boot::NullImageManager)},
    };
    placeImage(0, image(4, 10), true);
    const std::vector<uint8_t> block = storedBlock();
    inChild([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string("[") + c.model + "]");
            setModel(c.model);
            pavo_test::LogCapture log;
            std::unique_ptr<ImageManager> images = manager();
            // typeid on a reference to a polymorphic class gives the class of the object behind
            // it, here the one the factory chose.
            const ImageManager& made = *images;
            EXPECT_EQ(c.manager, typeid(made));
            if (c.manager != typeid(pavo_boot::NullImageManager)) {
                EXPECT_EQ(0, images->getBootedImage());
                continue;
            }
            // From here on it is the null manager: no booted slot, no header, no dump, and a flash
            // that fails although image and flash are in order.
            std::vector<uint8_t> bytes = image(4, 20);
            pavo_boot::ImageHeader* header = nullptr;
            char text[64];
            int major = 0, minor = 0;
            EXPECT_EQ(-1, images->getBootedImage());
            EXPECT_FALSE(images->getBootedImageHeader(header));
            EXPECT_FALSE(images->dumpImageHeader(true, text, sizeof text));
            EXPECT_EQ(pavo_boot::kFlashIOFailed, images->flashImage(bytes.data(), uint32_t(bytes.size())));
            EXPECT_FALSE(images->getLastSuccessfulUpdateVersion(text, text, text, major, minor));
            EXPECT_TRUE(log.contains("This functionality is intentionally not implemented."));
        }
    });
    EXPECT_EQ(block, storedBlock());
    // Erased flash reads as 0xFF, so slot 1 has not been written by any of the rows.
    const std::vector<uint8_t> other = partition("image1");
    EXPECT_TRUE(std::all_of(other.begin(), other.end(), [](uint8_t b) { return b == 0xFF; }));
}

// Without a slot of its own nothing is known and nothing is written.
TEST_F(ImageManagers, TheBootedSlotIsTheKernelCommandLinesImageKey)
{
    struct Case { const char* cmdline; int slot; const char* logged; };
    const Case cases[] = {
        {"console=ttyS0,115200 image=1 kz_man_id=700\n", 1, nullptr},
        {"image=0", 0, nullptr},
        {"kz_man_id=700  image=1 quiet\n", 1, nullptr},
        {"console=ttyS0 kz_man_id=700\n", -1, "Couldn't identify booted image!"},
        {"imagex=1 kz_man_id=700\n", -1, "Couldn't identify booted image!"},
        {"image= kz_man_id=700\n", -1, "Couldn't identify booted image!"},
        {"image=2 kz_man_id=700\n", -1, "Couldn't identify booted image!"},
        {"image=-1\n", -1, "Couldn't identify booted image!"},
        {"", -1, "Couldn't read /proc/cmdline!"},
        {nullptr, -1, "Couldn't open /proc/cmdline!"},
    };
    // Both slots hold a readable image, so a missing header in a row below comes from the command
    // line and not from empty flash.
    placeImage(0, image(4, 10), true);
    placeImage(1, image(4, 10), true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cmdline ? c.cmdline : "(no file)");
        if (c.cmdline)
            writeBoxFile("/proc/cmdline", c.cmdline);
        else
            std::filesystem::remove(Tolvane::boxPath("/proc/cmdline"));
        const std::string before = sha256Sums();
        inChild([&] {
            pavo_test::LogCapture log;
            std::unique_ptr<ImageManager> images = manager();
            EXPECT_EQ(c.slot, images->getBootedImage());
            pavo_boot::ImageHeader* header = nullptr;
            EXPECT_EQ(c.slot >= 0, images->getBootedImageHeader(header));
            // The caller owns the header. It stays null where none was read, and deleting null
            // does nothing.
            delete header;
            if (c.logged) {
                EXPECT_TRUE(log.contains(c.logged));
            }
            // Leaves the lambda for the rows with a known slot. The others go on to show that
            // dumping and flashing are refused as well; the sums after inChild are compared for
            // both kinds.
            if (c.slot >= 0)
                return;
            char text[512];
            std::vector<uint8_t> bytes = image(4, 20);
            EXPECT_FALSE(images->dumpImageHeader(true, text, sizeof text));
            EXPECT_EQ(pavo_boot::kFlashIOFailed, images->flashImage(bytes.data(), uint32_t(bytes.size())));
        });
        EXPECT_EQ(before, sha256Sums());
    }
}

// The written slot, cut by dd and compared by cmp; the block read by Python.
TEST_F(ImageManagers, AnImageLandsInTheOtherSlotAndTheBlockRecordsIt)
{
    // Covers both directions, from slot 0 to 1 and back, and both ways of storing an image: split
    // on Q600 and Q630, in one piece on Q500.
    struct Case { const char* model; int version; int booted; };
    const Case cases[] = {
        {"Q600", 4, 0}, {"Q600", 4, 1}, {"Q600", 5, 0}, {"Q600", 5, 1},
        {"Q630", 5, 1}, {"Q500", 4, 0}, {"Q500", 5, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " V" + std::to_string(c.version) + " booted " + std::to_string(c.booted));
        // The flash and the block are made anew for each row, or the image written by the row
        // before could pass for this one's.
        layOutFlash();
        putPartition("kz_boot_vars", blockBytes(kBlock));
        setModel(c.model);
        bootedFrom(c.booted);
        const bool split = std::string(c.model) != "Q500";
        placeRunning(c.booted, c.version, c.model);
        const std::string n = std::to_string(c.booted);
        // Taken before the flash so that the booted slot can be compared afterwards: an update
        // must leave the image that is running as it was.
        const std::vector<uint8_t> runningImage = partition("image" + n);
        const std::vector<uint8_t> runningRootfs = partition("squashfs" + n);
        const std::vector<uint8_t>& fresh = image(c.version, 20, c.model);
        // The slot that is not booted: 0 gives 1, and 1 gives (1 + 1) % 2 = 0.
        const int target = (c.booted + 1) % 2;

        inChild([&] {
            std::unique_ptr<ImageManager> images = manager();
            // A copy, because flashImage takes a pointer to bytes it could change and the cached
            // image is const.
            std::vector<uint8_t> bytes = fresh;
            EXPECT_EQ(pavo_boot::kFlashIOSuccess, images->flashImage(bytes.data(), uint32_t(bytes.size())));
            char dump[2048];
            ASSERT_TRUE(images->dumpImageHeader(false, dump, sizeof dump));
            // Position 0 means that the dump starts with this text: the other slot's number and
            // the header version just written.
            EXPECT_EQ(0u, std::string(dump).find("image_num:" + std::to_string(target) + "\nheader_version:" +
                                                 std::to_string(c.version) + "\n"))
                << dump;
        });

        const std::string file = root() + "/fresh.img";
        writeFile(file, fresh);
        const std::string t = std::to_string(target);
        std::string said;
        if (split) {
            // The image is cut as the manager must cut it: the first part from offset 0 into the
            // image partition, the root file system from its own offset into squashfs.
            const Split s = splitOf(fresh);
            EXPECT_TRUE(partitionHoldsCut(file, 0, s.firstLength, "image" + t, said)) << said;
            EXPECT_TRUE(partitionHoldsCut(file, s.rootfsOffset, s.rootfsLength, "squashfs" + t, said)) << said;
        } else {
            EXPECT_TRUE(partitionHoldsCut(file, 0, uint32_t(fresh.size()), "image" + t, said)) << said;
        }
        EXPECT_EQ(runningImage, partition("image" + n));
        EXPECT_EQ(runningRootfs, partition("squashfs" + n));
        int code = -1;
        // The block began with booted 1, booted_image_newer 7 and flash_cleared_word 5; all three
        // must now be 0, the second because the running image is older. The download count of 2
        // must survive.
        said = checkBlockWithPython("booted=0 flash_cleared_word=0 booted_image_newer=0 last_download_count=2", code);
        EXPECT_EQ(0, code) << said;
    }
}

// booted_image_newer: the running image's header against the new one's,
// whatever the direction; downgrades are written all the same.
TEST_F(ImageManagers, BootedImageNewerFollowsTheVersions)
{
    // The steps are added to the new image's numbers to make the running image. In version 4, +1
    // and -5 give 4.26 against 3.31, so the running one is newer; -1 and +5 give 2.36, which is
    // not.
    struct Case { int majorStep; int minorStep; const char* date; uint32_t newer; };
    const Case cases[] = {
        {0, -1, nullptr, 0},
        {0, +1, nullptr, 1},
        {+1, -5, nullptr, 1},
        {-1, +5, nullptr, 0},
        {0, 0, "2000:01:01-00:00:00", 0},
        {0, 0, "2999:01:01-00:00:00", 1},
        {0, 0, nullptr, 0},   // the same header: not newer
    };
    for (int version : {4, 5}) {
        const std::vector<uint8_t>& fresh = image(version, 20);
        // These have to be the numbers that image() builds in, 3.31 and 5.2. Otherwise a step of 0
        // would no longer mean the same version and the date rows would not test the date.
        const uint32_t major = version == 4 ? 3 : 5, minor = version == 4 ? 31 : 2;
        for (const Case& c : cases) {
            SCOPED_TRACE("V" + std::to_string(version) + " " + std::to_string(c.majorStep) + "." +
                         std::to_string(c.minorStep) + " " + (c.date ? c.date : "same date"));
            layOutFlash();
            putPartition("kz_boot_vars", blockBytes(kBlock));
            std::vector<uint8_t> running = fresh;
            // For version 5 the step of -5 takes the minor number below zero, which wraps to
            // 4294967293 in 32 bits. The major number decides in that row, so the result is not
            // affected.
            setVersions(running, major + c.majorStep, minor + c.minorStep, c.date);
            placeImage(0, running, true);
            inChild([&] {
                std::vector<uint8_t> bytes = fresh;
                EXPECT_EQ(pavo_boot::kFlashIOSuccess, manager()->flashImage(bytes.data(), uint32_t(bytes.size())));
            });
            int code = -1;
            const std::string said =
                checkBlockWithPython("booted=0 booted_image_newer=" + std::to_string(c.newer), code);
            EXPECT_EQ(0, code) << said;
        }
    }
}

// An image must pass two checks, first the header for this maker and model, then the signature
// under the production key. The log line shows which of the two refused it.
TEST_F(ImageManagers, ValidationTakesAHeaderForThisBoxAndTheProductionSignatureOnly)
{
    installKey(ImageManager::kDevelopmentKeyFile, otherKey());   // a key the box knows, not for updates
    const Parts parts = validParts(30);
    std::vector<uint8_t> changedRootfs = image(4, 30);
    // Changes one bit behind the header, in the root file system. The header stays valid, so the
    // refusal can be put down to the signature.
    changedRootfs[splitOf(changedRootfs).rootfsOffset + 1000] ^= 1;
    const std::vector<uint8_t> v4 = image(4, 30);

    struct Case { const char* name; std::vector<uint8_t> bytes; bool valid; const char* logged; };
    // The two short rows fail at different points: 4096 bytes hold a complete header whose image
    // is missing, 100 bytes do not even hold the 412 of a version 4 header.
    const Case cases[] = {
        {"V4", v4, true, "Image signature is VALID for Production!"},
        {"V5", image(5, 30), true, "Image signature is VALID for Production!"},
        {"V4 signed with another key", validImage(4, 30, &otherKey()), false,
         "Image signature is INVALID for Production!"},
        {"V5 signed with another key", validImage(5, 30, &otherKey()), false,
         "Image signature is INVALID for Production!"},
        {"V4 root file system changed", changedRootfs, false, "Image signature is INVALID for Production!"},
        {"V4 for another maker", buildV4(parts, "Varnell", "Q600"), false, "Image header is invalid!"},
        {"V4 for another model", buildV4(parts, "Corrin", "Q500"), false, "Image header is invalid!"},
        {"V5 without this maker's section", buildV5({{pattern(600, 1), "Varnell"}}, parts), false,
         "Image header is invalid!"},
        {"V5 for another model", buildV5({{pattern(600, 1), "Corrin"}}, parts, "Q630"), false,
         "Image header is invalid!"},
        {"a header alone", std::vector<uint8_t>(v4.begin(), v4.begin() + 4096), false, "Could not read image!"},
        {"shorter than a header", std::vector<uint8_t>(v4.begin(), v4.begin() + 100), false,
         "Image header is invalid!"},
    };
    placeImage(0, image(4, 10), true);
    const std::string before = sha256Sums();
    inChild([&] {
        std::unique_ptr<ImageManager> images = manager();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            pavo_test::LogCapture log;
            std::vector<uint8_t> bytes = c.bytes;
            EXPECT_EQ(c.valid, images->validateImage(bytes.data(), uint32_t(bytes.size())));
            EXPECT_TRUE(log.contains(c.logged));
            EXPECT_EQ(c.bytes, bytes);   // the caller's buffer is only read
        }
        // A null image is refused even when the length given with it is not 0.
        EXPECT_FALSE(images->validateImage(nullptr, 4096));
    });
    EXPECT_EQ(before, sha256Sums());

    // Without a production key nothing verifies, and nothing crashes.
    std::filesystem::remove(Tolvane::boxPath(ImageManager::kProductionKeyFile));
    // The capture comes before the manager because the keys are imported while the manager is
    // made. The development key is still installed, so the production key is the one reported
    // missing.
    inChild([&] {
        pavo_test::LogCapture log;
        std::unique_ptr<ImageManager> images = manager();
        EXPECT_TRUE(log.contains("Could not import Production Public Key!"));
        EXPECT_FALSE(log.contains("Could not import Development Public Key!"));
        std::vector<uint8_t> bytes = v4;
        EXPECT_FALSE(images->validateImage(bytes.data(), uint32_t(bytes.size())));
        EXPECT_TRUE(log.contains("Image signature is INVALID for Production!"));
    });
}

// Each row: a fault on the way, the answer, and what the block then holds.
TEST_F(ImageManagers, AFailedFlashAnswersOneOrThreeAndTheBlockShowsHowFarItGot)
{
    // The same image serves all the rows; split gives the length of its first part for the row
    // that is one byte too short.
    const std::vector<uint8_t>& fresh = image(4, 20);
    const Split split = splitOf(fresh);
    // Untouched: the block as it was; NotBooted: marked before the first byte
    // went out, the comparison of the headers never came; Nothing: no
    // partition changed at all.
    enum After { Nothing, Untouched, NotBooted };
    struct Case {
        const char* name;
        // The model decides when the block is marked. A Q600 does it before writing the slot, so a
        // fault after that leaves NotBooted; a Q500 that fails at the same point leaves the block
        // Untouched.
        const char* model;
        std::function<void()> fault;
        // The buffer passed to flashImage is whole in any case; a length other than 0 just tells
        // the manager that less of it is there.
        uint32_t length;   // 0: the whole image
        pavo_boot::FlashIOResults result;
        const char* logged;
        After after;
    };
    const Case cases[] = {
        {"Q600 shorter than its first part", "Q600", {}, split.firstLength - 1, pavo_boot::kFlashIOBadImage,
         "Could not read image!", Nothing},
        {"Q600 no target partition", "Q600", [] { FlashSim::hidePartition("image1"); }, 0, pavo_boot::kFlashIOFailed,
         "Could not get MTD of writeable image!", Nothing},
        {"Q600 no block", "Q600", [] { FlashSim::hidePartition("kz_boot_vars"); }, 0, pavo_boot::kFlashIOFailed,
         "Could not write boot vars", Nothing},
        {"Q600 short image write", "Q600", [] { FlashSim::limitWrites("image1", 5000); }, 0,
         pavo_boot::kFlashIOFailed, "Flash write of the image was not successful", NotBooted},
        {"Q600 image read back short", "Q600", [] { FlashSim::limitReads("image1", 8192); }, 0,
         pavo_boot::kFlashIOFailed, "Flash verify of image1 failed", NotBooted},
        {"Q600 no root file system partition", "Q600", [] { FlashSim::hidePartition("squashfs1"); }, 0,
         pavo_boot::kFlashIOFailed, "Flash write of the image was not successful", NotBooted},
        {"Q600 short root file system write", "Q600", [] { FlashSim::limitWrites("squashfs1", 100); }, 0,
         pavo_boot::kFlashIOFailed, "Flash write of the image was not successful", NotBooted},
        {"Q600 root file system read back short", "Q600", [] { FlashSim::limitReads("squashfs1", 4096); }, 0,
         pavo_boot::kFlashIOFailed, "Flash verify of squashfs1 failed", NotBooted},
        {"Q600 running header unreadable", "Q600", [] { FlashSim::limitReads("image0", 100); }, 0,
         pavo_boot::kFlashIOFailed, "Could not get booted image header", NotBooted},
        {"Q500 truncated", "Q500", {}, uint32_t(fresh.size()) - 1000, pavo_boot::kFlashIOBadImage, "Could not read image!",
         Nothing},
        {"Q500 short write", "Q500", [] { FlashSim::limitWrites("image1", 5000); }, 0, pavo_boot::kFlashIOFailed,
         "Flash write of the image was not successful", Untouched},
        {"Q500 read back short", "Q500", [] { FlashSim::limitReads("image1", 8192); }, 0, pavo_boot::kFlashIOFailed,
         "Flash verify of image1 failed", Untouched},
        {"Q500 running header unreadable", "Q500", [] { FlashSim::limitReads("image0", 100); }, 0,
         pavo_boot::kFlashIOFailed, "Could not read image header!", Untouched},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        layOutFlash();
        putPartition("kz_boot_vars", blockBytes(kBlock));
        setModel(c.model);
        placeRunning(0, 4, c.model);
        const std::string before = sha256Sums();
        inChild([&] {
            pavo_test::LogCapture log;
            std::unique_ptr<ImageManager> images = manager();
            // The fault is set after the manager is made, so it meets the flash operation and not
            // the construction. Rows without a fault have an empty function, which must not be
            // called.
            if (c.fault)
                c.fault();
            std::vector<uint8_t> bytes = fresh;
            EXPECT_EQ(c.result, images->flashImage(bytes.data(), c.length ? c.length : uint32_t(bytes.size())));
            EXPECT_TRUE(log.contains(c.logged));
        });
        // Checked for these rows alone: after a fault further on, the target slot may already hold
        // part of the new image.
        if (c.after == Nothing) {
            EXPECT_EQ(before, sha256Sums());
        }
        // Marked means that booted went from 1 to 0 and flash_cleared_word from 5 to 0. The 7 in
        // booted_image_newer is still there because it is replaced after the headers have been
        // compared, which these rows do not reach.
        EXPECT_EQ(c.after == NotBooted ? blockBytes({0, 7, 0, 3, 32, 2}) : blockBytes(kBlock), storedBlock());
    }
}

// The version and attempt count of the last download are kept in the block and outlive the
// manager; the ignored flag does not. The first values read, 3.32 and 2, are the ones kBlock put
// there.
TEST_F(ImageManagers, TheDownloadBookkeepingLivesInTheBlock)
{
    inChild([] {
        std::unique_ptr<ImageManager> images = manager();
        int major = 0, minor = 0, count = 0;
        EXPECT_TRUE(images->getLastDownloadVersion(major, minor, count));
        EXPECT_EQ(3, major);
        EXPECT_EQ(32, minor);
        EXPECT_EQ(2, count);
        images->noteDownloadVersionInfo(3, 33, 1);
        EXPECT_FALSE(images->getSoftwareDownloadIgnored());
        images->setSoftwareDownloadIgnored(true);
        EXPECT_TRUE(images->getSoftwareDownloadIgnored());
    });
    int code = -1;
    // Read from outside the manager. booted is still 1, so noting a download leaves the other
    // words of the block alone.
    const std::string said = checkBlockWithPython(
        "booted=1 last_download_major=3 last_download_minor=33 last_download_count=1", code);
    EXPECT_EQ(0, code) << said;
    inChild([] {
        std::unique_ptr<ImageManager> images = manager();
        int major = 0, minor = 0, count = 0;
        images->getLastDownloadVersion(major, minor, count);
        EXPECT_EQ(33, minor);
        EXPECT_EQ(1, count);
        EXPECT_FALSE(images->getSoftwareDownloadIgnored());   // kept in memory only

        // A lost write is told, not swallowed.
        pavo_test::LogCapture log;
        // A limit of 0 bytes lets no write to the block through. noteDownloadVersionInfo tells of
        // it by the log line, noteSuccessfulBoot also by its answer.
        FlashSim::limitWrites("kz_boot_vars", 0);
        images->noteDownloadVersionInfo(3, 34, 1);
        EXPECT_TRUE(log.contains("Could not record download 3.34 (attempt 1) in the boot vars"));
        EXPECT_FALSE(images->noteSuccessfulBoot());
        EXPECT_TRUE(log.contains("Failed to update boot variable 'booted'"));
    });
}

// What the client information, the supervisor's log and the update client
// read of the running image.
TEST_F(ImageManagers, TheRunningImagesIdentityForTheLogAndItsCallers)
{
    std::vector<uint8_t> running = image(4, 10);
    // 212 is where a version 4 header has this field. Filled to its 64 bytes it has no terminating
    // zero, so a reader has to stop at the end of the field by itself.
    memset(&running[212], 'm', 64);   // a maker's build id that fills its field
    placeImage(0, running, true);
    inChild([] {
        pavo_test::LogCapture log;
        std::unique_ptr<ImageManager> images = manager();
        EXPECT_TRUE(images->logClientInfo());
        for (const char* line : {"Q600 Client Application", "BUILD_ID: kz-4711", "VERSION:  3.31", "DATE:     20"})
            EXPECT_TRUE(log.contains(line)) << line;
        EXPECT_TRUE(log.contains(std::string(57, '*')));

        // make and mfg have 8 bytes more than the 64 that may be written. They are filled with 'x'
        // first, so a write past the 64 would show at index 64.
        char make[64 + 8], model[64], mfg[64 + 8];
        memset(make, 'x', sizeof make);
        memset(mfg, 'x', sizeof mfg);
        int major = 0, minor = 0;
        ASSERT_TRUE(images->getLastSuccessfulUpdateVersion(make, model, mfg, major, minor));
        EXPECT_STREQ("Corrin", make);
        EXPECT_STREQ("Q600", model);
        EXPECT_EQ(std::string(63, 'm'), mfg);   // 63 characters and the zero: the buffer is 64 bytes
        EXPECT_EQ('x', mfg[64]);
        EXPECT_EQ(3, major);
        EXPECT_EQ(31, minor);

        char dump[2048];
        ASSERT_TRUE(images->dumpImageHeader(true, dump, sizeof dump));
        EXPECT_EQ(0u, std::string(dump).find("image_num:0\nheader_version:4\nsw_build_date:")) << dump;
        // Exactly the 11 characters of "image_num:0" and the zero. A dump that does not fit is cut
        // to the buffer, still terminated, and still answers true.
        char small[12];
        ASSERT_TRUE(images->dumpImageHeader(true, small, sizeof small));
        EXPECT_STREQ("image_num:0", small);
        EXPECT_FALSE(images->dumpImageHeader(false, dump, sizeof dump));   // slot 1 is erased
    });

    // A version-5 image names no maker: the platform's stand in.
    placeImage(0, image(5, 10), true);
    // "700" is the manufacturer's id from the platform settings, as in the header test for version
    // 5.
    inChild([] {
        char make[64], model[64], mfg[64];
        int major = 0, minor = 0;
        ASSERT_TRUE(manager()->getLastSuccessfulUpdateVersion(make, model, mfg, major, minor));
        EXPECT_STREQ("Corrin", make);
        EXPECT_STREQ("700", mfg);
        EXPECT_EQ(5, major);
        EXPECT_EQ(2, minor);
    });
    // Slot 1 is erased, so once the command line names it there is no running header to describe
    // and logClientInfo answers false.
    bootedFrom(1);
    inChild([] { EXPECT_FALSE(manager()->logClientInfo()); });
}

#pragma once

// The simulated box the image manager tests run on: its flash with two slots
// and the boot-variable block, its kernel command line, its model and the
// keys its managers trust; and the forked child in which each test meets
// the process-wide boot variables afresh.

#include "BootVars.h"
#include "Image.h"
#include "TestImages.h"

#include "flashkeeper/FlashSim.h"
#include "kz/BoxPath.h"
#include "pavotest/CommandOutput.h"
#include "platform/SimulatedPlatformSettings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace boot_test {

constexpr uint32_t MiB = 1024 * 1024;

inline std::string root()
{
    return Tolvane::getBoxRoot();
}

// Both slots as the Q600 keeps them; the Q500 uses only the image
// partitions, which hold a whole image.
inline void layOutFlash()
{
    ASSERT_TRUE(flashkeeper::FlashSim::format(root(), {{"kz_boot_vars", flashkeeper::FlashSim::kEraseSize},
                                                       {"image0", 4 * MiB},
                                                       {"image1", 4 * MiB},
                                                       {"squashfs0", 3 * MiB},
                                                       {"squashfs1", 3 * MiB}}));
}

inline std::string partitionFile(const std::string& name)
{
    return flashkeeper::FlashSim::partitionFile(root(), name);
}

inline std::vector<uint8_t> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::vector<uint8_t> bytes(in ? static_cast<size_t>(in.tellg()) : 0);
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

inline std::vector<uint8_t> partition(const std::string& name)
{
    return readFile(partitionFile(name));
}

// The first bytes of a partition, fewer when it is shorter.
inline std::vector<uint8_t> partitionStart(const std::string& name, size_t length)
{
    std::ifstream in(partitionFile(name), std::ios::binary);
    std::vector<uint8_t> bytes(length);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(length));
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
}

// Bytes at the start of a partition, as if flashed long ago.
inline void putPartition(const std::string& name, const std::vector<uint8_t>& bytes)
{
    std::fstream file(partitionFile(name), std::ios::binary | std::ios::in | std::ios::out);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(file.good()) << name;
}

inline void writeBoxFile(const std::string& boxPath, const std::string& text)
{
    const std::string path = Tolvane::boxPath(boxPath);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline void bootedFrom(int slot)
{
    writeBoxFile("/proc/cmdline", "console=ttyS0,115200 image=" + std::to_string(slot) + " kz_man_id=700\n");
}

// The model the platform reports; the maker is Corrin, from the command line.
inline void setModel(const std::string& model)
{
    writeBoxFile(Tolvane::SimulatedPlatformSettings::kOverridesFile, "{\"getModel\": \"" + model + "\"}");
    Tolvane::SimulatedPlatformSettings::reload();
}

// A second key pair, for images the box must not take.
inline pavo_boot::kz_dsa_key_t& otherKey()
{
    static pavo_boot::kz_dsa_key_t key = [] {
        pavo_boot::kz_dsa_key_t made{};
        if (!keyInTestGroup(made))
            ADD_FAILURE() << "no second key pair";
        return made;
    }();
    return key;
}

inline void installKey(const char* boxFile, pavo_boot::kz_dsa_key_t& key)
{
    uint8_t der[2048];
    uint32_t length = sizeof der;
    ASSERT_EQ(0, pavo_boot::kz_dsa_export_public_key(der, &length, &key));
    writeBoxFile(boxFile, std::string(reinterpret_cast<const char*>(der), length));
}

// Images big enough to be valid: version 4 and 5, for Corrin's boxes.
inline Parts validParts(uint8_t seed)
{
    Parts parts;
    parts.kernel = pattern(512 * 1024 + 300, seed);
    parts.rootfs = pattern(2 * MiB + 500, static_cast<uint8_t>(seed + 1));
    parts.bss = pattern(700, static_cast<uint8_t>(seed + 2));
    return parts;
}

// Each is made once per process: building and signing megabytes is slow
// under the sanitizer, and any valid signature serves.
inline std::vector<uint8_t> validImage(int version, uint8_t seed, pavo_boot::kz_dsa_key_t* key = nullptr,
                                       const char* model = "Q600")
{
    static std::map<std::tuple<int, uint8_t, pavo_boot::kz_dsa_key_t*, std::string>, std::vector<uint8_t>> made;
    std::vector<uint8_t>& image = made[std::make_tuple(version, seed, key, std::string(model))];
    if (!image.empty())
        return image;
    const Parts parts = validParts(seed);
    if (version == 4)
        image = buildV4(parts, "Corrin", model, key);
    else
        image = buildV5({{pattern(600, static_cast<uint8_t>(seed + 3)), "Varnell"},
                         {pattern(900, static_cast<uint8_t>(seed + 4)), "Corrin"}},
                        parts, model, key);
    return image;
}

// Where an image's two flash parts lie in it: the part in front of the root
// file system and the root file system's part.
struct Split {
    uint32_t firstLength;
    uint32_t rootfsOffset;
    uint32_t rootfsLength;
};

inline Split splitOf(std::vector<uint8_t> image)
{
    std::unique_ptr<pavo_boot::Image> parsed(pavo_boot::Image::readImageFromBuffer(image.data(), image.size()));
    return {parsed->getBssLength(), static_cast<uint32_t>(parsed->getRootFS() - image.data()),
            parsed->getRootfsSize()};
}

// An image as a manager leaves it in a slot: whole in "image%d", or split
// over "image%d" and "squashfs%d".
inline void placeImage(int slot, const std::vector<uint8_t>& image, bool split)
{
    const std::string n = std::to_string(slot);
    if (!split) {
        putPartition("image" + n, image);
        return;
    }
    const Split s = splitOf(image);
    putPartition("image" + n, std::vector<uint8_t>(image.begin(), image.begin() + s.firstLength));
    putPartition("squashfs" + n,
                 std::vector<uint8_t>(image.begin() + s.rootfsOffset, image.begin() + s.rootfsOffset + s.rootfsLength));
}

inline void putWord(uint8_t* at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// A block as the bootloader's side writes it: the nine words, CRC last.
inline std::vector<uint8_t> blockBytes(const std::vector<uint32_t>& fields, bool goodCrc = true)
{
    std::vector<uint8_t> block(36);
    putWord(&block[0], 0x56789ABF);
    putWord(&block[4], 36);
    for (size_t i = 0; i < fields.size() && i < 6; ++i)
        putWord(&block[8 + 4 * i], fields[i]);
    const uint32_t crc = pavo_boot::BootVars::calc_crc(block.data());
    putWord(&block[32], goodCrc ? crc : crc ^ 0x100);
    return block;
}

// The block's first 36 bytes on flash.
inline std::vector<uint8_t> storedBlock()
{
    std::vector<uint8_t> bytes = partition("kz_boot_vars");
    bytes.resize(36);
    return bytes;
}

// The independent reading of the block: Python's struct and zlib. Each
// expectation is "field=value"; the CRC, magic and length are always checked.
inline std::string checkBlockWithPython(const std::string& expectations, int& code)
{
    return pavo_test::commandOutput(std::string("/usr/bin/python3 ") + CHECK_BOOT_VARS_PY + " " +
                                        partitionFile("kz_boot_vars") + " " + expectations + " 2>&1",
                                    code);
}

// Runs body in a forked child, so that the boot variables, made once per
// process, are read from the flash this test laid out. Failures inside the
// child print as usual and fail the test here.
inline int failuresSoFar()
{
    const ::testing::TestResult* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
    int failed = 0;
    for (int i = 0; i < result->total_part_count(); ++i)
        failed += result->GetTestPartResult(i).failed();
    return failed;
}

inline void inChild(const std::function<void()>& body)
{
    fflush(stdout);
    const int before = failuresSoFar();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        body();
        fflush(stdout);
        _exit(failuresSoFar() > before ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child failed (status " << status << ")";
}

} // namespace boot_test

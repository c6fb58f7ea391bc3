/*
 * Builds signed version-4 and version-5 images in memory and tests the signature functions and the
 * Image classes on them. The signature tests change a few bytes of a built image, and check()
 * reads the result and reports which of the two signatures still holds. The class tests go through
 * the factory functions or construct ImageV4 and ImageV5 directly, and compare error texts through
 * thrown(). An image constructed over a buffer points into it, so the byte vectors are declared
 * first and outlive the images.
 */
#include "TestImages.h"

#include "Image.h"
#include "ImageV4.h"
#include "ImageV5.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace pavo_boot;
using boot_test::signingKey;

namespace {

// Where the parts of one built image lie, for both layouts.
struct Layout {
    // Byte offsets from the start of the image. Both blocks are 128 bytes long; the first lies
    // directly behind the kernel in version 4 and directly in front of the root file system in
    // version 5.
    uint32_t header, bss, kernel, firstBlock, rootfs, secondBlock;
};

struct Validity {
    bool first;
    bool second;
};

// Runs both checks independently, so a failed first signature does not hide the result of the
// second. A refused read also gives false for both, so that pair alone does not tell which of the
// two happened.
Validity check(int version, std::vector<uint8_t>& bytes)
{
    Validity v{false, false};
    if (version == 4) {
        V4::kz_image_t image;
        if (V4::kz_image_read_image_from_buffer(&image, bytes.data(), bytes.size()) == 0) {
            v.first = V4::kz_image_validate_bss_and_kernel_signature(&image, &signingKey()) == 0;
            v.second = V4::kz_image_validate_image_signature(&image, &signingKey()) == 0;
        }
        V4::kz_image_destroy_image(&image);
    } else {
        V5::kz_image_t image;
        if (V5::kz_image_read_image_from_buffer(&image, bytes.data(), bytes.size()) == 0) {
            v.first = V5::kz_image_validate_bss_and_kernel_signature(&image, &signingKey()) == 0;
            v.second = V5::kz_image_validate_image_signature(&image, &signingKey()) == 0;
        }
        V5::kz_image_destroy_image(&image);
    }
    return v;
}

// The process id keeps test programs running side by side apart. Within one process the same name
// gives the same path, so tests must use different names.
std::string tempPath(const char* name)
{
    return (std::filesystem::temp_directory_path() / (std::string(name) + "." + std::to_string(getpid()))).string();
}

// The stream is a temporary, closed at the end of the statement, so the bytes are written out
// before the caller reads the file back.
void writeFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Catches only const char*, the type the image classes throw; an exception of another type passes
// through and fails the test. Returning a std::string makes EXPECT_EQ compare the text and not the
// pointers.
template <typename Call>
std::string thrown(Call call)
{
    try {
        call();
    } catch (const char* text) {
        return text;
    }
    return "(nothing thrown)";
}

} // namespace

// The first signature covers the headers, the BSS data and the kernel; the
// second everything but its own block, the first block included. A block
// whose length bytes announce nothing, or more than it can hold, never
// verifies.
TEST(ImageSignatures, EachCoversItsOwnRegion)
{
    // Default parts: V4 kernel at 8192 (1500 bytes), root file system at
    // 12288 (2600), 15016 bytes; V5 kernel at 12960, root file system at
    // 17056, 19784 bytes.
    const Layout layouts[] = {
        {0, 4096, 8192, 8192 + 1500, 12288, 15016 - 128},
        {0, 4296, 12960, 17056 - 128, 17056, 19784 - 128},
    };
    struct Change {
        const char* what;
        std::function<void(std::vector<uint8_t>&, const Layout&)> apply;
        Validity expected;
    };
    // In a block, bytes 126 and 127 hold the length, low byte first, and the signature ends at
    // byte 125. Changed padding in the second block harms neither check, because no signature
    // covers that block and padding is not part of the signature. The same change in the first
    // block breaks the second signature, which covers it.
    const Change changes[] = {
        {"nothing", [](std::vector<uint8_t>&, const Layout&) {}, {true, true}},
        {"a kernel byte", [](std::vector<uint8_t>& b, const Layout& l) { b[l.kernel + 700] ^= 0x40; }, {false, false}},
        {"a header byte", [](std::vector<uint8_t>& b, const Layout& l) { b[l.header + 200] ^= 1; }, {false, false}},
        {"a BSS byte", [](std::vector<uint8_t>& b, const Layout& l) { b[l.bss + 5] ^= 1; }, {false, false}},
        {"a root file system byte", [](std::vector<uint8_t>& b, const Layout& l) { b[l.rootfs + 2000] ^= 1; },
         {true, false}},
        {"a padding byte of the second block", [](std::vector<uint8_t>& b, const Layout& l) { b[l.secondBlock] ^= 1; },
         {true, true}},
        {"a padding byte of the first block", [](std::vector<uint8_t>& b, const Layout& l) { b[l.firstBlock] ^= 1; },
         {true, false}},
        {"a signature byte of the second block",
         [](std::vector<uint8_t>& b, const Layout& l) { b[l.secondBlock + 125] ^= 1; }, {true, false}},
        {"second block length 0",
         [](std::vector<uint8_t>& b, const Layout& l) { b[l.secondBlock + 126] = b[l.secondBlock + 127] = 0; },
         {true, false}},
        {"second block length 127",
         [](std::vector<uint8_t>& b, const Layout& l) {
             b[l.secondBlock + 126] = 127;
             b[l.secondBlock + 127] = 0;
         },
         {true, false}},
        {"second block length 65535",
         [](std::vector<uint8_t>& b, const Layout& l) { b[l.secondBlock + 126] = b[l.secondBlock + 127] = 0xFF; },
         {true, false}},
    };
    for (int version : {4, 5}) {
        const std::vector<uint8_t> built = version == 4 ? boot_test::buildV4() : boot_test::buildV5();
        const Layout& layout = layouts[version - 4];
        // Ties the offsets above to what the builder made: if the image length has changed, the
        // test stops here, before edits land in the wrong part.
        ASSERT_EQ(layout.secondBlock + 128, built.size());
        for (const Change& c : changes) {
            SCOPED_TRACE(testing::Message() << "version " << version << ": " << c.what);
            std::vector<uint8_t> bytes = built;
            c.apply(bytes, layout);
            const Validity v = check(version, bytes);
            EXPECT_EQ(c.expected.first, v.first);
            EXPECT_EQ(c.expected.second, v.second);
        }
    }
}

TEST(ImageSignatures, ABlockThatAnnouncesNoSignatureFailsTheFirstCheckToo)
{
    for (int version : {4, 5}) {
        SCOPED_TRACE(version);
        std::vector<uint8_t> bytes = version == 4 ? boot_test::buildV4() : boot_test::buildV5();
        const uint32_t firstBlock = version == 4 ? 8192 + 1500 : 17056 - 128;
        // Each round overwrites the same byte, so no fresh copy is needed. The high length byte
        // keeps its built value 0, and 127 and 200 both exceed the 126 bytes of room.
        for (const uint8_t length : {uint8_t(0), uint8_t(127), uint8_t(200)}) {
            bytes[firstBlock + 126] = length;
            EXPECT_FALSE(check(version, bytes).first) << int(length);
        }
    }
}

TEST(ImageClasses, TheReadersTryVersion4ThenVersion5)
{
    std::vector<uint8_t> v4 = boot_test::buildV4();
    std::vector<uint8_t> v5 = boot_test::buildV5();

    std::unique_ptr<Image> image(Image::readImageFromBuffer(v4.data(), v4.size()));
    EXPECT_NE(nullptr, dynamic_cast<ImageV4*>(image.get()));
    image.reset(Image::readImageFromBuffer(v5.data(), v5.size()));
    EXPECT_NE(nullptr, dynamic_cast<ImageV5*>(image.get()));

    // The version-5 reader does not look at the version: a buffer that is not
    // version 4 but whose offsets fit reads as version 5.
    std::vector<uint8_t> other = v5;
    boot_test::putBeWord(other.data(), 9);
    image.reset(Image::readImageFromBuffer(other.data(), other.size()));
    EXPECT_NE(nullptr, dynamic_cast<ImageV5*>(image.get()));

    // Every word reads as 0xFFFFFFFF, so neither the version nor an offset fits.
    std::vector<uint8_t> garbage(5000, 0xFF);
    EXPECT_EQ("Could not read image!", thrown([&] { delete Image::readImageFromBuffer(garbage.data(), garbage.size()); }));
    // One byte less than the 412 bytes of a version-4 header.
    EXPECT_EQ("Could not read image!", thrown([&] { delete Image::readImageFromBuffer(v4.data(), 411); }));
    EXPECT_EQ("Cannot read image from file!", thrown([&] { ImageV4 direct(v5.data(), v5.size()); }));

    // From files both readers look at the version.
    const std::string path = tempPath("classimage");
    writeFile(path, v5);
    image.reset(Image::readImageFromFile(path));
    EXPECT_NE(nullptr, dynamic_cast<ImageV5*>(image.get()));
    writeFile(path, other);
    EXPECT_EQ("Could not read image!", thrown([&] { delete Image::readImageFromFile(path); }));
    EXPECT_EQ("Could not read image!", thrown([&] { delete Image::readImageFromFile("/nonexistent/image"); }));
    std::filesystem::remove(path);
}

TEST(ImageClasses, ThePartsTheImageManagersFlash)
{
    std::vector<uint8_t> v4 = boot_test::buildV4();
    std::vector<uint8_t> v5 = boot_test::buildV5();
    ImageV4 image4(v4.data(), v4.size());
    ImageV5 image5(v5.data(), v5.size());

    EXPECT_EQ(v4.data() + 12288, image4.getRootFS());
    // 9820 bytes, counted from byte 0 of the image and not from the BSS; the gap of 2468 bytes up
    // to 12288 is left out.
    EXPECT_EQ(8192u + 1500 + 128, image4.getBssLength());   // up to and with the first block
    EXPECT_EQ(2600u, image4.getRootfsSize());

    EXPECT_EQ(v5.data() + 17056, image5.getRootFS());
    EXPECT_EQ(17056u, image5.getBssLength());                 // all in front of the root file system
    // 2728 bytes: 2600 of root file system and 128 of block, where version 4 reports the 2600
    // alone.
    EXPECT_EQ(19784u - 17056, image5.getRootfsSize());        // with the second block
    EXPECT_TRUE(image4.isImageSignatureValid(signingKey()));
    EXPECT_TRUE(image5.isImageSignatureValid(signingKey()));
}

TEST(ImageClasses, ANewVersionIsSignedIntoTheWrittenImage)
{
    const std::string path = tempPath("versioned");
    for (int version : {4, 5}) {
        SCOPED_TRACE(version);
        std::vector<uint8_t> bytes = version == 4 ? boot_test::buildV4() : boot_test::buildV5();
        std::unique_ptr<Image> image(Image::readImageFromBuffer(bytes.data(), bytes.size()));
        // The versions have to be set before signing: they lie in the header, which both
        // signatures cover, so a later change would make both fail.
        image->setSoftwareMajorVersion(7);
        image->setSoftwareMinorVersion(0x41);
        image->signImage(signingKey());
        image->writeImageToFile(path);

        std::unique_ptr<Image> reread(Image::readImageFromFile(path));
        EXPECT_EQ(7, reread->getSoftwareMajorVersion());
        EXPECT_EQ(0x41, reread->getSoftwareMinorVersion());
        EXPECT_TRUE(reread->isImageSignatureValid(signingKey()));

        // A key that was never filled makes signing throw, while the validity query answers false
        // without throwing.
        kz_dsa_key_t unusable{};
        EXPECT_EQ("Cannot sign image!", thrown([&] { image->signImage(unusable); }));
        EXPECT_FALSE(image->isImageSignatureValid(unusable));
        EXPECT_EQ("Cannot write image from file!", thrown([&] { image->writeImageToFile("/nonexistent/x"); }));
    }
    std::filesystem::remove(path);
}

// The version-5 texts name the layout and the method, while both version-4 calls throw the same
// text. The comparison is exact, so a reworded message has to be changed here too.
TEST(ImageClasses, WhatALayoutDoesNotOfferThrows)
{
    std::vector<uint8_t> v4 = boot_test::buildV4();
    std::vector<uint8_t> v5 = boot_test::buildV5();
    ImageV4 image4(v4.data(), v4.size());
    ImageV5 image5(v5.data(), v5.size());
    EXPECT_EQ("Not Implemented!", thrown([&] { image4.getKernel(); }));
    EXPECT_EQ("Not Implemented!", thrown([&] { image4.getManufacturer(); }));
    EXPECT_EQ("V5:addKernel Not Implemented!", thrown([&] { image5.addKernel({}); }));
    EXPECT_EQ("V5:getBSS Not Implemented!", thrown([&] { image5.getBSS(0); }));
    EXPECT_EQ("V5:setManufacturer Not Implemented!", thrown([&] { image5.setManufacturer("x"); }));
}

/*
 * Builds version 5 boot images and checks where each part lands, then reads them back, signs them
 * again, damages their header fields and prints them. Images come from boot_test::buildV5 or from
 * the create, add and sign calls in that order. The reader describes an image through regions,
 * each an offset, a length and a pointer based on image.buffer. Expected offsets are mostly
 * literal numbers, so a change of layout shows up here. The tests keep the vector they read from
 * alive until the record is destroyed.
 */
#include "TestImages.h"

#include "kz_image_v5.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace pavo_boot;
using boot_test::beWord;
using boot_test::pattern;
using boot_test::putBeWord;

namespace {

// Checks each region that is set for two things: its pointer agrees with its offset, and its end
// does not pass the end of the buffer.
void expectInside(const V5::kz_image_t& image)
{
    std::vector<const kz_image_region_t*> regions = {
        &image.header_region, &image.bss_headers_region, &image.kernel_gap, &image.kernel,
        &image.first_signature_gap, &image.first_signature_block, &image.rootfs, &image.second_signature_block};
    for (const V5::kz_bss_entry_t& entry : image.bss)
        regions.insert(regions.end(), {&entry.header_region, &entry.gap, &entry.data});
    for (const kz_image_region_t* r : regions) {
        // A region without a pointer has no place to check, as can happen after a read that takes
        // only part of the image.
        if (!r->data)
            continue;
        // The sum is made in 64 bits; in 32 bits an offset near the top plus a length could wrap
        // to a small number and pass.
        EXPECT_EQ(image.buffer + r->offset, r->data);
        EXPECT_LE(uint64_t(r->offset) + r->length, image.buffer_length);
    }
}

} // namespace

// Sections are inserted: each new BSS header moves everything behind the
// header table by 200 bytes, each section's data lands on the next 4096
// boundary behind the previous data, and the kernel keeps the 3868-byte gap in
// front of it rather than a boundary.
TEST(ImageV5Builder, PlacesTheSectionsAndMovesWhatFollows)
{
    // Lengths are given unrounded, as the caller passes them; offsets and total are what the
    // finished image must hold after rounding to words.
    struct Case {
        const char* what;
        uint32_t kernel, rootfs;
        std::vector<uint32_t> sections;
        std::vector<uint32_t> dataOffsets;
        uint32_t kernelOffset, rootfsOffset, total;
    };
    // The root file system starts a multiple of 4096 behind the kernel's start, with room for the
    // 128-byte first block in front of it. A kernel of 3970 rounds to 3972 and leaves 124 bytes,
    // too few for the block, so the root file system moves from 8192 to 12288. With one section of
    // 600 the kernel is at 4096 + 600 + 3868 = 8564, the root file system at 8564 + 4096 = 12660,
    // and the total is 12660 + 2000 + 128 = 14788.
    const Case cases[] = {
        {"no section", 1000, 2000, {}, {}, 4096, 8192, 10320},
        {"kernel ends 124 before a boundary", 3970, 2001, {}, {}, 4096, 12288, 14420},
        {"kernel ends on a boundary", 4096, 4, {}, {}, 4096, 12288, 12420},
        {"empty kernel", 0, 0, {}, {}, 4096, 8192, 8320},
        {"one section", 1000, 2000, {600}, {4096}, 4096 + 600 + 3868, 12660, 14788},
        {"two sections", 1000, 2000, {600, 901}, {4296, 8192}, 8192 + 904 + 3868, 17060, 19188},
        // The first section ends on a boundary once moved: a whole 4096 gap.
        {"data ending on a boundary", 1000, 2000, {3896, 8}, {4296, 12288}, 12288 + 8 + 3868, 20260, 22388},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        boot_test::Parts parts;
        parts.kernel = pattern(c.kernel, 1);
        parts.rootfs = pattern(c.rootfs, 2);
        std::vector<boot_test::Section> sections;
        // Each part gets its own pattern seed, so data copied to the wrong place does not compare
        // equal by accident.
        for (size_t i = 0; i < c.sections.size(); ++i)
            sections.push_back({pattern(c.sections[i], uint8_t(10 + i)), i ? "Varnell" : "Corrin"});
        const std::vector<uint8_t> image = boot_test::buildV5(sections, parts);
        // Fatal on purpose: the checks below index the image by the expected offsets and would
        // read past a shorter one.
        ASSERT_EQ(c.total, image.size());
        const uint8_t* b = image.data();
        EXPECT_EQ(5u, beWord(b));
        EXPECT_EQ(c.total, beWord(b + 4));
        EXPECT_EQ(c.kernelOffset, beWord(b + 8));
        EXPECT_EQ((c.kernel + 3) & ~3u, beWord(b + 12));   // the slot, rounded to words
        EXPECT_EQ(c.rootfsOffset, beWord(b + 16));
        EXPECT_EQ((c.rootfs + 3) & ~3u, beWord(b + 20));
        EXPECT_EQ(c.sections.size(), beWord(b + 24));
        // Only the bytes passed in are compared; the padding up to the next word is not part of
        // the source data.
        EXPECT_TRUE(boot_test::sameBytes(b + c.kernelOffset, parts.kernel.data(), c.kernel));
        EXPECT_TRUE(boot_test::sameBytes(b + c.rootfsOffset, parts.rootfs.data(), c.rootfs));
        for (size_t i = 0; i < c.sections.size(); ++i) {
            // Section headers start behind the 228-byte image header and take 200 bytes each. The
            // maker's name is at 0, the data offset at 64 and the data length at 68.
            const uint8_t* bss = b + 228 + 200 * i;
            EXPECT_EQ(std::string(i ? "Varnell" : "Corrin"), reinterpret_cast<const char*>(bss));
            EXPECT_EQ(c.dataOffsets[i], beWord(bss + 64));
            EXPECT_EQ((c.sections[i] + 3) & ~3u, beWord(bss + 68));
            EXPECT_TRUE(boot_test::sameBytes(b + c.dataOffsets[i], sections[i].data.data(), c.sections[i]));
        }
        // The kernel's gap and the gap in front of the first block are zero.
        const uint32_t kernelGapStart = c.kernelOffset - 3868;
        // Without sections the gap starts at 4096 - 3868 = 228, right behind the header; with one
        // section of 600 it starts at 4696, right behind that data.
        for (uint32_t i = kernelGapStart; i < c.kernelOffset; ++i)
            ASSERT_EQ(0, b[i]) << i;
        EXPECT_NE(0, b[c.rootfsOffset - 2]);   // the first block's length

        V5::kz_image_t read;
        std::vector<uint8_t> copy = image;
        ASSERT_EQ(0, V5::kz_image_read_image_from_buffer(&read, copy.data(), copy.size()));
        EXPECT_EQ(0, V5::kz_image_validate_image(&read, &boot_test::signingKey()));
        V5::kz_image_destroy_image(&read);
    }
}

// The record's regions, gaps included, follow each other from the first byte
// to the last, in the builder's record as in the reader's.
TEST(ImageV5Builder, TheRecordsRegionsTileTheBuffer)
{
    // Builds through the single calls instead of buildV5, because the builder's own record is
    // needed next to the reader's.
    const boot_test::Parts parts;
    V5::kz_image_create_options_t o;
    o.kernel = parts.kernel.data();
    o.kernel_length = static_cast<uint32_t>(parts.kernel.size());
    o.rootfs = parts.rootfs.data();
    o.rootfs_length = static_cast<uint32_t>(parts.rootfs.size());
    V5::kz_image_t built;
    ASSERT_EQ(0, V5::kz_image_create_image(&built, &o));
    // 901 is no multiple of four, so a region that left out the padding up to 904 would open a
    // hole before the next one.
    const std::vector<uint8_t> data = pattern(901, 7);
    for (const char* make : {"Corrin", "Varnell", "GLA"}) {
        V5::kz_image_add_bss_options_t add;
        add.data = data.data();
        add.length = 901;
        add.hw_make = make;
        ASSERT_EQ(0, V5::kz_image_add_bss(&built, &add));
    }
    // Signing comes after the last section, since each section moves the kernel and all that
    // follows it.
    ASSERT_EQ(0, V5::kz_image_sign_image(&built, &boot_test::signingKey()));
    // Reading from a copy gives the two records separate buffers, so neither can agree with the
    // other merely by sharing memory.
    std::vector<uint8_t> bytes(built.buffer, built.buffer + built.buffer_length);
    V5::kz_image_t read;
    ASSERT_EQ(0, V5::kz_image_read_image_from_buffer(&read, bytes.data(), bytes.size()));

    for (const V5::kz_image_t* image : {&built, &read}) {
        SCOPED_TRACE(image == &built ? "built" : "read");
        std::vector<const kz_image_region_t*> order = {&image->header_region, &image->bss_headers_region};
        // The entry's header_region is left out because it lies inside bss_headers_region and
        // would be counted twice.
        for (const V5::kz_bss_entry_t& entry : image->bss)
            order.insert(order.end(), {&entry.gap, &entry.data});
        order.insert(order.end(), {&image->kernel_gap, &image->kernel, &image->first_signature_gap,
                                   &image->first_signature_block, &image->rootfs, &image->second_signature_block});
        // Holds the end of the previous region. Each region must start exactly there, which rules
        // out holes and overlaps alike, and the last one must end at buffer_length.
        uint32_t at = 0;
        for (const kz_image_region_t* r : order) {
            EXPECT_EQ(at, r->offset);
            EXPECT_EQ(image->buffer + r->offset, r->data);
            at = r->offset + r->length;
        }
        EXPECT_EQ(image->buffer_length, at);
        EXPECT_EQ(3868u, image->kernel_gap.length);
        for (size_t i = 0; i < image->bss.size(); ++i)
            EXPECT_EQ(228 + 200 * i, image->bss[i].header_region.offset);
    }
    V5::kz_image_destroy_image(&read);
    V5::kz_image_destroy_image(&built);
}

// A section needs room for another 200-byte header and its data. A record read from the caller's
// bytes refuses it with -1 and still lists the two sections it was read with.
TEST(ImageV5Builder, AddsSectionsOnlyToABufferOfItsOwn)
{
    std::vector<uint8_t> bytes = boot_test::buildV5();
    V5::kz_image_t image;
    ASSERT_EQ(0, V5::kz_image_read_image_from_buffer(&image, bytes.data(), bytes.size()));
    const std::vector<uint8_t> data = pattern(100, 1);
    V5::kz_image_add_bss_options_t add;
    add.data = data.data();
    add.length = 100;
    EXPECT_EQ(-1, V5::kz_image_add_bss(&image, &add));
    EXPECT_EQ(2u, image.bss.size());
    V5::kz_image_destroy_image(&image);
}

// A read image signed again keeps its model, build id, versions and makers:
// the headers are generated anew from what was read.
TEST(ImageV5Builder, ARereadImageSignedAgainKeepsItsValues)
{
    std::vector<uint8_t> bytes = boot_test::buildV5();
    V5::kz_image_t image;
    ASSERT_EQ(0, V5::kz_image_read_image_from_buffer(&image, bytes.data(), bytes.size()));
    // Taken before signing, so that the bytes afterwards can be compared with what was read.
    const std::vector<uint8_t> before = bytes;
    ASSERT_EQ(0, V5::kz_image_sign_image(&image, &boot_test::signingKey()));
    // Everything but the build date and the two blocks is as it was.
    const size_t dateAt = 92;
    // Three ranges may differ: the date field at 92 to 155, the 128 bytes of the first block, and
    // the last 128 bytes of the image.
    for (size_t i = 0; i < bytes.size(); ++i) {
        const bool date = i >= dateAt && i < dateAt + 64;
        const bool firstBlock = i >= image.first_signature_block.offset && i < image.first_signature_block.offset + 128;
        const bool secondBlock = i >= bytes.size() - 128;
        if (!date && !firstBlock && !secondBlock) {
            ASSERT_EQ(before[i], bytes[i]) << i;
        }
    }
    EXPECT_EQ(0, V5::kz_image_validate_image(&image, &boot_test::signingKey()));
    V5::kz_image_destroy_image(&image);
}

TEST(ImageV5Reader, KeepsEveryRegionInsideTheBuffer)
{
    // 19784 bytes: sections at 4296 and 8192, kernel at 12960.
    const std::vector<uint8_t> built = boot_test::buildV5();
    // One big-endian word to overwrite at a byte offset of the finished image.
    struct Field { size_t at; uint32_t value; };
    // `whole` tells whether the full read succeeds, `partial` whether the read of sections and
    // kernel does. The latter accepts a bad root file system length but not a bad offset.
    struct Case {
        const char* what;
        std::vector<Field> fields;
        size_t length;   // 0: the whole image
        bool whole, partial;
    };
    // Several values look harmless in 32-bit sums. A count of 0xFFFFFFFF gives a header table end
    // of 28, and a kernel length of 0xFFFFF000 gives 12960 - 4096 = 8864. A count of 100 simply
    // ends at 20228, beyond 19784. A root file system offset of 127 leaves no room for the
    // 128-byte block in front; one of 19784 with length 0 leaves none for the second block, which
    // only the full read needs.
    const Case cases[] = {
        {"as built", {}, 0, true, true},
        {"another header version", {{0, 7}}, 0, true, true},   // callers try version 4 first
        {"shorter than a header", {}, 227, false, false},
        {"BSS header beyond", {{24, 100}}, 0, false, false},
        {"largest BSS count", {{24, 0xFFFFFFFFu}}, 0, false, false},
        {"BSS data beyond", {{228 + 64, 0xFFFFFFF0u}}, 0, false, false},
        {"BSS data wraps", {{228 + 68, 0xFFFFF000u}}, 0, false, false},
        {"kernel wraps", {{12, 0xFFFFF000u}}, 0, false, false},
        {"root file system before the first block", {{16, 127}}, 0, false, false},
        {"root file system beyond", {{16, 19785}}, 0, false, false},
        {"root file system at the end", {{16, 19784}, {20, 0}}, 0, false, true},
        {"root file system wraps", {{20, 0xFFFFF000u}}, 0, false, true},
        {"second block beyond", {{20, 0x10000}}, 0, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = built;
        for (const Field& f : c.fields)
            putBeWord(bytes.data() + f.at, f.value);
        // Only the length passed on is shortened; the vector keeps its size.
        const uint32_t length = static_cast<uint32_t>(c.length ? c.length : bytes.size());
        V5::kz_image_t image;
        EXPECT_EQ(c.whole ? 0 : -1, V5::kz_image_read_image_from_buffer(&image, bytes.data(), length));
        if (c.whole)
            expectInside(image);
        // The record is destroyed after a failed read too, before the second reader fills it
        // again.
        V5::kz_image_destroy_image(&image);
        EXPECT_EQ(c.partial ? 0 : -1, V5::kz_image_read_bss_and_kernel_from_buffer(&image, bytes.data(), length));
        if (c.partial)
            expectInside(image);
        V5::kz_image_destroy_image(&image);
    }
}

TEST(ImageV5Print, PrintsTheHeaderAndEachSection)
{
    std::vector<uint8_t> bytes = boot_test::buildV5();
    V5::kz_image_t image;
    ASSERT_EQ(0, V5::kz_image_read_image_from_buffer(&image, bytes.data(), bytes.size()));
    testing::internal::CaptureStdout();
    V5::kz_image_print_headers(&image);
    const std::string out = testing::internal::GetCapturedStdout();
    // The date depends on when the image was built, so it is taken from the header; all other
    // values are fixed.
    const std::string date = image_codec::fieldText(image.header.sw_build_date);
    // The numbers follow from the parts: 8192 + 900 + 3868 = 12960 for the kernel, 4096 more for
    // the root file system at 17056, and 17056 + 2600 + 128 = 19784 in total.
    const std::string expected = "print_header: \n"
                                 "    header_version    = 5\n"
                                 "    image_length      = 19784\n"
                                 "    kernel_offset     = 12960\n"
                                 "    kernel_length     = 1500\n"
                                 "    rootfs_offset     = 17056\n"
                                 "    rootfs_length     = 2600\n"
                                 "    bss_count         = 2\n"
                                 "    hw_model          = Q600\n"
                                 "    sw_build_date     = " + date + "\n"
                                 "    sw_build_id       = kz-5\n"
                                 "    sw_major_version  = 5\n"
                                 "    sw_minor_version  = 2\n"
                                 "    BSS 0:\n"
                                 "        hw_make       = Corrin\n"
                                 "        bss_offset    = 4296\n"
                                 "        bss_length    = 600\n"
                                 "        mfg_build_id  = mfg\n"
                                 "        mfg_info      = info\n"
                                 "    BSS 1:\n"
                                 "        hw_make       = Varnell\n"
                                 "        bss_offset    = 8192\n"
                                 "        bss_length    = 900\n"
                                 "        mfg_build_id  = mfg\n"
                                 "        mfg_info      = info\n";
    EXPECT_EQ(expected, out);
    V5::kz_image_destroy_image(&image);
}

/*
 * Tests the version-4 builder and reader against each other and against offsets worked out by
 * hand. The builder tests create images from parts and look at header words, gaps and regions; the
 * reader tests feed built, handmade and cut-off bytes to the whole reader, the partial reader and
 * the file reader. A record read from a buffer only points into that buffer, so the vector must
 * live as long as the record is used, while a record read from a file owns its bytes.
 */
#include "TestImages.h"

#include "kz_image_v4.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace pavo_boot;
using boot_test::beWord;
using boot_test::pattern;
using boot_test::putBeWord;

namespace {

// Every region of a read or built record lies inside its buffer.
void expectInside(const V4::kz_image_t& image)
{
    const kz_image_region_t* regions[] = {&image.header_region, &image.bss_gap, &image.bss, &image.bss_header_region,
                                          &image.kernel_gap, &image.kernel, &image.first_signature_block,
                                          &image.rootfs_gap, &image.rootfs, &image.second_signature_block};
    for (const kz_image_region_t* r : regions) {
        // The partial reader leaves the data pointer of the root file system null, and such a
        // region has no place to check.
        if (!r->data)
            continue;   // not read
        EXPECT_EQ(image.buffer + r->offset, r->data);
        // Summed in 64 bits: offset 8192 and length 0xFFFFF000 would wrap to 4096 in 32 bits and
        // pass as inside.
        EXPECT_LE(uint64_t(r->offset) + r->length, image.buffer_length);
    }
}

std::string tempPath(const char* name)
{
    return (std::filesystem::temp_directory_path() / (std::string(name) + "." + std::to_string(getpid()))).string();
}

// Truncates the file, so a shorter image leaves no tail of a longer one written to the same path
// before; the refusal cases below rely on that.
void writeFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

} // namespace

TEST(ImageV4Builder, PlacesThePartsOnTheBoundaries)
{
    // The inputs are the lengths of the parts, the results the offsets and total the builder must
    // choose. In the first row the BSS starts at 4096 and its header ends at 4096 + 700 + 20 =
    // 4816, so the kernel goes to 8192. Kernel and block end at 8192 + 1500 + 128 = 9820, so the
    // root file system goes to 12288, and 12288 + 2600 + 128 gives 15016.
    struct Case {
        uint32_t bss, kernel, rootfs;
        uint32_t kernelOffset, rootfsOffset, total;
    };
    // The two boundaries follow different rules. Behind the BSS header a gap is required: a header
    // ending exactly at 8192 moves the kernel on to 12288. Behind the kernel the block may fill
    // the space: 8192 + 3968 + 128 = 12288 leaves no gap and the root file system starts right
    // there, while 32 bytes more, a kernel of 4000, push it to 16384.
    const Case cases[] = {
        {700, 1500, 2600, 8192, 12288, 15016},
        {4076, 0, 0, 12288, 16384, 16512},       // BSS header ends on a boundary: a whole 4096 gap
        {4073, 10, 10, 12288, 16384, 16522},     // 3 bytes to the boundary are too few
        {700, 4000, 10, 8192, 16384, 16522},     // 96 bytes left for the block: 4192 to the root file system
        {700, 3968, 10, 8192, 12288, 12426},     // exactly the block fits in front of the boundary
        {700, 4096, 1, 8192, 16384, 16513},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bss << "/" << c.kernel << "/" << c.rootfs);
        boot_test::Parts parts;
        parts.bss = pattern(c.bss, 3);
        parts.kernel = pattern(c.kernel, 1);
        parts.rootfs = pattern(c.rootfs, 2);
        const std::vector<uint8_t> image = boot_test::buildV4(parts);
        ASSERT_EQ(c.total, image.size());
        const uint8_t* b = image.data();
        EXPECT_EQ(4u, beWord(b));
        EXPECT_EQ(412u, beWord(b + 4));
        EXPECT_EQ(c.total, beWord(b + 8));
        EXPECT_EQ(4096u, beWord(b + 12));
        EXPECT_EQ(c.bss, beWord(b + 16));
        // The BSS header has no fixed place: it follows the last BSS byte directly, so its offset
        // need not be a multiple of four.
        const uint8_t* bssHeader = b + 4096 + c.bss;
        EXPECT_EQ(20u, beWord(bssHeader));
        EXPECT_EQ(c.kernelOffset, beWord(bssHeader + 4));
        EXPECT_EQ(c.kernel, beWord(bssHeader + 8));
        EXPECT_EQ(c.rootfsOffset, beWord(bssHeader + 12));
        EXPECT_EQ(c.rootfs, beWord(bssHeader + 16));
        EXPECT_TRUE(boot_test::sameBytes(b + 4096, parts.bss.data(), c.bss));
        EXPECT_TRUE(boot_test::sameBytes(b + c.kernelOffset, parts.kernel.data(), c.kernel));
        EXPECT_TRUE(boot_test::sameBytes(b + c.rootfsOffset, parts.rootfs.data(), c.rootfs));
        // Both blocks carry a signature; the gaps are zero.
        EXPECT_NE(0, b[c.kernelOffset + c.kernel + 126]);
        EXPECT_NE(0, b[c.total - 2]);
        for (uint32_t i = c.kernelOffset + c.kernel + 128; i < c.rootfsOffset; ++i)
            ASSERT_EQ(0, b[i]) << i;
        for (uint32_t i = 4096 + c.bss + 20; i < c.kernelOffset; ++i)
            ASSERT_EQ(0, b[i]) << i;
    }
}

// Whole words of four bytes are reversed and the last 7 % 4 = 3 bytes stay as they are. The
// builder must store the same bytes as the swap function makes on its own.
TEST(ImageV4Builder, SwapsTheWordsOfThePartsItIsToldTo)
{
    const std::vector<uint8_t> kernel = {1, 2, 3, 4, 5, 6, 7};
    uint8_t swapped[7] = {1, 2, 3, 4, 5, 6, 7};
    ASSERT_EQ(0, V4::kz_image_byte_swap_buffer(swapped, 7));
    const uint8_t expected[7] = {4, 3, 2, 1, 5, 6, 7};   // the part word stays
    EXPECT_EQ(0, memcmp(expected, swapped, 7));

    V4::kz_image_create_options_t o;
    o.kernel = kernel.data();
    o.kernel_length = 7;
    o.key = boot_test::signingKey();
    o.swap_kernel = 1;
    V4::kz_image_t image;
    ASSERT_EQ(0, V4::kz_image_create_image(&image, &o));
    EXPECT_EQ(0, memcmp(expected, image.kernel.data, 7));
    // The signatures cover the kernel as it is stored, so the swap has to come before the signing.
    EXPECT_EQ(0, V4::kz_image_validate_image(&image, &o.key));
    V4::kz_image_destroy_image(&image);
}

// The reader takes offsets and lengths from an untrusted header: every sum
// that would wrap in 32 bits, or a region or block that would end behind the
// buffer, is refused; the partial reader stops before the root file system.
TEST(ImageV4Reader, KeepsEveryRegionInsideTheBuffer)
{
    struct Case {
        const char* what;
        uint32_t length, version, bssOffset, bssLength, kernelOffset, kernelLength, rootfsOffset, rootfsLength;
        bool whole, partial;
    };
    const uint32_t L = 16384;
    // A few rows worked out: 4096 + 0xFFFFF000 is 0x100000000, which wraps to 0. A BSS of L - 4096
    // - 19 bytes ends at 16365, and its 20-byte header would end at 16385, one past the buffer;
    // one byte less fits exactly. A kernel at L is refused even when empty, since the 128-byte
    // block must follow it. Order is not demanded: an empty kernel at 16000, in front of the BSS
    // header at 16364, is accepted.
    const Case cases[] = {
        {"in order", L, 4, 4096, 100, 8192, 100, 12288, 100, true, true},
        {"short", 411, 4, 0, 0, 412, 0, 412, 0, false, false},
        {"version 5", L, 5, 4096, 100, 8192, 100, 12288, 100, false, false},
        {"BSS beyond", L, 4, L + 1, 0, 8192, 100, 12288, 100, false, false},
        {"BSS wraps", L, 4, 4096, 0xFFFFF000u, 8192, 100, 12288, 100, false, false},
        {"BSS header beyond", L, 4, 4096, L - 4096 - 19, 8192, 100, 12288, 100, false, false},
        {"BSS header at the end, kernel behind", L, 4, 4096, L - 4096 - 20, L, 0, 0, 0, false, false},
        {"BSS header at the end, empty kernel", L, 4, 4096, L - 4096 - 20, 16000, 0, 16000, 0, true, true},
        {"kernel wraps", L, 4, 4096, 100, 8192, 0xFFFFF000u, 12288, 100, false, false},
        {"first block beyond", L, 4, 4096, 100, L - 128 - 99, 100, 0, 0, false, false},
        {"first block at the end", L, 4, 4096, 100, L - 128 - 100, 100, 0, 0, true, true},
        {"root file system wraps", L, 4, 4096, 100, 8192, 100, 12288, 0xFFFFF000u, false, true},
        {"second block beyond", L, 4, 4096, 100, 8192, 100, 12288, L - 12288 - 127, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts as zeros, and the words for the header length and the image length stay 0: a read
        // from a buffer takes its limit from the length argument, not from the header.
        std::vector<uint8_t> bytes(c.length);
        uint8_t* b = bytes.data();
        if (c.length >= 412) {
            putBeWord(b, c.version);
            putBeWord(b + 12, c.bssOffset);
            putBeWord(b + 16, c.bssLength);
            // Summed in 64 bits and compared before writing, so that rows with a BSS beyond the
            // buffer do not make the test itself write outside it. Those rows simply get no BSS
            // header.
            const uint64_t at = uint64_t(c.bssOffset) + c.bssLength;
            if (at + 20 <= c.length) {
                putBeWord(b + at, 20);
                putBeWord(b + at + 4, c.kernelOffset);
                putBeWord(b + at + 8, c.kernelLength);
                putBeWord(b + at + 12, c.rootfsOffset);
                putBeWord(b + at + 16, c.rootfsLength);
            }
        }
        V4::kz_image_t image;
        EXPECT_EQ(c.whole ? 0 : -1, V4::kz_image_read_image_from_buffer(&image, b, c.length));
        if (c.whole) {
            EXPECT_EQ(b, image.buffer);
            EXPECT_FALSE(image.owns_buffer);
            expectInside(image);
        } else {
            EXPECT_EQ(nullptr, image.buffer);   // a refused read leaves the record empty
        }
        // The next read fills the same record, so it is released first, after a refusal as well.
        V4::kz_image_destroy_image(&image);
        EXPECT_EQ(c.partial ? 0 : -1, V4::kz_image_read_bss_and_kernel_from_buffer(&image, b, c.length));
        if (c.partial) {
            expectInside(image);
            EXPECT_EQ(nullptr, image.rootfs.data);
        }
        V4::kz_image_destroy_image(&image);
    }
}

TEST(ImageV4Reader, ReadsWhatTheBuilderMadeAndThePartialReadNeedsNoRootFileSystem)
{
    std::vector<uint8_t> bytes = boot_test::buildV4();
    V4::kz_image_t image;
    ASSERT_EQ(0, V4::kz_image_read_image_from_buffer(&image, bytes.data(), bytes.size()));
    EXPECT_EQ(3u, image.header.sw_major_version);
    EXPECT_EQ("Corrin", image_codec::fieldText(image.header.hw_make));
    EXPECT_EQ(8192u, image.kernel.offset);
    EXPECT_EQ(1500u, image.kernel.length);
    EXPECT_EQ(9692u, image.first_signed_length);
    EXPECT_EQ(4096u - 720u, image.kernel_gap.length);
    // From the end of the kernel at 9692 to 12288 are 2596 bytes, of which the block takes 128 and
    // the gap 2468.
    EXPECT_EQ(2596u - 128u, image.rootfs_gap.length);
    EXPECT_EQ(0, V4::kz_image_validate_image(&image, &boot_test::signingKey()));
    V4::kz_image_destroy_image(&image);

    // Up to and with the first block: enough for the first signature.
    ASSERT_EQ(0, V4::kz_image_read_bss_and_kernel_from_buffer(&image, bytes.data(), 9692 + 128));
    EXPECT_EQ(0, V4::kz_image_validate_bss_and_kernel_signature(&image, &boot_test::signingKey()));
    // The second signature cannot hold on a partial record, which has no root file system.
    EXPECT_EQ(-1, V4::kz_image_validate_image_signature(&image, &boot_test::signingKey()));
    V4::kz_image_destroy_image(&image);
    // One byte short of the end of the first block at 9820, and the read is refused.
    EXPECT_EQ(-1, V4::kz_image_read_bss_and_kernel_from_buffer(&image, bytes.data(), 9692 + 127));
}

// The record's regions, gaps included, follow each other from the first byte
// to the last, in the builder's record as in the reader's.
TEST(ImageV4Builder, TheRecordsRegionsTileTheBuffer)
{
    const boot_test::Parts parts;
    V4::kz_image_create_options_t o;
    o.kernel = parts.kernel.data();
    o.kernel_length = static_cast<uint32_t>(parts.kernel.size());
    o.rootfs = parts.rootfs.data();
    o.rootfs_length = static_cast<uint32_t>(parts.rootfs.size());
    o.bss = parts.bss.data();
    o.bss_length = static_cast<uint32_t>(parts.bss.size());
    o.key = boot_test::signingKey();
    V4::kz_image_t built;
    ASSERT_EQ(0, V4::kz_image_create_image(&built, &o));
    std::vector<uint8_t> bytes(built.buffer, built.buffer + built.buffer_length);
    V4::kz_image_t read;
    ASSERT_EQ(0, V4::kz_image_read_image_from_buffer(&read, bytes.data(), bytes.size()));
    for (const V4::kz_image_t* image : {&built, &read}) {
        SCOPED_TRACE(image == &built ? "built" : "read");
        const kz_image_region_t* order[] = {&image->header_region, &image->bss_gap, &image->bss,
                                            &image->bss_header_region, &image->kernel_gap, &image->kernel,
                                            &image->first_signature_block, &image->rootfs_gap, &image->rootfs,
                                            &image->second_signature_block};
        // Running end of the regions seen so far. Each region must start exactly there, so an
        // overlap or a hole shows up at the first region that is out of place. With the default
        // parts, the ends from the BSS on are 4796, 4816, 8192, 9692, 9820, 12288, 14888 and
        // 15016.
        uint32_t at = 0;
        for (const kz_image_region_t* r : order) {
            EXPECT_EQ(at, r->offset);
            EXPECT_EQ(image->buffer + r->offset, r->data);
            at = r->offset + r->length;
        }
        EXPECT_EQ(image->buffer_length, at);
    }
    V4::kz_image_destroy_image(&read);
    V4::kz_image_destroy_image(&built);
}

TEST(ImageV4Reader, AFileIsReadToItsImageLengthAndNoFurther)
{
    const std::string path = tempPath("v4image");
    std::vector<uint8_t> bytes = boot_test::buildV4();
    const uint32_t length = static_cast<uint32_t>(bytes.size());

    // Bytes behind the image are not read: both signatures hold.
    std::vector<uint8_t> longer = bytes;
    longer.resize(longer.size() + 1000, 0xAB);
    writeFile(path, longer);
    V4::kz_image_t image;
    // The reader takes the image length from the word at byte 8 of the header and keeps 15016 of
    // the 16016 bytes.
    ASSERT_EQ(0, V4::kz_image_read_image_from_file(&image, path.c_str()));
    EXPECT_TRUE(image.owns_buffer);
    EXPECT_EQ(length, image.buffer_length);
    EXPECT_EQ(0, V4::kz_image_validate_image(&image, &boot_test::signingKey()));
    V4::kz_image_destroy_image(&image);

    // Over a longer buffer the second signature covers the extra bytes.
    ASSERT_EQ(0, V4::kz_image_read_image_from_buffer(&image, longer.data(), longer.size()));
    EXPECT_EQ(0, V4::kz_image_validate_bss_and_kernel_signature(&image, &boot_test::signingKey()));
    EXPECT_EQ(-1, V4::kz_image_validate_image_signature(&image, &boot_test::signingKey()));
    V4::kz_image_destroy_image(&image);

    struct Case { const char* what; uint32_t imageLength; size_t fileLength; };
    const Case refused[] = {
        {"image length beyond the file", length + 1, length},
        {"above 32 MiB", 32u * 1024 * 1024 + 1, length},
        {"largest length", 0xFFFFFFFFu, length},
        {"shorter than a header", 300, length},
        {"file shorter than a header", length, 200},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> changed(bytes.begin(), bytes.begin() + c.fileLength);
        if (c.fileLength >= 12)
            putBeWord(changed.data() + 8, c.imageLength);
        writeFile(path, changed);
        EXPECT_EQ(-1, V4::kz_image_read_image_from_file(&image, path.c_str()));
        EXPECT_EQ(nullptr, image.buffer);
    }
    EXPECT_EQ(-1, V4::kz_image_read_image_from_file(&image, "/nonexistent/image"));
    std::filesystem::remove(path);
}

TEST(ImageV4Print, PrintsEveryFieldAndAFullTextFieldStopsAtItsEnd)
{
    const std::string make(64, 'M');   // fills the field: no terminator follows
    std::vector<uint8_t> bytes = boot_test::buildV4(boot_test::Parts(), make.c_str(), "Q600");
    V4::kz_image_t image;
    ASSERT_EQ(0, V4::kz_image_read_image_from_buffer(&image, bytes.data(), bytes.size()));
    // The capture surrounds just the one call; left open, it would swallow the messages of failing
    // checks.
    testing::internal::CaptureStdout();
    V4::kz_image_print_headers(&image);
    const std::string out = testing::internal::GetCapturedStdout();
    // The build date is not fixed by this test, so it is taken from the header that was read, and
    // only its length is checked below. The make is expected with all 64 characters and a line
    // break right behind them, which shows that the next field does not run into it.
    const std::string expected = "print_header: \n"
                                 "    header_version    = 4\n"
                                 "    header_length     = 412\n"
                                 "    image_length      = 15016\n"
                                 "    bss_offset        = 4096\n"
                                 "    bss_length        = 700\n"
                                 "    sw_build_date     = " +
                                 image_codec::fieldText(image.header.sw_build_date) +
                                 "\n"
                                 "    hw_make           = " +
                                 make +
                                 "\n"
                                 "    hw_model          = Q600\n"
                                 "    mfg_build_id      = mfg-17\n"
                                 "    mfg_info          = line 3\n"
                                 "    sw_build_id       = kz-4711\n"
                                 "    sw_major_version  = 3\n"
                                 "    sw_minor_version  = 31\n";
    EXPECT_EQ(expected, out);
    EXPECT_EQ(19u, image_codec::fieldText(image.header.sw_build_date).size());
    V4::kz_image_destroy_image(&image);
}

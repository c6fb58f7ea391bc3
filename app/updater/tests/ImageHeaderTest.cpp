/*
 * Builds version 4 and version 5 image headers byte by byte and checks how the header classes
 * judge, compare, read and dump them. A test starts from a field struct whose defaults suit the
 * simulated box, changes what it is about, and lets v4() or v5() turn it into bytes and then into
 * a header object. The maker and model a header is held against come from the platform file that
 * setPlatform writes, so the fixture sets them before a test and removes them after it. Failures
 * are recognised by their log line or thrown text as well as by the answer.
 */
#include "TestImages.h"

#include "ImageHeader.h"
#include "ImageHeaderV4.h"
#include "ImageHeaderV5.h"

#include "kz/BoxPath.h"
#include "kz/Exception.h"
#include "pavotest/LogCapture.h"
#include "platform/SimulatedPlatformSettings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace pavo_boot;
using boot_test::putBeWord;

namespace {

constexpr uint32_t MiB = 1024 * 1024;

// Copies at most 64 bytes, the width of a text field, and adds no terminator. Shorter texts end in
// zeros because the builders start from a zeroed vector; a text of 64 characters fills its field
// and leaves no zero at all.
void putText(uint8_t* at, const std::string& text)
{
    memcpy(at, text.data(), std::min<size_t>(text.size(), 64));
}

// The defaults make a header that is valid for the maker and model of SetUp, so a test that
// changes one field knows which rule its result comes from.
struct V4Fields {
    uint32_t version = 4;
    uint32_t imageLength = 8 * MiB;
    std::string make = "Corrin";
    std::string model = "Q600";
    uint32_t major = 3;
    uint32_t minor = 31;
    std::string date = "2020:05:06-07:08:09";
};

// The layout is five words, six texts of 64 bytes and two more words: 20 + 384 + 8 = 412 bytes,
// the size that is also written into the second word.
std::vector<uint8_t> v4Header(const V4Fields& f)
{
    std::vector<uint8_t> b(412);
    putBeWord(&b[0], f.version);
    putBeWord(&b[4], 412);
    putBeWord(&b[8], f.imageLength);
    putBeWord(&b[12], 4096);
    putBeWord(&b[16], 1000);
    putText(&b[20], f.date);
    putText(&b[84], f.make);
    putText(&b[148], f.model);
    putText(&b[212], "mfg-1");
    putText(&b[276], "info-1");
    putText(&b[340], "kz-44");
    putBeWord(&b[404], f.major);
    putBeWord(&b[408], f.minor);
    return b;
}

// The defaults are valid too. The kernel ends at 12288 + 1048576 = 1060864 and the root file
// system starts 4096 bytes later, at 1064960, a number that comes back in the expected logs and
// dumps.
struct V5Fields {
    uint32_t version = 5;
    uint32_t imageLength = 8 * MiB;
    uint32_t kernelOffset = 12288;
    uint32_t kernelLength = 1 * MiB;
    uint32_t rootfsOffset = 12288 + 1 * MiB + 4096;
    uint32_t rootfsLength = 4 * MiB;
    std::string model = "Q600";
    uint32_t major = 3;
    uint32_t minor = 31;
    std::string date = "2020:05:06-07:08:09";
    // Maker and section length of one entry; v5Header derives the entry's offset and its two info
    // texts from the index.
    std::vector<std::pair<std::string, uint32_t>> bss = {{"Corrin", 4096}};
    uint32_t count = 0xFFFFFFFF;   // the entries' count unless set
};

// The fixed part is 228 bytes: seven words, three texts of 64 bytes, two words. Entries of 200
// bytes follow it. A length below 228 would make the fixed writes run past the vector.
std::vector<uint8_t> v5Header(const V5Fields& f, size_t length = 4096)
{
    std::vector<uint8_t> b(length);
    putBeWord(&b[0], f.version);
    putBeWord(&b[4], f.imageLength);
    putBeWord(&b[8], f.kernelOffset);
    putBeWord(&b[12], f.kernelLength);
    putBeWord(&b[16], f.rootfsOffset);
    putBeWord(&b[20], f.rootfsLength);
    // A count set by the test goes into the header as it is, so a header can claim more entries
    // than were written behind it.
    putBeWord(&b[24], f.count == 0xFFFFFFFF ? uint32_t(f.bss.size()) : f.count);
    putText(&b[28], f.model);
    putText(&b[92], f.date);
    putText(&b[156], "kz-55");
    putBeWord(&b[220], f.major);
    putBeWord(&b[224], f.minor);
    // Stops at the last entry that fits whole. With 4096 bytes, entry 18 ends at 228 + 200 * 19 =
    // 4028 and is written; entry 19 would end at 4228 and is left out.
    for (size_t i = 0; i < f.bss.size() && 228 + 200 * (i + 1) <= length; ++i) {
        uint8_t* e = &b[228 + 200 * i];
        putText(e, f.bss[i].first);
        putBeWord(e + 64, uint32_t(8192 + 4096 * i));
        putBeWord(e + 68, f.bss[i].second);
        putText(e + 72, "mfg-" + std::to_string(i));
        putText(e + 136, "info-" + std::to_string(i));
    }
    return b;
}

// The simulated box's maker and model for this test, through the box's
// platform file.
void setPlatform(const std::string& maker, const std::string& model)
{
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // reload() below reads it.
    std::ofstream(Tolvane::boxPath(Tolvane::SimulatedPlatformSettings::kOverridesFile))
        << "{\"getManufacturer\": \"" << maker << "\", \"getModel\": \"" << model
        << "\", \"getManufacturerId\": \"700\"}";
    Tolvane::SimulatedPlatformSettings::reload();
}

// The box is a Corrin Q600 at the start of a test, whatever the test before it had set.
class ImageHeaders : public testing::Test
{
protected:
    void SetUp() override { setPlatform("Corrin", "Q600"); }
    // Removing the file is not enough: the settings are reloaded after it, in that order, so that
    // the maker and model of this test do not reach the next one.
    void TearDown() override
    {
        std::filesystem::remove(Tolvane::boxPath(Tolvane::SimulatedPlatformSettings::kOverridesFile));
        Tolvane::SimulatedPlatformSettings::reload();
    }
};

// The bytes are gone once this returns, so the tests use the header without the buffer it was read
// from. The constructor throws for a wrong version, hence f.version has to stay 4 here.
std::unique_ptr<ImageHeader> v4(const V4Fields& f)
{
    std::vector<uint8_t> b = v4Header(f);
    return std::make_unique<ImageHeaderV4>(b.data(), b.size());
}

// Takes the default length of 4096 bytes, which has room for 19 entries.
std::unique_ptr<ImageHeader> v5(const V5Fields& f)
{
    std::vector<uint8_t> b = v5Header(f);
    return std::make_unique<ImageHeaderV5>(b.data(), b.size());
}

} // namespace

// The size limits are both inclusive: 2 MiB (2097152) and 32 MiB (33554432) pass, one byte less or
// more does not.
TEST_F(ImageHeaders, Version4Validity)
{
    struct Case {
        const char* what;
        std::function<void(V4Fields&)> change;
        const char* logged;   // the rule that fails, or null for valid
    };
    // A row changes the valid defaults and names the log line expected. The maker message shows
    // the box's own maker, so it reads [Corrin] whichever maker the header has; the model message
    // shows the header's model first, then the box's.
    const Case cases[] = {
        {"as made", [](V4Fields&) {}, nullptr},
        {"2,097,151 bytes", [](V4Fields& f) { f.imageLength = 2097151; }, "invalid image size: 2097151"},
        {"2,097,152 bytes", [](V4Fields& f) { f.imageLength = 2097152; }, nullptr},
        {"33,554,432 bytes", [](V4Fields& f) { f.imageLength = 33554432; }, nullptr},
        {"33,554,433 bytes", [](V4Fields& f) { f.imageLength = 33554433; }, "invalid image size: 33554433"},
        {"no bytes", [](V4Fields& f) { f.imageLength = 0; }, "invalid image size: 0"},
        {"another maker", [](V4Fields& f) { f.make = "Varnell"; },
         "CIA image was not built for this platform: [Corrin]"},
        {"a maker with more", [](V4Fields& f) { f.make = "CorrinX"; },
         "CIA image was not built for this platform: [Corrin]"},
        {"another model", [](V4Fields& f) { f.model = "Q610"; }, "invalid image file header: model [Q610] [Q600]"},
        // The maker rule comes first.
        {"another maker and size", [](V4Fields& f) { f.make = "GLA"; f.imageLength = 1; },
         "CIA image was not built for this platform: [Corrin]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        V4Fields fields;
        c.change(fields);
        // The capture has to exist before isValid() runs, since the failing rule is logged from
        // there.
        pavo_test::LogCapture log;
        EXPECT_EQ(c.logged == nullptr, v4(fields)->isValid());
        if (c.logged) {
            EXPECT_TRUE(log.contains(c.logged));
        }
    }
    // A header made without a buffer has version 0 and is refused for that.
    pavo_test::LogCapture log;
    EXPECT_FALSE(ImageHeaderV4().isValid());
    EXPECT_TRUE(log.contains("Invalid header version = 0"));
}

// Version 5 adds rules for the kernel, the root file system and the BSS sections, and has a lower
// size limit than version 4: 30 MiB (31457280) passes, while the 32 MiB that version 4 takes does
// not.
TEST_F(ImageHeaders, Version5Validity)
{
    struct Case {
        const char* what;
        std::function<void(V5Fields&)> change;
        const char* logged;
    };
    const Case cases[] = {
        {"as made", [](V5Fields&) {}, nullptr},
        {"another model", [](V5Fields& f) { f.model = "Q630"; }, "invalid image file header: model [Q630] [Q600]"},
        {"2,097,151 bytes", [](V5Fields& f) { f.imageLength = 2097151; }, "invalid image size: 2097151"},
        {"31,457,280 bytes", [](V5Fields& f) { f.imageLength = 31457280; }, nullptr},
        {"33,554,432 bytes", [](V5Fields& f) { f.imageLength = 33554432; }, "invalid image size: 33554432"},
        {"kernel 524,287", [](V5Fields& f) { f.kernelLength = 524287; }, "invalid kernel size: 524287"},
        {"kernel 524,288", [](V5Fields& f) { f.kernelLength = 524288; }, nullptr},
        {"kernel 5,242,880",
         [](V5Fields& f) {
             // With the default offset the root file system would start at 1064960, inside a
             // kernel that now ends at 12288 + 5242880 = 5255168. Moving it to exactly that end
             // keeps the row valid and shows that the two may touch.
             f.kernelLength = 5242880;
             f.rootfsOffset = f.kernelOffset + f.kernelLength;
         },
         nullptr},
        {"kernel 5,242,881", [](V5Fields& f) { f.kernelLength = 5242881; }, "invalid kernel size: 5242881"},
        {"root file system inside the kernel", [](V5Fields& f) { f.rootfsOffset = f.kernelOffset + f.kernelLength - 1; },
         "invalid rootfs offset: 1060863"},
        // In 32 bits the kernel's end would wrap to 1 MiB - 1 and pass.
        {"kernel end beyond 4 GiB", [](V5Fields& f) { f.kernelOffset = 0xFFFFFFFFu; },
         "invalid rootfs offset: 1064960"},
        {"root file system 2,097,151", [](V5Fields& f) { f.rootfsLength = 2097151; }, "invalid rootfs size: 2097151"},
        {"root file system 29,360,128", [](V5Fields& f) { f.rootfsLength = 29360128; }, nullptr},
        {"root file system 29,360,129", [](V5Fields& f) { f.rootfsLength = 29360129; },
         "invalid rootfs size: 29360129"},
        {"BSS 511", [](V5Fields& f) { f.bss = {{"Corrin", 511}}; }, "invalid bss size: 511"},
        {"BSS 512 and 2,097,152", [](V5Fields& f) { f.bss = {{"Corrin", 512}, {"GLA", 2097152}}; }, nullptr},
        {"second BSS 2,097,153", [](V5Fields& f) { f.bss = {{"Corrin", 512}, {"GLA", 2097153}}; },
         "invalid bss size: 2097153"},
        {"this maker second", [](V5Fields& f) { f.bss = {{"GLA", 4096}, {"Corrin", 4096}}; }, nullptr},
        {"no section for this maker", [](V5Fields& f) { f.bss = {{"GLA", 4096}, {"Varnell", 4096}}; },
         "CIA image was not built for this platform: [Corrin]"},
        {"no section", [](V5Fields& f) { f.bss.clear(); }, "CIA image was not built for this platform: [Corrin]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        V5Fields fields;
        c.change(fields);
        pavo_test::LogCapture log;
        EXPECT_EQ(c.logged == nullptr, v5(fields)->isValid());
        if (c.logged) {
            EXPECT_TRUE(log.contains(c.logged));
        }
    }
    // A version 5 header made without a buffer is not valid either.
    EXPECT_FALSE(ImageHeaderV5().isValid());
}

// The same headers are judged again after the box changes, so the verdict must come from the
// platform settings of the moment and not from a fixed maker or model. A version 4 header names
// one maker; a version 5 one fits a box when any of its sections names the box's maker.
TEST_F(ImageHeaders, MakerAndModelAreTheBoxsOwn)
{
    V5Fields varnell;
    varnell.bss = {{"GLA", 4096}, {"Varnell", 4096}};
    V4Fields v4Varnell;
    v4Varnell.make = "Varnell";
    EXPECT_TRUE(v4(V4Fields())->isValid());
    EXPECT_FALSE(v4(v4Varnell)->isValid());
    EXPECT_FALSE(v5(varnell)->isValid());

    setPlatform("Varnell", "Q600");
    EXPECT_FALSE(v4(V4Fields())->isValid());
    EXPECT_TRUE(v4(v4Varnell)->isValid());
    EXPECT_TRUE(v5(varnell)->isValid());
    EXPECT_EQ("Varnell", v5(varnell)->getManufacturer());   // the header names no maker
    // The Varnell section is entry 1 and carries "mfg-1", yet the answer is the "700" that
    // setPlatform wrote as the manufacturer's id.
    EXPECT_EQ("700", v5(varnell)->getManufacturerBuildId());

    // The maker still matches; the other model alone is enough to refuse both versions.
    setPlatform("Varnell", "Q610");
    EXPECT_FALSE(v4(v4Varnell)->isValid());
    EXPECT_FALSE(v5(varnell)->isValid());
}

// Validity weighs most, then major, minor and build date. Version 4 and version 5 headers are
// compared by the same rules: with equal numbers and dates neither is newer.
TEST_F(ImageHeaders, NewerByValidityThenMajorMinorAndBuildDate)
{
    struct Side { int version; uint32_t major, minor; const char* date; bool valid; };
    struct Case { Side a, b; bool aNewer, bNewer; };
    // The rows let the weightier field win against the lighter ones: 4.0 of 2019 beats 3.99 of
    // 2020, and a valid 1.0 beats an invalid 9.9. The last two columns are the answers in both
    // directions, both false for a tie.
    const Case cases[] = {
        {{4, 3, 31, "2020:05:06-07:08:09", true}, {4, 3, 31, "2020:05:06-07:08:09", true}, false, false},
        {{4, 4, 0, "2019:01:01-00:00:00", true}, {4, 3, 99, "2020:01:01-00:00:00", true}, true, false},
        {{4, 3, 0x20, "2019:01:01-00:00:00", true}, {4, 3, 0x1f, "2020:01:01-00:00:00", true}, true, false},
        {{4, 3, 31, "2020:05:06-07:08:10", true}, {4, 3, 31, "2020:05:06-07:08:09", true}, true, false},
        {{4, 0x80000000u, 0, "", true}, {4, 1, 0, "", true}, true, false},   // unsigned
        {{4, 1, 0, "2000:01:01-00:00:00", true}, {4, 9, 9, "2030:01:01-00:00:00", false}, true, false},
        {{4, 9, 0, "", false}, {4, 1, 0, "", false}, true, false},            // both invalid: versions decide
        {{5, 3, 32, "2020:05:06-07:08:09", true}, {4, 3, 31, "2021:05:06-07:08:09", true}, true, false},
        {{5, 3, 31, "2020:05:06-07:08:09", true}, {4, 3, 31, "2020:05:06-07:08:09", true}, false, false},
    };
    // Returns the base class pointer from both branches, which the lambda needs to have one return
    // type. An invalid side gets a model the box does not have: the header can still be read and
    // compared, but isValid() refuses it.
    auto make = [](const Side& s) {
        if (s.version == 4) {
            V4Fields f;
            f.major = s.major;
            f.minor = s.minor;
            f.date = s.date;
            f.model = s.valid ? "Q600" : "Q999";
            return v4(f);
        }
        V5Fields f;
        f.major = s.major;
        f.minor = s.minor;
        f.date = s.date;
        f.model = s.valid ? "Q600" : "Q999";
        return v5(f);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a.major << "." << c.a.minor << " " << c.a.date << " vs " << c.b.major
                                        << "." << c.b.minor << " " << c.b.date);
        std::unique_ptr<ImageHeader> a = make(c.a);
        std::unique_ptr<ImageHeader> b = make(c.b);
        EXPECT_EQ(c.aNewer, a->isNewerThan(b.get()));
        EXPECT_EQ(c.bNewer, b->isNewerThan(a.get()));
    }
    // A valid header counts as newer than no header at all.
    EXPECT_TRUE(v4(V4Fields())->isNewerThan(nullptr));
}

TEST_F(ImageHeaders, BufferReadersRefuseWhatDoesNotFit)
{
    // Gives back the exception's text up to the first " (", so that whatever follows there does
    // not matter to the comparison. A text without it is kept whole, because find() then returns
    // npos.
    auto message = [](const std::function<void()>& make) -> std::string {
        try {
            make();
        } catch (const Tolvane::Exception& e) {
            return std::string(e.what()).substr(0, std::string(e.what()).find(" ("));
        }
        return "(nothing thrown)";
    };
    std::vector<uint8_t> header4 = v4Header(V4Fields());
    // One byte less than the 412 of the header. The wrong version below comes with the full 412
    // bytes, so that it is the version and not the length that is refused.
    EXPECT_EQ("Image smaller than size of ImageHeaderV4!", message([&] { ImageHeaderV4(header4.data(), 411); }));
    V4Fields five;
    five.version = 5;
    std::vector<uint8_t> wrong = v4Header(five);
    EXPECT_EQ("Incorrect header version for ImageHeaderV4!", message([&] { ImageHeaderV4(wrong.data(), 412); }));

    // 4096 bytes hold the header and 19 BSS headers, not 20.
    V5Fields many;
    many.bss.assign(19, {"Corrin", 4096});
    std::vector<uint8_t> header5 = v5Header(many);
    // The reader hands over a raw pointer that the caller has to delete, hence the unique_ptr.
    std::unique_ptr<ImageHeader> nineteen(ImageHeader::readImageHeaderFromBuffer(header5.data(), header5.size()));
    std::string dump;
    EXPECT_TRUE(nineteen->dumpToString(0, dump));
    // Entries are counted from 0, so "bss 18:" is the nineteenth and last.
    EXPECT_NE(std::string::npos, dump.find("bss 18:"));
    // The header claims 20 entries while 19 are present; the twentieth would need 228 + 200 * 20 =
    // 4228 bytes.
    many.count = 20;
    header5 = v5Header(many);
    EXPECT_EQ("Image smaller than size of ImageHeaderV5!", message([&] { ImageHeaderV5(header5.data(), 4096); }));
    // One byte less than the fixed part, so the refusal comes before the entries matter.
    EXPECT_EQ("Image smaller than size of ImageHeaderV5!", message([&] { ImageHeaderV5(header5.data(), 227); }));
    // The highest count that can be asked for here, since 0xFFFFFFFF tells v5Header to use the
    // number of entries.
    many.count = 0xFFFFFFFEu;   // refused at the first header that does not fit
    header5 = v5Header(many);
    EXPECT_EQ("Image smaller than size of ImageHeaderV5!", message([&] { ImageHeaderV5(header5.data(), 4096); }));
    V5Fields four;
    four.version = 4;
    std::vector<uint8_t> wrong5 = v5Header(four);
    EXPECT_EQ("Incorrect header version for ImageHeaderV5!", message([&] { ImageHeaderV5(wrong5.data(), 4096); }));

    // An unknown version is neither.
    std::vector<uint8_t> six = v5Header(V5Fields());
    putBeWord(six.data(), 6);
    // This reader throws a plain string and not a Tolvane::Exception, so the message helper above
    // would not catch it.
    const char* thrown = nullptr;
    try {
        delete ImageHeader::readImageHeaderFromBuffer(six.data(), six.size());
    } catch (const char* text) {
        thrown = text;
    }
    EXPECT_STREQ("Could not read image header!", thrown);
}

TEST_F(ImageHeaders, DumpsListEveryField)
{
    // Starts with text in it to show that a refused dump empties the string instead of leaving the
    // old content.
    std::string out = "left over";
    V4Fields fields;
    fields.model = std::string(64, 'Q');   // fills its field: read to its end, no further
    EXPECT_FALSE(v4(fields)->dumpToString(1, out));
    EXPECT_EQ("", out);
    EXPECT_EQ(std::string(64, 'Q'), v4(fields)->getModel());

    ASSERT_TRUE(v4(V4Fields())->dumpToString(1, out));
    EXPECT_EQ("image_num:1\nheader_version:4\nsw_build_date:2020:05:06-07:08:09\nhw_make:Corrin\nhw_model:Q600\n"
              "sw_build_id:kz-44\nsw_major_version:3\nsw_minor_version:31\nmfg_build_id:mfg-1\nmfg_info:info-1\n",
              out);

    V5Fields two;
    two.bss = {{"GLA", 4096}, {"Corrin", 600}};
    // The offsets follow from the index, 8192 for entry 0 and 8192 + 4096 = 12288 for entry 1, so
    // the sections can be told apart in the dump.
    ASSERT_TRUE(v5(two)->dumpToString(2, out));
    EXPECT_EQ("image_num:2\nheader_version:5\nkernel_offset:12288\nkernel_length:1048576\nrootfs_offset:1064960\n"
              "rootfs_length:4194304\nsw_build_date:2020:05:06-07:08:09\nhw_model:Q600\nsw_build_id:kz-55\n"
              "sw_major_version:3\nsw_minor_version:31\n"
              "bss 0:\n    hw_make:GLA\n    bss_offset:8192\n    bss_length:4096\n    mfg_build_id:mfg-0\n"
              "    mfg_info:info-0\n"
              "bss 1:\n    hw_make:Corrin\n    bss_offset:12288\n    bss_length:600\n    mfg_build_id:mfg-1\n"
              "    mfg_info:info-1\n",
              out);

    // The log form writes the same fields with '=' where the string form has ':'.
    pavo_test::LogCapture log;
    v5(two)->dumpToLog("slot 1");
    EXPECT_TRUE(log.contains("Header dump: slot 1"));
    EXPECT_TRUE(log.contains("rootfs_offset=1064960"));
    EXPECT_TRUE(log.contains("bss 1:"));
    EXPECT_TRUE(log.contains("    hw_make=Corrin"));
    v4(V4Fields())->dumpToLog("slot 0");
    EXPECT_TRUE(log.contains("mfg_info=info-1"));
}

// A header read from a file is the fixed header only: a version-5 one has no
// BSS entries, so it is never for this box and its dumps list none.
TEST_F(ImageHeaders, FromAFileOnlyTheFixedHeader)
{
    const std::string path = Tolvane::boxPath("/header.bin");
    // These bytes do hold an entry for Corrin behind the fixed part. That the header is refused
    // below for its maker shows that the entry was not read from the file.
    std::vector<uint8_t> bytes = v5Header(V5Fields());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::unique_ptr<ImageHeader> header(ImageHeader::readImageHeaderFromFile(path));
    ASSERT_NE(nullptr, dynamic_cast<ImageHeaderV5*>(header.get()));
    EXPECT_EQ(31u, header->getSoftwareMinorVersion());
    pavo_test::LogCapture log;
    EXPECT_FALSE(header->isValid());
    EXPECT_TRUE(log.contains("CIA image was not built for this platform: [Corrin]"));
    header->dumpToLog("file");
    EXPECT_FALSE(log.contains("bss 0:"));

    bytes = v4Header(V4Fields());
    // Opening the file this way empties it first, so it now holds 412 bytes and nothing of the
    // longer version 5 header.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    header.reset(ImageHeader::readImageHeaderFromFile(path));
    EXPECT_TRUE(header->isValid());
    EXPECT_EQ("kz-44", header->getSoftwareBuildId());
    EXPECT_EQ("mfg-1", header->getManufacturerBuildId());

    // 300 bytes still begin with version 4 but end before the 412 of its header; a short file is
    // refused with the same thrown string as an unknown version.
    bytes.resize(300);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const char* thrown = nullptr;
    try {
        delete ImageHeader::readImageHeaderFromFile(path);
    } catch (const char* text) {
        thrown = text;
    }
    EXPECT_STREQ("Could not read image header!", thrown);
    // TearDown removes the platform file and not this one, so the test does it.
    std::filesystem::remove(path);
}

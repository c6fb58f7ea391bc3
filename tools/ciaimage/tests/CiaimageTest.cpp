// ciaimage from a shell, beside OpenSSL as the independent peer for the
// signatures and a struct-only Python reader for the headers.

#include "pavotest/CommandOutput.h"
#include "pavotest/Prerequisite.h"

#include <gtest/gtest.h>

#include <endian.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// Stays empty unless mkdtemp succeeded; the teardown takes empty to mean that there is nothing to
// remove.
std::string gDir;          // the suite's files
// Also stays false when the directory could not be made, since the setup then returns early.
bool gReady = false;       // OpenSSL's key pair and ours were made

// The result goes into shell lines without quotes, so neither the name nor the temporary directory
// may hold spaces or shell characters.
std::string path(const std::string& name)
{
    return gDir + "/" + name;
}

// What the command line prints, its log on standard error included.
std::string shell(const std::string& line, int& code)
{
    return pavo_test::commandOutput(line + " 2>&1", code);
}

// Only what it prints to standard output.
std::string printed(const std::string& line, int& code)
{
    // For output that is parsed or matched from its first character, which log lines in between
    // would upset.
    return pavo_test::commandOutput(line + " 2>/dev/null", code);
}

// A file that cannot be opened gives an empty vector, not an error, so callers check the size or
// the content.
std::vector<uint8_t> readFile(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& file, const std::vector<uint8_t>& bytes)
{
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // next shell command reads it.
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Repeatable filler: each byte is 13 more than the last, modulo 256. With seed 1 it starts 1, 14,
// 27, and byte 20 is 261 - 256 = 5.
std::vector<uint8_t> pattern(size_t length, uint8_t seed)
{
    std::vector<uint8_t> bytes(length);
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<uint8_t>(seed + i * 13);
    return bytes;
}

// Copies the word because `at` need not be aligned. There is no range check: at + 4 must lie
// within the bytes.
uint32_t beWord(const std::vector<uint8_t>& bytes, size_t at)
{
    uint32_t word;
    memcpy(&word, bytes.data() + at, 4);
    return be32toh(word);
}

const std::string kTool = CIAIMAGE_PATH;

// The command line that builds an image of the given version from the
// suite's parts, signed with our own key.
std::string buildCommand(int version, const std::string& image, const std::string& extra = "")
{
    // `extra` is appended as it stands, so it must begin with a space, and a section option in it
    // applies to the last --bss.
    if (version == 4)
        return kTool + " build4 -o " + image + " --key " + path("own.der") + " --kernel " + path("kernel") +
               " --rootfs " + path("rootfs") + " --model Q600 --build-id kz-4711 --major 3 --minor 49 --bss " +
               path("bss1") + " --make Corrin --mfg-build-id " + std::string(64, 'B') +
               " --mfg-info 'made in hall 2'" + extra;
    // Two sections, of which only the second is swapped, so the header reader has to tell them
    // apart.
    return kTool + " build5 -o " + image + " --key " + path("own.der") + " --kernel " + path("kernel") +
           " --rootfs " + path("rootfs") + " --model Q600 --build-id kz-5 --major 5 --minor 2 --bss " + path("bss1") +
           " --make Corrin --mfg-build-id m1 --mfg-info 'first maker' --bss " + path("bss2") +
           " --make Varnell --mfg-build-id m2 --mfg-info second --swap-bss" + extra;
}

// Where the two signed regions of an image end and its blocks lie, read
// from the header by hand.
struct Regions {
    // Both regions start at byte 0, so `first` and `second` are lengths as well as end offsets.
    // The block fields are the offsets of the 128-byte signature blocks.
    uint32_t first, firstBlock, second, secondBlock;
};

Regions regionsOf(int version, const std::vector<uint8_t>& image)
{
    Regions r;
    if (version == 4) {
        // The words at 12 and 16 add up to the position of the BSS header, whose words at 4 and 8
        // add up to the end of the first region. The block follows it directly.
        const uint32_t bssHeader = beWord(image, 12) + beWord(image, 16);
        r.first = beWord(image, bssHeader + 4) + beWord(image, bssHeader + 8);
        r.firstBlock = r.first;
    } else {
        // Here the block need not touch the region: it fills the 128 bytes below the offset stored
        // at 16. Words of 4096, 1501 and 8192 at 8, 12 and 16 would give a region of 5597 bytes
        // and a block at 8064.
        r.first = beWord(image, 8) + beWord(image, 12);
        r.firstBlock = beWord(image, 16) - 128;
    }
    // The last 128 bytes are the second block, and everything before them is signed: 9872 bytes of
    // a 10000-byte image.
    r.second = static_cast<uint32_t>(image.size()) - 128;
    r.secondBlock = r.second;
    return r;
}

// "name = value" lines of either printer, in order; "BSS n:" lines stay as
// they are; everything else is dropped.
Fields parse(const std::string& text)
{
    // Strips spaces only. A string of nothing but spaces has no first position, and substr would
    // throw on npos, hence the separate case.
    auto trim = [](std::string s) {
        const size_t begin = s.find_first_not_of(' ');
        const size_t end = s.find_last_not_of(' ');
        return begin == std::string::npos ? std::string() : s.substr(begin, end - begin + 1);
    };
    Fields fields;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // The last line may lack its newline; `start` then becomes size + 1 and the loop ends.
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        // Splits at the first equals sign, so "a = b=c" keeps the value "b=c".
        const size_t equals = line.find('=');
        if (equals != std::string::npos)
            fields.emplace_back(trim(line.substr(0, equals)), trim(line.substr(equals + 1)));
        else if (trim(line).rfind("BSS ", 0) == 0)
            fields.emplace_back(trim(line), "");
    }
    return fields;
}

class Ciaimage : public testing::Test
{
public:
    static void SetUpTestSuite()
    {
        // This local hides the function pattern(), hence the ::pattern calls below. mkdtemp writes
        // the final name over the X characters, so it needs a modifiable string.
        std::string pattern = (std::filesystem::temp_directory_path() / "ciaimage.XXXXXX").string();
        if (!mkdtemp(&pattern[0]))
            return;
        gDir = pattern;
        // The parts differ in length and seed, so mixing up two of them changes the sizes and
        // bytes in the image.
        writeFile(path("kernel"), ::pattern(1501, 1));
        writeFile(path("rootfs"), ::pattern(2600, 2));
        writeFile(path("bss1"), ::pattern(700, 3));
        writeFile(path("bss2"), ::pattern(901, 4));
        // OpenSSL checks only the standard sizes of q: 2048-bit p, 256-bit q.
        int code = -1;
        // The && chain gives 0 only if every step worked. key.der serves this tool's sign command
        // and key.pem OpenSSL's signing; pub.pem and pub.der are the same public key for the two
        // verifiers. The own.* pair comes from genkey.
        const std::string out = shell(
            "cd " + gDir +
                " && openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:2048"
                " -pkeyopt dsa_paramgen_q_bits:256 -out params.pem"
                " && openssl genpkey -paramfile params.pem -out key.pem"
                " && openssl dsa -in key.pem -outform DER -out key.der"
                " && openssl pkey -in key.pem -pubout -out pub.pem"
                " && openssl pkey -in key.pem -pubout -outform DER -out pub.der"
                " && " + kTool + " genkey own.der own.pub.der",
            code);
        gReady = code == 0;
        if (!gReady)
            fprintf(stderr, "key pairs not made: %s\n", out.c_str());
    }

    static void TearDownTestSuite()
    {
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing out of the teardown.
        if (!gDir.empty())
            std::filesystem::remove_all(gDir, ignored);
    }

protected:
    void SetUp() override
    {
        // Runs before each test, since the key pairs are made once for the whole suite.
        if (!gReady)
            PAVO_MISSING_PREREQUISITE("openssl and a DSA key pair of it");
    }

    // Cuts the region out with dd and the signature out of its block.
    static void cut(const std::string& image, const std::vector<uint8_t>& bytes, uint32_t length, uint32_t block,
                    const std::string& name)
    {
        int code = -1;
        // With count_bytes, dd counts bytes instead of blocks, so a region whose length is no
        // multiple of 512 is cut exactly.
        shell("dd if=" + image + " of=" + path(name + ".region") + " iflag=count_bytes count=" +
                  std::to_string(length) + " status=none",
              code);
        ASSERT_EQ(0, code);
        // The last two bytes of the block hold the signature's length, low byte first, and the
        // signature ends right before them. A length of 70 puts it at block + 56 up to block +
        // 125. A failed ASSERT leaves only cut(), not the test that called it.
        const uint32_t signature = bytes[block + 126] + 256u * bytes[block + 127];
        ASSERT_GT(signature, 0u);
        ASSERT_LE(signature, 126u);
        writeFile(path(name + ".sig"), std::vector<uint8_t>(bytes.begin() + block + 126 - signature,
                                                            bytes.begin() + block + 126));
    }

    static std::string opensslVerify(const std::string& name, int& code)
    {
        return shell("openssl dgst -sha256 -verify " + path("pub.pem") + " -signature " + path(name + ".sig") + " " +
                         path(name + ".region"),
                     code);
    }
};

} // namespace

// Signs with this tool and checks with OpenSSL; the next test goes the other way.
TEST_F(Ciaimage, ASignedImagePassesOpensslOverEachRegion)
{
    for (int version : {4, 5}) {
        SCOPED_TRACE(version);
        const std::string image = path("signed.bin");
        int code = -1;
        std::string out = shell(buildCommand(version, image), code);
        ASSERT_EQ(0, code) << out;
        // buildCommand signed with own.der. Signing again without -o replaces both signatures in
        // the same file, this time with the key whose public half OpenSSL holds.
        out = shell(kTool + " sign " + image + " " + path("key.der"), code);
        ASSERT_EQ(0, code) << out;
        // Read only after the second signing, so that cut() takes the new signatures from the
        // blocks.
        const std::vector<uint8_t> bytes = readFile(image);
        const Regions r = regionsOf(version, bytes);
        cut(image, bytes, r.first, r.firstBlock, "first");
        cut(image, bytes, r.second, r.secondBlock, "second");
        EXPECT_EQ("Verified OK\n", opensslVerify("first", code));
        EXPECT_EQ(0, code);
        EXPECT_EQ("Verified OK\n", opensslVerify("second", code));
        EXPECT_EQ(0, code);

        // The peer does check: one kernel byte less fails.
        std::vector<uint8_t> region = readFile(path("first.region"));
        region.pop_back();
        writeFile(path("first.region"), region);
        // first.sig is unchanged, so the shortened region alone makes the check fail.
        EXPECT_NE("Verified OK\n", opensslVerify("first", code));
        EXPECT_NE(0, code);
    }
}

TEST_F(Ciaimage, BlocksFilledByOpensslPassVerify)
{
    for (int version : {4, 5}) {
        SCOPED_TRACE(version);
        const std::string image = path("peer.bin");
        int code = -1;
        std::string out = shell(buildCommand(version, image), code);
        ASSERT_EQ(0, code) << out;
        std::vector<uint8_t> bytes = readFile(image);
        // The loop changes bytes only inside the two blocks, so these offsets hold for both
        // passes.
        const Regions r = regionsOf(version, bytes);
        // The first block first: the second region holds it.
        for (const auto& [length, block] : {std::pair<uint32_t, uint32_t>{r.first, r.firstBlock},
                                            std::pair<uint32_t, uint32_t>{r.second, r.secondBlock}}) {
            // dd reads the image from disk, so each pass has to write its block back before the
            // next region is cut.
            shell("dd if=" + image + " of=" + path("region") + " iflag=count_bytes count=" + std::to_string(length) +
                      " status=none && openssl dgst -sha256 -sign " + path("key.pem") + " -out " + path("sig") + " " +
                      path("region"),
                  code);
            ASSERT_EQ(0, code);
            const std::vector<uint8_t> sig = readFile(path("sig"));
            ASSERT_GT(sig.size(), 0u);
            ASSERT_LE(sig.size(), 126u);
            // Clears the whole block, since a shorter signature would otherwise leave bytes of the
            // old one in front of it.
            std::fill(bytes.begin() + block, bytes.begin() + block + 128, 0);
            std::copy(sig.begin(), sig.end(), bytes.begin() + block + 126 - sig.size());
            // At most 126, so the low length byte is enough; the high one stays 0 from the fill.
            bytes[block + 126] = static_cast<uint8_t>(sig.size());
            writeFile(image, bytes);
        }
        out = shell(kTool + " verify " + image + " " + path("pub.der"), code);
        EXPECT_EQ("first signature: valid\nsecond signature: valid\n", out);
        EXPECT_EQ(0, code);

        // With a key that did not sign, and only the second signature requested, a single line is
        // printed and the exit code is 1.
        out = shell(kTool + " verify " + image + " " + path("own.pub.der") + " second", code);
        EXPECT_EQ("second signature: INVALID\n", out);
        EXPECT_EQ(1, code);
    }
}

TEST_F(Ciaimage, PrintAgreesWithAStructReaderOnEveryField)
{
    struct Case { int version; size_t fields; };
    // Version 5 expects 12 + 2 * 6 = 24 entries, as the built image has two BSS sections. parse()
    // counts a "BSS n:" line as an entry too.
    for (const Case c : {Case{4, 13}, Case{5, 12 + 2 * 6}}) {
        SCOPED_TRACE(c.version);
        const std::string image = path("print.bin");
        int code = -1;
        std::string out = shell(buildCommand(c.version, image), code);
        ASSERT_EQ(0, code) << out;
        const Fields ours = parse(printed(kTool + " print " + image, code));
        EXPECT_EQ(0, code);
        const Fields theirs = parse(printed(std::string("python3 ") + READ_IMAGE_PY + " " + image, code));
        EXPECT_EQ(0, code);
        // Comparing the two lists alone would also pass if both were empty; the count rules that
        // out.
        EXPECT_EQ(c.fields, ours.size());
        // Compares order as well as names and values.
        EXPECT_EQ(theirs, ours);
    }
}

TEST_F(Ciaimage, OwnKeysBuildVerifyAndDumpForTheBox)
{
    // Sizes a box takes: a kernel of 512 KiB and a root file system of 2 MiB.
    writeFile(path("big-kernel"), pattern(512 * 1024, 5));
    writeFile(path("big-rootfs"), pattern(2 * 1024 * 1024, 6));
    // Stands in for a box's file system: PAVO_BOX_ROOT points the tool at it, and platform.json
    // names the maker and model that the dump checks against.
    const std::string box = path("box");
    std::filesystem::create_directories(box);
    std::ofstream(box + "/platform.json") << R"({"getManufacturer": "Varnell", "getModel": "Q600"})";

    const std::string image = path("box.bin");
    int code = -1;
    std::string out = shell(kTool + " build5 -o " + image + " --key " + path("own.der") + " --kernel " +
                                path("big-kernel") + " --rootfs " + path("big-rootfs") +
                                " --model Q600 --major 5 --minor 3 --bss " + path("bss1") + " --make Corrin --bss " +
                                path("bss2") + " --make Varnell --mfg-build-id m2",
                            code);
    ASSERT_EQ(0, code) << out;
    EXPECT_EQ("first signature: valid\nsecond signature: valid\n",
              shell(kTool + " verify " + image + " " + path("own.pub.der"), code));
    // pub.der belongs to the OpenSSL pair, which did not sign this image.
    EXPECT_EQ("first signature: INVALID\n", shell(kTool + " verify " + image + " " + path("pub.der") + " first", code));

    out = printed("PAVO_BOX_ROOT=" + box + " " + kTool + " dump " + image + " 2", code);
    EXPECT_EQ(0, code) << out;
    // rfind with position 0 can match only at the start, so this checks a prefix.
    EXPECT_EQ(0u, out.rfind("image_num:2\nheader_version:5\nkernel_offset:", 0)) << out;
    // The second --bss section appears as "bss 1".
    EXPECT_NE(std::string::npos, out.find("bss 1:\n    hw_make:Varnell\n")) << out;

    // Not for a box of another model: the dump comes from the log instead.
    std::ofstream(box + "/platform.json") << R"({"getManufacturer": "Varnell", "getModel": "Q610"})";
    // Uses shell() because the reason for the refusal is a log message, which printed() would drop
    // if it went to standard error.
    out = shell("PAVO_BOX_ROOT=" + box + " " + kTool + " dump " + image, code);
    EXPECT_EQ(1, code);
    EXPECT_NE(std::string::npos, out.find("invalid image file header: model [Q600] [Q610]")) << out;
    EXPECT_NE(std::string::npos, out.find("Header dump: " + image)) << out;
    EXPECT_NE(std::string::npos, out.find("    mfg_build_id=m2")) << out;

    // A corrupt image is refused by every command that reads it.
    std::vector<uint8_t> bytes = readFile(image);
    // 1000 bytes are far fewer than the 512 KiB kernel alone, so the header describes parts the
    // file no longer has.
    bytes.resize(1000);
    writeFile(image, bytes);
    // sign has no -o here and would write to the image itself, but it has to fail while reading.
    for (const std::string& command : {"print " + image, "verify " + image + " " + path("own.pub.der"),
                                       "sign " + image + " " + path("own.der")}) {
        SCOPED_TRACE(command);
        shell(kTool + " " + command, code);
        EXPECT_EQ(1, code);
    }
}

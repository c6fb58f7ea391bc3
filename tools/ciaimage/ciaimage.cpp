// ciaimage: firmware images for developers. Makes DSA key pairs, builds
// version-4 and version-5 images, signs them, verifies their signatures
// against a public key, prints their headers and dumps a header as the image
// managers see it.
//
// Keys are DER files: the private keys this tool writes or an OpenSSL DSA
// private key ("openssl dsa -outform DER"); public keys as this tool writes
// them or as "openssl pkey -pubout -outform DER" does.

#include "Image.h"
#include "ImageHeader.h"
#include "kz_dsa.h"
#include "kz_image_v4.h"
#include "kz_image_v5.h"

#include "kz/Log.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace pavo_boot;

namespace {

// usage() prints this text. The option names are spelled out again in BuildOptions::parse and the
// command names in main, so a new command or option has to be added both here and there.
const char kUsage[] =
    "usage:\n"
    "  ciaimage genkey PRIVATE_KEY PUBLIC_KEY\n"
    "  ciaimage build4 -o IMAGE --key PRIVATE_KEY --kernel FILE --rootfs FILE --bss FILE\n"
    "           --make TEXT --model TEXT [--mfg-build-id TEXT] [--mfg-info TEXT] [--build-id TEXT]\n"
    "           [--major N] [--minor N] [--swap-bss] [--swap-kernel] [--swap-rootfs]\n"
    "  ciaimage build5 -o IMAGE --key PRIVATE_KEY --kernel FILE --rootfs FILE --model TEXT\n"
    "           [--build-id TEXT] [--major N] [--minor N]\n"
    "           {--bss FILE --make TEXT [--mfg-build-id TEXT] [--mfg-info TEXT] [--swap-bss]}...\n"
    "  ciaimage sign IMAGE PRIVATE_KEY [-o SIGNED_IMAGE]\n"
    "  ciaimage verify IMAGE PUBLIC_KEY [first|second|both]\n"
    "  ciaimage print IMAGE\n"
    "  ciaimage dump IMAGE [IMAGE_NUMBER]\n";

// Returns the exit code so that a command can write "return usage()". 2 stands for a wrong command
// line, 1 for work that failed.
int usage()
{
    fputs(kUsage, stderr);
    return 2;
}

// A key that frees itself.
struct Key {
    // Value-initialised because the destructor also runs on a key that was never filled: the
    // commands return early when an import or the key generation fails.
    kz_dsa_key_t key{};
    ~Key() { kz_dsa_destroy_key(&key); }
};

// A file's bytes that free themselves.
struct FileBytes {
    // Stays null until a read fills it. free(nullptr) does nothing, so an object whose read was
    // never reached can be destroyed too, as rootfs and bss are in build4 when the kernel cannot
    // be read.
    uint8_t* data = nullptr;
    uint32_t length = 0;
    ~FileBytes() { free(data); }
    // The buffer passes to this object, which releases it with free(). Nothing here frees an
    // earlier buffer, so use one object for each file, as build5 does for its BSS sections.
    bool read(const std::string& path)
    {
        if (V4::kz_image_read_file_to_buffer(path.c_str(), &data, &length) == 0)
            return true;
        fprintf(stderr, "Cannot read %s\n", path.c_str());
        return false;
    }
};

// Decimal only. On failure it prints the reason and leaves `out` as it was.
bool readNumber(const char* text, uint32_t& out)
{
    // strtoul reports overflow through errno and never clears it, so a value left by an earlier
    // call would make a good number look bad.
    errno = 0;
    char* end = nullptr;
    const unsigned long value = strtoul(text, &end, 10);
    // In order: overflow, no digits at all, trailing text as in "12x", a minus sign (strtoul takes
    // "-1" and wraps it to a huge value), and numbers such as 4294967296 that fit a 64-bit
    // unsigned long but not 32 bits.
    if (errno || end == text || *end || text[0] == '-' || value > UINT32_MAX) {
        fprintf(stderr, "Not a number: %s\n", text);
        return false;
    }
    out = static_cast<uint32_t>(value);
    return true;
}

bool writeFile(const std::string& path, const uint8_t* data, uint32_t length)
{
    if (V4::kz_image_write_buffer_to_file(path.c_str(), data, length) == 0)
        return true;
    fprintf(stderr, "Cannot write %s\n", path.c_str());
    return false;
}

// Writes the private key first, then the public one. If the second step fails, the private key
// file already stands and the exit code is 1.
int genkey(const std::vector<std::string>& args)
{
    if (args.size() != 2)
        return usage();
    Key key;
    if (kz_dsa_generate_key(&key.key) != 0)
        return 1;
    uint8_t der[4096];
    uint32_t length = sizeof der;
    if (kz_dsa_export_private_key(der, &length, &key.key) != 0 || !writeFile(args[0], der, length))
        return 1;
    // The first export left the size of the private key's DER in `length`, so the full room of the
    // buffer has to be stated again before the second.
    length = sizeof der;
    if (kz_dsa_export_public_key(der, &length, &key.key) != 0 || !writeFile(args[1], der, length))
        return 1;
    return 0;
}

// One --bss on the command line with the options that follow it. It holds the path of the file;
// the builders read the bytes.
struct BssSection {
    std::string file;
    std::string make;
    std::string mfgBuildId;
    std::string mfgInfo;
    bool swap = false;
};

// What both builders take from the command line.
struct BuildOptions {
    // The builders hand c_str() pointers to these strings to the image library, so the
    // BuildOptions object must outlive those calls.
    std::string output, key, kernel, rootfs, model, buildId;
    uint32_t major = 0, minor = 0;
    bool swapKernel = false, swapRootfs = false;
    std::vector<BssSection> bss;

    // Reads from left to right. A repeated option keeps its last value, but each --bss opens a new
    // section, and the section options apply to the latest one: "--bss a --make X --bss b
    // --swap-bss" gives section a the make X and swaps only b. On false the reason is already
    // printed, and the builders add the usage text.
    bool parse(const std::vector<std::string>& args)
    {
        for (size_t i = 0; i < args.size(); ++i) {
            const std::string& name = args[i];
            // The flags take no value, so they are handled before the check for one. Otherwise a
            // flag at the end of the line would be refused.
            if (name == "--swap-kernel" || name == "--swap-rootfs" || name == "--swap-bss") {
                if (name == "--swap-kernel")
                    swapKernel = true;
                else if (name == "--swap-rootfs")
                    swapRootfs = true;
                else if (!bss.empty())
                    bss.back().swap = true;
                else
                    return complain("--swap-bss before --bss");
                continue;
            }
            // Whatever follows is taken as the value, even if it looks like an option. An unknown
            // name at the very end is reported here as needing a value, not below as unknown.
            if (i + 1 >= args.size())
                return complain(name + " needs a value");
            const std::string& value = args[++i];
            if (name == "-o")
                output = value;
            else if (name == "--key")
                key = value;
            else if (name == "--kernel")
                kernel = value;
            else if (name == "--rootfs")
                rootfs = value;
            else if (name == "--model")
                model = value;
            else if (name == "--build-id")
                buildId = value;
            else if (name == "--major") {
                // readNumber has printed the reason already, so there is no complain() here.
                if (!readNumber(value.c_str(), major))
                    return false;
            } else if (name == "--minor") {
                if (!readNumber(value.c_str(), minor))
                    return false;
            } else if (name == "--bss") {
                bss.emplace_back();
                bss.back().file = value;
            } else if (name == "--make" || name == "--mfg-build-id" || name == "--mfg-info") {
                // back() on an empty vector is undefined, so a section must exist before the
                // reference is taken.
                if (bss.empty())
                    return complain(name + " before --bss");
                BssSection& section = bss.back();
                (name == "--make" ? section.make : name == "--mfg-build-id" ? section.mfgBuildId : section.mfgInfo) =
                    value;
            } else {
                return complain("unknown option " + name);
            }
        }
        // Empty means not given, so an option passed as "" is refused as well. The build ID and
        // the version numbers may be left out and stay empty or 0.
        if (output.empty() || key.empty() || kernel.empty() || rootfs.empty() || model.empty() || bss.empty())
            return complain("-o, --key, --kernel, --rootfs, --model and --bss are needed");
        return true;
    }

    // The fixed false lets parse() print and fail in one return statement.
    static bool complain(const std::string& what)
    {
        fprintf(stderr, "%s\n", what.c_str());
        return false;
    }
};

// Version 4 takes all its parts and the key in a single create call, so no separate signing step
// follows as in build5.
int build4(const std::vector<std::string>& args)
{
    BuildOptions o;
    if (!o.parse(args))
        return usage();
    // parse() has ensured at least one section, so this catches two or more and makes bss[0] below
    // valid.
    if (o.bss.size() != 1) {
        fprintf(stderr, "A version-4 image has exactly one BSS section\n");
        return 2;
    }
    Key key;
    FileBytes kernel, rootfs, bss;
    // The chain stops at the first failure; whatever was loaded by then is released by the
    // destructors.
    if (kz_dsa_import_key_from_file(o.key.c_str(), &key.key) != 0 || !kernel.read(o.kernel) || !rootfs.read(o.rootfs) ||
        !bss.read(o.bss[0].file))
        return 1;
    // The pointers set here lead into kernel, rootfs, bss and o. These live until the function
    // returns, past the creation and the writing of the image.
    V4::kz_image_create_options_t options;
    options.kernel = kernel.data;
    options.kernel_length = kernel.length;
    options.rootfs = rootfs.data;
    options.rootfs_length = rootfs.length;
    options.bss = bss.data;
    options.bss_length = bss.length;
    options.key = key.key;
    options.hw_make = o.bss[0].make.c_str();
    options.hw_model = o.model.c_str();
    options.mfg_build_id = o.bss[0].mfgBuildId.c_str();
    options.mfg_info = o.bss[0].mfgInfo.c_str();
    options.sw_build_id = o.buildId.c_str();
    options.sw_major_version = o.major;
    options.sw_minor_version = o.minor;
    options.swap_bss = o.bss[0].swap;
    options.swap_kernel = o.swapKernel;
    options.swap_rootfs = o.swapRootfs;
    V4::kz_image_t image;
    if (V4::kz_image_create_image(&image, &options) != 0)
        return 1;
    // The result is kept so that the image is destroyed whether or not the write worked.
    const int written = V4::kz_image_write_image_to_file(&image, o.output.c_str());
    V4::kz_image_destroy_image(&image);
    return written == 0 ? 0 : 1;
}

// Creates the image, adds the BSS sections in command-line order, then signs and writes it.
// Signing must wait until the last section is in.
int build5(const std::vector<std::string>& args)
{
    BuildOptions o;
    if (!o.parse(args))
        return usage();
    // The shared parser accepts these two flags for both builders, so this one has to turn them
    // down itself.
    if (o.swapKernel || o.swapRootfs) {
        fprintf(stderr, "A version-5 image swaps only BSS sections\n");
        return 2;
    }
    Key key;
    FileBytes kernel, rootfs;
    if (kz_dsa_import_key_from_file(o.key.c_str(), &key.key) != 0 || !kernel.read(o.kernel) || !rootfs.read(o.rootfs))
        return 1;
    V5::kz_image_create_options_t options;
    options.kernel = kernel.data;
    options.kernel_length = kernel.length;
    options.rootfs = rootfs.data;
    options.rootfs_length = rootfs.length;
    options.hw_model = o.model.c_str();
    options.sw_build_id = o.buildId.c_str();
    options.sw_major_version = o.major;
    options.sw_minor_version = o.minor;
    V5::kz_image_t image;
    // A failure does not return at once but travels on in `result`, so that the one destroy call
    // at the end is reached on every path.
    int result = V5::kz_image_create_image(&image, &options);
    for (const BssSection& section : o.bss) {
        // Freed at the end of each pass, before the image is signed and written. The loop
        // therefore relies on kz_image_add_bss being done with the bytes when it returns.
        FileBytes data;
        // Notices a failed create on the first pass and a failed add on the pass after it. A
        // failure to add the last section is caught by the checks after the loop.
        if (result != 0 || !data.read(section.file)) {
            result = -1;
            break;
        }
        V5::kz_image_add_bss_options_t add;
        add.data = data.data;
        add.length = data.length;
        add.hw_make = section.make.c_str();
        add.mfg_build_id = section.mfgBuildId.c_str();
        add.mfg_info = section.mfgInfo.c_str();
        add.swap = section.swap;
        result = V5::kz_image_add_bss(&image, &add);
    }
    if (result == 0)
        result = V5::kz_image_sign_image(&image, &key.key);
    if (result == 0)
        result = V5::kz_image_write_image_to_file(&image, o.output.c_str());
    V5::kz_image_destroy_image(&image);
    return result == 0 ? 0 : 1;
}

// Without -o the signed image replaces the input file. The -o form is accepted only in the order
// shown in the usage text.
int sign(const std::vector<std::string>& args)
{
    if (args.size() != 2 && !(args.size() == 4 && args[2] == "-o"))
        return usage();
    Key key;
    if (kz_dsa_import_key_from_file(args[1].c_str(), &key.key) != 0)
        return 1;
    // Image reports failure by throwing a const char*. The unique_ptr releases the image when
    // signing or writing throws.
    try {
        std::unique_ptr<Image> image(Image::readImageFromFile(args[0]));
        image->signImage(key.key);
        // Reached only after signImage has returned, so a failed signing writes nothing to either
        // path.
        image->writeImageToFile(args.size() == 4 ? args[3] : args[0]);
    } catch (const char* failure) {
        fprintf(stderr, "%s: %s\n", args[0].c_str(), failure);
        return 1;
    }
    return 0;
}

// Runs `check` on the image read as version 4, else as version 5.
template <typename Check4, typename Check5>
bool withImage(const std::string& path, Check4 check4, Check5 check5)
{
    // The result tells only whether the image could be read. What a check finds has to leave
    // through the variables it captures, as in verify(). Each structure is destroyed only after
    // its own read succeeded.
    V4::kz_image_t v4;
    if (V4::kz_image_read_image_from_file(&v4, path.c_str()) == 0) {
        check4(v4);
        V4::kz_image_destroy_image(&v4);
        return true;
    }
    V5::kz_image_t v5;
    if (V5::kz_image_read_image_from_file(&v5, path.c_str()) == 0) {
        check5(v5);
        V5::kz_image_destroy_image(&v5);
        return true;
    }
    fprintf(stderr, "%s: not a readable image\n", path.c_str());
    return false;
}

// Exits with 0 only if each requested signature is valid. An INVALID one and an unreadable image
// or key both give 1.
int verify(const std::vector<std::string>& args)
{
    if (args.size() != 2 && args.size() != 3)
        return usage();
    const std::string which = args.size() == 3 ? args[2] : "both";
    // "both" sets the two flags; an unknown word sets neither and ends in the usage text.
    const bool first = which == "first" || which == "both";
    const bool second = which == "second" || which == "both";
    if (!first && !second)
        return usage();
    Key key;
    if (kz_dsa_import_key_from_file(args[1].c_str(), &key.key) != 0)
        return 1;
    bool firstValid = false, secondValid = false;
    const bool read = withImage(
        args[0],
        [&](V4::kz_image_t& image) {
            // Both signatures are checked whichever was asked for; the flags choose only what is
            // printed and what counts for the exit code.
            firstValid = V4::kz_image_validate_bss_and_kernel_signature(&image, &key.key) == 0;
            secondValid = V4::kz_image_validate_image_signature(&image, &key.key) == 0;
        },
        [&](V5::kz_image_t& image) {
            firstValid = V5::kz_image_validate_bss_and_kernel_signature(&image, &key.key) == 0;
            secondValid = V5::kz_image_validate_image_signature(&image, &key.key) == 0;
        });
    if (!read)
        return 1;
    if (first)
        printf("first signature: %s\n", firstValid ? "valid" : "INVALID");
    if (second)
        printf("second signature: %s\n", secondValid ? "valid" : "INVALID");
    // A signature that was not asked for counts as passed: with "second", an invalid first
    // signature and a valid second one still give 0.
    return (!first || firstValid) && (!second || secondValid) ? 0 : 1;
}

int print(const std::vector<std::string>& args)
{
    if (args.size() != 1)
        return usage();
    try {
        std::unique_ptr<Image> image(Image::readImageFromFile(args[0]));
        image->printHeaders();
    } catch (const char* failure) {
        fprintf(stderr, "%s: %s\n", args[0].c_str(), failure);
        return 1;
    }
    return 0;
}

// Has the shape of a log sink but uses the message alone, so the lines of the dump reach standard
// output without the other values the log passes.
void printMessage(int, const char*, const char*, int, const char* message, void*)
{
    printf("%s\n", message);
}

// The header as an image manager reads it from the first 4096 bytes of a
// slot, with its BSS headers.
int dump(const std::vector<std::string>& args)
{
    // The image number stays 0 when the argument is absent, and readNumber runs only when it is
    // present.
    uint32_t number = 0;
    if (args.empty() || args.size() > 2 || (args.size() == 2 && !readNumber(args[1].c_str(), number)))
        return usage();
    std::vector<uint8_t> bytes(4096);
    FILE* file = fopen(args[0].c_str(), "rb");
    if (!file) {
        fprintf(stderr, "Cannot open %s\n", args[0].c_str());
        return 1;
    }
    // Shrinks the buffer to what was read, so that a file shorter than 4096 bytes is parsed with
    // its true length and not with trailing zeros.
    bytes.resize(fread(bytes.data(), 1, bytes.size(), file));
    fclose(file);
    std::unique_ptr<ImageHeader> header;
    try {
        header.reset(ImageHeader::readImageHeaderFromBuffer(bytes.data(), bytes.size()));
    } catch (const char* failure) {
        fprintf(stderr, "%s: %s\n", args[0].c_str(), failure);
        return 1;
    }
    std::string text;
    // Returns false for a header that does not suit this box; the fallback below then takes over.
    if (header->dumpToString(number, text)) {
        fputs(text.c_str(), stdout);
        return 0;
    }
    // Not for this box: the log's dump shows every field all the same.
    logging_set_file(nullptr);
    // The sink is set only around dumpToLog and removed right after, so other log messages do not
    // land in the output.
    logging_set_sink(&printMessage, nullptr);
    header->dumpToLog(args[0].c_str());
    logging_set_sink(nullptr, nullptr);
    // The header has been shown, but the exit code still tells a script that the image does not
    // fit this box.
    return 1;
}

} // namespace

// `args` leaves out the program and command names, so args[0] is the first operand in each
// command. The argc check comes first because argv + 2 would otherwise lie past argv + argc.
int main(int argc, char** argv)
{
    if (argc < 2)
        return usage();
    const std::string command = argv[1];
    const std::vector<std::string> args(argv + 2, argv + argc);
    if (command == "genkey")
        return genkey(args);
    if (command == "build4")
        return build4(args);
    if (command == "build5")
        return build5(args);
    if (command == "sign")
        return sign(args);
    if (command == "verify")
        return verify(args);
    if (command == "print")
        return print(args);
    if (command == "dump")
        return dump(args);
    return usage();
}

// Validation of a 32 MiB version-4 firmware image as an image manager does
// it (the header read and checked, then the image read and its whole-image
// signature verified) beside sha256sum and `openssl dgst -sha256 -verify`
// on the same file in the same run. Runs take turns; the medians are given in
// ms and as ratios. A version-5 image may not exceed 31,457,280 bytes, so the
// largest valid image is a version-4 one.
//
//   image_bench [runs]

#include "Image.h"
#include "ImageHeader.h"
#include "kz_dsa.h"
#include "kz_image_v4.h"

#include "kz/BoxPath.h"
#include "kz/Log.h"
#include "platform/SimulatedPlatformSettings.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace pavo_boot;

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kImageLength = 32u * 1024 * 1024;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

bool run(const std::string& line)
{
    return std::system(line.c_str()) == 0;
}

// The image managers' check: header first, then the whole-image signature.
bool validate(const std::string& path, kz_dsa_key_t& key)
{
    try {
        std::unique_ptr<ImageHeader> header(ImageHeader::readImageHeaderFromFile(path));
        if (!header->isValid())
            return false;
        std::unique_ptr<Image> image(Image::readImageFromFile(path));
        return image->isImageSignatureValid(key);
    } catch (const char*) {
        return false;
    }
}

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    std::string dir = (std::filesystem::temp_directory_path() / "image_bench.XXXXXX").string();
    if (!mkdtemp(&dir[0]))
        return 1;
    Tolvane::setBoxRoot(dir + "/box");
    std::filesystem::create_directories(dir + "/box");
    std::ofstream(dir + "/box/platform.json") << R"({"getManufacturer": "Corrin", "getModel": "Q600"})";
    Tolvane::SimulatedPlatformSettings::reload();
    logging_set_file(nullptr);

    // OpenSSL's key pair signs, so that both sides verify the same signature.
    if (!run("cd " + dir +
             " && openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:2048"
             " -pkeyopt dsa_paramgen_q_bits:256 -out params.pem 2>/dev/null"
             " && openssl genpkey -paramfile params.pem -out key.pem"
             " && openssl dsa -in key.pem -outform DER -out key.der 2>/dev/null"
             " && openssl pkey -in key.pem -pubout -out pub.pem")) {
        fprintf(stderr, "openssl could not make a key pair\n");
        return 1;
    }
    kz_dsa_key_t key{};
    if (kz_dsa_import_key_from_file((dir + "/key.der").c_str(), &key) != 0)
        return 1;

    // BSS header ends at 5140, kernel at 8192; a kernel 128 bytes short of
    // 4 MiB puts the root file system on the boundary behind the first block,
    // and the root file system fills the rest up to 32 MiB.
    const uint32_t kernelLength = 4u * 1024 * 1024 - 128;
    const uint32_t rootfsOffset = 8192 + kernelLength + 128;
    const uint32_t rootfsLength = kImageLength - rootfsOffset - 128;
    std::vector<uint8_t> kernel(kernelLength), rootfs(rootfsLength), bss(1024);
    for (size_t i = 0; i < rootfs.size(); ++i)
        rootfs[i] = static_cast<uint8_t>(i * 2654435761u >> 24);
    for (size_t i = 0; i < kernel.size(); ++i)
        kernel[i] = static_cast<uint8_t>(i * 40503u >> 8);
    V4::kz_image_create_options_t o;
    o.kernel = kernel.data();
    o.kernel_length = kernelLength;
    o.rootfs = rootfs.data();
    o.rootfs_length = rootfsLength;
    o.bss = bss.data();
    o.bss_length = 1024;
    o.key = key;
    o.hw_make = "Corrin";
    o.hw_model = "Q600";
    o.sw_build_id = "bench";
    V4::kz_image_t image;
    const std::string path = dir + "/image.bin";
    if (V4::kz_image_create_image(&image, &o) != 0 || image.buffer_length != kImageLength ||
        V4::kz_image_write_image_to_file(&image, path.c_str()) != 0) {
        fprintf(stderr, "could not build the image\n");
        return 1;
    }
    // OpenSSL's side: the signed region and the signature cut out of its block.
    const uint8_t* block = image.second_signature_block.data;
    const uint32_t signatureLength = block[126] + 256u * block[127];
    V4::kz_image_write_buffer_to_file((dir + "/region.bin").c_str(), image.buffer, kImageLength - 128);
    V4::kz_image_write_buffer_to_file((dir + "/sig.bin").c_str(), block + 126 - signatureLength, signatureLength);
    V4::kz_image_destroy_image(&image);

    const std::string sha256sum = "sha256sum " + path + " >/dev/null";
    const std::string openssl = "openssl dgst -sha256 -verify " + dir + "/pub.pem -signature " + dir + "/sig.bin " +
                                dir + "/region.bin >/dev/null";
    std::vector<double> ours, sums, peers;
    for (int i = 0; i < runs; ++i) {
        Clock::time_point start = Clock::now();
        const bool valid = validate(path, key);
        ours.push_back(msSince(start));
        start = Clock::now();
        const bool summed = run(sha256sum);
        sums.push_back(msSince(start));
        start = Clock::now();
        const bool verified = run(openssl);
        peers.push_back(msSince(start));
        if (!valid || !summed || !verified) {
            fprintf(stderr, "run %d: ours %d, sha256sum %d, openssl %d\n", i, valid, summed, verified);
            return 1;
        }
    }
    kz_dsa_destroy_key(&key);
    std::filesystem::remove_all(dir);

    const double m = median(ours), s = median(sums), p = median(peers);
    printf("32 MiB version-4 image, median of %d runs\n", runs);
    printf("  validate (header + whole-image signature)  %8.1f ms\n", m);
    printf("  sha256sum                                   %8.1f ms   ours / sha256sum = %.2f (target <= 2)\n", s,
           m / s);
    printf("  openssl dgst -sha256 -verify                %8.1f ms   ours / openssl   = %.2f\n", p, m / p);
    return 0;
}

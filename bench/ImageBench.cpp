// Validation of a 32 MiB version-4 firmware image as an image manager does
// it (the header read and checked, then the image mapped and its whole-image
// signature verified) beside sha256sum and `openssl dgst -sha256 -verify`
// on the same file in the same run. Runs take turns; the medians are given in
// ms and as ratios. A version-5 image may not exceed 31,457,280 bytes, so the
// largest valid image is a version-4 one.
//
//   image_bench [runs]

#include "Image.h"
#include "ImageHeader.h"
#include "MappedImage.h"
#include "SignedImages.h"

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

#include <fcntl.h>
#include <unistd.h>

using namespace pavo_boot;
using namespace signed_images;

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kImageLength = 32u * 1024 * 1024;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The image managers' check: header first, then the whole-image signature
// over the image as the update client holds it, mapped.
bool validate(const std::string& path, kz_dsa_key_t& key)
{
    try {
        std::unique_ptr<ImageHeader> header(ImageHeader::readImageHeaderFromFile(path));
        if (!header->isValid())
            return false;
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        MappedImage held;
        const bool mapped = held.map(fd, kImageLength);
        close(fd);
        if (!mapped)
            return false;
        std::unique_ptr<Image> image(Image::readImageFromBuffer(held.data(), held.length()));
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

    kz_dsa_key_t key{};
    if (!makeKeyPair(dir, key)) {
        fprintf(stderr, "openssl could not make a key pair\n");
        return 1;
    }
    const std::string path = dir + "/image.bin";
    if (!buildImage(kImageLength, "Q600", key, path)) {
        fprintf(stderr, "could not build the image\n");
        return 1;
    }

    const std::string sha256sum = "sha256sum " + path + " >/dev/null";
    const std::string openssl =
        "openssl dgst -sha256 -verify " + dir + "/pub.pem -signature " + path + ".sig " + path + ".region >/dev/null";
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

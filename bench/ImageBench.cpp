// Validation of a 32 MiB version-4 firmware image as an image manager does
// it (the header read and checked, then the image mapped and its whole-image
// signature verified) beside OpenSSL's library in the same process on the
// same mapped file: its SHA-256 over the signed bytes (sha256sum's work) and
// its verification of the same signature (the work of `openssl dgst -sha256
// -verify`), neither paying for a program's start. Runs take turns; the
// medians are given in ms and as ratios. A version-5 image may not exceed
// 31,457,280 bytes, so the largest valid image is a version-4 one.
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

#include <openssl/evp.h>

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

bool mapFile(const std::string& path, MappedImage& held)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool mapped = held.map(fd, kImageLength);
    close(fd);
    return mapped;
}

// The image managers' check: header first, then the whole-image signature
// over the image as the update client holds it, mapped.
bool validate(const std::string& path, kz_dsa_key_t& key)
{
    try {
        std::unique_ptr<ImageHeader> header(ImageHeader::readImageHeaderFromFile(path));
        if (!header->isValid())
            return false;
        MappedImage held;
        if (!mapFile(path, held))
            return false;
        std::unique_ptr<Image> image(Image::readImageFromBuffer(held.data(), held.length()));
        return image->isImageSignatureValid(key);
    } catch (const char*) {
        return false;
    }
}

// OpenSSL's library on the image mapped the same way: the digest alone, or
// the verification of the same signature.
bool libcryptoDigest(const std::string& path)
{
    MappedImage held;
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned digestLength = 0;
    return mapFile(path, held) &&
           EVP_Digest(held.data(), held.length() - kz_signature_block_size, digest, &digestLength, EVP_sha256(),
                      nullptr) == 1;
}

bool libcryptoCheck(const std::string& path, EVP_PKEY* key)
{
    MappedImage held;
    return mapFile(path, held) && libcryptoVerify(key, held.data(), held.length());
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

    EVP_PKEY* publicKey = readPublicKey(dir);
    if (!publicKey) {
        fprintf(stderr, "OpenSSL's library could not read %s/pub.pem\n", dir.c_str());
        return 1;
    }
    std::vector<double> ours, digests, checks;
    for (int i = 0; i < runs; ++i) {
        Clock::time_point start = Clock::now();
        const bool valid = validate(path, key);
        ours.push_back(msSince(start));
        start = Clock::now();
        const bool digested = libcryptoDigest(path);
        digests.push_back(msSince(start));
        start = Clock::now();
        const bool verified = libcryptoCheck(path, publicKey);
        checks.push_back(msSince(start));
        if (!valid || !digested || !verified) {
            fprintf(stderr, "run %d: ours %d, OpenSSL's digest %d, OpenSSL's verification %d\n", i, valid, digested,
                    verified);
            return 1;
        }
    }
    EVP_PKEY_free(publicKey);
    kz_dsa_destroy_key(&key);
    std::filesystem::remove_all(dir);

    const double m = median(ours), d = median(digests), c = median(checks);
    printf("32 MiB version-4 image mapped, in this process, median of %d runs\n", runs);
    printf("  validate (header + whole-image signature)   %8.1f ms\n", m);
    printf("  OpenSSL's library: SHA-256 of the same bytes %8.1f ms   ours / SHA-256       = %.2f\n", d, m / d);
    printf("  OpenSSL's library: the same signature        %8.1f ms   ours / verification  = %.2f\n", c, m / c);
    return 0;
}

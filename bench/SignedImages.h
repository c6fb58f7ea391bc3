#pragma once

// What the firmware-image benchmarks share: OpenSSL's DSA key pair, which
// signs so that both sides verify the same signature, a version-4 image
// signed with it, with what `openssl dgst -sha256 -verify` takes beside it,
// and the same verification done by OpenSSL's library in the bench's own
// process.

#include "kz_dsa.h"
#include "kz_image_v4.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace signed_images {

inline bool run(const std::string& line)
{
    return std::system(line.c_str()) == 0;
}

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// OpenSSL's key pair in `dir` (pub.pem its public half), taken into `key`.
inline bool makeKeyPair(const std::string& dir, pavo_boot::kz_dsa_key_t& key)
{
    return run("cd " + dir +
               " && openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:2048"
               " -pkeyopt dsa_paramgen_q_bits:256 -out params.pem 2>/dev/null"
               " && openssl genpkey -paramfile params.pem -out key.pem"
               " && openssl dsa -in key.pem -outform DER -out key.der 2>/dev/null"
               " && openssl pkey -in key.pem -pubout -out pub.pem") &&
           pavo_boot::kz_dsa_import_key_from_file((dir + "/key.der").c_str(), &key) == 0;
}

// A signed image of `length` bytes for a box of `model` at `path`: the kernel
// an eighth of it, 128 bytes short so that the root file system starts on a
// 4096 boundary behind the first block, and the root file system the rest.
// Beside it OpenSSL's side: `path`.region, the signed region (all but the
// last block), and `path`.sig, the signature cut out of its block.
inline bool buildImage(uint32_t length, const char* model, pavo_boot::kz_dsa_key_t& key, const std::string& path)
{
    namespace V4 = pavo_boot::V4;
    const uint32_t kernelLength = length / 8 - 128;
    const uint32_t rootfsLength = length - (8192 + kernelLength + 128) - 128;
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
    o.bss_length = static_cast<uint32_t>(bss.size());
    o.key = key;
    o.hw_make = "Corrin";
    o.hw_model = model;
    o.sw_build_id = "bench";
    V4::kz_image_t image;
    if (V4::kz_image_create_image(&image, &o) != 0)
        return false;
    const uint8_t* block = image.second_signature_block.data;
    const uint32_t signatureLength = block[126] + 256u * block[127];
    const bool built =
        image.buffer_length == length && V4::kz_image_write_image_to_file(&image, path.c_str()) == 0 &&
        V4::kz_image_write_buffer_to_file((path + ".region").c_str(), image.buffer, length - 128) == 0 &&
        V4::kz_image_write_buffer_to_file((path + ".sig").c_str(), block + 126 - signatureLength, signatureLength) ==
            0;
    V4::kz_image_destroy_image(&image);
    return built;
}

// The public half of the key pair in `dir`, for OpenSSL's library; null when
// it cannot be read. The caller frees it with EVP_PKEY_free.
inline EVP_PKEY* readPublicKey(const std::string& dir)
{
    FILE* file = fopen((dir + "/pub.pem").c_str(), "r");
    if (!file)
        return nullptr;
    EVP_PKEY* key = PEM_read_PUBKEY(file, nullptr, nullptr, nullptr);
    fclose(file);
    return key;
}

// The whole-image signature of a version-4 image in memory verified by
// OpenSSL's library, the signature taken from the image's last block as the
// image manager takes it: the work of `openssl dgst -sha256 -verify`
// without a program's start.
inline bool libcryptoVerify(EVP_PKEY* key, const uint8_t* image, uint32_t length)
{
    constexpr uint32_t kBlock = pavo_boot::kz_signature_block_size;
    if (!key || !image || length < kBlock)
        return false;
    const uint8_t* block = image + length - kBlock;
    const uint32_t signatureLength = block[126] + 256u * block[127];
    if (signatureLength > 126)
        return false;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    const bool valid = context && EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, key) == 1 &&
                       EVP_DigestVerify(context, block + 126 - signatureLength, signatureLength, image,
                                        length - kBlock) == 1;
    EVP_MD_CTX_free(context);
    return valid;
}

} // namespace signed_images

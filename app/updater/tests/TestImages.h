#pragma once

// Small images for the boot library's tests, and the key that signs them.

#include "kz_dsa.h"
#include "kz_image_v4.h"
#include "kz_image_v5.h"

#include <gtest/gtest.h>

#include <endian.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace boot_test {

// One key pair for the whole binary: making one takes about a second. It is
// made when the tests run; no key lives in the tree.
inline pavo_boot::kz_dsa_key_t& signingKey()
{
    static pavo_boot::kz_dsa_key_t key = [] {
        pavo_boot::kz_dsa_key_t made{};
        if (pavo_boot::kz_dsa_generate_key(&made) != 0)
            ADD_FAILURE() << "no key pair";
        return made;
    }();
    return key;
}

// Bytes that differ from part to part, so a misplaced copy shows.
inline std::vector<uint8_t> pattern(size_t length, uint8_t seed)
{
    std::vector<uint8_t> bytes(length);
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<uint8_t>(seed + i * 7);
    return bytes;
}

inline uint32_t beWord(const uint8_t* at)
{
    uint32_t word;
    memcpy(&word, at, 4);
    return be32toh(word);
}

inline void putBeWord(uint8_t* at, uint32_t value)
{
    const uint32_t word = htobe32(value);
    memcpy(at, &word, 4);
}

// memcmp that takes an empty part's null pointer.
inline bool sameBytes(const uint8_t* a, const uint8_t* b, size_t length)
{
    return length == 0 || memcmp(a, b, length) == 0;
}

// The parts of a test image.
struct Parts {
    std::vector<uint8_t> kernel = pattern(1500, 1);
    std::vector<uint8_t> rootfs = pattern(2600, 2);
    std::vector<uint8_t> bss = pattern(700, 3);
};

// A signed version-4 image as bytes; signed with signingKey() unless a key
// is given.
inline std::vector<uint8_t> buildV4(const Parts& parts = Parts(), const char* make = "Corrin",
                                    const char* model = "Q600", pavo_boot::kz_dsa_key_t* key = nullptr)
{
    pavo_boot::V4::kz_image_create_options_t o;
    o.kernel = parts.kernel.data();
    o.kernel_length = static_cast<uint32_t>(parts.kernel.size());
    o.rootfs = parts.rootfs.data();
    o.rootfs_length = static_cast<uint32_t>(parts.rootfs.size());
    o.bss = parts.bss.data();
    o.bss_length = static_cast<uint32_t>(parts.bss.size());
    o.key = key ? *key : signingKey();
    o.hw_make = make;
    o.hw_model = model;
    o.mfg_build_id = "mfg-17";
    o.mfg_info = "line 3";
    o.sw_build_id = "kz-4711";
    o.sw_major_version = 3;
    o.sw_minor_version = 31;
    pavo_boot::V4::kz_image_t image;
    EXPECT_EQ(0, pavo_boot::V4::kz_image_create_image(&image, &o));
    std::vector<uint8_t> bytes(image.buffer, image.buffer + image.buffer_length);
    pavo_boot::V4::kz_image_destroy_image(&image);
    return bytes;
}

struct Section {
    std::vector<uint8_t> data;
    const char* make;
};

// A signed version-5 image as bytes, one BSS section per entry.
inline std::vector<uint8_t> buildV5(const std::vector<Section>& sections, const Parts& parts = Parts(),
                                    const char* model = "Q600", pavo_boot::kz_dsa_key_t* key = nullptr)
{
    pavo_boot::V5::kz_image_create_options_t o;
    o.kernel = parts.kernel.data();
    o.kernel_length = static_cast<uint32_t>(parts.kernel.size());
    o.rootfs = parts.rootfs.data();
    o.rootfs_length = static_cast<uint32_t>(parts.rootfs.size());
    o.hw_model = model;
    o.sw_build_id = "kz-5";
    o.sw_major_version = 5;
    o.sw_minor_version = 2;
    pavo_boot::V5::kz_image_t image;
    EXPECT_EQ(0, pavo_boot::V5::kz_image_create_image(&image, &o));
    for (const Section& s : sections) {
        pavo_boot::V5::kz_image_add_bss_options_t add;
        add.data = s.data.data();
        add.length = static_cast<uint32_t>(s.data.size());
        add.hw_make = s.make;
        add.mfg_build_id = "mfg";
        add.mfg_info = "info";
        EXPECT_EQ(0, pavo_boot::V5::kz_image_add_bss(&image, &add));
    }
    EXPECT_EQ(0, pavo_boot::V5::kz_image_sign_image(&image, key ? key : &signingKey()));
    std::vector<uint8_t> bytes(image.buffer, image.buffer + image.buffer_length);
    pavo_boot::V5::kz_image_destroy_image(&image);
    return bytes;
}

inline std::vector<uint8_t> buildV5()
{
    return buildV5({{pattern(600, 4), "Corrin"}, {pattern(900, 5), "Varnell"}});
}

} // namespace boot_test

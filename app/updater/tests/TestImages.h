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

// The group of the test keys: public numbers drawn once with the sizes
// kz_dsa_generate_key uses (a 2048-bit p, a 240-bit q). A key pair in a known
// group costs one exponentiation; a fresh group costs a prime search that
// takes a second and now and then far longer, in every test process. Each
// run still draws its own private keys: no key lives in the tree.
inline bool keyInTestGroup(pavo_boot::kz_dsa_key_t& key)
{
    static const char* const p =
        "C8CBA4ED76EB945670F81E271945C2C3C3E3B2BEA5702201A660488676B2FCCA"
        "28676A45C92C708BBB1AF8101C9EDCA7DF2EADC314F88D96431C283B35E95EE6"
        "D57C7CDA551316DEBF76696D37D6BAEC58FFA565596E5C66ED45A832184B8297"
        "E4DB39F8B72DD2DDDD647158E9EE922B6B2614A9D51FB38469674F180856A974"
        "B7B50A4F4528423D0D1096AD5E9548605A9A9DC984A971919144410DE562C0D4"
        "4BFDB30C2292318E0A63E1480A667F0D522B55B486A3042FEDB84AA37943611D"
        "3C169AC3598A8F8DE7A095ABC4B10D134675A5648DC0268FC2A56D90E270FF13"
        "837445F7A1A10FBD791C72468E08F442538BEC6AF95359CE38D4ACD948AB1F79";
    static const char* const q = "ECF7403AE65B0D79F0898C0F7821678211BB8F87D4EACF0A1EC40C84DF21";
    static const char* const g =
        "120EBA0C59AD028E8EF4730E73CEE57F7657EEFA1320DC0E3DC7DE604243BE2C"
        "9CB8BBF975B4CFFC138EEE5D206A2BE015E3E604BF6541A94F2C3D6AB1D031BF"
        "B6B1799EBDA9E9CFEAD2CD25ED9776936E663732BB431D3B40AC18126063F818"
        "F33065936BF0FAB4F053F2AA78D05092B14FC8611CA67CDE409C82597AA5703F"
        "B5B0720D6236992B7AE65B4B21B3864756B877CD6DEA89FB8D11EEA75254B36F"
        "48580B4690ED0DD4674F9F38486CB663050CFC9F76BFE12823CD501E0DEFF832"
        "D3068A182CFDC3B7528777B7E728E741A467E3CCB97F1C4A48C95878E5A82FD9"
        "F03383C05B1E31BADF9F8399820EC9DBBC6BD6708F089D699542070E216A5F45";
    if (pavo_boot::kz_crypto_setup() != 0)
        return false;
    const auto bytes = [](const char* hex) {
        std::vector<uint8_t> out(strlen(hex) / 2);
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = static_cast<uint8_t>(std::stoi(std::string(hex + 2 * i, 2), nullptr, 16));
        return out;
    };
    const std::vector<uint8_t> pb = bytes(p), qb = bytes(q), gb = bytes(g);
    static const int systemRandom = register_prng(&sprng_desc);
    if (dsa_set_pqg(pb.data(), pb.size(), qb.data(), qb.size(), gb.data(), gb.size(), &key) != CRYPT_OK)
        return false;
    if (dsa_generate_key(nullptr, systemRandom, &key) != CRYPT_OK) {
        pavo_boot::kz_dsa_destroy_key(&key);
        return false;
    }
    return true;
}

// One key pair for the whole binary, made when the tests run.
inline pavo_boot::kz_dsa_key_t& signingKey()
{
    static pavo_boot::kz_dsa_key_t key = [] {
        pavo_boot::kz_dsa_key_t made{};
        if (!keyInTestGroup(made))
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

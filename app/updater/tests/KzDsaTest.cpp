/*
 * Tests the 128-byte signature block and the DSA functions without an image around them. The block
 * tests store and load through image_codec; the DSA tests sign, validate, export and import with
 * the shared signing key or a freshly generated one. The length pointers of signing and export go
 * both ways: they bring in the room of the buffer and take back the length used, so they are set
 * again before reuse.
 */
#include "TestImages.h"

#include "kz_dsa.h"
#include "kz_image_common.h"

#include <gtest/gtest.h>

#include <vector>

using namespace pavo_boot;
using boot_test::pattern;
using boot_test::signingKey;

TEST(SignatureBlock, HoldsTheSignatureRightAlignedBeforeItsLength)
{
    const std::vector<uint8_t> signature = pattern(46, 9);
    uint8_t block[128];
    // A fill other than 0 proves that storeSignature itself writes the zeros in front. The 46
    // signature bytes take places 80 to 125, and the length goes to 126 and 127, low byte first.
    memset(block, 0xEE, sizeof block);
    image_codec::storeSignature(block, signature.data(), 46);
    for (int i = 0; i < 126 - 46; ++i)
        ASSERT_EQ(0, block[i]) << i;
    EXPECT_EQ(0, memcmp(block + 80, signature.data(), 46));
    EXPECT_EQ(46, block[126]);
    EXPECT_EQ(0, block[127]);

    uint8_t loaded[128];
    ASSERT_EQ(46u, image_codec::loadSignature(block, loaded));
    EXPECT_EQ(0, memcmp(loaded, signature.data(), 46));
}

TEST(SignatureBlock, LengthBytesBeyondTheBlockGiveNoSignature)
{
    // The announced length is low + 256 * high, so 46 and 1 mean 302. Up to 126 is accepted, the
    // room in front of the length bytes; more gives 0, the same answer as no signature.
    struct Case { uint8_t low, high; uint32_t length; };
    const Case cases[] = {
        {0, 0, 0}, {126, 0, 126}, {127, 0, 0}, {255, 0, 0}, {46, 1, 0}, {255, 255, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.low) << "/" << int(c.high));
        uint8_t block[128];
        memset(block, 0x5A, sizeof block);
        block[126] = c.low;
        block[127] = c.high;
        uint8_t loaded[128];
        EXPECT_EQ(c.length, image_codec::loadSignature(block, loaded));
    }
}

TEST(Dsa, ASignatureHoldsOnlyForItsDataAndKey)
{
    const std::vector<uint8_t> data = pattern(5000, 1);
    uint8_t sig[128];
    uint32_t siglen = sizeof sig;
    ASSERT_EQ(0, kz_dsa_sign_buffer(sig, &siglen, &signingKey(), data.data(), 5000));
    ASSERT_GT(siglen, 8u);
    // A longer signature would not fit into a block in front of its two length bytes.
    ASSERT_LE(siglen, 126u);
    EXPECT_EQ(0, kz_dsa_validate_signature_buffer(sig, siglen, &signingKey(), data.data(), 5000));

    // The last byte is first changed and then left out, to show that the signature covers the data
    // to its end.
    std::vector<uint8_t> changed = data;
    changed[4999] ^= 1;
    EXPECT_EQ(-1, kz_dsa_validate_signature_buffer(sig, siglen, &signingKey(), changed.data(), 5000));
    EXPECT_EQ(-1, kz_dsa_validate_signature_buffer(sig, siglen, &signingKey(), data.data(), 4999));
    EXPECT_EQ(-1, kz_dsa_validate_signature_buffer(sig, 0, &signingKey(), data.data(), 5000));
    EXPECT_EQ(-1, kz_dsa_validate_signature_buffer(sig, siglen - 1, &signingKey(), data.data(), 5000));

    kz_dsa_key_t empty{};   // never filled: refused, not dereferenced
    EXPECT_EQ(-1, kz_dsa_validate_signature_buffer(sig, siglen, &empty, data.data(), 5000));
    uint32_t room = sizeof sig;
    EXPECT_EQ(-1, kz_dsa_sign_buffer(sig, &room, &empty, data.data(), 5000));
    kz_dsa_destroy_key(&empty);

    // The nonce is fresh each time: two signatures of the same data differ.
    uint8_t again[128];
    uint32_t againLength = sizeof again;
    ASSERT_EQ(0, kz_dsa_sign_buffer(again, &againLength, &signingKey(), data.data(), 5000));
    // Signatures can differ in length, so the bytes are compared only when the lengths agree.
    EXPECT_FALSE(againLength == siglen && memcmp(again, sig, siglen) == 0);
}

TEST(Dsa, AGeneratedKeyHasTheSizesAndItsHalvesTravelAsDer)
{
    kz_dsa_key_t key{};
    ASSERT_EQ(0, kz_dsa_generate_key(&key));
    // Both sizes are in bytes: a q of 240 bits and a p of 2048 bits.
    EXPECT_EQ(30, key.qord);
    EXPECT_EQ(256, ltc_mp.unsigned_size(key.p));

    uint8_t der[2048];
    uint32_t publicLength = sizeof der;
    ASSERT_EQ(0, kz_dsa_export_public_key(der, &publicLength, &key));
    // A flag bit and g, p, q, y: 823 bytes, one less or more as the top bits
    // of the numbers fall.
    EXPECT_GE(publicLength, 815u);
    EXPECT_LE(publicLength, 824u);
    kz_dsa_key_t publicHalf{};
    ASSERT_EQ(0, kz_dsa_import_key_from_buffer(der, publicLength, &publicHalf));

    uint32_t privateLength = sizeof der;
    ASSERT_EQ(0, kz_dsa_export_private_key(der, &privateLength, &key));
    kz_dsa_key_t privateHalf{};
    ASSERT_EQ(0, kz_dsa_import_key_from_buffer(der, privateLength, &privateHalf));

    // Signing with one imported half and validating with the other proves that both still belong
    // together after the round trip.
    const std::vector<uint8_t> data = pattern(300, 4);
    uint8_t sig[128];
    uint32_t siglen = sizeof sig;
    ASSERT_EQ(0, kz_dsa_sign_buffer(sig, &siglen, &privateHalf, data.data(), 300));
    EXPECT_EQ(0, kz_dsa_validate_signature_buffer(sig, siglen, &publicHalf, data.data(), 300));
    // The full room is given again, so that only the missing private part can cause the refusal.
    siglen = sizeof sig;
    EXPECT_EQ(-1, kz_dsa_sign_buffer(sig, &siglen, &publicHalf, data.data(), 300));
    uint32_t none = sizeof der;
    EXPECT_EQ(-1, kz_dsa_export_private_key(der, &none, &publicHalf));

    kz_dsa_destroy_key(&publicHalf);
    kz_dsa_destroy_key(&privateHalf);
    kz_dsa_destroy_key(&privateHalf);   // twice is harmless
    kz_dsa_destroy_key(&key);

    const uint8_t garbage[] = {0x30, 0x03, 0x02, 0x01, 0x00};
    // Zeroed first, because it is destroyed below even though both imports fail.
    kz_dsa_key_t refused{};
    EXPECT_EQ(-1, kz_dsa_import_key_from_buffer(garbage, sizeof garbage, &refused));
    EXPECT_EQ(-1, kz_dsa_import_key_from_file("/nonexistent/key.der", &refused));
    kz_dsa_destroy_key(&refused);
}

// The download-signature verifier against OpenSSL: its SHA-1 beside
// libcrypto's, and signatures made with the build's private key.

#include "SignatureTesting.h"

#include "server/signature/signature.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

using namespace selftest_test;

namespace {

const unsigned char* keyQ()
{
    return SIGNATURE_PublicKey + 3 * SIGNATURE_P_BYTES;   // little-endian
}

std::string sample(size_t length)
{
    std::string data(length, '\0');
    for (size_t i = 0; i < length; ++i)
        data[i] = char((i * 131 + 7) & 0xFF);
    return data;
}

u32 verify(const std::string& data, const Bytes& signature)
{
    return SIGNATURE_VerifyData(data.data(), u32(data.size()), signature.data());
}

} // namespace

TEST(SignatureVerifier, Sha1MatchesLibcryptoAcrossThePaddingBoundaries)
{
    // 55/56 and 63/64 decide whether the length needs a block of its own.
    for (size_t length : {0, 1, 3, 55, 56, 57, 63, 64, 65, 119, 120, 128, 1000, 4099}) {
        SCOPED_TRACE(length);
        const std::string data = sample(length);
        unsigned char digest[20];
        ASSERT_EQ(0u, SIGNATURE_Sha1(data.data(), u32(length), digest));
        EXPECT_EQ(sha1(data.data(), length), Bytes(digest, digest + 20));
    }
}

TEST(SignatureVerifier, SignedFileVerifiesAndOneChangedByteAnywhereFails)
{
    for (size_t length : {0, 56, 3000}) {
        SCOPED_TRACE(length);
        const std::string data = sample(length);
        const Bytes signature = sign(data);
        ASSERT_EQ(0u, verify(data, signature));

        for (size_t at : {size_t(0), length / 2, length - 1}) {
            if (length == 0)
                break;
            std::string changed = data;
            changed[at] ^= 0x01;
            EXPECT_EQ(SIGNATURE_ERR_INVALID, verify(changed, signature)) << "data byte " << at;
        }
        for (size_t at : {0, 7, 19, 20, 33, 39}) {
            Bytes changed = signature;
            changed[at] ^= 0x40;
            EXPECT_EQ(SIGNATURE_ERR_INVALID, verify(data, changed)) << "signature byte " << at;
        }
    }
}

TEST(SignatureVerifier, ROrSOutsideOneToQMinusOneIsInvalid)
{
    const std::string data = sample(100);
    const Bytes good = sign(data);
    Bytes q(keyQ(), keyQ() + 20);
    Bytes qPlusR = q;   // q + r: the same value modulo q, still refused
    unsigned carry = 0;
    for (size_t i = 0; i < 20; ++i) {
        const unsigned v = q[i] + good[i] + carry;
        qPlusR[i] = (unsigned char)v;
        carry = v >> 8;
    }
    const Bytes zero(20, 0);
    struct Case {
        const char* name;
        Bytes r, s;
    } cases[] = {
        {"r 0", zero, Bytes(good.begin() + 20, good.end())},
        {"s 0", Bytes(good.begin(), good.begin() + 20), zero},
        {"r q", q, Bytes(good.begin() + 20, good.end())},
        {"s q", Bytes(good.begin(), good.begin() + 20), q},
        {"both 0", zero, zero},
    };
    for (const Case& c : cases) {
        Bytes signature = c.r;
        signature.insert(signature.end(), c.s.begin(), c.s.end());
        EXPECT_EQ(SIGNATURE_ERR_INVALID, verify(data, signature)) << c.name;
    }
    if (carry == 0) {   // q + r fits in 20 bytes
        Bytes signature = qPlusR;
        signature.insert(signature.end(), good.begin() + 20, good.end());
        EXPECT_EQ(SIGNATURE_ERR_INVALID, verify(data, signature)) << "r + q";
    }
}

TEST(SignatureVerifier, DigestAboveQVerifiesWhenSignedOverThatDigest)
{
    Bytes qBig(keyQ(), keyQ() + 20);
    std::reverse(qBig.begin(), qBig.end());
    std::string data;
    Bytes digest;
    for (unsigned counter = 0; counter < 100000; ++counter) {
        data = "digest above q " + std::to_string(counter);
        digest = sha1(data.data(), data.size());
        if (digest > qBig)   // both big-endian, same length
            break;
    }
    ASSERT_GT(digest, qBig);
    const Bytes signature = signDigest(digest.data());
    EXPECT_EQ(0u, verify(data, signature));
    data.back() ^= 1;
    EXPECT_EQ(SIGNATURE_ERR_INVALID, verify(data, signature));
}

TEST(SignatureVerifier, MissingDataOrSignatureFails)
{
    const std::string data = sample(10);
    const Bytes signature = sign(data);
    EXPECT_EQ(SIGNATURE_ERR_READ, SIGNATURE_VerifyData(nullptr, 10, signature.data()));
    EXPECT_EQ(SIGNATURE_ERR_READ, SIGNATURE_VerifyData(nullptr, 0, signature.data()));
    EXPECT_EQ(SIGNATURE_ERR_INVALID, SIGNATURE_VerifyData(data.data(), 10, nullptr));
}
